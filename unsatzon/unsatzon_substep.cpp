// One sub-step of every soil column: the cell loop, the inner steps with the
// Varivazu iteration, and the water that enters and leaves a column around it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/file_open.h"
#include "gridio/output_files.h"
#include "tables/parameter_tables.h"
#include "unsatzon/cell_work.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kLimitPasses = 10;
// A column costs as much as this many cells of a light loop: threads pay off
// for far fewer cells than the light-loop threshold.
constexpr long kColumnCostFactor = 256;

// The layer that holds the clay depth; the last layer when the column is shallower.
int clay_layer_of(const double* thickness, int layers, double clayDepth) {
    double depth = 0.0;
    for (int k = 1; k <= layers; ++k) {
        depth += thickness[k];
        if (depth >= clayDepth) return k;
    }
    return layers;
}

// The lowest layer that is not saturated; 1 when all are.
int lowest_unsaturated_layer(const SoilColumn& col, int layers) {
    for (int k = layers; k >= 1; --k)
        if (col.theta[k] <= unsatzon::kSaturated * col.thetaHigh[k]) return k;
    return 1;
}

}  // namespace

void unsatzonmodellklasse::SoilColumnSubStep(StepDate date, int subStep, long firstRow) {
    const long lastRow = domain.lastRow;
    const long rows = lastRow - firstRow + 1;
    if (rows <= 0) return;
    std::vector<std::string> rowLog(static_cast<std::size_t>(rows));
    std::vector<SubStepCounts> rowCounts(static_cast<std::size_t>(rows));
    FirstError errors;
    ColumnDumps dumps;
    PrepareDumps(dumps, firstRow, lastRow);
    const long cells = rows * domain.ncols;
#pragma omp parallel if (worth_threads(cells * kColumnCostFactor))
    {
        CellWork work(config.maxLayerCount, config.snowLayerCount, config.landuseLayerCount);
        work.dump = MakeDumpWork(dumps, work.col);
        work.tracer.Size(config.maxLayerCount, tracerCount);
#pragma omp for schedule(dynamic, 1)
        for (long r = firstRow; r <= lastRow; ++r) {
            work.counts = SubStepCounts{};
            std::string& lines = rowLog[static_cast<std::size_t>(r - firstRow)];
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (inputs.soilZoneGrid[r][c] == domain.nodata) continue;
                ColumnCell(work, r, c, date, subStep, r == domain.firstRow - 1, errors, lines);
                if (outputs.qDownGrid) outputs.qDownGrid[r][c] = outputs.qDown[r][c][0];
            }
            rowCounts[static_cast<std::size_t>(r - firstRow)] = work.counts;
        }
    }
    FinishDumps(dumps, errors);
    state.lastCounts = SubStepCounts{};
    for (const SubStepCounts& s : rowCounts) {
        state.lastCounts.cells += s.cells;
        state.lastCounts.innerSteps += s.innerSteps;
        state.lastCounts.iterations += s.iterations;
        state.lastCounts.clamps += s.clamps;
    }
    std::string all;
    for (const std::string& s : rowLog) all += s;
    if (!all.empty()) {
        const std::string name = unsatzon::format_text("modell_%d.log", processNumber);
        if (!append_model_log(*log, name, all))
            errors.record(-1, 5, "error opening log-file " + name + ": " + open_failure_reason());
    }
    errors.raise(*log);
}


void unsatzonmodellklasse::ColumnCell(CellWork& w, long r, long c, const StepDate& date, int subStep, bool haloRow,
                                      FirstError& errors, std::string& logLines) {
    if (mpiRegions && mpiRegions[r][c] != processNumber && !haloRow) return;
    if (config.surfaceWaterInteraction > 1 && inputs.riverLinks && inputs.riverLinks[r][c] > 0 && !haloRow) return;
    if (config.hruMode && inputs.hruMaster && inputs.hruMaster[r][c] == domain.nodata) return;
    if (GlacierFraction(r, c) >= 1.0) {
        ClearGlacierCell(r, c);
        return;
    }
    ++w.counts.cells;
    LoadColumn(w, r, c, subStep);
    if (tracerCount > 0) CellTracersLoad(w.tracer, r, c);
    for (int step = 1; step <= w.cell.innerSteps; ++step) {
        InnerStep(w, step, date, errors, logLines);
        FinishInnerStep(w);
    }
    WriteSubStepGrids(w);
    // The pond's exchange with the column over the model step, as its mean
    // rate: what a lake on the cell books as its exchange with the ground.
    outputs.qDownExt[r][c] =
        (subStep > 1 ? outputs.qDownExt[r][c] : 0.0) + w.totals.pondExchange / 1000.0 / (timeStep * 60.0);
    if (tracerCount > 0) CellTracersStore(w.tracer, r, c);
    WriteProfileGrids(w);
    StoreColumn(w);
    if (state.controlPointOwned &&
        (r == 0 ? c == state.rowZeroControlColumn : r == config.controlRow && c == config.controlColumn) &&
        !config.hruMode)
        AppendControlPointRows(w, date);
}

// A fully glaciated cell has no soil water fluxes.
void unsatzonmodellklasse::ClearGlacierCell(long r, long c) {
    for (double** grid :
         {outputs.drainageFlow, outputs.riverInfiltrationGrid, outputs.riverExfiltrationGrid, inputs.realEvaporation,
          outputs.infiltrationExcess, outputs.totalInfiltration, outputs.directflow, outputs.interflow,
          outputs.macroporeInfiltration, outputs.groundwaterRecharge, outputs.capillaryUprise, outputs.percolation,
          outputs.numberOfSubsteps, outputs.baseflow})
        if (grid) grid[r][c] = 0.0;
    if (inputs.maxPondingStorage && outputs.pondingStorage) outputs.pondingStorage[r][c] = 0.0;
    for (int l = 0; l <= config.landuseLayerCount; ++l)
        inputs.realTranspiration[static_cast<std::size_t>(l)][r][c] = 0.0;
}

// The cell's column from its grids and stacks, the frame of its inner steps and
// the load of snow, excess ice and heat.
void unsatzonmodellklasse::LoadColumn(CellWork& w, long r, long c, int subStep) {
    SoilColumn& col = w.col;
    CellWork::Frame& f = w.cell;
    const int layers = config.maxLayerCount;
    const int entry = static_cast<int>(inputs.soilTypes[r][c]);
    const SoilType& type = (*soilTable)[entry];
    f = CellWork::Frame{};
    f.row = r;
    f.col = c;
    f.subSteps = std::max(subStepCount, 1);
    f.zone = inputs.soilZoneIndex[static_cast<std::size_t>(inputs.soilZoneGrid[r][c])];

    // Flux grids hold the last sub-step; real evapotranspiration adds up over the
    // step from the reset of the potential step.
    for (double** grid :
         {outputs.drainageFlow, outputs.riverInfiltrationGrid, outputs.riverExfiltrationGrid, outputs.directflow,
          outputs.interflow, outputs.macroporeInfiltration, outputs.groundwaterRecharge, outputs.percolation,
          outputs.capillaryUprise, outputs.irrigationAmounts, outputs.infiltrationExcess, outputs.totalInfiltration})
        if (grid) grid[r][c] = 0.0;

    col.type = &type;
    col.soilTypeEntry = entry;
    col.topIndex = 0;
    col.evaporationLayer = 1;
    const double* theta0 = outputs.theta[r][c];
    const double* geodetic = outputs.geodeticHeads[r][c];
    const double* hydraulic = outputs.hydraulicHeads[r][c];
    const double* fluxDown = outputs.qDown[r][c];
    for (int k = 0; k <= layers; ++k) {
        const std::size_t layer = static_cast<std::size_t>(std::max(k, 1));
        col.thickness[k] = type.thickness[layer];
        col.thetaLow[k] = type.theta_res[layer];
        col.thetaHigh[k] = type.theta_sat[layer];
        col.theta[k] = k >= 1 ? theta0[k] : col.thetaHigh[0];
        col.head[k] = hydraulic[k];
        col.bottomElevation[k] = geodetic[k];
        col.flux[k] = fluxDown[k];
        w.fieldCap[static_cast<std::size_t>(k)] =
            FieldCapacity(type, entry, static_cast<int>(layer), col.thetaLow[k], col.thetaHigh[k]);
        w.etr[static_cast<std::size_t>(k)] = 0.0;
        w.interflowLayers[static_cast<std::size_t>(k)] = 0.0;
        col.extraction[k] = 0.0;
    }
    // Snow layers share the heat chain's temperatures, column indices -S..n.
    f.snowTemperature = config.heatTransferMethod > 0 ? w.heat.temperature : nullptr;
    if (config.layeredSnowMethod > 0) col.topIndex = LoadSnowLayers(col, f.snowTemperature, w.snow, r, c, subStep);
    f.drainageDistance = config.drainageUse == 1 && inputs.drainageDistance ? inputs.drainageDistance[r][c] : 0.0;
    if (config.arcVegSwitch && outputs.excessIceFactor) HeatExcessIceLoad(col, r, c);
    if (config.heatTransferMethod > 0) {
        HeatLoadCell(w.heat, col, r, c);
        // The inner steps clear the water fluxes before their heat step: it advects with those of the step before.
        std::copy(col.flux + col.first(), col.flux + layers + 1, w.heat.waterFlux + col.first());
    }

    f.waterInput = inputs.waterInputGrid ? inputs.waterInputGrid[r][c] : 0.0;
    const double subStepSeconds = timeStep * 60.0 / f.subSteps;
    f.innerSteps = InnerStepCount(w, subStepSeconds);
    if (config.heatTransferMethod > 0) HeatSplitSteps(w.heat, f.innerSteps);
    f.dt = subStepSeconds / f.innerSteps;
    f.mmPerRate = 1000.0 * f.dt;
    col.dt = f.dt;

    f.ponding = inputs.maxPondingStorage && outputs.pondingStorage && inputs.maxPondingStorage[r][c] > 0;
    for (int l = 1; l <= config.landuseLayerCount; ++l)
        if (inputs.landuseGrid[static_cast<std::size_t>(l)][r][c] != domain.nodata)
            f.rootZoneDepth = std::max(f.rootZoneDepth, inputs.rootDepth[static_cast<std::size_t>(l)][r][c]);
    w.totals = CellWork::Totals{};
    std::fill(w.transpiration.begin(), w.transpiration.end(), 0.0);
}

// One, or enough that no layer above the table drains more than its content.
int unsatzonmodellklasse::InnerStepCount(const CellWork& w, double subStepSeconds) const {
    if (config.solutionMethod <= 2) return 1;
    const SoilColumn& col = w.col;
    double shortest = subStepSeconds;
    const int tableLayer = GroundwaterLayerOf(static_cast<int>(w.cell.row), static_cast<int>(w.cell.col));
    // The snow layers on the column drain too: from the top of the column down.
    for (int i = col.topIndex + 1; i < tableLayer; ++i) {
        const bool snow = i < 1 && config.snowType;
        if (i < 1 && !snow) continue;
        const SoilType& type = snow ? *config.snowType : *col.type;
        const int layer = snow ? i + config.snowLayerCount : i;
        double k = 1.0;
        if (w.cell.waterInput == 0.0)
            k = type.RelConductivityFromTheta(layer, col.theta[i],
                                              col.liquidFraction ? std::max(0.5, col.liquidFraction[i]) : 1.0,
                                              snow ? -1.0 : col.thetaLow[i], snow ? -1.0 : col.thetaHigh[i]);
        if (!(k > 0)) continue;
        shortest = std::min(shortest, col.thickness[i] / (k * type.GetKsat()[layer]));
    }
    const int steps = static_cast<int>(std::ceil(subStepSeconds / std::max(config.dParameterMinStep, shortest)));
    return std::max(steps, 1);
}

// The inner step up to the end of the Varivazu iteration.
void unsatzonmodellklasse::InnerStep(CellWork& w, int step, const StepDate& date, FirstError& errors,
                                     std::string& logLines) {
    SoilColumn& col = w.col;
    const CellWork::Frame& f = w.cell;
    CellWork::InnerStep& s = w.step;
    const long r = f.row, c = f.col;
    ++w.counts.innerSteps;
    InnerStepInputs(w);
    if (w.dump) ShowColumnToDump(*w.dump, w.heat, col, r, c);
    if (w.dump)
        TakeDumpSnapshot(*w.dump, col, w.fieldCap.data(), w.transpiration.data(), w.totals.evaporation,
                         s.waterInputRate, step, r, c);

    for (int k = 0; k <= config.maxLayerCount; ++k) {
        col.flux[k] = col.lateralOutflow[k] = col.riverInflow[k] = col.riverOutflow[k] = 0.0;
        col.macroInflow[k] = col.macroCapacity[k] = 0.0;
        w.taken[static_cast<std::size_t>(k)] = 0.0;
    }
    col.drainageFlux = col.totalRiverInflow = col.totalRiverOutflow = 0.0;

    s.macropore = 0.0;
    // Lake codes count from 0; a lake switch other than 0 or 1 keeps macropores shut everywhere.
    const bool lake = inputs.lakeCodes && inputs.lakeCodes[r][c] != domain.nodata && inputs.lakeCodes[r][c] >= 0;
    const bool lakeOpen =
        config.lakeFlowControl == 0 ||
        (config.lakeFlowControl == 1 && (!lake || !outputs.pondingStorage || outputs.pondingStorage[r][c] < 1.0));
    const bool snowOpen = config.layeredSnowMethod <= 0 || (config.layeredSnowMethod == 1 && col.topIndex >= 0);
    if (lakeOpen && snowOpen)
        s.macropore = MacroporeInfiltration(&s.waterInputRate, col.type, col.thickness, col.macroCapacity,
                                            col.thetaHigh, f.mmPerRate, col.theta, col.macroInflow);
    RootUptakeAndEvaporation(w);
    DrawBaseflow(w);
    outputs.baseflow[r][c] = s.baseflowRate;
    w.totals.baseflowRemoved += s.baseflowRate * f.mmPerRate;
    s.headStart = col.bottomElevation[0] + outputs.groundwaterDistance[r][c];

    if (config.heatTransferMethod > 0) HeatInnerStep(w.heat, col, r, c, f.dt);
    if (config.layeredSnowMethod > 0) ReleaseSnowWater(col, f.snowTemperature, w.snow, r, c);
    VarivazuIteration(w);
    if (config.heatTransferMethod > 0)
        std::copy(col.flux + col.first(), col.flux + config.maxLayerCount + 1, w.heat.waterFlux + col.first());
    if (config.layeredSnowMethod > 0) SettleSnowLayers(col, f.snowTemperature, w.snow, r, c);
    // A layer whose content was cut to 0..1 does not follow its fluxes.
    for (int k = 1; k <= config.maxLayerCount; ++k) {
        const double follow = col.thetaOld[k] + (col.flux[k] - col.flux[k - 1] - col.lateralOutflow[k] -
                                                 col.riverOutflow[k] + col.riverInflow[k]) *
                                                    f.dt / col.thickness[k];
        if (std::fabs(follow - col.theta[k]) > 1e-12) ++w.counts.clamps;
    }

    if (w.dump) ShowColumnToDump(*w.dump, w.heat, col, r, c);
    if (w.dump)
        w.totals.baseflowRemoved +=
            CheckColumnForDump(*w.dump, col, r, c, date, step, f.innerSteps, errors) * f.mmPerRate;
    AddRiverLinkInfiltration(w, errors);
    if (s.iterations > 100 && processNumber == 0)
        logLines += unsatzon::format_text("%2ld.%2ld., %2ld h r=%3ld, c=%3ld : ziter=%3d, max_err = %lg \n",
                                          date.day, date.month, date.hour, r, c, s.iterations, s.largestChange);
}

// The inputs of the inner step: water, potential transpiration and evaporation,
// silting-up water, the snow's runoff share and the ponding storage.
void unsatzonmodellklasse::InnerStepInputs(CellWork& w) {
    const CellWork::Frame& f = w.cell;
    CellWork::InnerStep& s = w.step;
    const long r = f.row, c = f.col;
    const double nodata = domain.nodata;
    const int steps = f.innerSteps;
    double water = f.waterInput / f.subSteps / steps;  // mm
    for (int l = 1; l <= config.landuseLayerCount; ++l)
        w.potentialTranspiration[static_cast<std::size_t>(l)] =
            inputs.potTranspiration[static_cast<std::size_t>(l)][r][c] / f.subSteps / steps;
    s.potentialEvaporation = inputs.potentialEvaporation[r][c] / f.subSteps / steps;
    const double silt =
        inputs.siltingUpInput && inputs.siltingUpInput[r][c] > nodata ? inputs.siltingUpInput[r][c] / steps : 0.0;
    s.clayLayer = -9999;
    if (inputs.clayDepth && inputs.clayDepth[r][c] > 0)
        s.clayLayer = clay_layer_of(w.col.thickness, config.maxLayerCount, inputs.clayDepth[r][c]);
    double snowRunoff = 0.0;
    if (inputs.snowSolid && config.layeredSnowMethod <= 0 && inputs.snowSolid[r][c] > 10.0 && water > 0) {
        snowRunoff = water * config.snowRunoffFraction[static_cast<std::size_t>(f.zone)];
        water -= snowRunoff;
    }
    s.pondOffered = 0.0;
    s.siltRunoff = 0.0;
    s.pondSilt = 0.0;
    if (f.ponding) {
        s.pondSilt = silt;
        water += TranspireSurfaceWater(w, outputs.pondingStorage[r][c] + snowRunoff + silt);
        s.pondOffered = water;
        outputs.pondingStorage[r][c] = water;
        snowRunoff = 0.0;
    } else if (silt > 0) {
        // Under layered snow with heat transfer it runs off after the iteration, past the snow.
        const double left = TranspireSurfaceWater(w, silt);
        if (config.layeredSnowMethod > 0 && config.heatTransferMethod > 0)
            s.siltRunoff = left;
        else
            water += left;
    }
    s.snowRunoffRate = snowRunoff / f.mmPerRate;
    s.waterInputRate = water / f.mmPerRate;
}

// Standing water serves the land-use layers' potential transpiration first;
// returns what is left of it (mm).
double unsatzonmodellklasse::TranspireSurfaceWater(CellWork& w, double water) const {
    const long r = w.cell.row, c = w.cell.col;
    for (int l = 1; l <= config.landuseLayerCount && water > 0; ++l) {
        const std::size_t s = static_cast<std::size_t>(l);
        if (inputs.landuseGrid[s][r][c] == domain.nodata) continue;
        const double take = std::min(water, w.potentialTranspiration[s]);
        w.transpiration[s] += take;
        w.potentialTranspiration[s] -= take;
        water -= take;
    }
    return water;
}

// Root water uptake of every land-use layer and, with the lowest one, soil evaporation.
void unsatzonmodellklasse::RootUptakeAndEvaporation(CellWork& w) {
    SoilColumn& col = w.col;
    const CellWork::Frame& f = w.cell;
    CellWork::InnerStep& s = w.step;
    const long r = f.row, c = f.col;
    const double nodata = domain.nodata;
    s.tableLayerStart = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
    int lowest = 0;
    for (int l = 1; l <= config.landuseLayerCount; ++l)
        if (inputs.landuseGrid[static_cast<std::size_t>(l)][r][c] != nodata) lowest = l;
    col.evaporationLayer = 1;
    for (int l = 1; l <= lowest; ++l) {
        const std::size_t layer = static_cast<std::size_t>(l);
        const double landuse = inputs.landuseGrid[layer][r][c];
        if (landuse == nodata) continue;
        const LanduseType& type = (*landuseTable)[static_cast<int>(landuse)];
        double root = inputs.rootDepth[layer][r][c];
        double cover = inputs.vegetationCover[layer][r][c];
        double potential = w.potentialTranspiration[layer] / f.mmPerRate;
        const double evaporationRate = l == lowest ? s.potentialEvaporation / f.mmPerRate : 0.0;
        const RootReduction reduction{type.GetRootDist(), type.GetHReduDry(), type.GetTReduWet(),
                                      type.GetLimitReduWet()};
        const int rooted = RootUptake(col, reduction, evaporationRate, col.type->EvapMaxDepth, &root, &cover,
                                      &potential, s.tableLayerStart);
        const double uptake = TakeRootUptake(w, rooted);
        const double evaporation = TakeSoilEvaporation(w, rooted);
        w.transpiration[layer] += uptake * f.mmPerRate;
        w.totals.evaporation += evaporation * f.mmPerRate;
    }
}

// Takes the uptake of the rooted layers from the column: above the table from
// the layer itself, from the table down only the water above field capacity.
// Returns the uptake the column could give, m/s.
double unsatzonmodellklasse::TakeRootUptake(CellWork& w, int rootedLayers) const {
    SoilColumn& col = w.col;
    const double dt = w.cell.dt;
    const int tableLayer = w.step.tableLayerStart;
    double uptake = 0.0;
    for (int k = 1; k <= rootedLayers; ++k) {
        double up = col.transpiration[k];
        if (!(up > 0)) continue;
        if (k < tableLayer) {
            col.theta[k] -= up * dt / col.thickness[k];
            if (col.theta[k] < 0) {
                const double floor = k == 1 ? 0.0 : col.thetaLow[k];
                up -= (floor - col.theta[k]) * col.thickness[k] / dt;
                col.theta[k] = floor;
            }
        } else {
            double need = up * dt;
            for (int j = tableLayer; j <= config.maxLayerCount && need > 0; ++j)
                need -= DrainAboveFieldCapacity(w, j, need);
            up -= need / dt;
        }
        uptake += up;
        w.etr[static_cast<std::size_t>(k)] += up * w.cell.mmPerRate;
    }
    return uptake;
}

// Takes up to `need` (m) of the layer's water above field capacity; returns what it took.
double unsatzonmodellklasse::DrainAboveFieldCapacity(CellWork& w, int layer, double need) const {
    SoilColumn& col = w.col;
    const double give = std::min(
        need, std::max(0.0, (col.theta[layer] - w.fieldCap[static_cast<std::size_t>(layer)]) * col.thickness[layer]));
    col.theta[layer] -= give / col.thickness[layer];
    return give;
}

// Takes the soil evaporation from the top layers; returns it, m/s.
double unsatzonmodellklasse::TakeSoilEvaporation(CellWork& w, int rootedLayers) const {
    SoilColumn& col = w.col;
    double evaporation = 0.0;
    for (int k = 1; k <= std::max(rootedLayers, 1) && col.evaporation[k] > 0; ++k) {
        col.theta[k] -= col.evaporation[k] * w.cell.dt / col.thickness[k];
        evaporation += col.evaporation[k];
        w.etr[static_cast<std::size_t>(k)] += col.evaporation[k] * w.cell.mmPerRate;
        col.evaporationLayer = std::max(col.evaporationLayer, k);
    }
    return evaporation;
}

// Base flow of the inner step and the groundwater table's layer: a negative
// base flow fills the column from the lowest unsaturated layer up, a positive
// one drains the water above field capacity from the table down.
void unsatzonmodellklasse::DrawBaseflow(CellWork& w) {
    SoilColumn& col = w.col;
    const CellWork::Frame& f = w.cell;
    CellWork::InnerStep& s = w.step;
    const long r = f.row, c = f.col;
    const int layers = config.maxLayerCount;
    const double dt = f.dt;
    double rate;  // m/s
    if (!config.groundwaterModelActive && !config.externalGroundwaterTable) {
        const std::size_t zone = static_cast<std::size_t>(f.zone);
        rate = config.maxBaseflow[zone] *
               std::exp(outputs.groundwaterDistance[r][c] * config.inverseBaseflowRecession[zone]) /
               (f.subSteps * f.mmPerRate * f.innerSteps);
        outputs.baseflow[r][c] = rate;
    } else {
        rate = outputs.baseflow[r][c];
    }
    s.surfaceReturn = 0.0;
    if (rate < 0) {
        double left = -rate;
        for (int k = lowest_unsaturated_layer(col, layers); k >= 1 && left > 0; --k) {
            const double room = (col.thetaHigh[k] - col.theta[k]) * col.thickness[k] / dt;
            const double put = std::min(left, std::max(room, 0.0));
            col.theta[k] += put * dt / col.thickness[k];
            w.taken[static_cast<std::size_t>(k)] -= put;
            left -= put;
            outputs.thetaInGroundwaterLevel[r][c] = col.theta[k];
        }
        s.surfaceReturn = left;
    }
    int table;
    if (config.groundwaterModelActive) {
        table = lowest_unsaturated_layer(col, layers);
        outputs.groundwaterLevel[r][c] = table;
    } else {
        table = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
        // A stray level below 1 is read as the bottom layer: the grid says so from now on.
        if (!(outputs.groundwaterLevel[r][c] >= 1.0)) outputs.groundwaterLevel[r][c] = table;
    }
    outputs.thetaInGroundwaterLevel[r][c] = col.theta[table];
    s.baseflowRate = rate;
    if (rate >= 0) {
        double need = rate * dt;
        const int first = table;
        while (need > 0) {
            const double give = DrainAboveFieldCapacity(w, table, need);
            w.taken[static_cast<std::size_t>(table)] += give / dt;
            need -= give;
            if (need <= 0 || table >= layers) break;
            ++table;
            outputs.groundwaterLevel[r][c] = table;
            outputs.thetaInGroundwaterLevel[r][c] = col.theta[table];
        }
        // The groundwater model took this water from layer 1 already (passed
        // it down or sideways): a column whose head stood a little above the
        // water it holds above field capacity still gives it, from below
        // field capacity, the lowest layer first.
        if (config.groundwaterModelActive)
            for (int k = layers; k >= first && need > 0; --k) {
                const double give = std::min(need, std::max(0.0, (col.theta[k] - col.thetaLow[k]) * col.thickness[k]));
                col.theta[k] -= give / col.thickness[k];
                w.taken[static_cast<std::size_t>(k)] += give / dt;
                need -= give;
            }
        // What the column could not give is no base flow.
        s.baseflowRate = rate - std::max(need, 0.0) / dt;
    }
    s.tableLayer = table;
}

// Heads, fluxes and limitation until the water contents agree.
void unsatzonmodellklasse::VarivazuIteration(CellWork& w) {
    SoilColumn& col = w.col;
    CellWork::InnerStep& s = w.step;
    const int r = static_cast<int>(w.cell.row), c = static_cast<int>(w.cell.col);
    const double dt = w.cell.dt;
    for (int k = 0; k <= config.maxLayerCount; ++k) {
        col.thetaOld[k] = col.theta[k];
        col.thetaMean[k] = col.theta[k];
        w.thetaStart[static_cast<std::size_t>(k)] = col.theta[k];
    }
    col.relaxation = 0;
    double tolerance = config.max_error;
    int iteration = 0;
    double change = 0.0;
    // The fixed-buffer limiter covers the soil layers only: snow layers need the in-place one.
    const bool inPlace = config.maxLayerCount > 199 || config.layeredSnowMethod > 0;
    const int drainLayer = inputs.drainageDepth && outputs.drainageLevel && outputs.drainageLevel[r][c] >= 1 &&
                                   outputs.drainageLevel[r][c] <= config.maxLayerCount
                               ? static_cast<int>(outputs.drainageLevel[r][c])
                               : 0;
    col.boundTo = col.topIndex;
    FluxFrame frame = FluxFrameOf(r, c, w.cell.drainageDistance);
    // The same for every iteration: set once for all layers a boundary can read.
    SaturatedConductivities(col, config.maxLayerCount - 1, frame.frozenBelow, frame.thawDepth);
    frame.ksatSet = true;
    // Without the groundwater model the river flows stay 0 over the iteration, and so does its bottom.
    if (!config.groundwaterModelActive) frame.bottom = FrameBottom(col, frame);
    const int limitTop = inPlace ? col.topIndex : std::max(col.topIndex, 0);
    do {
        ColumnHeads(col, r, c, iteration, frame);
        FrameFluxes(col, r, c, frame, s.waterInputRate, s.clayLayer, col.riverConcentration);
        const double drainLateral = drainLayer >= 1 ? col.lateralOutflow[drainLayer] : 0.0;
        LimitColumn(limitTop, FrameBottom(col, frame), kLimitPasses, dt, col.riverInflow, col.riverOutflow,
                    col.thetaOld, col.thetaTrial, col.thetaHigh, col.thetaLow, col.flux, col.lateralOutflow,
                    col.thickness, &col.totalRiverInflow, &col.totalRiverOutflow, col.liquidFraction);
        // The limitation cuts the drains with the rest of their layer's lateral outflow.
        if (drainLateral > 0 && col.drainageFlux > 0)
            col.drainageFlux *= std::max(col.lateralOutflow[drainLayer], 0.0) / drainLateral;
        ++iteration;
        if (iteration == 21) tolerance = 5.0 * config.max_error;
        change = UpdateWaterTo(FrameBottom(col, frame), col.topIndex, iteration, dt, col.riverInflow,
                               col.riverOutflow, col.theta, col.thetaMean, col.thetaOld, col.flux,
                               col.lateralOutflow, col.thickness, &col.relaxation);
    } while (change > tolerance && iteration < config.max_iterations);
    w.counts.iterations += iteration;
    s.iterations = iteration;
    s.largestChange = change;
}

// River links of this cell add their infiltration to their river.
void unsatzonmodellklasse::AddRiverLinkInfiltration(const CellWork& w, FirstError& errors) {
    const long r = w.cell.row, c = w.cell.col;
    if (!config.groundwaterModelActive || config.surfaceWaterInteraction <= 1 || !inputs.riverLinks ||
        inputs.riverLinks[r][c] <= 0 || !state.riverExchange)
        return;
    const int code = static_cast<int>(inputs.riverLinks[r][c]);
    const int index = code >= 1 && code <= largestZoneCode ? inputs.soilZoneIndex[static_cast<std::size_t>(code)] : 0;
    if (index < 1 || index > largestZoneCode) {
        const std::string k = std::to_string(code);
        errors.record(unsatzon::cell_order(r, c, domain.ncols), 199,
                      "\n\n -------- error! ---------------------------------------------\n\nThere is a "
                      "river link \"" + k +
                          "\" from the river link grid\nwhich is not valid for the current routing "
                          "structure -> there is no routing \ndescription for a river with code " +
                          k + "\n" + "Please check your River link grid if there are cells defined as "
                          "routing link " + k + " and replace those values by nodata (-9999).\n" +
                          "-------------------------------------------------------------\n\n");
    } else {
        // The field sums the sub-step's mean rate over the cells: each of the n
        // inner steps carries 1/n of it, as the column took the rate for dt = D / n.
        // Routing withdraws the field for the whole step, so a full rate per inner
        // step drew n times the water the columns received.
        const double rate = domain.cellsize * domain.cellsize * w.col.totalRiverInflow / w.cell.innerSteps;
#pragma omp critical(tarnu_river_exchange)
        state.riverExchange[index].infiltration += rate;
    }
}
