// The end of a soil column's inner step and sub-step: the groundwater table
// after the iteration, the surface runoff and the ponding storage, the sums of
// the sub-step, and what a cell writes back to its grids.
#include <algorithm>
#include <cmath>

#include "tables/parameter_tables.h"
#include "unsatzon/cell_work.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

// The table layer's content and the groundwater head after the iteration (m).
double unsatzonmodellklasse::TableLayerHead(CellWork& w) {
    const SoilColumn& col = w.col;
    const long r = w.cell.row, c = w.cell.col;
    const int table = w.step.tableLayer;
    const double thickness = col.thickness[table];
    const double fieldCapacity = w.fieldCap[static_cast<std::size_t>(table)];
    double content = outputs.thetaInGroundwaterLevel[r][c] +
                     (col.flux[table] - col.flux[table - 1] - col.lateralOutflow[table]) * w.cell.dt / thickness;
    content = std::max(content, fieldCapacity);
    if (outputs.groundwaterLevel[r][c] != std::floor(outputs.groundwaterLevel[r][c])) content = fieldCapacity;
    outputs.thetaInGroundwaterLevel[r][c] = content;
    const double saturated = col.thetaHigh[table];
    double head;
    if (table == 1 && col.theta[1] > unsatzon::kSaturated * col.thetaHigh[1]) {
        head = std::max(col.bottomElevation[1], col.bottomElevation[0]);
    } else if (saturated - content > 0.0001) {
        head = content > fieldCapacity ? col.bottomElevation[table] +
                                             (content - fieldCapacity) * thickness / (saturated - fieldCapacity)
                                       : col.bottomElevation[table];
    } else {
        head = col.bottomElevation[table - 1];
    }
    if (table > 1) head = std::min(head, col.bottomElevation[table - 1]);
    return head;
}

// After the iteration: interflow, the groundwater table and its exchange, the
// surface runoff with the ponding storage, and the sums of the sub-step.
void unsatzonmodellklasse::FinishInnerStep(CellWork& w) {
    SoilColumn& col = w.col;
    const CellWork::Frame& f = w.cell;
    const CellWork::InnerStep& s = w.step;
    CellWork::Totals& sum = w.totals;
    const long r = f.row, c = f.col;
    const double mm = f.mmPerRate;
    const int table = s.tableLayer;
    double interflowRate = 0.0;
    // Excess-ice layers at and below the table flow sideways too.
    for (int k = 1; k <= config.maxLayerCount; ++k) interflowRate += col.lateralOutflow[k];
    for (int k = 1; k <= config.maxLayerCount; ++k)
        w.interflowLayers[static_cast<std::size_t>(k)] += col.lateralOutflow[k] * mm;
    const double head = TableLayerHead(w);
    outputs.groundwaterDistance[r][c] = head - col.bottomElevation[0];
    int tableStart = s.tableLayerStart, tableNow = table;
    double headStart = s.headStart, headNow = head, gwIn = 0.0, gwOut = 0.0;
    const double exchange = ExchangeAtGroundwaterTable(
        static_cast<int>(r), static_cast<int>(c), tableStart, tableNow, headStart, headNow, f.dt, mm,
        col.bottomElevation, col.theta, col.thetaHigh, w.thetaStart.data(), w.taken.data(), col.thickness, col.flux,
        gwIn, gwOut);
    double irrigation = 0.0;
    if (outputs.irrigationAmounts && inputs.irrigationCodes && inputs.irrigationCodes[r][c] != domain.nodata) {
        const IrrigationType& type = (*inputs.irrigationTable)[static_cast<int>(inputs.irrigationCodes[r][c])];
        if (type.origin == 1 && s.baseflowRate * mm <= 0) irrigation = -s.baseflowRate * mm;
    }
    double excess = 0.0;
    const double directRunoff = SurfaceRunoff(w, excess);
    const double bottomFlux = col.flux[0];
    sum.directRunoff += directRunoff;
    sum.interflow += interflowRate * mm;
    sum.drainage += col.drainageFlux * mm;
    sum.riverInflow += col.totalRiverInflow * mm;
    sum.riverOutflow += col.totalRiverOutflow * mm;
    sum.macropore += s.macropore;
    sum.recharge += exchange;
    sum.percolation += std::max(exchange, 0.0);
    sum.capillaryUprise += std::min(exchange, 0.0);
    sum.irrigation += irrigation;
    sum.infiltrationExcess += excess;
    sum.infiltration += bottomFlux < 0 ? -bottomFlux * mm : 0.0;
    if (tracerCount > 0)
        CellTracersStep(w.tracer, col, w.taken.data(), r, c, s.tableLayerStart, s.headStart, table, f.dt,
                        std::max(f.waterInput / f.subSteps / f.innerSteps - s.macropore, 0.0), s.surfaceReturn,
                        directRunoff, interflowRate);
    if (outputs.numberOfSubsteps) outputs.numberOfSubsteps[r][c] = f.innerSteps;
    if (config.arcVegSwitch && outputs.excessIceFactor) HeatExcessIceMelt(col, r, c, f.dt);
    if (config.layeredSnowMethod > 0) EndSnowInnerStep(col, w.snow);
}

// Direct runoff of the inner step (mm): the input the top did not take, the top
// layer's lateral flow and returned base flow; with a ponding storage only what
// overflows it. `excess` gets the infiltration excess.
double unsatzonmodellklasse::SurfaceRunoff(CellWork& w, double& excess) {
    const SoilColumn& col = w.col;
    const CellWork::InnerStep& s = w.step;
    const long r = w.cell.row, c = w.cell.col;
    const double mm = w.cell.mmPerRate;
    // The input enters the top of the column, on snow the top snow layer.
    const double topFlux = col.flux[col.topIndex];
    excess = topFlux < 0 ? (s.waterInputRate + topFlux + s.snowRunoffRate) * mm
                         : (s.waterInputRate + s.snowRunoffRate) * mm;
    if (w.cell.ponding) excess -= s.pondOffered - s.macropore;
    excess = std::max(excess, 0.0);
    // The snow layers' lateral flow, index 0 included, leaves with the snow's write-back.
    const double topLateral = config.layeredSnowMethod > 0 ? 0.0 : col.lateralOutflow[0];
    // Water the limitation pushed up out of the top runs off.
    const double exfiltrated = topFlux > 0 ? topFlux * mm : 0.0;
    double runoff = excess + exfiltrated + topLateral * mm + s.surfaceReturn * mm + s.siltRunoff;
    if (w.cell.ponding) {
        // The water left on the surface after the iteration, not the water offered.
        const double left = std::max((topLateral + s.waterInputRate + topFlux) * mm, 0.0);
        const double maxPond = inputs.maxPondingStorage[r][c];
        w.totals.pondExchange += left - s.pondOffered + s.pondSilt;
        // A lake's water is the routing's: its rule lets it out. Spilled into
        // the subbasin's runoff it would only run back into the lake.
        if (left > maxPond && !LakeCell(r, c)) {
            runoff = left - maxPond + s.surfaceReturn * mm;
            outputs.pondingStorage[r][c] = maxPond;
        } else {
            outputs.pondingStorage[r][c] = left;
            runoff = s.surfaceReturn * mm;
        }
        excess = 0.0;
    } else {
        w.totals.pondExchange += topFlux * mm;
    }
    return runoff;
}

// The flux grids of the sub-step and the real evapotranspiration.
void unsatzonmodellklasse::WriteSubStepGrids(CellWork& w) {
    const long r = w.cell.row, c = w.cell.col;
    CellWork::Totals& sum = w.totals;
    if (outputs.drainageFlow) outputs.drainageFlow[r][c] += sum.drainage;
    if (outputs.riverInfiltrationGrid) outputs.riverInfiltrationGrid[r][c] += sum.riverInflow;
    if (outputs.riverExfiltrationGrid) outputs.riverExfiltrationGrid[r][c] += sum.riverOutflow;
    outputs.directflow[r][c] += sum.directRunoff;
    outputs.interflow[r][c] += sum.interflow;
    outputs.macroporeInfiltration[r][c] += sum.macropore;
    sum.transpiration = 0.0;
    for (int l = 1; l <= config.landuseLayerCount; ++l) {
        const double layer = w.transpiration[static_cast<std::size_t>(l)];
        inputs.realTranspiration[static_cast<std::size_t>(l)][r][c] += layer;
        sum.transpiration += layer;
    }
    inputs.realTranspiration[0][r][c] += sum.transpiration + sum.evaporation;
    inputs.realEvaporation[r][c] += sum.evaporation;
    outputs.groundwaterRecharge[r][c] += sum.recharge;
    outputs.percolation[r][c] += sum.percolation;
    outputs.capillaryUprise[r][c] += sum.capillaryUprise;
    if (outputs.irrigationAmounts) outputs.irrigationAmounts[r][c] += sum.irrigation;
    outputs.infiltrationExcess[r][c] += sum.infiltrationExcess;
    outputs.totalInfiltration[r][c] += sum.infiltration;
}

// Soil moisture of the profile and the root zone, the storage coefficient, the
// base flow of the sub-step and the ratio of real to potential transpiration.
void unsatzonmodellklasse::WriteProfileGrids(CellWork& w) {
    const SoilColumn& col = w.col;
    const long r = w.cell.row, c = w.cell.col;
    const int layers = config.maxLayerCount;
    const double nodata = domain.nodata;
    const double rootZone = w.cell.rootZoneDepth;
    const double water = DepthIntegral(col.type, col.thickness, col.theta, 1, 0.0, 9999.0);
    double mean = col.theta[1];
    if (rootZone > 0) mean = unsatzon::depth_integral(col.thickness, col.theta, layers, rootZone, nodata) / rootZone;
    outputs.sb1Grid[r][c] = mean;
    outputs.meanThetaInRootZone[r][c] = col.type->SuctionFromTheta(1, mean, -1, -1);
    outputs.sb2Grid[r][c] = 1000.0 * water;
    outputs.rootGrid[r][c] = 1000.0 * rootZone;

    if (inputs.gwStorageCoeff) {
        const int table = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
        const double level = outputs.groundwaterLevel[r][c];
        const double below = level > table ? w.fieldCap[static_cast<std::size_t>(table)] : col.theta[table];
        inputs.gwStorageCoeff[r][c] = std::max(0.01, col.thetaHigh[table] - below);
    }
    outputs.baseflow[r][c] = w.totals.baseflowRemoved;
    double potentialSum = 0.0;
    for (int l = 1; l <= config.landuseLayerCount; ++l)
        potentialSum += inputs.potTranspiration[static_cast<std::size_t>(l)][r][c];
    const double ratio = potentialSum > 0 ? w.totals.transpiration / potentialSum * w.cell.subSteps : 1.0;
    if (inputs.irrigationTable && inputs.etrToEtp) {
        inputs.etrToEtp[r][c] =
            outputs.sbHigh && outputs.sbHigh[r][c] > outputs.sb1Grid[r][c] && config.landuseLayerCount > 0 ? ratio
                                                                                                           : 1.0;
    } else if (inputs.etrToEtp) {
        inputs.etrToEtp[r][c] = std::min(1.0, ratio);
    }
}

// The column back into its stacks, after the heat and before the snow write-back.
void unsatzonmodellklasse::StoreColumn(CellWork& w) {
    SoilColumn& col = w.col;
    const long r = w.cell.row, c = w.cell.col;
    if (config.heatTransferMethod > 0) HeatFinishCell(w.heat, col, r, c);
    double* thetaOut = outputs.theta[r][c];
    double* headOut = outputs.hydraulicHeads[r][c];
    double* fluxOut = outputs.qDown[r][c];
    for (int k = 1; k <= config.maxLayerCount; ++k) {
        thetaOut[k] = col.theta[k];
        headOut[k] = col.head[k];
    }
    for (int k = 0; k <= config.maxLayerCount; ++k) fluxOut[k] = col.flux[k];
    if (config.layeredSnowMethod > 0) WriteBackSnowLayers(col, w.cell.snowTemperature, w.snow, r, c);
}

// The control point's rows of the sub-step.
void unsatzonmodellklasse::AppendControlPointRows(const CellWork& w, const StepDate& date) {
    const long r = w.cell.row, c = w.cell.col;
    const int layers = config.maxLayerCount;
    const double nodata = domain.nodata;
    auto append = [&](SinglePointBuffer& b) -> double* {
        if (b.values == 0 || b.count >= b.capacity) return nullptr;
        ++b.count;
        b.dates[static_cast<std::size_t>(b.count)] = date;
        return b.Row(b.count);
    };
    if (double* v = append(state.etrBuffer)) {
        double total = 0.0;
        for (int k = 1; k <= layers; ++k) total += v[k] = w.etr[static_cast<std::size_t>(k)];
        v[0] = total;
    }
    if (double* v = append(state.interflowBuffer))
        for (int k = 1; k <= layers; ++k) v[k] = w.interflowLayers[static_cast<std::size_t>(k)];
    if (double* v = append(state.otherBuffer)) {
        auto at = [&](double** grid) { return grid ? grid[r][c] : nodata; };
        const double values[] = {at(outputs.directflow), at(outputs.interflow), at(outputs.baseflow),
                                 w.totals.infiltration, at(outputs.riverInfiltrationGrid),
                                 at(outputs.riverExfiltrationGrid), at(outputs.groundwaterRecharge),
                                 at(outputs.capillaryUprise), at(outputs.percolation),
                                 at(outputs.macroporeInfiltration), at(outputs.drainageFlow),
                                 at(outputs.pondingStorage), at(outputs.infiltrationExcess),
                                 at(outputs.groundwaterDistance), at(outputs.groundwaterLevel), at(outputs.rootGrid),
                                 at(inputs.albedo), at(inputs.soilEvaporationResistance)};
        v[0] = 0.0;
        for (int i = 0; i < 18; ++i) v[i + 1] = values[i];
        for (int l = 1; l <= config.landuseLayerCount; ++l) {
            const std::size_t s = static_cast<std::size_t>(l);
            double* p = v + 18 + 6 * (l - 1);
            p[1] = inputs.leafAreaIndex[s][r][c];
            p[2] = inputs.vegetationCover[s][r][c];
            p[3] = inputs.canopyResistance[s][r][c];
            p[4] = inputs.interceptionResistance[s][r][c];
            p[5] = inputs.rootDepth[s][r][c];
            p[6] = inputs.roughnessLength[s][r][c];
        }
    }
}
