// The ArcVeg vegetation core: during the season the cells collect their first
// snow-free day, degree days and inundation; the first step after the season
// runs the core once (plant growing periods, nitrogen, growth, senescence and
// the change of the soil surface).
#include <algorithm>
#include <cstdlib>
#include <string>

#include "gridio/output_files.h"
#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"
#include "unsatzon/unsatzon_unit_followers.h"

namespace {

constexpr int kArcVegLayers = 5;   // the core's demand table holds five plant types
constexpr int kMaxClimateZone = 7;  // seed probabilities per land use
// Dividing rand() by this gives the draws in [0, 1] that are compared with the probabilities
// below.
constexpr double kRandMax = 2147483647.0;

// A land use made without the table reader has no arrays: it neither seeds nor takes up.
double seed_probability(const LanduseType& t, int zone) {
    const double* p = t.GetArcVegSeedMaxProb();
    // zone is not checked here; PrepareArcVeg stops the run when AVActClim exceeds
    // kMaxClimateZone.
    return p ? p[zone] : 0.0;
}

double uptake_efficiency(const LanduseType& t, int k) {
    const double* p = t.GetArcVegUptakeEfficiency();
    return p ? p[k] : 0.0;
}

}  // namespace

// Checks the configuration and the bound grids before the run; each failed check stops with its
// logged code. Exactly five land use layers are required because ArcVegCell sizes its per-layer
// arrays with kArcVegLayers + 1.
void unsatzonmodellklasse::PrepareArcVeg() {
    const int L = config.landuseLayerCount;
    if (L != kArcVegLayers)
        fail(*log, 1400, "ERROR in initializing ArcVeg: the vegetation core needs ", kArcVegLayers,
             " land use layers, but [multilayer_landuse] has ", L);
    // The daily accumulation reads this grid to find each cell's first snow-free day.
    inputs.snowStorageTotal = Bind("snow_storage_total", false);
    if (!inputs.snowStorageTotal)
        fail(*log, 1400,
             "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but the grid snow_storage_total is not "
             "found (the snow model registers it)");
    // The inundation input must already be bound; it feeds the daily inundation mean.
    if (!inputs.siltingUpInput)
        fail(*log, 1400,
             "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but neither DirectRunoffSiltingUp nor "
             "SurfStorSiltingUp is found as inundation grid");
    // AVLUSEType later indexes the biomass arrays in ArcVegCell, so it must not exceed L.
    if (config.AVLUSEType > L)
        fail(*log, 1506, "ArvVeg land use type to be used for thickness change (AVLUSEType) \"", config.AVLUSEType,
             "\" not in range of land use layers (", 1, " to ", L, ")");
    // AVActClim indexes both the seed probabilities and the rows of AVNMinParam.
    if (config.AVActClim > kMaxClimateZone)
        fail(*log, 1504, "ArvVeg actual climate zone \"", config.AVActClim, "\" above ", kMaxClimateZone,
             ", the number of seed probabilities of a land use");
    // The helper grid is optional; where it is absent it stays null and its reset is skipped.
    if (const int i = FindGrid("AVINHLP", false)) outputs.avInundationHelperGrid = (*gridTable)[i].grid;
    // Written at the end of the run under its own name.
    const std::string elevation = ArcVegElevationFile();
    // An empty name means this process writes no elevation file, so nothing is claimed.
    if (!elevation.empty())
        claim_own_file(*log, ResultGridPath(elevation), "the elevation model moved by [ArcVegIntegration]");
}

void unsatzonmodellklasse::RunArcVeg(StepDate date) {
    if (flowControl == 0 || !active || config.arcVegSwitch == 0) return;
    int jd = static_cast<int>(date.day);
    // Day of the year, from the day plus the days of the earlier months (daysPerMonth indexed
    // 1..12); 3 March with 31 and 28 gives 62.
    for (long m = 1; m < date.month && m <= 12; ++m) jd += daysPerMonth[m];
    const int S = config.AVStartDay, E = config.AVEndDay;
    // The season is [S, E) and may wrap the year's end: S = 300 and E = 60 make days 300 onward
    // and days before 60 in season. With S equal to E every day counts as in season.
    const bool inSeason = S < E ? (jd >= S && jd < E) : (jd >= S || jd < E);
    if (!state.arcVegSeasonActive && inSeason) {
        state.arcVegSeasonActive = 1;
        // The accumulators are reset only when the season is entered on day S itself; a season
        // entered later keeps the values the grids hold.
        if (jd == S) {
            const int L = config.landuseLayerCount;
            const long cells = (domain.lastRow - domain.firstRow + 1) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
            for (long r = domain.firstRow; r <= domain.lastRow; ++r)
                for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                    if (!ValidCell(r, c)) continue;
                    if (outputs.avInundationHelperGrid) outputs.avInundationHelperGrid[r][c] = 0.0;
                    outputs.avGDD[r][c] = outputs.avInMax7DAvg[r][c] = outputs.avTDAvg[r][c] = outputs.avInDAvg[r][c] =
                        outputs.avSnowFree[r][c] = outputs.avPGP[r][c] = outputs.avNMinTot[r][c] = 0.0;
                    // The helper keeps nine values, the nitrogen six and the scaling one per land
                    // use layer plus index 0.
                    std::fill(outputs.avInundationHelper[r][c], outputs.avInundationHelper[r][c] + 9, 0.0);
                    std::fill(outputs.avNMin[r][c], outputs.avNMin[r][c] + 6, 0.0);
                    std::fill(outputs.avInScal[r][c], outputs.avInScal[r][c] + L + 1, 0.0);
                }
        }
        ArcVegDailyAccumulation(jd, date);
    } else if (state.arcVegSeasonActive && inSeason) {
        ArcVegDailyAccumulation(jd, date);
    } else if (state.arcVegSeasonActive && !inSeason) {
        state.arcVegSeasonActive = 0;
        ArcVegCore();
    }
}

void unsatzonmodellklasse::ArcVegDailyAccumulation(int jd, const StepDate& date) {
    // Minutes of the day at the step's end (1440 for the last step) and at its start.
    const long end = StepEndMinute(date) % 1440;
    // A step ending at midnight gives 0 and is taken as 1440. With 60-minute steps, the step
    // ending at 06:00 gives m1 = 360 and m0 = 300.
    const double m1 = end <= 0 ? 1440.0 : static_cast<double>(end);
    const double dt = timeStepMinutes;
    const double m0 = m1 - dt;
    const bool lastOfDay = m1 == 1440.0;
    const double W = config.AVInundationWait;
    const double day = jd;
    const long cells = (domain.lastRow - domain.firstRow + 1) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // The first step with snow storage below 0.01 records the day; it is kept until the
            // next reset because later steps see a nonzero value.
            if (inputs.snowStorageTotal[r][c] < 0.01 && outputs.avSnowFree[r][c] == 0.0) outputs.avSnowFree[r][c] = day;
            const double snowFree = outputs.avSnowFree[r][c];
            // Cells still under snow collect nothing.
            if (!(snowFree > 0.0)) continue;
            const double T = inputs.airTemperature[r][c], I = inputs.siltingUpInput[r][c];
            // The means start seven days before snowFree + W so the seven-day helper is full when
            // the maximum starts being tracked below.
            if (day >= snowFree + W - 7.0) {
                if (lastOfDay) {
                    // h[1..7] hold the last seven daily means, newest first, and h[0] their
                    // running mean: the oldest seventh is removed, the values shift, and the mean
                    // as it stands before this step's update below is added.
                    double* h = outputs.avInundationHelper[r][c];
                    h[0] -= h[7] / 7.0;
                    for (int k = 7; k >= 2; --k) h[k] = h[k - 1];
                    h[1] = outputs.avInDAvg[r][c];
                    h[0] += h[1] / 7.0;
                }
                // Time-weighted mean over the day so far. On the first step m0 is 0, so the old
                // value drops out and the mean restarts each day. A mean of 2 over 300 minutes
                // plus T = 8 for 60 minutes gives (600 + 480) / 360 = 3.
                outputs.avTDAvg[r][c] = (m0 * outputs.avTDAvg[r][c] + T * dt) / m1;
                outputs.avInDAvg[r][c] = (m0 * outputs.avInDAvg[r][c] + I * dt) / m1;
            }
            // From snowFree + W on, each day's end updates the largest seven-day inundation mean
            // and adds positive daily mean temperatures to the degree days.
            if (lastOfDay && day >= snowFree + W) {
                outputs.avInMax7DAvg[r][c] = std::max(outputs.avInMax7DAvg[r][c], outputs.avInundationHelper[r][c][0]);
                if (outputs.avTDAvg[r][c] > 0.0) outputs.avGDD[r][c] += outputs.avTDAvg[r][c];
            }
        }
}

bool unsatzonmodellklasse::ArcVegTakesPart(long r, long c) const {
    return ValidCell(r, c) && SoilOf(r, c).isArcVegType != 0.0;
}

long unsatzonmodellklasse::ArcVegDrawCount(long r, long c) const {
    const double g = outputs.avGDD[r][c];
    // One draw per land use layer for seeding, plus one for choosing the growing periods when the
    // degree days lie in [450, 1000). This must match what ArcVegCell consumes.
    return (g >= 450.0 && g < 1000.0 ? 1L : 0L) + config.landuseLayerCount;
}

// The draws follow the cell order whatever the thread count: they are made
// here, serially, and every row knows where its share begins.
void unsatzonmodellklasse::ArcVegDrawsInCellOrder() {
    const long first = domain.firstRow, last = domain.lastRow;
    const long cells = (last - first + 1) * domain.ncols;
    // Slot r - first + 1 gets row r's count; the prefix sum below then turns slot r - first into
    // the row's first draw. Counts 3, 5, 2 give [0, 3, 8, 10] and ten draws.
    state.arcVegRowDraws.assign(static_cast<std::size_t>(last - first + 2), 0);
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = first; r <= last; ++r) {
        long n = 0;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (ArcVegTakesPart(r, c)) n += ArcVegDrawCount(r, c);
        state.arcVegRowDraws[static_cast<std::size_t>(r - first + 1)] = n;
    }
    for (std::size_t i = 1; i < state.arcVegRowDraws.size(); ++i)
        state.arcVegRowDraws[i] += state.arcVegRowDraws[i - 1];
    state.arcVegDraws.resize(static_cast<std::size_t>(state.arcVegRowDraws.back()));
    // Reseeding with 1 at every core run makes the sequence start over each season, and drawing
    // serially keeps it independent of the thread count.
    std::srand(1);
    for (double& u : state.arcVegDraws) u = std::rand() / kRandMax;
}

void unsatzonmodellklasse::ArcVegCore() {
    log_entry(*log, "INFO: ArcVeg Core runs now");
    const long first = domain.firstRow, last = domain.lastRow;
    const long cells = (last - first + 1) * domain.ncols;
    ArcVegDrawsInCellOrder();
    // Snow layer heights are moved with the surface only when layered snow is on and its grid
    // exists.
    ArcVegSnowHeights snow;
    if (config.layeredSnowMethod > 0)
        if (const int i = FindGrid("geodetic_height_Snow", false)) {
            snow.heights = (*gridTable)[i].stack;
            snow.levels = config.snowLayerCount;
        }
    // Errors from the threads are collected and raised once after the loop.
    FirstError errors;
#pragma omp parallel for schedule(dynamic, 4) if (worth_threads(cells))
    for (long r = first; r <= last; ++r) {
        // The row's first draw comes from the prefix sums, so rows can run in any order under the
        // dynamic schedule.
        long next = state.arcVegRowDraws[static_cast<std::size_t>(r - first)];
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ArcVegTakesPart(r, c)) continue;
            const double* u = state.arcVegDraws.data() + next;
            // The offset must advance by the same count that ArcVegCell consumes, or every later
            // cell of the row reads shifted draws.
            next += ArcVegDrawCount(r, c);
            ArcVegCell(r, c, u, snow, errors);
        }
    }
    errors.raise(*log);
}

// The land use of each layer of the cell; false (and an error) where a layer's
// code is no entry of the table.
bool unsatzonmodellklasse::ArcVegLanduses(long r, long c, const LanduseType** lu, FirstError& errors) const {
    const int landuses = landuseTable ? landuseTable->count() : 0;
    for (int l = 1; l <= config.landuseLayerCount; ++l) {
        const double code = inputs.landuseGrid[static_cast<std::size_t>(l)][r][c];
        // Valid codes lie in [1, count]; a fractional code is truncated, so 2.7 selects entry 2.
        if (code >= 1.0 && code < landuses + 1.0) {
            lu[l] = &(*landuseTable)[static_cast<int>(code)];
            continue;
        }
        errors.record(unsatzon::cell_order(r, c, domain.ncols), 32,
                      "the land use " + std::to_string(code) + " of layer " + std::to_string(l) + " of the cell (row " +
                          std::to_string(r) + ", column " + std::to_string(c) + ") is no entry of the land-use table");
        // The first bad layer stops the cell, and ArcVegCell then leaves the cell's state
        // unchanged.
        return false;
    }
    return true;
}

// Inundation scales the uptake of every layer: fully above 300 mm of the
// largest seven-day mean, in between with the share of it.
void unsatzonmodellklasse::ArcVegInundationScaling(long r, long c, const LanduseType* const* lu, double* inscal) const {
    const double i7 = outputs.avInMax7DAvg[r][c];
    bool excessIce = false;
    // Excess ice in any soil layer of the cell switches the blend below.
    for (int k = 1; k <= config.maxLayerCount && !excessIce; ++k) excessIce = outputs.excessIceFactor[r][c][k] > 0.0;
    for (int l = 1; l <= config.landuseLayerCount; ++l) {
        if (i7 > 300.0) {
            inscal[l] = lu[l]->GetArcVegInFactFull();
        } else if (i7 >= 0.0) {
            // Linear blend over 0..300 mm. A mean of 150 gives x = 0.5: without ice the scale is
            // 0.5·InFactSome + 0.5; with ice it is the average of InUDIceWdg and InFactSome.
            const double x = i7 / 300.0;
            inscal[l] = excessIce ? (1.0 - x) * lu[l]->GetArcVegInUDIceWdg() + x * lu[l]->GetArcVegInFactSome()
                                  : x * lu[l]->GetArcVegInFactSome() + (1.0 - x);
        }
    }
}

void unsatzonmodellklasse::ArcVegCell(long r, long c, const double* u, const ArcVegSnowHeights& snow,
                                      FirstError& errors) {
    const int L = config.landuseLayerCount;
    const LanduseType* lu[kArcVegLayers + 1] = {};
    if (!ArcVegLanduses(r, c, lu, errors)) return;
    double* biomass[kArcVegLayers + 1] = {};
    double* retrans[kArcVegLayers + 1] = {};
    double B[kArcVegLayers + 1] = {};
    for (int l = 1; l <= L; ++l) {
        biomass[l] = &inputs.arcVegBiomass[static_cast<std::size_t>(l)][r][c];
        retrans[l] = &inputs.arcVegRetrans[static_cast<std::size_t>(l)][r][c];
        // The biomass at the start of the step; its change moves the surface at the end.
        B[l] = *biomass[l];
    }
    double* nmin = outputs.avNMin[r][c];
    double* inscal = outputs.avInScal[r][c];
    // The nitrogen and scaling outputs of the cell are rebuilt from zero at each core run.
    outputs.avNMinTot[r][c] = 0.0;
    std::fill(nmin, nmin + 6, 0.0);
    std::fill(inscal, inscal + L + 1, 0.0);

    // Growing periods from degree days: below 250 gives 2, below 450 gives 3, and 1000 or more
    // gives 5. The two middle bands use one draw; g = 600 gives 3 when the draw is below 0.5, else
    // 4.
    const double g = outputs.avGDD[r][c];
    int P;
    if (g < 250.0)
        P = 2;
    else if (g < 450.0)
        P = 3;
    else if (g < 750.0)
        P = *u++ < (g - 450.0) / 300.0 ? 3 : 4;
    else if (g < 1000.0)
        P = *u++ < (g - 750.0) / 250.0 ? 4 : 5;
    else
        P = 5;
    outputs.avPGP[r][c] = P;

    ArcVegInundationScaling(r, c, lu, inscal);

    // The cell stops here with its periods and scaling stored but no growth.
    if (P > config.AVNumPGPs) {
        errors.record(unsatzon::cell_order(r, c, domain.ncols), 1505,
                      "ArcVeg actual PGP " + std::to_string(config.AVNumPGPs + 1) +
                          "count is larger than allowed in the control file (AVNumPGPs = " +
                          std::to_string(config.AVNumPGPs) + ")");
        return;
    }
    const int zone = config.AVActClim;
    // Each period mineralises its parameter share of the soil organic nitrogen, clamped at zero,
    // and the total leaves it. SON = 100 with shares 0.02 and 0.03 gives 2 and 3, leaving 95.
    for (int k = 1; k <= P; ++k) {
        nmin[k] = std::max(0.0, config.AVNMinParam[static_cast<std::size_t>(zone)][static_cast<std::size_t>(k)] *
                                    outputs.avSON[r][c]);
        outputs.avNMinTot[r][c] += nmin[k];
    }
    outputs.avSON[r][c] -= outputs.avNMinTot[r][c];

    // One draw per land use layer, in layer order after any period draw; a draw below the seed
    // probability adds 0.1 to that biomass.
    for (int l = 1; l <= L; ++l)
        if (seed_probability(*lu[l], zone) > *u++) *biomass[l] += 0.1;

    // Growth uses this season's nitrogen and last season's retranslocation; the call after it then
    // replaces retrans for the next season.
    ArcVegGrowth(lu, P, nmin, inscal, biomass, retrans);
    ArcVegRetranslocateAndSenesce(lu, biomass, retrans, outputs.avSON[r][c]);

    // The soil surface follows the biomass change of one plant type.
    const int type = config.AVLUSEType;
    // The biomass change divided by the dry density and by 1000 gives the surface shift dz.
    ArcVegMoveSurface(r, c, (*biomass[type] - B[type]) / config.AVSoilDryDensity / 1000.0, snow);
}

// Each growing period shares its mineral nitrogen among the plant types by
// their demand; what is left passes to the next period.
void unsatzonmodellklasse::ArcVegGrowth(const LanduseType* const* lu, int P, double* nmin, const double* inscal,
                                        double* const* biomass, double* const* retrans) const {
    const int L = config.landuseLayerCount;
    for (int k = 1; k <= P; ++k) {
        const double N = nmin[k];
        double D[kArcVegLayers + 1] = {};
        double Dsum = 0.0;
        for (int l = 1; l <= L; ++l) {
            // Demand is biomass scaled by inundation and the layer's uptake efficiency for period
            // k.
            D[l] = *biomass[l] * inscal[l] * uptake_efficiency(*lu[l], k);
            Dsum += D[l];
        }
        for (int l = 1; l <= L; ++l) {
            // When the nitrogen covers the total demand, each type takes its demand; otherwise it
            // takes its share of N. N = 6 with demands 4 and 8 gives 2 and 4.
            const double U = Dsum <= 0.0 ? 0.0 : (Dsum <= N ? D[l] : D[l] / Dsum * N);
            *biomass[l] += (*retrans[l] / P + U) * lu[l]->GetArcVegBNratio();
            if (*biomass[l] > lu[l]->GetArcVegMaxBio()) *biomass[l] = lu[l]->GetArcVegMaxBio();
            if (Dsum > 0.0) nmin[k] -= U;
        }
        // Nitrogen left over passes to the next period; after the last period it stays in nmin.
        if (k < P) nmin[k + 1] += nmin[k];
    }
}

// The nitrogen the plants keep for next season leaves the soil's organic
// nitrogen son, what senescence returns comes back to it.
void unsatzonmodellklasse::ArcVegRetranslocateAndSenesce(const LanduseType* const* lu, double* const* biomass,
                                                         double* const* retrans, double& son) const {
    const int L = config.landuseLayerCount;
    double retransSum = 0.0;
    for (int l = 1; l <= L; ++l) {
        const LanduseType& t = *lu[l];
        const double maxBio = t.GetArcVegMaxBio();
        *retrans[l] = maxBio > 0.0 ? t.GetArcVegRetran() * *biomass[l] * t.GetArcVegFoliarProp() * t.GetArcVegPropN() *
                                         (maxBio - *biomass[l]) / maxBio
                                   : 0.0;
        retransSum += *retrans[l];
    }
    son -= retransSum;
    double senesced = 0.0;
    for (int l = 1; l <= L; ++l) {
        const double s = lu[l]->GetArcVegSenesce();
        // The nitrogen returned is taken from the biomass before it is reduced, so the order of
        // these two lines matters.
        senesced += s * *biomass[l] / lu[l]->GetArcVegBNratio();
        *biomass[l] -= s * *biomass[l];
    }
    son += senesced;
}

// The top layers share the surface's change dz by their thickness; the
// elevation and the snow layers follow.
void unsatzonmodellklasse::ArcVegMoveSurface(long r, long c, double dz, const ArcVegSnowHeights& snow) {
    double* G = outputs.geodeticHeads[r][c];
    // Only the top AVLayerCnt layers move, at most the soil's layer count; G[i - 1] - G[i] is the
    // thickness of layer i.
    const int top = std::min(config.AVLayerCnt, SoilOf(r, c).LayerCount);
    double vsum = 0.0;
    for (int i = 1; i <= top; ++i) vsum += G[i - 1] - G[i];
    // With zero total thickness the heads stay unchanged, but the snow heights still shift by dz.
    if (vsum > 0.0) {
        double lower = G[top];  // the old head below the level being moved
        // Walks upward from the fixed bottom G[top]: each upper boundary is rebuilt from the new
        // lower one plus the old thickness and that thickness's share of dz. The old value is
        // saved first because it is overwritten. Layers of 0.1 and 0.3 m with dz = 0.04 grow by
        // 0.01 and 0.03, and the surface rises 0.04.
        for (int i = top; i >= 1; --i) {
            const double upper = G[i - 1];
            const double v = upper - lower;
            G[i - 1] = G[i] + v + v / vsum * dz;
            lower = upper;
        }
    }
    inputs.elevation[r][c] = G[0];
    if (snow.heights)
        for (int k = 0; k <= snow.levels; ++k) snow.heights[r][c][k] += dz;
}

void unsatzonmodellklasse::WriteArcVegOutputs() {
    static const char* const kStacks[] = {"ExcessIceFactor", "AVINHLP"};
    static const char* const kGrids[] = {"AVGDD", "AVINMAX7DAVG", "AVTDAVG", "AVINDAVG", "AVSNOWFREE", "AVPGP"};
    static const char* const kMoreStacks[] = {"AVINSCAL", "AVNMIN"};
    static const char* const kMoreGrids[] = {"AVNMINTOT", "AVSON"};
    // Each output is written only when its grid is registered.
    for (const char* name : kStacks)
        if (const int i = FindGrid(name, false)) WriteStackOutput(i);
    for (const char* name : kGrids)
        if (const int i = FindGrid(name, false)) WriteGridOutput(i, 1, 0);
    for (const char* name : kMoreStacks)
        if (const int i = FindGrid(name, false)) WriteStackOutput(i);
    for (const char* name : kMoreGrids)
        if (const int i = FindGrid(name, false)) WriteGridOutput(i, 1, 0);
}

std::string unsatzonmodellklasse::ArcVegElevationFile() const {
    // Only a run with one process writes the file: the grid of table entry 2 under its file name
    // plus _out.
    if (processCount != 1 || processNumber != 0 || !gridTable) return {};
    const GridEntry& e = (*gridTable)[2];
    return e.grid && e.fileName ? *e.fileName + "_out" : std::string();
}

void unsatzonmodellklasse::WriteArcVegElevation() {
    const std::string file = ArcVegElevationFile();
    if (file.empty()) return;
    const GridEntry& e = (*gridTable)[2];
    // The grid is stamped with the current date.
    WriteGrid(file, e.grid, writeAscii, writeDouble, writeNetcdf, 0.0,
              static_cast<int>(currentDate.year), static_cast<int>(currentDate.month),
              static_cast<int>(currentDate.day), static_cast<int>(currentDate.hour),
              static_cast<int>(currentDate.minute));
}

// Cells of a response unit take the vegetation state of its master cell.
void unsatzonmodellklasse::CopyArcVegMasterCells() {
    const int n = config.maxLayerCount;
    const int L = config.landuseLayerCount;
    // These grids are copied whole from each master cell; the lambda copies the per-cell stacks.
    double** grids[] = {
        inputs.iceWedgeUpperDepth, inputs.iceWedgeLowerDepth, outputs.avGDD, outputs.avInMax7DAvg, outputs.avTDAvg,
        outputs.avInDAvg,          outputs.avSnowFree,        outputs.avPGP, outputs.avSON,        outputs.avNMinTot};
    CopyFromUnitMasters(*this, grids, [&](long r, long c, long mr, long mc) {
        for (int l = 1; l <= L; ++l) {
            const std::size_t i = static_cast<std::size_t>(l);
            outputs.avInScal[r][c][l] = outputs.avInScal[mr][mc][l];
            inputs.arcVegFraction[i][r][c] = inputs.arcVegFraction[i][mr][mc];
            inputs.arcVegBiomass[i][r][c] = inputs.arcVegBiomass[i][mr][mc];
            inputs.arcVegRetrans[i][r][c] = inputs.arcVegRetrans[i][mr][mc];
        }
        std::copy(outputs.excessIceFactor[mr][mc], outputs.excessIceFactor[mr][mc] + n + 1,
                  outputs.excessIceFactor[r][c]);
        // Entries 0..7: the running seven-day mean and the seven daily means.
        std::copy(outputs.avInundationHelper[mr][mc], outputs.avInundationHelper[mr][mc] + 8,
                  outputs.avInundationHelper[r][c]);
        // The nitrogen of periods 1..5; index 0 is not copied.
        std::copy(outputs.avNMin[mr][mc] + 1, outputs.avNMin[mr][mc] + 6, outputs.avNMin[r][c] + 1);
    });
}
