#pragma once
// A module's block of the state file (the file one run ends with and the
// next starts from). Other runs read these blocks, so each module keeps its
// labels and number forms exactly; the kit keeps the rules:
//  - numbers go out as "%.17g" (append_state_number), so that a run split in
//    two ends where the whole run ends;
//  - a block that cannot be opened or written is logged with the module's
//    text and gives 64 (write_state_block), which the application turns into
//    the run's exit after the clean-up; a file that cannot be read stops with 64;
//  - a block that is missing, or holds something else than the module
//    expects, stops with 71 (StateBlockReader; the module's own texts).
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/model_types.h"

class DiagnosticsLog;

// "%.17g" of the value, then the separator (none when 0).
void append_state_number(std::string& out, double value, char separator = '\0');

// The number at `text` as strtod reads it, `end` after it. Everything the
// writer writes is taken, subnormal values too (glibc marks them ERANGE);
// false for no number, for infinity or NaN and for a text beyond the range
// of a double (one that overflows or underflows to zero).
bool read_state_number(const char* text, char*& end, double& value);

// The texts a module logs around the path: "<openBefore><path><openAfter>"
// when the file cannot be opened, "<writeBefore><path><writeAfter>" when a
// write or the close fails.
struct StateBlockTexts {
    const char* openBefore;
    const char* openAfter;
    const char* writeBefore;
    const char* writeAfter;
};

// The first NaN or infinity among the numbers of the block, reported (a
// FATAL entry) with the module, the label of its line (the text in
// parentheses after the numbers), its place and the date: 199, or 0 for a
// block of finite numbers. It throws nothing: the application ends the run
// with the code after its clean-up.
ErrorCode non_finite_state(DiagnosticsLog& log, const std::string& path, std::string_view block,
                           const std::string& module, const StepDate& date);

// Writes the block with fopen mode `mode` ("w" for the first block, "a" for
// those after it; during a run the first block of the file begins it anew
// whatever the mode, see state_block_mode); 0 when written, else the entry above and 64. A block that
// holds NaN or infinity is not written: a FATAL entry names the module, the
// label of the line, the place and the date, and the code is 199.
ErrorCode write_state_block(DiagnosticsLog& log, const std::string& path, std::string_view block, const char* mode,
                            const StateBlockTexts& texts, const std::string& module, const StepDate& date);

// The values a number of a state block can hold, both ends included;
// `whole`: integers only.
struct StateRange {
    double low;
    double high;
    bool whole = false;
    bool Holds(double v) const { return v >= low && v <= high && (!whole || v == std::floor(v)); }
};

// Water of one cell or one subbasin mean, in mm: a column of 10 km is no
// state any model reaches, so a value beyond it is a corrupt file.
inline constexpr double kStateWaterLimit = 1e7;
// Sums over the cells of a subbasin (weights, water of every cell): the
// water limit over 1e8 cells.
inline constexpr double kStateSumLimit = 1e15;
// A value of any grid in one step: no depth, temperature, flux, discharge
// or cell area of this model comes near it. Sums over steps keep within the
// steps times this.
inline constexpr double kStateGridValueLimit = 1e12;
// An outflow of the water row (mm per step), a value of a tracer row.
inline constexpr StateRange kStateOutflowRange{0.0, kStateWaterLimit};
inline constexpr StateRange kStateTracerRange{-kStateSumLimit, kStateSumLimit};

// The five fields of a flow-time zone's line, "n sx zonenwert rel
// RelCellSum", in the blocks that carry runoff concentration: n and
// RelCellSum weigh the zone's cells, sx is their water (the water row) or
// tracer amount, zonenwert the zone's flow time and rel its share of the
// subbasin.
struct ZoneFieldRange {
    const char* name;
    StateRange water;
    StateRange tracer;
};
extern const ZoneFieldRange kZoneFieldRanges[5];

// A state file read number by number, line by line: blanks (spaces or tabs)
// between the numbers of a line, a line's numbers ended by EndLine, blank
// lines passed over between lines. Line ends are counted so that messages
// can name the line.
class StateBlockReader {
public:
    // How a word that is not the number wanted is reported (a FATAL entry
    // with code 71); `whole`: a whole number was wanted. Returning from it
    // still stops with 71.
    using Unreadable =
        std::function<void(const StateBlockReader& in, const char* what, const std::string& word, bool whole)>;

    // Reads the whole file; one that cannot be opened or read stops with 64:
    // openFailure and the path (and, for a folder, that it is one).
    StateBlockReader(DiagnosticsLog& log, const std::string& path,
                     const char* openFailure = "error opening storage content file ");

    // The report of unreadable numbers; by default
    // "error reading <what> in file <path> (line <n>): "<word>" is no [whole] number".
    void OnUnreadable(Unreadable report) { unreadable_ = std::move(report); }

    // Moves after the first line of the file that holds `header`; false,
    // position unchanged, when no line does. A second line that holds it
    // stops with 71 naming the block and both lines: which of the two is the
    // state cannot be told.
    bool Seek(std::string_view header);
    // Seeks the first of `headers` (newest form first) the file holds and
    // returns its place in the list. With `inform`, each step to an older form
    // logs "INFORMATION: couldn't find section <newer>, looking now for
    // <older> in <path>"; none found stops with 71: missing and the path.
    std::size_t SeekNewestOf(std::initializer_list<const char*> headers, const std::string& missing, bool inform);

    // The next word (white space skipped); false at the end of the file.
    bool Word(std::string& word);
    // The numbers below read on from the current line, once a number has
    // been read on it: where the line ends first (or its label begins, which
    // is no number), the run stops with 71 naming the path, the block, the
    // line and `what`. The first number of a line may follow blank lines.
    // The next number, which must lie in `range`; else a FATAL entry naming
    // the path, the block, the line, `what` and the value, and 71.
    double Ranged(const char* what, const StateRange& range);
    // The same test for a value read otherwise, on `line` (0: the current one).
    void CheckRange(double value, const char* what, const StateRange& range, long line = 0) const;
    // The header the last Seek found, as messages name the block.
    const std::string& block() const { return block_; }

    // The next word as a whole number (strtol, base 10) or number (strtod,
    // finite; underflow to 0 and overflow refused); else the report.
    long Long(const char* what);
    double Double(const char* what);
    // Like Long, false (nothing consumed but white space) when no number begins here.
    bool TryLong(long& value);
    // A number that text follows without a space ("0.25(TG code ...)"): the
    // longest start strtol/strtod take; out of range or not finite is the report.
    long LeadingLong(const char* what);
    double LeadingDouble(const char* what);
    // The end of a line of numbers: nothing but blanks and the line's label
    // (the text in parentheses) may follow the numbers read; anything else (a
    // number more, a word) stops with 71 naming the path, the block, the
    // line, `what` and the word.
    void EndLine(const char* what);
    // Whether nothing but blanks or the line's label is left on the current
    // line; nothing is read.
    bool AtLineEnd() const;
    // The five fields of a flow-time zone's line (n sx zonenwert rel
    // RelCellSum), each in its range of the water row or of a tracer row, and
    // the line ended; the count read, fewer than 5 (the line not ended) where
    // the line ends before them.
    int ZoneLine(double (&fields)[5], bool tracer);
    // Whether only blank lines lie between here and the next block's header
    // (a line beginning with "[") or the end of the file; nothing is read.
    bool AtBlockEnd() const;
    // The next line that holds anything (from here; blank lines passed over)
    // and its number, as failures name it: nothing is read.
    std::string NextLine(long* number = nullptr) const;
    // The rest of the current line, whatever it holds (a line passed over on
    // purpose), with or without its line feed, unread.
    void SkipLine();
    std::string RestOfLine();

    // Where the reader stands, to come back to it.
    std::size_t Position() const { return pos_; }
    void Restore(std::size_t position, long line);
    long line() const { return line_; }
    const std::string& path() const { return path_; }
    DiagnosticsLog& log() const { return log_; }
    [[noreturn]] void Fail(const char* what, const std::string& word, bool whole) const;

private:
    // Skips blanks and line ends; true when a line end was passed.
    bool SkipSpace();
    // Before a number: blanks, and line ends only before the line's first
    // number; else 71 naming `what`.
    void SkipToNumber(const char* what);
    // "[block]" whether the header was given with its brackets or without.
    std::string BlockName() const;
    [[noreturn]] void LineEnds(const char* what) const;
    std::string GluedWord() const;

    DiagnosticsLog& log_;
    std::string path_;
    std::string text_;
    std::string block_;
    std::size_t pos_ = 0;
    long line_ = 1;
    bool midLine_ = false;  // a number has been read on the current line
    Unreadable unreadable_;
};
