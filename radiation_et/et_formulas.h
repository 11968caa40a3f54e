#pragma once
// The formulas of potential evapotranspiration, free of grids so that they
// can be checked against published worked examples. Units: temperatures in
// degrees Celsius, pressures in hPa, energy and water in mm, resistances in
// s/m, time steps in minutes.
#include <algorithm>
#include <cmath>

namespace et {

inline double saturation_vapour_pressure(double t) { return 6.1078 * std::exp(17.269 * t / (t + 237.3)); }

// Wh/m2 per mm of water evaporated.
inline double latent_heat(double t) { return 694.67 - 0.6589 * t; }

// Standard pressure brought to the cell's elevation.
inline double barometric_pressure(double elevation, double t) {
    return 1013.0 * std::exp(-elevation / (7991.0 + 29.33 * t));
}

// Slope of the saturation curve over the psychrometric constant.
inline double slope_over_psychrometric(double t, double pressure) {
    const double slope = 25029.0 * std::exp(17.26 * t / (t + 237.3)) / ((t + 237.3) * (t + 237.3));
    const double psychrometric = pressure * 1.6158 / (2500.8 - 2.372 * t);
    return slope / psychrometric;
}

// Above a roughness of 2 m the log profile no longer holds; a fixed value does.
inline double aerodynamic_resistance(double roughness, double wind) {
    if (roughness > 2.0) return 25.0 / (1.0 + 0.54 * wind);
    const double l = std::log(20.0 / roughness);
    return 4.72 * l * l / (1.0 + 0.54 * wind);
}

// Day: the canopy resistance spread over the covered leaf area; night: the
// stomata close.
inline double surface_resistance(double canopy, double lai, double cover, bool dayOrWater) {
    if (canopy <= 0.0) return 0.0;
    if (lai <= 0.0 || cover <= 0.0) return 2500.0;
    if (dayOrWater) return canopy / (1.0 - std::pow(0.6, lai * cover));
    return 1.0 / (0.0004 * lai * cover);
}

// The vapour-deficit term of a part lasting `fraction` of the step, mm.
inline double aerodynamic_term(double fraction, double stepMinutes, double deficit, double t, double ra) {
    return fraction * stepMinutes * 60.0 * 0.216876 * deficit / (t + 273.15) / ra;
}

// Penman-Monteith divided through by the psychrometric constant.
inline double combination(double slopeOverPsychrometric, double energy, double aerodynamic, double rs, double ra) {
    return (slopeOverPsychrometric * energy + aerodynamic) / (slopeOverPsychrometric + 1.0 + rs / ra);
}

// Hamon: daylight in units of 12 hours times the saturated vapour density.
inline double hamon(double coefficient, double dayFraction, double t, double stepMinutes) {
    return coefficient * 0.1651 * 2.0 * dayFraction * 216.7 * saturation_vapour_pressure(t) / (273.3 + t) *
           stepMinutes / 1440.0;
}

// Wendling: radiation in Wh/m2 (0.36 turns it into J/cm2), coast factor fk.
inline double wendling(double radiation, double albedo, double coastFactor, double t, double stepMinutes) {
    return (0.36 * radiation * (1.1 - albedo) + 93.0 * coastFactor) * (22.0 + t) / ((123.0 + t) * 150.0) *
           stepMinutes / 1440.0;
}

// Haude's saturation pressure over ice below 0 degrees, over water above.
inline double haude_saturation(double t) {
    return t < 0.0 ? 6.11 * std::exp(22.46 * t / (t + 272.46)) : 6.11 * std::exp(17.62 * t / (t + 243.12));
}

// Haude from the 14 o'clock values; dryness = 1 - relative humidity. A day
// never gives more than 7 mm.
inline double haude(double saturation, double factor, double dryness, double stepMinutes) {
    return std::min(7.0, saturation * factor * dryness) * stepMinutes / 1440.0;
}

}  // namespace et
