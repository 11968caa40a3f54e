/*
 * Reads and writes the text blocks of model state files. write_state_block first rejects any block
 * holding an infinite or NaN number, then writes the block in one piece and reports open or write
 * failures as 64. StateBlockReader loads the whole file at construction. Seek places it after a
 * block header, and the number readers then move pos_ and line_ through the text. midLine_ records
 * whether the current line has already yielded a word, so a record's numbers may not run on into
 * the next line. Content errors are reported through fail with code 71, the block name and the
 * line number.
 */
#include "framework/state_block.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/diagnostics_log.h"
#include "core/error.h"
#include "core/file_open.h"
#include "gridio/non_finite.h"
#include "gridio/output_files.h"

namespace {

// The six characters std::isspace accepts in the C locale, tested directly so neither the locale
// nor a negative char plays a part.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The value as a user writes it: whole numbers in full, others in the
// shortest text that reads back as the value.
std::string number_text(double value) {
    char text[32];
    // The 1e15 bound keeps the cast to long long in range: 3.0 becomes "3", while 0.25 takes the
    // shortest to_chars form "0.25".
    const bool whole = value == std::trunc(value) && std::fabs(value) < 1e15;
    const auto end = whole ? std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr
                           : std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A word as a message shows it: a NUL byte would end the text there.
std::string shown(const std::string& word) {
    std::string text;
    // Each NUL byte becomes the two characters backslash and zero; every other byte is kept.
    for (char c : word) text += c == '\0' ? std::string("\\0") : std::string(1, c);
    return text;
}

}  // namespace

// The five zone fields in the order ZoneLine reads them, each with its message name. ZoneLine
// picks either the tracer range or the water range, and only "sx" has two different ranges.
const ZoneFieldRange kZoneFieldRanges[5] = {
    {"n", {0.0, kStateSumLimit}, {0.0, kStateSumLimit}},
    {"sx", {0.0, kStateSumLimit}, kStateTracerRange},
    {"zonenwert", {0.0, 1e9}, {0.0, 1e9}},
    {"rel", {0.0, 1.0}, {0.0, 1.0}},
    {"RelCellSum", {0.0, kStateSumLimit}, {0.0, kStateSumLimit}},
};

// Only the text before the first '(' on a line counts as numbers; the rest, less a closing ')',
// labels the line. For "1 inf 3 (cell 7)" the second word is flagged under the label "cell 7". The
// code caught from fail_non_finite is returned, and 0 when no word is non-finite.
ErrorCode non_finite_state(DiagnosticsLog& log, const std::string& path, std::string_view block,
                           const std::string& module, const StepDate& date) {
    long line = 0;
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        const std::string text(block.substr(start, end - start));
        start = end + 1;
        ++line;
        const std::size_t open = text.find('(');
        const std::string numbers = text.substr(0, open);
        int k = 0;
        for (std::size_t i = 0; i < numbers.size();) {
            while (i < numbers.size() && is_space(numbers[i])) ++i;
            if (i >= numbers.size()) break;
            ++k;
            const char* word = numbers.c_str() + i;
            char* after = nullptr;
            // numbers ends in a NUL, so strtod cannot read past this line.
            const double value = std::strtod(word, &after);
            while (i < numbers.size() && !is_space(numbers[i])) ++i;
            // A whole word only: "information" is no "inf".
            if (after != numbers.c_str() + i || std::isfinite(value)) continue;
            // Without a label, "line N" names the place in the message.
            std::string label = open == std::string::npos ? std::string() : text.substr(open + 1);
            if (!label.empty() && label.back() == ')') label.pop_back();
            try {
                fail_non_finite(log, module, label.empty() ? "line " + std::to_string(line) : label, value,
                                "value " + std::to_string(k) + " of line " + std::to_string(line) + " of the block " +
                                    std::string(block.substr(0, block.find('\n'))),
                                date, "state file " + path);
            } catch (ErrorCode code) {
                return code;
            }
        }
    }
    return 0;
}


// Excluding -0.0 from the integer path keeps its sign, which the cast to long long would drop.
// Seventeen significant digits read back as the same double. A separator of '\0' appends nothing.
void append_state_number(std::string& out, double value, char separator) {
    char text[32];
    // Whole numbers below 1e15 look the same either way and are most of a block;
    // to_chars with precision 17 is "%.17g" without printf's cost.
    const bool whole =
        value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0.0 && std::signbit(value));
    const auto end = whole ? std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr
                           : std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17).ptr;
    out.append(text, end);
    if (separator != '\0') out += separator;
}

// Fails when nothing parses, when the result is infinite or NaN (strtod overflow gives HUGE_VAL),
// or on an underflow to zero. A result that underflows but stays nonzero is accepted.
bool read_state_number(const char* text, char*& end, double& value) {
    errno = 0;
    value = std::strtod(text, &end);
    if (end == text || !std::isfinite(value)) return false;
    return errno != ERANGE || value != 0.0;
}

ErrorCode write_state_block(DiagnosticsLog& log, const std::string& path, std::string_view block, const char* mode,
                            const StateBlockTexts& texts, const std::string& module, const StepDate& date) {
    // The check runs before the file is opened, so a rejected block leaves the file as it was.
    if (const ErrorCode e = non_finite_state(log, path, block, module, date)) return e;
    std::FILE* file = open_output_file(log, path, state_block_mode(path, mode));
    if (!file) {
        log_entry(log, texts.openBefore, path, texts.openAfter, ": ", open_failure_reason());
        return 64;
    }
    bool ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    // errno is saved here because fclose may change it.
    int error = ok ? 0 : errno;
    // A failing fclose counts as a write failure, since buffered data may only reach the file at
    // that point.
    if (std::fclose(file) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        log_entry(log, texts.writeBefore, path, texts.writeAfter, ": ", system_reason(error));
        return 64;
    }
    return 0;
}

StateBlockReader::StateBlockReader(DiagnosticsLog& log, const std::string& path, const char* openFailure)
    : log_(log), path_(path) {
    // A folder opens like a file and reads as an empty one.
    std::error_code ignored;
    if (std::filesystem::is_directory(path_, ignored))
        fail(log_, 64, openFailure, path_, ": this is a folder, not a state file");
    std::FILE* file = open_input_file(log_, path_, "the state file " + path_, "rb", state_file_model());
    if (!file) fail(log_, 64, openFailure, path_, ": ", open_failure_reason());
    // In blocks: a state file may hold a million lines. Room for the whole
    // file first: every module's reader takes it in, and a string grown
    // block by block touches its fresh memory again at each doubling.
    std::error_code noSize;
    const std::uintmax_t size = std::filesystem::file_size(path_, noSize);
    // The reserve is only a hint: an unknown size, or one too large for a string, just skips it.
    if (!noSize && size < text_.max_size()) text_.reserve(static_cast<std::size_t>(size));
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text_.append(block, got);
    // fread returns 0 both at the end and on error, so ferror tells the two apart.
    const bool failed = std::ferror(file) != 0;
    // The file is closed before a read failure is reported.
    std::fclose(file);
    if (failed) fail(log_, 64, openFailure, path_, ": the file could not be read");
}

bool StateBlockReader::Seek(std::string_view header) {
    const std::string_view text(text_);
    const std::size_t at = header.empty() ? std::string_view::npos : text.find(header);
    if (at == std::string_view::npos) return false;
    const auto lines_before = [&text](std::size_t from, std::size_t to) {
        return static_cast<long>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                            text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    };
    const long line = 1 + lines_before(0, at);
    const std::size_t eol = text.find('\n', at);
    block_ = header;
    if (eol != std::string_view::npos) {
        const std::size_t again = text.find(header, eol + 1);
        if (again != std::string_view::npos)
            fail(log_, 71, "error in storage file content reading ", BlockName(), " in ", path_, ": the block is given twice, in line ",
                 line, " and in line ", line + 1 + lines_before(eol + 1, again),
                 "; which of the two holds the state cannot be told");
    }
    // If the header sits on the last line with no newline, the reader stands at the end of the
    // text.
    pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
    line_ = line + 1;
    midLine_ = false;
    return true;
}

std::size_t StateBlockReader::SeekNewestOf(std::initializer_list<const char*> headers, const std::string& missing,
                                           bool inform) {
    // Headers are tried in the given order; the index of the first one found is returned, with the
    // reader placed after it. With inform set, each miss that has a later candidate is logged.
    std::size_t index = 0;
    for (const char* const* h = headers.begin(); h != headers.end(); ++h, ++index) {
        if (Seek(*h)) return index;
        if (inform && h + 1 != headers.end())
            log_entry(log_, "INFORMATION: couldn't find section ", *h, ", looking now for ", *(h + 1), " in ", path_);
    }
    fail(log_, 71, missing, path_);
}

// Counts newlines into line_ and reports whether any were crossed.
bool StateBlockReader::SkipSpace() {
    bool passed = false;
    while (pos_ < text_.size() && is_space(text_[pos_])) {
        if (text_[pos_] == '\n') {
            ++line_;
            passed = true;
        }
        ++pos_;
    }
    return passed;
}

std::string StateBlockReader::BlockName() const {
    // A header "snow" is shown as "[snow]"; "[snow]" stays as it is.
    const bool bracketed = !block_.empty() && block_.front() == '[';
    return bracketed ? block_ : "[" + block_ + "]";
}

void StateBlockReader::LineEnds(const char* what) const {
    // The quoted text runs from the start of the current line up to pos_. It is trimmed of
    // trailing blanks and cut to 80 characters followed by "...".
    const std::size_t begin = text_.rfind('\n', pos_ == 0 ? 0 : pos_ - 1);
    const std::size_t from = begin == std::string::npos || pos_ == 0 ? 0 : begin + 1;
    std::string line = text_.substr(from, pos_ - from);
    while (!line.empty() && is_space(line.back())) line.pop_back();
    if (line.size() > 80) line = line.substr(0, 80) + "...";
    fail(log_, 71, "error in storage file content reading ", BlockName(), " in ", path_, " (line ", line_, "): \"",
         shown(line), "\" ends before ", what);
}

void StateBlockReader::SkipToNumber(const char* what) {
    const std::size_t start = pos_;
    const long line = line_;
    // At a line start, blank lines may come before the number. Once the line has yielded a word,
    // crossing a newline means the record ended early; the position is moved back so the message
    // quotes that line and its number.
    if (SkipSpace() && midLine_) {
        pos_ = start;
        line_ = line;
        LineEnds(what);
    }
}

bool StateBlockReader::Word(std::string& word) {
    SkipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
    word.assign(text_, start, pos_ - start);
    // midLine_ is set only when a word was found; at the end of the text the result is false.
    if (!word.empty()) midLine_ = true;
    return !word.empty();
}

void StateBlockReader::Fail(const char* what, const std::string& word, bool whole) const {
    if (unreadable_) unreadable_(*this, what, word, whole);
    // Readers whose `what` names the block already.
    const bool named = block_.empty() || std::string_view(what).find(block_) != std::string_view::npos;
    fail(log_, 71, "error reading ", what, " in file ", path_, " (line ", line_, "): \"", shown(word), "\" is no ",
         whole ? "whole number" : "number", named ? "" : " in the block ", named ? "" : BlockName());
}

long StateBlockReader::Long(const char* what) {
    std::string word;
    SkipToNumber(what);
    if (Word(word)) {
        char* end = nullptr;
        errno = 0;
        // Base 10 only, and an overflow (errno ERANGE) is rejected. "12a" stops at 'a' and is
        // reported as no whole number.
        const long value = std::strtol(word.c_str(), &end, 10);
        // The whole word: a NUL byte inside it must not end the number there.
        if (end == word.c_str() + word.size() && errno == 0) return value;
    }
    Fail(what, word, true);
}

double StateBlockReader::Double(const char* what) {
    std::string word;
    SkipToNumber(what);
    if (Word(word)) {
        char* end = nullptr;
        double value = 0.0;
        // The whole word must parse, so "1.5x" is rejected.
        if (read_state_number(word.c_str(), end, value) && end == word.c_str() + word.size()) return value;
    }
    Fail(what, word, false);
}

double StateBlockReader::Ranged(const char* what, const StateRange& range) {
    const double value = Double(what);
    CheckRange(value, what, range);
    return value;
}

void StateBlockReader::CheckRange(double value, const char* what, const StateRange& range, long line) const {
    if (range.Holds(value)) return;
    // A positive line argument is reported in place of the current line.
    fail(log_, 71, "error in storage file content reading ", BlockName(), " in ", path_, " (line ", line > 0 ? line : line_, "): ", what, " of ", number_text(value),
         " lies outside ", number_text(range.low), " to ", number_text(range.high),
         range.whole ? " (whole numbers only)" : "");
}

// Returns false without reading in three cases: the next word lies on a later line after this one
// has started, the text has ended, or the next character is neither a sign nor a digit. In the
// last two cases the skipped blanks stay skipped. A word like "-x" passes the test and then fails
// in Long.
bool StateBlockReader::TryLong(long& value) {
    const std::size_t start = pos_;
    const long line = line_;
    if (SkipSpace() && midLine_) {
        Restore(start, line);
        return false;
    }
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (!(c == '-' || c == '+' || (c >= '0' && c <= '9'))) return false;
    value = Long("a number");
    return true;
}

// The word here as a message shows it: up to a blank, or to the label glued to it.
std::string StateBlockReader::GluedWord() const {
    std::size_t end = pos_;
    while (end < text_.size() && !is_space(text_[end]) && (end == pos_ || text_[end] != '(')) ++end;
    return text_.substr(pos_, end - pos_);
}

// Unlike Long, only the number's prefix is parsed and pos_ stops right after it, so "7(a)" gives 7
// and leaves the reader at '('.
long StateBlockReader::LeadingLong(const char* what) {
    SkipToNumber(what);
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE) Fail(what, GluedWord(), true);
    pos_ += static_cast<std::size_t>(end - start);
    midLine_ = true;
    return value;
}

double StateBlockReader::LeadingDouble(const char* what) {
    SkipToNumber(what);
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    double value = 0.0;
    if (!read_state_number(start, end, value)) Fail(what, GluedWord(), false);
    pos_ += static_cast<std::size_t>(end - start);
    midLine_ = true;
    return value;
}

void StateBlockReader::EndLine(const char* what) {
    const std::size_t eol = text_.find('\n', pos_);
    const std::size_t end = eol == std::string::npos ? text_.size() : eol;
    std::size_t at = pos_;
    while (at < end && is_space(text_[at])) ++at;
    // After the last number, only blanks or a label starting with '(' may follow; the first stray
    // word is quoted in the message.
    if (at < end && text_[at] != '(') {
        std::size_t wordEnd = at;
        while (wordEnd < end && !is_space(text_[wordEnd])) ++wordEnd;
        fail(log_, 71, "error in storage file content reading ", BlockName(), " in ", path_, " (line ", line_, "): \"", shown(text_.substr(at, wordEnd - at)), "\" follows ", what,
             ", where the line ends or its label begins");
    }
    SkipLine();
}

bool StateBlockReader::AtLineEnd() const {
    std::size_t at = pos_;
    while (at < text_.size() && text_[at] != '\n' && is_space(text_[at])) ++at;
    // A '(' counts as a line end, because a label closes the data of a line.
    return at >= text_.size() || text_[at] == '\n' || text_[at] == '(';
}

// Returns how many fields were read before the line ended. For "3 0.5 (z1)" it returns 2, setting
// fields[0] and fields[1] and leaving the others as they were. Only after five fields does the
// reader move on to the next line; a short line leaves it where it stopped.
int StateBlockReader::ZoneLine(double (&fields)[5], bool tracer) {
    if (!midLine_) SkipSpace();
    for (int k = 0; k < 5; ++k) {
        if (AtLineEnd()) return k;
        const ZoneFieldRange& range = kZoneFieldRanges[k];
        fields[k] = Ranged(range.name, tracer ? range.tracer : range.water);
    }
    EndLine("the five fields of a flow-time zone");
    return 5;
}

bool StateBlockReader::AtBlockEnd() const {
    std::size_t at = pos_;
    while (at < text_.size() && is_space(text_[at])) ++at;
    // True at the end of the text or when the next non-blank character opens another header with
    // '['.
    return at >= text_.size() || text_[at] == '[';
}

// Looks ahead without moving the reader; number receives the line number of the line shown.
std::string StateBlockReader::NextLine(long* number) const {
    std::size_t at = pos_;
    long count = line_;
    while (at < text_.size() && is_space(text_[at])) {
        if (text_[at] == '\n') ++count;
        ++at;
    }
    if (number) *number = count;
    const std::size_t eol = text_.find('\n', at);
    std::string line = text_.substr(at, (eol == std::string::npos ? text_.size() : eol) - at);
    while (!line.empty() && is_space(line.back())) line.pop_back();
    return shown(line);
}

void StateBlockReader::SkipLine() {
    midLine_ = false;
    const std::size_t eol = text_.find('\n', pos_);
    if (eol == std::string::npos) {
        pos_ = text_.size();
        return;
    }
    pos_ = eol + 1;
    ++line_;
}

std::string StateBlockReader::RestOfLine() {
    midLine_ = false;
    const std::size_t eol = text_.find('\n', pos_);
    const std::size_t end = eol == std::string::npos ? text_.size() : eol;
    // The returned text excludes the newline; line_ advances only when a newline was passed.
    std::string rest = text_.substr(pos_, end - pos_);
    pos_ = eol == std::string::npos ? end : eol + 1;
    if (eol != std::string::npos) ++line_;
    return rest;
}

void StateBlockReader::Restore(std::size_t position, long line) {
    // Positions beyond the text are ignored. midLine_ is set again when anything but blanks
    // precedes the position on its line, so restoring to just after "12 " makes it true.
    if (position <= text_.size()) {
        pos_ = position;
        line_ = line;
        std::size_t at = position;
        while (at > 0 && text_[at - 1] != '\n' && is_space(text_[at - 1])) --at;
        midLine_ = at > 0 && text_[at - 1] != '\n';
    }
}
