// 2000 random statements of numbers, + - * / ^, unary minus and ABS EXP SQRT
// LOG SIN COS ATAN, evaluated here and by mawk (the same double arithmetic,
// but another reader and precedence) and bc -l at 50 digits (exact decimals).
// Only statements whose rounding error is provably below 1e-14 (a running
// first-order bound per operation, one ulp per operation and per function)
// are drawn, so 1e-12 relative is a true bound and not luck.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/processes/expression_test_support.h"

namespace {

// Generates random arithmetic statements as Node trees, computing each one's double value and a
// first-order bound on its rounding error while it is built. Each tree is rendered as text for the
// evaluator under test, as an awk program and as a bc program, and the three results are compared.
// Generator draws from its own fixed-seed Random and keeps only trees that acceptable passes, so
// every statement has a known value and a relative error bound of at most 1e-14. ours writes the
// tested syntax with minimal parentheses, random blanks and mixed-case names. awk and bc
// parenthesise every operation, so their own precedence cannot regroup anything. The test writes
// both scripts to a temporary folder, reads one value per output line and requires exact agreement
// with the generator's double and 1e-12 relative agreement with each tool.
constexpr double kUlp = 2.220446049250313e-16;

// Its own generator, so the statements are the same on every library.
struct Random {
    std::uint64_t state;
    // Adds a fixed odd increment to state and scrambles it with xor-shifts and multiplications, so
    // one seed yields the same sequence everywhere.
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits times 2^-53 give a double in [0, 1), and every such value is exactly
    // representable.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Remainder of the next draw, in 0 to n - 1; n must be positive.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

enum class Kind { Number, Negate, Binary, Function };

// A statement with its value in doubles and a bound of that value's rounding error.
struct Node {
    Kind kind = Kind::Number;
    char op = 0;
    std::string name;  // function, upper case
    std::string literal;
    // a is the operand of Negate and Function and the left operand of Binary; b exists only for
    // Binary, and for ^ it is a literal exponent, possibly under a Negate.
    std::unique_ptr<Node> a, b;
    double value = 0.0;
    // First-order bound on |value - exact value|: the propagated operand bounds plus |value| *
    // kUlp for each rounding.
    double error = 0.0;
};

using NodePtr = std::unique_ptr<Node>;

// A decimal literal such as 0.1 is not exact in binary, so its parse is charged one rounding of
// |value| * kUlp.
NodePtr number(const std::string& literal) {
    auto n = std::make_unique<Node>();
    n->literal = literal;
    n->value = std::strtod(literal.c_str(), nullptr);
    n->error = std::fabs(n->value) * kUlp;
    return n;
}

// Zero, NaN and infinities fail, so a literal 0 or the LOG of a negative number is never kept.
bool acceptable(const Node& n) {
    const double v = std::fabs(n.value);
    return std::isfinite(n.value) && v < 1e12 && v > 1e-6 && n.error <= v * 1e-14;
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : r_{seed} {}

    // Redraws until a tree that is not a bare literal comes out; a null from Expression just
    // counts as a failed draw.
    NodePtr Statement(int depth) {
        for (;;) {
            NodePtr n = Expression(depth);
            if (n && n->kind != Kind::Number && acceptable(*n)) return n;
        }
    }

private:
    NodePtr Literal() {
        char text[32];
        // The fraction is zero-padded to its width: whole 7, two decimals and a draw of 5 give
        // 7.05.
        const int whole = r_.Below(100), decimals = r_.Below(4);
        if (decimals == 0)
            std::snprintf(text, sizeof text, "%d", whole);
        else
            std::snprintf(text, sizeof text, "%d.%0*d", whole, decimals,
                          r_.Below(static_cast<int>(std::pow(10, decimals))));
        return number(text);
    }

    // Null when no acceptable node came out in a few tries.
    NodePtr Expression(int depth) {
        // A null child makes the parent's Try fail as well, so failures climb back up to
        // Statement.
        for (int attempt = 0; attempt < 20; ++attempt) {
            NodePtr n = Try(depth);
            if (n && acceptable(*n)) return n;
        }
        return nullptr;
    }

    NodePtr Try(int depth) {
        // Depth 0, or one draw in four, ends the branch with a literal; otherwise 12% of nodes are
        // negations, 23% functions and 65% binary operations.
        if (depth == 0 || r_.Uniform() < 0.25) return Literal();
        const double pick = r_.Uniform();
        auto n = std::make_unique<Node>();
        if (pick < 0.12) {
            n->kind = Kind::Negate;
            n->a = Expression(depth - 1);
            if (!n->a) return nullptr;
            n->value = -n->a->value;
            // Negation is exact, so the bound carries over unchanged.
            n->error = n->a->error;
            return n;
        }
        if (pick < 0.35) {
            static const char* const kNames[] = {"ABS", "EXP", "SQRT", "LOG", "SIN", "COS", "ATAN"};
            n->kind = Kind::Function;
            n->name = kNames[r_.Below(7)];
            n->a = Expression(depth - 1);
            if (!n->a) return nullptr;
            const double x = n->a->value, e = n->a->error;
            // dv is |f'(x)|, so dv * e is the first-order effect of the operand's error on the
            // result.
            double v, dv;  // value and |derivative|
            if (n->name == "ABS")
                v = std::fabs(x), dv = 1.0;
            else if (n->name == "EXP")
                v = std::exp(x), dv = std::fabs(v);
            else if (n->name == "SQRT")
                v = std::sqrt(x), dv = 0.5 / v;
            else if (n->name == "LOG")
                v = std::log(x), dv = 1.0 / std::fabs(x);
            else if (n->name == "SIN")
                v = std::sin(x), dv = std::fabs(std::cos(x));
            else if (n->name == "COS")
                v = std::cos(x), dv = std::fabs(std::sin(x));
            else
                v = std::atan(x), dv = 1.0 / (1.0 + x * x);
            // Large SIN/COS and EXP arguments are refused after the value is computed; SQRT and
            // LOG of bad arguments yield NaN or infinity, which acceptable then rejects.
            if ((n->name == "SIN" || n->name == "COS") && std::fabs(x) > 100.0) return nullptr;
            if (n->name == "EXP" && std::fabs(x) > 50.0) return nullptr;
            n->value = v;
            n->error = dv * e + std::fabs(v) * kUlp;
            return n;
        }
        n->kind = Kind::Binary;
        n->op = "+-*/^"[r_.Below(5)];
        n->a = Expression(depth - 1);
        if (!n->a) return nullptr;
        if (n->op == '^') {
            // A literal exponent; whole ones as "^" in bc, the others through e(y*l(x)) with x > 0.
            static const char* const kExponents[] = {"2", "3", "1", "0.5", "1.5", "0.25", "2.5"};
            // Every listed exponent is exact in binary, so b carries no error; its Negate wrapper
            // sets only value and leaves error at 0.
            n->b = number(kExponents[r_.Below(7)]);
            if (r_.Uniform() < 0.4) {
                auto negative = std::make_unique<Node>();
                negative->kind = Kind::Negate;
                negative->value = -n->b->value;
                negative->a = std::move(n->b);
                n->b = std::move(negative);
            }
            const double x = n->a->value, y = n->b->value;
            // x > 0 keeps pow real and makes bc's e(y*l(x)) defined; the negated comparison also
            // rejects NaN.
            if (!(x > 0.0)) return nullptr;
            n->value = std::pow(x, y);
            // The relative error of x^y is |y| times that of x, plus one rounding: for a relative
            // bound of 1e-15 on x and y = 2.5, that gives 2.5e-15 + kUlp.
            n->error = std::fabs(n->value) * (std::fabs(y) * n->a->error / x + kUlp);
            return n;
        }
        n->b = Expression(depth - 1);
        if (!n->b) return nullptr;
        const double x = n->a->value, y = n->b->value, ex = n->a->error, ey = n->b->error;
        switch (n->op) {
            case '+':
                n->value = x + y;
                n->error = ex + ey;
                break;
            case '-':
                n->value = x - y;
                n->error = ex + ey;
                break;
            case '*':
                n->value = x * y;
                n->error = std::fabs(y) * ex + std::fabs(x) * ey;
                break;
            default:
                // Divisors below 1e-3 would multiply the bound by more than 1000, so they are
                // refused.
                if (std::fabs(y) < 1e-3) return nullptr;
                n->value = x / y;
                // First-order expansion of x/y: (ex + |x/y| * ey) / |y|.
                n->error = (ex + std::fabs(n->value) * ey) / std::fabs(y);
        }
        // Each binary result is rounded once more.
        n->error += std::fabs(n->value) * kUlp;
        return n;
    }

    Random r_;
};

int precedence(const Node& n) {
    if (n.kind != Kind::Binary) return 10;
    // A higher number binds tighter; anything that is not binary counts as atomic at 10.
    return n.op == '+' || n.op == '-' ? 4 : (n.op == '^' ? 6 : 5);
}

// With no more parentheses than this grammar needs, a blank here and there
// and the function names in any case.
std::string ours(const Node& n, Random& r) {
    auto blank = [&] { return r.Uniform() < 0.3 ? " " : ""; };
    switch (n.kind) {
        case Kind::Number: return n.literal;
        case Kind::Negate: {
            const Kind k = n.a->kind;
            const std::string inner = ours(*n.a, r);
            // A negated binary or negated negation gets parentheses, giving -(-3) and never --3.
            return k == Kind::Number || k == Kind::Function ? "-" + inner : "-(" + inner + ")";
        }
        case Kind::Function: {
            std::string name = n.name;
            for (char& c : name)
                if (r.Uniform() < 0.5) c = static_cast<char>(c - 'A' + 'a');
            return name + blank() + "(" + ours(*n.a, r) + ")";
        }
        case Kind::Binary: {
            const int p = precedence(n);
            std::string left = ours(*n.a, r), right = ours(*n.b, r);
            // An operand of the same precedence stays bare on the left, read left to right even
            // for ^, and is wrapped on the right, so a-(b-c) keeps its grouping.
            if (precedence(*n.a) < p) left = "(" + left + ")";
            if (precedence(*n.b) <= p) right = "(" + right + ")";
            return left + blank() + n.op + blank() + right;
        }
    }
    return {};
}

bool whole(double x) { return x == std::trunc(x); }

std::string awk(const Node& n) {
    switch (n.kind) {
        case Kind::Number: return n.literal;
        // awk ranks unary minus below ^, so each negation and operation is parenthesised here.
        case Kind::Negate: return "(-" + awk(*n.a) + ")";
        case Kind::Function: {
            const std::string x = awk(*n.a);
            // awk has no abs, so a conditional stands in; the operand text appears twice and
            // evaluates to the same value both times.
            if (n.name == "ABS") return "(" + x + "<0?-" + x + ":" + x + ")";
            // atan2(x, 1) equals atan(x) for every x, since the second argument is positive.
            if (n.name == "ATAN") return "atan2(" + x + ",1)";
            std::string name = n.name;
            // The names are all A-Z, so the letter offset lowers them.
            for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
            return name + "(" + x + ")";
        }
        case Kind::Binary: return "(" + awk(*n.a) + n.op + awk(*n.b) + ")";
    }
    return {};
}

std::string bc(const Node& n) {
    switch (n.kind) {
        case Kind::Number: return n.literal;
        case Kind::Negate: return "(-" + bc(*n.a) + ")";
        case Kind::Function: {
            static const char* const kFrom[] = {"ABS", "EXP", "SQRT", "LOG", "SIN", "COS", "ATAN"};
            // bc -l names these functions e, l, s, c and a; abs is the function the bc script
            // itself defines.
            static const char* const kTo[] = {"abs", "e", "sqrt", "l", "s", "c", "a"};
            for (int i = 0; i < 7; ++i)
                if (n.name == kFrom[i]) return std::string(kTo[i]) + "(" + bc(*n.a) + ")";
            return {};
        }
        case Kind::Binary:
            // bc's ^ takes only integer exponents, so fractional ones go through e(y*l(x)), which
            // is defined because the generator requires x > 0.
            if (n.op == '^' && !whole(n.b->value)) return "e(" + bc(*n.b) + "*l(" + bc(*n.a) + "))";
            return "(" + bc(*n.a) + n.op + bc(*n.b) + ")";
    }
    return {};
}

bool have(const char* tool) {
    // command -v exits with 0 only when the shell finds the tool.
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::vector<double> run_tool(const std::string& command, std::size_t expected) {
    std::vector<double> values;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return values;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) values.push_back(std::strtod(line, nullptr));
    pclose(pipe);
    EXPECT_EQ(values.size(), expected) << command;
    return values;
}

// Relative to b, the tool's value; acceptable keeps statement values at least 1e-6 from zero.
double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

TEST(ExpressionDifferential, AgreesWithMawkAndBc) {
    if (!have("mawk") || !have("bc")) GTEST_SKIP() << "mawk or bc missing: tools/setup.sh installs them";
    constexpr int kCount = 2000;
    // Fixed seeds for the statements and for the blanks, so every run draws the same 2000 texts.
    Generator generate(20240601);
    Random blanks{7};
    std::vector<NodePtr> nodes;
    std::vector<std::string> texts;
    while (static_cast<int>(nodes.size()) < kCount) {
        NodePtr n = generate.Statement(4);
        std::string text = ours(*n, blanks);
        // Texts longer than 255 characters are dropped, and another statement is drawn.
        if (text.size() > 255) continue;
        texts.push_back(std::move(text));
        nodes.push_back(std::move(n));
    }

    // The process id keeps parallel runs from sharing one folder.
    const std::string folder = ::testing::TempDir() + "expression_differential_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    {
        std::ofstream a(folder + "/check.awk");
        a << "BEGIN {\n";
        // %.17g prints enough digits for each double to be read back unchanged.
        for (const NodePtr& n : nodes) a << "printf \"%.17g\\n\", " << awk(*n) << "\n";
        a << "}\n";
        std::ofstream b(folder + "/check.bc");
        // With 50 decimals bc's own error lies far below the 1e-12 tolerance.
        b << "scale=50\ndefine abs(x) { if (x < 0) return (-x); return (x); }\n";
        for (const NodePtr& n : nodes) b << bc(*n) << "\n";
        b << "quit\n";
    }
    const std::vector<double> byAwk = run_tool("mawk -f " + folder + "/check.awk", nodes.size());
    // BC_LINE_LENGTH=0 stops bc from splitting long numbers over lines with backslashes, which
    // would break the one-value-per-line count.
    const std::vector<double> byBc = run_tool("BC_LINE_LENGTH=0 bc -lq " + folder + "/check.bc", nodes.size());
    ASSERT_EQ(byAwk.size(), nodes.size());
    ASSERT_EQ(byBc.size(), nodes.size());

    expression_test::BothForms forms;
    double worstAwk = 0.0, worstBc = 0.0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::string text = forms.One(texts[i]);
        double value = 0.0;
        ASSERT_TRUE(forms.list.GetVariable("Ans", value)) << texts[i] << ": " << text;
        // Exact equality requires the evaluator to perform the same double operations in the same
        // order as the generator.
        EXPECT_EQ(value, nodes[i]->value) << texts[i];  // the generator's own double evaluation
        // The 1e-14 bound on each statement leaves the rest of the 1e-12 tolerance for the tools'
        // own rounding.
        EXPECT_LE(relative(value, byAwk[i]), 1e-12) << texts[i] << "\nawk: " << awk(*nodes[i]);
        EXPECT_LE(relative(value, byBc[i]), 1e-12) << texts[i] << "\nbc: " << bc(*nodes[i]);
        worstAwk = std::max(worstAwk, relative(value, byAwk[i]));
        worstBc = std::max(worstBc, relative(value, byBc[i]));
    }
    // Reports the worst differences found, even when all checks pass.
    std::printf("largest relative difference: mawk %.3g, bc %.3g\n", worstAwk, worstBc);
    std::system(("rm -rf " + folder).c_str());
}

}  // namespace
