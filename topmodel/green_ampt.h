#pragma once
#include <algorithm>
#include <cmath>

// Water a cell takes up in one model step under Green-Ampt's law
// dF/dt = K (1 + S/F), with F the water taken in since the input rose above
// the conductivity K (mm per step). The surface ponds once the capacity falls
// to the input P, at F_p = S / (P/K - 1): after the share t = (F_p - F0) / P
// of the step when F0 < F_p, at once when F0 >= F_p. Over the rest of the
// step, with K' = K (1 - t), one trapezoidal step of the law from F_s
// (F_p, or F0 for a cell already ponded) gives the end of the step's
// F_s + capacity: A = K'/2 + sqrt(F_s^2 + K'^2/4 + (2S + F_s) K'). Carrying F0
// from step to step keeps a storm's uptake on the law (within 2.5 % in the
// step that ponds, closer after); from F0 = 0 it is the single-step form.
struct GreenAmptUptake {
    bool saturates = false;     // ponded within or before the step
    double pondingShare = 0.0;  // t
    double infiltrated = 0.0;   // min(P, A - F0) when it saturates, else P
    double taken = 0.0;         // F at the end of the step: F0 + infiltrated
};

// P > K > 0 and S = fillable pore fraction x suction (mm) are the caller's
// test; F0 >= 0.
inline GreenAmptUptake green_ampt_uptake(double P, double K, double S, bool saturatedBefore, double F0 = 0.0) {
    double t = 0.0;
    double Fs = F0;
    if (!saturatedBefore) {
        const double fromNothing = (S / P) / (P / K - 1.0);  // t from F = 0
        const double Fp = fromNothing * P;
        if (!(F0 > 0.0)) {
            t = fromNothing;
            Fs = Fp;
        } else if (Fp > F0) {
            t = (Fp - F0) / P;
            Fs = Fp;
        }
        if (t > 1.0) return GreenAmptUptake{false, t, P, F0 + P};
    }
    const double Kr = K * (1.0 - t);
    const double A = 0.5 * Kr + std::sqrt(Fs * Fs + 0.25 * Kr * Kr + (2.0 * S + Fs) * Kr);
    const double infiltrated = std::min(P, A - F0);
    return GreenAmptUptake{true, t, infiltrated, F0 + infiltrated};
}
