/*
 * Models snow held in a vegetation canopy for the state in a CanopySnowState. InterceptSnow ages
 * the canopy snow albedo and sets below-canopy shortwave, longwave, wind, humidity and
 * temperature, saving the above-canopy wind, humidity and temperature. It then moves the load
 * through interception, sublimation and melt unloading into snowfall and rainfall. BalanceTerms
 * reads those saved values, and SolveCanopyTemperature bisects their energy residual for the
 * canopy temperature. GridStack is a bounded queue of owned grids whose cell mean it reports.
 */
#include "radiation_et/canopy_snow.h"

#include <algorithm>
#include <cmath>

using namespace canopy;

GridStack::GridStack(int capacity, int firstRow, int lastRow, int rowCount, int columnCount)
    : firstRow(firstRow), lastRow(lastRow), rowCount(rowCount), columnCount(columnCount), capacity(capacity) {}

// Frees each grid still held with the same row and column bounds that NewGrid allocates with.
GridStack::~GridStack() {
    while (!grids.empty()) {
        free_matrix(grids.back(), firstRow, lastRow, 1, columnCount);
        grids.pop_back();
    }
    count = 0;
}

double** GridStack::NewGrid() { return matrix(firstRow, lastRow, 1, columnCount, rowCount); }

// The stack owns every pushed grid: past capacity the oldest are freed first, so with capacity 3
// the fourth push frees the first grid; the result is always 1.
int GridStack::Push(double** grid) {
    grids.push_back(grid);
    while (static_cast<int>(grids.size()) > capacity) {
        free_matrix(grids.front(), firstRow, lastRow, 1, columnCount);
        grids.pop_front();
    }
    count = static_cast<int>(grids.size());
    return 1;
}

// Mean over the grids now held at one cell, or 0 when none are held.
double GridStack::CellMean(long row, long column) const {
    double sum = 0.0;
    for (double** g : grids) sum += g[row][column];
    return count > 0 ? sum / count : 0.0;
}

// Snow share falls linearly across the band T0R ± transzone: with T0R 0, transzone 1 and t 0.5 it
// is 0.5/2 = 0.25; a transzone of 0 leaves only the rain and snow branches, so nothing divides by
// it.
void split_rain_snow(double& snow, double& rain, double t, double T0R, double transzone, double precipitation) {
    if (t > T0R + transzone) {
        snow = 0.0;
        rain = precipitation;
    } else if (t > T0R - transzone) {
        const double snowShare = (T0R + transzone - t) / (2.0 * transzone);
        snow = snowShare * precipitation;
        rain = (1.0 - snowShare) * precipitation;
    } else {
        snow = precipitation;
        rain = 0.0;
    }
}

// Magnus saturation pressure in hPa, over water at or above freezing and over ice below, scaled by
// the humidity percent; with no precipitation and cloudiness 0.5 the cloud factor is 0.17 and the
// emission rises by 1 + 0.17·0.25 = 1.0425.
double incoming_longwave(double temperatureK, double relativeHumidity, double precipitation, double cloudiness) {
    const double t = temperatureK - kZeroCelsius;
    const double saturation =
        temperatureK >= kZeroCelsius ? 6.112 * std::exp(17.62 * t / (243.12 + t)) : 6.112 * std::exp(22.46 * t / (272.62 + t));
    const double vapour = saturation * relativeHumidity / 100.0;
    const double clearSkyEmissivity = 0.61 + 0.05 * std::sqrt(vapour);
    double cloudFactor;
    if (precipitation != 0.0)
        cloudFactor = 0.24;
    else if (cloudiness <= 0.2)
        cloudFactor = 0.08;
    else if (cloudiness < 0.6)
        cloudFactor = 0.17;
    else
        cloudFactor = 0.2;
    const double t2 = temperatureK * temperatureK;
    return (1.0 + cloudFactor * cloudiness * cloudiness) * kStefanBoltzmann * t2 * t2 * clearSkyEmissivity;
}

namespace {

// 0.29 ln(LAI) + offset within 0..1; a LAI of 0 gives no closure.
double canopy_closure(double lai, double offset) {
    // The negated test also maps the NaN from a negative LAI to 0; LAI 4 with offset 0.55 gives
    // 0.29·1.386 + 0.55 ≈ 0.95.
    const double f = 0.29 * std::log(lai) + offset;
    if (!(f > 0.0)) return 0.0;
    return std::min(f, 1.0);
}

double fourth_power(double x) {
    const double x2 = x * x;
    return x2 * x2;
}

}  // namespace

void CanopySnowState::InterceptSnow() {
    const double dt = timeStep;
    const double temperature = airTemperature;
    const double snow = snowfall;
    const double loadBefore = previousLoad;
    const double lai = leafAreaIndex;
    const double shortwaveAboveCanopy = shortwave;

    // Snowfall above this rate per second resets the albedo to fresh snow; otherwise, once the
    // snow has age, the albedo decays exponentially toward minAlbedo at a daily rate chosen by
    // temperature.
    if (snow / dt > 0.0001389) {
        snowAlbedo = minAlbedo + freshAlbedoIncrement;
        snowAge = 0.0;
    } else if (snowAlbedo > minAlbedo && snowAge > 0.0) {
        const double decay = temperature < kMeltingPoint ? albedoDecayCold : albedoDecayWarm;
        snowAlbedo = minAlbedo + (snowAlbedo - minAlbedo) * std::exp(-decay * dt / 86400.0);
    }
    snowAge += dt / 86400.0;

    // Beer-law transmissivity: LAI 4 passes about 0.19 of the shortwave.
    const double transmissivity = std::exp(-0.41 * lai);
    shortwave = transmissivity * shortwaveAboveCanopy;
    const double closure = canopy_closure(lai, 0.55);
    longwave = (1.0 - closure) * incoming_longwave(temperature, relativeHumidity, precipitation, cloudiness) +
               closure * kStefanBoltzmann * fourth_power(temperature);

    aboveCanopyWind = windSpeed;
    windSpeed = windSpeed * std::exp(-0.9 * lai * (1.0 - 0.6 * canopyHeight / canopyHeight));
    // The Sherwood number follows the Reynolds number only between 0.7 and 10 and is held at fixed
    // values outside.
    const double reynolds = windSpeed * 0.001 / 1.3e-5;
    double sherwood = 1.79 + 0.606 * std::sqrt(reynolds);
    if (reynolds < 0.7) sherwood = 2.29701597607965;
    if (reynolds > 10.0) sherwood = 3.706340262062038;

    aboveCanopyHumidity = relativeHumidity;
    aboveCanopyTemperature = temperature;
    // Denser closure raises the humidity by up to 10 %, capped at saturation.
    relativeHumidity = std::min(100.0, relativeHumidity * (1.0 + 0.1 * closure));

    const double dailyMean = dailyMeanTemperature;
    // Closure moves the temperature toward a damped one: closure 1, air 280 and daily mean 275
    // with no offset give 275 + 0.8·5 = 279.
    airTemperature = temperature -
                     closure * (temperature - (dailyMean + 0.8 * (temperature - dailyMean) - temperatureOffset));
    const double tc = airTemperature;
    const double saturation = 611.15 * std::exp(22.452 * (tc - kMeltingPoint) / (tc - 0.61));  // Pa
    const double diffusivity = 2.06e-5 * std::pow(tc / 273.0, 1.75);

    // Hedstrom & Pomeroy: the load approaches 70 % of the capacity.
    const double capacity = 4.4 * lai;
    // LAI 2 gives capacity 8.8; an empty canopy taking 8.8 of snow gains 0.7·8.8·(1 − e⁻¹) ≈ 3.89.
    // With LAI 0 the load stays unchanged.
    double load = capacity > 0.0 ? loadBefore + 0.7 * (capacity - loadBefore) * (1.0 - std::exp(-snow / capacity))
                                 : loadBefore;
    // Kept before sublimation and melt, so the snowfall below loses only what was newly
    // intercepted.
    const double intercepted = load;
    canopyLoad = load;

    // Pomeroy et al.: sublimation of an ice sphere, scaled to the exposed load.
    if (load > 0.0 && capacity > 0.0) {
        const double omega = (51067.355 / (8.313 * tc) - 1.0) / (0.024 * tc * sherwood);
        // A partly loaded canopy has an exposure above 1, so a smaller load sublimates faster per
        // unit mass.
        const double exposure = std::pow(load / capacity, -0.4);
        const double absorbed = (1.0 - snowAlbedo) * 7.853975000000001e-7 * shortwaveAboveCanopy;
        const double massRate =
            (0.00314159 * (relativeHumidity / 100.0 - 1.0) - omega * absorbed) /
            (2835500.0 * omega + 1.0 / (0.622 * saturation / (287.0 * tc) * diffusivity * sherwood));
        const double loss = -(massRate / 4.801396716666667e-7) * exposure * 0.01 * load * dt;
        const double before = load;
        sublimation = std::min(load, loss);
        load -= sublimation;
        if (load < 0.0) {
            load = 0.0;
            sublimation = before;
        }
        canopyLoad = load;
    }

    if (tc > kMeltingPoint) {
        // The step length is truncated to whole seconds before the melt rates apply.
        const double seconds = static_cast<double>(static_cast<long long>(dt));
        const double melt = seconds * (meltFactorTemperature / 3600.0 * (tc - kMeltingPoint) +
                                       meltFactorRadiation / 3600.0 * (1.0 - snowAlbedo) * shortwave);
        // Unloading is 3.3 times the melt, capped at the load; since 0.30303 is 1/3.3, the drip
        // equals the melt when uncapped and the other 2.3/3.3 falls as snow.
        const double unloading = std::min(load, 3.3 * melt);
        if (unloading > 0.0) relativeHumidity = 100.0;
        meltDrip = unloading * 0.30303030303030304;
        unloadedSnow = unloading * 0.6969696969696969;
        load -= unloading;
        canopyLoad = load;
    } else {
        meltDrip = 0.0;
        unloadedSnow = 0.0;
    }

    // Snow reaching the ground is the snowfall less the newly intercepted part plus the unloaded
    // snow; the drip joins the rainfall.
    snowfall = snow - (intercepted - loadBefore) + unloadedSnow;
    rainfall += meltDrip;
    // An emptied canopy starts its next snow fresh: age 0 and base albedo.
    if (canopyLoad == 0.0) {
        snowAge = 0.0;
        snowAlbedo = minAlbedo;
    }
}

namespace {

// The parts of the canopy energy balance that do not depend on the canopy
// temperature, so that the bisection evaluates only the rest.
struct BalanceTerms {
    double incoming, absorptivity, shortwaveAbsorbed, groundEmission, resistance, biomassHeatCapacity;
    double aboveTemperature, previousTemperature, airDensity, heatCapacityAir, timeStep;

    explicit BalanceTerms(const CanopySnowState& s) {
        const double lai = s.leafAreaIndex;
        const double h = s.canopyHeight;
        incoming = incoming_longwave(s.aboveCanopyTemperature, s.aboveCanopyHumidity, s.precipitation, s.cloudiness);
        const double transmissivity = std::exp(-0.41 * lai);
        absorptivity = 1.0 - transmissivity;
        const double ag = s.groundAlbedo, ac = s.canopySnowAlbedo;
        // Shortwave absorbed by the snowy canopy, with a term for what the ground reflects back
        // through repeated ground-canopy reflections.
        shortwaveAbsorbed =
            (1.0 + transmissivity * ag / (1.0 - ag * ac * absorptivity)) * (1.0 - ac) * s.shortwaveAbove * absorptivity;
        double ground = s.groundTemperature;
        // A missing ground temperature, NaN included, falls back to half a degree below the air
        // temperature.
        if (!(ground > -9999.0)) {
            ground = s.airTemperature - 0.5;
            if (ground == -9999.0) ground = kMeltingPoint;
        }
        groundEmission = kStefanBoltzmann * fourth_power(ground);
        // A calm above-canopy wind becomes 0.01 so the aerodynamic resistance stays finite.
        const double wind = s.aboveCanopyWind == 0.0 ? 0.01 : s.aboveCanopyWind;
        // The log profile needs a positive canopy height below the reference height, or its
        // argument is not positive.
        const double logProfile = std::log((15.0 - 0.67 * h) / (0.123 * h));
        resistance = logProfile * logProfile / (0.16 * wind);
        biomassHeatCapacity = 2800.0 * 900.0 * (0.001 * lai + 0.0015 * h);
        aboveTemperature = s.aboveCanopyTemperature;
        previousTemperature = s.previousCanopyTemperature;
        airDensity = s.airDensity;
        heatCapacityAir = s.heatCapacityAir;
        timeStep = s.timeStep;
    }

    // Positive when the canopy at tc gains energy; the terms fixed at construction make each
    // bisection step cheap.
    double residual(double tc) const {
        const double netLongwave = absorptivity * (incoming + groundEmission - 1.134e-7 * fourth_power(tc));
        const double sensible = airDensity * heatCapacityAir * (tc - aboveTemperature) / resistance;
        const double storage = biomassHeatCapacity * (tc - previousTemperature) / timeStep;
        return shortwaveAbsorbed + netLongwave - sensible - storage;
    }
};

}  // namespace

// Leaves longwave set to the incoming sky longwave as a side effect.
double CanopySnowState::EnergyBalanceResidual() {
    const BalanceTerms terms(*this);
    longwave = terms.incoming;
    return terms.residual(canopyTemperature);
}

double CanopySnowState::SolveCanopyTemperature() {
    const BalanceTerms terms(*this);
    longwave = terms.incoming;
    const double lowResidual = terms.residual(kLowerBound);
    const double highResidual = terms.residual(kUpperBound);

    double tc;
    // Without a sign change between the bounds, or with NaN, the air temperature stands in and the
    // residual is marked kNoSignChange.
    if (lowResidual * highResidual >= 0.0 || std::isnan(lowResidual * highResidual)) {
        tc = airTemperature;
        energyBalanceResidual = kNoSignChange;
    } else {
        double lo = kLowerBound, hi = kUpperBound, residual = 0.0;
        int iterations = 0;
        for (;;) {
            // The half whose end keeps lowResidual's sign is dropped, so lo always has the
            // low-bound sign; iteration stops at a residual below 1, a bracket of 1e-8 or
            // kMaxBisections.
            tc = 0.5 * (lo + hi);
            residual = terms.residual(tc);
            if (std::fabs(residual) < 1.0) break;
            ++iterations;
            double width;
            if (residual * lowResidual < 0.0) {
                width = tc - lo;
                hi = tc;
            } else {
                width = hi - tc;
                lo = tc;
            }
            if (width <= 1e-8 || iterations >= kMaxBisections) break;
        }
        energyBalanceResidual = residual;
    }
    canopyAirTemperatureDifference = tc - aboveCanopyTemperature;
    canopyTemperature = tc;
    // Longwave below the canopy blends sky and canopy emission by a closure with offset 0.35, not
    // the 0.55 used in InterceptSnow.
    const double closure = canopy_closure(leafAreaIndex, 0.35);
    longwave = (1.0 - closure) * longwave + closure * 5.5566e-8 * fourth_power(tc);
    return tc;
}
