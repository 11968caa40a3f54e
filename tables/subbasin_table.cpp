/*
 * Reads a per-subbasin parameter table from a FILE*. ReadCodes reads the ascending codes and maps
 * each subbasin index to a value column, and each later ReadValues call reads one line of values
 * (or, as a stream, the next run of words) and spreads them by that map. NextLine returns the next
 * non-blank line split into words and points rows_ at that line's start, so every message names
 * the line read last. In stream mode, NextWord draws words across lines through words_ and next_,
 * and stops at a line starting with '['. ReadAsStream and FirstCode take effect only before
 * ReadCodes, and ReadValues depends on the listed_ and column_ that ReadCodes leaves.
 */
#include "tables/subbasin_table.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/table_rows.h"

namespace {

// A line longer than this is refused rather than cut.
constexpr std::size_t kLineLimit = 1 << 20;

// Parses the whole word as a base-10 long. A leading '+' is skipped only when more follows, so
// "+7" gives 7 and "+" alone fails. Trailing characters ("7a") or a value out of range make the
// result false.
bool whole_code(const std::string& word, long& value) {
    const char* begin = word.data() + (word.size() > 1 && word[0] == '+' ? 1 : 0);
    const char* end = word.data() + word.size();
    const auto r = std::from_chars(begin, end, value);
    return !word.empty() && r.ec == std::errc() && r.ptr == end;
}

// A word that begins as a number does: free text after the values does not.
bool looks_numeric(const std::string& word) {
    // Only the first character is tested, so "-x" or ".txt" also count as numeric.
    const char c = word[0];
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

}  // namespace

// Appended to each failure text of ReadCodes and ReadValues.
const char* const SubbasinTable::kGroupHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nWith such lines, the "
    "subbasins of the codes 2 to 7 take the parameters of subbasin 1.";

SubbasinTable::SubbasinTable(std::FILE* file, TableRows& rows, std::string module, std::string controlPath,
                             std::vector<long> codeOfIndex, std::function<int(long)> indexOfCode)
    : file_(file),
      rows_(rows),
      module_(std::move(module)),
      controlPath_(std::move(controlPath)),
      codeOfIndex_(std::move(codeOfIndex)),
      indexOfCode_(std::move(indexOfCode)) {}

// Reads characters up to '\n' or end of file, so a last line without '\n' is still returned. start
// is taken before the first character so that rows_ reports the line's own position. The result is
// false only when not one character could be read.
bool SubbasinTable::NextLine(std::vector<std::string>& words) {
    for (;;) {
        const long start = std::ftell(file_);
        std::string line;
        int c = 0;
        bool any = false;
        while ((c = std::fgetc(file_)) != EOF) {
            any = true;
            if (c == '\n') break;
            if (line.size() >= kLineLimit) {
                rows_.AtPosition(file_, start);
                rows_.Fail("a line of the subbasin table of ", module_, " longer than ", static_cast<long>(kLineLimit),
                           " characters");
            }
            line += static_cast<char>(c);
        }
        // A line holding just '\n' sets any, so only end of file ends the loop here; blank lines
        // go round again.
        if (!any) return false;
        rows_.AtPosition(file_, start);
        words = TableRows::Words(line);
        if (!words.empty()) return true;  // a blank line is passed over
    }
}

bool SubbasinTable::NextWord(std::string& word) {
    while (next_ >= words_.size()) {
        next_ = 0;
        // A section header ends the table.
        if (!NextLine(words_) || words_[0][0] == '[') {
            words_.clear();
            return false;
        }
    }
    word = words_[next_++];
    return true;
}

const std::string* SubbasinTable::NumberLeft() const {
    return next_ < words_.size() && looks_numeric(words_[next_]) ? &words_[next_] : nullptr;
}

void SubbasinTable::ReadCodes() {
    // Index 0 of codeOfIndex_ is not a subbasin, so n is the subbasin count and column_[0] stays
    // unused.
    const int n = static_cast<int>(codeOfIndex_.size()) - 1;
    listed_.clear();
    column_.assign(static_cast<std::size_t>(n) + 1, 1);
    if (n < 1) return;
    // The smallest code a line can list (a zone code below 1 cannot be
    // listed: its subbasin takes values of 0).
    long smallest = codeOfIndex_[1];
    // The first code whose index maps back to its own position is the smallest listable code. With
    // codes {_, 0, 3, 5} and indexOfCode_(0) == 0, smallest is 3.
    for (int k = 1; k <= n; ++k)
        if (indexOfCode_(codeOfIndex_[static_cast<std::size_t>(k)]) == k) {
            smallest = codeOfIndex_[static_cast<std::size_t>(k)];
            break;
        }
    const long largest = codeOfIndex_[static_cast<std::size_t>(n)];
    // For each subbasin index, the 1-based position of its code in listed_, or 0 when it is not
    // listed.
    std::vector<int> listedAt(static_cast<std::size_t>(n) + 1, 0);
    int previousIndex = 0;
    // Code w (from 0) as written; true when it is the largest.
    auto take = [&](const std::string& word, std::size_t w) {
        long code = 0;
        if (!whole_code(word, code))
            rows_.Fail("error reading code[", static_cast<long>(w + 1), "] for ", module_, ": \"", word,
                       "\" is no whole number",
                       stream_ ? " (the codes go on up to the largest subbasin code " + std::to_string(largest) + ")"
                               : std::string(),
                       kGroupHint);
        const int index = indexOfCode_(code);
        if (index < 1 || index > n)
            rows_.Fail("error! there is no code ", code, " (from ", controlPath_, ") for a subbasin in ", module_,
                       kGroupHint);
        // previousIndex starts at 0, so the first code passes, and each later code needs a
        // strictly higher index; a repeated code fails.
        if (index <= previousIndex)
            rows_.Fail("error reading code[", code, "] for ", module_, ": codes must ascend (", code, " after ",
                       listed_.back(), ")", kGroupHint);
        listed_.push_back(code);
        listedAt[static_cast<std::size_t>(index)] = static_cast<int>(listed_.size());
        previousIndex = index;
        return code == largest;
    };
    if (stream_) {
        std::string word;
        for (std::size_t w = 0;; ++w) {
            if (!NextWord(word))
                rows_.Fail("error reading code[", static_cast<long>(w + 1), "] for ", module_,
                           ": the table ends before the largest subbasin code ", largest, kGroupHint);
            if (take(word, w)) break;
        }
        // The rest of the line is passed over: a number there would be lost,
        // but for the largest code again (the first and the last code of a
        // single subbasin).
        long again = 0;
        // A single subbasin written as "8 8" with 8 as the largest code takes the second 8 here
        // without a warning.
        if (next_ < words_.size() && whole_code(words_[next_], again) && again == largest) ++next_;
        // The rest of the line is skipped; a number there may be a code too many.
        if (const std::string* more = NumberLeft())
            rows_.Warn("the codes for ", module_, " go on after the largest subbasin code ", largest, " with \"", *more,
                       "\": the rest of the line is not read");
        // Clearing words_ makes the next NextWord start on a fresh line, so the rest of this line
        // is dropped.
        words_.clear();
        next_ = 0;
    } else {
        std::vector<std::string> words;
        if (!NextLine(words))
            rows_.Fail("error reading code[1] for ", module_, ": the file ends before the line of subbasin codes",
                       kGroupHint);
        std::size_t w = 0;
        for (;; ++w) {
            if (w == words.size())
                rows_.Fail("error reading code[", static_cast<long>(w + 1), "] for ", module_,
                           ": the line of codes ends before the largest subbasin code ", largest, kGroupHint);
            if (take(words[w], w)) break;
        }
        // The rest of the line is free text; numbers there are most likely meant as codes.
        if (w + 1 < words.size() && looks_numeric(words[w + 1]))
            rows_.Warn("the line of codes for ", module_, " goes on after the largest subbasin code ", largest,
                       " with \"", words[w + 1], "\": the rest of the line is not read");
    }
    // The subbasins below the first listed one: the first column, one of
    // their own for the smallest, or the values 0 (column 0).
    int column = 1;
    const int firstIndex = indexOfCode_(listed_.front());
    // Streams and LendFirstColumn keep column 1, so the subbasins below the first listed code take
    // its values.
    if (!stream_ && firstIndex > 1 && firstCode_ != FirstCodeRule::LendFirstColumn) {
        const long first = listed_.front();
        // A first subbasin whose code does not map back to index 1 cannot be listed; it gets
        // column 0 without a warning.
        const bool listable = indexOfCode_(codeOfIndex_[1]) == 1;
        const bool second = firstCode_ == FirstCodeRule::SmallestListedUnlessSecond && firstIndex == 2;
        // Example with codes 1..8 and the line "3 8" under SmallestListed: listed_ becomes
        // {1,3,8}, listedAt[3] goes from 1 to 2, listedAt[8] from 2 to 3, and listedAt[1] becomes
        // 1. The loop below then gives columns 1,1,2,2,2,2,2,3, and each value line must hold
        // three values.
        if (listable && !second) {
            listed_.insert(listed_.begin(), smallest);
            for (int& at : listedAt)
                if (at > 0) ++at;
            listedAt[1] = 1;
            rows_.Warn("the line of codes for ", module_, " starts with ", first, ", above the smallest subbasin code ",
                       smallest, ": subbasin ", smallest, " is read as listed before it, so every line gives its first "
                       "value to subbasin ", smallest, " and its second to subbasin ", first);
        } else {
            // Column 0 reads line[0] in ReadValues, which stays 0.0.
            column = 0;
            if (listable)
                rows_.Warn("the line of codes for ", module_, " starts with ", first,
                           ", the second subbasin's code: the first subbasin (code ", smallest,
                           ") is listed by no line and takes the values 0");
        }
    }
    // Each listed index starts its own column, and each unlisted index repeats the column of the
    // last listed index below it.
    for (int k = 1; k <= n; ++k) {
        if (listedAt[static_cast<std::size_t>(k)] > 0) column = listedAt[static_cast<std::size_t>(k)];
        column_[static_cast<std::size_t>(k)] = column;
    }
}

std::vector<double> SubbasinTable::ReadValues(const std::function<std::string(long)>& name, double low,
                                              double high) {
    const std::size_t wanted = listed_.size();
    // values[0] is never written and stays 0.0. With nothing listed (before ReadCodes, or n < 1),
    // every value is 0.
    std::vector<double> values(column_.size(), 0.0);
    if (wanted == 0) return values;
    // line[0] stays 0.0 and serves column 0. Values go into line[1..wanted] in the order of
    // listed_.
    std::vector<double> line(wanted + 1, 0.0);
    if (stream_) {
        std::string word;
        for (std::size_t c = 1; c <= wanted; ++c) {
            // Built before the word is read, so even a missing value is reported under its own
            // name.
            const std::string what = name(listed_[c - 1]);
            if (!NextWord(word))
                rows_.Fail("error reading ", what, " for ", module_, ": the table ends before its value", kGroupHint);
            if (!TableRows::ParseNumber(word, line[c]))
                rows_.Fail("error reading ", what, " for ", module_, ": \"", word, "\" is no finite number",
                           kGroupHint);
            rows_.Within(line[c], low, high, what);
        }
        if (const std::string* more = NumberLeft())
            rows_.Warn("the values for ", module_, " go on after the ", static_cast<long>(wanted),
                       " of the codes with \"", *more, "\": the rest of the line is not read");
        words_.clear();
        next_ = 0;
        // Each subbasin copies the value of its column, as ReadCodes chose it.
        for (std::size_t k = 1; k < values.size(); ++k) values[k] = line[static_cast<std::size_t>(column_[k])];
        return values;
    }
    std::vector<std::string> words;
    if (!NextLine(words))
        rows_.Fail("error reading ", name(listed_[0]), " for ", module_, ": the file ends before its line",
                   kGroupHint);
    for (std::size_t c = 1; c <= wanted; ++c) {
        const std::string what = name(listed_[c - 1]);
        // A word that is no number before further numbers is a value that
        // cannot be read; with none after it, the text after a short line.
        bool numbersAfter = false;
        // Looks for any numeric word at or after position c, that is, after the word for this
        // value.
        for (std::size_t w = c; w < words.size() && !numbersAfter; ++w) numbersAfter = looks_numeric(words[w]);
        // With three codes, "0.4 x 0.1" passes here and fails in ParseNumber on "x". "0.4 0.1
        // text" fails here at c = 3 as a line holding 2 of 3 values. A line of 2 words fails at c
        // = 3 through c > words.size().
        if (c > words.size() || (!looks_numeric(words[c - 1]) && !numbersAfter))
            rows_.Fail("error reading ", what, " for ", module_, ": the line holds ", static_cast<long>(c - 1),
                       " values where ", static_cast<long>(wanted), " are wanted (one per code of the codes line)",
                       kGroupHint);
        if (!TableRows::ParseNumber(words[c - 1], line[c]))
            rows_.Fail("error reading ", what, " for ", module_, ": \"", words[c - 1], "\" is no finite number",
                       kGroupHint);
        rows_.Within(line[c], low, high, what);
    }
    // The rest of the line is free text; numbers there are most likely a column too many.
    if (words.size() > wanted && looks_numeric(words[wanted]))
        rows_.Warn("the line of ", name(listed_[0]), " and the values after it for ", module_, " holds more than the ",
                   static_cast<long>(wanted), " values of the codes line: \"", words[wanted],
                   "\" and what follows are not read");
    for (std::size_t k = 1; k < values.size(); ++k) values[k] = line[static_cast<std::size_t>(column_[k])];
    return values;
}
