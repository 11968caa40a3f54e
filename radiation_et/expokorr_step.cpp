// The per-step correction: sub-intervals of the step, shading, the beam on
// every cell, the ratio and the temperature correction.
#include <algorithm>
#include <cmath>

#include "core/parallel.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/shadow_casting.h"

// What one sub-interval of the step looks like from the sun.
struct expokorrklasse::SubInterval {
    bool dark = true;
    double azimuth = 0.0;
    double elevation = 0.0;  // radians, kept for the shadow also when too low for a beam
    double cosZenith = 1.0;
    double sinZenith = 0.0;
    double weight = 0.0;  // sqrt(elevation / noon elevation)
    double beam = 0.0;    // I_n, Wh/m2 on a surface normal to the beam
};

namespace {

// Length of [a, b] inside [lo, hi].
double overlap(double a, double b, double lo, double hi) { return std::max(0.0, std::min(b, hi) - std::max(a, lo)); }

// Hours of [a, b] at night: outside [sunrise, sunset] on an ordinary day,
// inside [sunset, sunrise] when daylight spans midnight (or in the polar cases).
double night_hours(double a, double b, double sunriseHour, double sunsetHour) {
    constexpr double kFar = 1e300;
    if (sunriseHour < sunsetHour) return overlap(a, b, -kFar, sunriseHour) + overlap(a, b, sunsetHour, kFar);
    return overlap(a, b, sunsetHour, sunriseHour);
}

}  // namespace

void expokorrklasse::CopyNightTemperature() {
    if (own.IndexOf(temperatureNight) == 0 || !temperature) return;
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (computed(r, c)) temperatureNight[r][c] = temperature[r][c];
    });
}

expokorrklasse::SubInterval expokorrklasse::Prepare(double centre, double width, double sunriseHour,
                                                    double sunsetHour, double noonElevation) {
    const double a = centre - width / 2.0;
    const double b = centre + width / 2.0;
    const double beforeSunrise = (a <= sunriseHour && sunriseHour < b) ? sunriseHour - a : 0.0;
    double x = night_hours(a, b, sunriseHour, sunsetHour) / width;
    if (x > 1.0) x -= 1.0;

    SubInterval s;
    if (x > 0.95) return s;  // dark: no beam, cos z taken as 1
    s.dark = false;
    double azimuth = 0.0;
    double elevationAngle = 0.0;
    SunAzimuth(currentDate.day, currentDate.month, azimuth, elevationAngle, latitude, longitude,
               centre - x * width / 2.0 + beforeSunrise);
    s.elevation = elevationAngle;
    const double q = elevationAngle / noonElevation;
    if (!(elevationAngle > 0.017)) return s;  // sun too low for a beam: I_n 0, azimuth 0, w 0
    const double zenith = pi / 2.0 - elevationAngle;
    s.azimuth = azimuth;
    s.cosZenith = std::cos(zenith);
    s.sinZenith = std::sin(zenith);
    s.weight = q > 0.0 && std::isfinite(q) ? std::sqrt(q) : 0.0;
    s.beam = 1367.0 * width * (1.0 - x) * std::pow(0.86, 0.9 / s.cosZenith);
    return s;
}

void expokorrklasse::ResetShadow() {
    const bool anyRegion = processNumber == 0 && shading();
    const long cells = static_cast<long>(shadowLastRow - shadowFirstRow + 1) * domain.ncols;
    for_each_row(shadowFirstRow, shadowLastRow, cells, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneGrid[r][c] == domain.nodata) continue;
            if (!anyRegion && mpiRegions && mpiRegions[r][c] != processNumber) continue;
            if (hruMaster && hruMaster[r][c] == domain.nodata) continue;
            shadow[r][c] = 0.0;
        }
    });
}

void expokorrklasse::AddBeam(const SubInterval& s) {
    if (s.dark || s.beam == 0.0) return;  // adds nothing to any cell
    const double cosAz = std::cos(s.azimuth);
    const double sinAz = std::sin(s.azimuth);
    const double cap = 5.0 * s.cosZenith;
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        const double* cs = cosSlope[r];
        const double* sc = sinSlopeCosAspect[r];
        const double* ss = sinSlopeSinAspect[r];
        const double* shade = shadow[r];
        double* ratio = radiationCorrection[r];
        const double* sun = sunshine ? sunshine[r] : nullptr;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!computed(r, c)) continue;
            double incidence = 0.0;
            if (shade[c] < 0.5) {
                incidence = s.cosZenith * cs[c] + s.sinZenith * (cosAz * sc[c] + sinAz * ss[c]);
                if (incidence <= 0.0)
                    incidence = 0.0;
                else if (sun && sun[c] < 0.1)
                    incidence = s.cosZenith;  // overcast: no exposition effect
            }
            ratio[c] += s.beam * std::min(incidence, cap);
        }
    });
}

void expokorrklasse::FinishRatio(double lastWeight) {
    const double sum = clearSkySum;
    const bool correctTemperature = correctedTemperature && temperature;
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!computed(r, c)) continue;
            effectiveBeam[r][c] = radiationCorrection[r][c];
            const double ratio = sum > 0.0 ? radiationCorrection[r][c] / sum : 0.0;
            radiationCorrection[r][c] = ratio;
            if (!correctTemperature) continue;
            const double s = sunshine ? sunshine[r][c] : 0.5;
            double shift = ratio > 0.2 ? temperatureScale * s * std::log(ratio)
                                       : -temperatureScale * 1.6094 * s * (sum > 0.0 ? 1.0 : 0.0);
            if (subIntervalCount == 1) shift *= lastWeight;
            // No temperature, no corrected one.
            correctedTemperature[r][c] = temperature[r][c] == domain.nodata ? domain.nodata : temperature[r][c] + shift;
        }
    });
}

void expokorrklasse::RunStep(StepDate date) {
    CopyNightTemperature();
    if (flowControl == 0) return;
    if (recomputeCounter < recomputeInterval) {
        ++recomputeCounter;
        // The held grids are this step's correction: their outputs, sums and
        // extremes go on as on a recomputation step (the shadow of its last
        // sub-interval).
        currentDate = date;
        WriteGridOutput(own.IndexOf(shadow), 1, 0);
        WriteCorrectionOutputs();
        return;
    }
    recomputeCounter = 1;
    if (!terrainTermsMade) MakeTerrainTerms();

    ReportProgress(date);
    clearSkySum = 0.0;

    double sunriseHour = 0.0;
    double sunsetHour = 0.0;
    SunriseSunset(date.day, date.month, sunriseHour, sunsetHour, latitude, longitude);
    // In polar day and night the sun neither rises nor sets: noon is then the
    // true solar noon, not the midpoint of the two stand-in hours.
    const bool polar = sunriseHour == 24.0 && sunsetHour == 0.0;
    sunriseHour = std::fmod(sunriseHour + 24.0, 24.0);
    sunsetHour = std::fmod(sunsetHour + 24.0, 24.0);
    const double noonHour =
        polar ? (referenceMeridian - std::fmod(longitude, 360.0)) / 15.0 + 12.0 - EquationOfTime(date.day, date.month)
              : (sunriseHour + sunsetHour) / 2.0;
    double noonAzimuth = 0.0;
    double noonElevation = 0.0;
    SunAzimuth(date.day, date.month, noonAzimuth, noonElevation, latitude, longitude, noonHour);

    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (correctedTemperature) correctedTemperature[r][c] = computed(r, c) ? temperature[r][c] : domain.nodata;
            if (!computed(r, c)) continue;
            radiationCorrection[r][c] = 0.0;
            effectiveBeam[r][c] = 0.0;
        }

    // Local clock time of the step end; centres are not wrapped at midnight.
    const double stepEnd = date.hour + date.minute / 60.0 + minToIntEnd / 60.0 + timeShift;
    const double stepHours = timeStep / 60.0;
    const double width = stepHours / subIntervalCount;
    const bool castShadows = shading() && !hruMode && processNumber == 0;
    ShadowGrids terrain{elevation, zoneGrid, shadow, domain.nrows, domain.ncols, domain.cellsize, domain.nodata};

    double lastWeight = 0.0;
    // A guard against rounding: never more sub-intervals than asked for and one.
    const int most = subIntervalCount + 1;
    for (int k = 0; k < most; ++k) {
        const double centre = stepEnd - stepHours + (k + 0.5) * width;
        if (!(centre < stepEnd + 0.01)) break;
        const double nextCentre = stepEnd - stepHours + (k + 1.5) * width;
        const bool more = k + 1 < most && nextCentre < stepEnd + 0.01;

        const SubInterval s = Prepare(centre, width, sunriseHour, sunsetHour, noonElevation);
        clearSkySum += s.beam * s.cosZenith;
        lastWeight = s.weight;
        ResetShadow();
        if (castShadows && !s.dark) cast_shadow(terrain, s.azimuth, s.elevation);
        AddBeam(s);
        WriteGridOutput(own.IndexOf(shadow), 1, more ? 1 : 0);
    }

    FinishRatio(lastWeight);
    WriteCorrectionOutputs();
}

void expokorrklasse::WriteCorrectionOutputs() {
    WriteGridOutput(own.IndexOf(radiationCorrection), 1, 0);
    if (correctedTemperature) WriteGridOutput(own.IndexOf(correctedTemperature), 1, 0);
}
