// Potential evapotranspiration of a step: the daylight geometry of the step,
// radiation and sunshine per cell, then Penman-Monteith per vegetation layer
// with a day and a night part, or Hamon, Wendling or Haude.
#include <algorithm>
#include <cmath>
#include <vector>

#include "radiation_et/et_formulas.h"
#include "radiation_et/layer_shares.h"
#include "radiation_et/verdunstung_internal.h"
#include "setup/spin_up.h"

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265359;

// Evaluates the cubic c[0] + c[1]x + c[2]x² + c[3]x³; for example, with c = {0.25, 0.5, 0, 0} and
// x = 0.4 it gives 0.45.
double polynomial(const double c[4], double x) { return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x; }

}  // namespace

// Splits the step's daylight into equal slots and stores the cosine of the sun's zenith at each
// slot's midpoint, for RadiationOfCell's clear-sky sum. RunPotentialStep calls it right after
// DaylightFraction. It first resets to no slots, so every early return leaves RadiationOfCell
// without a clear-sky sum.
void verdunstungsmodellklasse::PrepareDaylight() {
    const StepDate& d = currentDate;
    daylightSlots = 0;
    slotCosZenith.assign(1, 0.0);
    const bool radiationMethod = method == 1 || method == 3;
    if (!radiationMethod) return;
    // With both radiation and sunshine grids given, RadiationOfCell needs no clear-sky sum, so no
    // slots are built.
    if (darkStep || (radiation && sunshineDuration)) return;
    const double daylightHours = stepHours * daylightShare;
    // The 0.001 keeps a length just above a whole hour from adding a slot: 3.0004 hours give
    // ceil(2.9994) = 3 slots, while 3.2 hours give 4.
    daylightSlots = static_cast<int>(std::ceil(daylightHours - 0.001));
    if (daylightSlots < 1) {
        daylightSlots = 0;
        return;
    }
    // For example, a 24-hour step with a daylight share of 0.5 has 12 hours, which make 12 slots
    // of 1 hour.
    slotLength = daylightHours / daylightSlots;
    // Sized by the step: a step of several days has more than 24 daylight hours.
    slotCosZenith.assign(static_cast<size_t>(daylightSlots) + 1, 0.0);
    for (int i = 1; i <= daylightSlots; ++i) {
        double azimuth = 0.0;
        double elevationAngle = 0.0;
        // The slots start stepHours before the step's end (d.hour plus minToIntEnd minutes),
        // shifted by hoursToSunrise; slot i is taken at its midpoint, so slot 1 of 1 hour lies 0.5
        // hours after that start.
        const double hour = slotLength * (i - 0.5) + d.hour + minToIntEnd / 60.0 - stepHours + hoursToSunrise;
        SunAzimuth(d.day, d.month, azimuth, elevationAngle, latitude, longitude, hour);
        // cos(pi/2 - elevation) is the cosine of the zenith angle. Index 0 stays unused, so that
        // slots count from 1.
        slotCosZenith[static_cast<size_t>(i)] = std::cos(pi / 2.0 - elevationAngle);
    }
    // Seasonal transmissivity: the day number is approximated with months of 30.5 days and shifted
    // by 10 days, and the cosine has a 365-day period.
    transmissivity = transmissivityMean +
                     transmissivityAmplitude * std::cos((d.day + 30.5 * (d.month - 1) + 10.0) * kTwoPi / 365.0);
}

// Returns the transpiration of one vegetation layer for one part of the step (1 = day, 0 = night).
// Soil and interception evaporation come back through references. dayPassing or nightPassing
// carries the energy that the layers above did not absorb, and topResistance carries layer 1's
// aerodynamic resistance. Callers must therefore go from layer 1 downward within each part, as
// PenmanMonteithCell does.
double verdunstungsmodellklasse::PenmanMonteithLayer(int layer, long row, long col, int part,
                                                     double& soilEvaporation, double t, double fraction,
                                                     double& interceptionEvaporation, double& topResistance,
                                                     double& nightPassing, double& dayPassing, double sunshine,
                                                     double netShortwave, double laiAbove) {
    const double nodata = domain.nodata;
    double lai = leafAreaIndex[layer][row][col];
    double cover = vegetationCover[layer][row][col];
    double canopy = canopyResistance[layer][row][col];
    double roughness = roughnessLength[layer][row][col];
    const double interceptionRs = interceptionResistance[layer][row][col];
    const bool arcVeg = arcVegSwitch > 0;
    // Short-circuiting reads leafAreaIndex[layer + 1] only when a layer below exists; a nodata LAI
    // there makes this layer the bottom.
    const bool bottom = layer == layerCount || layerCount == 1 || leafAreaIndex[layer + 1][row][col] == nodata;
    // Open water applies only to the bottom layer of a lake cell outside ArcVeg mode. It has no
    // vegetation and uses the open-water roughness.
    const bool water = !arcVeg && bottom && LakeCell(row, col);
    if (water) {
        lai = cover = canopy = 0.0;
        roughness = openWaterRoughness;
    }

    const double pressure = airPressure ? airPressure[row][col] : et::barometric_pressure(elevation[row][col], t);
    const double saturation = et::saturation_vapour_pressure(t);
    const double vapour = vapourPressure ? vapourPressure[row][col] : saturation * relativeHumidity[row][col];
    // Clamped so that supersaturated air gives no negative deficit.
    const double deficit = std::max(saturation - vapour, 0.0);

    double extinction = EvapotranspirationLanduse::kDefaultExtinction;
    double laiScale = EvapotranspirationLanduse::kDefaultLaiScale;
    // Per-type extinction and LAI scale apply only to stacked layers (more than one layer, not
    // ArcVeg) and only when the land-use table has them.
    if (layerCount > 1 && !arcVeg && !landuse.extinction.empty()) {
        // Checked by the caller: the multilayer type is inside the table.
        const size_t type = static_cast<size_t>(landuseGrid[0][row][col]);
        extinction = landuse.extinction[type];
        laiScale = landuse.laiScale[type];
    }

    const double latent = et::latent_heat(t);
    // A reference, so the day and night parts each keep their own chain of energy through the
    // layers.
    double& passing = part == 1 ? dayPassing : nightPassing;
    // Absorbed share is cover × (1 − e^(−k·LAI)); for example, cover 1, k 0.5 and LAI 2 give about
    // 0.632.
    const double absorbedShare = cover * (1.0 - std::exp(-extinction * lai));
    // In ArcVeg mode every layer is a top layer, since the layers stand side by side rather than
    // stacked.
    const bool top = layer == 1 || arcVeg;
    double absorbed;
    if (top) {
        double available;
        if (radiation && netRadiationInput) {
            // Given net radiation is used as is, divided by the latent heat to turn energy into an
            // evaporation equivalent.
            available = radiation[row][col] / latent;
        } else {
            const double tk = t + 273.15;
            // Net longwave loss: an emissivity term falling with the square root of vapour
            // pressure, a cloud term that rises from radiationPolynomial[0] at no sunshine to 1 at
            // full sunshine, the part's share of the step, and the fourth power of the Kelvin
            // temperature.
            const double longWave = (0.48 - 0.065 * std::sqrt(vapour)) *
                                    (radiationPolynomial[0] + (1.0 - radiationPolynomial[0]) * sunshine) * fraction *
                                    longWaveFactor * tk * tk * tk * tk;
            // The day part gets net shortwave minus longwave, reduced to 0.9. The night part gets
            // only the negative longwave.
            available = part == 1 ? (netShortwave - longWave) * 0.9 / latent : -longWave / latent;
        }
        absorbed = available * absorbedShare;
        // When available energy is negative, as it can be at night, absorbed is negative and
        // passing becomes 0, so the lower layers absorb nothing.
        passing = std::max(available - absorbed, 0.0);
    } else {
        absorbed = passing * absorbedShare;
        passing = std::max(passing - absorbed, 0.0);
    }

    const double dg = et::slope_over_psychrometric(t, pressure);
    double ra;
    if (top) {
        ra = et::aerodynamic_resistance(roughness, windSpeed[row][col]);
        topResistance = ra;
    } else {
        // Lower layers take the top resistance plus laiScale times the summed LAI of the layers
        // above, which PenmanMonteithCell accumulates in laiAbove.
        ra = laiScale * laiAbove + topResistance;
    }
    const double rs = et::surface_resistance(canopy, lai, cover, part == 1 || water);
    const double aero = et::aerodynamic_term(fraction, timeStep, deficit, t, ra);

    // Open water puts all the energy, absorbed and passing, into one evaporation term and reports
    // no soil or interception evaporation.
    if (water) {
        soilEvaporation = 0.0;
        interceptionEvaporation = 0.0;
        return et::combination(dg, absorbed + passing, aero, rs, ra);
    }
    // Interception uses the same absorbed energy as transpiration but with the interception
    // resistance.
    interceptionEvaporation = et::combination(dg, absorbed, aero, interceptionRs, ra);
    // Only the bottom layer, or every ArcVeg layer, evaporates from the soil, using the energy
    // that passed through.
    soilEvaporation = bottom || arcVeg ? et::combination(dg, passing, aero, soilResistance[row][col], ra) : 0.0;
    return et::combination(dg, absorbed, aero, rs, ra);
}

// Radiation, sunshine and cloudiness of a cell (step 1 of the cell).
verdunstungsmodellklasse::CellRadiation verdunstungsmodellklasse::RadiationOfCell(long r, long c) {
    CellRadiation x;
    const bool radiationMethod = method == 1 || method == 3;
    // Without a radiation method, or on a dark step, only the stored mean sunshine is returned;
    // the other fields keep their defaults.
    if (!radiationMethod || darkStep) {
        x.sunshine = meanSunshine[r][c];
        return x;
    }
    const double* a = radiationPolynomial;
    const double t = temperature[r][c];
    double clearSky = 0.0;
    // The clear-sky sum needs slots and a middle slot with the sun above roughly one degree (cos
    // zenith > 0.017). With 5 slots, the middle slot is 5/2 + 1 = 3.
    if (!(radiation && sunshineDuration) && daylightSlots > 0 &&
        slotCosZenith[static_cast<size_t>(daylightSlots / 2 + 1)] > 0.017) {
        const double p = airPressure ? airPressure[r][c] : et::barometric_pressure(elevation[r][c], t);
        for (int i = 1; i <= daylightSlots; ++i) {
            const double cz = slotCosZenith[static_cast<size_t>(i)];
            // Each slot adds 1367 × cos zenith × slot length × transmissivity^(air mass), where
            // the air mass is (p/1013)/cos zenith. For example, cz 0.5, p 1013, τ 0.7 and 1 hour
            // give 1367 × 0.5 × 0.49 ≈ 335.
            clearSky += cz * 1367.0 * slotLength * std::pow(transmissivity, (p / 1013.0) / cz);
        }
        if (sunshineDuration) {
            x.sunshine = sunshineDuration[r][c];
            x.ratio = polynomial(a, x.sunshine);
        } else if (clearSky > 0.0) {
            // With measured radiation and no sunshine grid, the ratio to clear sky, clamped to
            // 0..1, gives the sunshine through sunshinePolynomial. Ratios at or below
            // sunshineThreshold count as no sunshine.
            x.ratio = std::clamp(radiation[r][c] / clearSky, 0.0, 1.0);
            x.sunshine = x.ratio > sunshineThreshold
                             ? std::clamp(polynomial(sunshinePolynomial, x.ratio), 0.0, 1.0)
                             : 0.0;
        }
    } else if (sunshineDuration) {
        // This branch handles no usable clear-sky sum but a sunshine grid: sunshine and ratio are
        // still set, but global radiation from clearSky stays 0.
        x.sunshine = sunshineDuration[r][c];
        x.ratio = polynomial(a, x.sunshine);
    }
    const double u = x.sunshine;
    const double kappa = radiationRatio ? radiationRatio[r][c] : 1.0;
    if (radiation) {
        x.global = radiation[r][c];
        if (radiationRatio) {
            // Only the direct share, which grows with the sunshine, sees the slope.
            x.global *= 1.0 + (1.0 - a[0]) * u * (kappa - 1.0);
            // The slope-corrected value is written back, so the radiation grid holds it from here
            // on.
            radiation[r][c] = x.global;
        }
    } else {
        // Computed radiation: on a slope the diffuse term a[0] stays unscaled and only the
        // sunshine terms take kappa; on flat ground the ratio alone scales clear sky.
        x.global = radiationRatio ? (a[0] + (a[1] * u + a[2] * u * u + a[3] * u * u * u) * kappa) * clearSky
                                  : x.ratio * clearSky;
    }
    // Capped at 1260 per hour of daylight in the step.
    x.global = std::min(x.global, stepHours * 1260.0 * daylightShare);
    // Sums the sunshine of each step; RunPotentialStep turns the sum into a mean when a daylight
    // period ends.
    meanSunshine[r][c] += u;
    x.albedo = LakeCell(r, c) ? openWaterAlbedo : albedo[r][c];
    x.netShortwave = (1.0 - x.albedo) * x.global;
    // Cloudiness is a quadratic in the ratio, capped at 1, and 0 above a ratio of 1. A ratio of 0
    // gives 0.997, and a ratio of 0.5 gives about 0.869.
    x.cloudiness = x.ratio > 1.0 ? 0.0 : std::min(1.0, 0.997 + 0.4473 * x.ratio - 1.4059 * x.ratio * x.ratio);
    return x;
}

// Layer grids are zeroed before the method runs, so a cell that returns early on a table error
// keeps zeros there.
void verdunstungsmodellklasse::PotentialCell(long r, long c, FirstError& errors) {
    const CellRadiation x = RadiationOfCell(r, c);
    correctedGlobalRadiation[r][c] = x.global;
    cloudinessGrid[r][c] = x.cloudiness;
    for (int l = 0; l <= layerCount; ++l) {
        potentialTranspiration[l][r][c] = 0.0;
        potentialInterception[l][r][c] = 0.0;
        realTranspiration[l][r][c] = 0.0;
    }
    realEvaporation[r][c] = 0.0;
    if (method == 1)
        PenmanMonteithCell(r, c, x, errors);
    else
        SingleLayerCell(r, c, x, errors);
}

void verdunstungsmodellklasse::PenmanMonteithCell(long r, long c, const CellRadiation& x, FirstError& errors) {
    const double nodata = domain.nodata;
    double t = temperature[r][c];
    double tNight = temperatureNight[r][c];
    // Steps longer than 720 shift the day and night temperatures apart and store them back in the
    // grids. Shorter steps use one temperature for both parts.
    if (timeStep > 720.0) {
        // The day is warmer and the night cooler than the daily mean, more so under a clear sky.
        const double amplitude = x.ratio * dailyAmplitude * std::exp(-elevation[r][c] / amplitudeHeightScale);
        t += amplitude * (amplitudeDayShare + annualTerm);
        tNight -= amplitude * (amplitudeNightShare - annualTerm);
        temperature[r][c] = t;
        temperatureNight[r][c] = tNight;
    } else {
        tNight = t;
    }
    if (layerCount > 1 && arcVegSwitch <= 0 && !landuse.extinction.empty()) {
        const double type = landuseGrid[0][r][c];
        // The check is written negated so that a NaN type fails too. The cell then returns with
        // the zeros set by PotentialCell.
        if (!(type >= 0.0 && type < static_cast<double>(landuse.extinction.size()))) {
            errors.record(r * (domain.ncols + 1L) + c, kIndexOutsideTable,
                          "the multilayer land-use entry " + std::to_string(type) + " in row " + std::to_string(r) +
                              ", column " + std::to_string(c) + " is not in the table of " + moduleName);
            return;
        }
    }
    // These carry values across the layers: layer 1's resistance, each part's passing energy and
    // the LAI above.
    double topResistance = 0.0, nightPassing = 0.0, dayPassing = 0.0, laiAbove = 0.0;
    double sumTranspiration = 0.0, sumInterception = 0.0, evaporation = 0.0;
    // ArcVeg's layers stand side by side, each on its share of the cell.
    const std::vector<double**> none;
    const layershares::Shares shares(arcVegSwitch > 0 ? arcVegFraction : none, arcVegSwitch > 0 ? layerCount : 0, r,
                                     c);
    for (int l = 1; l <= layerCount; ++l) {
        if (landuseGrid[l][r][c] == nodata) continue;  // the layer's grids stay 0
        double transpiration = 0.0, interception = 0.0, soil = 0.0;
        // Night first, then day: each part passes its own energy down the layers.
        const double fractions[2] = {nightShare, daylightShare};
        const double temperatures[2] = {tNight, t};
        for (int part = 0; part <= 1; ++part) {
            // A part with less than 1% of the step is skipped, so its passing energy stays 0.
            if (fractions[part] < 0.01) continue;
            double s = 0.0, i = 0.0;
            transpiration += verdunstungsmodellklasse::PenmanMonteithLayer(
                l, r, c, part, s, temperatures[part], fractions[part], i, topResistance, nightPassing, dayPassing,
                x.sunshine, x.netShortwave, laiAbove);
            interception += i;
            soil += s;
        }
        if (arcVegSwitch > 0) {
            const double share = shares(l);
            transpiration *= share;
            interception *= share;
            soil *= share;
        }
        evaporation += soil;
        // Clamping comes after soil evaporation is summed, so a negative soil value still enters
        // the evaporation total.
        transpiration = std::max(transpiration, 0.0);
        interception = std::max(interception, 0.0);
        potentialTranspiration[l][r][c] = transpiration;
        potentialInterception[l][r][c] = interception;
        sumTranspiration += transpiration;
        sumInterception += interception;
        // Added after the layer is computed, so the next layer sees the LAI of all layers above
        // it; nodata layers are skipped and add nothing.
        laiAbove += leafAreaIndex[l][r][c];
    }
    // Index 0 holds the cell total, which is all the transpiration plus soil evaporation.
    potentialTranspiration[0][r][c] = sumTranspiration + evaporation;
    potentialInterception[0][r][c] = sumInterception;
    potentialEvaporation[r][c] = evaporation;
}

// Hamon, Wendling and Haude: one layer, soil evaporation from the uncovered share.
void verdunstungsmodellklasse::SingleLayerCell(long r, long c, const CellRadiation& x, FirstError& errors) {
    const double nodata = domain.nodata;
    const double t = temperature[r][c];
    double total = 0.0;
    if (method == 2) {
        total = et::hamon(hamonStepCoefficient, daylightShare, t, timeStep);
        double factor = EvapotranspirationLanduse::kDefaultHamonFactor;
        const double type = landuseGrid[1][r][c];
        if (type != nodata && !landuse.hamonFactor.empty()) {
            if (!(type >= 0.0 && type < static_cast<double>(landuse.hamonFactor.size()))) {
                errors.record(r * (domain.ncols + 1L) + c, kIndexOutsideTable,
                              "the land-use entry " + std::to_string(type) + " in row " + std::to_string(r) +
                                  ", column " + std::to_string(c) + " is not in the table of " + moduleName);
                return;
            }
            factor = landuse.hamonFactor[static_cast<size_t>(type)];
        }
        // The open-water factor applies only when the table factor is exactly 1, on lake cells
        // with more than 5 in ponding storage.
        if (factor != 1.0)
            total *= factor;
        else if (lakeSwitch != 0 && pondingStorage && lakeCodes && pondingStorage[r][c] > 5.0 &&
                 lakeCodes[r][c] != nodata)
            total *= hamonOpenWater;
    } else if (method == 3) {
        total = et::wendling(x.global, x.albedo, coastFactor, t, timeStep);
    } else if (method == 4) {
        const double saturation = et::haude_saturation(t);
        double dryness = 1.0;
        bool saturated = false;
        if (relativeHumidity) {
            dryness = 1.0 - relativeHumidity[r][c];
        } else {
            // A ratio above 1 means saturated air and no evaporation. A negative ratio leaves the
            // dryness at 1.
            const double ratio = vapourPressure[r][c] / saturation;
            if (ratio > 1.0)
                saturated = true;
            else if (ratio >= 0.0)
                dryness = 1.0 - ratio;
        }
        total = saturated ? 0.0 : et::haude(saturation, haudeStepFactor, dryness, timeStep);
    }
    // Soil evaporation is taken from the uncovered share before the clamp. Layers 0 and 1 then
    // both get the same clamped total.
    potentialEvaporation[r][c] = (1.0 - vegetationCover[1][r][c]) * total;
    total = std::max(total, 0.0);
    potentialTranspiration[0][r][c] = total;
    potentialInterception[0][r][c] = total;
    potentialTranspiration[1][r][c] = total;
    potentialInterception[1][r][c] = total;
}

// Non-master cells of a hydrologic response unit take each listed grid from their unit's master
// cell. It must run after every cell has been computed, because masters may lie in rows that other
// threads handle.
void verdunstungsmodellklasse::CopyFromMaster(const std::vector<double**>& grids) {
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneGrid[r][c] == domain.nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            if (hruMaster[r][c] != domain.nodata) continue;
            const HydrologicResponseUnit& unit =
                *(*hydrologicResponseUnits)[static_cast<size_t>(static_cast<long>(hruGrid[r][c]))];
            for (double** g : grids) g[r][c] = g[unit.masterRow][unit.masterColumn];
        }
}

void verdunstungsmodellklasse::StoreAndWrite(Statistic* statistic, int gridIndex) {
    const StepDate& d = currentDate;
    if (statistic) statistic->statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
    // A grid index of 0 means the statistic is stored without a grid being written.
    if (gridIndex > 0) WriteGridOutput(gridIndex, 1, 0);
}

void verdunstungsmodellklasse::RunPotentialStep(StepDate date) {
    if (flowControl == 0) return;
    StepDate shifted = date;
    // The shifted hour serves only the progress report.
    shifted.hour = static_cast<long>(date.hour + timeShift);
    ReportProgress(shifted, "pot. evaptranspir.");
    NotePondsAtStart();
    const StepDate& d = currentDate;
    // Day of year from the month lengths; 5 March gives 5 + daysPerMonth[1] + daysPerMonth[2].
    dayOfYear = static_cast<int>(d.day);
    for (long m = 1; m < d.month && m <= 12; ++m) dayOfYear += daysPerMonth[m];
    for (int l = 0; l <= layerCount; ++l) {
        potentialStats[l]->Reset();
        interceptionStats[l]->Reset();
    }
    for (Statistic* s : {evaporationStat, radiationStat, cloudinessStat}) s->Reset();
    DaylightFraction();
    PrepareDaylight();

    const long month = std::clamp(d.month, 1L, 12L);
    const double monthDays = daysPerMonth[month];
    const double day = static_cast<double>(d.day);
    // On steps shorter than 720, entering daylight clears the sunshine sums and starts the counter
    // at 1. Leaving daylight turns the sums into means, or 0.5 when no step was counted.
    if (timeStep < 720.0) {
        // The mean sunshine of the latest daylight period stands in at night.
        if (daylightShare > 0.05) {
            if (!inDaylight) {
                for (long r = domain.firstRow; r <= domain.lastRow; ++r)
                    for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                        if (ComputedCell(r, c)) meanSunshine[r][c] = 0.0;
                sunshineCounter = 1;
                inDaylight = true;
            } else {
                ++sunshineCounter;
            }
        } else if (inDaylight) {
            for (long r = domain.firstRow; r <= domain.lastRow; ++r)
                for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
                    if (ComputedCell(r, c))
                        meanSunshine[r][c] = sunshineCounter < 1 ? 0.5 : meanSunshine[r][c] / sunshineCounter;
            inDaylight = false;
        }
    }
    if (timeStep > 720.0 && method == 1) {
        // The daily amplitude is interpolated between mid-month values of neighbouring months, so
        // the table is read from month − 1 to month + 1.
        dailyAmplitude = d.day < 16 ? LinearInterpolate(-15.5, temperatureAmplitude[month - 1], 15.0,
                                                        temperatureAmplitude[month], day)
                                    : LinearInterpolate(16.0, temperatureAmplitude[month], monthDays + 15.0,
                                                        temperatureAmplitude[month + 1], day);
        annualTerm = annualVariability * std::cos(kTwoPi * dayOfYear / 365.0);
    }
    haudeStepFactor = haudeFactor[month];  // the calendar month, not interpolated
    if (method == 2)
        hamonStepCoefficient = d.day > 15 ? LinearInterpolate(16.0, hamonCoefficient[month], monthDays + 16.0,
                                                              hamonCoefficient[month + 1], day)
                                          : LinearInterpolate(-15.0, hamonCoefficient[month - 1], 15.0,
                                                              hamonCoefficient[month], day);

    FirstError errors;
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
    // Rows run in parallel. Each call writes only its own cell, and table errors gather in
    // FirstError until every row is done.
    for_rows_dynamic_on(worth_threads(cells), domain.firstRow, domain.lastRow, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (ComputedCell(r, c)) {
                PotentialCell(r, c, errors);
                continue;
            }
            // Cells outside the computed area get nodata in all potential grids.
            for (int l = 0; l <= layerCount; ++l) {
                potentialTranspiration[l][r][c] = nodata;
                potentialInterception[l][r][c] = nodata;
            }
            potentialEvaporation[r][c] = nodata;
        }
    });
    errors.raise(*log);

    if (hruMode) {
        std::vector<double**> copied;
        for (int l = 0; l <= layerCount; ++l) {
            copied.push_back(potentialTranspiration[l]);
            copied.push_back(potentialInterception[l]);
        }
        for (double** g : {potentialEvaporation, correctedGlobalRadiation, cloudinessGrid}) copied.push_back(g);
        CopyFromMaster(copied);
    }

    // Statistics in row order, so that the sums do not depend on the threads.
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ComputedCell(r, c)) continue;
            const int zone = ZoneOf(r, c);
            const int row = static_cast<int>(r);
            // Per-layer statistics exist only for Penman-Monteith; a layer with nodata land use
            // adds 0.
            if (method == 1)
                for (int l = 1; l <= layerCount; ++l) {
                    const bool valid = landuseGrid[l][r][c] != nodata;
                    potentialStats[l]->Add(row, c, zone, valid ? potentialTranspiration[l][r][c] : 0.0, 1.0);
                    interceptionStats[l]->Add(row, c, zone, valid ? potentialInterception[l][r][c] : 0.0, 1.0);
                }
            potentialStats[0]->Add(row, c, zone, potentialTranspiration[0][r][c], 1.0);
            interceptionStats[0]->Add(row, c, zone, potentialInterception[0][r][c], 1.0);
            evaporationStat->Add(row, c, zone, potentialEvaporation[r][c], 1.0);
            radiationStat->Add(row, c, zone, correctedGlobalRadiation[r][c], 1.0);
            cloudinessStat->Add(row, c, zone, cloudinessGrid[r][c], 1.0);
        }

    // The statistics are stored under the step's own hour.
    currentDate.hour = date.hour;
    for (int l = 0; l <= layerCount; ++l) {
        StoreAndWrite(potentialStats[l], potentialIndex[l]);
        StoreAndWrite(interceptionStats[l], interceptionIndex[l]);
    }
    StoreAndWrite(evaporationStat, evaporationIndex);
    StoreAndWrite(radiationStat, 0);
    StoreAndWrite(cloudinessStat, 0);
}
