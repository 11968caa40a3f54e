// Glacier set-up: the section "[ice_firn]", the per-subbasin parameter
// tables, the glacier statistics and grids, the subbasin shares and, for the
// dynamic methods, the glacier list with its volume-area state.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/control_scan.h"
#include "core/error.h"
#include "core/table_rows.h"
#include "framework/control_file_session.h"
#include "framework/grid_table.h"
#include "gridio/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"
#include "tables/subbasin_table.h"

// The soil-zone value is truncated to an index into soilZoneIndex, so 3.7 reads as code 3. Nodata,
// negative values, NaN (through !(v >= 0)) and codes above soilZoneMaxCode all give 0, which means
// no subbasin.
int schneemodellklasse::SubbasinOf(int r, int c) const {
    const double v = soilZoneGrid[r][c];
    if (v == domain.nodata || !(v >= 0.0) || v > soilZoneMaxCode) return 0;
    return soilZoneIndex[static_cast<size_t>(v)];
}

// ------------------------------------------------------------ the section

void schneemodellklasse::GlacierSettings(GlacierItems& items, StatisticTableEntry* table, int size) {
    {
        // The session lives only for this block, so the section is read and the file closed before
        // any statistic is created.
        ControlFileSession file(*this);
        SeekSection("[ice_firn]", true);
        ReadGlacierSection(items);
        file.Close("cannot close ", controlFilePath);
    }
    // The statistics use the names and codes just read from the section.
    firnMeltStat = MakeSubbasinStatistic(items.firnMeltStat, 5, "glacier_melt_from_firn_areas__", table, size);
    iceMeltStat = MakeSubbasinStatistic(items.iceMeltStat, 5, "glacier_melt_from_ice_areas__", table, size);
    snowOnIceStat = MakeSubbasinStatistic(items.snowOnIceStat, 5, "snow_melt_from_ice_areas__", table, size);
    glacierTotalStat = MakeSubbasinStatistic(items.glacierStat, 5, "glacier_melt_total(firn+ice)__", table, size);
    // This takes the zones of the statistic appended just before, so it must stay directly after
    // the total statistic is made.
    glacierTotalZones = &statistics.back()->zones;
    storageWithoutGlacierStat =
        MakeStatistic(items.storageStat, 3, "snow_storage_in_mm_WITHOUT_GLACIERS_", table, size);
    // Mean and amplitude describe the span between the min and max factors, for example min 1 and
    // max 3 give mean 2 and amplitude 1. Only subbasins 1..soilZoneCount are filled here; index 0
    // keeps the zero from ReadGlacierSection.
    for (int k = 1; k <= soilZoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        AiceMean[i] = Aice_min[i] + (Aice_max[i] - Aice_min[i]) / 2.0;
        AiceAmplitude[i] = (Aice_max[i] - Aice_min[i]) / 2.0;
        AsnowMean[i] = Asnow_min[i] + (Asnow_max[i] - Asnow_min[i]) / 2.0;
        AsnowAmplitude[i] = (Asnow_max[i] - Asnow_min[i]) / 2.0;
    }
    // Only methods 2, 12 and 13 need the radiation grid, and it must exist under one of the three
    // names.
    glacierRadiationMethod = glacierMethod == 2 || glacierMethod == 12 || glacierMethod == 13;
    if (glacierRadiationMethod)
        glacierRadiation = (*gridTable)[RequireOneOfThreeGrids("global_radiation", "Ieff_max", "ungueltiger_Name")].grid;
    // The check runs first, so every glacier cell that the share counts has a subbasin.
    CheckGlacierSubbasins();
    BuildSubbasinGlacierShare();
    // Firn and mass-balance statistics exist only for the dynamic methods (11 to 13).
    if (glacierMethod > 10) {
        firnStat = MakeSubbasinStatistic(items.firnStat, 4, "WE_in_firn_[mm_per_subbasin]", table, size);
        massBalanceStat =
            MakeSubbasinStatistic(items.massBalanceStat1, 5, "glacier_mass_balance_[mm_per_subbasin]", table, size);
        massBalanceGlacierStat = MakeSubbasinStatistic(items.massBalanceStat2, 5,
                                                       "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", table, size);
    }
    // These sums are sized like the parameter tables, one slot per subbasin plus index 0.
    const size_t n = static_cast<size_t>(soilZoneCount) + 1;
    iceSums.assign(n, ZoneRecord{});
    firnSums.assign(n, ZoneRecord{});
    snowOnIceSums.assign(n, ZoneRecord{});
}

void schneemodellklasse::ReadGlacierSection(GlacierItems& n) {
    FILE* f = controlFile;
    // A method above 100 asks for per-subbasin tables and is reduced by 100, so 112 becomes method
    // 12 with tables.
    ReadControlValue(f, glacierMethod, "Glacier-Method for ");
    if (glacierMethod > 100) {
        glacierTablesPerSubbasin = true;
        glacierMethod -= 100;
    }
    if (glacierMethod != 1 && glacierMethod != 2 && glacierMethod != 11 && glacierMethod != 12 && glacierMethod != 13)
        fail(*log, 80, "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
                       "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or "
                       "13 (dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in "
                       "the snow model)");
    debrisGrid = OptionalGrid("debris_on_glaciers");
    // Static methods read one fraction grid. Dynamic ones need fractions and glacier codes over
    // every row, because their state covers the whole grid.
    if (glacierMethod < 10) {
        glacierFraction = Grid("ice_firn");
    } else {
        wholeGridState = true;
        stateRowFirst = 1;
        stateRowLast = domain.nrows;
        glacierFraction = Grid("GlacierizedCells");
        glacierCodes = Grid("GlacierCodes");
        CheckDynamicGlacierGrids();
    }

    // Every table is sized and zeroed before reading, so both parameter paths can index
    // 0..soilZoneCount.
    const size_t count = static_cast<size_t>(soilZoneCount) + 1;
    for (std::vector<double>* a :
         {&DDFice, &DDFfirn, &DDFsnow, &MF, &Aice_min, &Aice_max, &Asnow_min, &Asnow_max, &kice_els, &kfirn_els,
          &ksnow_els, &Qice_els, &Qfirn_els, &Qsnow_els, &firn_base, &deltafirnper100m, &AiceMean, &AiceAmplitude,
          &AsnowMean, &AsnowAmplitude, &stepAsnow, &stepAice, &iceMeltInput, &firnMeltInput, &snowMeltInput})
        a->assign(count, 0.0);
    ReadGlacierParameters();

    // Each call takes the next entry of the section, so the order of these reads must match the
    // file.
    read_grid_item(*this, f, n.firnGrid, "name of the firn grid for ", "write code for firn grid for ");
    read_statistic_item(*this, f, n.firnMeltStat, "name of the qfirn-statistic-file for ");
    read_grid_item(*this, f, n.iceGrid, "name of the ice grid for ", "write code for ice grid for ");
    read_statistic_item(*this, f, n.iceMeltStat, "name of the qice-statistic-file for ");
    read_statistic_item(*this, f, n.glacierStat, "name of the qglac-statistic-file for ");

    // Example: "qglac.txt" gives "qglac_qsgl_.txt", and "qglac" gives "qglac_qsgl_". Only the last
    // dot counts.
    if (glacierMethod < 10) {
        // A name without an extension gets the tag at its end, as layer names do.
        const std::string& name = n.glacierStat.name;
        const size_t dot = name.rfind('.');
        n.snowOnIceStat.name = dot == std::string::npos ? name + "_qsgl_"
                                                        : name.substr(0, dot) + "_qsgl_" + name.substr(dot);
        n.snowOnIceStat.code = n.glacierStat.code;
        return;
    }
    // Everything from here on is read only for the dynamic methods.
    read_statistic_item(*this, f, n.snowOnIceStat, "name of the qSnowOnGlac-statistic-file for ");
    ReadControlValue(f, readGlacierGrids, "read grid parameter for glacier model ");
    double base = 0.0, delta = 0.0;
    if (!scan_int(f, firn_levels) || !scan_double(f, base) || !scan_double(f, delta))
        fail(*log, 80, "\n------------- Fatal Error: -------------\n",
             "Could not read the three parameters firn_levels (int),\n",
             "firn_base (double), and deltafirnper100m (double)  \n", "for dynamic glacier modelling ");
    skip_rest_of_line(f);
    // A stack of levels 0..firn_levels per cell: a count from the file must stay sane.
    if (firn_levels < 0 || firn_levels > 1000)
        fail(*log, 80, "\n------------- Fatal Error: -------------\n", "firn_levels ", firn_levels,
             " must lie between 0 and 1000 for dynamic glacier modelling ");
    // The values from the section always go to index 0. With per-subbasin tables, entries 1 and
    // above keep the values that ReadGlacierParameters has already read, so they are not
    // overwritten here.
    firn_base[0] = base;
    deltafirnper100m[0] = delta;
    if (!glacierTablesPerSubbasin)
        for (size_t k = 1; k < count; ++k) {
            firn_base[k] = base;
            deltafirnper100m[k] = delta;
        }
    // The evaluation day and month are only read here; their ranges are not checked in this
    // function.
    if (!scan_int(f, GMBEvalDay) || !scan_int(f, GMBEvalMonth))
        fail(*log, 80, "\n------------- Fatal Error: -------------\n",
             "Could not read the two parameters GMBEvalDay (int 1...31)\n",
             "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
    skip_rest_of_line(f);
    // Volume-area scaling factor and exponent, band count and extra weight of band 0, all read
    // from one line.
    if (!scan_double(f, VAscaling) || !scan_double(f, VAexponent) || !scan_int(f, numElevBands) ||
        !scan_int(f, extraWeightFactorBand0))
        fail(*log, 80, "\n------------- Fatal Error: -------------\n",
             "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n",
             "for Volume-Area-Relation in dynamic glacier modelling ");
    skip_rest_of_line(f);
    read_grid_item(*this, f, n.firnStack, "name of the firn stack for ", "write code for the firn stack in ");
    read_statistic_item(*this, f, n.firnStat, "name of the firn-statistic-file for ");
    read_grid_item(*this, f, n.massBalanceGrid, "name of the glacier mass balance grid for ",
                   "write code for glacier mass balance grid in ");
    read_grid_item(*this, f, n.oldMassBalanceGrid, "name of the glacier mass balance grid (old reference) for ",
                   "write code for glacier mass balance grid (old reference) in ");
    read_statistic_item(*this, f, n.massBalanceStat1, "name of the glacier mass balance statistics file (1) for ");
    read_statistic_item(*this, f, n.massBalanceStat2, "name of the glacier mass balance statistics file (2) for ");
    ReadControlValue(f, globalDebrisScaling,
                     "global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
    read_statistic_item(*this, f, n.storageStat, "name of the snow statistics for snow on glacier for ");
    read_grid_item(*this, f, n.solidGrid,
                   "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
                   "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in ");
    read_grid_item(*this, f, n.liquidGrid,
                   "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
                   "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in ");
    read_grid_item(*this, f, n.totalGrid, "name of the snow storage grid (total on glacierized fraction of cell) for ",
                   "write code for snow storage grid (total on glacierized fraction of cell) in ");
    read_grid_item(*this, f, n.meltGrid,
                   "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
                   "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
    read_grid_item(*this, f, n.surfTempGrid,
                   "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
                   "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in ");
    read_grid_item(*this, f, n.snowTempGrid,
                   "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
                   "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in ");
    read_grid_item(*this, f, n.evaporationGrid,
                   "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
                   "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in ");
    double maxPack = 0.0, relSize = 0.0;
    // The pair is optional. When it cannot be read, the defaults 1000 and 0.25 apply and a warning
    // is logged.
    if (scan_double(f, maxPack) && scan_double(f, relSize)) {
        maxSnowPackToCreateGlacier = maxPack;
        relSizeNewGlacier = relSize;
        skip_rest_of_line(f);
    } else {
        log_entry(*log, "WARNING: \n------------- warning: -------------\n",
                  "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n",
                  "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
                  "glaciers\n",
                  "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
                  "glacierized already, the rest is put into the glacier.\n",
                  "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
                  "encompasses 25% of the cell");
        maxSnowPackToCreateGlacier = 1000.0;
        relSizeNewGlacier = 0.25;
    }
}

void schneemodellklasse::ReadGlacierParameters() {
    std::vector<double>* tables[] = {&DDFice,   &DDFfirn,   &DDFsnow,   &MF,       &Aice_min,  &Aice_max,
                                     &Asnow_min, &Asnow_max, &kice_els,  &kfirn_els, &ksnow_els, &Qice_els,
                                     &Qfirn_els, &Qsnow_els, &firn_base, &deltafirnper100m};
    // The names follow the order of tables, and both the error texts and the table rows use this
    // order.
    static const char* const kNames[16] = {"DDFice",    "DDFfirn",   "DDFsnow",   "MF",        "Aice_min",
                                           "Aice_max",  "Asnow_min", "Asnow_max", "kice_els",  "kfirn_els",
                                           "ksnow_els", "Qice_els",  "Qfirn_els", "Qsnow_els", "firn_base",
                                           "deltafirnper100m"};
    // Melt factors, storage constants and stores hold nothing below 0; the
    // radiation factors, the firn's base and its change with height may be
    // negative.
    auto lowest = [](int i) { return (i >= 4 && i <= 7) || i >= 14 ? -TableRows::kNoBound : 0.0; };
    // The subbasin table maps each listed code to its index, giving 0 for codes outside
    // 1..soilZoneMaxCode. Each ReadValues call replaces a whole vector, in kNames order, with
    // lowest(i) as the lower bound, so for example Aice_max (i = 5) may be negative. The listed
    // codes and the table's column layout are kept for later use.
    if (glacierTablesPerSubbasin) {
        std::vector<long> codes(static_cast<size_t>(soilZoneCount) + 1, 0);
        for (int k = 1; k <= soilZoneCount; ++k) codes[static_cast<size_t>(k)] = static_cast<long>(soilZoneTable[static_cast<size_t>(k)].code);
        TableRows rows(*log, 10, controlFilePath, "[" + moduleName + "]");
        SubbasinTable table(controlFile, rows, moduleName, controlFilePath, codes, [&](long code) {
            return code > 0 && code <= soilZoneMaxCode ? soilZoneIndex[static_cast<size_t>(code)] : 0;
        });
        table.ReadCodes();
        listedSubbasinCodes.assign(table.Listed().begin(), table.Listed().end());
        listedSubbasinColumn = table.Columns();
        for (int i = 0; i < 16; ++i)
            *tables[i] = table.ReadValues(
                [&](long code) { return std::string(kNames[i]) + " of subbasin " + std::to_string(code); }, lowest(i),
                TableRows::kNoBound);
        // The return leaves the single-value path below unused.
        return;
    }
    // Only the first 14 tables are read here; firn_base and deltafirnper100m come from later in
    // the section.
    const char* labels[] = {"DDFice  for ",        "DDFfirn for ",           "DDFsnow for ",
                            "MF  for ",            "Aice_min for ",          "Aice_max for ",
                            "Asnow_min for ",      "Asnow_max for ",         "kice_els for ",
                            "kfirn_els ",          "ksnow_els for ",         "initial Qice_els for ",
                            "initial Qfirn_els ",  "initial Qsnow_els for "};
    // One value for every subbasin, within the ranges of the per-subbasin tables.
    TableRows rows(*log, 17, controlFilePath, "[ice_firn]");
    for (int i = 0; i < 14; ++i) {
        std::vector<double>& t = *tables[i];
        skip_space(controlFile);
        // The row reader is placed at the value's file position, so a value out of range can be
        // reported where it stands.
        rows.AtPosition(controlFile, std::ftell(controlFile));
        ReadControlValue(controlFile, t[0], labels[i]);
        rows.Within(t[0], lowest(i), TableRows::kNoBound, kNames[i]);
        // Copies the single value to every subbasin.
        std::fill(t.begin() + 1, t.end(), t[0]);
    }
}

// ------------------------------------------------------------ grid checks

void schneemodellklasse::CheckDynamicGlacierGrids() {
    // Three rules are checked. Every glacier cell needs a code that is not nodata, there must be
    // at least one glacier cell, and at least one cell inside the soil zones must carry a code
    // above 0.
    const double nodata = domain.nodata;
    bool anyGlacier = false, anyCode = false;
    for (int r = stateRowFirst; r <= stateRowLast; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const double f = glacierFraction[r][c];
            if (f > 0.0) {
                anyGlacier = true;
                if (glacierCodes[r][c] == nodata)
                    fail(*log, 80, "\n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid "
                                   "having no valid value in \n",
                         "GlacierCodes", " (must be an integer ID for each separate glacier) at row ", r, " and col ",
                         c);
            }
            if (soilZoneGrid[r][c] != nodata && glacierCodes[r][c] > 0.0) anyCode = true;
        }
    if (!anyGlacier)
        fail(*log, 80, "\n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
                       "(all nodata or equal to 0)!");
    if (!anyCode) {
        // The grid's entry is looked up only for its file name in the message.
        const int i = FindGrid("GlacierCodes", true);
        fail(*log, 80, "\n----------- Fatal Error: ----------\nThe ", "GlacierCodes", " grid (",
             (*gridTable)[i].fileName.value_or(std::string()), ")contains nodata values only. \n",
             "Dynamic glacier modelling will not be possible without \n", "distinct glacier codes for each glacier");
    }
    // The yearly update changes both grids: a run that starts from this run's
    // state finds them only when this run writes them at its end.
    for (const char* name : {"GlacierizedCells", "GlacierCodes"}) {
        const GridEntry& e = (*gridTable)[FindGrid(name, true)];
        // Write codes 1, 3 and 8 pass without a warning.
        if (e.units == 1 || e.units == 3 || e.units == 8) continue;
        log_entry(*log, "WARNING: ", moduleName, ": the yearly glacier update changes the grid \"", name, "\" (",
                  e.fileName.value_or(std::string()),
                  "), which is not written at the end of the run (write code 3): a run starting from this run's "
                  "state would start from the glaciers this run started from");
    }
}

// A glacier cell of the model outside the soil-model subbasins would have no
// parameters and no runoff storage.
void schneemodellklasse::CheckGlacierSubbasins() {
    // Cells outside the zone grid or without glacier are skipped; a NaN fraction fails f > 0 and
    // is skipped too.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneGrid[r][c] == domain.nodata || !(glacierFraction[r][c] > 0.0)) continue;
            if (SubbasinOf(r, static_cast<int>(c)) == 0)
                fail(*log, 80, "the glacier cell in row ", r, ", column ", c, " of ", moduleName,
                     " lies outside the subbasins of \"zonegrid_soilmodel\" (value ", soilZoneGrid[r][c],
                     "): a glacier cell needs a subbasin for its parameters and runoff");
        }
}

// The share sums the glacierized and glacier-free parts of cells for each subbasin. A fraction
// above 1 counts as one whole glacier cell, a negative or NaN fraction as glacier-free. Example:
// fractions 0.25 and 1.5 give glacierized 1.25 and unglacierized 0.75.
void schneemodellklasse::BuildSubbasinGlacierShare() {
    SubbasinGlacierShare.assign(static_cast<size_t>(soilZoneCount) + 1, GlacierShare{});
    for (int r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Cells whose soil-zone value is not greater than nodata are skipped, NaN included.
            if (!(soilZoneGrid[r][c] > domain.nodata)) continue;
            const int k = SubbasinOf(r, static_cast<int>(c));
            if (k == 0) continue;
            GlacierShare& s = SubbasinGlacierShare[static_cast<size_t>(k)];
            const double f = glacierFraction[r][c];
            if (f > 1.0) {
                s.glacierized += 1.0;
                s.hasGlacier = 1;
            } else if (f < 0.0 || std::isnan(f)) {
                s.unglacierized += 1.0;
            } else {
                s.glacierized += f;
                s.unglacierized += 1.0 - f;
                if (f > 0.0) s.hasGlacier = 1;
            }
        }
}

zonalstatistic* schneemodellklasse::MakeSubbasinStatistic(const OutputItem& item, int precision,
                                                          const std::string& quantity, StatisticTableEntry* table,
                                                          int tableSize) {
    // The statistics list keeps the new entry, and the caller gets only a pointer to its
    // statistic.
    statistics.push_back(MakeZoneStatistic(item, precision, quantity, soilZoneTable.data(), soilZoneTable.size(),
                                           soilZoneCount, table, tableSize));
    return statistics.back()->statistic.get();
}

// ------------------------------------------------------------------ grids

double** schneemodellklasse::GlacierStateGrid(const std::string& name, const OutputItem& file) {
    // Unless grids are read (readGlacierGrids == 1), a new grid is built over the state rows from
    // the soil-zone grid.
    if (readGlacierGrids != 1)
        return OwnZoneGrid(name, file, soilZoneGrid, 0.0, domain.nodata, stateRowFirst, stateRowLast);
    double** rows = nullptr;
    // In read mode the grid comes from the state file named in file, and the registered rows are
    // returned.
    ReadStateGridFile(file.name, &rows, 1, true, true, 0.0, true, wholeGridState, 0, false);
    return Register(rows, file, name);
}

void schneemodellklasse::CreateFirnStack(const GlacierItems& n) {
    const double nodata = domain.nodata;
    if (readGlacierGrids == 1) {
        // The level count from the file replaces firn_levels; an empty stack or a negative count
        // is fatal.
        const int levels = ReadStateStackFile(n.firnStack.name, &firnStack, wholeGridState);
        if (!firnStack || levels < 0) fail(*log, 21, "cannot read the firn stack ", n.firnStack.name);
        firn_levels = levels;
    } else {
        firnStack = matrix_3d(stateRowFirst, stateRowLast, 1, domain.ncols, firn_levels, domain.nrows);
    }
    firnGrid = matrix(stateRowFirst, stateRowLast, 1, domain.ncols, domain.nrows);
    // The total grid and the level stack are registered together under one name.
    Register(firnGrid, n.firnStack, "firn_WE_stack", stateRowFirst, stateRowLast, firnStack, firn_levels);
    for (int r = stateRowFirst; r <= stateRowLast; ++r)
        for (int c = 1; c <= domain.ncols; ++c) {
            double* level = firnStack[r][c];
            if (readGlacierGrids == 1) {
                // For a stack that was read, the total grid takes level 0 from the file.
                firnGrid[r][c] = level[0];
                continue;
            }
            const int k = SubbasinOf(r, c);
            // Cells without a subbasin or without glacier get nodata on every level.
            if (soilZoneGrid[r][c] == nodata || k == 0 || !(glacierFraction[r][c] > 0.0)) {
                for (int i = 0; i <= firn_levels; ++i) level[i] = nodata;
                firnGrid[r][c] = nodata;
                continue;
            }
            const size_t i = static_cast<size_t>(k);
            // Level 0 holds the sum of levels 1..firn_levels. Example: elevation 3000, firn_base
            // 2500 and delta 0.2 give 100 per level, and with 3 levels level 0 is 300. Cells below
            // firn_base get 0.
            const double perLevel = std::max(0.0, (elevation[r][c] - firn_base[i]) * deltafirnper100m[i]);
            double sum = 0.0;
            for (int l = 1; l <= firn_levels; ++l) {
                level[l] = perLevel;
                sum += perLevel;
            }
            level[0] = sum;
            firnGrid[r][c] = sum;
        }
}

void schneemodellklasse::CreateGlacierGrids(const GlacierItems& n) {
    const double nodata = domain.nodata;
    auto created = [&](const std::string& name, const OutputItem& item) {
        return OwnZoneGrid(name, item, soilZoneGrid, 0.0, nodata, stateRowFirst, stateRowLast);
    };
    meltFromFirn = created("melt_from_firn", n.firnGrid);
    meltFromIce = created("melt_from_ice", n.iceGrid);
    // Static methods stop here with the two melt grids.
    if (glacierMethod < 10) return;

    CreateFirnStack(n);
    massBalance = GlacierStateGrid("GlacierMassBalance", n.massBalanceGrid);
    oldMassBalance = GlacierStateGrid("OldGlacierMassBalance", n.oldMassBalanceGrid);
    if (readGlacierGrids == 1)
        for (int r = stateRowFirst; r <= stateRowLast; ++r)
            for (int c = 1; c <= domain.ncols; ++c) {
                // After reading, a cell missing either the new or the old balance takes the
                // other's value, so each cell has both or neither.
                if (massBalance[r][c] == nodata && oldMassBalance[r][c] != nodata)
                    massBalance[r][c] = oldMassBalance[r][c];
                else if (oldMassBalance[r][c] == nodata && massBalance[r][c] != nodata)
                    oldMassBalance[r][c] = massBalance[r][c];
            }
    solidOnGlacier = GlacierStateGrid("SolidSnowStorage_onGlacier", n.solidGrid);
    liquidOnGlacier = GlacierStateGrid("LiquidSnowStorage_onGlacier", n.liquidGrid);
    totalOnGlacier = GlacierStateGrid("TotalSnowStorage_onGlacier", n.totalGrid);
    if (energyBalanceMethod) {
        auto temperature = [&](const std::string& name, const OutputItem& item) {
            // Outside read mode, a grid that already exists in the table is reused and is
            // otherwise created; in read mode the state file is read with kStateSnowTemperature.
            if (readGlacierGrids != 1)
                if (const int i = FindGrid(name, true)) return (*gridTable)[i].grid;
            if (readGlacierGrids != 1)
                return OwnZoneGrid(name, item, soilZoneGrid, 0.0, nodata, stateRowFirst, stateRowLast);
            double** rows = nullptr;
            ReadStateGridFile(item.name, &rows, 0, true, true, 0.0, false, false, 0, false, kStateSnowTemperature);
            return Register(rows, item, name);
        };
        surfTempOnGlacier = temperature("surftemp_onGlacier", n.surfTempGrid);
        snowTempOnGlacier = temperature("snowtemp_onGlacier", n.snowTempGrid);
        if (const int i = FindGrid("EnergyBalance_onGlacier", true))
            energyBalanceOnGlacier = (*gridTable)[i].grid;
        else
            energyBalanceOnGlacier = created("EnergyBalance_onGlacier", {"EnergyBalance_onGlacier", 0});
    }
    // The copies are filled once here over the state rows, so later changes to the live fraction
    // and code grids leave them as they were at set-up.
    auto copy = [&](const std::string& name, double** source) {
        double** rows = created(name, {name, 0});
        for (int r = stateRowFirst; r <= stateRowLast; ++r)
            for (int c = 1; c <= domain.ncols; ++c) rows[r][c] = source[r][c];
        return rows;
    };
    fractionOld = copy("GlacierizedCellsOld", glacierFraction);
    codesOld = copy("GlacierCodesOld", glacierCodes);
    snowMeltOnGlacier = created("SnowMelt_onGlacier", n.meltGrid);
    evaporationOnGlacier = created("SnowEvaporation_onGlacier", n.evaporationGrid);

    // The glacier list is started last, after all the grids above exist.
    StartGlacierList();
}

void schneemodellklasse::StartGlacierList() {
    // The list is emptied first, so a restart does not keep earlier glaciers.
    glaciers.clear();
    BuildGlacierList();
    InitialVolumeArea();
}

void schneemodellklasse::InitialVolumeArea() {
    for (auto& g : glaciers) {
        // VolumeFromArea floors the area at 0.01, and oldVolume starts equal to the resulting
        // volume.
        g->VolumeFromArea();
        g->oldVolume = g->volume;
        const double minimum = g->MinimumVolume();
        if (g->volume == 0.0) g->oldVolume = g->vaScaling * std::pow(std::max(g->oldArea, 0.0), g->vaExponent);
        // As in OldAreaFromOldVolume, oldArea comes from inverting oldVolume, and a volume at or
        // below the minimum volume is clamped to the minimum area and volume.
        if (minimum < g->oldVolume) {
            g->oldArea = std::pow(std::max(g->oldVolume, 0.0) / g->vaScaling, 1.0 / g->vaExponent);
        } else {
            g->oldArea = kMinimumGlacierArea;
            g->oldVolume = minimum;
        }
        // The bands are built from each glacier's elevation range, which must already be known at
        // this point.
        g->BuildBands();
    }
    CollectEdgeCells(-1);
}
