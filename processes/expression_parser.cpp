/*
 * Evaluates one text statement at a time and keeps the variables it reads and sets. Parse copies
 * the text and hands it to the grammar with a TreeBackend. The grammar pulls tokens from the
 * Tokenizer and asks the backend for each value, so results are computed while reading. Variables
 * live in ExpressionVariables, found through an open-addressing index keyed by upper-cased
 * fixed-width Keys, and every successful statement is stored there as Ans. The result text is
 * either "Ans = " with the value written as "%g" writes it, or "Error: " with the message and the
 * column of the first fault thrown.
 */
#include "processes/expression_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processes/expression_grammar.h"

namespace {

using expression::Function;
using expression::Op;
using Error = ExpressionParser::Error;
using Key = ExpressionVariables::Key;

// The prefix of an Error's message; the Error constructor appends the offending piece, and an id
// outside the table gives "Unknown error".
const char* message_of(int id) {
    switch (id) {
        case 1: return "Syntax error in part: ";
        case 2: return "Syntax error";
        case 3: return "Parentesis ) missing";
        case 4: return "Empty expression";
        case 5: return "Unexpected part: ";
        case 6: return "Unexpected end of expression";
        case 7: return "Value expected";
        case 101: return "Unknown operator ";
        case 102: return "Unknown function ";
        case 103: return "Unknown variable ";
        case 200: return "Too long expression, maximum number of characters exceeded";
        case 201: return "Too long token";
        case 202: return "Too deeply nested expression";
        case 300: return "Defining variable failed";
        case 400: return "Integer value expected in function ";
        default: return "Unknown error";
    }
}

// ASCII-only upper-casing; other bytes pass unchanged, which makes Keys case-insensitive for
// letters only.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Character classes of the tokenizer.
enum : std::uint8_t { kBlank = 1, kOperator = 2, kNumber = 4, kDigit = 8, kNameStart = 16, kName = 32 };

// Built at compile time. '(' ')' and '-' have no class because NextToken handles them before the
// table. Digits are also name characters, so "x1" is one name. 'e' is only a name character;
// NextToken reads a number's exponent itself.
struct CharClasses {
    std::uint8_t of[256] = {};
    constexpr CharClasses() {
        of[int{' '}] = of[int{'\t'}] = kBlank;
        for (const char c : {'&', '|', '<', '>', '=', '+', '/', '*', '%', '^', '!'})
            of[static_cast<std::uint8_t>(c)] = kOperator;
        for (int c = '0'; c <= '9'; ++c) of[c] = kNumber | kDigit | kName;
        of[int{'.'}] = kNumber;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 'a' + 'A'] = kNameStart | kName;
        of[int{'_'}] = kNameStart | kName;
    }
};
constexpr CharClasses kClasses;

// The cast makes bytes above 127 index 128..255, where every class is 0.
bool is(char c, std::uint8_t cls) { return (kClasses.of[static_cast<std::uint8_t>(c)] & cls) != 0; }
bool is_blank(char c) { return is(c, kBlank); }
bool is_operator_char(char c) { return is(c, kOperator); }
bool is_number_char(char c) { return is(c, kNumber); }
bool is_digit(char c) { return is(c, kDigit); }
bool is_name_start(char c) { return is(c, kNameStart); }
bool is_name_char(char c) { return is(c, kName); }

// Maps a whole run of operator characters to one Op. Any other run, such as "==" or "=>", or any
// run of three or more, gives None, which stops the grammar's loops and ends in Error 101.
Op operator_of(const char* t, int length) {
    if (length == 1) {
        switch (t[0]) {
            case '&': return Op::And;
            case '|': return Op::Or;
            case '=': return Op::Equal;
            case '<': return Op::Less;
            case '>': return Op::Greater;
            case '+': return Op::Add;
            case '*': return Op::Multiply;
            case '/': return Op::Divide;
            case '%': return Op::Remainder;
            case '^': return Op::Power;
            case '!': return Op::Factorial;
            default: return Op::None;
        }
    }
    if (length == 2) {
        const char a = t[0], b = t[1];
        if (a == '<' && b == '<') return Op::ShiftLeft;
        if (a == '>' && b == '>') return Op::ShiftRight;
        if (a == '<' && b == '>') return Op::NotEqual;
        if (a == '<' && b == '=') return Op::LessEqual;
        if (a == '>' && b == '=') return Op::GreaterEqual;
        if (a == '|' && b == '|') return Op::Xor;
    }
    return Op::None;
}

// The longest leading part of a NUMBER token that reads as a decimal number:
// "1.2.3" is 1.2, "." is 0, "1e" is 1.
double read_number(const char* t, int length) {
    // Up to 15 digits and no exponent: the digits and the power of ten are
    // exact doubles, so one division rounds as a full conversion does.
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // Fast path: digits kept as an exact integer, with fraction counting those after the point.
    std::uint64_t digits = 0;
    int count = 0, fraction = 0, i = 0;
    bool point = false;
    for (; i < length; ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            // A 16th digit leaves the fast path, because the integer could stop being exact.
            if (++count > 15) break;
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            fraction += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // The fast path also takes a stop at a second '.'. An exponent, or no digit at all, goes to
    // from_chars, which reads the longest valid prefix. For example "12.5" gives 125 / 1e1.
    if (count > 0 && count <= 15 && (i == length || t[i] == '.')) return static_cast<double>(digits) / kTens[fraction];
    double value = 0.0;
    // On a failed parse from_chars leaves value untouched, so "." stays 0.0. Out of range also
    // leaves it untouched, and strtod then gives the infinity or the underflowed value.
    const auto r = std::from_chars(t, t + length, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // strtod reads on past the token ("0x1"): give it the token alone.
        char alone[ExpressionParser::kMaxTokenLength + 1] = {};
        std::memcpy(alone, t, static_cast<std::size_t>(length));
        value = std::strtod(alone, nullptr);
    }
    return value;
}

// n! in the order n * (n-1) * ... * 2; above 170 the product is +inf.
struct FactorialTable {
    // Entries 0..170; n = 0 gives the empty product r = 0 and is stored as 1. For example n = 5
    // multiplies 5 * 4 * 3 * 2 = 120.
    std::array<double, 171> value{};
    constexpr FactorialTable() {
        for (int n = 0; n <= 170; ++n) {
            double r = n;
            for (int k = n - 1; k >= 2; --k) r *= k;
            value[static_cast<std::size_t>(n)] = r == 0.0 ? 1.0 : r;
        }
    }
};
constexpr FactorialTable kFactorials;

// The key under which Finish stores each statement's value.
const Key kAns = Key::Of("Ans");

// Evaluates while it reads.
struct TreeBackend {
    using Value = double;
    // The parser's list, used only for the duration of one Parse.
    ExpressionVariables& variables;

    double Number(double x) { return x; }
    // A name with no entry is Error 103 at the name's own column.
    double Load(const expression::Tokenizer& name) {
        const int i = variables.Find(name.key);
        if (i < 0) throw Error(103, name.Col(), name.Text());
        return variables.At(i).value;
    }
    // Set fails only when a new name would exceed kMaxCount.
    void Store(const expression::Tokenizer& name, double value, int col) {
        if (!variables.Set(name.key, name.Text(), value)) throw Error(300, col);
    }
    double Binary(Op op, double a, double b) { return expression::apply_binary(op, a, b); }
    double Negate(double a) { return -a; }
    double Factorial(double a, int col) {
        double r;
        // Message "Integer value expected in function factorial".
        if (!expression::factorial(a, r)) throw Error(400, col, "factorial");
        return r;
    }
    double Call(Function f, double a, int col) {
        // FACTORIAL(x) goes through the same whole-number check as the postfix "!".
        return f == Function::Factorial ? Factorial(a, col) : expression::apply_function(f, a);
    }
    void Finish(double value, int col) {
        // Storing Ans after every success lets the next statement read the previous result.
        if (!variables.Set(kAns, "Ans", value)) throw Error(300, col);
    }
};

}  // namespace

// --- the list ---------------------------------------------------------------

Key Key::Of(std::string_view name) {
    // Names are cut to kMaxNameLength, upper-cased and zero-padded, so "abc" and "ABC" give equal
    // Keys. The padding also makes word-wise comparison exact.
    char c[sizeof(Key::w)] = {};
    const std::size_t n = std::min<std::size_t>(name.size(), ExpressionVariables::kMaxNameLength);
    for (std::size_t i = 0; i < n; ++i) c[i] = upper(name[i]);
    Key k;
    std::memcpy(k.w, c, sizeof c);
    return k;
}

namespace {

std::size_t slot_of(const Key& key, std::size_t mask) {
    // Mixes the four words, then keeps bits from 40 upward under the mask. The mask works only for
    // a power-of-two table, which Reindex builds.
    const std::uint64_t h =
        (key.w[0] ^ (key.w[1] * 0x9E3779B97F4A7C15ull) ^ key.w[2] ^ key.w[3]) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h >> 40) & mask;
}

}  // namespace

void ExpressionVariables::Clear() {
    entries_.clear();
    keys_.clear();
    // Keeps the table size and empties every slot.
    std::fill(index_.begin(), index_.end(), std::int16_t{-1});
}

int ExpressionVariables::Find(const Key& key) const {
    const std::size_t mask = index_.size() - 1;
    // Linear probing until the key or an empty slot (-1) is met. This ends because Set keeps the
    // table larger than 2 * count + 2.
    for (std::size_t h = slot_of(key, mask);; h = (h + 1) & mask) {
        const int i = index_[h];
        if (i < 0 || keys_[static_cast<std::size_t>(i)] == key) return i;
    }
}

void ExpressionVariables::Index(int entry) {
    const std::size_t mask = index_.size() - 1;
    std::size_t h = slot_of(keys_[static_cast<std::size_t>(entry)], mask);
    while (index_[h] >= 0) h = (h + 1) & mask;
    index_[h] = static_cast<std::int16_t>(entry);
}

void ExpressionVariables::Reindex() {
    std::size_t size = 64;
    while (size < 2 * keys_.size() + 2) size *= 2;
    index_.assign(size, -1);
    for (int i = 0; i < Count(); ++i) Index(i);
}

bool ExpressionVariables::Set(const Key& key, std::string_view name, double value) {
    int i = Find(key);
    if (i < 0) {
        // A full list refuses new names but still updates existing ones.
        if (Count() >= kMaxCount) return false;
        entries_.emplace_back();
        keys_.push_back(key);
        i = Count() - 1;
        // Rebuilding when the load would pass one half keeps probe chains short and always leaves
        // an empty slot.
        if (2 * keys_.size() + 2 > index_.size())
            Reindex();
        else
            Index(i);
    }
    ExpressionVariable& e = entries_[static_cast<std::size_t>(i)];
    const std::size_t n = std::min<std::size_t>(name.size(), kMaxNameLength);
    // Zero-fills first, so a shorter name leaves no tail of the one before. The name keeps the
    // caller's case, while the Key is upper-cased.
    std::memset(e.name, 0, sizeof e.name);
    std::memcpy(e.name, name.data(), n);
    e.value = value;
    return true;
}

int ExpressionVariables::FindVariable(std::string_view name) const { return Find(Key::Of(name)); }

bool ExpressionVariables::Exists(std::string_view name) const { return FindVariable(name) >= 0; }

bool ExpressionVariables::GetVariable(std::string_view name, double& value) const {
    const int i = FindVariable(name);
    if (i < 0) return false;
    value = At(i).value;
    return true;
}

bool ExpressionVariables::GetValueAt(int index, double& value) const {
    // Index bounds are checked; the order of indices changes when a variable is deleted.
    if (index < 0 || index >= Count()) return false;
    value = At(index).value;
    return true;
}

bool ExpressionVariables::SetVariable(std::string_view name, double value) { return Set(Key::Of(name), name, value); }

bool ExpressionVariables::DeleteVariable(std::string_view name) {
    const int i = FindVariable(name);
    if (i < 0) return false;
    // The last variable moves into the freed place, so its index changes.
    entries_[static_cast<std::size_t>(i)] = entries_.back();
    keys_[static_cast<std::size_t>(i)] = keys_.back();
    entries_.pop_back();
    keys_.pop_back();
    // A slot cannot simply be cleared without cutting probe chains, so the whole index is rebuilt.
    Reindex();
    return true;
}

// --- operators and functions -----------------------------------------------

namespace expression {

int to_int32(double x) {
    if (std::isnan(x)) return 0;
    // Saturating, truncating toward zero: 3.9 gives 3, -3.9 gives -3, and 1e10 gives INT_MAX.
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return static_cast<int>(x);
}

double apply_binary(Op op, double a, double b) {
    switch (op) {
        case Op::And: return to_int32(a) & to_int32(b);
        case Op::Or: return to_int32(a) | to_int32(b);
        case Op::Xor: return to_int32(a) ^ to_int32(b);
        // Shifted as unsigned, so no sign bit is shifted out of range.
        case Op::ShiftLeft:
            // The count is masked to 0..31, so 1 << 33 gives 2.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(to_int32(a))
                                             << (static_cast<std::uint32_t>(to_int32(b)) & 31u));
        case Op::ShiftRight: {
            const std::uint32_t u = static_cast<std::uint32_t>(to_int32(a));
            const std::uint32_t s = static_cast<std::uint32_t>(to_int32(b)) & 31u;
            // An arithmetic shift built on unsigned: the s top bits are set when a is negative.
            // For -8 >> 1, u = 0xFFFFFFF8 shifts to 0x7FFFFFFC, and the fill 0x80000000 makes
            // 0xFFFFFFFC, which is -4.
            const std::uint32_t fill = (u & 0x80000000u) && s ? ~(0xFFFFFFFFu >> s) : 0u;
            return static_cast<std::int32_t>((u >> s) | fill);
        }
        // Comparisons give 1 or 0; any comparison with NaN is false, so only NotEqual gives 1.
        case Op::Equal: return a == b ? 1.0 : 0.0;
        case Op::NotEqual: return a == b ? 0.0 : 1.0;
        case Op::Less: return a < b ? 1.0 : 0.0;
        case Op::Greater: return a > b ? 1.0 : 0.0;
        case Op::LessEqual: return a <= b ? 1.0 : 0.0;
        case Op::GreaterEqual: return a >= b ? 1.0 : 0.0;
        case Op::Add: return a + b;
        case Op::Subtract: return a - b;
        case Op::Multiply: return a * b;
        // IEEE division: 1/0 is +inf.
        case Op::Divide: return a / b;
        case Op::Remainder: {
            // Integer remainder after truncation, with the dividend's sign: 7.9 % 3 is 1 and -7 %
            // 3 is -1. A zero divisor gives NaN.
            const int i = to_int32(a), j = to_int32(b);
            if (j == 0) return std::nan("");
            if (j == -1) return 0.0;  // INT_MIN % -1 traps on x86
            return i % j;
        }
        case Op::Power: return std::pow(a, b);
        default: return std::nan("");
    }
}

double apply_function(Function f, double x) {
    switch (f) {
        case Function::Abs: return std::fabs(x);
        case Function::Exp: return std::exp(x);
        // NaN fails both tests and gives 0.
        case Function::Sign: return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
        case Function::Sqrt: return std::sqrt(x);
        case Function::Log: return std::log(x);
        case Function::Log10: return std::log10(x);
        case Function::Sin: return std::sin(x);
        case Function::Cos: return std::cos(x);
        case Function::Tan: return std::tan(x);
        case Function::Asin: return std::asin(x);
        case Function::Acos: return std::acos(x);
        case Function::Atan: return std::atan(x);
        default: return std::nan("");
    }
}

bool factorial(double x, double& result) {
    // Only whole numbers in 32-bit range pass; 2.5 or NaN make the grammar throw 400.
    if (!(x >= -2147483648.0 && x <= 2147483647.0) || std::trunc(x) != x) return false;
    const int n = static_cast<int>(x);
    if (n < 2) {
        result = n == 0 ? 1.0 : n;
        return true;
    }
    // Results beyond 170! are +inf, as doubles overflow there.
    result = n > 170 ? HUGE_VAL : kFactorials.value[static_cast<std::size_t>(n)];
    return true;
}

bool find_function(const Key& key, Function& f) {
    static const Key kNames[] = {Key::Of("ABS"),      Key::Of("EXP"),   Key::Of("SIGN"), Key::Of("SQRT"),
                                 Key::Of("LOG"),      Key::Of("LOG10"), Key::Of("SIN"),  Key::Of("COS"),
                                 Key::Of("TAN"),      Key::Of("ASIN"),  Key::Of("ACOS"), Key::Of("ATAN"),
                                 Key::Of("FACTORIAL")};
    // The name table is in Function order, so the position is the enum value.
    for (std::size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (kNames[i] == key) {
            f = static_cast<Function>(i);
            return true;
        }
    return false;
}

bool find_constant(const Key& key, double& value) {
    static const Key kPi = Key::Of("PI"), kEuler = Key::Of("EULER");
    if (key == kPi) {
        // The doubles nearest pi and e.
        value = 3.141592653589793;
        return true;
    }
    if (key == kEuler) {
        value = 2.718281828459045;
        return true;
    }
    return false;
}

// --- the tokenizer -----------------------------------------------------------

void Tokenizer::NextToken() {
    type = TokenType::None;
    op = Op::None;
    length = 0;
    while (cursor_ < length_ && is_blank(text_[cursor_])) ++cursor_;
    start = cursor_;
    if (cursor_ >= length_) {
        type = TokenType::Delimiter;
        op = Op::End;
        return;
    }
    const char* s = text_;
    int end = cursor_;
    const char c = s[cursor_];
    // These are always one-character tokens, so "<-1" reads as "<" then "-" then 1.
    if (c == '(' || c == ')' || c == '-') {
        type = TokenType::Delimiter;
        op = c == '(' ? Op::Open : (c == ')' ? Op::Close : Op::Subtract);
        end = cursor_ + 1;
    } else if (is_operator_char(c)) {
        type = TokenType::Delimiter;
        while (end < length_ && is_operator_char(s[end])) ++end;
    } else if (is_number_char(c)) {
        type = TokenType::Number;
        while (end < length_ && is_number_char(s[end])) ++end;
        if (end < length_ && (s[end] == 'e' || s[end] == 'E')) {
            ++end;
            if (end < length_ && (s[end] == '+' || s[end] == '-')) ++end;
            while (end < length_ && is_digit(s[end])) ++end;
        }
    } else if (is_name_start(c)) {
        while (end < length_ && is_name_char(s[end])) ++end;
        int look = end;
        while (look < length_ && is_blank(s[look])) ++look;
        // A name followed, after blanks, by '(' is a function: "sin (x)" is a call and a bare
        // "sin" is a variable.
        type = look < length_ && s[look] == '(' ? TokenType::Function : TokenType::Variable;
    } else {
        type = TokenType::Invalid;
        // The piece is the rest of the text from the bad character.
        throw Error(1, cursor_ + 1, std::string_view(s + cursor_, static_cast<std::size_t>(length_ - cursor_)));
    }
    // Checked before the token is kept, with the column of its start.
    if (end - cursor_ > ExpressionParser::kMaxTokenLength) throw Error(201, cursor_ + 1);
    length = end - cursor_;
    token = s + cursor_;
    cursor_ = end;
    if (type == TokenType::Delimiter) {
        // '(' ')' and '-' already have their op; other runs are looked up here.
        if (op == Op::None) op = operator_of(token, length);
    } else if (type == TokenType::Number) {
        number = read_number(token, length);
    } else {
        key = Key::Of(Text());
    }
}

}  // namespace expression

// --- the parser ----------------------------------------------------------------

Error::Error(int id, int col, std::string_view piece) : col(col), id(id) {
    // The piece is capped at 255 characters, and snprintf cuts the whole message to msg.
    std::snprintf(msg, sizeof msg, "%s%.*s", message_of(id), static_cast<int>(std::min<std::size_t>(piece.size(), 255)),
                  piece.data());
}

ExpressionParser::ExpressionParser(ExpressionVariables* variables)
    : own_(variables ? nullptr : std::make_unique<ExpressionVariables>()),
      variables_(variables ? variables : own_.get()) {}

const char* ExpressionParser::Parse(std::string_view text) {
    // A failed statement leaves the value at 0.
    lastValue_ = 0.0;
    TreeBackend backend{*variables_};
    expression::Tokenizer tokens;
    expression::Grammar<TreeBackend> grammar(tokens, backend);
    try {
        // Checked before the copy; Text repeats the check for direct callers.
        if (text.size() > static_cast<std::size_t>(kMaxExpressionLength)) throw Error(200, kMaxExpressionLength + 1);
        const int length = static_cast<int>(text.size());
        std::memcpy(expression_, text.data(), text.size());
        expression_[length] = '\0';
        lastValue_ = grammar.Text(expression_, length);
        format_success(resultText_, lastValue_);
    } catch (const Error& e) {
        format_failure(resultText_, e);
    }
    // Points to the parser's buffer, which the next Parse overwrites.
    return resultText_;
}

namespace {

// What "%g" writes: the value scaled by one exact power of ten to six
// digits before the point (one rounding, so off by less than 1e-9) and
// rounded; where that could fall on the other side of a half, or the power
// is not exact, returns null for the full conversion.
char* format_g_fast(char* out, double value) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double a = std::fabs(value);
    if (a == 0.0) {
        // Zero keeps its sign, giving "-0" as "%g" does.
        if (std::signbit(value)) *out++ = '-';
        *out++ = '0';
        return out;
    }
    int binary;
    std::frexp(a, &binary);
    // a lies in [2^(binary-1), 2^binary), so this decimal exponent estimate is at most one too
    // small or large.
    int exponent = static_cast<int>(std::floor((binary - 1) * 0.30102999566398120));  // off by one at most
    double scaled = 0.0;
    for (int attempt = 0;; ++attempt) {
        const int shift = 5 - exponent;
        // More than three corrections, or a power of ten beyond 1e22, is not exact enough and
        // falls back.
        if (attempt == 3 || shift > 22 || shift < -22) return nullptr;
        scaled = shift >= 0 ? a * kTens[shift] : a / kTens[-shift];
        if (scaled < 100000.0)
            --exponent;
        else if (scaled >= 1000000.0)
            ++exponent;
        else
            break;
    }
    const double whole = std::floor(scaled);
    const double part = scaled - whole;
    // Too close to a half for one rounding to be sure which way "%g" rounds.
    if (std::fabs(part - 0.5) < 1e-6) return nullptr;
    long n = static_cast<long>(whole) + (part > 0.5 ? 1 : 0);
    if (n < 100000) return nullptr;
    // Rounding up can reach 1000000, such as 999999.7; that becomes 100000 with the exponent one
    // higher.
    if (n >= 1000000) {
        n /= 10;
        ++exponent;
    }
    char digits[6];
    for (int i = 5; i >= 0; --i, n /= 10) digits[i] = static_cast<char>('0' + n % 10);
    int count = 6;
    while (count > 1 && digits[count - 1] == '0') --count;
    if (value < 0) *out++ = '-';
    // The same cut as "%g" with six digits, and at least two exponent digits: 1234567 gives
    // "1.23457e+06".
    if (exponent < -4 || exponent >= 6) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            for (int i = 1; i < count; ++i) *out++ = digits[i];
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int e = exponent < 0 ? -exponent : exponent;
        if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
        *out++ = static_cast<char>('0' + e / 10 % 10);
        *out++ = static_cast<char>('0' + e % 10);
    } else if (exponent >= 0) {
        // Integer digits, padded with zeros when fewer significant digits remain: 100000 gives
        // "100000". For example 1234.5678 scales to 123456.78, rounds to 123457 and prints
        // "1234.57".
        for (int i = 0; i <= exponent; ++i) *out++ = i < count ? digits[i] : '0';
        if (count > exponent + 1) {
            *out++ = '.';
            for (int i = exponent + 1; i < count; ++i) *out++ = digits[i];
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        // Zeros between the point and the first digit: 0.00123 has exponent -3 and gives
        // "0.00123".
        for (int i = -1; i > exponent; --i) *out++ = '0';
        for (int i = 0; i < count; ++i) *out++ = digits[i];
    }
    return out;
}

}  // namespace

void format_success(char (&text)[255], double value) {
    static constexpr char kPrefix[] = "Ans = ";
    char* const start = text + sizeof kPrefix - 1;
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    char* end = std::isfinite(value) ? format_g_fast(start, value) : nullptr;
    // Non-finite values, and cases the fast path declines, go through to_chars with six
    // significant digits, leaving room for the terminator.
    if (!end) end = std::to_chars(start, text + sizeof text - 1, value, std::chars_format::general, 6).ptr;
    *end = '\0';
}

void format_failure(char (&text)[255], const ExpressionParser::Error& error) {
    char tail[32];
    const int tailLength = std::snprintf(tail, sizeof tail, " (col %i)", error.col);
    // A long message gives way to the column.
    const int room = static_cast<int>(sizeof text) - 1 - 7 - tailLength;
    std::snprintf(text, sizeof text, "Error: %.*s%s", room, error.msg, tail);
}
