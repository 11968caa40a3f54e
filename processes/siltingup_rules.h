#pragma once
// The formulas and readers of the silting-up model that need no model
// object: time since tillage, rain energy, grain diameter, the statements of
// the "SiltingUpExpressions" block.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class SoilType;

namespace siltingup {

// Days since the last tillage on day of year `day`; days[0] = days[count] - 366
// and days[1..count] as the land-use table holds them. 0 without tillage days,
// 0.3 on a tillage day.
double tillage_time(int day, int count, const int* days);

// Whether the land use has tillage days at all (the reader stores one day
// -9999 when it has none).
bool has_tillage(int count, const int* days);

// Kinetic energy of rain per mm (J/m2 per mm) at intensity `p` (mm/h).
double rain_energy_per_mm(double p);

// Geometric mean grain diameter in micrometres from the grain-size fractions.
double grain_diameter(const SoilType& soil);

// The outcome of the block search: 0, or 400, 401, 402.
struct ExpressionBlock {
    int code = 0;
    std::vector<std::string> statements;  // blanks, tabs and line ends removed
    long keywordAt = -1;  // file position of the keyword's line
    long sectionAt = -1;  // 401: of the section header met before any "}"
    std::string section;  // that header
    std::vector<long> statementLines;  // of each statement's first character, counted from the keyword's line
};
// Reads on from the current position of `file` until a block with at least
// one statement has been read. A block whose "}" is missing ends at the next
// section header (401), not at a "}" of another section.
ExpressionBlock read_expression_block(std::FILE* file);
// The statements between "{" and "}" of `text`, each cut at its ";".
std::vector<std::string> split_statements(std::string_view body);

// Whether the statement assigns to `name` (one letter, any case): it starts
// with that name followed by the operator "=" alone.
bool assigns_to(std::string_view statement, char name);

}  // namespace siltingup
