// The evaluator of the silting-up statements: result texts of both forms,
// the limits that keep it bounded, and arithmetic that never traps.
#include <gtest/gtest.h>
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/processes/expression_test_support.h"

namespace {

using expression_test::BothForms;

struct Case {
    const char* text;
    const char* result;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        BothForms forms;
        EXPECT_EQ(forms.One(c.text), c.result) << "text: " << c.text;
    }
}

TEST(ExpressionParser, ResultTextsOfSingleStatements) {
    expect_cases({
        {"", "Error: Empty expression (col 1)"},
        {"   ", "Error: Empty expression (col 4)"},
        {"1+2*3", "Ans = 7"},
        {"2^3^2", "Ans = 64"},
        {"-2^2", "Ans = 4"},
        {"7 % 3", "Ans = 1"},
        {"-7 % 3", "Ans = -1"},
        {"5 || 3", "Ans = 6"},
        {"1 << 33", "Ans = 2"},
        {"3!", "Ans = 6"},
        {"0!", "Ans = 1"},
        {"2.5!", "Error: Integer value expected in function factorial (col 5)"},
        {"factorial(2.5)", "Error: Integer value expected in function factorial (col 15)"},
        {"(1+2", "Error: Parentesis ) missing (col 5)"},
        {"1+", "Error: Unexpected end of expression (col 3)"},
        {"2*+3", "Error: Unknown operator *+ (col 2)"},
        {"2 3", "Error: Unexpected part: 3 (col 3)"},
        {"2 )", "Error: Unknown operator ) (col 3)"},
        {"2 # 3", "Error: Syntax error in part: # 3 (col 3)"},
        {"foo(1)", "Error: Unknown function foo (col 7)"},
        {"y + 1", "Error: Unknown variable y (col 1)"},
        {"1/0", "Ans = inf"},
    });
}

TEST(ExpressionParser, TokensAndPrecedence) {
    expect_cases({
        {"1.2.3", "Ans = 1.2"},  // one token; its value is the longest prefix that is a number
        {"1.2.3 * 0 + 1", "Ans = 1"},
        {".", "Ans = 0"},
        {"1e", "Ans = 1"},
        {"1E+", "Ans = 1"},
        {"2.5e-1*4", "Ans = 1"},
        {"2*-3", "Ans = -6"},
        {"2^-1", "Ans = 0.5"},
        {"3--2", "Ans = 5"},
        {"-3!", "Ans = -3"},
        {"3! !", "Ans = 720"},
        {"3!!", "Error: Unknown operator !! (col 2)"},  // a run of operator characters is one token
        {"3!+1", "Error: Unknown operator !+ (col 2)"},
        {"--2", "Error: Value expected (col 2)"},
        {"+2", "Error: Value expected (col 1)"},
        {"2**3", "Error: Unknown operator ** (col 2)"},
        {"1 == 1", "Error: Unknown operator == (col 3)"},
        {"5 %% 2", "Error: Unknown operator %% (col 3)"},  // a per-cent sign is text, never a format
        {"2 (3)", "Error: Unknown operator ( (col 3)"},
        {"1 < 2 = 1", "Ans = 1"},
        {"1 + 2 & 6", "Ans = 2"},
        {"2 * 3 || 1", "Ans = 7"},
        {"1 <> 1", "Ans = 0"},
        {"2 >= 2", "Ans = 1"},
        {"sqrt (16) + Sqrt(9)", "Ans = 7"},
        {"x (1)", "Error: Unknown function x (col 6)"},
        {"ABS(-2) + exp(0) + sign(-3) + log(1) + log10(100) + sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + "
         "atan(0)",
         "Ans = 5"},
        {"FACTORIAL(5)", "Ans = 120"},
        {"sign(0/0)", "Ans = 0"},
        {"pi", "Ans = 3.14159"},
        {"Euler", "Ans = 2.71828"},
        {"1e400", "Ans = inf"},
        {"-1/0", "Ans = -inf"},
        {"1 % 0", "Ans = nan"},
        {"(-2147483648) % (-1)", "Ans = 0"},
        {"1e20 & 7", "Ans = 7"},              // int saturates at 2147483647
        {"-1e20 | 0", "Ans = -2.14748e+09"},  // and at -2147483648
        {"(0/0) | 5", "Ans = 5"},             // NaN is 0
        {"1 << 31", "Ans = -2.14748e+09"},
        {"1 << -1", "Ans = -2.14748e+09"},
        {"-8 >> 1", "Ans = -4"},
        {"-1 >> 40", "Ans = -1"},
        {"170!", "Ans = 7.25742e+306"},
        {"171!", "Ans = inf"},
        {"(-5)!", "Ans = -5"},
        {"4294967296!", "Error: Integer value expected in function factorial (col 12)"},
        // The faults meet in reading order: the variable is read before the name is looked up,
        // and the token after "!" before the factorial is taken.
        {"foo(y)", "Error: Unknown variable y (col 5)"},
        {"y #", "Error: Syntax error in part: # (col 3)"},
        {"2.5! #", "Error: Syntax error in part: # (col 6)"},
    });
}

TEST(ExpressionParser, StatementsShareTheirList) {
    BothForms forms;
    EXPECT_EQ(forms.Run({"x = 3", "X*2", "ans + 1"}), (std::vector<std::string>{"Ans = 3", "Ans = 6", "Ans = 7"}));

    BothForms constants;
    EXPECT_EQ(constants.Run({"pi", "PI = 4", "pi", "euler = 1", "EULER"}),
              (std::vector<std::string>{"Ans = 3.14159", "Ans = 4", "Ans = 3.14159", "Ans = 1", "Ans = 2.71828"}));

    // An assignment made before the fault stays; one whose value failed is not made.
    BothForms kept;
    EXPECT_EQ(kept.Run({"a = 1 2", "b = (1", "a"}),
              (std::vector<std::string>{"Error: Unexpected part: 2 (col 7)", "Error: Parentesis ) missing (col 7)",
                                        "Ans = 1"}));
    EXPECT_FALSE(kept.list.Exists("b"));

    // Only the start assigns: the rest compares.
    BothForms chained;
    EXPECT_EQ(chained.Run({"a = b = 1", "c = (b = 2)", "a + c"}, {{"b", 1.0}}),
              (std::vector<std::string>{"Ans = 1", "Ans = 0", "Ans = 1"}));

    // Ans changes only on success.
    BothForms ans;
    EXPECT_EQ(ans.Run({"5", "1+", "ans"}),
              (std::vector<std::string>{"Ans = 5", "Error: Unexpected end of expression (col 3)", "Ans = 5"}));
}

TEST(ExpressionParser, LimitsOfTextTokensNestingAndList) {
    const std::string long255 = "1" + std::string(252, ' ') + "+2";
    EXPECT_EQ(long255.size(), 255u);
    expect_cases({
        {long255.c_str(), "Ans = 3"},
        {(long255 + " ").c_str(), "Error: Too long expression, maximum number of characters exceeded (col 256)"},
        {std::string(31, '9').c_str(), "Ans = 1e+31"},
        {std::string(32, '9').c_str(), "Error: Too long token (col 1)"},
        {("1 + " + std::string(32, 'a')).c_str(), "Error: Too long token (col 5)"},
        {("1" + std::string(32, '*') + "1").c_str(), "Error: Too long token (col 2)"},
        {(std::string(64, '(') + "1" + std::string(64, ')')).c_str(), "Ans = 1"},
        {(std::string(65, '(') + "1" + std::string(65, ')')).c_str(), "Error: Too deeply nested expression (col 65)"},
        {(std::string(128, '(') + "1").c_str(), "Error: Too deeply nested expression (col 65)"},
    });
    // Unary minus counts as a level: 32 pairs of "-(" reach 64.
    std::string minus;
    for (int i = 0; i < 32; ++i) minus += "-(";
    BothForms nested;
    EXPECT_EQ(nested.One(minus + "1" + std::string(32, ')')), "Ans = 1");
    EXPECT_EQ(nested.One(minus + "-1" + std::string(32, ')')), "Error: Too deeply nested expression (col 65)");

    // The result text keeps its column when a long rest of the text is cut.
    BothForms cut;
    const std::string rest = "1 + #" + std::string(250, '%');
    const std::string text = cut.One(rest);
    EXPECT_EQ(text.size(), 254u);
    EXPECT_EQ(text.substr(0, 29), "Error: Syntax error in part: ");
    EXPECT_EQ(text.substr(text.size() - 8), " (col 5)");

    // Names count on their first 30 characters.
    BothForms names;
    const std::string name30 = std::string(30, 'v');
    EXPECT_EQ(names.Run({name30 + "a = 2", name30 + "B * 3"}), (std::vector<std::string>{"Ans = 2", "Ans = 6"}));
    EXPECT_EQ(std::string(names.list.At(0).name), name30);

    // At most 1024 variables, Ans included.
    BothForms full;
    std::vector<std::pair<std::string, double>> many;
    for (int i = 0; i < 1023; ++i) many.emplace_back("v" + std::to_string(i), i);
    EXPECT_EQ(full.Run({"v1 + 1", "v2 = 5", "new = 1", "new"}, many),
              (std::vector<std::string>{"Ans = 2", "Ans = 5", "Error: Defining variable failed (col 8)",
                                        "Error: Unknown variable new (col 1)"}));
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// 479001600! takes no loop of that length (which would take a second): the
// best of a few runs, in CPU time, so a busy machine does not count.
TEST(ExpressionParser, HugeFactorialIsQuick) {
    ExpressionParser parser;
    ExpressionSlots slots;
    const CompiledExpression compiled("(12!)!", slots);
    ExpressionFrame frame(slots);
    double best = 1.0;
    for (int run = 0; run < 5; ++run) {
        const double start = cpu_seconds();
        EXPECT_STREQ(parser.Parse("(12!)!"), "Ans = inf");
        double value = 0.0;
        EXPECT_TRUE(compiled.Run(frame, value));
        EXPECT_EQ(value, HUGE_VAL);
        best = std::min(best, cpu_seconds() - start);
    }
    EXPECT_LT(best, 1e-3);
}

TEST(ExpressionVariables, ListOperations) {
    ExpressionVariables list;
    EXPECT_TRUE(list.SetVariable("alpha", 1.0));
    EXPECT_TRUE(list.SetVariable("Beta", 2.0));
    EXPECT_TRUE(list.SetVariable("gamma", 3.0));
    EXPECT_TRUE(list.SetVariable("ALPHA", 4.0));  // overwritten in place, with the name as now written
    EXPECT_EQ(list.Count(), 3);
    EXPECT_STREQ(list.At(0).name, "ALPHA");
    EXPECT_EQ(list.FindVariable("beta"), 1);
    EXPECT_EQ(list.FindVariable("delta"), -1);

    double v = -1.0;
    EXPECT_FALSE(list.GetVariable("delta", v));
    EXPECT_EQ(v, -1.0);
    EXPECT_TRUE(list.GetVariable("Alpha", v));
    EXPECT_EQ(v, 4.0);
    EXPECT_FALSE(list.GetValueAt(3, v));
    EXPECT_FALSE(list.GetValueAt(-1, v));

    EXPECT_TRUE(list.DeleteVariable("alpha"));  // the last entry takes its place
    EXPECT_FALSE(list.DeleteVariable("alpha"));
    EXPECT_STREQ(list.At(0).name, "gamma");
    EXPECT_EQ(list.Count(), 2);
    list.Clear();
    EXPECT_FALSE(list.Exists("beta"));
}

// The example block of method 3 with every input 1, as the model dry-runs it
// at set-up; V by hand.
TEST(CompiledExpression, ExampleBlockDryRun) {
    const std::vector<std::string> block = {"X=65", "Y=12.2*K^0.52*(100*L)^(-0.64)", "W=(P>0.05)*20", "Z=0.01",
                                            "V=(Y+(X-Y)*EXP(-Z*Q))*R/60"};
    std::vector<std::pair<std::string, double>> inputs;
    for (char c = 'A'; c <= 'R'; ++c) inputs.emplace_back(std::string(1, c), 1.0);
    BothForms forms;
    const std::vector<std::string> texts = forms.Run(block, inputs);
    for (const std::string& t : texts) EXPECT_EQ(t.find("Error"), std::string::npos) << t;
    const double y = 12.2 * std::pow(100.0, -0.64);
    double v = 0.0;
    ASSERT_TRUE(forms.list.GetVariable("V", v));
    EXPECT_DOUBLE_EQ(v, (y + (65.0 - y) * std::exp(-0.01)) / 60.0);
}

// One program, a frame per thread: the same values for 1, 2 and 8 threads.
TEST(CompiledExpression, SameResultsOnAnyNumberOfThreads) {
    ExpressionSlots slots;
    const int k = slots.Intern("K"), q = slots.Intern("Q");
    const CompiledExpression y("Y = 12.2 * K^0.52 * EXP(-0.01*Q)", slots);
    const int cells = 10000;
    auto run = [&](int threads) {
        std::vector<double> out(cells);
#pragma omp parallel num_threads(threads)
        {
            ExpressionFrame frame(slots);
#pragma omp for schedule(dynamic, 64)
            for (int i = 0; i < cells; ++i) {
                frame.Clear();
                frame.Set(k, 1.0 + i * 1e-3);
                frame.Set(q, i * 0.5);
                y.Run(frame, out[static_cast<std::size_t>(i)]);
            }
        }
        return out;
    };
    const std::vector<double> one = run(1);
    EXPECT_EQ(run(2), one);
    EXPECT_EQ(run(8), one);
}

}  // namespace
