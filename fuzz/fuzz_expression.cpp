// The expression evaluator: each line of the input is one statement, run in
// order on one list with A..R preset, once read afresh (ExpressionParser)
// and once compiled. Any difference between the two forms in a result text
// or in a variable afterwards is a finding, and so is an input that takes
// more than 100 ms of CPU time (libFuzzer counts whole seconds only).
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "processes/compiled_expression.h"
#include "processes/expression_parser.h"

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

[[noreturn]] void finding(const char* what, const std::string& statement, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\nstatement: %s\ntext form: %s\ncompiled:  %s\n", what, statement.c_str(), a.c_str(),
                 b.c_str());
    std::abort();
}

void run(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> statements;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && statements.size() < 32) {
        const std::size_t end = rest.find('\n');
        statements.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    ExpressionVariables list;
    ExpressionParser parser(&list);
    ExpressionSlots slots;
    for (char c = 'A'; c <= 'R'; ++c) {
        const std::string name(1, c);
        list.SetVariable(name, 1.0 + (c - 'A') * 0.5);
        slots.Intern(name);
    }
    std::vector<CompiledExpression> programs;
    for (const std::string& s : statements) programs.emplace_back(s, slots);
    ExpressionFrame frame(slots);
    for (char c = 'A'; c <= 'R'; ++c) frame.Set(slots.Find(std::string(1, c)), 1.0 + (c - 'A') * 0.5);

    for (std::size_t i = 0; i < statements.size(); ++i) {
        const std::string text = parser.Parse(statements[i]);
        double value = 0.0;
        const bool ok = programs[i].Run(frame, value);
        const std::string compiled = frame.ResultText();
        if (text != compiled || ok == (text.compare(0, 5, "Error") == 0))
            finding("the two forms differ", statements[i], text, compiled);
    }
    int setInFrame = 0;
    for (int slot = 0; slot < frame.Size(); ++slot) {
        double v;
        if (frame.Get(slot, v)) ++setInFrame;
    }
    if (setInFrame != list.Count()) finding("the lists differ in size", "", "", "");
    for (int i = 0; i < list.Count(); ++i) {
        double v = 0.0;
        if (!frame.Get(slots.Find(list.At(i).name), v) || !same(v, list.At(i).value))
            finding("a variable differs", list.At(i).name, std::to_string(list.At(i).value), std::to_string(v));
    }
}

}  // namespace

// A slow input is slow every time; a loaded machine or the first exception
// of the process is not: only a second slow run of the same input counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const double start = cpu_seconds();
        run(data, size);
        if (cpu_seconds() - start <= 0.1) return 0;
    }
    finding("over 100 ms of CPU time, twice", "", "", "");
}
