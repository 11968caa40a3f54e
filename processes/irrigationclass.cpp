/*
 * Sets up the irrigation process and hands it the arrays that routing and the unsaturated zone
 * own. The constructor reads the control section, binds the named grids, builds the groundwater
 * and surface-water zone statistics and sizes the per-subbasin vectors that SurfaceWaterPass and
 * ShortagePass fill each step. Routing must pass maxirrig, the reservoir maxima and the routing
 * targets through the setters before a step with subbasins runs. InitTracers and then
 * LinkSoilTracerGrids must run before tracer-mixed precipitation is computed. FlushBuffers and
 * Cleanup end the run, and Cleanup releases what the constructor built.
 */
#include "processes/irrigationclass.h"

#include <cstdio>

#include "core/error.h"
#include "framework/control_file_session.h"
#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "tables/irrigation_table.h"

namespace {

const char* const kNeedsRouting = "if irrigation is modelled, also routing has to be modelled!";

}  // namespace

irrigationclass::irrigationclass(int& error, const std::string& section, DiagnosticsLog& log,
                                 const ModelSettings& settings, GridTable* table, StatisticTableEntry* statisticTable,
                                 int statisticTableSize, IrrigationTable* irrigationTable)
    : teilmodellklasse(log, section, settings, table, true, &error) {
    construct_reporting(error, [&] {
        // With the switch at 1 no grid is bound and no statistic built, which is why Cleanup
        // returns at once in that case.
        if (spinUpSwitch == 1) {
            // The switch keeps its value: the setters still ask for routing.
            if (controlFile) ControlFileSession(*this, ControlFileSession::kKeptOpen).Close();
            if (flowControl != 0) log_entry(*this->log, "INFO: irrigation is not computed while the spin-up switch is 1");
            return;
        }
        SwitchOffForRoutingOnly();
        // A flowControl of 0 leaves the object empty; the setters and Cleanup test the same value,
        // so they store and free nothing.
        if (flowControl == 0) return;
        ControlFileSession file(*this, ControlFileSession::kKeptOpen);
        log_entry(*this->log, "file ", "irrigate", ", compiled at ", __DATE__, ", ", __TIME__);
        BindProcessGrids();
        this->irrigationTable = irrigationTable;
        ReadSection();
        file.Close();
        BindGrids();

        const int n = zoneCount;
        // Without zones both statistics get no records, so 0 rather than n+1 entries.
        const std::size_t entries = zones ? static_cast<std::size_t>(n) + 1 : 0;
        groundwaterStatistic = MakeZoneStatistic(groundwaterStatItem, 4, "irrigation water amount from groundwater [mm]",
                                                 zones, entries, n, statisticTable, statisticTableSize);
        surfaceWaterStatistic =
            MakeZoneStatistic(surfaceWaterStatItem, 4, "irrigation water amount from  surface water [mm]", zones,
                              entries, n, statisticTable, statisticTableSize);
        // Each vector is indexed by subbasin 1..n, so n = 3 gives four slots and slot 0 goes
        // unused by the passes.
        const std::size_t subbasins = static_cast<std::size_t>(n) + 1;
        demand.assign(subbasins, 0.0);
        reservoirShare.assign(subbasins, 0.0);
        riverShare.assign(subbasins, 0.0);
        // Cut starts at 1, so a subbasin that ShortagePass never reaches keeps its full amounts.
        cut.assign(subbasins, 1.0);
        SetInitialised(0);
    });
}

void irrigationclass::ReadSection() {
    read_statistic_item(*this, controlFile, groundwaterStatItem, "Name des GWSTANDstatfiles fuer ");
    read_statistic_item(*this, controlFile, surfaceWaterStatItem, "Name des GWSTANDstatfiles fuer ");
}

void irrigationclass::BindGrids() {
    GridTable& t = *gridTable;
    auto required = [&](const std::string& name) { return t[RequireGrid(name)].grid; };
    precipitationGrid = required("precipitation");
    irrigationCodeGrid = required("irrigation_codes");
    maxPumpingGrid = required("Max_Pumping");
    // The index is kept because WriteOutputs writes this grid by index.
    irrigationAmountIndex = RequireGrid("irrigation_amounts");
    irrigationAmountGrid = t[irrigationAmountIndex].grid;
    soilMoistureGrid = required("SB_1_grid");
    lowerMoistureGrid = required("SBLOW_grid");
    upperMoistureGrid = required("SBHIGH_grid");
    etRatioGrid = required("ETR2ETP");
    char name[32];
    // Builds "root_depth1": only the first layer's depth enters the refill of methods 3 and 4.
    std::snprintf(name, sizeof name, "%s%d", "root_depth", 1);
    rootDepthGrid = required(name);
}

void irrigationclass::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                  StatisticTableEntry* statisticTable, int statisticTableSize) {
    error = 0;
    if (Idle()) return;
    teilmodellklasse::InitTracers(error, count, definitions, statisticTable, statisticTableSize);
    if (error != 0) return;
    report_into(error, [&] {
        // Slot 0 stays null so tracer t is looked up directly, as tracerStates is.
        tracerInputGrids.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
        for (int t = 1; t <= tracerCount; ++t) {
            char name[200];
            std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", t, "input");
            tracerInputGrids[static_cast<std::size_t>(t)] = (*gridTable)[RequireGrid(name)].grid;
        }
    });
}

void irrigationclass::LinkSoilTracerGrids() {
    if (Idle() || tracerCount <= 0) return;
    // These are the unsaturated zone's storage concentrations, mixed into groundwater-fed
    // irrigation (origin 1). They are sized by tracerCount, so InitTracers must come first.
    soilTracerStorageGrids.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int t = 1; t <= tracerCount; ++t) {
        char name[200];
        std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
        soilTracerStorageGrids[static_cast<std::size_t>(t)] = (*gridTable)[RequireGrid(name)].grid;
    }
}

void irrigationclass::FreeTracers() {
    if (Idle()) return;
    teilmodellklasse::FreeTracers();
    // The grids stay with the unsaturated zone and the inputs' owners.
    std::vector<double**>().swap(soilTracerStorageGrids);
    std::vector<double**>().swap(tracerInputGrids);
}

void irrigationclass::SetQg(double** qg) {
    if (flowControl != 0) borrowedQg = qg;
}

IrrigationDemand* irrigationclass::GetSurfaceWaterDemand() {
    if (Idle() || !surfaceWaterStatistic) return nullptr;
    // The records hold the step's own demand, restored after StoreStep in WriteOutputs. The
    // pointer stays valid until Cleanup resets the statistic.
    return surfaceWaterStatistic->zones.data();
}

void irrigationclass::SetRiverExchange(RiverExchange* exchange) {
    if (flowControl != 0) riverExchange = exchange;
}

void irrigationclass::SetMaxIrrigation(double** maximum, double** maximumFromReservoirs) {
    if (flowControl == 0) return;
    // Row 0 of maxirrig is the river water each subbasin can take and is overwritten with the
    // supply fraction; row t holds tracer t's concentrations. Row 0 of the reservoir maxima is
    // overwritten with the reservoir share.
    maxirrig = maximum;
    maxirrigFromReservoirs = maximumFromReservoirs;
    if (!maximum) fail(*log, 60, kNeedsRouting, "\n(Adress of array maxirrig[] is NULL\n");
    if (!maximumFromReservoirs) fail(*log, 60, kNeedsRouting, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
}

void irrigationclass::SetRoutingTargets(RoutingTarget* targets) {
    if (flowControl == 0) return;
    routingTargets = targets;
    if (!targets) fail(*log, 60, kNeedsRouting, " ", "\n(Adress of array routing-target is NULL)\n");
}

void irrigationclass::SetAbfrel(SubbasinAreas* areas) {
    if (flowControl == 0) return;
    abfrel = areas;
    if (!areas) fail(*log, 60, kNeedsRouting, " \n(Adress of array abfrel is NULL)\n");
}

void irrigationclass::FlushBuffers() {
    if (Idle()) return;
    if (groundwaterStatistic) groundwaterStatistic->statistic->WriteBuffer();
    if (surfaceWaterStatistic) surfaceWaterStatistic->statistic->WriteBuffer();
    for (int t = 1; tracerStates && t <= tracerCount; ++t)
        if (tracerStates[t].statistic) tracerStates[t].statistic->WriteBuffer();
}

void irrigationclass::Cleanup() {
    // The constructor built nothing in spin-up, so even the base Cleanup is skipped.
    if (spinUpSwitch == 1) return;
    if (flowControl != 0) {
        for (std::unique_ptr<ZoneStatistic>* s : {&groundwaterStatistic, &surfaceWaterStatistic})
            if (*s) {
                (*s)->statistic->Release();
                s->reset();
            }
        std::vector<double>().swap(demand);
        std::vector<double>().swap(reservoirShare);
        std::vector<double>().swap(riverShare);
        std::vector<double>().swap(cut);
    }
    teilmodellklasse::Cleanup();
}
