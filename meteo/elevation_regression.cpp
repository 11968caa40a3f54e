// Methods 10 and 11: the regression of the step fitted to the station values
// themselves, a profile of up to three straight segments over the elevation
// and a horizontal trend plane of what it leaves, written into regression set 1.
#include <cmath>
#include <cstdio>
#include <string>

#include "meteo/meteointerpol.h"

namespace {

// Sums of the stations of one elevation group.
struct Group {
    double sumZ = 0.0, sumV = 0.0, sumZZ = 0.0, sumZV = 0.0;
    int n = 0;
    double zMin = 0.0, zMax = 0.0;

    void Add(double z, double v) {
        if (n == 0) {
            zMin = zMax = z;
        } else {
            zMin = std::fmin(zMin, z);
            zMax = std::fmax(zMax, z);
        }
        sumZ += z;
        sumV += v;
        sumZZ += z * z;
        sumZV += z * v;
        ++n;
    }
    // The group becomes its mean point.
    void Collapse() {
        const double z = sumZ / n, v = sumV / n;
        sumZ = z;
        sumV = v;
        sumZZ = z * z;
        sumZV = z * v;
        n = 1;
        zMin = zMax = z;
    }
};

// A straight line v = a + b z, or none.
struct Line {
    double a = 0.0, b = 0.0;
    bool valid = false;
    double At(double z) const { return a + b * z; }
};

Line fit(const Group& g) {
    Line line;
    if (g.n < 2 || g.zMin == g.zMax) return line;  // points at one elevation have no line
    const double n = g.n;
    const double d = g.sumZZ - g.sumZ * g.sumZ / n;
    if (d == 0.0) return line;
    line.b = (g.sumZV - g.sumV * g.sumZ / n) / d;
    line.a = (g.sumV - line.b * g.sumZ) / n;
    line.valid = std::isfinite(line.a) && std::isfinite(line.b);
    return line;
}

// The line through (z, v) and the other line's value at L; none when z lies at L.
Line through_point(double z, double v, const Line& other, double L) {
    Line line;
    if (!other.valid || z == L) return line;
    line.b = (other.At(L) - v) / (L - z);
    line.a = other.a + (other.b - line.b) * L;
    line.valid = std::isfinite(line.a) && std::isfinite(line.b);
    return line;
}

Line constant(double v) { return Line{v, 0.0, std::isfinite(v)}; }

// The station values of one file as the regression sees them.
struct Stations {
    int count;
    const double *v, *z, *x, *y;
    double N;
    bool TakesPart(int i) const { return v[i] > -N; }  // strictly: -N itself takes no part
};

// Groups at and below L and above it; the stations next to the split shared
// or borrowed, close groups made their mean point, two single points a pair.
// A group whose stations all stand at one elevation has no line of its own:
// it becomes its mean point too, and `flat` holds that elevation (else NaN).
void make_groups(const Stations& s, double L, int overlap, double CR, Group& lower, Group& upper, double& flat) {
    double zA = 1e9, zB = -1e8;
    for (int i = 1; i <= s.count; ++i) {
        if (s.z[i] > L && s.z[i] < zA) zA = s.z[i];
        if (s.z[i] < L && s.z[i] > zB) zB = s.z[i];
        if (s.TakesPart(i)) (s.z[i] <= L ? lower : upper).Add(s.z[i], s.v[i]);
    }
    for (int i = 1; i <= s.count; ++i) {
        if (!s.TakesPart(i)) continue;
        if (s.z[i] == zB && (overlap > 0 || upper.n == 1)) upper.Add(s.z[i], s.v[i]);
        if (s.z[i] == zA && (overlap > 0 || lower.n == 1)) lower.Add(s.z[i], s.v[i]);
    }
    flat = std::nan("");
    for (Group* g : {&lower, &upper}) {
        if (g->n < 2) continue;
        if (CR > g->zMax - g->zMin) {
            g->Collapse();
        } else if (g->zMax == g->zMin) {
            flat = g->zMin;
            g->Collapse();
        }
    }
    if (lower.n == 1 && upper.n == 1) {
        if (upper.sumZ - lower.sumZ >= CR) {
            const Group one = lower, two = upper;
            lower.Add(two.sumZ, two.sumV);
            upper.Add(one.sumZ, one.sumV);
        } else {
            upper = Group{};
        }
    }
}

// The lower and upper line by the sizes of the groups. A line that rests on
// a group without a line of its own has none either.
void choose_lines(const Group& lower, const Group& upper, double L, Line& line1, Line& line2) {
    const Line own1 = fit(lower), own2 = fit(upper);
    const int m1 = lower.n, m2 = upper.n;
    if (m1 == 0 && m2 == 1) {
        line1 = line2 = constant(upper.sumV);
    } else if (m1 == 0 && m2 >= 2) {
        line1 = line2 = own2;
    } else if (m1 == 1 && m2 == 0) {
        line1 = line2 = constant(lower.sumV);
    } else if (m1 == 1 && m2 >= 2) {
        line2 = own2;
        line1 = through_point(lower.sumZ, lower.sumV, own2, L);
    } else if (m1 >= 2 && m2 == 0) {
        line1 = line2 = own1;
    } else if (m1 >= 2 && m2 == 1) {
        line1 = own1;
        line2 = through_point(upper.sumZ, upper.sumV, own1, L);
    } else if (m1 >= 2 && m2 >= 2) {
        line1 = own1;
        line2 = own2;
    }
}

// a1 b1 h1 a2 b2 h2 a3 b3: below h1, from h1 to h2, above h2.
struct Profile {
    double a1, b1, h1, a2, b2, h2, a3, b3;
    double At(double z) const { return z < h1 ? a1 + b1 * z : z > h2 ? a3 + b3 * z : a2 + b2 * z; }
};

// Inversion heights and segments from the two lines; G above -9998 fixes the
// gradient above h2. False when the segments leave no connecting line.
bool make_profile(const Line& line1, const Line& line2, double N, double L, double U, double T, double G,
                  Profile& p) {
    p.a1 = line1.a;
    p.b1 = line1.b;
    p.a2 = line2.a;
    p.b2 = line2.b;
    const double H = p.a2 > -N && p.b2 != p.b1 ? (p.a2 - p.a1) / (p.b1 - p.b2) : L;
    const bool outside = L - T > H || H > U + T;
    p.h1 = outside ? L : 0.0;
    p.h2 = outside ? U : H;
    p.a3 = p.a2;
    p.b3 = p.b2;
    if (outside && L > 0.0) {
        if (U == L) return false;  // no room for a connecting line
        p.b2 = ((p.a3 + p.b3 * U) - (p.a1 + p.b1 * L)) / (U - L);
        p.a2 = p.a1 + (p.b1 - p.b2) * L;
    } else {
        p.a2 = p.a1;
        p.b2 = p.b1;
        p.b1 = 0.0;
    }
    if (G > -9998.0) {
        p.a3 = p.a3 + p.b3 * p.h2 - G * p.h2;
        p.b3 = G;
    }
    for (double value : {p.a1, p.b1, p.h1, p.a2, p.b2, p.h2, p.a3, p.b3})
        if (!std::isfinite(value)) return false;
    return true;
}

}  // namespace

double meteointerpol::Determinant3(const double* e, const double* f, const double* g) {
    return e[0] * f[1] * g[2] + f[0] * g[1] * e[2] + g[0] * e[1] * f[2] - g[0] * f[1] * e[2] - e[0] * g[1] * f[2] -
           f[0] * e[1] * g[2];
}

void meteointerpol::PrepareEdrStep(int stationFile) {
    const int set = stationFile + 1;
    if (stationFile < 0 || stationFile >= stationFileCount || set > regressionFileCount) return;
    const Stations s{stationCount[stationFile],          stationValues[stationFile].data(),
                     stationAltitude[stationFile].data(), stationX[stationFile].data(),
                     stationY[stationFile].data(),        nodataValue};
    const double invalid = -nodataValue - 1.0;
    double* p = regressionParameters[set];
    auto invalidate = [&](int from, int to) {
        for (int k = from; k <= to; ++k) p[k] = invalid;
    };

    Group lower, upper;
    double flat = 0.0;
    make_groups(s, lowerInversion, clusterOverlap, clusterRange, lower, upper, flat);
    if (!std::isnan(flat) && !edrFlatGroupWarned) {
        edrFlatGroupWarned = true;
        std::string stations;
        for (int i = 1; i <= s.count; ++i)
            if (s.TakesPart(i) && s.z[i] == flat) {
                char text[96];
                std::snprintf(text, sizeof text, "%s%d at (%.1f, %.1f)", stations.empty() ? "" : ", ", i, s.x[i],
                              s.y[i]);
                stations += text;
            }
        log_entry(*log, "WARNING: ", name, ": the stations ", stations, " of ", stationFileNames[stationFile],
                  " stand at one elevation, ", flat,
                  " m, on their side of the lower inversion; the elevation regression takes them as their mean "
                  "point (logged once)");
    }
    Line line1, line2;
    choose_lines(lower, upper, lowerInversion, line1, line2);
    Profile profile;
    // A profile with a line missing has no value at some elevation: none at all.
    if (!line1.valid || !line2.valid ||
        !make_profile(line1, line2, nodataValue, lowerInversion, upperInversion, inversionTolerance, lapseRate,
                      profile)) {
        invalidate(1, 11);
        return;
    }
    const double values[8] = {profile.a1, profile.b1, profile.h1, profile.a2,
                              profile.b2, profile.h2, profile.a3, profile.b3};
    for (int k = 0; k < 8; ++k) p[k + 1] = values[k];

    // trend plane of the residuals, on coordinates taken from their mean so
    // that the sums of projected coordinates keep their digits
    int n = 0;
    double meanX = 0.0, meanY = 0.0;
    for (int i = 1; i <= s.count; ++i)
        if (s.TakesPart(i)) {
            meanX += s.x[i];
            meanY += s.y[i];
            ++n;
        }
    if (n <= 3) {
        invalidate(9, 11);
        return;
    }
    meanX /= n;
    meanY /= n;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sr = 0, sxr = 0, syr = 0;
    for (int i = 1; i <= s.count; ++i) {
        if (!s.TakesPart(i)) continue;
        const double r = s.v[i] - profile.At(s.z[i]) + profile.a1;
        const double x = s.x[i] - meanX, y = s.y[i] - meanY;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sr += r;
        sxr += x * r;
        syr += y * r;
    }
    const double c1[3] = {static_cast<double>(n), sx, sy};
    const double c2[3] = {sx, sxx, sxy};
    const double c3[3] = {sy, sxy, syy};
    const double rhs[3] = {sr, sxr, syr};
    const double det = Determinant3(c1, c2, c3);
    // Stations on one straight line leave the plane undetermined; rounding
    // makes that a tiny determinant rather than exactly 0.
    if (!(std::fabs(det) > 1e-9 * n * sxx * syy)) {
        invalidate(9, 11);
        return;
    }
    const double cx = Determinant3(c1, rhs, c3) / det;
    const double cy = Determinant3(c1, c2, rhs) / det;
    const double c0 = (sr - cx * sx - cy * sy) / n - cx * meanX - cy * meanY;
    if (!std::isfinite(c0) || !std::isfinite(cx) || !std::isfinite(cy)) {
        invalidate(9, 11);
        return;
    }
    p[9] = c0;
    p[10] = cx;
    p[11] = cy;
}
