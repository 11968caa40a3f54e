// TOPMODEL build: the soil-derived grids of the root zone, made once at set-up
// and written beside the soil-type grid.
#include <string>

#include "setup/defaultini.h"

namespace {

// The soil-type file name without the extension of its last part.
std::string soil_file_stem(const std::string& fileName) {
    // Searches for the last '/' so that a dot in a directory name is never taken for an extension;
    // with no slash, the dot must lie at or after position 0.
    const size_t slash = fileName.rfind('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.rfind('.');
    // With no dot in the last part, the name stays whole: "data/soil.v2/types.asc" gives
    // "data/soil.v2/types", and "data/soil.v2/types" is returned unchanged.
    return dot != std::string::npos && dot >= from ? fileName.substr(0, dot) : fileName;
}

}  // namespace

// Resets all three entries and grid pointers first, so a run without a soil_types grid leaves them
// zero and null. Each grid is taken over when one of its name already exists. Otherwise it is
// built in the first free entry, filled cell by cell from the soil table and written once.
void defaultini::make_nFK_kWert_and_Na() {
    availableSoilMoistureEntry = hydraulicConductivityEntry = fillablePorosityEntry = 0;
    availableSoilMoisture = hydraulicConductivity = fillablePorosity = nullptr;
    soilTypesEntry = FindGrid("soil_types", false);
    if (soilTypesEntry == 0) return;
    // The new files are named by this stem plus an ending, so "soil.asc" yields "soil.intern.fk",
    // "soil.intern.k" and "soil.intern.na".
    const std::string stem = soil_file_stem((*gridTable)[soilTypesEntry].fileName.value_or(""));

    const char* const names[3] = {"available_soil_moisture", "hydraulic_conductivity", "fillable_porosity"};
    const char* const endings[3] = {".intern.fk", ".intern.k", ".intern.na"};
    int* const entries[3] = {&availableSoilMoistureEntry, &hydraulicConductivityEntry, &fillablePorosityEntry};
    double*** const grids[3] = {&availableSoilMoisture, &hydraulicConductivity, &fillablePorosity};

    // Without a soil table n is 0, so every code falls outside the range below and every cell gets
    // nodata.
    const int n = soil ? soil->count() : 0;
    const double nodata = domain.nodata;
    for (int g = 0; g < 3; ++g) {
        const int found = FindGrid(names[g], false);
        if (found > 0) {
            *entries[g] = found;
            *grids[g] = (*gridTable)[found].grid;
            continue;
        }
        const int e = FirstFreeEntry();
        if (e == 0) {
            if (g == 0) fail(*log, 12, "no free grid found in memory (at position ", kGridTableLimit);
            fail(*log, 12, "no free grid found in memeory (at position ", kGridTableLimit, ")");
        }
        // The root depth is needed before anything is registered.
        double** rootDepth = g == 0 ? (*gridTable)[RequireGrid("root_depth1")].grid : nullptr;
        double** soilTypes = (*gridTable)[soilTypesEntry].grid;
        double** grid = MakeSetupGrid(e, stem + endings[g], names[g]);
        *entries[g] = e;
        *grids[g] = grid;
        for (int r = 1; r <= domain.nrows; ++r) {
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                const double v = soilTypes[r][c];
                // Codes below 1 or at or above n + 1 become 0; an in-range value such as 2.7
                // truncates to soil type 2.
                const int s = v >= 1.0 && v < n + 1.0 ? static_cast<int>(v) : 0;
                if (!(zoneGrid[r][c] > nodata) || s == 0) {
                    grid[r][c] = nodata;
                    continue;
                }
                const SoilType& type = (*soil)[s];
                // g picks the value: for g 0, field capacity times root depth times 10 (FCap 0.2
                // with root depth 1.5 gives 3); for g 1, the soil's ksat_topmodel; otherwise one
                // hundredth of mSB.
                if (g == 0)
                    grid[r][c] = type.FCap * rootDepth[r][c] * 10.0;
                else if (g == 1)
                    grid[r][c] = type.ksat_topmodel;
                else
                    grid[r][c] = 0.01 * type.mSB;
            }
        }
        WriteOnce(e);
    }
}
