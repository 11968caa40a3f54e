// Methods 10 and 11: the regression of the step fitted to the station values
// themselves, a profile of up to three straight segments over the elevation
// and a horizontal trend plane of what it leaves, written into regression set 1.
#include <cmath>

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

}  // namespace

double meteointerpol::Determinant3(const double* e, const double* f, const double* g) {
    return e[0] * f[1] * g[2] + f[0] * g[1] * e[2] + g[0] * e[1] * f[2] - g[0] * f[1] * e[2] - e[0] * g[1] * f[2] -
           f[0] * e[1] * g[2];
}

void meteointerpol::PrepareEdrStep(int stationFile) {
    const int set = stationFile + 1;
    if (stationFile < 0 || stationFile >= stationFileCount || set > regressionFileCount) return;
    const int count = stationCount[stationFile];
    const double* v = stationValues[stationFile].data();
    const double* z = stationAltitude[stationFile].data();
    const double* xs = stationX[stationFile].data();
    const double* ys = stationY[stationFile].data();
    const double N = nodataValue;
    const double invalid = -N - 1.0;
    const double L = lowerInversion, U = upperInversion, T = inversionTolerance, CR = clusterRange;
    double* p = regressionParameters[set];
    auto takes_part = [&](int i) { return v[i] > -N; };

    // groups below and above the split, and the stations next to it
    Group lower, upper;
    double zA = 1e9, zB = -1e8;
    for (int i = 1; i <= count; ++i) {
        if (z[i] > L && z[i] < zA) zA = z[i];
        if (z[i] < L && z[i] > zB) zB = z[i];
        if (!takes_part(i)) continue;
        (z[i] <= L ? lower : upper).Add(z[i], v[i]);
    }
    for (int i = 1; i <= count; ++i) {
        if (!takes_part(i)) continue;
        if (z[i] == zB && (clusterOverlap > 0 || upper.n == 1)) upper.Add(z[i], v[i]);
        if (z[i] == zA && (clusterOverlap > 0 || lower.n == 1)) lower.Add(z[i], v[i]);
    }
    if (lower.n > 1 && CR > lower.zMax - lower.zMin) lower.Collapse();
    if (upper.n > 1 && CR > upper.zMax - upper.zMin) upper.Collapse();
    if (lower.n == 1 && upper.n == 1) {
        if (upper.sumZ - lower.sumZ >= CR) {
            const Group one = lower, two = upper;
            lower.Add(two.sumZ, two.sumV);
            upper.Add(one.sumZ, one.sumV);
        } else {
            upper = Group{};
        }
    }

    // the two lines by the sizes of the groups
    const Line own1 = fit(lower), own2 = fit(upper);
    Line line1, line2;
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
    auto invalidate = [&](int from, int to) {
        for (int k = from; k <= to; ++k) p[k] = invalid;
    };
    // A profile with a line missing has no value at some elevation: none at all.
    if (!line1.valid || !line2.valid) {
        invalidate(1, 11);
        return;
    }

    // inversion heights and segments
    double a1 = line1.a, b1 = line1.b, a2 = line2.a, b2 = line2.b, a3, b3, h1, h2;
    const double H = a2 > -N && b2 != b1 ? (a2 - a1) / (b1 - b2) : L;
    h1 = 0.0;
    h2 = H;
    if (L - T > H || H > U + T) {
        h1 = L;
        h2 = U;
    }
    if ((L - T > H || H > U + T) && L > 0.0) {
        if (U == L) {  // no room for a connecting line
            invalidate(1, 11);
            return;
        }
        a3 = a2;
        b3 = b2;
        b2 = ((a3 + b3 * U) - (a1 + b1 * L)) / (U - L);
        a2 = a1 + (b1 - b2) * L;
    } else {
        a3 = a2;
        b3 = b2;
        a2 = a1;
        b2 = b1;
        b1 = 0.0;
    }
    if (lapseRate > -9998.0) {
        a3 = a3 + b3 * h2 - lapseRate * h2;
        b3 = lapseRate;
    }
    const double profile[8] = {a1, b1, h1, a2, b2, h2, a3, b3};
    for (double value : profile)
        if (!std::isfinite(value)) {
            invalidate(1, 11);
            return;
        }
    p[1] = a1;
    p[2] = b1;
    p[3] = h1;
    p[4] = a2;
    p[5] = b2;
    p[6] = h2;
    p[7] = a3;
    p[8] = b3;

    // trend plane of the residuals, on coordinates taken from their mean so
    // that the sums of projected coordinates keep their digits
    int n = 0;
    double meanX = 0.0, meanY = 0.0;
    for (int i = 1; i <= count; ++i)
        if (takes_part(i)) {
            meanX += xs[i];
            meanY += ys[i];
            ++n;
        }
    if (n <= 3) {
        invalidate(9, 11);
        return;
    }
    meanX /= n;
    meanY /= n;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sr = 0, sxr = 0, syr = 0;
    for (int i = 1; i <= count; ++i) {
        if (!takes_part(i)) continue;
        const double P = z[i] < h1 ? a1 + b1 * z[i] : z[i] > h2 ? a3 + b3 * z[i] : a2 + b2 * z[i];
        const double r = v[i] - P + a1;
        const double x = xs[i] - meanX, y = ys[i] - meanY;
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
