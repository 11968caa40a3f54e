#pragma once
// The one rule by which a run reads every table of rows, in the control file
// or in a file it names: a row holds the fields its table wants, each number
// is a whole finite number within its quantity's range, rows come in the
// order the table needs, a key is given once, and a table holds the rows it
// announces. What breaks it stops the run with a FATAL entry that names the
// file (the user's file and line for a line of the compiled control file),
// the section, the row and the value, under the reader's own error code. A
// value the table gives a meaning to is taken, with a WARNING of the same
// place where it may hide a slip.
//
// A reader makes one TableRows per table, tells it where each row stands and
// asks it about each value; nothing is allocated per check but the keys a
// reader asks to be given once.
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

class TableRows {
public:
    // path: the file read; section: "[soil_table]", or empty for a file of
    // data rows of its own.
    TableRows(DiagnosticsLog& log, ErrorCode code, std::string path, std::string section = {});
    // For a reader that logs nothing: a failure leaves its text in message
    // and throws code; the reader reports it as it reports its other faults.
    TableRows(std::string& message, ErrorCode code, std::string path, std::string section = {});

    // Where the row being read stands: its line of path (from 1) ...
    void AtLine(long line);
    // ... or the position in the open file where it starts (its line is
    // counted only when a message needs it).
    void AtPosition(std::FILE* file, long position);
    // A row of its own kind inside the table ("soil type 7", "TG 12"): named
    // in the messages after the line.
    void Naming(std::string row) { row_ = std::move(row); }

    // "<file>, line <n>, <section>, <row>: " of the row now read.
    std::string Place() const;
    ErrorCode Code() const { return code_; }

    template <typename... Pieces>
    [[noreturn]] void Fail(const Pieces&... pieces) const {
        if (log_) fail(*log_, code_, Place(), pieces...);
        std::ostringstream text;
        text << Place();
        (text << ... << pieces);
        *message_ = text.str();
        throw code_;
    }

    // A WARNING entry "<place>pieces" of the row now read; a reader that
    // logs nothing leaves it out.
    template <typename... Pieces>
    void Warn(const Pieces&... pieces) const {
        if (!log_) return;
        *log_ << "WARNING: " << Place();
        (*log_ << ... << pieces);
        *log_ << "[end-entry]";
    }

    // The row is a blank line inside the table.
    [[noreturn]] void Blank(std::string_view consequence = {}) const;
    // The row holds `given` fields where the table wants `wanted`.
    void Fields(std::size_t given, std::size_t wanted, std::string_view what = "numbers") const;
    // A word that must be wholly a finite decimal number (no "nan", "inf", no
    // text glued to it), and one that must be wholly an integer.
    double Number(std::string_view word, std::string_view what) const;
    long Integer(std::string_view word, std::string_view what) const;
    void Finite(double value, std::string_view what) const;
    // low <= value <= high; either may be +-infinity for no bound.
    void Within(double value, double low, double high, std::string_view what) const;
    // low < value (<= high).
    void Above(double value, double low, std::string_view what, double high = kNoBound) const;
    // The value of `what` comes after (strictly: above) that of the row before
    // that gave one; shown is the value as the user wrote it, when it is no
    // plain number (a date).
    void Ascending(std::string_view what, double value, bool strictly = true, std::string_view shown = {});
    // For a reader that keeps the row before itself: value (shown as written)
    // must come after (strictly above) previous, given on previousLine.
    void Follows(std::string_view what, double previous, std::string_view previousShown, long previousLine,
                 double value, std::string_view shown) const;
    // The key of `what` is given once in the table.
    void Once(std::string_view what, std::string_view key);
    // The table announces `announced` rows of `what` and gives `given`.
    void Count(std::string_view what, long announced, long given) const;
    // Rows stand after the `announced` ones the table reads: they are not
    // read (a lowered count switches them off), which the WARNING says,
    // standing on the first of them. consequence: what follows for the run.
    void NotRead(std::string_view what, long announced, long further, std::string_view consequence = {}) const;

    // Nothing but blanks, tabs and line ends.
    static bool IsBlank(std::string_view line);
    // The next line of the file that is not blank, start where it begins;
    // false at the end of the file.
    static bool NextRow(std::FILE* file, std::string& line, bool& atEnd, long& start);
    // The words of a line, between blanks and tabs.
    static std::vector<std::string> Words(std::string_view line);
    // The rows that stand after a table's last announced one, up to the next
    // section header or the end of the file: blank and comment lines are
    // passed over, and a block from its "{" to its "}" counts as one row.
    // first gets where the first of them starts (-1 when there is none).
    static int FurtherRows(std::FILE* file, long& first);
    // The word is wholly a finite decimal number (Number without the failure).
    static bool ParseNumber(std::string_view word, double& value);
    // The word is wholly what a C conversion takes for a number, finite or
    // not ("nan", "inf", "1e400" too): a value, not free text after the values.
    static bool NumberWord(std::string_view word);

    static constexpr double kNoBound = std::numeric_limits<double>::infinity();

private:
    long Line() const;
    std::string LineName(long line) const;

    struct Previous {
        std::string what;
        double value = 0.0;
        std::string shown;
        long line = 0;
    };

    DiagnosticsLog* log_ = nullptr;
    std::string* message_ = nullptr;
    ErrorCode code_;
    std::string path_;
    std::string section_;
    std::string row_;
    long line_ = 0;
    std::FILE* file_ = nullptr;
    long position_ = -1;
    std::vector<Previous> previous_;
    std::map<std::string, std::map<std::string, long>, std::less<>> given_;
};
