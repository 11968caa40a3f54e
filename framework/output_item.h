#pragma once
// A file a module writes, as its section names it: the file name and the
// code after it (a grid's write code or a statistic's code). The two readers
// take the two forms of the control file: a grid item has name and code as
// two values, each read with its own label; a statistic item has them as one
// pair on a line.
//
//   OutputItem rain;   // {"", 0} until read
//   read_grid_item(*this, f, rain, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
//   read_statistic_item(*this, f, rainStat, "Name of the rain statistics for ");
#include <cstdio>
#include <string>

class modelobject;

struct OutputItem {
    std::string name;
    int code = 0;
};

// The name, then the code, with the labels a failed read names (17).
void read_grid_item(modelobject& reader, std::FILE* file, OutputItem& item, const std::string& nameLabel,
                    const std::string& codeLabel);
// Name and code as one pair (ReadControlPair), with the label a failed read names.
void read_statistic_item(modelobject& reader, std::FILE* file, OutputItem& item, const std::string& label);
