#pragma once
#include <algorithm>
#include <cmath>

// Water a cell takes up in one model step when its infiltration capacity is
// reached (mm per step). Green-Ampt's law dF/dt = K (1 + S/F): with water
// input P above the conductivity K the surface ponds after the share
// t = (S/P) / (P/K - 1) of the step, by when F = P t has entered; over the
// rest of the step, with K' = K (1 - t), one trapezoidal step of the law
// gives the capacity A = K'/2 + sqrt(F^2 + K'^2/4 + (2S + F) K'). A cell that
// was saturated before starts ponded (t = 0, F = 0).
struct GreenAmptUptake {
    bool saturates = false;  // ponding within the step
    double pondingShare = 0.0;  // t
    double infiltrated = 0.0;   // min(P, A) when it saturates, else P
};

// P > K > 0 and S = fillable pore fraction x suction (mm) are the caller's test.
inline GreenAmptUptake green_ampt_uptake(double P, double K, double S, bool saturatedBefore) {
    double t = 0.0;
    if (!saturatedBefore) {
        t = (S / P) / (P / K - 1.0);
        if (t > 1.0) return GreenAmptUptake{false, t, P};
    }
    const double Kr = K * (1.0 - t);
    const double F = P * t;
    const double capacity = 0.5 * Kr + std::sqrt(F * F + 0.25 * Kr * Kr + (2.0 * S + F) * Kr);
    return GreenAmptUptake{true, t, std::min(P, capacity)};
}
