// Set-up of the TOPMODEL soil model: section, parameter table, flow-time
// queues, statistics, state grids and the TOPMODEL constants per subbasin.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/control_scan.h"
#include "core/error.h"
#include "core/file_open.h"
#include "core/table_rows.h"
#include "framework/chain_windows.h"
#include "framework/control_file_session.h"
#include "framework/grid_table.h"
#include "gridio/output_files.h"
#include "tables/multilayer_landuse.h"
#include "tables/subbasin_table.h"
#include "topmodel/bodenmodellklasse.h"

namespace {

// Written to the log by BindGrids when no "flow_times" grid is bound. BuildFlowTimeZones then
// gives every subbasin a single zone.
const char kNoFlowTimes[] =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no flow "
    "travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet of "
    "the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by VORLANS, "
    "writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are reclassified "
    "into model time steps in Tarnu.\n\n------------------------------------------------------------------------\n";

// Index i here and in parameter_column names the same parameter. ReadParameterTable's switch cases
// depend on this order: 0 m, 1 Tkorr, 3 k_ELS_QD, 5 k_ELS_QI, 6 k_ELS_QBB, 7 alpha, 10 SDini, 11
// Pgrenz.
const char* const kParameterNames[14] = {"m",      "Tkorr",  "Kkorr",  "k_ELS_QD", "SHmax", "k_ELS_QI", "k_ELS_QBB",
                                         "alpha",  "QBBini", "SUZini", "SDini",    "Pgrenz", "Rrueck",  "QDsnow"};

// i must lie in 0..13; it is not checked. The column is returned by reference, so assigning to it
// fills the member vector of `p`.
std::vector<double>& parameter_column(SoilModelParameters& p, int i) {
    std::vector<double>* columns[14] = {&p.m,      &p.Tkorr,  &p.Kkorr,  &p.k_ELS_QD, &p.SHmax,
                                        &p.k_ELS_QI, &p.k_ELS_QBB, &p.alpha, &p.QBBini,  &p.SUZini,
                                        &p.SDini,  &p.Pgrenz, &p.Rrueck, &p.QDsnow};
    return *columns[i];
}

// Hours to minutes; a constant below 0.001 h is taken as one hour.
double recession_minutes(double hours) { return hours < 0.001 ? 60.0 : hours * 60.0; }

}  // namespace

// All set-up runs inside the lambda handed to construct_reporting, in a fixed order. The section
// and zone ranking come first, because the parameter table needs the zone codes. Grids are bound
// before the flow-time zones that use them. The parameter table is read before the state grids,
// whose initial values use SDini and SUZini.
bodenmodellklasse::bodenmodellklasse(int& error, DiagnosticsLog& logRef, StatisticTableEntry* statisticTable,
                                     int statisticTableSize, const std::string& section,
                                     const ModelSettings& settings, GridTable* table)
    : teilmodellklasse(logRef, section, settings, table, true),
      statisticTable_(statisticTable),
      statisticTableSize_(statisticTableSize) {
    construct_reporting(error, [&] {
        // A routing-only run switches the soil model off entirely, so none of the set-up below
        // happens.
        if (routingOnly) flowControl = 0;
        if (flowControl == 0) {
            // When switched off, an open control file is closed. No grids, statistics or
            // parameters are made, which leaves GetQg and GetStorageFileName returning null.
            if (controlFile) ControlFileSession(*this, ControlFileSession::kKeptOpen).Close();
            return;
        }
        log_entry(*log, "file ", "bodenmod", ", compiled at ", __DATE__, ", ", __TIME__);
        // At least one layer is assumed, even when the multilayer table reports none.
        layerCount = settings.multilayerLanduseTable ? std::max(settings.multilayerLanduseTable->layerCount(), 1) : 1;
        // The session stays open across ReadSection and the reads up to the close below. Each read
        // continues where the previous one stopped, so their order must match the control file.
        ControlFileSession file(*this, ControlFileSession::kKeptOpen);
        ReadSection();
        RankSoilModelZones(zoneRows, zoneTable, codeIndex, zoneCount, largestZoneCode);
        zones = zoneTable.data();
        zoneIndex = codeIndex.data();
        // Each of the three sum tables copies the zone records and then zeroes the sums. They thus
        // share the zone layout while keeping their own accumulations.
        for (auto* sums : {&deficitSums, &interflowSums, &qbbSums}) {
            *sums = zoneTable;
            for (ZoneRecord& z : *sums) z.weightSum = z.valueSum = z.areaSum = 0.0;
        }
        BindGrids();
        BuildFlowTimeZones();
        LogFlowTimeDistribution();
        CreateStatistics(statisticTable_, statisticTableSize_);
        // Per-subbasin vectors are indexed 1..zoneCount, and slot 0 is unused. With 3 zones each
        // vector has 4 entries.
        const size_t n1 = static_cast<size_t>(zoneCount) + 1;
        for (auto* v : {&codes, &meanTopIndex, &baseflowScale, &meanDeficit, &QD, &QI, &QB, &QBB, &directInflow,
                        &drainageMean, &qbbRecharge})
            v->assign(n1, 0.0);
        for (int i = 0; i < 14; ++i) parameter_column(p, i).assign(n1, 0.0);
        // Two rows of n1 + 1 values each, held in one buffer. With 3 zones the buffer has 10
        // cells, and qgRows[1] starts at cell 5.
        qgCells.assign(2 * (n1 + 1), 0.0);
        qgRows[0] = qgCells.data();
        qgRows[1] = qgCells.data() + n1 + 1;
        // Read from the still-open file, directly after the section items read by ReadSection.
        ReadParameterTable(file.file());
        ReadControlValue(file.file(), readStorageGrids, "read control parameter for storage grids for ");
        ReadControlValue(file.file(), storageFileName, "name of the storage content file ");
        file.Close("error closing ", controlFilePath);
        // Made after the parameter table, because the initial deficit and interflow storage come
        // from its SDini and SUZini columns.
        CreateStateGrids();
        if (iceFirn) {
            glacierizedSubbasin.assign(n1, 0);
            // A subbasin is marked (set to 1) as soon as any one of its cells has an ice/firn
            // value above 0. Its index comes from the cell's zone code through zoneIndex.
            for (long r = 1; r <= domain.nrows; ++r)
                for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                    if (zoneRows[r][c] > domain.nodata && iceFirn[r][c] > 0.0)
                        glacierizedSubbasin[static_cast<size_t>(zoneIndex[static_cast<size_t>(zoneRows[r][c])])] = 1;
        }
        ReadLakeSection("[lake_model]");
        // The means of the saturated zone are over the soil cells: lakes and glaciers first.
        DeriveTopmodelConstants();
        glacierRunoff.assign(n1, 0.0);
        // Holds the Qg row that DeriveTopmodelConstants has just filled, as the starting value.
        lastQg.assign(qgRows[0], qgRows[0] + n1);
        if (readStorageGrids != 0) {
            // Its flow-time zones and recession constants are counted in steps.
            refuse_state_of_another_step(*log, initialStateDirectory, storageFileName, timeStepMinutes,
                                         "the soil model of [" + moduleName + "]");
            ReadStorageFile();
        }
        static const char* const kStability[7] = {"root_cohesion",           "soil_cohesion", "wet_soil_density",
                                                  "internal_friction_angle", "soil_depth",    "soil_stability_index",
                                                  "slope_angle"};
        // The stability grids are bound only as a full set. stabilityOn stays true only if all
        // seven are found; a missing one is stored as nullptr and turns it off.
        stabilityOn = true;
        for (int i = 0; i < 7; ++i) {
            const int e = FindGrid(kStability[i], false);
            stability[i] = e > 0 ? (*gridTable)[e].grid : nullptr;
            stabilityOn = stabilityOn && stability[i];
        }
        AllocateBlockSums();
    });
}

bodenmodellklasse::~bodenmodellklasse() = default;

// Reads the method switch, then the nine grid items, then the nine statistic items. This must be
// the order in which they stand in the section.
void bodenmodellklasse::ReadSection() {
    std::FILE* f = controlFile;
    ReadControlValue(f, soilMethod, "Methode fuer ");
    // Only methods 1 and 2 are accepted; any other value fails with code 17.
    if (soilMethod != 1 && soilMethod != 2)
        fail(*log, 17, "error in control file, section [", moduleName, "], Methode fuer ", moduleName, ": ", soilMethod,
             " is no method (1: without, 2: with delayed base flow)");
    static const char* const kNames[9][2] = {
        {"Name des Saettigungsdefizit-Grids fuer ", "Writegrid Saettigungsdefizit in "},
        {"Name des SUZ-Grids fuer ", "Writegrid Drainage in "},
        {"Name des SIF-Grids fuer ", "Writegrid Drainage in "},
        {"Name des SBia-Grids fuer ", "Writegrid SBia-Grid in "},
        {"Name des nFKia-Grids fuer ", "Writegrid nFKia-Grid in "},
        {"Name des SSP-Grids fuer ", "Writegrid SSP-Grid in "},
        {"Name des QD-Grids fuer ", "Writegrid QD-Grid in "},
        {"Name des QI-Grids fuer ", "Writegrid QI-Grid in "},
    };
    // Items 0..5 become the six state grids and items 6..7 the direct-flow and interflow grids in
    // CreateStateGrids.
    for (int i = 0; i < 8; ++i) read_grid_item(*this, f, gridItems[i], kNames[i][0], kNames[i][1]);
    // The peak-flow item has only a name in the control file; its code is fixed at 3 instead of
    // being read.
    ReadControlValue(f, gridItems[8].name, "Name des Peakflow-Grids fuer ");
    gridItems[8].code = 3;
    static const char* const kStatLabels[9] = {
        "Name des QDstatfiles fuer ",  "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
        "Name des QBstatfiles fuer ",  "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
        "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer "};
    for (int i = 0; i < 9; ++i) read_statistic_item(*this, f, statItems[i], kStatLabels[i]);
}

void bodenmodellklasse::ReadParameterTable(std::FILE* file) {
    const int n = zoneCount;
    // zoneCodes[k] is the code of ranked zone k; slot 0 stays 0.
    std::vector<long> zoneCodes(static_cast<size_t>(n) + 1, 0);
    for (int k = 1; k <= n; ++k) zoneCodes[static_cast<size_t>(k)] = static_cast<long>(zones[static_cast<size_t>(k)].code);
    // The code of the last ranked zone bounds the lookup below. Codes above it, or at or below 0,
    // map to zone index 0.
    const long largest = n > 0 ? zoneCodes[static_cast<size_t>(n)] : 0;
    TableRows rows(*log, 10, controlFilePath, "[" + moduleName + "]");
    SubbasinTable table(file, rows, moduleName, controlFilePath, zoneCodes, [&](long q) {
        return q > 0 && q <= largest ? zoneIndex[static_cast<size_t>(q)] : 0;
    });
    table.FirstCode(SubbasinTable::FirstCodeRule::SmallestListed);
    table.ReadCodes();

    // What a subbasin can have: a recession parameter above 0 (m, at most
    // 100), none of the others below 0, none beyond 1e6 in its unit; a
    // storage constant below 0.001 hours is one of 60 minutes.
    for (int i = 0; i < 14; ++i) {
        std::vector<double>& column = parameter_column(p, i);
        // The values are read unbounded. Each parameter's own range check follows per subbasin, so
        // the check can name the listed code.
        const std::vector<double> values = table.ReadValues(
            [&](long code) { return std::string(kParameterNames[i]) + "[" + std::to_string(code) + "]"; },
            -TableRows::kNoBound, TableRows::kNoBound);
        // Holds the last table column that already got a warning. Several zones fed by the same
        // column therefore warn once per parameter: two zones reading -1 from column 3 give one
        // warning.
        int warned = 0;
        for (int k = 1; k <= n; ++k) {
            double v = values[static_cast<size_t>(k)];
            const int listedColumn = table.Columns()[static_cast<size_t>(k)];
            // The listed subbasin code of the zone's column, or 0 when the zone has no column of
            // its own.
            const long code = listedColumn > 0 ? table.Listed()[static_cast<size_t>(listedColumn - 1)] : 0;
            const std::string what = std::string(kParameterNames[i]) + "[" + std::to_string(code) + "]";
            switch (i) {
                case 0:
                    if (v <= 0.0)
                        fail(*log, 1, "recession parameter m for subbasin ", code, " is negative! (", v, ")");
                    rows.Within(v, 0.0, 100.0, what);
                    // Stored as a thousandfold value after the check; 0.02 becomes 20.
                    // DeriveTopmodelConstants uses it in this scaled form.
                    v *= 1000.0;
                    break;
                case 1:
                    // ln(T0) of a negative transmissivity would put NaN into the runoff.
                    if (v < 0.0)
                        fail(*log, 1, "transmissivity Tkorr for subbasin ", code, " is negative! (", v,
                             ") Tkorr is T0 in 1000 m2/s");
                    rows.Within(v, 0.0, 1.0e6, what);
                    break;
                case 10:
                    // A deficit below 0 is water above the ground: base flow beyond any bound.
                    if (v < 0.0)
                        fail(*log, 1, "initial saturation deficit SDini for subbasin ", code, " is negative! (", v,
                             ")");
                    rows.Within(v, 0.0, 1.0e6, what);
                    break;
                case 3:
                case 5:
                case 6:
                    // These three have no lower bound. A negative value is accepted and then
                    // turned into 60 minutes by recession_minutes.
                    rows.Within(v, -TableRows::kNoBound, 1.0e6, what);
                    // A negative constant taking the 60 minutes is most likely a slip.
                    if (v < 0.0 && listedColumn != warned)
                        rows.Warn(what, " = ", v, " hours lies below 0: it is taken as a storage constant of 60 minutes");
                    if (v < 0.0) warned = listedColumn;
                    break;
                default:
                    rows.Within(v, 0.0, 1.0e6, what);
                    break;
            }
            switch (i) {
                case 3:
                case 6:
                    // Hours become minutes: 2 h gives 120, and 0.0005 h gives 60.
                    v = recession_minutes(v);
                    break;
                case 5:
                    // Stored as a per-step retention factor, not a time. With a 60-minute step and
                    // 2 h it becomes exp(-60/120), about 0.607. DeriveTopmodelConstants later uses
                    // 1 minus this factor.
                    v = std::exp(-timeStep / recession_minutes(v));
                    break;
                case 7:
                    // Scaled by the step length in hours; a 30-minute step halves it.
                    v *= timeStep / 60.0;
                    break;
                case 11:
                    // Scaled by the step length in hours to the power 0.6; a 30-minute step gives
                    // a factor of about 0.660.
                    v *= std::pow(timeStep / 60.0, 0.6);
                    break;
                default:
                    break;
            }
            column[static_cast<size_t>(k)] = v;
        }
    }
    for (int k = 1; k <= n; ++k) codes[static_cast<size_t>(k)] = zones[static_cast<size_t>(k)].code;
}

void bodenmodellklasse::BindGrids() {
    // RequireGrid is used for the grids that must be present. `optional` yields nullptr when
    // FindGrid returns no entry.
    auto required = [&](const std::string& name) { return (*gridTable)[RequireGrid(name)].grid; };
    auto optional = [&](const std::string& name) {
        const int e = FindGrid(name, false);
        return e > 0 ? (*gridTable)[e].grid : nullptr;
    };
    conductivity = required("hydraulic_conductivity");
    topographicTerm = required("topographic_faktor");
    SB = required("soil_storage");
    nFK = required("available_soil_moisture");
    rootDepth.assign(static_cast<size_t>(layerCount) + 1, nullptr);
    // Slot 0 stays null; layers are bound as root_depth1..root_depthN.
    for (int l = 1; l <= layerCount; ++l) rootDepth[static_cast<size_t>(l)] = required("root_depth" + std::to_string(l));
    soilTypes = required("soil_types");
    solidSnow = optional("snowstorage_solid");
    const int flowEntry = FindGrid("flow_times", false);
    flowTimes = flowEntry > 0 ? (*gridTable)[flowEntry].grid : nullptr;
    // The file name is used only in error messages; it stays empty when the entry has none.
    if (flowTimes) flowTimesFileName = (*gridTable)[flowEntry].fileName.value_or("");
    iceFirn = optional("ice_firn");
    if (!flowTimes) log_entry(*log, kNoFlowTimes);
    log_entry(*log, "looking for longest flow travel time");
}

void bodenmodellklasse::BuildFlowTimeZones() {
    const size_t n1 = static_cast<size_t>(zoneCount) + 1;
    // Without flow times every subbasin keeps one zone (maxzeit 1), and the queue gets just the
    // unused slot 0 and zone 1, which takes the full share.
    maxzeit.assign(n1, 1.0);
    zoneFZT.assign(n1, std::vector<FlowTimeZone>());
    if (!flowTimes) {
        for (size_t k = 1; k < n1; ++k) {
            zoneFZT[k].assign(2, FlowTimeZone{});
            zoneFZT[k][1].rel = 1.0;
        }
        return;
    }
    // With flow times the longest time is rebuilt from the cells, starting from 0.
    for (size_t k = 1; k < n1; ++k) maxzeit[k] = 0.0;
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneRows[r][c] == domain.nodata) continue;
            const double t = flowTimes[r][c];
            // A negative (or missing) time has no zone; 0 s reaches the outlet within the first step.
            if (t < 0.0)
                fail(*log, 61, "Error in flow-travel-time grid ", flowTimesFileName, ": row ", r, ", column ", c,
                     " holds the flow time ", t, " s of a subbasin cell");
            // Seconds become a count of steps, with at least 1. With a 60-minute step, 5400 s
            // gives ceil(1.5) = 2, and 0 s gives 1.
            const double z = std::max(1.0, std::ceil(t / 60.0 / timeStep));
            // Written as a negated comparison so that a NaN time also fails.
            if (!(z < 1.0e6))
                fail(*log, 61, "Error in flow-travel-time grid ", flowTimesFileName, ": row ", r, ", column ", c,
                     " holds the flow time ", t, " s, beyond a million model steps");
            // The grid is overwritten with the step count, so after set-up it no longer holds
            // seconds.
            flowTimes[r][c] = z;
            double& m = maxzeit[static_cast<size_t>(zoneIndex[static_cast<size_t>(zoneRows[r][c])])];
            m = std::max(m, z);
        }
    // Each queue gets maxzeit + 1 slots, so a zone number can index it directly; slot 0 stays
    // unused.
    for (size_t k = 1; k < n1; ++k) zoneFZT[k].assign(static_cast<size_t>(maxzeit[k]) + 1, FlowTimeZone{});
    for (long r = 1; r <= domain.nrows; ++r) {
        *log << ".";
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneRows[r][c] == domain.nodata) continue;
            const size_t k = static_cast<size_t>(zoneIndex[static_cast<size_t>(zoneRows[r][c])]);
            FlowTimeZone& z = zoneFZT[k][static_cast<size_t>(flowTimes[r][c])];
            // Each cell adds its relative area, or 1 without a RelCellArea grid, to both counters
            // of its zone.
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            z.n += w;
            z.RelCellSum += w;
        }
    }
    *log << "[end-entry]";
}

void bodenmodellklasse::LogFlowTimeDistribution() {
    // Each subbasin's distribution is written to "modell.log", one line per subbasin: its code,
    // its number of zones, then the share of each zone.
    ModelLogFile file(*log, "modell.log", true);
    if (!file) fail(*log, 5, "logdatei laesst sich nicht oeffnen");
    std::FILE* f = file.get();
    if (!flowTimes) {
        std::fputs("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n", f);
    } else {
        std::fputs("Fliesszeitverteilung:\n", f);
        for (int k = 1; k <= zoneCount; ++k) {
            std::vector<FlowTimeZone>& q = zoneFZT[static_cast<size_t>(k)];
            const int mz = static_cast<int>(maxzeit[static_cast<size_t>(k)]);
            std::fprintf(f, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(zones[static_cast<size_t>(k)].code), mz);
            double total = 0.0;
            for (int z = 1; z <= mz; ++z) total += q[static_cast<size_t>(z)].n;
            if (mz <= 0)
                fail(*log, 6, "all cells in flow time grid ", flowTimesFileName, ", sub basin ",
                     static_cast<long>(zones[static_cast<size_t>(k)].code), " are NODATA!");
            // A subbasin whose cell weights add up to 0 or less fails through NoAreaError before
            // any division by the total.
            if (!(total > 0.0)) NoAreaError(static_cast<size_t>(k), total);
            for (int z = 1; z <= mz; ++z) {
                FlowTimeZone& zone = q[static_cast<size_t>(z)];
                zone.zonenwert = z;
                // rel is each zone's own share of the subbasin weight, and it is set before the
                // accumulation below. Weights 3 and 1 give 0.750 and 0.250.
                zone.rel = zone.n / total;
                std::fprintf(f, "\t%5.3f", zone.rel);
                if (q[1].rel <= 0.0)
                    fail(*log, 61, "Error in flow-travel-time grid: the first time zone of subbasin ", k,
                         " has no cells!");
            }
            std::fputs("\n", f);
        }
    }
    if (!file.Close()) fail(*log, 5, "logdatei laesst sich nicht oeffnen (modell.log): ", open_failure_reason());
    // Each zone then holds the weights of all cells at or beyond it, so the
    // queue head holds the whole subbasin from the first step on.
    for (int k = 1; k <= zoneCount; ++k) {
        std::vector<FlowTimeZone>& q = zoneFZT[static_cast<size_t>(k)];
        // Runs from the last zone down to zone 2, so each zone adds the already-summed tail.
        // Weights 3 and 1 become 4 and 1. A single-zone queue is left unchanged.
        for (size_t z = q.size() - 1; z >= 2; --z) {
            q[z - 1].n += q[z].n;
            q[z - 1].RelCellSum += q[z].RelCellSum;
        }
    }
}

void bodenmodellklasse::CreateStatistics(StatisticTableEntry* table, int tableSize) {
    static const char* const kQuantities[9] = {
        "gebildeter Direktabfluss in mm je Zone (QD)",
        "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
        "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
        "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
        "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
        "Bodenspeicher in 1/1 je Zone ",
        "Drainspeicher in mm je Zone ",
        "Interflowspeicher in mm je Zone ",
        "Saettigungsdefizit in mm je Zone  "};
    for (int i = 0; i < 9; ++i) {
        // The delayed base flow statistic exists only with method 2; otherwise its slot in `stats`
        // is not filled here.
        if (i == kStatQBB && soilMethod != 2) continue;
        stats[i] = MakeZoneStatistic(statItems[i], 5, kQuantities[i], zoneTable.data(), zoneTable.size(), zoneCount, table,
                                     tableSize);
    }
}

void bodenmodellklasse::CreateStateGrids() {
    // A free entry of 0 means the grid table is full, which fails with code 12. New grids are
    // searched for from the free entry onwards.
    const int from = gridTable->FreeEntry();
    if (from == 0) fail(*log, 12, "no free grid left in memory at position ", kGridTableLimit);
    own.SearchFrom(from);
    const double nodata = domain.nodata;
    double** const zoneGrid1 = (*gridTable)[1].grid;
    // Cells outside any zone map to index 0, and the initial values below then give them 0.
    auto zone_of = [&](long r, long c) -> size_t {
        const double v = zoneRows[r][c];
        return v == nodata ? 0 : static_cast<size_t>(zoneIndex[static_cast<size_t>(v)]);
    };
    static const char* const kStateNames[6] = {"saturation_deficite",    "unsaturated_zone_storage",
                                               "interflow_storage",      "inaktive_soil_moisture",
                                               "inaktive_field_capacity", "saturated_soil_partition"};
    double** state[6];
    for (int g = 0; g < 6; ++g) {
        state[g] = own.Grid({gridItems[g].name, kStateNames[g], gridItems[g].code}, "no free grid left in memory at position ",
                            kGridTableLimit);
        // With readStorageGrids equal to 1, each state grid is read from its file instead of being
        // initialised.
        if (readStorageGrids == 1) {
            ReadStateGridFile(gridItems[g].name, &state[g], 1, false, true, 0.0, true, false, 0, false);
            continue;
        }
        // These loops cover every column, not only validColumns. Cells that are nodata in
        // grid-table entry 1 become nodata.
        for (long r = 1; r <= domain.nrows; ++r)
            for (long c = 1; c <= domain.ncols; ++c) {
                if (zoneGrid1[r][c] == nodata) {
                    state[g][r][c] = nodata;
                    continue;
                }
                const size_t k = zone_of(r, c);
                switch (g) {
                    case 0:
                        // The initial deficit is the subbasin's SDini times the cell's available
                        // soil moisture. DeriveTopmodelConstants later replaces it unless the
                        // grids were read.
                        state[g][r][c] = k > 0 ? p.SDini[k] * nFK[r][c] : 0.0;
                        break;
                    case 2:
                        state[g][r][c] = k > 0 ? p.SUZini[k] : 0.0;
                        break;
                    case 3:
                        state[g][r][c] = 1.0;
                        break;
                    default:
                        state[g][r][c] = 0.0;
                }
            }
    }
    SD = state[0];
    SUZ = state[1];
    SIF = state[2];
    SBia = state[3];
    nFKia = state[4];
    SSP = state[5];
    soilStorageOld = own.Grid({"$$sbold_grid$$", "soil_storage_old", 0}, "no free grid left in memory at position ",
                              kGridTableLimit);
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = 1; c <= domain.ncols; ++c) soilStorageOld[r][c] = SB[r][c];
    static const char* const kRunoffNames[3] = {"directflow", "interflow", "peakflow"};
    double** runoff[3];
    for (int g = 0; g < 3; ++g) {
        const OutputItem& item = gridItems[6 + g];
        runoff[g] = own.Grid({item.name, kRunoffNames[g], item.code}, "no free grid left in memory at position ",
                             kGridTableLimit);
        for (long r = 1; r <= domain.nrows; ++r)
            for (long c = 1; c <= domain.ncols; ++c) runoff[g][r][c] = zoneRows[r][c] == nodata ? nodata : 0.0;
    }
    directRunoff = runoff[0];
    interflowGrid = runoff[1];
    peakflow = runoff[2];
}

void bodenmodellklasse::DeriveTopmodelConstants() {
    const double nodata = domain.nodata;
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            conductivity[r][c] = zoneRows[r][c] == nodata ? nodata : conductivity[r][c] * 60000.0 * timeStep;

    // Means weighted like the step's: sum(w x) / sum(w), over the soil cells
    // (or all cells of the subbasin).
    auto weighted_means = [&](auto value, std::vector<ZoneRecord>& sums, bool soilOnly) {
        // weightSum counts the cells, areaSum adds their weights, and valueSum adds each weight
        // times the value. The mean is valueSum / areaSum.
        for (ZoneRecord& z : sums) z.weightSum = z.valueSum = z.areaSum = 0.0;
        for (long r = 1; r <= domain.nrows; ++r) {
            const double* ice = IceRow(r);
            const double* lake = LakeRow(r);
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (zoneRows[r][c] == nodata || (soilOnly && outside_soil(ice, lake, c, nodata))) continue;
                const size_t k = static_cast<size_t>(zoneIndex[static_cast<size_t>(zoneRows[r][c])]);
                const double w = relCellArea ? relCellArea[r][c] : 1.0;
                sums[k].weightSum += 1.0;
                sums[k].valueSum += w * value(r, c, k);
                sums[k].areaSum += w;
            }
        }
    };

    // Checked first, so that a missing or non-finite index cannot enter the subbasin means.
    CheckTopographicIndex();
    weighted_means([&](long r, long c, size_t) { return topographicTerm[r][c]; }, zoneTable, true);
    std::vector<double> soilShare(static_cast<size_t>(zoneCount) + 1, 0.0);
    // The soil area of each subbasin is kept; it is divided by the whole subbasin area below.
    for (int k = 1; k <= zoneCount; ++k) soilShare[static_cast<size_t>(k)] = zones[static_cast<size_t>(k)].areaSum;
    // A zero value counts only the area, over all cells including lakes and glaciers.
    weighted_means([&](long, long, size_t) { return 0.0; }, interflowSums, false);
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        if (!(interflowSums[i].areaSum > 0.0)) NoAreaError(i, interflowSums[i].areaSum);
        // The share of soil cells in the subbasin area: 3 equal-weight soil cells of 4 give 0.75.
        soilShare[i] /= interflowSums[i].areaSum;
        // A subbasin of lakes and glaciers alone has no saturated zone and no base flow.
        if (!(zones[i].areaSum > 0.0)) continue;
        meanTopIndex[i] = zones[i].valueSum / zones[i].areaSum;
        // This equals 60000000 * timeStep * Tkorr * exp(-mean index). A Tkorr of 0 gives log(0) =
        // -inf, and so a factor of 0.
        baseflowScale[i] = std::exp(std::log(60000000.0 * timeStep * p.Tkorr[i]) - meanTopIndex[i]);
    }
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneRows[r][c] == nodata) continue;
            const size_t k = static_cast<size_t>(zoneIndex[static_cast<size_t>(zoneRows[r][c])]);
            // The grid now holds the departure from the subbasin mean, times the thousandfold m,
            // instead of the index itself.
            topographicTerm[r][c] = (topographicTerm[r][c] - meanTopIndex[k]) * p.m[k];
        }
    // The mean initial deficit is taken over the soil cells from the SD grid as it stands.
    weighted_means([&](long r, long c, size_t) { return SD[r][c]; }, zoneTable, true);
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        meanDeficit[i] = zones[i].areaSum > 0.0 ? zones[i].valueSum / zones[i].areaSum : 0.0;
        // Subbasins skipped above keep a factor of 0, so their QB is 0.
        QB[i] = baseflowScale[i] * std::exp(-meanDeficit[i] / p.m[i]) * soilShare[i];
        QBB[i] = soilMethod == 2 ? p.QBBini[i] : 0.0;
    }
    // A deficit grid read from a former run is that run's state: kept.
    if (readStorageGrids != 1)
        for (long r = 1; r <= domain.nrows; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (zoneRows[r][c] == nodata) continue;
                const size_t k = static_cast<size_t>(zoneIndex[static_cast<size_t>(zoneRows[r][c])]);
                // Cells with an index above the mean get a smaller deficit. With a mean deficit of
                // 50, an index of 8 against a mean of 6, and m scaled to 20, the cell gets 50 - 40
                // = 10.
                SD[r][c] = meanDeficit[k] - topographicTerm[r][c];
            }
    // k_ELS_QI already holds the retention factor, so 1 minus it is the share of SIF released per
    // step.
    weighted_means([&](long r, long c, size_t k) { return (1.0 - p.k_ELS_QI[k]) * SIF[r][c]; }, interflowSums,
                   false);
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        const double interflowMean = interflowSums[i].areaSum > 0.0 ? interflowSums[i].valueSum / interflowSums[i].areaSum : 0.0;
        // Only the first Qg row is filled. The constructor copies it into lastQg.
        qgRows[0][i] = interflowMean + QB[i];
    }
    // The sums are cleared so that each step accumulates from zero.
    for (auto* sums : {&zoneTable, &interflowSums})
        for (ZoneRecord& z : *sums) z.weightSum = z.valueSum = z.areaSum = 0.0;
}

void bodenmodellklasse::NoAreaError(size_t k, double weights) {
    fail(*log, 6, "the cells of subbasin ", static_cast<long>(zones[k].code),
         " have no area: their weights in \"RelCellArea\" add up to ", weights);
}

void bodenmodellklasse::CheckTopographicIndex() {
    const double nodata = domain.nodata;
    const int entry = FindGrid("topographic_faktor", false);
    const std::string file = entry > 0 ? (*gridTable)[entry].fileName.value_or("") : std::string();
    for (long r = 1; r <= domain.nrows; ++r) {
        const double* ice = IceRow(r);
        const double* lake = LakeRow(r);
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Lakes and glaciers need no index: they have no saturated zone.
            if (zoneRows[r][c] == nodata || outside_soil(ice, lake, c, nodata)) continue;
            const double lambda = topographicTerm[r][c];
            // A non-finite value or nodata on any soil cell fails with code 6. The message carries
            // the grid's file name, which is empty when it has none.
            if (!std::isfinite(lambda) || lambda == nodata)
                fail(*log, 6, "topographic index grid \"topographic_faktor\" (", file, "): row ", r, ", column ", c,
                     " of subbasin ", static_cast<long>(zoneRows[r][c]), " holds ", lambda,
                     "; every soil cell of a subbasin needs an index");
        }
    }
}

void bodenmodellklasse::SelectWaterInput(bool interceptionFirst) {
    // Does nothing when the model is off or a grid is already chosen, so the first call fixes the
    // choice.
    if (flowControl == 0 || waterInput) return;
    // The same three names are passed in a different order: with interceptionFirst,
    // "snowcover_outflow" comes before "throughfall0".
    const int e = interceptionFirst
                      ? RequireOneOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
                      : RequireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = (*gridTable)[e].grid;
}

// Only flow control 1 exposes the Qg rows; 0 and any other value give null.
double** bodenmodellklasse::GetQg() { return flowControl == 1 ? qgRows : nullptr; }

const char* bodenmodellklasse::GetStorageFileName() {
    return flowControl == 0 ? nullptr : storageFileName.c_str();
}

void bodenmodellklasse::ReadLakeSection(const std::string& header) {
    // Without a "lake_codes" grid the lake section is never read, and lakeSwitch keeps its value.
    if (FindGrid("lake_codes", false) == 0) {
        log_entry(*log, "INFO: --> no LAKE-grid was found in ", moduleName, "\n", "Lake modelling is switched off for ",
                  moduleName);
        return;
    }
    ControlFileSession file(*this);
    SeekSection(header, true);
    ReadControlValue(file.file(), lakeSwitch, "flow control parameter for ");
    // Whenever hydrologic response units are present, the lake modelling is switched off, whatever
    // the section says.
    if (hydrologicResponseUnits && !hydrologicResponseUnits->empty()) lakeSwitch = 0;
    if (lakeSwitch == 0) {
        file.Close();
        return;
    }
    ReadControlValue(file.file(), lakeMethod, "initialization method for ");
    file.Close("error closing ", controlFilePath, "after reading initialization method for ", header);
    lakeCodes = (*gridTable)[RequireGrid("lake_codes")].grid;
    // Only methods 1 and 2 are accepted; anything else is logged and thrown as code 211.
    if (lakeMethod != 1 && lakeMethod != 2) {
        log_entry(*log,
                  "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in initialization method "
                  "for ",
                  header,
                  ".\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\nIn either case, "
                  "theta_soil will be set to saturation,\nif the cell is marked as lake and POND is > 0. Also, the "
                  "groudwater level\nwill be set to 0.\n\n=======================================\n");
        throw ErrorCode{211};
    }
    // The lake's water stands in the pond grid the routing, evaporation and
    // snow take: "ponding_storage" where it exists.
    pondingTop = (*gridTable)[RequireGrid(FindGrid("ponding_storage", false) > 0 ? "ponding_storage"
                                                                                  : "ponding_storage_top")]
                     .grid;
    maxPonding = (*gridTable)[RequireGrid("max_ponding_storage")].grid;
    const double nodata = domain.nodata;
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (zoneRows[r][c] != nodata && maxPonding[r][c] != nodata) maxPonding[r][c] *= 1000.0;
    if (lakeMethod == 2) {
        // Grid-table entry 2 is lowered in place, across every column. Since the depth was scaled
        // by 1000 just above, dividing by 1000 lowers it by the depth as read: 0.5 lowers it by
        // 0.5.
        double** elevation = (*gridTable)[2].grid;
        for (long r = 1; r <= domain.nrows; ++r)
            for (long c = 1; c <= domain.ncols; ++c)
                if (zoneRows[r][c] != nodata && lakeCodes[r][c] >= 0.0 && maxPonding[r][c] != nodata)
                    elevation[r][c] -= maxPonding[r][c] / 1000.0;
    }
}
