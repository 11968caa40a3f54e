// The soil model's block of the state file, its flush and its end.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/text_functions.h"
#include "framework/running_state.h"
#include "framework/state_block.h"
#include "gridio/zonalstatistic.h"
#include "topmodel/bodenmodellklasse.h"

namespace {

struct ParameterRow {
    const std::vector<double> SoilModelParameters::*values;
    const char* what;     // as a mismatch names it
    const char* comment;  // as the block labels it
};

// Rows 4 to 14 of the block: neither k_ELS_QBB, alpha nor QBBini travel.
const ParameterRow kParameterRows[11] = {
    {&SoilModelParameters::m, "m", "(m:\trecession constant)\n"},
    {&SoilModelParameters::Tkorr, "Tkorr", "(Tkorr:\ttransmissivity scaling for saturated zone)\n"},
    {&SoilModelParameters::Kkorr, "Kkorr", "(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"},
    {&SoilModelParameters::k_ELS_QD, "k_ELS_QD", "(k_ELS_QD:\trecession constant surface flow)\n"},
    {&SoilModelParameters::SHmax, "SD_QI_lim", "(SD_QI_lim:\tmaximum interflow storage capacity)\n"},
    {&SoilModelParameters::k_ELS_QI, "k_ELS_QI", "(k_ELS_QI:\trecession constant interflow)\n"},
    {&SoilModelParameters::SUZini, "anffuell", "(anffuell:\tinitial interflow storage content)\n"},
    {&SoilModelParameters::SDini, "anfdefi", "(anfdefi:\tinitial saturation deficit)\n"},
    {&SoilModelParameters::Pgrenz, "Pgrenz",
     "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"},
    {&SoilModelParameters::Rrueck, "rueck", "(rueck:\treinfiltrating fraction of infiltration excess)\n"},
    {&SoilModelParameters::QDsnow, "SR_Anteil", "(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"},
};

// What each value of the block can hold: its zone lines (kZoneFieldRanges,
// water), QD and QBB (kStateOutflowRange, mm per step) and the mean deficit.

// The mean deficit of subbasin k (mm) reaches down to its wettest state. A
// cell's deficit is the mean less its term m (lambda - mean lambda), so every
// soil cell is saturated once the mean reaches the driest cell's term (the
// smallest). A step can take the mean below that only by the water that
// joins the saturated zone beside the drainage: what a cell's inactive part
// holds and what the interflow store gives back to the root zone. A
// deeper deficit is no state of the model: its base flow grows as
// exp(-deficit / m), thousands of mm a day.
std::vector<StateRange> deficit_ranges(const bodenmodellklasse& m) {
    const size_t n1 = static_cast<size_t>(m.zoneCount) + 1;
    std::vector<double> driest(n1, 0.0);
    std::vector<double> inactive(n1, 0.0);
    const double nodata = m.domain.nodata;
    for (long r = 1; r <= m.domain.nrows; ++r) {
        const double* ice = m.iceFirn ? m.iceFirn[r] : nullptr;
        const double* lake = m.lakeSwitch != 0 && m.lakeCodes ? m.lakeCodes[r] : nullptr;
        for (long c = m.validColumns[r].first; c <= m.validColumns[r].last; ++c) {
            const double code = m.zoneRows[r][c];
            if (code == nodata || outside_soil(ice, lake, c, nodata)) continue;
            const size_t k = static_cast<size_t>(m.zoneIndex[static_cast<size_t>(code)]);
            if (k == 0 || k >= n1) continue;
            if (std::isfinite(m.topographicTerm[r][c])) driest[k] = std::min(driest[k], m.topographicTerm[r][c]);
            if (std::isfinite(m.nFKia[r][c])) inactive[k] = std::max(inactive[k], m.nFKia[r][c]);
        }
    }
    std::vector<StateRange> ranges;
    for (size_t k = 0; k < n1; ++k)
        ranges.push_back({driest[k] - inactive[k] - std::max(m.p.SHmax[k], 0.0), kStateWaterLimit});
    return ranges;
}

// The cell grids a running model carries from step to step besides its state
// grids: the soil store after the water input (the next step's exchange with
// the saturated part starts from it; a new run would take the store after
// the evapotranspiration), the usable field capacity that the land use
// rescales every day by the root depth (a new run would make it afresh from
// the soil table) and the largest direct runoff so far (the peak-flow grid).
constexpr const char* kRunningBlock = "[topmodel_running_grids]";

// The ponds of the lake cells. A lake with a reservoir gets them back from
// the reservoir's volume in the routing block; a lake code without one keeps
// its water (what fell on it less what it evaporated) in its ponds alone.
constexpr const char* kLakePondsBlock = "[topmodel_lake_ponds]";

}  // namespace

std::string bodenmodellklasse::LakePondsBlock() const {
    if (lakeSwitch == 0 || !lakeCodes || !pondingTop) return std::string();
    const double nodata = domain.nodata;
    std::string cells;
    long n = 0;
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneRows[r][c] == nodata || !outside_soil(nullptr, lakeCodes[r], c, nodata)) continue;
            append_format(cells, "%ld %ld ", r, c);
            append_state_number(cells, pondingTop[r][c], ' ');
            append_format(cells, "(lake %ld)\n", static_cast<long>(lakeCodes[r][c]));
            ++n;
        }
    if (n == 0) return std::string();
    std::string b = std::string(kLakePondsBlock) + "\n";
    append_format(b, "%ld (lake cells: row, column, pond (mm))\n", n);
    return b + cells + "\n";
}

void bodenmodellklasse::ReadLakePonds(StateBlockReader& in) {
    if (lakeSwitch == 0 || !lakeCodes || !pondingTop) return;
    const std::string& path = in.path();
    if (!in.Seek(kLakePondsBlock)) {
        log_entry(*log, "INFO: the state file ", path, " holds no block ", kLakePondsBlock,
                  "; the lake cells' ponds start from the pond grid (a lake with a reservoir from its volume)");
        return;
    }
    const auto refuse = [&](long line, const auto&... what) {
        fail(*log, 71, "error in storage file content reading ", kLakePondsBlock, " in ", path, " (line ", line,
             "): ", what...);
    };
    const double nodata = domain.nodata;
    const size_t stride = static_cast<size_t>(domain.ncols + 1);
    const StateRange cellCount{0.0, static_cast<double>(domain.nrows) * static_cast<double>(stride), true};
    const StateRange pond{0.0, kStateWaterLimit};
    const long n = static_cast<long>(in.Ranged("the number of lake cells", cellCount));
    in.EndLine("the number of lake cells");
    std::vector<char> given(static_cast<size_t>(domain.nrows + 1) * stride, 0);
    for (long i = 0; i < n; ++i) {
        const long r = in.Long("row of a lake cell");
        const long c = in.Long("column of a lake cell");
        const double water = in.Ranged("the pond of a lake cell", pond);
        // Water on a cell that is no lake cell now would be lost, or land in
        // a soil that never had it: the state is of another lake grid.
        if (r < 1 || r > domain.nrows || c < validColumns[r].first || c > validColumns[r].last ||
            zoneRows[r][c] == nodata || !outside_soil(nullptr, lakeCodes[r], c, nodata))
            refuse(in.line(), "cell ", r, ",", c, " with a pond of ", water,
                   " mm is no lake cell of this run's lake_codes");
        const size_t at = static_cast<size_t>(r) * stride + static_cast<size_t>(c);
        if (given[at]) refuse(in.line(), "cell ", r, ",", c, " is given a second time");
        given[at] = 1;
        in.EndLine("the pond of a lake cell");
        pondingTop[r][c] = water;
    }
    if (!in.AtBlockEnd()) {
        long line = 0;
        const std::string text = in.NextLine(&line);
        refuse(line, "\"", text.substr(0, 80), "\" follows the last of its ", n, " cells, where the block ends");
    }
}

std::string bodenmodellklasse::RunningGridsBlock() const {
    RunningStateWriter out(kRunningBlock);
    double cells = 0.0;
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (zoneRows[r][c] != domain.nodata) ++cells;
    out.Numbers({static_cast<double>(domain.nrows), static_cast<double>(domain.ncols), cells},
                "rows, columns and cells of the soil model");
    const std::pair<double**, const char*> grids[3] = {{soilStorageOld, "soil store after the water input"},
                                                       {nFK, "usable field capacity of the root zone (mm)"},
                                                       {peakflow, "largest direct runoff of a step (mm)"}};
    std::vector<double> row;
    for (const auto& [grid, label] : grids)
        for (long r = 1; r <= domain.nrows; ++r) {
            row.clear();
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (zoneRows[r][c] != domain.nodata) row.push_back(grid[r][c]);
            out.Numbers(row, label);
        }
    return out.Block();
}

void bodenmodellklasse::ReadRunningGrids() {
    RunningStateReader in(*log, initialStateDirectory, storageFileName, kRunningBlock, moduleName);
    if (!in.Found()) return;
    const char* shape = "rows, columns and cells of the soil model";
    in.Whole(shape, domain.nrows, domain.nrows);
    in.Whole(shape, domain.ncols, domain.ncols);
    long cells = 0;
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (zoneRows[r][c] != domain.nodata) ++cells;
    in.Whole(shape, cells, cells);
    in.EndLine();
    const double nodata = domain.nodata;
    // A relative store; the daily rescaling may round a full store a little above 1.
    for (long r = 1; r <= domain.nrows; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (zoneRows[r][c] != nodata)
                soilStorageOld[r][c] = in.NumberOrMark("soil store after the water input", 0.0, 1.0 + 1e-9, nodata);
        in.EndLine();
    }
    // Cells of a soil type the table lacks have no capacity (nodata).
    for (long r = 1; r <= domain.nrows; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (zoneRows[r][c] != nodata)
                nFK[r][c] = in.NumberOrMark("usable field capacity of the root zone", 0.0, kStateWaterLimit, nodata);
        in.EndLine();
    }
    for (long r = 1; r <= domain.nrows; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (zoneRows[r][c] != nodata)
                peakflow[r][c] = in.Number("largest direct runoff of a step", 0.0, kStateWaterLimit);
        in.EndLine();
    }
}

int bodenmodellklasse::WriteStorageFile() {
    std::string path = storageFileName;
    prepend_directory(outputDirectory, path);
    std::string b = "[soil_model]\n";
    append_format(b, "%d (number of subasins)\n", zoneCount);
    for (int k = 1; k <= zoneCount; ++k) append_format(b, "%.0f\t", codes[static_cast<size_t>(k)]);
    b += "(code)\n";
    for (const ParameterRow& row : kParameterRows) {
        const std::vector<double>& values = p.*row.values;
        for (int k = 1; k <= zoneCount; ++k) append_state_number(b, values[static_cast<size_t>(k)], '\t');
        b += row.comment;
    }
    // QBB and the mean deficit follow QD so that a run split in two continues
    // where the whole run would (the deficit grid alone gives the mean before
    // the step's base flow, drainage and recharge).
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        append_format(b, "%d %d (zone %d and maxzeit)\n", k, static_cast<int>(maxzeit[i]), k);
        for (size_t z = 1; z < zoneFZT[i].size(); ++z) {
            const FlowTimeZone& q = zoneFZT[i][z];
            for (double v : {q.n, q.sx, q.zonenwert, q.rel, q.RelCellSum}) append_state_number(b, v, ' ');
            b += "(zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
        }
        append_state_number(b, QD[i], ' ');
        append_format(b, "(QD[%d])\n", k);
        append_state_number(b, QBB[i], ' ');
        append_format(b, "(QBB[%d])\n", k);
        append_state_number(b, meanDeficit[i], ' ');
        append_format(b, "(meanDeficit[%d])\n", k);
    }
    b += "\n";
    b += RunningGridsBlock();
    b += LakePondsBlock();
    return write_state_block(*log, path, b, "a",
                             {"ERROR: couldn't open file \"", "\" for the soil model block of the state file",
                              "ERROR: the soil model block of the state file ", " could not be written"},
                             moduleName, currentDate);
}

void bodenmodellklasse::StorageValueMismatch(const char* what, double control, double stored) {
    fail(*log, 71, "error in storage file content reading ", what, ":\nvalue in actual control is:   ", control,
         "\nbut value in storage file is: ", stored, "\nTarnu throws...");
}

void bodenmodellklasse::CheckStorageValue(StateBlockReader& in, double control, const char* what) {
    const double stored = in.Double(what);
    const bool differs = stored != 0.0 ? std::fabs((stored - control) / stored) > 1e-5 : control != 0.0;
    if (differs) StorageValueMismatch(what, control, stored);
}

void bodenmodellklasse::ReadStorageFile() {
    std::string path = storageFileName;
    prepend_directory(initialStateDirectory, path);
    StateBlockReader in(*log, path);
    if (!in.Seek("soil_model")) fail(*log, 71, "error locking for the section soil_model in ", path);

    const long n = in.Long("number of subbasins");
    if (n != zoneCount) StorageValueMismatch("number of subbasins", zoneCount, static_cast<double>(n));
    in.EndLine("the number of subbasins");
    for (int k = 1; k <= zoneCount; ++k) {
        const long code = in.Long("subbasin code");
        if (static_cast<double>(code) != codes[static_cast<size_t>(k)])
            StorageValueMismatch("subbasin code", codes[static_cast<size_t>(k)], static_cast<double>(code));
    }
    in.EndLine("the subbasin codes");
    for (const ParameterRow& row : kParameterRows) {
        const std::vector<double>& values = p.*row.values;
        for (int k = 1; k <= zoneCount; ++k) CheckStorageValue(in, values[static_cast<size_t>(k)], row.what);
        in.EndLine(row.what);
    }
    const std::vector<StateRange> deficit = deficit_ranges(*this);
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        const long zone = in.Long("actual zone");
        const long count = in.Long("maxzeit of actual subbasin");
        in.EndLine("the subbasin and its zone count");
        if (zone != k) StorageValueMismatch("actual zone", k, static_cast<double>(zone));
        if (count != static_cast<long>(maxzeit[i]))
            StorageValueMismatch("maxzeit of actual subbasin", maxzeit[i], static_cast<double>(count));
        for (size_t z = 1; z < zoneFZT[i].size(); ++z) {
            double fields[5] = {};
            const int read = in.ZoneLine(fields, false);
            if (read < 5) StorageValueMismatch("number of fields for zonal statistics QD", 5, read);
            zoneFZT[i][z] = FlowTimeZone{fields[0], fields[1], fields[2], fields[3], fields[4]};
        }
        QD[i] = in.Ranged("QD", kStateOutflowRange);
        in.EndLine("QD");
        // Older blocks end a subbasin with QD: QBB keeps QBBini, the mean
        // deficit comes from the deficit grid.
        for (;;) {
            const std::string next = in.NextLine();
            const bool qbb = next.find("(QBB[") != std::string::npos;
            if (!qbb && next.find("(meanDeficit[") == std::string::npos) break;
            const double value = in.Ranged(qbb ? "QBB" : "meanDeficit", qbb ? kStateOutflowRange : deficit[i]);
            in.EndLine(qbb ? "QBB" : "meanDeficit");
            if (!qbb)
                meanDeficit[i] = value;
            else if (soilMethod == 2)
                QBB[i] = value;
        }
    }
    ReadRunningGrids();
    ReadLakePonds(in);
}

void bodenmodellklasse::FlushBuffers() {
    if (flowControl == 0) return;
    for (auto& s : stats)
        if (s) s->statistic->WriteBuffer();
}

void bodenmodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                    StatisticTableEntry* statisticTable, int statisticTableSize) {
    error = 0;
    report_into(error, [&] {
        teilmodellklasse::InitTracers(error, count, definitions, statisticTable, statisticTableSize);
    });
}

void bodenmodellklasse::FreeTracers() { teilmodellklasse::FreeTracers(); }

void bodenmodellklasse::Cleanup() {
    if (flowControl > 0) {
        if (initialised) {
            const int index = own.IndexOf(peakflow);
            if (index > 0) WriteGridOutput(index, 0, 0);
        }
        if (initialised) stateWriteError = WriteStorageFile();
        for (int which : {kStatQD, kStatQI, kStatQB, kStatQg, kStatSB, kStatSUZ, kStatSIF, kStatSD, kStatQBB})
            if (stats[which]) {
                stats[which]->statistic->Release();
                stats[which].reset();
            }
        own.ReleaseAll(true);
        SD = SUZ = SIF = SBia = nFKia = SSP = soilStorageOld = directRunoff = interflowGrid = peakflow = nullptr;
    }
    teilmodellklasse::Cleanup();
}
