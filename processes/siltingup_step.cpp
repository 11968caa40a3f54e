// The step of the silting-up model: every own cell in a parallel loop over
// rows, then HRU copies, statistics and output on the calling thread.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/parallel.h"
#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "processes/siltingup_rules.h"
#include "processes/siltingupclass.h"
#include "setup/spin_up.h"
#include "tables/landuse_table.h"

namespace {

// Silting-up codes of its own beside the table's.
constexpr ErrorCode kIndexOutsideTable = 1401;

}  // namespace

// What is the same for every cell of a step.
struct siltingupclass::StepContext {
    // Day of the year as LanduseType::DayOfYear gives it for the step date.
    int dayOfYear = 0;
    double dt = 0.0;       // minutes
    double hours = 0.0;    // dt / 60
    double pauseGrowth = 0.0;  // dt / 1440, days
    // Slot 0 stays 0 and untilled; ComputeCell rejects land-use codes outside 1..size-1 before
    // indexing.
    std::vector<double> tillage;   // TSBB by land-use entry
    std::vector<char> tilled;      // whether the land use has tillage days
};

// Resets the sums, derives per-land-use tillage values, runs ComputeCell on every own master cell
// in parallel and raises the gathered error. After that it calls CollectPass, then stores the
// statistics and writes the output grids. CollectPass must run after the cell pass because it
// copies master results to HRU cells.
void siltingupclass::RunStep(StepDate date) {
    ReportProgress(date);
    // Switched off, only the progress report runs.
    if (flowControl == 0) return;
    currentDate = date;
    // Decided once, at the first step. Without surface routing, ComputeCell zeroes the surface
    // storage of each cell at the start of every step.
    if (firstStep) {
        surfaceRouting = FindGrid("SurfaceRoutingWeights", true) > 0;
        firstStep = false;
    }
    dispositionStatistic->Reset();
    runoffStatistic->Reset();
    for (int t = 1; tracerStates && t <= tracerCount; ++t)
        if (tracerStates[t].statistic) tracerStates[t].statistic->ResetSums();

    StepContext step;
    step.dayOfYear = LanduseType::DayOfYear(static_cast<int>(date.day), static_cast<int>(date.month),
                                            static_cast<int>(date.year));
    step.dt = timeStep;
    step.hours = timeStep / 60.0;
    step.pauseGrowth = timeStep / 1440.0;
    // The time since tillage depends on the land use and the day only.
    const int landuses = landuseTable ? landuseTable->count() : 0;
    // Sized landuses + 1, or 1 without a land-use table.
    step.tillage.assign(static_cast<std::size_t>(std::max(landuses, 0)) + 1, 0.0);
    step.tilled.assign(step.tillage.size(), 0);
    for (int i = 1; i <= landuses; ++i) {
        int count = 0;
        const int* days = nullptr;
        (*landuseTable)[i].GetSoilTillage(count, days);
        step.tilled[static_cast<std::size_t>(i)] = siltingup::has_tillage(count, days) ? 1 : 0;
        step.tillage[static_cast<std::size_t>(i)] = siltingup::tillage_time(step.dayOfYear, count, days);
    }

    // Errors from all threads are recorded here and raised only after the loop, so no exception
    // leaves the parallel region.
    FirstError errors;
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
    // A cell costs tens of flops and a few pow/exp/log, the statements a few hundred.
    const long weight = method == 3 ? 64 : 16;
#pragma omp parallel for schedule(runtime) if (worth_threads(cells * weight))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        // One frame per row iteration, so threads never share expression variables.
        std::optional<ExpressionFrame> frame;
        if (statements) frame.emplace(statements->slots);
        const double* zoneRow = zoneGrid[r];
        const double* regionRow = mpiRegions ? mpiRegions[r] : nullptr;
        const double* masterRow = hruMode ? hruMaster[r] : nullptr;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Cells outside the zones, cells of other processes and HRU cells that are not masters
            // are skipped. CollectPass fills the last group from their master.
            if (zoneRow[c] == domain.nodata) continue;
            if (regionRow && regionRow[c] != processNumber) continue;
            if (masterRow && masterRow[c] == domain.nodata) continue;
            try {
                ComputeCell(r, c, step, frame ? &*frame : nullptr, errors);
            } catch (ErrorCode code) {
                errors.record((r - 1) * domain.ncols + c, code,
                              moduleName + ": the step failed in row " + std::to_string(r) + ", column " +
                                  std::to_string(c) + " (code " + std::to_string(code) + ")");
            }
        }
    }
    errors.raise(*log);

    CollectPass();
    const StepDate& d = currentDate;
    dispositionStatistic->statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
    runoffStatistic->statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
    for (double** g : {disposition, rainPause, kineticEnergy, tillageTime, directRunoff})
        WriteGridOutput(own.IndexOf(g), 1, 0);
    for (int t = 1; tracerStates && t <= tracerCount; ++t) {
        if (tracerStates[t].statistic) tracerStates[t].statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
        WriteGridOutput(tracerStates[t].fluxIndex, 1, 0);
    }
}

// Runs statements from..to-1 on the cell's frame; false after recording a failure.
bool siltingupclass::RunStatements(int from, int to, ExpressionFrame& frame, long r, long c,
                                   FirstError& errors) const {
    // Stops at the first failing statement and records code 403 with the parser message; the later
    // statements do not run.
    for (int i = from; i < to; ++i) {
        const CompiledExpression& e = statements->program[static_cast<std::size_t>(i)];
        double value = 0.0;
        if (!e.Run(frame, value)) {
            errors.record((r - 1) * domain.ncols + c, 403, StatementFailure(e.Text(), frame.ResultText()));
            return false;
        }
    }
    return true;
}

// The order is: tracer mixing, table checks, tillage time, rain pause, X, Y, Z and W, kinetic
// energy, the capacity V, runoff, and finally the tracer share of the runoff. Each failure records
// an error and ends the cell early.
void siltingupclass::ComputeCell(long r, long c, const StepContext& step, ExpressionFrame* frame,
                                 FirstError& errors) {
    const long position = (r - 1) * domain.ncols + c;
    auto outside = [&](const char* grid, double value) {
        errors.record(position, kIndexOutsideTable,
                      "the cell in row " + std::to_string(r) + ", column " + std::to_string(c) + " of " + grid +
                          " holds the entry " + std::to_string(value) + ", which the table of " + moduleName +
                          " does not have");
    };
    auto nonFinite = [&](int statement, const std::string& name, double value,
                         const char* rule = " must be finite") {
        const std::string text = statement >= 0 ? statementTexts[static_cast<std::size_t>(statement)] : name;
        errors.record(position, 403,
                      "\n-----------------error------------\nin instance " + moduleName + "\nexpression " + text +
                          " gives " + name + " = " + std::to_string(value) + " in row " + std::to_string(r) +
                          ", column " + std::to_string(c) + ": " + name + rule);
    };

    // Without surface routing the storage is zeroed each step, so only this step's input reaches
    // the cell.
    double& surface = surfaceStorage[r][c];
    if (!surfaceRouting) surface = 0.0;
    double& input = waterInput[r][c];
    // The input is kept here because waterInput is overwritten with the infiltrating water near
    // the end.
    const double w = input;

    for (int t = 1; t <= tracerCount; ++t) {
        TracerState& s = tracerStates[t];
        double& cs = s.storage[r][c];
        // Decay acts on the stored concentration before the new input mixes in.
        if (tracerDefinitions[t].radioactive) cs *= s.decayFactor;
        if (w > 0.0) {
            const double ci = tracerInput[static_cast<std::size_t>(t)][r][c];
            // Evaporating tracers take a volume-weighted mean of storage and input. Others add the
            // input mass w * ci.
            cs = tracerDefinitions[t].evaporating ? WeightedMean(cs, ci, surface, w) : cs + w * ci;
        }
    }

    const double landuse = landuseLayers[1][r][c];
    // The test is written negated so that a NaN code is rejected as well.
    if (!(landuse >= 1.0 && landuse < static_cast<double>(step.tillage.size()))) return outside("landuse1", landuse);
    const int lu = static_cast<int>(landuse);
    const double soilEntry = soilTypes[r][c];
    if (!(soilEntry >= 1.0 && soilEntry < static_cast<double>(soilTerms.size())))
        return outside("soil_types", soilEntry);
    const SoilTerms& soil = soilTerms[static_cast<std::size_t>(soilEntry)];
    const bool tilled = step.tilled[static_cast<std::size_t>(lu)] != 0;
    const double tsbb = step.tillage[static_cast<std::size_t>(lu)];
    tillageTime[r][c] = tsbb;

    // Intensity in mm/h, for example 3 mm in a 30-minute step gives 6 mm/h.
    const double p = w / step.hours;
    double& pause = rainPause[r][c];
    // Any step above 0.05 mm/h resets the pause. A dry 60-minute step adds 1/24 day.
    pause = p > 0.05 ? 0.0 : pause + step.pauseGrowth;

    double x, y, z, energyPerMm;
    const double previousEnergy = kineticEnergy[r][c];
    // Slots A..J take the soil's ten parameters. K..R take diameter, sand, clay, silt, TSBB,
    // intensity, the previous step's energy and dt.
    if (frame) {
        const Statements& s = *statements;
        frame->Clear();
        for (int i = 0; i < 10; ++i) frame->Set(s.inputs[i], soil.parameters[i]);
        const double more[8] = {soil.diameter, soil.sand, soil.clay, soil.silt, tsbb, p, previousEnergy, step.dt};
        for (int i = 0; i < 8; ++i) frame->Set(s.inputs[10 + i], more[i]);
        // The first group ends before the first statement that assigns V. A variable it never sets
        // counts as 0.
        if (!RunStatements(0, secondGroup, *frame, r, c, errors)) return;
        z = frame->ValueOr(s.z, 0.0);
        y = frame->ValueOr(s.y, 0.0);
        x = frame->ValueOr(s.x, 0.0);
        energyPerMm = frame->ValueOr(s.w, 0.0);
        if (!std::isfinite(z)) return nonFinite(s.lastZ, "Z", z);
        if (!std::isfinite(y)) return nonFinite(s.lastY, "Y", y);
        if (!std::isfinite(x)) return nonFinite(s.lastX, "X", x);
        if (!std::isfinite(energyPerMm)) return nonFinite(s.lastW, "W", energyPerMm);
    } else {
        // Methods 1 and 2: X = A, Y is the soil's final rate and W follows the intensity rule. Z
        // is the disposition base times TSBB^H, and 0 without tillage time.
        x = coefficients.A;
        y = soil.finalRate;
        energyPerMm = siltingup::rain_energy_per_mm(p);
        z = tsbb > 0.0 ? soil.dispositionBase * std::pow(tsbb, coefficients.H) : 0.0;
    }
    disposition[r][c] = z;

    double energy = 0.0;
    // Energy only builds up where TSBB is above 0. Without tillage days it stays 0.
    if (tsbb > 0.0) {
        // The residue cover only matters where the soil is bare of tillage.
        const double residue = (*landuseTable)[lu].SR_ResidCovrgAtDay(*log, step.dayOfYear, 1, static_cast<int>(r),
                                                                       static_cast<int>(c), elevation[r][c]);
        int top = layerCount;
        while (top > 1 && landuseLayers[static_cast<std::size_t>(top)][r][c] == domain.nodata) --top;
        // Capped at 1, so full cover lets no energy through.
        const double cover = std::min(1.0, residue + coverageLayers[static_cast<std::size_t>(top)][r][c]);
        // Example: p = 6 mm/h gives W = 11.89 + 8.73·log10 6 ≈ 18.68. With cover 0.5 and a
        // 30-minute step, 6 · 18.68 · 0.5 · 0.5 ≈ 28.0.
        energy = p * energyPerMm * (1.0 - cover) * step.hours;
        const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
        // A pause shorter than the subbasin's minimum continues the rain event, so the previous
        // energy is added. A longer pause starts afresh.
        if (minimumRainPause[static_cast<std::size_t>(zone)] > pause) energy += previousEnergy;
    }
    if (!std::isfinite(energy)) return nonFinite(-1, "KineticEnergy", energy);
    kineticEnergy[r][c] = energy;

    double capacity;
    if (frame) {
        const Statements& s = *statements;
        // Slot Q is overwritten with this step's energy for the second group.
        frame->Set(s.inputs[16], energy);
        if (!RunStatements(secondGroup, static_cast<int>(s.program.size()), *frame, r, c, errors)) return;
        capacity = frame->ValueOr(s.v, 0.0);
        if (!std::isfinite(capacity)) return nonFinite(s.lastV, "V", capacity);
        // A negative capacity would turn more than the water that reaches the cell into runoff.
        if (capacity < 0.0) return nonFinite(s.lastV, "V", capacity, " must not be negative");
    } else {
        // The capacity falls from X toward Y as energy grows. For example, X 50, Y 10, Z 0.01 and
        // E 100 give 10 + 40·e^-1 ≈ 24.7 mm/h, which is 12.4 mm in half an hour.
        capacity = (y + (x - y) * std::exp(-z * energy)) * step.hours;
    }

    const double reaching = w + surface;
    surface = reaching;
    // Only land uses with tillage days produce runoff. With 15 mm reaching and a capacity of 12.4,
    // the runoff is 2.6 and 12.4 goes on as input.
    const double runoff = tilled ? reaching - std::min(reaching, capacity) : 0.0;
    directRunoff[r][c] = runoff;
    input = reaching - runoff;

    // Evaporating tracers pass their stored concentration on unchanged. Others give up the mass
    // reaching · cs / (runoff + reaching), capped by reaching · maxConc. Their flux is that mass
    // per mm of runoff.
    if (runoff > 0.0) {
        for (int t = 1; t <= tracerCount; ++t) {
            TracerState& s = tracerStates[t];
            double& cs = s.storage[r][c];
            if (tracerDefinitions[t].evaporating) {
                s.flux[r][c] = cs;
                continue;
            }
            const double share = runoff + reaching > 0.0 ? reaching * cs / (runoff + reaching) : 0.0;
            const double m = std::min(reaching * tracerDefinitions[t].maxConc, share);
            cs -= m;
            s.flux[r][c] = m / runoff;
        }
    }
}

// Runs on the calling thread. HRU cells that are not masters get the master's values of all seven
// grids first, so their statistics use copied results.
void siltingupclass::CollectPass() {
    const double nodata = domain.nodata;
    zonalstatistic* sdisp = dispositionStatistic->statistic.get();
    zonalstatistic* qdsu = runoffStatistic->statistic.get();
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        const int row = static_cast<int>(r);
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            if (hruMode && hruMaster[r][c] == nodata) {
                const HydrologicResponseUnit& unit =
                    *(*hydrologicResponseUnits)[static_cast<std::size_t>(static_cast<long>(hruGrid[r][c]))];
                const long mr = unit.masterRow, mc = unit.masterColumn;
                for (double** g : {surfaceStorage, tillageTime, rainPause, kineticEnergy, disposition, waterInput,
                                   directRunoff})
                    g[r][c] = g[mr][mc];
            }
            const int col = static_cast<int>(c);
            const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
            sdisp->AddValue(row, col, zone, disposition[r][c], 1.0);
            qdsu->AddValue(row, col, zone, directRunoff[r][c], 1.0);
            const double q = directRunoff[r][c];
            const double area = relCellArea ? relCellArea[r][c] : 1.0;
            // Tracer sums are weighted by runoff, so cells without direct runoff add nothing to
            // the tracer concentration of their zone.
            for (int t = 1; tracerStates && t <= tracerCount; ++t) {
                ZoneRecord& z = tracerStates[t].zones[static_cast<std::size_t>(zone)];
                z.weightSum += q;
                z.valueSum += q * tracerStates[t].flux[r][c] * area;
                z.areaSum += q * area;
            }
        }
    }
}
