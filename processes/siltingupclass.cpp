/*
 * Sets up the silting-up model and holds its configuration and lifetime. Construction binds the
 * process and input grids and refuses to run with glacier grids. It then reads the control section
 * in file order: method, statistics, output grids, minimum rain pauses, the storage flag and
 * either the method-2 coefficients or the method-3 expression block. From these it prepares
 * per-soil terms, compiles the statements and creates the model's own grids. SelectWaterInput and
 * InitTracers bind the water and tracer inputs later, FlushBuffers writes the statistic buffers,
 * and Cleanup releases everything before the base cleanup.
 */
#include "processes/siltingupclass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/control_lines.h"
#include "core/control_scan.h"
#include "core/error.h"
#include "core/table_rows.h"
#include "framework/control_file_session.h"
#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "processes/siltingup_rules.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"
#include "tables/subbasin_table.h"

namespace {

// Method 3's variables A..R in the order of their slots.
constexpr char kInputNames[] = "ABCDEFGHIJKLMNOPQR";

}  // namespace

siltingupclass::siltingupclass(int& error, const std::string& section, DiagnosticsLog& log,
                               const ModelSettings& settings, GridTable* table, StatisticTableEntry* statisticTable,
                               int statisticTableSize)
    : teilmodellklasse(log, section, settings, table, true, &error) {
    construct_reporting(error, [&] {
        // Routing-only runs can switch the model off here, and then nothing is bound or read.
        SwitchOffForRoutingOnly();
        if (flowControl == 0) return;
        ControlFileSession file(*this, ControlFileSession::kKeptOpen);
        log_entry(*this->log, "file ", "siltingup", ", compiled at ", __DATE__, ", ", __TIME__);
        BindProcessGrids();
        // Either glacier grid in the list stops construction with code 2.
        if (FindGrid("GlacierizedCells", true) > 0 || FindGrid("GlacierCodes", true) > 0)
            fail(*this->log, 2,
                 "error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier "
                 "codes and glaciated cell fractions from the grid list");
        BindInputs();
        ReadSection();
        file.Close("error closing control file \"", controlFilePath, "\"");

        // One statistic entry per zone plus slot 0, and none without zones.
        const std::size_t entries = zones ? static_cast<std::size_t>(zoneCount) + 1 : 0;
        dispositionStatistic = MakeZoneStatistic(dispositionStatItem, 4, "Silting_up_disposition_", zones, entries,
                                                 zoneCount, statisticTable, statisticTableSize);
        runoffStatistic = MakeZoneStatistic(runoffStatItem, 4, "Direct_Discharge_Silting_Up", zones, entries,
                                            zoneCount, statisticTable, statisticTableSize);
        // Needs the method and, for methods 1 and 2, the coefficients ReadSection has read.
        PrepareSoilTerms();
        // Needs statementTexts and secondGroup from ReadExpressions.
        if (method == 3) CompileStatements();
        MakeGrids();
        SetInitialised(1);
    });
}

void siltingupclass::BindInputs() {
    GridTable& table = *gridTable;
    auto required = [&](const std::string& name) { return table[RequireGrid(name)].grid; };
    elevation = required("[elevation_model]");
    // At least one layer. Slot 0 of both layer arrays stays null so layers index from 1.
    layerCount = multilayerLanduseTable ? std::max(1, multilayerLanduseTable->layerCount()) : 1;
    landuseLayers.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    coverageLayers.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    for (int n = 1; n <= layerCount; ++n) {
        landuseLayers[static_cast<std::size_t>(n)] = required("landuse" + std::to_string(n));
        coverageLayers[static_cast<std::size_t>(n)] = required("vegetation_coverage_degree" + std::to_string(n));
    }
    soilTypes = required("soil_types");
    surfaceStorage = required("SurfStorSiltingUp");
    hruMode = spinUpSwitch != 0;
    if (hruMode) {
        hruGrid = required("HydrologicResponseUnits");
        hruMaster = required("MasterHydrologicResponseUnits");
    }
}

void siltingupclass::ReadSection() {
    std::FILE* f = controlFile;
    // The reads follow the order of the lines in the control section, so this order must not
    // change.
    ReadMethodLine(f);
    read_statistic_item(*this, f, dispositionStatItem, "name of the statistics for silting disposition SDISP ");
    read_statistic_item(*this, f, runoffStatItem,
                        "name of the statistics for direct runoff from silting up model (QDSU) ");
    read_grid_item(*this, f, dispositionItem, "name of the silting-up-disposition-grid, ",
                   "Writegrid for silting-up-disposition-grid, ");
    read_grid_item(*this, f, rainPauseItem, "name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, ");
    read_grid_item(*this, f, energyItem, "name of the EKIN-grid, ", "Writegrid for EKIN-grid, ");
    read_grid_item(*this, f, tillageItem, "name of the TSBB-grid, ", "Writegrid for TSBB-grid, ");
    read_grid_item(*this, f, runoffItem, "name of the QDSU-grid, ", "Writegrid for QDSU-grid, ");
    ReadMinimumRainPause(f);
    ReadControlValue(f, readStorageGrids, "read control parameter for storage grids for ");
    // Method 1 reads no coefficients here; method 2 reads the eight values A..H.
    if (method == 2) {
        Coefficients& k = coefficients;
        ReadControlValue(f, k.A, "parameter A for method 2 (I_0) ");
        ReadControlValue(f, k.B, "parameter B for method 2 (I_inf) ");
        ReadControlValue(f, k.C, "parameter C for method 2 (I_inf) ");
        ReadControlValue(f, k.D, "parameter D for method 2 (I_inf) ");
        ReadControlValue(f, k.E, "parameter E for method 2 (C_v) ");
        ReadControlValue(f, k.F, "parameter F for method 2 (C_v) ");
        ReadControlValue(f, k.G, "parameter G for method 2 (C_v) ");
        ReadControlValue(f, k.H, "parameter H for method 2 (C_v) ");
    } else if (method == 3) {
        ReadExpressions(f);
    }
}

// The method line may be left out: a line that does not begin with an
// integer is the SDISP statistic line.
void siltingupclass::ReadMethodLine(std::FILE* f) {
    // A position that cannot be taken or restored stops the read with a control-file error.
    const long start = std::ftell(f);
    if (start < 0) ControlFileError("method for ", moduleName);
    std::string text;
    // For example, a line starting with the statistic name is not an integer, so the file is
    // rewound and read again as the SDISP line.
    if (!scan_integer_text(f, text)) {
        if (std::fseek(f, start, SEEK_SET) != 0) ControlFileError("method for ", moduleName);
        method = 1;
        return;
    }
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Values such as 0, 5 or one beyond the range of long fall back to 1, and the warning below
    // names them.
    method = errno == ERANGE || value < 1 || value > 3 ? 1 : static_cast<int>(value);
    if (method != value || errno == ERANGE)
        log_entry(*log, "WARNING: [", moduleName, "] method = ", text, ": not one of 1 to 3; method 1 is used");
    skip_rest_of_line(f);
}

// Codes until the largest has been read, then one value per listed code,
// spread over lines as the user likes; a zone not listed takes the value of
// the zone before it, and a first code above the smallest serves every zone
// up to it.
void siltingupclass::ReadMinimumRainPause(std::FILE* f) {
    const int n = zoneCount;
    // n + 1 zeros. Without zones nothing is read and this stays.
    minimumRainPause.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, 0.0);
    if (n < 1 || !zones || !zoneIndex) return;
    std::vector<long> codes(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) codes[static_cast<std::size_t>(i)] = std::lround(zones[i].code);
    TableRows rows(*log, 10, controlFilePath, "[" + moduleName + "]");
    // A code maps to its zone only when zoneIndex and the zone's own code agree; any other code
    // yields 0.
    SubbasinTable table(f, rows, moduleName + " (minimum rainpause)", controlFilePath, codes, [&](long code) {
        const int zone = code >= 1 && code <= largestZoneCode ? zoneIndex[code] : 0;
        return zone >= 1 && zone <= n && codes[static_cast<std::size_t>(zone)] == code ? zone : 0;
    });
    table.ReadAsStream();
    table.ReadCodes();
    // A pause in days. One of 0 or below ends every rain event after its
    // step: the kinetic energy starts afresh each step. Below 0 it may be a
    // slip, so it is named.
    minimumRainPause = table.ReadValues([](long code) { return "RainPause[" + std::to_string(code) + "]"; },
                                        -TableRows::kNoBound, TableRows::kNoBound);
    std::string below;
    int count = 0;
    // The codes with negative pauses are joined into one warning, such as "subbasins 3, 7".
    for (int i = 1; i <= n; ++i)
        if (minimumRainPause[static_cast<std::size_t>(i)] < 0.0)
            below += (count++ ? ", " : "") + std::to_string(codes[static_cast<std::size_t>(i)]);
    if (count > 0)
        rows.Warn("the minimum rain pause of ", count > 1 ? "subbasins " : "subbasin ",
                  below, " below 0 taken: as one of 0, every step's kinetic energy of the rain starts afresh");
}

void siltingupclass::ReadExpressions(std::FILE* f) {
    statementTexts.clear();
    siltingup::ExpressionBlock block = siltingup::read_expression_block(f);
    const std::string where = " in control file \"" + controlFilePath + "\"";
    switch (block.code) {
        case 400:
            fail(*log, 400, "error looking for opening bracket \"{\" after \"SiltingUpExpressions\"", where);
        case 401: {
            // The message names the keyword's file and line. It also names the section header met
            // before any "}", or the end of the file.
            const UserLine opened = user_line(controlFilePath, line_at(f, block.keywordAt));
            std::string cause = "; the block of " + opened.file + ", line " + std::to_string(opened.line);
            if (block.sectionAt >= 0)
                cause += " reaches the section " + block.section + " (line " +
                         std::to_string(user_line(controlFilePath, line_at(f, block.sectionAt)).line) +
                         ") without a \"}\"";
            else
                cause += " reaches the end of the file without a \"}\"";
            fail(*log, 401, "error looking for closing bracket \"}\" after \"SiltingUpExpressions\"", where, cause);
        }
        case 402:
            fail(*log, 402, "no SiltingUpExpressios found (at least X, Y and Z must be initialized)", where);
        default:
            break;
    }
    statementTexts = std::move(block.statements);
    // Statement offsets are counted from the keyword's line, so adding them gives each statement's
    // place for later messages.
    const long keywordLine = line_at(f, block.keywordAt);
    statementPlaces.clear();
    for (long offset : block.statementLines) {
        const UserLine at = user_line(controlFilePath, keywordLine + offset);
        statementPlaces.push_back(at.file + ", line " + std::to_string(at.line));
    }
    // Statements before the first one that assigns V form the first group, run before the kinetic
    // energy. The rest run after it. For "Z=..;Y=..;X=..;W=..;V=.." secondGroup is 4.
    const auto first = std::find_if(statementTexts.begin(), statementTexts.end(),
                                    [](const std::string& s) { return siltingup::assigns_to(s, 'V'); });
    // Without it every drop on tilled land would run off.
    if (first == statementTexts.end())
        fail(*log, 402, "no statement of the SiltingUpExpressions assigns V", where, ": V must be assigned");
    secondGroup = static_cast<int>(first - statementTexts.begin());
}

std::string siltingupclass::StatementFailure(const std::string& statement, const char* resultText) const {
    return std::string("\n-----------------error------------\nin instance ") + moduleName + "\nexpression " +
           statement + " could not be parsed correctly. Parser message: " + resultText;
}

// Compiled once; a dry run with every variable 1 finds a faulty statement
// now rather than at the first step.
void siltingupclass::CompileStatements() {
    statements = std::make_unique<Statements>();
    Statements& s = *statements;
    // A..R are interned first, so inputs[0..17] keep the order ComputeCell fills.
    for (int i = 0; i < 18; ++i) s.inputs[i] = s.slots.Intern(std::string_view(kInputNames + i, 1));
    s.program.reserve(statementTexts.size());
    for (const std::string& text : statementTexts) s.program.emplace_back(text, s.slots);
    s.z = s.slots.Intern("Z");
    s.y = s.slots.Intern("Y");
    s.x = s.slots.Intern("X");
    s.w = s.slots.Intern("W");
    s.v = s.slots.Intern("V");
    const int count = static_cast<int>(statementTexts.size());
    // For each result, the last statement assigning it within its group is kept: Z, Y, X and W
    // from the first group, V from the second. Error messages for non-finite values quote that
    // statement.
    for (int i = 0; i < count; ++i) {
        const std::string& text = statementTexts[static_cast<std::size_t>(i)];
        if (i < secondGroup) {
            if (siltingup::assigns_to(text, 'Z')) s.lastZ = i;
            if (siltingup::assigns_to(text, 'Y')) s.lastY = i;
            if (siltingup::assigns_to(text, 'X')) s.lastX = i;
            if (siltingup::assigns_to(text, 'W')) s.lastW = i;
        }
        if (i >= secondGroup && siltingup::assigns_to(text, 'V')) s.lastV = i;
    }

    // The dry run catches a statement that cannot run at construction and names where it stands,
    // instead of failing at the first step.
    ExpressionFrame frame(s.slots);
    for (int slot : s.inputs) frame.Set(slot, 1.0);
    for (std::size_t i = 0; i < s.program.size(); ++i) {
        double value = 0.0;
        if (!s.program[i].Run(frame, value))
            fail(*log, 403, StatementFailure(s.program[i].Text(), frame.ResultText()), "\nthe statement stands in ",
                 i < statementPlaces.size() ? statementPlaces[i] : controlFilePath, ", [", moduleName, "]");
    }
}

void siltingupclass::PrepareSoilTerms() {
    const int count = soilTable ? soilTable->count() : 0;
    // Indexed by soil-table entry; slot 0 keeps default terms.
    soilTerms.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, SoilTerms{});
    const Coefficients& k = coefficients;
    for (int i = 1; i <= count; ++i) {
        const SoilType& soil = (*soilTable)[i];
        SoilTerms& t = soilTerms[static_cast<std::size_t>(i)];
        t.sand = soil.sand;
        t.silt = soil.silt;
        t.clay = soil.clay;
        t.diameter = siltingup::grain_diameter(soil);
        const double su[10] = {soil.SU_PAR01, soil.SU_PAR02, soil.SU_PAR03, soil.SU_PAR04, soil.SU_PAR05,
                               soil.SU_PAR06, soil.SU_PAR07, soil.SU_PAR08, soil.SU_PAR09, soil.SU_PAR10};
        std::copy(su, su + 10, t.parameters);
        // Method 3 uses only the fractions, diameter and parameters.
        if (method == 3) continue;
        // 0 raised to the negative exponents would make Y and Z infinite and V NaN.
        if (!(soil.sand > 0.0))
            log_entry(*log, "WARNING: soil type ", soil.Code, " (", soil.Name, ") has no sand; ", moduleName,
                      " takes 0.1 % for it");
        // The fraction becomes a percent with a floor of 0.1, so sand 0.35 gives 35.
        const double sandPercent = std::max(0.1, 100.0 * soil.sand);
        t.finalRate = k.B * std::pow(t.diameter, k.C) * std::pow(sandPercent, k.D);
        t.dispositionBase = k.E * std::pow(sandPercent, k.F) * std::pow(t.diameter, k.G);
    }
}

// With readStorageGrids equal to 1, the grid is read from its file, except direct runoff.
// Otherwise it starts at 0 inside the zones and nodata outside.
double** siltingupclass::StateGrid(const OutputItem& item, const char* gridName) {
    const OwnedGrids::Listing listing{item.name, gridName, item.code};
    const char* const full = "no free grid left, allowed number of grids is (contact the author)";
    if (readStorageGrids == 1 && std::string(gridName) != "DirectRunoffSiltingUp") {
        double** grid = nullptr;
        ReadStateGridFile(item.name, &grid, 0, true, true, domain.nodata, false, false, 0, false);
        own.Adopt(grid, nullptr, domain.firstRow, domain.lastRow, listing, full, kGridTableLimit, "!");
        return grid;
    }
    double** grid = own.Grid(listing, full, kGridTableLimit, "!");
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) grid[r][c] = zoneGrid[r][c] == domain.nodata ? domain.nodata : 0.0;
    return grid;
}

void siltingupclass::MakeGrids() {
    disposition = StateGrid(dispositionItem, "SiltingUpDisposition");
    rainPause = StateGrid(rainPauseItem, "RainPause");
    kineticEnergy = StateGrid(energyItem, "KineticEnergy");
    tillageTime = StateGrid(tillageItem, "TimeSinceLastSoilTillage");
    directRunoff = StateGrid(runoffItem, "DirectRunoffSiltingUp");
}

// Takes the first grid found in the given order. With interception first, snowcover_outflow leads;
// otherwise throughfall0 does. Once bound, later calls only change the flag.
void siltingupclass::SelectWaterInput(bool interceptionFirstFlag) {
    if (flowControl == 0) return;
    interceptionFirst = interceptionFirstFlag;
    if (waterInputBound) return;
    const int i = interceptionFirst ? RequireOneOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
                                    : RequireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = (*gridTable)[i].grid;
    waterInputBound = true;
}

void siltingupclass::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                 StatisticTableEntry* statisticTable, int statisticTableSize) {
    // Reset first, so a switched-off model reports no error.
    error = 0;
    if (flowControl == 0) return;
    construct_reporting(error, [&] {
        teilmodellklasse::InitTracers(error, count, definitions, statisticTable, statisticTableSize);
        if (error != 0) throw static_cast<ErrorCode>(error);
        tracerInput.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, nullptr);
        // Each tracer's input concentration comes from the first existing grid of the four names,
        // in the order given.
        for (int t = 1; t <= count; ++t) {
            const std::string stem = "concflux_tracer_" + std::to_string(t) + "_";
            tracerInput[static_cast<std::size_t>(t)] =
                (*gridTable)[RequireOneOfFourGrids(stem + "interception_model", stem + "snow_model",
                                                   stem + "irrigation", stem + "input")]
                    .grid;
        }
    });
}

void siltingupclass::FreeTracers() {
    if (flowControl != 0) teilmodellklasse::FreeTracers();
    tracerInput.clear();
}

void siltingupclass::FlushBuffers() {
    if (flowControl == 0) return;
    for (ZoneStatistic* s : {dispositionStatistic.get(), runoffStatistic.get()})
        if (s) s->statistic->WriteBuffer();
    for (int t = 1; tracerStates && t <= tracerCount; ++t)
        if (tracerStates[t].statistic) tracerStates[t].statistic->WriteBuffer();
}

// The base cleanup runs whether or not the model was switched on.
void siltingupclass::Cleanup() {
    if (flowControl != 0) {
        minimumRainPause.clear();
        for (std::unique_ptr<ZoneStatistic>* s : {&dispositionStatistic, &runoffStatistic}) {
            if (*s) (*s)->statistic->Release();
            s->reset();
        }
        own.ReleaseAll(true);
        disposition = rainPause = kineticEnergy = tillageTime = directRunoff = nullptr;
        landuseLayers.clear();
        coverageLayers.clear();
        statementTexts.clear();
        statementPlaces.clear();
        statements.reset();
    }
    modelobject::Cleanup();
}
