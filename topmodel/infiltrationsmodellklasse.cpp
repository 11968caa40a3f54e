/*
 * Runs a Green-Ampt type infiltration step ahead of the inherited soil model. Each step it works
 * out the fillable pore fraction of every cell, calls green_ampt_uptake, splits the water that
 * cannot enter into excess and macropore water, and lowers the water input before
 * bodenmodellklasse::RunStep runs. The constructor reads its own control section, which fixes the
 * step length; with the soil model on, it also claims two own grids and a zone statistic.
 * InfiltrationStep runs row blocks, possibly in parallel, and adds each block's sums into that
 * statistic. The per-cell uptake in taken and the saturation flags are read from the state block
 * at set-up and turned into pondingBlock at clean-up, while the grids still exist.
 */
#include "topmodel/infiltrationsmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text_functions.h"
#include "framework/control_file_session.h"
#include "framework/state_block.h"
#include "gridio/zonalstatistic.h"
#include "framework/grid_table.h"
#include "tables/soil_table.h"
#include "topmodel/green_ampt.h"


infiltrationsmodellklasse::infiltrationsmodellklasse(int& error, DiagnosticsLog& logRef,
                                                     StatisticTableEntry* statisticTable, int statisticTableSize,
                                                     const std::string& section, const ModelSettings& settings,
                                                     GridTable* table)
    : bodenmodellklasse(error, logRef, statisticTable, statisticTableSize, "soil_model", settings, table) {
    // A nonzero error from the base constructor leaves every member of this class at its default.
    if (error != 0) return;
    construct_reporting(error, [&] {
        SetInitialised(0);
        // Keeps at most the first 49 characters of the section name.
        infiltrationName = section.substr(0, 49);
        log_entry(*log, "initialisieren ", infiltrationName);
        ReadOwnSection(statisticTable, statisticTableSize);
        const int ice = FindGrid("ice_firn", false);
        // FindGrid gives a positive entry only when the grid exists; otherwise iceFirn stays null
        // and no cell counts as ice.
        iceFirn = ice > 0 ? (*gridTable)[ice].grid : nullptr;
    });
}

void infiltrationsmodellklasse::ReadOwnSection(StatisticTableEntry* statisticTable, int statisticTableSize) {
    ControlFileSession file(*this, "ERROR: error opening ", 28, ControlFileSession::Previous::kClose);
    SeekSection("[" + infiltrationName + "]", true);
    ReadControlValue(file.file(), switchValue, "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom ");
    // A switch of 1 with the soil model off stops the run with code 47; other nonzero switches
    // only read the section further.
    if (flowControl == 0 && switchValue == 1) {
        log_entry(*log,
                  "ERROR: ------------ Fehler in der Steuerdatei! ----------------\n"
                  "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
                  "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
                  "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
                  "abgearbeitet werden. Ende...");
        throw ErrorCode{47};
    }
    // Any nonzero switch reads the interval, output items and macropore fraction; grids and the
    // statistic are set up only when the soil model runs.
    if (switchValue != 0) {
        log_entry(*log, "file ", "infilt", ", compiled at ", __DATE__, ", ", __TIME__);
        double interval = 0.0;
        ReadControlValue(file.file(), interval, "Intervall fuer ");
        // The soil model converted its parameters with its own interval;
        // another one here would mix two time bases.
        if (flowControl != 0 && interval != timeStep)
            fail(*log, 17, "the time interval of [", infiltrationName, "] (", interval,
                 " minutes) differs from that of [soil_model] (", timeStep, " minutes)");
        // The negated comparison also rejects NaN, not just zero or negative intervals.
        if (!(interval > 0.0)) fail(*log, 17, "error in control file, Intervall fuer [", infiltrationName, "]: ", interval);
        // The section's interval replaces the soil model's step, e.g. 60 minutes gives 24 steps a
        // day, 15 gives 96; timeStepMinutes truncates, so 7.5 becomes 7.
        timeStep = interval;
        timeStepMinutes = static_cast<int>(interval);
        stepsPerDay = 1440.0 / interval;
        read_grid_item(*this, file.file(), excessItem, "Name des Infiltrations-Ueberschuss-Grids fuer ",
                       "Writegrid INFEX in ");
        read_statistic_item(*this, file.file(), excessStatItem, "Name des INFEXstatfiles fuer ");
        read_grid_item(*this, file.file(), saturationItem, "Name des Saettigungs-Merker-Grids fuer ",
                       "Writegrid Satt-Merker in ");
        ReadControlValue(file.file(), macroporeFraction, "Durch Makroporen versickernder Anteil P fuer ");
        if (flowControl != 0) {
            // The grid is borrowed; InfiltrationBlock overwrites it with f for every soil cell
            // each step.
            fillablePorosityGrid = (*gridTable)[RequireGrid("fillable_porosity")].grid;
            const int from = gridTable->FreeEntry();
            // An entry of 0 means no free grid is left; the run stops with code 12.
            if (from == 0) fail(*log, 12, "ERROR: no free grid in memeory at ", kGridTableLimit);
            own.SearchFrom(from);
            infiltrationExcessGrid = own.Grid({excessItem.name, "infiltration_excess", excessItem.code},
                                              "ERROR: no free grid in memeory at ", kGridTableLimit);
            saturationGrid = own.Grid({saturationItem.name, "infiltration_saturation", saturationItem.code},
                                      "ERROR: no free grid in memeory at ", kGridTableLimit);
            // Cells outside every zone hold nodata; all others start with no excess and
            // unsaturated.
            for (long r = 1; r <= domain.nrows; ++r)
                for (long c = 1; c <= domain.ncols; ++c)
                    infiltrationExcessGrid[r][c] = saturationGrid[r][c] =
                        zoneRows[r][c] == domain.nodata ? domain.nodata : 0.0;
            excessStatistic = MakeZoneStatistic(excessStatItem, 5, "Infiltrationueberschuss in mm je Zone  ",
                                                zoneTable.data(), zoneTable.size(), zoneCount, statisticTable,
                                                statisticTableSize);
            // Three doubles per zone slot 0..zoneCount in each row block: cell count, weighted
            // excess and weight.
            excessBlockSums.Assign(1, domain.nrows, static_cast<size_t>(zoneCount + 1) * 3);
            // Indexed r * (ncols + 1) + c with rows and columns from 1, e.g. ncols 4 puts cell
            // (2,3) at 13; row 0 and column 0 stay unused.
            taken.assign(static_cast<size_t>(domain.nrows + 1) * static_cast<size_t>(domain.ncols + 1), 0.0);
            // The state is read after the grids are zeroed, so cells missing from the block start
            // unponded.
            if (readStorageGrids != 0) ReadPondingState();
        }
    }
    file.Close("ERROR: error closing ", controlFilePath);
}

void infiltrationsmodellklasse::RunStep(StepDate date) {
    // The date is kept for the state block header that WriteStorageFile writes.
    currentDate = date;
    if (switchValue == 1 && flowControl != 0) {
        const double hours = GetMinToIntEndHours();
        // An output interval of 1 logs every step; 6 logs when hour plus the interval end hours is
        // a multiple of 6, e.g. 3 + 3; 0 or below never logs.
        if (outputInterval == 1 || (outputInterval > 0 && static_cast<long>(date.hour + hours) % outputInterval == 0))
            log_entry(*log, std::setw(20), infiltrationName, " ", date.day, ".", date.month, ".", date.year, " ",
                      date.hour, ". h ", "(time of meteo data)");
        // Infiltration comes before the soil step so that the soil step sees the lowered water
        // input and the excess.
        InfiltrationStep();
        excessStatistic->statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
        for (double** g : {infiltrationExcessGrid, saturationGrid}) {
            const int index = own.IndexOf(g);
            // Only grids registered in the grid table, with a positive index, are written.
            if (index > 0) WriteGridOutput(index, 0, 0);
        }
    }
    bodenmodellklasse::RunStep(date);
}

void infiltrationsmodellklasse::InfiltrationStep() {
    // The statistic is cleared before this step's block sums are added.
    excessStatistic->Reset();
    const long blocks = excessBlockSums.blocks();
    // Threads are used only with more than one block and a grid big enough for worth_threads.
    for_rows_dynamic_on(blocks > 1 && worth_threads(static_cast<long>(domain.nrows) * domain.ncols), 0, blocks - 1,
                        [&](long b) { InfiltrationBlock(b); });
    // The merge runs serially in block order, so the sums are added in the same order whatever the
    // thread schedule.
    for (long b = 0; b < blocks; ++b) {
        const double* s = excessBlockSums.Slice(b);
        for (int k = 0; k <= zoneCount; ++k) {
            ZoneRecord& z = excessStatistic->zones[static_cast<size_t>(k)];
            z.weightSum += s[3 * k];
            z.valueSum += s[3 * k + 1];
            z.areaSum += s[3 * k + 2];
        }
    }
}

void infiltrationsmodellklasse::InfiltrationBlock(long block) {
    // Each block writes only its own rows and its own slice of sums, so blocks need no locking.
    double* sums = excessBlockSums.Start(block);
    const double nodata = domain.nodata;
    const SoilTable* soils = soilTable;
    const long lastRow = excessBlockSums.LastRow(block, domain.nrows);
    for (long r = excessBlockSums.FirstRow(block); r <= lastRow; ++r) {
        const double* const zoneRow = zoneRows[r];
        const double* const iceRow = iceFirn ? iceFirn[r] : nullptr;
        const double* const lakeRow = lakeSwitch != 0 && lakeCodes ? lakeCodes[r] : nullptr;
        const double* const typeRow = soilTypes[r];
        const double* const sdRow = SD[r];
        const double* const suzRow = SUZ[r];
        const double* const sbRow = SB[r];
        const double* const nfkRow = nFK[r];
        const double* const root1Row = rootDepth[1][r];
        const double* const kRow = conductivity[r];
        const double* const weightRow = relCellArea ? relCellArea[r] : nullptr;
        double* const inputRow = waterInput ? waterInput[r] : nullptr;
        double* const fillRow = fillablePorosityGrid[r];
        double* const excessRow = infiltrationExcessGrid[r];
        double* const saturationRow = saturationGrid[r];
        double* const takenRow = taken.data() + static_cast<size_t>(r) * static_cast<size_t>(domain.ncols + 1);
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneRow[c] == nodata) continue;
            // w is the zone's slot in the sums, taken from zoneIndex by the zone code.
            const size_t w = static_cast<size_t>(zoneIndex[static_cast<size_t>(zoneRow[c])]);
            double excess = 0.0;
            double saturated = 0.0;
            double F = 0.0;
            // Glaciers and lakes take their water in themselves.
            if (!outside_soil(iceRow, lakeRow, c, nodata)) {
                const int soilType = static_cast<int>(typeRow[c]);
                // Soil types outside 1..count, or no soil table, give zero drainable fraction and
                // suction.
                const bool known = soils && soilType >= 1 && soilType <= soils->count();
                const double drainable = known ? (*soils)[soilType].mSBMinusFCap : 0.0;
                const double suction = known ? (*soils)[soilType].suction : 0.0;
                const double sd = sdRow[c];
                // Upper zone part: with SUZ 20, SD 80 and drainable 0.2, f = (1 - 0.25) * 0.2 =
                // 0.15; SD of 0 or less adds nothing.
                double f = sd > 0.0 ? (1.0 - suzRow[c] / sd) * drainable : 0.0;
                double D = root1Row[c];
                // D is the deepest root depth of all layers; with SB 0.5, nFK 100 and D 1, the
                // root zone adds 0.5 * 100 * 0.001 = 0.05, so f becomes 0.2.
                for (int l = 2; l <= layerCount; ++l) D = std::max(D, rootDepth[static_cast<size_t>(l)][r][c]);
                if (D > 0.0) f += (1.0 - sbRow[c]) * nfkRow[c] * 0.001 / D;
                fillRow[c] = f;
                const double P = inputRow ? inputRow[c] : 0.0;
                const double K = kRow[c];
                // Uptake is computed only when input exceeds a positive conductivity and pores are
                // fillable. In any other case F is written as 0, so the accumulated uptake starts
                // again next time the input rises above K.
                if (P > K && K > 0.0 && f > 0.0) {
                    const GreenAmptUptake u =
                        green_ampt_uptake(P, K, f * suction, saturationRow[c] >= 0.5, takenRow[c]);
                    F = u.taken;
                    if (u.saturates) {
                        // With macroporeFraction 0.3, P 10 and 6 infiltrated, excess is 0.7 * 4 =
                        // 2.8 and the input becomes 6 + 1.2 = 7.2.
                        excess = (1.0 - macroporeFraction) * (P - u.infiltrated);
                        inputRow[c] = u.infiltrated + macroporeFraction * (P - u.infiltrated);
                        saturated = 1.0;
                    }
                }
            }
            // Every soil-model cell gets all three values each step, so values from an earlier
            // step never remain.
            excessRow[c] = excess;
            saturationRow[c] = saturated;
            takenRow[c] = F;
            // Cells without a relative area grid weigh 1.
            const double g = weightRow ? weightRow[c] : 1.0;
            double* s = sums + 3 * w;
            s[0] += 1.0;
            s[1] += excess * g;
            s[2] += g;
        }
    }
}

void infiltrationsmodellklasse::FlushBuffers() {
    // Only a running switch with an existing statistic has a buffer to flush; the base flushes
    // afterwards.
    if (switchValue > 0 && excessStatistic) excessStatistic->statistic->WriteBuffer();
    bodenmodellklasse::FlushBuffers();
}

// Lists only cells with nonzero uptake or a set flag, row-major, under a header line holding their
// count; the block ends with an empty line.
std::string infiltrationsmodellklasse::PondingBlock() const {
    std::vector<std::string> lines;
    const size_t stride = static_cast<size_t>(domain.ncols + 1);
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneRows[r][c] == domain.nodata) continue;
            const double F = taken[static_cast<size_t>(r) * stride + static_cast<size_t>(c)];
            // A cell with F 0 and flag 0 is left out; reading treats missing cells as exactly
            // that.
            if (F == 0.0 && saturationGrid[r][c] == 0.0) continue;
            std::string line;
            append_format(line, "%ld %ld ", r, c);
            append_state_number(line, F, ' ');
            append_state_number(line, saturationGrid[r][c], '\n');
            lines.push_back(line);
        }
    std::string b = "[infiltration_model]\n";
    append_format(b, "%zu (cells taking in water: row, column, water taken in (mm), saturated)\n", lines.size());
    for (const std::string& line : lines) b += line;
    return b + "\n";
}

int infiltrationsmodellklasse::WriteStorageFile() {
    const int error = bodenmodellklasse::WriteStorageFile();
    // Nothing is appended when the soil model's state failed or Cleanup produced no block.
    if (error != 0 || pondingBlock.empty()) return error;
    std::string path = storageFileName;
    prepend_directory(outputDirectory, path);
    // Mode "a" appends, so the block follows the soil model's state in the same file.
    return write_state_block(*log, path, pondingBlock, "a",
                             {"ERROR: couldn't open file \"", "\" for the infiltration block of the state file",
                              "ERROR: the infiltration block of the state file ", " could not be written"},
                             moduleName, currentDate);
}

void infiltrationsmodellklasse::ReadPondingState() {
    std::string path = storageFileName;
    // The state is read from the initial-state directory, while it is written to the output
    // directory.
    prepend_directory(initialStateDirectory, path);
    StateBlockReader in(*log, path);
    // A state of a run that kept no ponding starts every cell unponded.
    if (!in.Seek("[infiltration_model]")) {
        log_entry(*log, "INFO: no block [infiltration_model] in ", path, ": every cell starts unponded");
        return;
    }
    // What each value of the block can hold: each cell of the soil model at
    // most once, the water it took in (mm) and its saturation flag.
    const size_t stride = static_cast<size_t>(domain.ncols + 1);
    // The count cannot exceed nrows * (ncols + 1), the size of taken.
    const StateRange cellCount{0.0, static_cast<double>(domain.nrows) * static_cast<double>(stride), true};
    const StateRange takenIn{0.0, kStateWaterLimit};
    const StateRange flag{0.0, 1.0, true};

    const long n = static_cast<long>(in.Ranged("the number of cells taking in water", cellCount));
    in.EndLine("the number of cells taking in water");
    std::vector<char> given(taken.size(), 0);
    for (long i = 0; i < n; ++i) {
        const long r = in.Long("row of a cell taking in water");
        const long c = in.Long("column of a cell taking in water");
        const double F = in.Ranged("water taken in", takenIn);
        const double saturated = in.Ranged("saturation flag", flag);
        // Rows outside 1..nrows, columns outside the row's valid range and nodata cells stop
        // reading with code 71.
        if (r < 1 || r > domain.nrows || c < validColumns[r].first || c > validColumns[r].last ||
            zoneRows[r][c] == domain.nodata)
            fail(*log, 71, "error in storage file content reading [infiltration_model] in ", path, " (line ",
                 in.line(), "): cell ", r, ",", c, " with ", F, " mm taken in is no cell of the soil model");
        const size_t at = static_cast<size_t>(r) * stride + static_cast<size_t>(c);
        // given marks cells already read, so a cell listed twice stops reading with code 71.
        if (given[at])
            fail(*log, 71, "error in storage file content reading [infiltration_model] in ", path, " (line ",
                 in.line(), "): cell ", r, ",", c, " is given a second time");
        given[at] = 1;
        in.EndLine("the saturation flag");
        taken[at] = F;
        saturationGrid[r][c] = saturated;
    }
    // Any line after the n announced cells, before the block ends, is an error; its first 80
    // characters are quoted.
    if (!in.AtBlockEnd()) {
        long line = 0;
        const std::string text = in.NextLine(&line);
        fail(*log, 71, "error in storage file content reading [infiltration_model] in ", path, " (line ", line,
             "): \"", text.substr(0, 80), "\" follows the last of its ", n, " cells, where the block ends");
    }
}

void infiltrationsmodellklasse::Cleanup() {
    // The block is built here because the saturation grid is released just below and
    // WriteStorageFile runs later.
    if (switchValue == 1 && flowControl > 0 && initialised && saturationGrid) pondingBlock = PondingBlock();
    if (switchValue > 0) {
        if (excessStatistic) {
            excessStatistic->statistic->Release();
            excessStatistic.reset();
        }
        // Own grids are released and the pointers nulled before the base clean-up runs last.
        own.Release(saturationGrid, true);
        own.Release(infiltrationExcessGrid, true);
        saturationGrid = nullptr;
        infiltrationExcessGrid = nullptr;
    }
    bodenmodellklasse::Cleanup();
}
