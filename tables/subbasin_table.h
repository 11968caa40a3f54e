#pragma once
// The per-subbasin parameter tables of the soil models and of the glaciers:
// a line of subbasin codes, then one line per parameter with one value per
// code. The codes ascend from the smallest subbasin code to the largest; a
// subbasin between two listed codes takes the values of the listed one below
// it. Each line holds exactly its numbers (free text may follow them), blank
// lines between the lines are passed over, and every failure goes through the
// rule of rows (the reader's code, the file, the line and the value).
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

    std::FILE* file_;
    TableRows& rows_;
    std::string module_;
    std::string controlPath_;
    std::vector<long> codeOfIndex_;
    std::function<int(long)> indexOfCode_;
    std::vector<long> listed_;
    std::vector<int> column_;
};
