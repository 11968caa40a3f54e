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

constexpr double kPi = 3.141592653;

const char* const kNoFlowTimes =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no "
    "flow travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet "
    "of the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by "
    "VORLANS, writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are "
    "reclassified into model time steps in Tarnu.\n\n------------------------------------------------------------"
    "------------\n";

}  // namespace

double** unsatzonmodellklasse::Bind(const std::string& name, bool required) {
    const int index = required ? RequireGrid(name) : FindGrid(name, true);
    return index > 0 ? (*gridTable)[index].grid : nullptr;
}

void unsatzonmodellklasse::BindForeignGrids() {
    const int L = landuseLayerCount;
    const size_t layers = static_cast<size_t>(L) + 1;
    std::vector<double**>* const families[] = {&landuseGrid,      &rootDepth,       &vegetationCover,
                                               &leafAreaIndex,    &canopyResistance, &interceptionResistance,
                                               &roughnessLength};
    const char* const familyNames[] = {"landuse",
                                       "root_depth",
                                       "vegetation_coverage_degree",
                                       "leaf_area_index",
                                       "SurfaceCanopyResistance",
                                       "SurfaceIntercepResistance",
                                       "RoughnessLength"};
    for (auto* family : families) family->assign(layers, nullptr);
    for (int l = 1; l <= L; ++l)
        for (int f = 0; f < 7; ++f) (*families[f])[l] = Bind(familyNames[f] + std::to_string(l), true);
    potTranspiration.assign(layers, nullptr);
    realTranspiration.assign(layers, nullptr);
    for (int l = 0; l <= L; ++l) {
        potTranspiration[l] = Bind("pot_transpiration" + std::to_string(l), true);
        realTranspiration[l] = Bind("real_transpiration" + std::to_string(l), true);
    }
    soilEvaporationResistance = Bind("SurfaceEvaporationResistance", true);
    albedo = Bind("albedo", true);
    potentialEvaporation = Bind("potential_evaporation", true);
    realEvaporation = Bind("real_evaporation", true);
    slopeAngle = Bind("slope_angle", true);
    soilTypes = Bind("soil_types", true);
    gwStorageCoeff = Bind("gw_storage_coeff_1", false);
    gwKx = Bind("gw_k_x_1", false);
    gwKy = Bind("gw_k_y_1", false);
    elevation = (*gridTable)[2].grid;
    if (!elevation) elevation = Bind("[elevation_model]", true);

    if (clayUse == 1) clayDepth = Bind("clay_depth", true);
    if (drainageUse == 1) {
        drainageDepth = Bind("drainage_depth", true);
        drainageDistance = Bind("drainage_distance", true);
    }
    if (pond_use == 1) {
        maxPondingStorage = Bind("max_ponding_storage", true);
        // The input is in m, the soil columns work in mm.
        for (long r = 1; r <= domain.nrows; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (maxPondingStorage[r][c] != domain.nodata) maxPondingStorage[r][c] *= 1000.0;
        MpiDistributeGrid(0, maxPondingStorage);
    }
    snowSolid = Bind("snowstorage_solid", false);
    flowTimes = Bind("flow_times", false);
    if (!flowTimes) log_entry(*log, kNoFlowTimes);
    if (heatTransferMethod > 0) {
        airTemperature = Bind("temperature", true);
        lowerBoundaryTemperature = Bind("T_Lower_Boundary_Condition", false);
        heatFluxLowerBoundaryGrid = Bind("HeatFlux_Lower_Boundary_Condition", false);
        heatFluxLowerBoundary = heatFluxLowerBoundaryGrid != nullptr;
    }
    if (arcVegSwitch) {
        iceWedgeUpperDepth = Bind("IceWedgeUpperDepth", true);
        iceWedgeLowerDepth = Bind("IceWedgeLowerDepth", true);
        const MultilayerLanduseTable* m = multilayerLanduseTable;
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
            {&arcVegFraction, "ArcVeg_Fraction_",
             "ERROR in initializing interception: [ArcVegIntegration] is active but there are no or not all fraction "
             "grids found as standard grids (ArcVeg_Fraction_1..n according to the number of land use layers)"},
            {&arcVegBiomass, "ArcVeg_Biomass_",
             "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all biomass grids "
             "found as standard grids (ArcVeg_Biomass_1..n according to the number of land use layers)"},
            {&arcVegRetrans, "ArcVeg_Retrans_",
             "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all Retrans grids "
             "found as standard grids (ArcVeg_Retrans_1..n according to the number of land use layers)"},
        };
        for (const Family& family : arcVeg) {
            family.grids->assign(layers, nullptr);
            if (L < 1) fail(*log, 1400, family.message);
            for (int l = 1; l <= L; ++l) {
                (*family.grids)[l] = Bind(family.name + std::to_string(l), false);
                if (!(*family.grids)[l]) fail(*log, 1400, family.message);
            }
        }
    }
    if (irrigationTable) irrigationCodes = Bind("irrigation_codes", true);
    etrToEtp = Bind("ETR2ETP", false);
    siltingUpInput = Bind("DirectRunoffSiltingUp", false);
    if (!siltingUpInput) {
        siltingUpInput = Bind("SurfStorSiltingUp", false);
        siltingUpStorageInput = siltingUpInput != nullptr;
    }
    iceFirn = Bind("ice_firn", false);
    glacierMassBalance = Bind("GlacierMassBalance", false);
    glacierizedCells = Bind("GlacierizedCells", false);
    glacierizedCellsOld = Bind("GlacierizedCellsOld", false);
}

ZoneStatistic* unsatzonmodellklasse::MakeStatistic(const OutputItem& file, int precision, const std::string& title,
                                                  StatisticTableEntry* table, int tableSize) {
    auto s = std::make_unique<ZoneStatistic>();
    s->zones.assign(soilZoneTable.begin(), soilZoneTable.end());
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
    const FileNames& n = files;
    gwstandStatistic = MakeStatistic(n.gwstandStat, 5, "groundwater level [m below surface] (GWSTAND)", table, size);
    gwnStatistic = MakeStatistic(n.gwnStat, 5, "groundwater recharge per zone [mm] (GWN)", table, size);
    sb1Statistic = MakeStatistic(n.sb1Stat, 5, "rel. soil moisture 0..root depth per zone ", table, size);
    sb2Statistic = MakeStatistic(n.sb2Stat, 5, "abs. soil moisture 0..profile depth per zone ", table, size);
    rootStatistic = MakeStatistic(n.rootStat, 5, "root depth [mm per zone] ", table, size);
    infexStatistic = MakeStatistic(n.infexStat, 5, "Infiltration excess [mm per zone]  ", table, size);
    qdStatistic = MakeStatistic(n.qdStat, 6, "direct discharge [mm per Zone] (QD)", table, size);
    qiStatistic = MakeStatistic(n.qiStat, 6, "Interflow [mm per zone]", table, size);
    qbStatistic = MakeStatistic(n.qbStat, 6, "base flow [mm per Zone]", table, size);
    qgStatistic = MakeStatistic(n.qgStat, 6, "total runoff [mm per zone] (sum of QB, QI und QD)", table, size);
    macroStatistic = MakeStatistic(n.macroStat, 6, "macropore_infiltration_per_zone_[mm] ", table, size);
    infiltStatistic = MakeStatistic(n.infiltStat, 6, "total_infiltration_per_zone_[mm] ", table, size);
    if (solutionMethod == 3)
        substepsStatistic = MakeStatistic(n.substepsStat, 6, "Number_of_Substeps_per_Time_Step[-] ", table, size);
    if (heatTransferMethod > 0)
        thawDepthStatistic = MakeStatistic(n.temperStat, 5, "soil thaw depth [m] ", table, size);
    if (drainageUse == 1)
        qdrainStatistic = MakeStatistic(n.qdrainStat, 5, "drainage discharge [mm per zone] (QDRAIN)", table, size);
    if (pond_use == 1)
        pondStatistic = MakeStatistic(n.pondStat, 5, "ponding water storage content [mm per zone]  ", table, size);
}

double** unsatzonmodellklasse::NewGrid(double valid, double other, long extraRows) {
    const long first = domain.firstRow - extraRows, last = domain.lastRow + extraRows;
    double** grid = matrix(first, last, 1, domain.ncols, domain.nrows + extraRows);
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = first; r <= last; ++r) {
        double* row = grid[r];
        std::fill(row + 1, row + domain.ncols + 1, other);
        if (r < domain.firstRow || r > domain.lastRow) continue;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (ValidCell(r, c)) row[c] = valid;
    }
    return grid;
}

double*** unsatzonmodellklasse::NewStack(int levels, double valid, double other) {
    double*** stack = matrix_3d(domain.firstRow, domain.lastRow, 1, domain.ncols, levels, domain.nrows);
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = 1; c <= domain.ncols; ++c) {
            const double v = c >= validColumns[r].first && c <= validColumns[r].last && ValidCell(r, c) ? valid : other;
            std::fill(stack[r][c], stack[r][c] + levels + 1, v);
        }
    }
    return stack;
}

int unsatzonmodellklasse::RegisterOwn(const std::string& fileName, double** grid, double*** stack, int levels,
                                      const std::string& name, int writeCode, long extraRows) {
    const OwnedGrids::Listing listing{fileName, name, writeCode, levels};
    const long first = domain.firstRow - extraRows, last = domain.lastRow + extraRows;
    if (nextEntry == 0) {
        ownedGrids.SearchFrom(1);
        nextEntry = ownedGrids.Adopt(grid, stack, first, last, listing, "no more free grids in memeory, (max. ",
                              kGridTableLimit, ")!");
        return nextEntry++;
    }
    // Later grids go on from the last one; a full table is RegisterGrid's refusal.
    const int free = gridTable->FreeEntry(nextEntry);
    nextEntry = free ? free : kGridTableLimit;
    ownedGrids.AdoptAt(nextEntry, grid, stack, first, last, listing);
    return nextEntry++;
}

bool unsatzonmodellklasse::Owns(const void* gridOrStack) const {
    for (const OwnedGrids::Entry& e : ownedGrids.entries())
        if (static_cast<const void*>(e.grid) == gridOrStack ||
            (e.stack && static_cast<const void*>(e.stack) == gridOrStack))
            return true;
    return false;
}

double** unsatzonmodellklasse::ReadStateGrid(const OutputItem& file) {
    double** grid = nullptr;
    ReadGrid(file.name, &grid, 0, true, true, domain.nodata, false, false, 0, false, false);
    return grid;
}

double*** unsatzonmodellklasse::ReadStateStack(const OutputItem& file, int expectedLevels, bool inundationHelper) {
    double*** stack = nullptr;
    const int levels = ReadStack(file.name, &stack, true);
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

void unsatzonmodellklasse::RegisterOwnGrids() {
    const int m = maxLayerCount;
    const double nodata = domain.nodata;
    const bool readState = readStorageGrids == 1 || readStorageGrids == 3;
    const FileNames& n = files;
    auto stack = [&](const OutputItem& file, const char* name, double valid, double other, bool state) {
        double*** s = state && readState ? ReadStateStack(file, m, false) : NewStack(m, valid, other);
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

    theta = stack(n.theta, "theta", 0.0, nodata, true);
    geodeticHeads = stack(n.hgeo, "geodetic_heads", 0.0, nodata, true);
    hydraulicHeads = stack(n.hh, "hydraulic_heads", 0.0, nodata, true);
    if (heatTransferMethod > 0) {
        if (!lowerBoundaryTemperature) {
            const std::string fileName = unsatzon::format_text("%s_%.03d", "T_Lower_Boundary_Condition", processNumber);
            lowerBoundaryTemperature = grid(fileName, "T_Lower_Boundary_Condition", 0, 0.0, nodata);
            ownLowerBoundary = true;
        }
        soilTemperature = stack(n.temper, "Soil_Temperature_Stack", 0.0, nodata, true);
        if (!readState) initTemperatureProfile = true;
    }
    if (arcVegSwitch) {
        excessIceFactor = stack(n.excessIce, "ExcessIceFactor", nodata, nodata, true);
        double*** helper = readState ? ReadStateStack(n.avinhlp, 8, true) : NewStack(8, 0.0, nodata);
        RegisterOwn(n.avinhlp.name, NewGrid(0.0, nodata), helper, 8, "AVINHLP", n.avinhlp.code);
        avInundationHelper = helper;
        avGDD = stateGrid(n.avgdd, "AVGDD", readState);
        avInMax7DAvg = stateGrid(n.avinmax7, "AVINMAX7DAVG", readState);
        avTDAvg = stateGrid(n.avtdavg, "AVTDAVG", readState);
        avInDAvg = stateGrid(n.avindavg, "AVINDAVG", readState);
        avSnowFree = stateGrid(n.avsnowfree, "AVSNOWFREE", readState);
        avSON = stateGrid(n.avson, "AVSON", readState);
    }
    groundwaterDistance = readStorageGrids >= 1 && readStorageGrids <= 3 ? ReadStateGrid(n.gwstand)
                                                                        : NewGrid(0.0, 0.0);
    RegisterOwn(n.gwstand.name, groundwaterDistance, nullptr, 1, "groundwater_distance", n.gwstand.code);
    groundwaterLevel = stateGrid(n.gwlevel, "groundwater_level", readState);
    thetaInGroundwaterLevel = stateGrid(n.gwtheta, "Theta_in_GWLEVEL", readState);
    baseflow = stateGrid(n.deltagw, "baseflow", readState);
    if (pond_use == 1)
        pondingStorage = stateGrid(n.pond, "ponding_storage", readStorageGrids >= 1 && readStorageGrids <= 3);
    qDown = stack(n.qunten, "q_down", 0.0, nodata, false);
    if (heatTransferMethod > 0) soilSE = stack(n.seStack, "Soil_SE_Stack", 0.0, nodata, false);
    qDownExt = NewGrid(0.0, nodata);
    RegisterOwn("q_downext", qDownExt, nullptr, m, "q_downext", 0);
    sb1Grid = grid(n.sb05.name, "SB_1_grid", n.sb05.code, 0.0, nodata);
    meanThetaInRootZone = grid("MeanThetaInRootZone", "MeanThetaInRootZone", 0, 0.0, nodata);
    if (irrigationTable) {
        irrigationAmounts = grid(n.irrig.name, "irrigation_amounts", n.irrig.code, 0.0, nodata);
        maxPumping = grid("Max_Pumping", "Max_Pumping", 0, 0.0, nodata);
        sbLow = grid("SBLOW_grid", "SBLOW_grid", 0, nodata, nodata);
        sbHigh = grid("SBHIGH_grid", "SBHIGH_grid", 0, nodata, nodata);
        if (!etrToEtp) {
            etrToEtp = grid("", "ETR2ETP", 0, 1.0, nodata);
            ownEtrToEtp = true;
        }
    }
    gwTableExtern = grid("GWTableExtern", "GWTableExtern", 0, 0.0, 0.0);
    balance = grid("Balance", "Balance", 0, 0.0, 0.0);
    tangensBeta = grid("tangens_beta", "tangens_beta", 0, 0.0, nodata);
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            // The set-up's slope is nodata along the raster border: a flat cell, not a huge angle.
            const double slope = slopeAngle[r][c];
            tangensBeta[r][c] = slope == nodata ? 0.0 : kPi / 180.0 * slope;
        }
    sb2Grid = grid(n.sb1.name, "SB_2_grid", n.sb1.code, 0.0, nodata);
    macroporeInfiltration = grid(n.macropore.name, "macropore_infiltration", n.macropore.code, 0.0, nodata);
    if (solutionMethod == 3)
        numberOfSubsteps = grid(n.substeps.name, "number_of_substeps", n.substeps.code, 0.0, nodata);
    rootGrid = grid(n.wurz.name, "ROOTgrid", n.wurz.code, 0.0, nodata);
    groundwaterRecharge = grid(n.gwn.name, "groundwater_recharge", n.gwn.code, 0.0, nodata);
    capillaryUprise = grid(n.uprise.name, "Capillar_Uprise", n.uprise.code, 0.0, nodata);
    percolation = grid(n.percol.name, "Percolation", n.percol.code, 0.0, nodata);
    directflow = grid(n.qd.name, "directflow", n.qd.code, 0.0, nodata);
    interflow = grid(n.qi.name, "interflow", n.qi.code, 0.0, nodata);
    infiltrationExcess = grid(n.infex.name, "infiltration_excess", n.infex.code, 0.0, nodata);
    totalInfiltration = grid("total_infiltration", "total_infiltration", 0, 0.0, nodata);
    infiltrationSaturation = grid(n.satt.name, "infiltration_saturation", n.satt.code, 0.0, nodata);
    if (heatTransferMethod > 0) {
        if (gwKx && gwKy) {
            frozenSoilInGroundwater = NewGrid(0.0, nodata, 1);
            RegisterOwn("frozenSoilInGroundwater", frozenSoilInGroundwater, nullptr, 1, "frozenSoilInGroundwater", 0,
                        1);
        }
        thawDepth = NewGrid(0.0, nodata, 1);
        RegisterOwn(n.thawdepth.name, thawDepth, nullptr, 1, "ThawDepthTMod", n.thawdepth.code, 1);
    }
    if (drainageUse == 1) {
        drainageFlow = grid(n.qdrain.name, "drainage_flow", n.qdrain.code, 0.0, nodata);
        drainageLevel = grid("drainage_level", "drainage_level", 0, 0.0, nodata);
    }
    if (arcVegSwitch) {
        avPGP = grid(n.avpgp.name, "AVPGP", n.avpgp.code, 0.0, 0.0);
        const int L = landuseLayerCount;
        avInScal = NewStack(L, 0.0, nodata);
        RegisterOwn(n.avinscal.name, NewGrid(0.0, nodata), avInScal, L, "AVINSCAL", n.avinscal.code);
        avNMinTot = grid(n.avnmintot.name, "AVNMINTOT", n.avnmintot.code, 0.0, 0.0);
        // The vegetation core keeps six values per cell whatever the layer count.
        avNMin = NewStack(std::max(L, 5), 0.0, nodata);
        RegisterOwn(n.avnmin.name, NewGrid(0.0, nodata), avNMin, L, "AVNMIN", n.avnmin.code);
    }
}

void unsatzonmodellklasse::BindAfterRegistration() {
    if (heatTransferMethod > 0 && frozenSoilInGroundwater) {
        colmationFrozen = Bind("gw_1_colmation_frozen", false);
        colmationUnfrozen = Bind("gw_1_colmation_unfrozen", false);
        gwColmation = Bind("gw_kolmation_1", true);
    }
}

// Every cell that copies a master must find one; checked once, not per step.
void unsatzonmodellklasse::CheckHydrologicResponseUnits() {
    const long units = hydrologicResponseUnits ? static_cast<long>(hydrologicResponseUnits->size()) : 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c) || hruMaster[r][c] != domain.nodata) continue;
            const double u = hruGrid[r][c];
            const long unit = std::isfinite(u) && u >= 0.0 && u < 2e9 ? static_cast<long>(u) : -1;
            bool ok = unit >= 1 && unit < units && (*hydrologicResponseUnits)[static_cast<size_t>(unit)];
            if (ok) {
                const HydrologicResponseUnit& h = *(*hydrologicResponseUnits)[static_cast<size_t>(unit)];
                ok = h.masterRow >= domain.firstRow && h.masterRow <= domain.lastRow && h.masterColumn >= 1 &&
                     h.masterColumn <= domain.ncols;
            }
            if (!ok)
                fail(*log, 33, "the cell (row ", r, ", column ", c, ") of ", moduleName,
                     " names the hydrologic response unit ", u, ", which has no master cell");
        }
}

void unsatzonmodellklasse::ReleaseAll(bool unregister) {
    ReleaseRowZero();
    ReleaseRiverExchange(unregister);
    for (auto& s : statistics) s->statistic->Release();
    statistics.clear();
    gwstandStatistic = gwnStatistic = sb1Statistic = sb2Statistic = rootStatistic = infexStatistic = qdStatistic =
        qiStatistic = qbStatistic = qgStatistic = macroStatistic = infiltStatistic = substepsStatistic =
            thawDepthStatistic = qdrainStatistic = pondStatistic = glacierStatistic = nullptr;
    ownedGrids.ReleaseAll(unregister);
    ReleasePreSpinUp(unregister);
    theta = geodeticHeads = hydraulicHeads = qDown = soilTemperature = soilSE = excessIceFactor =
        avInundationHelper = avInScal = avNMin = nullptr;
    if (ownLowerBoundary) lowerBoundaryTemperature = nullptr;
    if (ownEtrToEtp) etrToEtp = nullptr;
    ownEtrToEtp = false;
    ownLowerBoundary = false;
    avGDD = avInMax7DAvg = avTDAvg = avInDAvg = avSnowFree = avSON = avPGP = avNMinTot = nullptr;
    groundwaterDistance = groundwaterLevel = thetaInGroundwaterLevel = baseflow = pondingStorage = qDownExt =
        sb1Grid = meanThetaInRootZone = irrigationAmounts = maxPumping = sbLow = sbHigh = gwTableExtern = balance =
            tangensBeta = sb2Grid = macroporeInfiltration = numberOfSubsteps = rootGrid = groundwaterRecharge =
                capillaryUprise = percolation = directflow = interflow = infiltrationExcess = totalInfiltration =
                    infiltrationSaturation = frozenSoilInGroundwater = thawDepth = drainageFlow = drainageLevel =
                        nullptr;
    qbottomBuffer = thetaBuffer = hhydBuffer = otherBuffer = etrBuffer = interflowBuffer = temperatureBuffer =
        SinglePointBuffer();
}

void unsatzonmodellklasse::Cleanup() {
    FreeTracers();
    ReleaseAll();
    modelobject::Cleanup();
}
