#pragma once
// The reading of a statement, shared by evaluation and compilation so that
// both meet every value, every variable and every fault in the same order:
// the grammar below calls its backend at the moment a value is computed; the
// evaluating backend computes it, the compiling one emits the instruction.
// Internal to the evaluator.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "processes/expression_parser.h"

namespace expression {

using Error = ExpressionParser::Error;
using Key = ExpressionVariables::Key;

enum class Op : std::uint8_t {
    None,  // a delimiter run that no operator table knows, or no delimiter
    End,   // the empty token at the end of the text
    And,
    Or,
    ShiftLeft,
    ShiftRight,
    Equal,
    NotEqual,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder,
    Xor,
    Power,
    Factorial,
    Open,
    Close,
};

enum class Function : std::uint8_t { Abs, Exp, Sign, Sqrt, Log, Log10, Sin, Cos, Tan, Asin, Acos, Atan, Factorial };

// x truncated toward zero, saturated to 32 bits; NaN gives 0.
int to_int32(double x);
double apply_binary(Op op, double a, double b);
double apply_function(Function f, double x);  // not for Function::Factorial
// False when x is no whole number of 32 bits.
bool factorial(double x, double& result);
// False for a name outside the table.
bool find_function(const Key& key, Function& f);
// PI and EULER, read before the list.
bool find_constant(const Key& key, double& value);

class Tokenizer {
public:
    void Start(const char* text, int length) {
        text_ = text;
        length_ = length;
        cursor_ = 0;
    }
    // Throws Error 1 at a character that begins no token, 201 at a token over 31 characters.
    void NextToken();
    int Col() const { return start + 1; }

    TokenType type = TokenType::None;
    Op op = Op::None;
    double number = 0.0;
    int start = 0;
    int length = 0;
    const char* token = "";  // in the text, `length` characters
    std::string_view Text() const { return std::string_view(token, static_cast<std::size_t>(length)); }
    Key key;  // identifiers only

private:
    const char* text_ = "";
    int length_ = 0;
    int cursor_ = 0;
};

// Backend: Value, Number, Load, Store, Binary, Negate, Factorial, Call, Finish.
template <class Backend>
class Grammar {
public:
    using Value = typename Backend::Value;

    Grammar(Tokenizer& tokens, Backend& backend) : t_(tokens), b_(backend) {}

    // The whole text: its value, or the first Error met thrown.
    Value Text(const char* text, int length) {
        if (length > ExpressionParser::kMaxExpressionLength)
            throw Error(200, ExpressionParser::kMaxExpressionLength + 1);
        t_.Start(text, length);
        depth_ = 0;
        t_.NextToken();
        if (t_.op == Op::End) throw Error(4, t_.Col());
        const Value value = Statement();
        if (t_.type != TokenType::Delimiter) throw Error(5, t_.Col(), Token());
        if (t_.op != Op::End) throw Error(101, t_.Col(), Token());
        b_.Finish(value, t_.Col());
        return value;
    }

private:
    std::string_view Token() const { return t_.Text(); }

    // Only the start of a statement assigns, and only with a lone "=".
    Value Statement() {
        if (t_.type == TokenType::Variable) {
            const Tokenizer name = t_;
            t_.NextToken();
            if (t_.op == Op::Equal) {
                t_.NextToken();
                const Value value = Bitwise();
                b_.Store(name, value, t_.Col());
                return value;
            }
            t_ = name;
        }
        return Bitwise();
    }

    // One left-associative level: operands of the tighter level `next`
    // joined by the operators `joins` accepts.
    template <typename Next, typename Joins>
    [[gnu::always_inline]] Value LeftAssociative(Next next, Joins joins) {
        Value v = next();
        for (Op op = t_.op; joins(op); op = t_.op) {
            t_.NextToken();
            const Value right = next();
            v = b_.Binary(op, v, right);
        }
        return v;
    }

    Value Bitwise() {
        return LeftAssociative([this] { return Comparison(); }, [](Op op) {
            return op == Op::And || op == Op::Or || op == Op::ShiftLeft || op == Op::ShiftRight;
        });
    }
    Value Comparison() {
        return LeftAssociative([this] { return Sum(); },
                               [](Op op) { return op >= Op::Equal && op <= Op::GreaterEqual; });
    }
    Value Sum() {
        return LeftAssociative([this] { return Product(); }, [](Op op) { return op == Op::Add || op == Op::Subtract; });
    }
    Value Product() {
        return LeftAssociative([this] { return Power(); }, [](Op op) { return op >= Op::Multiply && op <= Op::Xor; });
    }
    Value Power() {
        return LeftAssociative([this] { return Postfix(); }, [](Op op) { return op == Op::Power; });
    }

    // The column of a factorial fault is that of the token after the "!".
    Value Postfix() {
        Value v = Unary();
        while (t_.op == Op::Factorial) {
            t_.NextToken();
            v = b_.Factorial(v, t_.Col());
        }
        return v;
    }

    // One minus sign, tighter than "^" and "!": -2^2 is 4.
    Value Unary() {
        if (t_.op != Op::Subtract) return Call();
        Enter();
        t_.NextToken();
        const Value v = b_.Negate(Call());
        --depth_;
        return v;
    }

    // The name is looked up once the argument is read, so an unknown name is
    // reported at the token behind its closing parenthesis.
    Value Call() {
        if (t_.type != TokenType::Function) return Primary();
        const Tokenizer name = t_;
        t_.NextToken();
        const Value argument = Primary();
        Function f;
        if (!find_function(name.key, f)) throw Error(102, t_.Col(), name.Text());
        return b_.Call(f, argument, t_.Col());
    }

    Value Primary() {
        if (t_.op == Op::Open) {
            Enter();
            t_.NextToken();
            const Value v = Bitwise();
            if (t_.op != Op::Close) throw Error(3, t_.Col());
            --depth_;
            t_.NextToken();
            return v;
        }
        if (t_.type == TokenType::Number) {
            const Value v = b_.Number(t_.number);
            t_.NextToken();
            return v;
        }
        if (t_.type == TokenType::Variable) {
            double constant;
            const Value v = find_constant(t_.key, constant) ? b_.Number(constant) : b_.Load(t_);
            t_.NextToken();
            return v;
        }
        if (t_.op == Op::End) throw Error(6, t_.Col());
        throw Error(7, t_.Col());
    }

    // Bounds the recursion: parentheses and unary minus count alike.
    void Enter() {
        if (++depth_ > ExpressionParser::kMaxDepth) throw Error(202, t_.Col());
    }

    Tokenizer& t_;
    Backend& b_;
    int depth_ = 0;
};

}  // namespace expression
