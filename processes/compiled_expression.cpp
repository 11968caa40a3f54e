/*
 * Compiles one expression statement into a flat stack program and runs it against a frame of slot
 * values. The constructor drives the shared expression Grammar with CompileBackend, which appends
 * instructions in evaluation order, folds operations on constants, and merges a constant or
 * variable right operand into its binary instruction. A parse error becomes a trailing Raise
 * instruction. ExpressionSlots maps names to slot indices that all programs of a model share, and
 * ExpressionFrame holds each slot's value and set flag. Run steps through the instructions until
 * End or a failing step, and records the outcome in the frame.
 */
#include "processes/compiled_expression.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "processes/expression_grammar.h"

namespace {

using expression::Function;
using expression::Op;
using Error = ExpressionParser::Error;
using Key = ExpressionVariables::Key;
using Code = CompiledExpression::Code;
using Instruction = CompiledExpression::Instruction;

// Far more than 255 characters can keep pending: every operand waiting for
// its operator needs at least two characters.
constexpr int kStackSize = 160;

}  // namespace

// Emits, at the moment the tree evaluation would compute, the instruction
// that computes; steps on constants alone are computed here instead (the
// same operations on the same values, so the same results).
struct CompileBackend {
    // The grammar passes Values around, but this backend needs no per-value data; it tracks only
    // the stack depth.
    struct Value {};

    CompiledExpression& program;
    ExpressionSlots& slots;
    // The number of values the run-time stack would hold at this point. It is bounded by
    // kStackSize, so the fixed stack in Run cannot be overrun.
    int depth = 0;

    // The returned reference stays valid only until the next push onto code_.
    Instruction& Emit(Code code) {
        program.code_.push_back(Instruction{code, 0, 0, 0, 0, 0.0});
        return program.code_.back();
    }
    // True when the last n instructions are all Push, meaning the operands just produced are all
    // constants that can be folded.
    bool EndsWithConstants(std::size_t n) const {
        const auto& c = program.code_;
        if (c.size() < n) return false;
        for (std::size_t i = c.size() - n; i < c.size(); ++i)
            if (c[i].code != Code::Push) return false;
        return true;
    }
    void Grow() {
        // Only Number and Load raise the depth; Binary lowers it by one. Exceeding the limit
        // raises error 202 at column 1.
        if (++depth > kStackSize) throw Error(202, 1);
    }

    Value Number(double x) {
        Grow();
        Emit(Code::Push).constant = x;
        return {};
    }
    Value Load(const expression::Tokenizer& name) {
        Grow();
        Instruction& i = Emit(Code::Load);
        i.slot = slots.Intern(name.key, name.Text());
        i.fault = static_cast<std::int32_t>(program.faults_.size());
        // Each Load records its own fault (103, with the column and name) at compile time, so an
        // unset variable at run time reports where it was written.
        program.faults_.emplace_back(103, name.Col(), name.Text());
        return {};
    }
    // Store leaves depth unchanged, because at run time it copies the top value without popping
    // it.
    void Store(const expression::Tokenizer& name, Value, int col) {
        Instruction& i = Emit(Code::Store);
        i.slot = slots.Intern(name.key, name.Text());
        i.col = col;
    }
    Value Binary(Op op, Value, Value) {
        // Two operands are replaced by one result.
        --depth;
        auto& c = program.code_;
        // For example, "2*3" compiles to Push 2, Push 3, then folds to a single Push 6 with no
        // Multiply instruction.
        if (EndsWithConstants(2)) {
            c[c.size() - 2].constant = expression::apply_binary(op, c[c.size() - 2].constant, c.back().constant);
            c.pop_back();
            return {};
        }
        // The five common operators get their own codes; any other operator uses the generic
        // Binary code and keeps op for dispatch.
        int base = static_cast<int>(op == Op::Add        ? Code::Add
                                    : op == Op::Subtract ? Code::Subtract
                                    : op == Op::Multiply ? Code::Multiply
                                    : op == Op::Divide   ? Code::Divide
                                    : op == Op::Power    ? Code::Power
                                                         : Code::Binary);
        // A right operand that is a constant or a variable goes into the instruction.
        Instruction right = c.back();
        if (right.code == Code::Push) {
            c.pop_back();
            // The K and V rows of the enum list operations in the same order as the plain row, so
            // one offset works for every operation; for example, Multiply plus (AddK - Add) gives
            // MultiplyK.
            base += static_cast<int>(Code::AddK) - static_cast<int>(Code::Add);
        } else if (right.code == Code::Load) {
            c.pop_back();
            // The merged instruction keeps the Load's slot and fault, which the V case checks at
            // run time.
            base += static_cast<int>(Code::AddV) - static_cast<int>(Code::Add);
        } else {
            // The right operand was computed by earlier instructions and stays on the stack, so
            // the plain form is used with its fields zeroed.
            right = Instruction{};
        }
        // The reused right instruction keeps its constant, or its slot and fault, and only takes
        // the new code and operator.
        right.code = static_cast<Code>(base);
        right.op = static_cast<std::uint8_t>(op);
        c.push_back(right);
        return {};
    }
    Value Negate(Value) {
        if (EndsWithConstants(1))
            program.code_.back().constant = -program.code_.back().constant;
        else
            Emit(Code::Negate);
        return {};
    }
    Value Factorial(Value, int col) {
        double r;
        // The constant is folded only when the factorial succeeds. Otherwise the instruction is
        // emitted, so error 400 is reported only when a run reaches it.
        if (EndsWithConstants(1) && expression::factorial(program.code_.back().constant, r)) {
            program.code_.back().constant = r;
        } else {
            Emit(Code::Factorial).col = col;
        }
        return {};
    }
    Value Call(Function f, Value v, int col) {
        // Factorial gets its own path because, unlike the other functions, it can fail.
        if (f == Function::Factorial) return Factorial(v, col);
        if (EndsWithConstants(1)) {
            program.code_.back().constant = expression::apply_function(f, program.code_.back().constant);
        } else {
            Instruction& i = Emit(Code::Call);
            i.op = static_cast<std::uint8_t>(f);
        }
        return {};
    }
    // End carries the column used when storing Ans fails.
    void Finish(Value, int col) { Emit(Code::End).col = col; }
};

// --- slots and frames --------------------------------------------------------

ExpressionSlots::ExpressionSlots() { Intern("Ans"); }

// Linear search by key, so a repeated name returns its existing slot. A new name is stored
// truncated to kMaxNameLength.
int ExpressionSlots::Intern(const Key& key, std::string_view name) {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return static_cast<int>(i);
    keys_.push_back(key);
    names_.emplace_back(name.substr(0, ExpressionVariables::kMaxNameLength));
    return Count() - 1;
}

int ExpressionSlots::Intern(std::string_view name) { return Intern(Key::Of(name), name); }

int ExpressionSlots::Find(std::string_view name) const {
    const Key key = Key::Of(name);
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return static_cast<int>(i);
    return -1;
}

// A frame is sized once. Slots interned after it is made lie outside it, and Run then refuses the
// frame with error 300.
ExpressionFrame::ExpressionFrame(const ExpressionSlots& slots)
    : values_(static_cast<std::size_t>(slots.Count()), 0.0),
      set_(static_cast<std::size_t>(slots.Count()), 0),
      error_(0, 0) {}

void ExpressionFrame::Clear() {
    // Only the set flags are reset. Old values stay in place, but Load and Get refuse any slot
    // that is unset.
    std::memset(set_.data(), 0, set_.size());
    setCount_ = 0;
}

// Formats into text_ on each call, so the returned pointer's text is overwritten by the next call.
const char* ExpressionFrame::ResultText() {
    if (ok_)
        format_success(text_, result_);
    else
        format_failure(text_, error_);
    return text_;
}

// Returns false so that callers can write `return frame.Fail(...)`.
bool ExpressionFrame::Fail(const Error& error) {
    ok_ = false;
    error_ = error;
    return false;
}

// --- the program ---------------------------------------------------------------

CompiledExpression::CompiledExpression(std::string_view text, ExpressionSlots& slots)
    : text_(text.substr(0, std::min<std::size_t>(text.size(), ExpressionParser::kMaxExpressionLength + 1))) {
    // text_ holds at most kMaxExpressionLength+1 characters.
    CompileBackend backend{*this, slots};
    expression::Tokenizer tokens;
    expression::Grammar<CompileBackend> grammar(tokens, backend);
    try {
        // An overlong text compiles to nothing but the Raise with error 200, at the column just
        // past the limit.
        if (text.size() > static_cast<std::size_t>(ExpressionParser::kMaxExpressionLength))
            throw Error(200, ExpressionParser::kMaxExpressionLength + 1);
        // If an error is thrown partway through, the instructions emitted so far remain. The Raise
        // follows them, so a run executes that prefix, including its Loads' faults, before
        // reporting the parse error.
        grammar.Text(text_.c_str(), static_cast<int>(text_.size()));
    } catch (const Error& e) {
        Instruction& raise = backend.Emit(Code::Raise);
        raise.fault = static_cast<std::int32_t>(faults_.size());
        faults_.push_back(e);
    }
    // Counts every slot that exists after this compilation, including names this statement
    // interned.
    slotCount_ = slots.Count();
}

bool CompiledExpression::Run(ExpressionFrame& frame, double& value) const {
    if (frame.Size() < slotCount_) return frame.Fail(Error(300, 1));
    // Its size matches the depth limit enforced at compile time.
    double stack[kStackSize];
    double* next = stack;  // one past the last value pushed
    double* values = frame.values_.data();
    std::uint8_t* set = frame.set_.data();
    // There is no end-of-code check; the loop stops only at End, Raise or a failing step.
    for (const Instruction* i = code_.data();; ++i) {
        switch (i->code) {
            case Code::Push: *next++ = i->constant; break;
            case Code::Load:
                if (!set[i->slot]) return frame.Fail(faults_[static_cast<std::size_t>(i->fault)]);
                *next++ = values[i->slot];
                break;
            case Code::Store:
                // Store writes the top value into its slot without popping. It fails with error
                // 300 when the slot is new and the frame already holds kMaxCount set slots.
                if (!frame.Set(i->slot, next[-1])) return frame.Fail(Error(300, i->col));
                break;
            case Code::Negate: next[-1] = -next[-1]; break;
// Each use of the macro expands to three cases: the right operand popped from the stack, taken
// from the instruction's constant (K), or read from a slot (V) with that slot's unset fault.
#define TARNU_BINARY(name, expr)                                                                           \
    case Code::name: {                                                                                     \
        const double right = *--next;                                                                      \
        next[-1] = [&](double a, double b) { return expr; }(next[-1], right);                              \
        break;                                                                                             \
    }                                                                                                      \
    case Code::name##K: next[-1] = [&](double a, double b) { return expr; }(next[-1], i->constant); break; \
    case Code::name##V:                                                                                    \
        if (!set[i->slot]) return frame.Fail(faults_[static_cast<std::size_t>(i->fault)]);                 \
        next[-1] = [&](double a, double b) { return expr; }(next[-1], values[i->slot]);                    \
        break;
                TARNU_BINARY(Add, a + b)
                TARNU_BINARY(Subtract, a - b)
                TARNU_BINARY(Multiply, a * b)
                TARNU_BINARY(Divide, a / b)
                TARNU_BINARY(Power, std::pow(a, b))
                TARNU_BINARY(Binary, expression::apply_binary(static_cast<Op>(i->op), a, b))
#undef TARNU_BINARY
            case Code::Factorial:
                // Computes the factorial in place on the top value; a failure reports error 400 at
                // the instruction's column.
                if (!expression::factorial(next[-1], next[-1])) return frame.Fail(Error(400, i->col, "factorial"));
                break;
            case Code::Call: next[-1] = expression::apply_function(static_cast<Function>(i->op), next[-1]); break;
            case Code::Raise: return frame.Fail(faults_[static_cast<std::size_t>(i->fault)]);
            case Code::End:
                // The result is stored into Ans before success is recorded, so a full frame fails
                // here with error 300.
                if (!frame.Set(ExpressionSlots::kAns, next[-1])) return frame.Fail(Error(300, i->col));
                frame.ok_ = true;
                frame.result_ = value = next[-1];
                return true;
        }
    }
}
