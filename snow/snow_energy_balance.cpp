// Melt by the energy balance of the snow surface: a surface temperature that
// closes the balance below the melt threshold (with refreezing and
// sublimation), the cold content and a wet-bulb test above it.
#include <algorithm>
#include <cmath>

#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

using namespace snow;

// Holds the balance terms that do not depend on the surface temperature. MakeBalanceInputs fills
// it once per cell, so the search in ColdBalance re-evaluates only Latent and Balance at each
// trial temperature.
struct schneemodellklasse::BalanceInputs {
    double airK = 0.0;           // T_K
    double vapour = 0.0;         // ea, hPa
    double shortWave = 0.0;      // W/m2
    double longWaveIn = 0.0;     // W/m2
    double windFunction = 0.0;   // fu
    double precipitation = 0.0;  // heat of rain and snow, W/m2
    double outgoingFactor = 0.0;  // sigma * LWOUTcorr

    // Latent heat flux with the ice vapour pressure at surface temperature Ts (K).
    double Latent(double Ts) const { return 32.82 * windFunction * (vapour - saturation_over_ice(Ts - kZeroCelsius)); }
    // Balance at Ts with the given latent heat; 1 W/m2 from the ground.
    double Balance(double Ts, double latent) const {
        const double t2 = Ts * Ts;
        // A positive result is a gain of the surface. With a wind function above 0, the emitted,
        // sensible and latent terms all fall as Ts rises, so the balance falls with Ts and has at
        // most one zero to search for.
        return shortWave + longWaveIn - outgoingFactor * t2 * t2 + 18.85 * windFunction * (airK - Ts) + latent +
               precipitation + 1.0;
    }
};

// Wet-bulb temperature (degC): from the dew point a walk down in steps, each
// step halved when it turns up again, at most 15 steps.
double snow::wet_bulb_temperature(double T, double vapour, double elevation) {
    // No vapour: the dew point would be NaN, which neither melt branch takes; such air is dry.
    if (!(vapour > 0.0)) return -kZeroCelsius;
    const double p = 1013.25 * std::pow(1.0 - 0.0065 * elevation / 288.15, 5.255);
    const double q = 0.622 * vapour / (p - vapour);
    // q·p/(q + 0.622) is vapour again, so x = ln(vapour/6.112), and the next line inverts the
    // Magnus-type curve: vapour 6.112 hPa gives a dew point of 0 degC.
    const double x = std::log(q * p / ((q + 0.622) * 6.112));
    const double dewPoint = 272.62 * x / (22.46 - x);
    double Tw = (dewPoint + 2.0 * T) / 3.0;
    double step = (T + Tw) / 2.0;
    for (int i = 0; i < 15; ++i) {
        const double g =
            6.1115 * std::exp(22.46 * Tw / (Tw + 272.62)) - 0.00066 * (T - Tw) * p * (1.0 + 0.00115 * Tw);
        // When Tw is too warm (g above vapour) the walk takes a full step down, otherwise half a
        // step up. Only upward turns shrink the step, and the loop ends after a step of at most
        // 0.025.
        step = g > vapour ? -std::fabs(step) : std::fabs(step) / 2.0;
        Tw += step;
        if (std::fabs(step) <= 0.025) break;
    }
    return Tw;
}


schneemodellklasse::BalanceInputs schneemodellklasse::MakeBalanceInputs(int r, int c, double T, double P) {
    BalanceInputs in;
    in.airK = T + kZeroCelsius;
    const double saturation = in.airK > kZeroCelsius ? saturation_over_water(T) : saturation_over_ice(T);
    in.vapour = saturation * airHumidity[r][c];
    const double N = cloudinessGrid[r][c];
    // P only chooses the cloud coefficient: 0.24 when P is not 0, else by cloudiness N. N up to
    // 0.2 gives 0.08, below 0.6 gives 0.17, and from 0.6 on gives 0.2.
    const double k = P != 0.0 ? 0.24 : N <= 0.2 ? 0.08 : N < 0.6 ? 0.17 : 0.2;
    const double canopy = canopyLongwave ? LWINcorr * canopyLongwave[r][c] : 0.0;
    if (canopy > 0.0) {
        in.longWaveIn = canopy;
    } else {
        const double t2 = in.airK * in.airK;
        in.longWaveIn = (0.61 + 0.05 * std::sqrt(in.vapour)) * LWINcorr * kStefanBoltzmann * t2 * t2 * (1.0 + k * N * N);
    }
    // timeStep is in minutes throughout (60 × timeStep seconds): 60 leaves the radiation as it is,
    // and 1440 divides it by 24.
    in.shortWave = (1.0 - albedoGrid[r][c]) * globalRadiation[r][c] * 60.0 / timeStep;
    in.windFunction = 0.18 + 0.098 * windSpeed[r][c];
    in.precipitation =
        T * (kHeatCapacityWater * rainFraction[r][c] + kHeatCapacityIce * snowFraction[r][c]) / (60.0 * timeStep);
    in.outgoingFactor = kStefanBoltzmann * LWOUTcorr;
    return in;
}

double schneemodellklasse::BalanceMelt(int r, int c, double& S, double& L, double T, double f, double P, double& W,
                                       double& Tsn, double& Ts, double& sublimation, double& balanceOut, bool reuse) {
    const double nodata = domain.nodata;
    const double airK = T + kZeroCelsius;
    // 0 or nodata means there is no state yet: the pack starts at air temperature, but no warmer
    // than 273.16 K, so −5 degC gives 268.16 K.
    if (Tsn == 0.0 || Tsn == nodata) Tsn = std::min(airK, kZeroCelsius);
    if (Ts == 0.0 || Ts == nodata) Ts = airK - 3.0;
    if (surfaceTemperatureInput) {
        const double v = surfaceTemperatureInput[r][c];
        // Values below 100 count as degC: −2 becomes 271.16 K, while 270 stays.
        Ts = v < 100.0 ? v + kZeroCelsius : v;
    }
    Ts = std::min(Ts, kZeroCelsius);
    const BalanceInputs in = MakeBalanceInputs(r, c, T, P);
    if (T <= T0) return ColdBalance(r, c, in, S, L, T, f, W, Tsn, Ts, sublimation, balanceOut, reuse);
    if (S > 0.0) return WarmBalance(r, c, in, S, L, T, f, W, Tsn, Ts, sublimation, balanceOut, reuse);
    Ts = Tsn = nodata;
    return 0.0;
}

double schneemodellklasse::ColdBalance(int r, int c, const BalanceInputs& in, double& S, double& L, double T, double f,
                                       double& W, double& Tsn, double& Ts, double& sublimation, double& balanceOut,
                                       bool reuse) {
    const double nodata = domain.nodata;
    if (S <= 0.0) {
        Tsn = Ts = nodata;
        return 0.0;
    }
    balanceOut = 0.0;
    const bool layeredHeat = heatTransferActive && layeredSnowActive;
    // The start is the melting point when there is liquid water or the air is over 2 K above it,
    // else the supplied surface temperature, else 2 K below the air.
    double ts = L > 0.0 || in.airK > kZeroCelsius + 2.0 ? kZeroCelsius : surfaceTemperatureInput ? Ts : in.airK - 2.0;
    double latent = in.Latent(ts);
    double Q = in.Balance(ts, latent);
    if (!surfaceTemperatureInput) {
        // Q ≥ 0 on the first evaluation turns this into +10 K, since a gain means the surface must
        // be warmer.
        double step = -10.0;
        double previous = 0.0;
        bool bisect = false;
        for (int evaluations = 1;; ++evaluations) {
            if (evaluations > 1) {
                latent = in.Latent(ts);
                Q = in.Balance(ts, latent);
            }
            if (std::fabs(Q) <= 0.25 || evaluations >= 151) break;
            // Liquid water set ts to the melting point at the start, and without layered heat it
            // stays there.
            if (L > 0.0 && !layeredHeat) break;
            if (Q * previous < 0.0) {
                // At a sign change the step becomes the secant. 263 K with Q 30, then 273 K with Q
                // −10, give ratio 0.25 and step 10 × −0.25 = −2.5, so ts is 270.5 K, where the
                // line through both points is 0.
                const double ratio = std::fabs(Q / (Q - previous));
                step *= ratio < 1.0 ? -ratio : -0.5;
                bisect = true;
            } else if (bisect) {
                step *= 0.5;
            }
            if (evaluations == 1 && Q >= 0.0) step = -step;
            previous = Q;
            ts += step;
        }
        // The surface stays at most 13 K below the air; the latent heat follows, while Q keeps its
        // last evaluated value.
        if (in.airK - ts > 13.0) {
            ts = in.airK - 13.0;
            latent = in.Latent(ts);
        }
        if (ts > kZeroCelsius) {
            ts = kZeroCelsius;
            latent = 32.82 * in.windFunction * (in.vapour - kIceVapourAtZero);
        }
    }

    // The pack moves toward ts by a share that falls with W². timeStep 60, f 1 and W 100 give 0.3
    // × 2160000/21000000 ≈ 0.031, so 268 K heading for 263 K becomes 267.85 K.
    double packT = Tsn + 0.3 * (ts - Tsn) * (2.0 * 0.3 * timeStep * f * 60.0 * 1000.0) / (kHeatCapacityIce * W * W);
    if ((Tsn <= ts && packT > ts) || (Tsn >= ts && packT < ts))
        packT = ts;
    else
        packT = std::min(packT, kZeroCelsius);

    // W/m2 times the step's seconds, over J/kg, gives mm: −20 W/m2 for 3600 s with f 1 is about
    // −0.025 mm, a loss.
    double E = timeStep * 60.0 * latent * f / kLatentSublimation;
    S += E;
    if (S < 0.0) {
        E -= S;
        S = 0.0;
    }
    if (layeredSnowActive && E != 0.0) UpdateSnowLayers(r, c, reuse, f, E, 0.0, T);

    if (!(layeredHeat && !reuse)) {
        // A negative balance refreezes liquid water: Q −50 W/m2 over 3600 s gives 180000/337500 ≈
        // 0.53 mm.
        const double F = -(f * timeStep * 60.0 * Q) / kLatentFusion;
        if (F > 0.0 && L > 0.0) {
            double refrozen;
            if (L >= F) {
                L -= F;
                S += F;
                refrozen = F;
            } else {
                S += L;
                // All liquid refreezes and its latent heat warms the pack, with S already
                // including it. L 0.2 and S 50.2 give 67500/105420 ≈ 0.64 K; the result is then
                // kept within ts − 3 and 273.16 K.
                packT += L * kLatentFusion / (S * kHeatCapacityIce);
                refrozen = L;
                L = 0.0;
                packT = packT < ts - 3.0 ? ts - 3.0 : std::min(kZeroCelsius, packT);
            }
            if (layeredSnowActive) UpdateSnowLayers(r, c, reuse, f, refrozen, 0.0, T);
        }
    }

    W = L + S;
    sublimation = -E;
    Ts = ts;
    if (!(layeredHeat && !reuse)) Tsn = packT;
    if (W <= 0.0) Tsn = Ts = nodata;
    return 0.0;
}

double schneemodellklasse::WarmBalance(int r, int c, const BalanceInputs& in, double& S, double& L, double T, double f,
                                       double& W, double& Tsn, double& Ts, double& sublimation, double& balanceOut,
                                       bool reuse) {
    const double ts = surfaceTemperatureInput ? Ts : kZeroCelsius;
    const double latent = 32.82 * in.windFunction * (in.vapour - kIceVapourAtZero);
    double E = f * timeStep * 60.0 * latent / kLatentSublimation;
    const double Qs = in.Balance(ts, latent) * EnBalScaling;
    // With layered heat and no reuse the layers own the pack temperature, so it is neither warmed,
    // melted from nor reset here.
    const bool keepPack = heatTransferActive && layeredSnowActive && !reuse;
    if (!keepPack && Qs > 0.0)
        Tsn += f * timeStep * 60.0 * Qs / (kHeatCapacityWater * L + kHeatCapacityIce * S);

    double melt = 0.0;
    if (wet_bulb_temperature(T, in.vapour, elevation[r][c]) > 0.0) {
        // Only warmth above 0 degC melts: 1.71 K with S 100 gives 1.71 × 2100 × 100/337500 ≈ 1.06
        // mm.
        if (!keepPack) melt = std::max(0.0, (Tsn - kZeroCelsius) * kHeatCapacityIce * S / kLatentFusion);
        balanceOut = Qs;
    } else {  // dry air: the energy sublimates instead of melting
        // Without melting, a positive Qs is turned into more sublimation, making E more negative.
        E = f * (E - f * timeStep * 60.0 * Qs / kLatentSublimation);
        balanceOut = 0.0;
    }
    if (!keepPack) Tsn = kZeroCelsius;

    if (E < 0.0) {  // a gain of vapour is not applied
        S += E;
        if (S < 0.0) {
            E -= S;
            S = 0.0;
        }
        W = S + L;
        sublimation = -E;
        if (layeredSnowActive) UpdateSnowLayers(r, c, reuse, f, E, 0.0, T);
    }
    Ts = ts;
    if (W <= 0.0) Tsn = Ts = domain.nodata;
    // The energy was already scaled by f and the melt is scaled once more: calibrated parameter sets rely on it.
    return melt * f;
}
