#pragma once
// Pure formulas of surface routing: terrain curvature, flow direction, the
// split of outflow to the sectors beside the main one, and the Strickler
// coefficient of soil with crop residue or with crop stems. Units: m, s, degrees.
#include <algorithm>
#include <cmath>

namespace surfrout {

// N, NE, E, SE, S, SW, W, NW: N is the row above, E the next column.
constexpr int kDirRow[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDirCol[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr double kDegrees = 57.29577951307855;  // per radian
constexpr double kGravity = 9.8159;             // m/s2

// Plan curvature after Zevenbergen and Thorne of a 3 x 3 window
// (NW, N, NE, W, centre, E, SW, S, SE); 0 on a plane without gradient.
inline double plan_curvature(const double (&z)[9], double cs) {
    const double D = ((z[3] + z[5]) / 2.0 - z[4]) / (cs * cs);
    const double E = ((z[1] + z[7]) / 2.0 - z[4]) / (cs * cs);
    const double F = (-z[0] + z[2] + z[6] - z[8]) / (4.0 * cs * cs);
    const double G = (z[5] - z[3]) / (2.0 * cs);
    const double H = (z[1] - z[7]) / (2.0 * cs);
    const double g2 = G * G + H * H;
    return g2 == 0.0 ? 0.0 : 2.0 * (D * H * H + E * G * G - F * G * H) / g2;
}

// Downhill direction (degrees from north, clockwise) of the central
// differences m = dz/dx (east) and a = dz/dy (north).
inline double central_direction(double m, double a) {
    if (m != 0.0) return 180.0 - std::atan(a / m) * kDegrees + 90.0 * (m > 0.0 ? 1.0 : -1.0);
    return a > 0.0 ? 180.0 : 0.0;
}

// Shares of the main sector and of its clockwise and counter-clockwise
// neighbours for a direction `offset` degrees (-22.5..22.5) from the main one.
struct SplitWeights {
    double main = 0.0, clockwise = 0.0, counterClockwise = 0.0;
};
inline SplitWeights split_weights(double offset) {
    constexpr double rad = 0.017453;
    const double cw = std::cos(offset * rad);
    SplitWeights s;
    s.main = cw;
    if (offset >= 0.0) {
        s.clockwise = std::fabs(cw * std::sin((45.0 - offset) * rad));
        s.counterClockwise = std::fabs(cw * std::cos((45.0 - offset) * rad));
    } else {
        s.clockwise = std::fabs(cw * std::cos((45.0 + offset) * rad));
        s.counterClockwise = std::fabs(cw * std::sin((45.0 + offset) * rad));
    }
    for (double* v : {&s.main, &s.clockwise, &s.counterClockwise})
        if (*v < 1e-4) *v = 0.0;
    const double sum = s.main + s.clockwise + s.counterClockwise;
    if (sum > 0.0) {
        s.main /= sum;
        s.clockwise /= sum;
        s.counterClockwise /= sum;
    }
    return s;
}

// Roughness mode 1: (x, p1, p2) below and from Re = 20000 on.
struct RoughnessCoefficients {
    double x = 0.0198, p1 = 0.712, p2 = 0.142;
};
inline double strickler_residue(double v, double h, double rc, const RoughnessCoefficients& below,
                                const RoughnessCoefficients& above) {
    const double Re = 4000000.0 * v * h;
    const RoughnessCoefficients& k = Re < 20000.0 ? below : above;
    return std::pow(Re, k.p2) / (k.x * std::pow(100.0 * rc, k.p1));
}

// Roughness mode 2: soil roughness and the drag of crop stems in rows.
struct CropRoughness {
    double ks = 10.0;      // Strickler coefficient of the soil, m^(1/3)/s
    double ax = 0.3;       // row distances, m
    double ay = 0.3;
    double cwr = 1.5;      // drag coefficient at large Reynolds numbers
    double stem = 0.01;    // stem diameter d_p, m
    double minDepth = 0.0;  // below this depth the stems do not count
    double maxErrorANL = 0.0;
    int maxIterANL = 0;
};

// The stems' form factor f for one stem diameter and drag coefficient, kept
// by a caller whose stems do not change between calls. Where the flow is
// slow (cw S / v^2 > 0.04) the wake length A_NL no longer depends on v, so f
// is the same for every call with the same cw: its iteration, three powers
// and a logarithm, runs once instead of at every velocity iteration.
struct CropDrag {
    double cw = -1.0;  // drag coefficient f belongs to; < 0: none yet
    double f = 0.0;
};

// Logarithms of a cell's stem values, fixed until its land use changes:
// ln d_p, ln a_x and ln a_y. The form factor takes a_y as the land use gives
// it; only the blockage and the drag after it raise a_y to at least 5 d_p.
struct CropLogs {
    double dp = 0.0, ax = 0.0, ay = 0.0;
};
inline CropLogs crop_logs(const CropRoughness& p) {
    return CropLogs{std::log(p.stem), std::log(p.ax), std::log(p.ay)};
}

// One cell's call of the crop-stem coefficient: inputs, then k. `lnV` and
// `lnH` are ln v and ln h, `logs` belongs to p; `drag`, when given, belongs
// to this p and is reset by the caller whenever p changes.
struct CropCall {
    double v = 0.0, lnV = 0.0, h = 0.0, lnH = 0.0, S = 0.0;
    const CropRoughness* p = nullptr;
    const CropLogs* logs = nullptr;
    CropDrag* drag = nullptr;
    double k = 0.0;  // out: Strickler coefficient, m^(1/3)/s
};

// The Strickler coefficient of `count` calls at once, each exactly as alone:
// their iterations (wake length, Froude factor) run side by side, so that the
// exp and log chains of the calls overlap instead of waiting on one another.
// Calls that share a `drag` may each compute f: it depends on cw alone.
// The powers go through one logarithm each (x^y = e^(y ln x)), shared where
// they can be: the same values to round-off, at about half the cost of pow.
inline void strickler_crops(CropCall* calls, int count) {
    constexpr int kMax = 16;
    const double g = kGravity;
    for (int first = 0; first < count; first += kMax) {
        const int n = std::min(kMax, count - first);
        CropCall* const call = calls + first;
        struct Wake {
            double cw, lnCw, slowFactor, scale, aNL, previous, f, Fr, B, y;
            int i;
            bool stems, fixedCw, slowFlow, keep, formF, wake, slow, froude;
        } w[kMax];  // set lane by lane below: no clearing of unused lanes on every call
        // Drag coefficient and regime; f from the kept value where it holds.
        for (int j = 0; j < n; ++j) {
            const CropCall& c = call[j];
            const CropRoughness& p = *c.p;
            Wake& a = w[j];
            a = Wake{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.6, 0, false, false, false, false, false, false, false, false};
            const double dp = p.stem;
            a.stems = dp >= 0.001 && c.h >= p.minDepth;
            if (!a.stems) continue;
            const double Red = dp * c.v * 1000000.0;
            a.fixedCw = !(Red < 800.0);
            // ln Red from the logarithms at hand: ln d_p + ln 10^6 + ln v
            const double lnRed = a.fixedCw ? 0.0 : c.logs->dp + 13.815510557964274 + c.lnV;
            a.cw = !a.fixedCw ? 3.07 * std::exp(-0.168 * lnRed) : Red < 8000.0 ? 1.0 : Red < 10000.0 ? 1.2 : p.cwr;
            // J = v^2 / (25 cw) where the flow is slow, else S; aNL g J / (v^2 / 2) with J put in.
            a.slowFlow = a.cw * c.S / (c.v * c.v) > 0.04;
            a.keep = a.slowFlow && a.fixedCw && c.drag;
            if (a.keep && c.drag->cw == a.cw) {
                a.f = c.drag->f;
                continue;
            }
            a.lnCw = a.fixedCw ? std::log(a.cw) : 1.1216775615991057 - 0.168 * lnRed;  // ln 3.07
            a.slowFactor = a.slowFlow ? 2.0 * g / (25.0 * a.cw) : g * c.S / (c.v * c.v / 2.0);
            a.aNL = 50.0 * dp;
            a.scale = 128.9 * a.cw * dp;
            a.wake = a.aNL > p.maxErrorANL && p.maxIterANL > 0;
            a.formF = true;
        }
        // Wake length A_NL, one iteration of every call at a time.
        for (bool more = true; more;) {
            more = false;
            for (int j = 0; j < n; ++j) {
                Wake& a = w[j];
                if (!a.wake) continue;
                const CropRoughness& p = *call[j].p;
                a.aNL = a.scale * std::exp(-2.14 * std::log(1.0 + a.aNL * a.slowFactor));
                if (std::fabs(a.aNL - a.previous) <= p.maxErrorANL || ++a.i >= p.maxIterANL) {
                    a.wake = false;
                } else {
                    a.previous = a.aNL;
                    more = true;
                }
            }
        }
        // f = 1.15 (A_NL / ax)^-0.48 + 0.5 (A_NB / ay)^1.1, A_NB = 0.24 A_NL^0.59 (cw dp)^0.41
        for (int j = 0; j < n; ++j) {
            Wake& a = w[j];
            if (!a.stems) continue;
            const CropCall& c = call[j];
            if (a.formF) {
                const double lnANL = std::log(a.aNL);
                const double lnANB = std::log(0.24) + 0.59 * lnANL + 0.41 * (a.lnCw + c.logs->dp);
                a.f = 1.15 * std::exp(-0.48 * (lnANL - c.logs->ax)) + 0.5 * std::exp(1.1 * (lnANB - c.logs->ay));
                if (a.keep) *c.drag = CropDrag{a.cw, a.f};
            }
            const CropRoughness& p = *c.p;
            const double ay = std::max(p.ay, 5.0 * p.stem);
            a.B = ay / (ay - p.stem);
            const double B3 = a.B * a.B * a.B;
            a.Fr = c.v / std::sqrt(g * c.h);
            if (B3 * a.Fr > 0.666) a.Fr = 2.0 / (3.0 * B3);
            a.slow = a.Fr < 0.05;
            if (a.slow) a.Fr = 0.05;
            a.i = 0;
            a.froude = p.maxIterANL > 0;
        }
        // The Froude factor y, one iteration of every call at a time.
        for (bool more = true; more;) {
            more = false;
            for (int j = 0; j < n; ++j) {
                Wake& a = w[j];
                if (!a.stems || !a.froude) continue;
                const double next = 2.0 * a.Fr * (a.y - a.B) / (a.y * a.y - 1.0);
                const double change = std::fabs(next - a.y);
                a.y = next;
                if (change <= 1e-4 || ++a.i >= call[j].p->maxIterANL)
                    a.froude = false;
                else
                    more = true;
            }
        }
        for (int j = 0; j < n; ++j) {
            CropCall& c = call[j];
            const CropRoughness& p = *c.p;
            const Wake& a = w[j];
            double lambdaVeg = 0.0;
            if (a.stems) {
                const double ay = std::max(p.ay, 5.0 * p.stem);
                const double twoOverFr2 = a.slow ? 799.9999999999999 : 2.0 / (a.Fr * a.Fr);
                lambdaVeg = 4.0 * c.h * p.stem / (p.ax * ay) * (1.31 * a.cw * a.f + (1.0 - a.y) * twoOverFr2);
            }
            const double h3 = std::exp(0.3333 * c.lnH);
            const double lambda = 78.5272 / (p.ks * p.ks * h3) + lambdaVeg;
            const double k2 = 78.5272 / (lambda * h3);
            c.k = k2 <= 0.0 ? 0.001 : std::sqrt(k2);
        }
    }
}

inline double strickler_crops(double v, double lnV, double h, double lnH, double S, const CropRoughness& p,
                              const CropLogs& logs, CropDrag* drag) {
    CropCall c;
    c.v = v;
    c.lnV = lnV;
    c.h = h;
    c.lnH = lnH;
    c.S = S;
    c.p = &p;
    c.logs = &logs;
    c.drag = drag;
    strickler_crops(&c, 1);
    return c.k;
}

inline double strickler_crops(double v, double h, double lnH, double S, const CropRoughness& p,
                              CropDrag* drag = nullptr) {
    return strickler_crops(v, std::log(v), h, lnH, S, p, crop_logs(p), drag);
}

inline double strickler_crops(double v, double h, double S, const CropRoughness& p) {
    return strickler_crops(v, h, std::log(h), S, p);
}

}  // namespace surfrout
