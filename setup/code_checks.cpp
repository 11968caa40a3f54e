// The code grids "landuse", "irrigation_codes" and "soil_types": every code in
// the catchment must name a table entry, and the grid then holds entry numbers
// so that every user reaches a cell's parameters without searching.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "setup/defaultini.h"

namespace {

const char* const kDashes = "-----------------------------------------------------------------------";

// The code of a value as an int, toward zero; false when it cannot be one.
bool truncated_code(double value, int& code) {
    // NaN and values outside the int range fail the bounds; the others are cut toward zero, 3.9 to
    // 3 and -2.5 to -2.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    code = static_cast<int>(value);
    return true;
}

}  // namespace

// Describes one code grid for CheckAndRewriteCodes: the callers put a 0 at codes[0] so that entry
// i has its code at codes[i].
struct defaultini::CodeCheck {
    std::vector<int> codes;  // entries 1..n at [1..n]
    // When set, cells at or below zero are neither tested nor rewritten.
    bool skipNonPositive = false;
    const char* checkText = "";
    const char* rewriteText = "";
    // The FATAL text around the value, file and grid name.
    const char* what = "";     // "land use ", "irrigation type ", "soil type "
    const char* missing = "";  // from ")\n" on
    int errorCode = 0;
};

// Two passes over the grid: the first stops with errorCode at the first catchment cell whose code
// belongs to no table entry, before any cell changes; the second replaces codes by entry numbers
// in place. The rewritten grid then goes to MpiDistributeGrid and MpiShareGrid.
void defaultini::CheckAndRewriteCodes(int index, const CodeCheck& check) {
    GridEntry& entry = (*gridTable)[index];
    double** grid = entry.grid;
    const std::string fileName = entry.fileName.value_or("");
    const std::string gridName = entry.gridName.value_or("");
    const int nrows = domain.nrows, ncols = domain.ncols;
    const int n = static_cast<int>(check.codes.size()) - 1;
    const double nodata = domain.nodata;

    // The codes in ascending order with the first entry that has each, for the test.
    std::vector<std::pair<int, int>> known;
    for (int i = 1; i <= n; ++i) known.emplace_back(check.codes[static_cast<size_t>(i)], i);
    std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Binary search over the sorted codes; only whether a code exists matters here.
    const auto has_code = [&](int code) {
        auto it = std::lower_bound(known.begin(), known.end(), std::make_pair(code, 0));
        return it != known.end() && it->first == code;
    };

    log_entry(*log, check.checkText);
    // Rows and columns count from 1, hence the extra row and column; the second pass takes the
    // values as read from this copy while grid is being rewritten.
    std::vector<double> asRead(static_cast<size_t>(nrows + 1) * static_cast<size_t>(ncols + 1), 0.0);
    const auto at = [&](int r, int c) -> double& {
        return asRead[static_cast<size_t>(r) * static_cast<size_t>(ncols + 1) + static_cast<size_t>(c)];
    };
    const auto tested = [&](int r, int c) {
        // A cell is tested when its zone value lies above nodata, that is inside the catchment,
        // and, with skipNonPositive, its grid value is above zero.
        return zoneGrid[r][c] > nodata && !(check.skipNonPositive && grid[r][c] <= 0.0);
    };
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double v = grid[r][c];
            at(r, c) = v;
            if (!tested(r, c)) continue;
            int code = 0;
            // A fractional value passes by its truncated code: 12.7 is accepted when some entry
            // has code 12.
            if (!truncated_code(v, code) || !has_code(code))
                fail(*log, check.errorCode, "\n", kDashes, "\n", check.what, v, " in grid ", fileName, " (", gridName,
                     check.missing);
        }
    }

    log_entry(*log, check.rewriteText, fileName);
    // Each code goes to the last entry whose number differs from it, as a
    // rewrite entry by entry over the values as read would leave it.
    std::vector<std::pair<int, int>> target;
    // Entries whose code already equals their number need no rewrite and are left out of the
    // targets.
    for (int i = 1; i <= n; ++i) {
        const int x = check.codes[static_cast<size_t>(i)];
        if (x == i) continue;
        log_entry(*log, x, " replaced by ", i, " ...");
        target.emplace_back(x, i);
    }
    std::stable_sort(target.begin(), target.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto entry_of = [&](int code, int& number) {
        // upper_bound with n+1, above any entry number, lands past the last pair of the code, so
        // the highest such entry wins: codes 5, 1, 5 for entries 1..3 send code 5 to 3 and code 1
        // to 2.
        auto it = std::upper_bound(target.begin(), target.end(), std::make_pair(code, n + 1));
        if (it == target.begin() || (it - 1)->first != code) return false;
        number = (it - 1)->second;
        return true;
    };
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double v = at(r, c);
            if (check.skipNonPositive && v <= 0.0) continue;
            int code = 0;
            if (!truncated_code(v, code)) continue;
            int number = 0;
            // Whole-number values with no target keep their code, as do codes equal to their own
            // entry number.
            if (static_cast<double>(code) == v) {
                if (entry_of(code, number)) grid[r][c] = number;
            } else if (tested(r, c)) {
                // A fraction passed the test by its code: it gets that code's entry.
                grid[r][c] = entry_of(code, number) ? number : code;
            }
        }
    }
    MpiDistributeGrid(index, nullptr);
    MpiShareGrid(index, nullptr);
}

// An index of zero or less means the grid is absent. A multilayer table, when present, supplies
// the codes instead of the land use table and fails with 311 instead of 31; its layer codes are
// checked and renumbered afterwards.
void defaultini::check_LANDUSE_Codes(int index) {
    if (index <= 0) return;
    CodeCheck check;
    check.checkText = "1.: checking codes in land use grid";
    check.rewriteText = "2.:replacing codes in land use grid ";
    check.what = "land use ";
    if (multilayerLanduse) {
        check.codes.push_back(0);
        for (int i = 1; i <= multilayerLanduse->count(); ++i) check.codes.push_back((*multilayerLanduse)[i].Code);
        check.missing = ")\nis not present in the multilayer-landuse-table in the control file \n"
                        "-----------------------------------------------------------------------\n\n";
        check.errorCode = 311;
    } else {
        check.codes.push_back(0);
        const int n = landuse ? landuse->count() : 0;
        for (int i = 1; i <= n; ++i) check.codes.push_back((*landuse)[i].GetCode());
        check.missing = ")\nis not present in the land use table in the control file \n"
                        "-----------------------------------------------------------------------\n\n";
        check.errorCode = 31;
    }
    CheckAndRewriteCodes(index, check);
    if (multilayerLanduse) CheckMultilayerLayerCodes();
}

// First every layer code above kNodata must be a land use code, and the first layer must lie above
// kNodata, else it stops with 312. Then each layer whose code as read equals a land use code that
// differs from its entry number is set to that entry: land use codes 10 and 20 turn a layer read
// as 20 into 2.
void defaultini::CheckMultilayerLayerCodes() {
    MultilayerLanduseTable& table = *multilayerLanduse;
    const int n = landuse ? landuse->count() : 0;
    const auto layer_code = [](const std::vector<int>& list, int l) {
        // Layers beyond the end of the list count as kNodata.
        return static_cast<size_t>(l) < list.size() ? list[static_cast<size_t>(l)] : static_cast<int>(kNodata);
    };
    for (int k = 1; k <= table.count(); ++k) {
        const MultilayerLanduseType& type = table[k];
        for (int l = 1; l <= type.LayerCount; ++l) {
            const int x = layer_code(type.Landuse_Layers, l);
            if (x > kNodata) {
                bool found = false;
                for (int i = 1; i <= n && !found; ++i) found = (*landuse)[i].GetCode() == x;
                if (!found)
                    fail(*log, 312, "\n", kDashes, "\nError: not all layer codes from landuse ", type.Code,
                         " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: "
                         "Here, code ",
                         x, " is missing.\n", kDashes, "\n\n");
            } else if (l == 1) {
                fail(*log, 312, "\n\n", kDashes,
                     "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not "
                     "9999 or larger):\nHere, line ",
                     k, " contains ", x, " as first layer code.\n", kDashes, "\n\n");
            }
        }
    }
    for (int i = 1; i <= n; ++i) {
        const int x = (*landuse)[i].GetCode();
        if (x == i) continue;
        for (int k = 1; k <= table.count(); ++k) {
            MultilayerLanduseType& type = table[k];
            for (int l = 1; l <= type.LayerCount; ++l) {
                // Matching against LayerCodesAsRead rather than Landuse_Layers keeps a layer
                // already set to an entry number from being matched again by a later code.
                if (layer_code(type.LayerCodesAsRead, l) != x) continue;
                if (static_cast<size_t>(l) >= type.Landuse_Layers.size()) continue;
                type.Landuse_Layers[static_cast<size_t>(l)] = i;
                log_entry(*log, "Code replacement in MultiLayer-Landuse ", k, ": changed Layer-Code #", l, " from ", x,
                          " to ", i);
            }
        }
    }
}

void defaultini::check_irrig_Codes(int index) {
    if (index <= 0) return;
    CodeCheck check;
    check.codes.push_back(0);
    const int n = irrigation ? irrigation->count() : 0;
    for (int i = 1; i <= n; ++i) check.codes.push_back((*irrigation)[i].code);
    check.skipNonPositive = true;
    check.checkText = "1.: checking codes in irrigation grid";
    check.rewriteText = "2.:replacing codes in irrigation grid ";
    check.what = "irrigation type ";
    check.missing = ")\nis not present in the irrigation table in the control file \n"
                    "-----------------------------------------------------------------------\n\n";
    check.errorCode = 31;
    CheckAndRewriteCodes(index, check);
}

void defaultini::check_SOIL_Codes(int index) {
    if (index <= 0) return;
    CodeCheck check;
    check.codes.push_back(0);
    const int n = soil ? soil->count() : 0;
    for (int i = 1; i <= n; ++i) check.codes.push_back((*soil)[i].Code);
    check.checkText = "1.: checking soil type codes";
    check.rewriteText = "2.:replacing soil type codes ";
    check.what = "soil type ";
    check.missing = ")\nis not present in the control file \n"
                    "-----------------------------------------------------------------------\n\n";
    check.errorCode = 32;
    CheckAndRewriteCodes(index, check);
}
