#pragma once
// The per-subbasin parameter tables of the soil models and of the glaciers:
// a line of subbasin codes, then one line per parameter with one value per
// code. The codes ascend up to the largest subbasin code; a subbasin between
// two listed codes takes the values of the listed one below it, and the
// subbasins below the first listed code take what the table's FirstCodeRule
// says. Each line holds its numbers, then free text: numbers after them are
// not read, with a WARNING. Blank lines between the lines are passed over,
// and every failure goes through the rule of rows (the reader's code, the
// file, the line and the value).
//
// Read as a stream (the silting-up model's table), the codes and then the
// values are numbers one after the other that may spread over lines, up to the
// section's end; a first code above the smallest lends its value to every
// subbasin below it. The rest of the line of the largest code (but for that
// code again) and of the last value is not read, with a WARNING where it holds
// a number.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class TableRows;

class SubbasinTable {
public:
    // codeOfIndex[1..n]: the subbasins' codes, ascending; indexOfCode(code):
    // the subbasin index of a code, 0 for none. module names the section in
    // the texts, controlPath the control file.
    SubbasinTable(std::FILE* file, TableRows& rows, std::string module, std::string controlPath,
                  std::vector<long> codeOfIndex, std::function<int(long)> indexOfCode);

    // Codes and values as one stream of numbers (see above).
    void ReadAsStream() { stream_ = true; }

    // What a codes line starting above the smallest subbasin code means for
    // the subbasins below its first code.
    enum class FirstCodeRule {
        // They take the first column (the glaciers; a stream always).
        LendFirstColumn,
        // The smallest subbasin is listed before the first code, with a
        // column of its own, and the others below take it (the TOPMODEL soil).
        SmallestListed,
        // As SmallestListed, but a line starting with the second subbasin's
        // code leaves the first subbasin the values 0 (the unsaturated zone).
        SmallestListedUnlessSecond,
    };
    // Before ReadCodes; LendFirstColumn when not set. The two rules that read
    // a column the line does not list say so in a WARNING.
    void FirstCode(FirstCodeRule rule) { firstCode_ = rule; }

    // The codes line.
    void ReadCodes();
    // One line of values, value[1..n] by subbasin index; name(code) names a
    // value in the texts ("kelsqd[3]"). Values outside low .. high stop the run.
    std::vector<double> ReadValues(const std::function<std::string(long)>& name, double low, double high);

    const std::vector<long>& Listed() const { return listed_; }
    // Per subbasin index 1..n: the column (from 1) of the values it takes.
    const std::vector<int>& Columns() const { return column_; }

    // The help appended to the texts of a codes line or a value line.
    static const char* const kGroupHint;

private:
    bool NextLine(std::vector<std::string>& words);
    // Stream: the next word, on a later line when this one is used up; false
    // at the end of the file or of the section.
    bool NextWord(std::string& word);
    // Stream: a number left on the line of the last word taken.
    const std::string* NumberLeft() const;

    std::FILE* file_;
    TableRows& rows_;
    std::string module_;
    std::string controlPath_;
    std::vector<long> codeOfIndex_;
    std::function<int(long)> indexOfCode_;
    std::vector<long> listed_;
    std::vector<int> column_;
    bool stream_ = false;
    FirstCodeRule firstCode_ = FirstCodeRule::LendFirstColumn;
    std::vector<std::string> words_;  // stream: the words of the current line
    std::size_t next_ = 0;            // ... and the first not taken
};
