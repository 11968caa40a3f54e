// Soil temperature pre-spin-up: a pass through the temperature record sums
// freezing and thawing degree days per cell; the end turns them into an
// equilibrium profile (temperature at the top of permafrost, geothermal
// gradient below) that the run starts from.
#include <algorithm>
#include <cmath>
#include <string>

#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// PreSpinUpFinish divides steps times timeStep (in minutes) by this to get the record's length in
// years; for example, 8766 hourly steps give 8766 × 60 / 525960 = 1 year.
constexpr double kMinutesPerYear = 525960.0;  // 365.25 days
// Turns the degree-day sums into per-day values in the TTOP denominator, together with the years
// counted at 365.25 days.
constexpr double kDaysPerYear = 365.0;        // the TTOP divisor
// Conductivity of the air-filled pore fraction in the conductivity lambda.
constexpr double kAirConductivity = 0.0262;   // W/(m K)
// Used as the lower-boundary heat flux when no flux grid is configured.
constexpr double kGeothermalFlux = 0.06;      // W/m^2
// Layers are summed from the top until this depth is reached, to pick the permafrost-top layer l.
constexpr double kReferenceDepth = 1.0;       // m

// These serve as the grid-table names and the output file names, in the same order as the grids at
// 122; the writer uses indices 0, 1 and 3.
const char* const kPreSpinUpNames[4] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                        "AnnualTemperature"};

}  // namespace

void unsatzonmodellklasse::PreSpinUpStep(StepDate date) {
    if (flowControl == 0 || !active || !inputs.airTemperature || config.heatTransferMethod <= 0)
        fail(*log, 1040, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
    // The first call allocates all four grids together, so one null pointer stands for the whole
    // set.
    if (!outputs.freezingDegreeDays) {
        // Four consecutive free entries: a hole left by an earlier module must not
        // make the last grids overwrite an entry in use.
        const int first = gridTable->FreeRun(4);
        // A result of 0 means there is no run of four free entries.
        if (first == 0) fail(*log, 12, "no more free grids in memory, (max. ", kGridTableLimit, ")!");
        double*** grids[4] = {&outputs.freezingDegreeDays, &outputs.thawingDegreeDays, &outputs.dailyTemperature,
                              &outputs.annualTemperature};
        // Grids start at 0.0 because every grid is a running sum.
        for (int k = 0; k < 4; ++k) *grids[k] = NewGrid(0.0, domain.nodata);
        // ReleasePreSpinUp unregisters the entries first to first+3 from this index.
        state.preSpinUpIndex = first;
        for (int k = 0; k < 4; ++k)
            RegisterGrid(first + k, kPreSpinUpNames[k], *grids[k], nullptr, 0, kPreSpinUpNames[k], 0,
                         static_cast<int>(domain.firstRow), static_cast<int>(domain.lastRow));
        state.preSpinUpSteps = 0;
        state.preSpinUpDaySteps = 0;
    }
    ++state.preSpinUpSteps;
    ++state.preSpinUpDaySteps;
    state.preSpinUpDate = date;
    // A step ends a day when its end minute is a multiple of 1440; with hourly steps, each 24th
    // step does.
    const bool lastOfDay = StepEndMinute(date) % 1440 == 0;
    AccumulateDegreeDays(lastOfDay);
    // The reset comes after accumulating, so the next day's mean divides by that day's own step
    // count.
    if (lastOfDay) state.preSpinUpDaySteps = 0;
}

void unsatzonmodellklasse::AccumulateDegreeDays(bool lastOfDay) {
    // This count already includes the current step, because PreSpinUpStep increments it before the
    // call.
    const double steps = static_cast<double>(state.preSpinUpDaySteps);
    const long cells = (domain.lastRow - domain.firstRow + 1) * domain.ncols;
#pragma omp parallel for schedule(runtime) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            const double t = inputs.airTemperature[r][c];
            outputs.dailyTemperature[r][c] += t;
            outputs.annualTemperature[r][c] += t;
            if (!lastOfDay) continue;
            // For example, 24 hourly values summing to -48 give a mean of -2, which adds 2 to the
            // freezing degree days.
            const double mean = outputs.dailyTemperature[r][c] / steps;
            // A daily mean of exactly 0 counts as thawing.
            if (mean >= 0.0)
                outputs.thawingDegreeDays[r][c] += mean;
            else
                outputs.freezingDegreeDays[r][c] -= mean;
            outputs.dailyTemperature[r][c] = 0.0;
        }
}

void unsatzonmodellklasse::PreSpinUpFinish() {
    // Without a single step there is no profile: the initial one stays pending.
    if (!outputs.freezingDegreeDays) return;
    // The year count scales the degree-day sums to yearly values in the TTOP formula.
    const double years = static_cast<double>(state.preSpinUpSteps) * timeStep / kMinutesPerYear;
    // This must run before the writes, because it turns the annual sums into means.
    SetTemperaturesFromDegreeDays(years);
    const StepDate& d = state.preSpinUpDate;
    // The daily grid is not written; it is zero after each day's end anyway.
    for (double** grid : {outputs.freezingDegreeDays, outputs.thawingDegreeDays, outputs.annualTemperature}) {
        const char* name = grid == outputs.freezingDegreeDays  ? kPreSpinUpNames[0]
                           : grid == outputs.thawingDegreeDays ? kPreSpinUpNames[1]
                                                               : kPreSpinUpNames[3];
        WriteGrid(name, grid, writeAscii, writeDouble, writeNetcdf, 0.0, static_cast<int>(d.year),
                  static_cast<int>(d.month), static_cast<int>(d.day), static_cast<int>(d.hour),
                  static_cast<int>(d.minute));
    }
    WriteStack("Soil_Temperature_Stack", outputs.soilTemperature, config.maxLayerCount, writeAscii, writeDouble,
               writeNetcdf);
    // ReleasePreSpinUp nulls the grids, so a later call to this method returns at once.
    ReleasePreSpinUp();
    config.initTemperatureProfile = false;
}

void unsatzonmodellklasse::SetTemperaturesFromDegreeDays(double years) {
    const double steps = static_cast<double>(state.preSpinUpSteps);
    const double nodata = domain.nodata;
    const int landuses = landuseTable ? landuseTable->count() : 0;
    FirstError errors;
    const long cells = (domain.lastRow - domain.firstRow + 1) * domain.ncols;
#pragma omp parallel for schedule(runtime) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            // Dividing here turns the sum into the mean over all steps; a second call would divide
            // again.
            outputs.annualTemperature[r][c] /= steps;
            const double annual = outputs.annualTemperature[r][c];
            const SoilType& t = SoilOf(r, c);
            const int n = t.LayerCount;
            // Cells whose soil type has no layer keep their temperatures.
            if (n < 1) continue;
            int l = 0;
            double depth = 0.0;
            while (l < n && depth < kReferenceDepth) depth += t.thickness[static_cast<std::size_t>(++l)];
            // The conductivity is taken at a third of l, at least layer 1; l = 3 gives k = 1 and l
            // = 7 gives k = 2.
            const int k = std::max(l / 3, 1);

            // The value -10000 marks "unset". A missing land use, or a table value below -9999,
            // falls back to the configured n-factors.
            double nf = -10000.0, nt = -10000.0;
            const double code = inputs.landuseGrid.size() > 1 ? inputs.landuseGrid[1][r][c] : nodata;
            if (code != nodata && landuses > 0) {
                // The code must lie in 1 to landuses; with 5 entries, 5.9 passes and truncates to
                // 5, while 6.0 fails.
                if (!(code >= 1.0 && code < landuses + 1.0)) {
                    errors.record(unsatzon::cell_order(r, c, domain.ncols), 32,
                                  "the land use " + std::to_string(code) + " of the cell (row " + std::to_string(r) +
                                      ", column " + std::to_string(c) + ") is no entry of the land-use table");
                    // The cell is skipped; the recorded error is raised after the loop.
                    continue;
                }
                const LanduseType& u = (*landuseTable)[static_cast<int>(code)];
                nf = u.GetNfFreezing();
                nt = u.GetNfThawing();
            }
            if (nf < -9999.0) nf = config.dTModNFactorFreezing;
            if (nt < -9999.0) nt = config.dTModNFactorThawing;

            const double* th = outputs.theta[r][c];
            // Air pores add linearly, and the solid and water fractions combine geometrically. For
            // example, with phi = 0.4 and w = 0.4, a = 1 and the result is dry^0.6 × lamWat^0.4.
            auto conductivity = [&](int m, bool frozen) {
                const std::size_t i = static_cast<std::size_t>(m);
                const double phi = t.theta_sat[i], w = th[m];
                const double a = w + 1.0 - phi;
                return kAirConductivity * (phi - w) +
                       a * std::pow(t.DryThermalConduct[i], (1.0 - phi) / a) *
                           std::pow(frozen ? config.dTModLamIce : config.dTModLamWat, w / a);
            };
            const double lambdaThawed = conductivity(k, false), lambdaFrozen = conductivity(k, true);
            // TTOP equals (nt·λt·TDD − λf·nf·FDD) / (λf·365·years); a negative value places
            // permafrost at layer l.
            const double ttop = (nt * lambdaThawed * outputs.thawingDegreeDays[r][c] -
                                 lambdaFrozen * nf * outputs.freezingDegreeDays[r][c]) /
                                (lambdaFrozen * years * kDaysPerYear);
            const double G = config.heatFluxLowerBoundary ? inputs.heatFluxLowerBoundaryGrid[r][c] : kGeothermalFlux;
            double* T = outputs.soilTemperature[r][c];
            const double* z = outputs.geodeticHeads[r][c];
            if (ttop < 0.0) {
                T[l] = ttop;
                for (int m = l + 1; m <= n; ++m)
                    T[m] = T[m - 1] + t.thickness[static_cast<std::size_t>(m)] * G / conductivity(m, T[m - 1] <= 0.0);
                // Linear in elevation from the permafrost top up to the mean air temperature at the surface.
                const double span = z[0] - z[l];
                for (int m = l - 1; m >= 0; --m)
                    T[m] = span == 0.0 ? ttop : ((z[0] - z[m]) / span) * ttop + ((z[m] - z[l]) / span) * annual;
            } else {
                // Without permafrost, layer 1 starts at the annual mean and the thawed gradient
                // runs down from it.
                T[1] = annual;
                for (int m = 2; m <= n; ++m)
                    T[m] = T[m - 1] + t.thickness[static_cast<std::size_t>(m)] * G / conductivity(m, false);
            }
        }
    errors.raise(*log);
}

void unsatzonmodellklasse::ReleasePreSpinUp(bool unregister) {
    double** grids[4] = {outputs.freezingDegreeDays, outputs.thawingDegreeDays, outputs.dailyTemperature,
                         outputs.annualTemperature};
    for (int k = 0; k < 4; ++k) {
        if (!grids[k]) continue;
        // Entries are unregistered only while an index is held; they are freed either way.
        if (unregister && gridTable && state.preSpinUpIndex > 0) UnregisterGrid(state.preSpinUpIndex + k);
        free_matrix(grids[k], domain.firstRow, domain.lastRow, 1, domain.ncols);
    }
    outputs.freezingDegreeDays = outputs.thawingDegreeDays = outputs.dailyTemperature = outputs.annualTemperature =
        nullptr;
    state.preSpinUpIndex = 0;
}
