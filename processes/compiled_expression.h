#pragma once
// Statements read once and evaluated per cell: the results, error texts and
// moments of failure of ExpressionParser::Parse, without reading the text,
// looking up names or allocating per cell.
//
// Set-up: one ExpressionSlots for the statements of a model; Intern the
// variables the model provides, compile the statements, Find the ones it
// reads back. Per thread (or per row): one ExpressionFrame. Per cell:
// Clear the frame, Set the inputs, Run each statement in order, Get the
// results. A frame plays the part of one ExpressionVariables list.
//
//     ExpressionSlots slots;
//     const int k = slots.Intern("K");
//     CompiledExpression y("Y = 12.2 * K^0.52", slots);
//     const int ySlot = slots.Intern("Y");
//     ExpressionFrame frame(slots);            // after the last Intern
//     frame.Clear(); frame.Set(k, dg);
//     double value;
//     if (!y.Run(frame, value)) report(frame.ResultText());
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "processes/expression_parser.h"

// The variable names of a set of compiled statements; slot 0 is "Ans".
class ExpressionSlots {
public:
    static constexpr int kAns = 0;

    ExpressionSlots();
    // The slot of `name` (first 30 characters, any case), added when new.
    int Intern(std::string_view name);
    int Find(std::string_view name) const;  // -1 when absent
    int Count() const { return static_cast<int>(keys_.size()); }
    // The name as first written.
    const std::string& Name(int slot) const { return names_[static_cast<std::size_t>(slot)]; }

    int Intern(const ExpressionVariables::Key& key, std::string_view name);

private:
    std::vector<ExpressionVariables::Key> keys_;
    std::vector<std::string> names_;
};

// The values of one list: which slots are set and to what, and the outcome
// of the last Run. Sized once, for the slots that exist when it is made.
class ExpressionFrame {
public:
    explicit ExpressionFrame(const ExpressionSlots& slots);

    // Every slot unset; nothing is freed.
    void Clear();
    // False only when the slot is unset and kMaxCount slots are set already, or the slot is not the frame's.
    bool Set(int slot, double value);
    // False (value untouched) when the slot is unset or not the frame's.
    bool Get(int slot, double& value) const;
    // The value, or `fallback` when unset.
    double ValueOr(int slot, double fallback) const;
    int Size() const { return static_cast<int>(values_.size()); }

    // "Ans = %g" or "Error: ... (col n)" of the last Run.
    const char* ResultText();
    const ExpressionParser::Error& LastError() const { return error_; }

private:
    friend class CompiledExpression;
    bool Fail(const ExpressionParser::Error& error);
    bool Own(int slot) const { return slot >= 0 && slot < Size(); }

    std::vector<double> values_;
    std::vector<std::uint8_t> set_;
    int setCount_ = 0;
    bool ok_ = false;
    double result_ = 0.0;
    ExpressionParser::Error error_;
    char text_[255] = {};
};

// Inline: the model sets and reads a score of slots per cell.
inline bool ExpressionFrame::Set(int slot, double value) {
    if (!Own(slot)) return false;
    std::uint8_t& s = set_[static_cast<std::size_t>(slot)];
    if (!s) {
        if (setCount_ >= ExpressionVariables::kMaxCount) return false;
        s = 1;
        ++setCount_;
    }
    values_[static_cast<std::size_t>(slot)] = value;
    return true;
}

inline bool ExpressionFrame::Get(int slot, double& value) const {
    if (!Own(slot) || !set_[static_cast<std::size_t>(slot)]) return false;
    value = values_[static_cast<std::size_t>(slot)];
    return true;
}

inline double ExpressionFrame::ValueOr(int slot, double fallback) const {
    Get(slot, fallback);
    return fallback;
}

// One statement as a stack program; immutable once made, so one program may
// run on many threads, each with its own frame.
class CompiledExpression {
public:
    // Never fails: a fault of the text becomes an instruction that reports
    // it when the run reaches it, as Parse would.
    CompiledExpression(std::string_view text, ExpressionSlots& slots);

    // The statement's value, and Ans set; false with the frame's LastError on a fault.
    bool Run(ExpressionFrame& frame, double& value) const;
    const std::string& Text() const { return text_; }

    enum class Code : std::uint8_t;
    struct Instruction;

private:
    friend struct CompileBackend;
    std::string text_;
    std::vector<Instruction> code_;
    std::vector<ExpressionParser::Error> faults_;  // text of unknown variables and the fault that ends the text
    int slotCount_ = 0;
};

// The two-operand codes take their right operand from the stack, from the
// instruction (K) or from a slot (V, with the fault of an unset one).
enum class CompiledExpression::Code : std::uint8_t {
    Push,
    Load,
    Store,
    Negate,
    Factorial,
    Call,
    Raise,
    End,
    Add,
    Subtract,
    Multiply,
    Divide,
    Power,
    Binary,
    AddK,
    SubtractK,
    MultiplyK,
    DivideK,
    PowerK,
    BinaryK,
    AddV,
    SubtractV,
    MultiplyV,
    DivideV,
    PowerV,
    BinaryV,
};

struct CompiledExpression::Instruction {
    Code code;
    std::uint8_t op;    // the operator or function
    std::int32_t slot;  // or the index in faults_ of Load and Raise
    std::int32_t col;   // for the faults of Store, Factorial, Call and End
    std::int32_t fault;
    double constant;
};
