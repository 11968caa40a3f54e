// Grids of other modules the unsaturated zone binds, its statistics and the
// grids and stacks it registers, in the order other modules rely on.
#include <algorithm>
#include <cmath>

#include "gridio/zonalstatistic.h"
#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Used only to turn slope degrees into radians when tangens_beta is filled.
constexpr double kPi = 3.141592653;

// Logged once by BindForeignGrids when no "flow_times" grid is bound.
const char* const kNoFlowTimes =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no "
    "flow travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet "
    "of the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by "
    "VORLANS, writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are "
    "reclassified into model time steps in Tarnu.\n\n------------------------------------------------------------"
    "------------\n";

}  // namespace

// A required grid is looked up with RequireGrid, an optional one with FindGrid. A table index of 0
// or less yields nullptr, because the table's entries start at 1.
double** unsatzonmodellklasse::Bind(const std::string& name, bool required) {
    const int index = required ? RequireGrid(name) : FindGrid(name, true);
    return index > 0 ? (*gridTable)[index].grid : nullptr;
}

// Binds the grids that other modules own into inputs and outputs, and sets the config flags that
// depend on which of them exist. It runs before RegisterOwnGrids, which checks
// lowerBoundaryTemperature, irrigationTable and etrToEtp from here.
void unsatzonmodellklasse::BindForeignGrids() {
    const int L = config.landuseLayerCount;
    const size_t layers = static_cast<size_t>(L) + 1;
    // families and familyNames pair by position, seven entries each, which the literal 7 in the
    // loop below relies on.
    std::vector<double**>* const families[] = {&inputs.landuseGrid,      &inputs.rootDepth,
                                               &inputs.vegetationCover,  &inputs.leafAreaIndex,
                                               &inputs.canopyResistance, &inputs.interceptionResistance,
                                               &inputs.roughnessLength};
    const char* const familyNames[] = {"landuse",
                                       "root_depth",
                                       "vegetation_coverage_degree",
                                       "leaf_area_index",
                                       "SurfaceCanopyResistance",
                                       "SurfaceIntercepResistance",
                                       "RoughnessLength"};
    // Each family vector gets L + 1 slots, with slot 0 left null. Layer 2 of "root_depth" is bound
    // as "root_depth2".
    for (auto* family : families) family->assign(layers, nullptr);
    for (int l = 1; l <= L; ++l)
        for (int f = 0; f < 7; ++f) (*families[f])[l] = Bind(familyNames[f] + std::to_string(l), true);
    inputs.potTranspiration.assign(layers, nullptr);
    inputs.realTranspiration.assign(layers, nullptr);
    // Unlike the families, the transpiration grids include layer 0, for example
    // "pot_transpiration0".
    for (int l = 0; l <= L; ++l) {
        inputs.potTranspiration[l] = Bind("pot_transpiration" + std::to_string(l), true);
        inputs.realTranspiration[l] = Bind("real_transpiration" + std::to_string(l), true);
    }
    inputs.soilEvaporationResistance = Bind("SurfaceEvaporationResistance", true);
    inputs.albedo = Bind("albedo", true);
    inputs.potentialEvaporation = Bind("potential_evaporation", true);
    inputs.realEvaporation = Bind("real_evaporation", true);
    inputs.slopeAngle = Bind("slope_angle", true);
    inputs.soilTypes = Bind("soil_types", true);
    inputs.gwStorageCoeff = Bind("gw_storage_coeff_1", false);
    inputs.gwKx = Bind("gw_k_x_1", false);
    inputs.gwKy = Bind("gw_k_y_1", false);
    // Table entry 2 is read directly. The name lookup runs only when that entry holds no grid.
    inputs.elevation = (*gridTable)[2].grid;
    if (!inputs.elevation) inputs.elevation = Bind("[elevation_model]", true);

    if (config.clayUse == 1) inputs.clayDepth = Bind("clay_depth", true);
    if (config.drainageUse == 1) {
        inputs.drainageDepth = Bind("drainage_depth", true);
        inputs.drainageDistance = Bind("drainage_distance", true);
    }
    if (config.pond_use == 1) {
        // Only cells that are not nodata are scaled, so 0.05 becomes 50. The loop covers rows
        // 1..nrows, not just firstRow..lastRow, before the grid goes to MpiDistributeGrid.
        inputs.maxPondingStorage = Bind("max_ponding_storage", true);
        // The input is in m, the soil columns work in mm.
        for (long r = 1; r <= domain.nrows; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (inputs.maxPondingStorage[r][c] != domain.nodata) inputs.maxPondingStorage[r][c] *= 1000.0;
        MpiDistributeGrid(0, inputs.maxPondingStorage);
    }
    inputs.snowSolid = Bind("snowstorage_solid", false);
    inputs.flowTimes = Bind("flow_times", false);
    if (!inputs.flowTimes) log_entry(*log, kNoFlowTimes);
    if (config.heatTransferMethod > 0) {
        inputs.airTemperature = Bind("temperature", true);
        outputs.lowerBoundaryTemperature = Bind("T_Lower_Boundary_Condition", false);
        inputs.heatFluxLowerBoundaryGrid = Bind("HeatFlux_Lower_Boundary_Condition", false);
        // The flag records whether the optional lower boundary heat flux grid was found.
        config.heatFluxLowerBoundary = inputs.heatFluxLowerBoundaryGrid != nullptr;
    }
    if (config.arcVegSwitch) {
        inputs.iceWedgeUpperDepth = Bind("IceWedgeUpperDepth", true);
        inputs.iceWedgeLowerDepth = Bind("IceWedgeLowerDepth", true);
        const MultilayerLanduseTable* m = multilayerLanduseTable;
        // The table must exist, hold at least one entry, and have fraction, biomass and retrans
        // counts equal to the land-use layer count in entry 1.
        const bool counts = m && m->count() >= 1 && (*m)[1].FractionCount == L && (*m)[1].BiomassCount == L &&
                            (*m)[1].RetransCount == L;
        if (!counts)
            fail(*log, 1400,
                 "ERROR in initializing atcVeg: [ArcVegIntegration] is active but there are no or not all fraction "
                 "and/or biomass and/or retrans grids found as standard grids (ArcVeg_Fraction_1..n and "
                 "ArcVeg_Biomass_1...n according to the number of land use layers)");
        struct Family {
            std::vector<double**>* grids;
            const char* name;
            const char* message;
        };
        const Family arcVeg[] = {
            {&inputs.arcVegFraction, "ArcVeg_Fraction_",
             "ERROR in initializing interception: [ArcVegIntegration] is active but there are no or not all fraction "
             "grids found as standard grids (ArcVeg_Fraction_1..n according to the number of land use layers)"},
            {&inputs.arcVegBiomass, "ArcVeg_Biomass_",
             "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all biomass grids "
             "found as standard grids (ArcVeg_Biomass_1..n according to the number of land use layers)"},
            {&inputs.arcVegRetrans, "ArcVeg_Retrans_",
             "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all Retrans grids "
             "found as standard grids (ArcVeg_Retrans_1..n according to the number of land use layers)"},
        };
        for (const Family& family : arcVeg) {
            family.grids->assign(layers, nullptr);
            // No land-use layer at all fails on the first family, so the later families are never
            // reached.
            if (L < 1) fail(*log, 1400, family.message);
            for (int l = 1; l <= L; ++l) {
                (*family.grids)[l] = Bind(family.name + std::to_string(l), false);
                // The bind itself is optional, but any missing layer stops the run with its
                // family's message.
                if (!(*family.grids)[l]) fail(*log, 1400, family.message);
            }
        }
    }
    if (inputs.irrigationTable) inputs.irrigationCodes = Bind("irrigation_codes", true);
    inputs.etrToEtp = Bind("ETR2ETP", false);
    inputs.siltingUpInput = Bind("DirectRunoffSiltingUp", false);
    // SurfStorSiltingUp is tried only when DirectRunoffSiltingUp is absent. siltingUpStorageInput
    // is set only on this path, so it stays untouched when the first name is found.
    if (!inputs.siltingUpInput) {
        inputs.siltingUpInput = Bind("SurfStorSiltingUp", false);
        config.siltingUpStorageInput = inputs.siltingUpInput != nullptr;
    }
    inputs.iceFirn = Bind("ice_firn", false);
    inputs.glacierMassBalance = Bind("GlacierMassBalance", false);
    inputs.glacierizedCells = Bind("GlacierizedCells", false);
    inputs.glacierizedCellsOld = Bind("GlacierizedCellsOld", false);
}

// Each statistic starts from a copy of the soil-zone table with its sums zeroed. A nonzero
// constructor error is thrown as ErrorCode, and the header is written only when the statistic is
// on. The object is owned by statistics, so the returned pointer lasts until ReleaseAll clears
// that vector.
ZoneStatistic* unsatzonmodellklasse::MakeStatistic(const OutputItem& file, int precision, const std::string& title,
                                                  StatisticTableEntry* table, int tableSize) {
    auto s = std::make_unique<ZoneStatistic>();
    s->zones.assign(inputs.soilZoneTable.begin(), inputs.soilZoneTable.end());
    for (ZoneRecord& z : s->zones) z.weightSum = z.valueSum = z.areaSum = 0.0;
    s->fileName = file.name;
    int error = 0;
    s->statistic = std::make_unique<zonalstatistic>(error, *log, table, tableSize, relCellArea, domain.nrows,
                                                    domain.ncols, s->zones.data(), zoneCount, file.code, precision,
                                                    s->fileName, outputDirectory, outputListCount, outputList,
                                                    timeStep < 60.0);
    if (error != 0) throw ErrorCode{error};
    if (s->statistic->isOn()) s->statistic->WriteHeader(title, moduleName, table, tableSize);
    statistics.push_back(std::move(s));
    return statistics.back().get();
}

void unsatzonmodellklasse::MakeStatistics(StatisticTableEntry* table, int size) {
    const FileNames& n = config.files;
    outputs.gwstandStatistic =
        MakeStatistic(n.gwstandStat, 5, "groundwater level [m below surface] (GWSTAND)", table, size);
    outputs.gwnStatistic = MakeStatistic(n.gwnStat, 5, "groundwater recharge per zone [mm] (GWN)", table, size);
    outputs.sb1Statistic = MakeStatistic(n.sb1Stat, 5, "rel. soil moisture 0..root depth per zone ", table, size);
    outputs.sb2Statistic = MakeStatistic(n.sb2Stat, 5, "abs. soil moisture 0..profile depth per zone ", table, size);
    outputs.rootStatistic = MakeStatistic(n.rootStat, 5, "root depth [mm per zone] ", table, size);
    outputs.infexStatistic = MakeStatistic(n.infexStat, 5, "Infiltration excess [mm per zone]  ", table, size);
    outputs.qdStatistic = MakeStatistic(n.qdStat, 6, "direct discharge [mm per Zone] (QD)", table, size);
    outputs.qiStatistic = MakeStatistic(n.qiStat, 6, "Interflow [mm per zone]", table, size);
    outputs.qbStatistic = MakeStatistic(n.qbStat, 6, "base flow [mm per Zone]", table, size);
    outputs.qgStatistic = MakeStatistic(n.qgStat, 6, "total runoff [mm per zone] (sum of QB, QI und QD)", table, size);
    outputs.macroStatistic = MakeStatistic(n.macroStat, 6, "macropore_infiltration_per_zone_[mm] ", table, size);
    outputs.infiltStatistic = MakeStatistic(n.infiltStat, 6, "total_infiltration_per_zone_[mm] ", table, size);
    // The substep statistic exists only for solution method 3, matching the number_of_substeps
    // grid registered in RegisterOwnGrids.
    if (config.solutionMethod == 3)
        outputs.substepsStatistic =
            MakeStatistic(n.substepsStat, 6, "Number_of_Substeps_per_Time_Step[-] ", table, size);
    if (config.heatTransferMethod > 0)
        outputs.thawDepthStatistic = MakeStatistic(n.temperStat, 5, "soil thaw depth [m] ", table, size);
    if (config.drainageUse == 1)
        outputs.qdrainStatistic =
            MakeStatistic(n.qdrainStat, 5, "drainage discharge [mm per zone] (QDRAIN)", table, size);
    if (config.pond_use == 1)
        outputs.pondStatistic =
            MakeStatistic(n.pondStat, 5, "ponding water storage content [mm per zone]  ", table, size);
}

// Allocates rows firstRow - extraRows..lastRow + extraRows and columns 1..ncols. Every cell is set
// to other, then valid cells inside the domain rows are set to valid. With rows 5..10 and
// extraRows 1, rows 4 and 11 hold only other.
double** unsatzonmodellklasse::NewGrid(double valid, double other, long extraRows) {
    const long first = domain.firstRow - extraRows, last = domain.lastRow + extraRows;
    double** grid = matrix(first, last, 1, domain.ncols, domain.nrows + extraRows);
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    for_each_row(first, last, cells, [&](long r) {
        double* row = grid[r];
        // The row is cleared first, so cells outside validColumns and invalid cells keep other.
        std::fill(row + 1, row + domain.ncols + 1, other);
        if (r < domain.firstRow || r > domain.lastRow) return;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (ValidCell(r, c)) row[c] = valid;
    });
    return grid;
}

// Each cell gets levels + 1 values (0..levels), all set to valid or all set to other.
double*** unsatzonmodellklasse::NewStack(int levels, double valid, double other) {
    double*** stack = matrix_3d(domain.firstRow, domain.lastRow, 1, domain.ncols, levels, domain.nrows);
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        for (long c = 1; c <= domain.ncols; ++c) {
            const double v = c >= validColumns[r].first && c <= validColumns[r].last && ValidCell(r, c) ? valid : other;
            std::fill(stack[r][c], stack[r][c] + levels + 1, v);
        }
    });
    return stack;
}

// Hands a grid, with an optional stack, to ownedGrids under a table index and returns that index.
// The first call searches from entry 1. Later calls continue from the entry after the last one,
// and the extra rows widen the recorded row range like in NewGrid.
int unsatzonmodellklasse::RegisterOwn(const std::string& fileName, double** grid, double*** stack, int levels,
                                      const std::string& name, int writeCode, long extraRows) {
    const OwnedGrids::Listing listing{fileName, name, writeCode, levels};
    const long first = domain.firstRow - extraRows, last = domain.lastRow + extraRows;
    if (nextEntry == 0) {
        ownedGrids.SearchFrom(1);
        nextEntry = ownedGrids.Adopt(grid, stack, first, last, listing, "no more free grids in memeory, (max. ",
                              kGridTableLimit, ")!");
        // Post-increment: the index just used is returned, and the next search starts one beyond
        // it.
        return nextEntry++;
    }
    // Later grids go on from the last one; a full table is RegisterGrid's refusal.
    const int free = gridTable->FreeEntry(nextEntry);
    // No free entry found means kGridTableLimit is used, and the adoption at that index is left to
    // refuse.
    nextEntry = free ? free : kGridTableLimit;
    ownedGrids.AdoptAt(nextEntry, grid, stack, first, last, listing);
    return nextEntry++;
}

bool unsatzonmodellklasse::Owns(double** grid) const {
    for (const OwnedGrids::Entry& e : ownedGrids.entries())
        if (e.grid == grid) return true;
    return false;
}

bool unsatzonmodellklasse::Owns(double*** stack) const {
    for (const OwnedGrids::Entry& e : ownedGrids.entries())
        if (e.stack && e.stack == stack) return true;
    return false;
}

double** unsatzonmodellklasse::ReadStateGrid(const OutputItem& file) {
    double** grid = nullptr;
    ReadStateGridFile(file.name, &grid, 0, true, true, domain.nodata, false, false, 0, false);
    return grid;
}

double*** unsatzonmodellklasse::ReadStateStack(const OutputItem& file, int expectedLevels, bool inundationHelper,
                                               const StateQuantity& quantity) {
    double*** stack = nullptr;
    const int levels = ReadStateStackFile(file.name, &stack, true, quantity);
    // On a wrong level count the stack is freed before the run fails. The inundation helper
    // reports its fixed 8 levels.
    if (levels != expectedLevels) {
        free_matrix_3d(stack, 1, domain.nrows);
        if (inundationHelper)
            fail(*log, 13, "wrong number of levels in stack ", file.name, " (there are ", levels,
                 " levels, but expected are 8 levels");
        fail(*log, 13, "wrong number of levels in stack ", file.name, " (there are ", levels, " level, it must be ",
             expectedLevels);
    }
    return stack;
}

// Creates or reads the unsaturated zone's own grids and stacks and registers each with
// RegisterOwn, so table order follows call order. State is read when readStorageGrids is 1 or 3.
// Every stack has maxLayerCount levels and is registered together with a fresh 2D grid.
void unsatzonmodellklasse::RegisterOwnGrids() {
    const int m = config.maxLayerCount;
    const double nodata = domain.nodata;
    const bool readState = readStorageGrids == 1 || readStorageGrids == 3;
    const FileNames& n = config.files;
    auto stack = [&](const OutputItem& file, const char* name, double valid, double other, bool fromState,
                     const StateQuantity& quantity = kAnyStateValue) {
        // Stacks with fromState false, such as q_down and Soil_SE_Stack, are always created new,
        // even when state is read.
        double*** s = fromState && readState ? ReadStateStack(file, m, false, quantity) : NewStack(m, valid, other);
        RegisterOwn(file.name, NewGrid(0.0, nodata), s, m, name, file.code);
        return s;
    };
    auto grid = [&](const std::string& fileName, const char* name, int code, double valid, double other) {
        double** g = NewGrid(valid, other);
        RegisterOwn(fileName, g, nullptr, 1, name, code);
        return g;
    };
    auto stateGrid = [&](const OutputItem& file, const char* name, bool read) {
        double** g = read ? ReadStateGrid(file) : NewGrid(0.0, nodata);
        RegisterOwn(file.name, g, nullptr, 1, name, file.code);
        return g;
    };

    outputs.theta = stack(n.theta, "theta", 0.0, nodata, true, kStateWaterContent);
    outputs.geodeticHeads = stack(n.hgeo, "geodetic_heads", 0.0, nodata, true);
    outputs.hydraulicHeads = stack(n.hh, "hydraulic_heads", 0.0, nodata, true);
    if (config.heatTransferMethod > 0) {
        // When BindForeignGrids found no lower boundary grid, an own one is made, named per
        // process: process 3 gives "T_Lower_Boundary_Condition_003". ownLowerBoundary makes
        // ReleaseAll clear only that own pointer.
        if (!outputs.lowerBoundaryTemperature) {
            const std::string fileName = unsatzon::format_text("%s_%.03d", "T_Lower_Boundary_Condition", processNumber);
            outputs.lowerBoundaryTemperature = grid(fileName, "T_Lower_Boundary_Condition", 0, 0.0, nodata);
            ownLowerBoundary = true;
        }
        outputs.soilTemperature = stack(n.temper, "Soil_Temperature_Stack", 0.0, nodata, true, kStateTemperature);
        // Without a state file the temperature profile has to be initialised.
        if (!readState) config.initTemperatureProfile = true;
    }
    if (config.arcVegSwitch) {
        // Excess ice starts as nodata even on valid cells.
        outputs.excessIceFactor = stack(n.excessIce, "ExcessIceFactor", nodata, nodata, true);
        double*** helper = readState ? ReadStateStack(n.avinhlp, 8, true) : NewStack(8, 0.0, nodata);
        RegisterOwn(n.avinhlp.name, NewGrid(0.0, nodata), helper, 8, "AVINHLP", n.avinhlp.code);
        outputs.avInundationHelper = helper;
        outputs.avGDD = stateGrid(n.avgdd, "AVGDD", readState);
        outputs.avInMax7DAvg = stateGrid(n.avinmax7, "AVINMAX7DAVG", readState);
        outputs.avTDAvg = stateGrid(n.avtdavg, "AVTDAVG", readState);
        outputs.avInDAvg = stateGrid(n.avindavg, "AVINDAVG", readState);
        outputs.avSnowFree = stateGrid(n.avsnowfree, "AVSNOWFREE", readState);
        outputs.avSON = stateGrid(n.avson, "AVSON", readState);
    }
    // The groundwater distance is read for readStorageGrids 1 to 3, a wider range than readState,
    // which excludes 2. A new grid is 0 everywhere, invalid cells included.
    outputs.groundwaterDistance =
        readStorageGrids >= 1 && readStorageGrids <= 3 ? ReadStateGrid(n.gwstand) : NewGrid(0.0, 0.0);
    RegisterOwn(n.gwstand.name, outputs.groundwaterDistance, nullptr, 1, "groundwater_distance", n.gwstand.code);
    outputs.groundwaterLevel = stateGrid(n.gwlevel, "groundwater_level", readState);
    outputs.thetaInGroundwaterLevel = stateGrid(n.gwtheta, "Theta_in_GWLEVEL", readState);
    outputs.baseflow = stateGrid(n.deltagw, "baseflow", readState);
    if (config.pond_use == 1)
        outputs.pondingStorage = stateGrid(n.pond, "ponding_storage", readStorageGrids >= 1 && readStorageGrids <= 3);
    outputs.qDown = stack(n.qunten, "q_down", 0.0, nodata, false);
    if (config.heatTransferMethod > 0) outputs.soilSE = stack(n.seStack, "Soil_SE_Stack", 0.0, nodata, false);
    outputs.qDownExt = NewGrid(0.0, nodata);
    // A single 2D grid is registered with m levels and no stack.
    RegisterOwn("q_downext", outputs.qDownExt, nullptr, m, "q_downext", 0);
    outputs.sb1Grid = grid(n.sb05.name, "SB_1_grid", n.sb05.code, 0.0, nodata);
    outputs.meanThetaInRootZone = grid("MeanThetaInRootZone", "MeanThetaInRootZone", 0, 0.0, nodata);
    if (inputs.irrigationTable) {
        outputs.irrigationAmounts = grid(n.irrig.name, "irrigation_amounts", n.irrig.code, 0.0, nodata);
        outputs.maxPumping = grid("Max_Pumping", "Max_Pumping", 0, 0.0, nodata);
        // SBLOW and SBHIGH start as nodata on valid cells as well.
        outputs.sbLow = grid("SBLOW_grid", "SBLOW_grid", 0, nodata, nodata);
        outputs.sbHigh = grid("SBHIGH_grid", "SBHIGH_grid", 0, nodata, nodata);
        // When no ETR2ETP grid was bound, one filled with 1.0 on valid cells is made. ownEtrToEtp
        // marks it for ReleaseAll.
        if (!inputs.etrToEtp) {
            inputs.etrToEtp = grid("", "ETR2ETP", 0, 1.0, nodata);
            ownEtrToEtp = true;
        }
    }
    outputs.gwTableExtern = grid("GWTableExtern", "GWTableExtern", 0, 0.0, 0.0);
    outputs.balance = grid("Balance", "Balance", 0, 0.0, 0.0);
    outputs.tangensBeta = grid("tangens_beta", "tangens_beta", 0, 0.0, nodata);
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            // The set-up's slope is nodata along the raster border: a flat cell, not a huge angle.
            const double slope = inputs.slopeAngle[r][c];
            // The stored value is slope times pi / 180, so 30 degrees gives about 0.5236.
            outputs.tangensBeta[r][c] = slope == nodata ? 0.0 : kPi / 180.0 * slope;
        }
    outputs.sb2Grid = grid(n.sb1.name, "SB_2_grid", n.sb1.code, 0.0, nodata);
    outputs.macroporeInfiltration = grid(n.macropore.name, "macropore_infiltration", n.macropore.code, 0.0, nodata);
    if (config.solutionMethod == 3)
        outputs.numberOfSubsteps = grid(n.substeps.name, "number_of_substeps", n.substeps.code, 0.0, nodata);
    outputs.rootGrid = grid(n.wurz.name, "ROOTgrid", n.wurz.code, 0.0, nodata);
    outputs.groundwaterRecharge = grid(n.gwn.name, "groundwater_recharge", n.gwn.code, 0.0, nodata);
    outputs.capillaryUprise = grid(n.uprise.name, "Capillar_Uprise", n.uprise.code, 0.0, nodata);
    outputs.percolation = grid(n.percol.name, "Percolation", n.percol.code, 0.0, nodata);
    outputs.directflow = grid(n.qd.name, "directflow", n.qd.code, 0.0, nodata);
    outputs.interflow = grid(n.qi.name, "interflow", n.qi.code, 0.0, nodata);
    outputs.infiltrationExcess = grid(n.infex.name, "infiltration_excess", n.infex.code, 0.0, nodata);
    outputs.totalInfiltration = grid("total_infiltration", "total_infiltration", 0, 0.0, nodata);
    outputs.infiltrationSaturation = grid(n.satt.name, "infiltration_saturation", n.satt.code, 0.0, nodata);
    if (config.heatTransferMethod > 0) {
        if (inputs.gwKx && inputs.gwKy) {
            // One extra row on each side. RegisterOwn gets the same extraRows so the registered
            // row range matches the allocation.
            outputs.frozenSoilInGroundwater = NewGrid(0.0, nodata, 1);
            RegisterOwn("frozenSoilInGroundwater", outputs.frozenSoilInGroundwater, nullptr, 1,
                        "frozenSoilInGroundwater", 0, 1);
        }
        outputs.thawDepth = NewGrid(0.0, nodata, 1);
        RegisterOwn(n.thawdepth.name, outputs.thawDepth, nullptr, 1, "ThawDepthTMod", n.thawdepth.code, 1);
    }
    if (config.drainageUse == 1) {
        outputs.drainageFlow = grid(n.qdrain.name, "drainage_flow", n.qdrain.code, 0.0, nodata);
        outputs.drainageLevel = grid("drainage_level", "drainage_level", 0, 0.0, nodata);
    }
    if (config.arcVegSwitch) {
        outputs.avPGP = grid(n.avpgp.name, "AVPGP", n.avpgp.code, 0.0, 0.0);
        const int L = config.landuseLayerCount;
        outputs.avInScal = NewStack(L, 0.0, nodata);
        RegisterOwn(n.avinscal.name, NewGrid(0.0, nodata), outputs.avInScal, L, "AVINSCAL", n.avinscal.code);
        outputs.avNMinTot = grid(n.avnmintot.name, "AVNMINTOT", n.avnmintot.code, 0.0, 0.0);
        // The vegetation core keeps six values per cell whatever the layer count.
        outputs.avNMin = NewStack(std::max(L, 5), 0.0, nodata);
        RegisterOwn(n.avnmin.name, NewGrid(0.0, nodata), outputs.avNMin, L, "AVNMIN", n.avnmin.code);
    }
}

void unsatzonmodellklasse::BindAfterRegistration() {
    // frozenSoilInGroundwater exists only with heat transfer on and gwKx and gwKy bound, so this
    // must run after RegisterOwnGrids. gw_kolmation_1 is then required.
    if (config.heatTransferMethod > 0 && outputs.frozenSoilInGroundwater) {
        inputs.colmationFrozen = Bind("gw_1_colmation_frozen", false);
        inputs.colmationUnfrozen = Bind("gw_1_colmation_unfrozen", false);
        inputs.gwColmation = Bind("gw_kolmation_1", true);
    }
}

// Every cell that copies a master must find one; checked once, not per step.
void unsatzonmodellklasse::CheckHydrologicResponseUnits() {
    // Without a unit table, units is 0, so every checked cell fails.
    const long units = hydrologicResponseUnits ? static_cast<long>(hydrologicResponseUnits->size()) : 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Only valid cells whose hruMaster is nodata are checked.
            if (!ValidCell(r, c) || inputs.hruMaster[r][c] != domain.nodata) continue;
            const double u = inputs.hruGrid[r][c];
            // The range test keeps the cast to long defined. Non-finite, negative or out-of-range
            // values become -1, and 3.7 becomes unit 3.
            const long unit = std::isfinite(u) && u >= 0.0 && u < 2e9 ? static_cast<long>(u) : -1;
            // Unit 0 and units past the table's end fail, as does an empty slot.
            bool ok = unit >= 1 && unit < units && (*hydrologicResponseUnits)[static_cast<size_t>(unit)];
            if (ok) {
                const HydrologicResponseUnit& h = *(*hydrologicResponseUnits)[static_cast<size_t>(unit)];
                // The master must lie inside the domain rows and the columns 1..ncols.
                ok = h.masterRow >= domain.firstRow && h.masterRow <= domain.lastRow && h.masterColumn >= 1 &&
                     h.masterColumn <= domain.ncols;
            }
            if (!ok)
                fail(*log, 33, "the cell (row ", r, ", column ", c, ") of ", moduleName,
                     " names the hydrologic response unit ", u, ", which has no master cell");
        }
}

// Drops row-zero data, river exchange, statistics, owned grids and pre-spin-up data, then clears
// every pointer that referred to them. Foreign pointers are cleared only where this object made
// them.
void unsatzonmodellklasse::ReleaseAll(bool unregister) {
    ReleaseRowZero();
    ReleaseRiverExchange(unregister);
    // Without the table (the destructor) the run stopped: buffered rows stay unwritten.
    if (unregister)
        for (auto& s : statistics) s->statistic->Release();
    statistics.clear();
    outputs.gwstandStatistic = outputs.gwnStatistic = outputs.sb1Statistic = outputs.sb2Statistic =
        outputs.rootStatistic = outputs.infexStatistic = outputs.qdStatistic = outputs.qiStatistic =
            outputs.qbStatistic = outputs.qgStatistic = outputs.macroStatistic = outputs.infiltStatistic =
                outputs.substepsStatistic = outputs.thawDepthStatistic = outputs.qdrainStatistic =
                    outputs.pondStatistic = outputs.glacierStatistic = nullptr;
    ownedGrids.ReleaseAll(unregister);
    ReleasePreSpinUp(unregister);
    outputs.theta = outputs.geodeticHeads = outputs.hydraulicHeads = outputs.qDown = outputs.soilTemperature =
        outputs.soilSE = outputs.excessIceFactor = outputs.avInundationHelper = outputs.avInScal = outputs.avNMin =
            nullptr;
    // Bound foreign grids keep their pointers; only the ones this object created are cleared, and
    // both flags are reset.
    if (ownLowerBoundary) outputs.lowerBoundaryTemperature = nullptr;
    if (ownEtrToEtp) inputs.etrToEtp = nullptr;
    ownEtrToEtp = false;
    ownLowerBoundary = false;
    outputs.avGDD = outputs.avInMax7DAvg = outputs.avTDAvg = outputs.avInDAvg = outputs.avSnowFree = outputs.avSON =
        outputs.avPGP = outputs.avNMinTot = nullptr;
    outputs.groundwaterDistance = outputs.groundwaterLevel = outputs.thetaInGroundwaterLevel = outputs.baseflow =
        outputs.pondingStorage = outputs.qDownExt = outputs.sb1Grid = outputs.meanThetaInRootZone =
            outputs.irrigationAmounts = outputs.maxPumping = outputs.sbLow = outputs.sbHigh = outputs.gwTableExtern =
                outputs.balance = outputs.tangensBeta = outputs.sb2Grid = outputs.macroporeInfiltration =
                    outputs.numberOfSubsteps = outputs.rootGrid = outputs.groundwaterRecharge =
                        outputs.capillaryUprise = outputs.percolation = outputs.directflow = outputs.interflow =
                            outputs.infiltrationExcess = outputs.totalInfiltration = outputs.infiltrationSaturation =
                                outputs.frozenSoilInGroundwater = outputs.thawDepth = outputs.drainageFlow =
                                    outputs.drainageLevel = nullptr;
    // Each single-point buffer is replaced by a default-constructed one.
    state.qbottomBuffer = state.thetaBuffer = state.hhydBuffer = state.otherBuffer = state.etrBuffer =
        state.interflowBuffer = state.temperatureBuffer = SinglePointBuffer();
}

// Tracers are freed first, then ReleaseAll runs with its default argument, then the base class
// cleans up.
void unsatzonmodellklasse::Cleanup() {
    FreeTracers();
    ReleaseAll();
    modelobject::Cleanup();
}
