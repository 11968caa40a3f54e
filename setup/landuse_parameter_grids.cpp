// The land-use parameter grids and the dynamic-phenology grids of load step
// 14, with their values at the start date. A grid the control file already
// gave is taken as it is and its values are where the start values begin.
#include <algorithm>
#include <string>

#include "setup/defaultini.h"

// Indexed like landuseGrids; the layer number is appended, as "leaf_area_index3" for layer 3.
const char* const defaultini::kLanduseGridNames[kLanduseGridKinds] = {
    "root_depth",      "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
    "SurfaceIntercepResistance", "RoughnessLength", "VegetationStart", "VegetationStop", "VegetationDuration"};

// A grid already in the table is returned as found, values untouched; otherwise a free entry gets
// a new grid of that name.
double** defaultini::TakeOrMakeGrid(const std::string& name, int& entry) {
    const int found = FindGrid(name, false);
    if (found > 0) {
        entry = found;
        return (*gridTable)[found].grid;
    }
    entry = FreeEntryOrFail();
    return MakeSetupGrid(entry, name, name);
}

// Registers a grid with a stack of levels over the domain rows, stores writeCode for the entry and
// counts the entry among the standard grids.
double*** defaultini::MakeSetupStack(const std::string& name, int levels, int writeCode, int& entry, double**& grid) {
    entry = FreeEntryOrFail();
    grid = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    double*** stack = matrix_3d(1, domain.nrows, 1, domain.ncols, levels, domain.nrows);
    writeCodes[static_cast<size_t>(entry)] = writeCode;
    RegisterGrid(entry, name, grid, stack, levels, name, writeCode, domain.firstRow, domain.lastRow);
    ++standardGridCount;
    return stack;
}

void defaultini::generateMultiLayerParameterGrids(int n) {
    // Nothing is made without arranged layers or with n below 1.
    if (landuseLayers.empty() || !landuseLayers[0] || n < 1) return;
    LanduseTable& table = *landuse;
    const int m = table.count();

    const bool arcVeg = multilayerLanduse && multilayerLanduse->count() >= 1;
    const size_t layers = static_cast<size_t>(n) + 1;
    // The three ArcVeg lists are sized only when the multilayer table's first type has the
    // matching count; later types are not consulted.
    arcVegFractions.assign(arcVeg && (*multilayerLanduse)[1].FractionCount >= 1 ? layers : 0, nullptr);
    arcVegBiomass.assign(arcVeg && (*multilayerLanduse)[1].BiomassCount >= 1 ? layers : 0, nullptr);
    arcVegRetrans.assign(arcVeg && (*multilayerLanduse)[1].RetransCount >= 1 ? layers : 0, nullptr);

    maxFixpointCount = 0;
    dynamicPhenologyInUse = multipleStartTimesInUse = false;
    // One pass finds the largest fixpoint count and the methods in use: 3 to 6 need dynamic
    // phenology, 5 and 6 need multiple start times, and 3, 4 and 6 are started from the start
    // date.
    for (int i = 1; i <= m; ++i) {
        LanduseType& type = table[i];
        maxFixpointCount = std::max(maxFixpointCount, type.GetFixpointCount());
        const int method = type.GetMethod();
        if (method >= 3 && method <= 6) dynamicPhenologyInUse = true;
        if (method == 5 || method == 6) multipleStartTimesInUse = true;
        if (method == 3 || method == 4 || method == 6)
            type.InitDynamicStart(static_cast<int>(startDate.day), static_cast<int>(startDate.month),
                                  static_cast<int>(startDate.year));
    }

    albedoEntry = FindGrid("albedo", false);
    if (albedoEntry < 1)
        fail(*log, 12,
             "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
             "variable grid (there, it can be created automatically)");
    albedoGrid = (*gridTable)[albedoEntry].grid;
    // Only checks that a free entry exists; the returned entry is not taken.
    FreeEntryOrFail();

    for (int k = 0; k < kLanduseGridKinds; ++k) {
        landuseGrids[k].assign(layers, nullptr);
        landuseGridEntries[k].assign(layers, 0);
    }
    // Phenology lists stay empty when no type uses methods 3 to 6.
    const size_t phenologyLayers = dynamicPhenologyInUse ? layers : 0;
    forcingSums.assign(phenologyLayers, nullptr);
    phenoStarts.assign(phenologyLayers, nullptr);
    chillingSums.assign(phenologyLayers, nullptr);
    forcingThresholds.assign(phenologyLayers, nullptr);
    multipleStartTimes.assign(multipleStartTimesInUse ? layers : 0, nullptr);
    multipleStartTimesEntries.assign(multipleStartTimesInUse ? layers : 0, 0);

    evaporationResistance = TakeOrMakeGrid("SurfaceEvaporationResistance", evaporationResistanceEntry);
    if (dynamicPhenologyInUse) {
        int entry = 0;
        temperatureAvg = TakeOrMakeGrid("TemperatureAVG", entry);
        // The average temperature entry's units become the write code of a new moving-average
        // stack.
        const int averageUnits = (*gridTable)[entry].units;
        leafFallStart = TakeOrMakeGrid("StartDayOfLeaveFall", entry);
        const int found = FindGrid("TemperatureMOVAVG7", false);
        if (found > 0) {
            const GridEntry& given = (*gridTable)[found];
            // The history lives in the stack; a plain grid would be read past its end.
            if (!given.stack || given.levelCount < 7)
                fail(*log, 33, "TemperatureMOVAVG7 has no stack of 8 levels in memory (needed within ", moduleName,
                     ")");
            temperatureMovingMeanEntry = found;
            temperatureMovingMean = given.grid;
            temperatureHistory = given.stack;
        } else {
            temperatureHistory =
                MakeSetupStack("TemperatureMOVAVG7", 7, averageUnits, temperatureMovingMeanEntry, temperatureMovingMean);
            for (int r = 1; r <= domain.nrows; ++r) {
                for (int c = 1; c <= domain.ncols; ++c) {
                    // Cells whose zone is nodata start at nodata; all others start at 0 on the
                    // grid and on all eight levels.
                    const double v = zoneGrid[r][c] == domain.nodata ? domain.nodata : 0.0;
                    temperatureMovingMean[r][c] = v;
                    for (int level = 0; level <= 7; ++level) temperatureHistory[r][c][level] = v;
                }
            }
        }
    }

    for (int l = 1; l <= n; ++l) {
        const size_t at = static_cast<size_t>(l);
        const std::string number = std::to_string(l);
        // ArcVeg grids must already exist for each layer; RequireGrid is called only for lists
        // that were sized.
        if (!arcVegFractions.empty()) arcVegFractions[at] = (*gridTable)[RequireGrid("ArcVeg_Fraction_" + number)].grid;
        if (!arcVegBiomass.empty()) arcVegBiomass[at] = (*gridTable)[RequireGrid("ArcVeg_Biomass_" + number)].grid;
        if (!arcVegRetrans.empty()) arcVegRetrans[at] = (*gridTable)[RequireGrid("ArcVeg_Retrans_" + number)].grid;
        for (int k = 0; k < kLanduseGridKinds; ++k)
            landuseGrids[k][at] = TakeOrMakeGrid(kLanduseGridNames[k] + number, landuseGridEntries[k][at]);
        if (dynamicPhenologyInUse) {
            int entry = 0;
            forcingSums[at] = TakeOrMakeGrid("SumOfForcingUnits" + number, entry);
            phenoStarts[at] = TakeOrMakeGrid("Pheno_start" + number, entry);
            chillingSums[at] = TakeOrMakeGrid("SumOfChillingUnits" + number, entry);
            forcingThresholds[at] = TakeOrMakeGrid("FStar_ForcingThreshold" + number, entry);
        }
        if (multipleStartTimesInUse) {
            const std::string name = "MultipleStartTimes" + number;
            const int found = FindGrid(name, false);
            if (found > 0) {
                const GridEntry& given = (*gridTable)[found];
                // The per-cell fixpoint lists are walked level by level.
                if (!given.stack || given.levelCount < maxFixpointCount)
                    fail(*log, 33, name, " has no stack of ", maxFixpointCount + 1,
                         " levels in memory (needed within ", moduleName, ")");
                multipleStartTimesEntries[at] = found;
                multipleStartTimes[at] = given.stack;
            } else {
                double** grid = nullptr;
                // A new stack uses write code 3 and is filled from the type's fixpoints.
                multipleStartTimes[at] = MakeSetupStack(name, maxFixpointCount, 3, multipleStartTimesEntries[at], grid);
                FillNewStartTimes(l, multipleStartTimes[at]);
            }
        }
        // Only in the first pass do the phenology types get pointers into the whole lists; the
        // lists are not resized later in this call, so the slots for later layers are filled
        // through the same pointers.
        if (l == 1) {
            for (int i = 1; i <= m; ++i) {
                LanduseType& type = table[i];
                if (type.GetMethod() < 3 || type.GetMethod() > 6) continue;
                type.SetPhenoStartGrids(phenoStarts.data());
                type.SetForcingSumGrids(forcingSums.data());
                type.SetMultipleStartTimes(multipleStartTimesInUse ? multipleStartTimes.data() : nullptr);
            }
        }
        // Start values need all grids of this layer, so they come last in each pass.
        SetStartValues(l);
    }
    landuseParameterGridsMade = true;
}

// Fills levels 1 to maxFixpointCount of each cell with the type's fixpoint days shifted by
// altitude; level 0 holds a forcing threshold.
void defaultini::FillNewStartTimes(int layer, double*** stack) {
    const LanduseTable& table = *landuse;
    const int m = table.count();
    const int k = maxFixpointCount;
    const double nodata = domain.nodata;
    int d0 = static_cast<int>(startDate.day);
    // Day of year without leap days: for 15 March with 31 and 28 in the table, d0 = 15 + 31 + 28 =
    // 74.
    for (long month = 1; month < startDate.month && month <= 12; ++month) d0 += daysPerMonth[month];
    double** layerGrid = landuseLayers[static_cast<size_t>(layer)];
    for (int r = 1; r <= domain.nrows; ++r) {
        for (int c = 1; c <= domain.ncols; ++c) {
            double* q = stack[r][c];
            const double v = layerGrid[r][c];
            const int e = v >= 1.0 && v < m + 1.0 ? static_cast<int>(v) : 0;
            // Level 0 is left untouched here.
            if (!IsOwnCell(r, c) || e == 0) {
                for (int i = 1; i <= k; ++i) q[i] = nodata;
                continue;
            }
            const LanduseType& type = table[e];
            // A type with more fixpoints than the stack holds is cut to the stack's levels.
            const int f = std::min(type.GetFixpointCount(), k);
            const double rise = elevationModel[r][c] - 400.0;
            q[0] = 0.0;
            for (int i = 1; i <= f; ++i) {
                // The shift is truncated toward zero: at 900 m with AltDep 0.015 the rise is 500,
                // giving 7.5, so 7 days are added.
                const double shifted = type.GetJulDay(i) + static_cast<double>(static_cast<long long>(rise * type.GetAltDep(i)));
                if (type.GetMethod() == 5) {
                    const double threshold = type.GetForcingThreshold(i);
                    // In method 5 a fixpoint whose threshold is not negative and whose day still
                    // lies after the start day is marked -1; a positive threshold of a kept
                    // fixpoint goes to level 0, and the last such one wins.
                    if (threshold >= 0.0 && d0 < type.GetJulDay(i)) {
                        q[i] = -1.0;
                        continue;
                    }
                    q[i] = shifted;
                    if (threshold > 0.0) q[0] = threshold;
                } else {
                    q[i] = shifted;
                }
            }
            for (int i = f + 1; i <= k; ++i) q[i] = nodata;
        }
    }
}

// Sets the start-date values of layer l cell by cell: cells outside or without a type get nodata,
// typed cells get the values their mask selects, and all values are then clamped.
void defaultini::SetStartValues(int l) {
    LanduseTable& table = *landuse;
    const int m = table.count();
    const size_t at = static_cast<size_t>(l);
    const double nodata = domain.nodata;
    DiagnosticsLog& out = *log;
    const int day = static_cast<int>(startDate.day), month = static_cast<int>(startDate.month),
              year = static_cast<int>(startDate.year);
    const int d = LanduseType::DayOfYear(day, month, year);

    double** rootDepth = landuseGrids[kRootDepth][at];
    double** coverage = landuseGrids[kCoverage][at];
    double** lai = landuseGrids[kLeafAreaIndex][at];
    double** rsc = landuseGrids[kCanopyResistance][at];
    double** rsi = landuseGrids[kInterceptionResistance][at];
    double** z0 = landuseGrids[kRoughness][at];
    double** vegStart = landuseGrids[kVegetationStart][at];
    double** vegStop = landuseGrids[kVegetationStop][at];
    double** vegDuration = landuseGrids[kVegetationDuration][at];
    double** layerGrid = landuseLayers[at];
    double** fraction = arcVegFractions.empty() ? nullptr : arcVegFractions[at];
    double** biomass = arcVegBiomass.empty() ? nullptr : arcVegBiomass[at];
    double** retrans = arcVegRetrans.empty() ? nullptr : arcVegRetrans[at];

    for (int r = 1; r <= domain.nrows; ++r) {
        for (int c = 1; c <= domain.ncols; ++c) {
            const bool inside = IsOwnCell(r, c);
            const double v = layerGrid[r][c];
            const int e = v >= 1.0 && v < m + 1.0 ? static_cast<int>(v) : 0;
            if (!inside || e == 0) {
                // In layer 1 the evaporation resistance is cleared as well; albedo is cleared only
                // inside, so outside cells keep their values.
                for (int k = 0; k < kLanduseGridKinds; ++k) landuseGrids[k][at][r][c] = nodata;
                if (l == 1) {
                    evaporationResistance[r][c] = nodata;
                    if (inside) albedoGrid[r][c] = nodata;
                }
                if (dynamicPhenologyInUse)
                    forcingSums[at][r][c] = phenoStarts[at][r][c] = chillingSums[at][r][c] =
                        forcingThresholds[at][r][c] = nodata;
                // ArcVeg values are cleared only where they are negative.
                if (fraction && fraction[r][c] < 0.0) fraction[r][c] = nodata;
                if (biomass && biomass[r][c] < 0.0) biomass[r][c] = nodata;
                continue;
            }
            LanduseType& type = table[e];
            const int method = type.GetMethod();
            if (dynamicPhenologyInUse && (method == 3 || method == 4 || method == 6)) {
                // Negative values count as unset and get the type's defaults.
                if (forcingSums[at][r][c] < 0.0) forcingSums[at][r][c] = 0.0;
                if (phenoStarts[at][r][c] < 0.0) phenoStarts[at][r][c] = type.GetTStart();
                if (chillingSums[at][r][c] < 0.0)
                    chillingSums[at][r][c] = 0.0;
                else
                    type.SetUseDP1Scheme(false);
                if (forcingThresholds[at][r][c] < 0.0) forcingThresholds[at][r][c] = type.GetFStar();
            }
            const double z = elevationModel[r][c];
            // Each mask bit selects a parameter taken from the table (64 root depth, 16 LAI, 32
            // coverage, 4 and 8 resistances, 128 roughness, 2 evaporation, 1 albedo); unset bits
            // keep the grid's given values.
            const int mask = type.GetInternalParameterMask();
            if (mask & 64) rootDepth[r][c] = type.RootDepthAtDay(out, d, l, r, c, z);
            if (mask & 16) lai[r][c] = type.LAIAtDay(out, d, l, r, c, z);
            if (mask & 32) coverage[r][c] = type.VCFAtDay(out, d, l, r, c, z);
            if (mask & 4) rsc[r][c] = type.RscAtDate(out, day, month, year, l, z, r, c);
            if (mask & 8) rsi[r][c] = type.RsInterceptionAtDate(out, day, month, year, l, z, r, c);
            if (mask & 128) z0[r][c] = type.Z0AtDay(out, d, l, r, c, z);
            // A given start day above 0 is kept; duration and stop are reset for every typed cell.
            if (vegStart[r][c] <= 0.0) vegStart[r][c] = type.VegetationStartDayAtDay(out, d, l, r, c, z);
            vegDuration[r][c] = 0.0;
            vegStop[r][c] = -1.0;
            if (l == 1) {
                if (mask & 2) evaporationResistance[r][c] = type.RsEvaporationAtDate(out, day, month, year, 1, z, r, c);
                if (mask & 1) albedoGrid[r][c] = type.AlbedoAtDay(out, d, 1, r, c, z);
                if (evaporationResistance[r][c] < 0.0) evaporationResistance[r][c] = 0.0;
            }
            // Root depth and roughness are held at least 0.01, coverage between 0 and 1, the
            // others at 0 or above.
            if (rootDepth[r][c] < 0.01) rootDepth[r][c] = 0.01;
            coverage[r][c] = std::min(1.0, std::max(0.0, coverage[r][c]));
            if (lai[r][c] < 0.0) lai[r][c] = 0.0;
            if (rsc[r][c] < 0.0) rsc[r][c] = 0.0;
            if (rsi[r][c] < 0.0) rsi[r][c] = 0.0;
            if (z0[r][c] < 0.01) z0[r][c] = 0.01;
            if (fraction || biomass || retrans) {
                // The ArcVeg start values follow the type in the code grid (layer 0), not this
                // layer's type, and are indexed by the layer number.
                const double typeValue = landuseLayers[0][r][c];
                const int k = multilayerLanduse && typeValue >= 1.0 && typeValue < multilayerLanduse->count() + 1.0
                                  ? static_cast<int>(typeValue)
                                  : 0;
                if (k > 0) {
                    const MultilayerLanduseType& multi = (*multilayerLanduse)[k];
                    const auto initial = [&](double** grid, const std::vector<double>& list) {
                        if (grid && grid[r][c] < 0.0 && at < list.size()) grid[r][c] = list[at];
                    };
                    initial(fraction, multi.ArcVeg_Initial_Fractions);
                    initial(biomass, multi.ArcVeg_Initial_Biomass);
                    initial(retrans, multi.ArcVeg_Initial_Retrans);
                }
            }
        }
    }
    // The filled ArcVeg grids are written once.
    for (const auto* list : {&arcVegFractions, &arcVegBiomass, &arcVegRetrans}) {
        if (list->empty()) continue;
        const std::string base = list == &arcVegFractions  ? "ArcVeg_Fraction_"
                                 : list == &arcVegBiomass ? "ArcVeg_Biomass_"
                                                          : "ArcVeg_Retrans_";
        // A missing entry leaves nothing to mark.
        const int e = FindGrid(base + std::to_string(l), false);
        if (e > 0) (*gridTable)[e].units = 8;
    }
}
