#pragma once
// The evaluator of the user statements of silting-up method 3: one statement
// such as "Y = 12.2 * K^0.52 * (100*L)^(-0.64)" over double values, named
// variables, thirteen functions and the constants PI and EULER.
//
// Two forms with the same results, the same error texts and the same moment
// of failure (an assignment made before an error stays, an unknown variable
// fails only when it is read):
// - ExpressionParser::Parse reads and evaluates the text on every call;
// - CompiledExpression (compiled_expression.h) reads it once into a small
//   stack program and then only evaluates.
//
// It is a bounded reader with no way out of its grammar: texts of at most 255
// characters, tokens of at most 31, 64 levels of parentheses and unary minus,
// at most 1024 variables per list, a fixed table of functions; messages are
// built into fixed buffers and never used as a format. Arithmetic never traps:
// integers saturate, a remainder by 0 is NaN, a division by 0 is IEEE.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A list entry: the name as last written, cut to 30 characters.
struct ExpressionVariable {
    char name[32] = {};
    double value = 0.0;
};

// The named values that statements read and assign. Names are compared
// without regard to case and on their first 30 characters.
class ExpressionVariables {
public:
    static constexpr int kMaxNameLength = 30;
    static constexpr int kMaxCount = 1024;

    // The upper-case form of a name (first 30 characters), zero-padded, by which entries are found.
    struct Key {
        std::uint64_t w[4] = {};
        static Key Of(std::string_view name);
        bool operator==(const Key& other) const {
            return w[0] == other.w[0] && w[1] == other.w[1] && w[2] == other.w[2] && w[3] == other.w[3];
        }
    };

    // Keeps the storage for the next cell.
    void Clear();
    int FindVariable(std::string_view name) const;
    bool Exists(std::string_view name) const;
    // False (value untouched) when the name is not in the list.
    bool GetVariable(std::string_view name, double& value) const;
    bool GetValueAt(int index, double& value) const;
    // False only when the name is new and the list already holds kMaxCount entries.
    bool SetVariable(std::string_view name, double value);
    // Moves the last entry into the freed place.
    bool DeleteVariable(std::string_view name);
    int Count() const { return static_cast<int>(entries_.size()); }
    const ExpressionVariable& At(int index) const { return entries_[static_cast<std::size_t>(index)]; }

    int Find(const Key& key) const;
    bool Set(const Key& key, std::string_view name, double value);

private:
    void Index(int entry);
    void Reindex();

    std::vector<ExpressionVariable> entries_;
    std::vector<Key> keys_;
    // Open addressing over keys_, at most half full: entry numbers, -1 free.
    std::vector<std::int16_t> index_ = std::vector<std::int16_t>(64, -1);
};

// One statement at a time; one thread at a time.
class ExpressionParser {
public:
    static constexpr int kMaxExpressionLength = 255;
    static constexpr int kMaxTokenLength = 31;
    static constexpr int kMaxDepth = 64;

    // The fault of a statement: id, 1-based column and message (see the id
    // table in expression_parser.cpp). Thrown inside the evaluator only.
    struct Error {
        int col = 0;
        int id = 0;
        char msg[256];
        // The fixed text of `id` followed by `piece`, cut to 255 characters.
        Error(int id, int col, std::string_view piece = {});
    };

    // `variables` is borrowed; without one the parser keeps a list of its own.
    explicit ExpressionParser(ExpressionVariables* variables = nullptr);
    ExpressionParser(const ExpressionParser&) = delete;
    ExpressionParser& operator=(const ExpressionParser&) = delete;

    // "Ans = %g" and Ans set, or "Error: <message> (col <n>)". The text is the
    // parser's until the next call.
    const char* Parse(std::string_view text);

    ExpressionVariables& Variables() { return *variables_; }

private:
    std::unique_ptr<ExpressionVariables> own_;
    ExpressionVariables* variables_;
    char expression_[kMaxExpressionLength + 1] = {};
    char resultText_[255] = {};
    double lastValue_ = 0.0;
};

enum class TokenType { None, Delimiter, Number, Variable, Function, Invalid };

// The result texts of both forms.
void format_success(char (&text)[255], double value);
void format_failure(char (&text)[255], const ExpressionParser::Error& error);
