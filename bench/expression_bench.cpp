// The per-cell work of silting-up method 3 on its example block
//   X=65; Y=12.2*K^0.52*(100*L)^(-0.64); W=(P>0.05)*20; Z=0.01;
//   V=(Y+(X-Y)*EXP(-Z*Q))*R/60
// for 4096 cells of different inputs: the list cleared, the 18 inputs A..R
// set, the first four statements run, Z Y X W read, Q set, V run and read.
// - ParseAndEvaluate: the text read on every call (target 1.5 us per cell);
// - Compiled: the statements compiled once (target 150 ns per cell).
// Both report ns per cell (CPU time) and allocations per cell once the list
// has its size (both must show 0).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/count_allocations.h"
#include "processes/compiled_expression.h"
#include "processes/expression_parser.h"

namespace {

using bench_support::allocations;

const std::vector<std::string> kFirstGroup = {"X=65", "Y=12.2*K^0.52*(100*L)^(-0.64)", "W=(P>0.05)*20", "Z=0.01"};
const std::string kSecondGroup = "V=(Y+(X-Y)*EXP(-Z*Q))*R/60";
const char* const kInputs[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                               "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
constexpr int kInputCount = 18;
constexpr int kCells = 4096;

struct Cell {
    double input[kInputCount];
};

std::vector<Cell> cells() {
    std::vector<Cell> c(kCells);
    for (int i = 0; i < kCells; ++i) {
        for (int k = 0; k < kInputCount; ++k)
            c[static_cast<std::size_t>(i)].input[k] = 0.5 + 0.001 * ((i * 7 + k * 13) % 997);
        c[static_cast<std::size_t>(i)].input[10] = 20.0 + i % 50;     // K: Dg
        c[static_cast<std::size_t>(i)].input[15] = (i % 3) * 0.04;    // P: dry and wet
        c[static_cast<std::size_t>(i)].input[16] = 100.0 * (i % 10);  // Q: KE
        c[static_cast<std::size_t>(i)].input[17] = 60.0;              // R: dt
    }
    return c;
}

void ParseAndEvaluate(benchmark::State& state) {
    const std::vector<Cell> input = cells();
    ExpressionVariables list;
    ExpressionParser parser(&list);
    double sum = 0.0;
    long failures = 0, done = 0;
    auto pass = [&] {
        for (const Cell& cell : input) {
            list.Clear();
            for (int k = 0; k < kInputCount; ++k) list.SetVariable(kInputs[k], cell.input[k]);
            for (const std::string& s : kFirstGroup)
                if (std::strstr(parser.Parse(s), "Error")) ++failures;
            double z = 0.0, y = 0.0, x = 0.0, w = 0.0, v = 0.0;
            list.GetVariable("Z", z);
            list.GetVariable("Y", y);
            list.GetVariable("X", x);
            list.GetVariable("W", w);
            list.SetVariable("Q", cell.input[16] * 1.5);
            if (std::strstr(parser.Parse(kSecondGroup), "Error")) ++failures;
            list.GetVariable("V", v);
            sum += z + y + x + w + v;
        }
    };
    pass();  // the list grows to its size once
    const long before = allocations.load();
    pass();
    const double allocated = static_cast<double>(allocations.load() - before) / kCells;
    for (auto _ : state) {
        pass();
        done += kCells;
    }
    benchmark::DoNotOptimize(sum);
    if (failures) state.SkipWithError("a statement failed");
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_cell"] = allocated;
}

void Compiled(benchmark::State& state) {
    const std::vector<Cell> input = cells();
    ExpressionSlots slots;
    int in[kInputCount];
    for (int k = 0; k < kInputCount; ++k) in[k] = slots.Intern(kInputs[k]);
    std::vector<CompiledExpression> first;
    for (const std::string& s : kFirstGroup) first.emplace_back(s, slots);
    const CompiledExpression second(kSecondGroup, slots);
    const int z = slots.Intern("Z"), y = slots.Intern("Y"), x = slots.Intern("X"), w = slots.Intern("W"),
              v = slots.Intern("V"), q = in[16];
    ExpressionFrame frame(slots);
    double sum = 0.0;
    long failures = 0, done = 0;
    auto pass = [&] {
        for (const Cell& cell : input) {
            frame.Clear();
            for (int k = 0; k < kInputCount; ++k) frame.Set(in[k], cell.input[k]);
            double value;
            for (const CompiledExpression& e : first)
                if (!e.Run(frame, value)) ++failures;
            const double zv = frame.ValueOr(z, 0.0), yv = frame.ValueOr(y, 0.0), xv = frame.ValueOr(x, 0.0),
                         wv = frame.ValueOr(w, 0.0);
            frame.Set(q, cell.input[16] * 1.5);
            if (!second.Run(frame, value)) ++failures;
            sum += zv + yv + xv + wv + frame.ValueOr(v, 0.0);
        }
    };
    const long before = allocations.load();
    pass();
    const double allocated = static_cast<double>(allocations.load() - before) / kCells;
    for (auto _ : state) {
        pass();
        done += kCells;
    }
    benchmark::DoNotOptimize(sum);
    if (failures) state.SkipWithError("a statement failed");
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_cell"] = allocated;
}

}  // namespace

BENCHMARK(ParseAndEvaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(Compiled)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
