/*
 * Interpolates values given at the nodes of a curvilinear station mesh onto grid cells with cubic
 * splines, first along each mesh column and then across each raster row. The constructor lays a
 * square raster of spacing cellSize / rasterDivisor over the mesh's bounding box. It limits the
 * work to a window of the raster nodes that grid cells fall on, plus a one-node margin, records
 * each cell's node and precomputes the mesh column abscissae at every window row. In each step
 * PrepareColumnSplines fills the column curvatures that InterpolateToGrid takes as nodeCurvatures;
 * InterpolateToGrid evaluates the column splines at the window rows, fits a row spline through
 * those values and copies each cell's node value to the output grid. Raster rows count from the
 * north, mesh rows from 1 in the north to meshRows in the south.
 */
#include "meteo/TSplines.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/error.h"
#include "core/parallel.h"

namespace {

// An end slope above this makes that spline end natural (zero second derivative); the callers pass
// 1e30 for both ends.
constexpr double kNatural = 9.9e29;
constexpr double kHalfPiText = 1.570796326795;

// Truncation to a 32-bit integer, refused beyond its range (and for NaN).
bool to_int32(double v, long& out) {
    // NaN and values outside the open range fail this test; the cast truncates toward zero, e.g.
    // 3.7 gives 3 and -0.6 gives 0.
    if (!(v > -2147483648.0 && v < 2147483647.0)) return false;
    out = static_cast<long>(static_cast<int32_t>(v));
    return true;
}

}  // namespace

TSplines::TSplines(double** nodeAbscissae, double** nodeOrdinates, double** cellAbscissae, double** cellOrdinates,
                   long meshRows, double cornerX, double cornerY, double /*dx*/, double /*dy*/, double inputNodata,
                   double xll, double yll, double cellSize, long meshColumns, long /*gridRows*/, long gridCols,
                   double outputNodata, double angle, double rasterDivisor, double** zoneMask, long firstRow,
                   long lastRow, DiagnosticsLog* log)
    : memory_handling(log),
      nodeX_(nodeAbscissae),
      nodeY_(nodeOrdinates),
      cellX_(cellAbscissae),
      cellY_(cellOrdinates),
      zoneMask_(zoneMask),
      rasterDivisor_(rasterDivisor),
      angle_(angle),
      meshRows_(meshRows),
      meshCols_(meshColumns),
      gridCols_(gridCols),
      firstRow_(firstRow),
      lastRow_(lastRow),
      cornerX_(cornerX),
      cornerY_(cornerY),
      inputNodata_(inputNodata),
      xll_(xll),
      yll_(yll),
      outputNodata_(outputNodata) {
    try {
        const long R = meshRows_, K = meshCols_;
        // The box starts at the corner point. Column 1 gives the west edge, column K the east, row
        // R the south and row 1 the north.
        meshMinX_ = meshMaxX_ = cornerX_;
        meshMinY_ = meshMaxY_ = cornerY_;
        for (long r = 1; r <= R; ++r) {
            if (K >= 1) meshMinX_ = std::min(meshMinX_, nodeX_[r][1]);
            if (K >= 1) meshMaxX_ = std::max(meshMaxX_, nodeX_[r][K]);
        }
        for (long m = 1; m <= K; ++m) {
            if (R >= 1) meshMinY_ = std::min(meshMinY_, nodeY_[R][m]);
            if (R >= 1) meshMaxY_ = std::max(meshMaxY_, nodeY_[1][m]);
        }
        x0_ = meshMinX_;
        y0_ = meshMinY_;
        h_ = cellSize / rasterDivisor_;
        long nr = 0, nc = 0;
        // The spans are rounded to whole raster steps. E.g. a north-south span of 1000 m with
        // cellSize 500 and divisor 2 gives h 250 and nr 4, so 5 raster rows.
        if (!(h_ > 0.0) || !to_int32((meshMaxY_ - y0_) / h_ + 0.49999, nr) ||
            !to_int32((meshMaxX_ - x0_) / h_ + 0.49999, nc) || nr >= INT32_MAX - 2 || nc >= INT32_MAX - 2) {
            if (log)
                fail(*log, 70, "the station mesh spans more raster rows or columns of ", cellSize,
                     " m than a 32-bit index holds (x ", meshMinX_, " to ", meshMaxX_, ", y ", meshMinY_, " to ",
                     meshMaxY_, ")");
            throw ErrorCode{70};
        }
        rasterRows_ = nr + 1;
        rasterCols_ = nc + 1;

        ComputeWindow();
        windowRows_ = lastRowW_ - firstRowW_ + 1;
        windowCols_ = lastColW_ - firstColW_ + 1;
        // With no cell on the raster both counts become 0, and the matrices hold only their
        // margins.
        if (windowRows_ <= 0 || windowCols_ <= 0) windowRows_ = windowCols_ = 0;
        windowValues_ = matrix(1, windowRows_ + 2, 1, windowCols_ + 2, windowRows_ + 2);
        cellFlags_.assign(static_cast<size_t>((windowRows_ + 3) * (windowCols_ + 3)), 0);
        MarkNeededCells();

        columnValues_ = matrix(1, windowRows_ + 2, 1, K + 2, windowRows_ + 2);
        columnOrdinates_ = matrix(1, windowRows_ + 2, 1, K + 2, windowRows_ + 2);
        columnAbscissae_ = matrix(1, windowRows_ + 2, 1, K + 2, windowRows_ + 2);
        rowCurvatures_ = matrix(1, windowRows_ + 2, 1, K + 2, windowRows_ + 2);
        rowScratch_ = matrix(1, windowRows_ + 2, 1, K + 2, windowRows_ + 2);
        columnOrd_.assign(static_cast<size_t>(R) + 2, 0.0);
        columnCurv_.assign(static_cast<size_t>(R) + 2, 0.0);
        columnVal_.assign(static_cast<size_t>(R) + 2, 0.0);
        scratch_.assign(static_cast<size_t>(std::max(R, K)) + 2, 0.0);
        // This must follow the allocation above, because it writes columnOrdinates_ and
        // columnAbscissae_.
        PrepareColumnAbscissae();

        rotatedCornerX_ = cornerX_;
        rotatedCornerY_ = cornerY_;
        RotatePoint(rotatedCornerX_, rotatedCornerY_, angle_);
    } catch (...) {
        // Release frees whatever matrices were allocated before the failure.
        Release();
        throw;
    }
}

TSplines::~TSplines() { Release(); }

void TSplines::Release() {
    // These sizes must match the allocation in the constructor: window rows + 2 by mesh columns +
    // 2, and by window columns + 2 for windowValues_.
    const long wr = windowRows_ + 2;
    const long k = meshCols_ + 2;
    for (double*** m : {&columnValues_, &columnOrdinates_, &columnAbscissae_, &rowCurvatures_, &rowScratch_})
        if (*m) {
            free_matrix(*m, 1, wr, 1, k);
            *m = nullptr;
        }
    if (windowValues_) {
        free_matrix(windowValues_, 1, wr, 1, windowCols_ + 2);
        windowValues_ = nullptr;
    }
}

void TSplines::RotatePoint(double& x, double& y, double angle) {
    const double dx = x - xll_, dy = y - yll_;
    const double r = std::sqrt(dx * dx + dy * dy);
    double theta;
    // A point straight north or south of the origin takes a fixed quarter turn.
    if (x == xll_) {
        theta = dy > 0.0 ? kHalfPiText : -kHalfPiText;
    } else {
        theta = std::atan2(dy, dx);
    }
    // The distance to the origin is kept and the direction turned by -angle; e.g. (xll + 1, yll)
    // with an angle of pi/2 moves to (xll, yll - 1).
    x = xll_ + r * std::cos(theta - angle);
    y = yll_ + r * std::sin(theta - angle);
}

bool TSplines::RasterNode(double x, double y, long& row, long& col) const {
    long fromSouth = 0, fromWest = 0;
    // Rows are rounded, columns truncated: y = y0 + 2.6h gives fromSouth 3 and row rasterRows_ -
    // 3, while x = x0 + 2.6h gives column 3.
    if (!to_int32((y - y0_) / h_ + 0.4999, fromSouth) || !to_int32((x - x0_) / h_, fromWest)) return false;
    row = rasterRows_ - fromSouth;
    col = fromWest + 1;
    return true;
}

// Both coordinates present and, with a zone mask, a zone there.
bool TSplines::Counts(long r, long c) const {
    const double present = outputNodata_ + 0.01;
    if (!(cellX_[r][c] > present && cellY_[r][c] > present)) return false;
    return !zoneMask_ || zoneMask_[r][c] > present;
}

void TSplines::ComputeWindow() {
    firstRowW_ = rasterRows_;
    lastRowW_ = 1;
    firstColW_ = rasterCols_;
    lastColW_ = 1;
    bool any = false;
    for (long r = firstRow_; r <= lastRow_; ++r)
        for (long c = 1; c <= gridCols_; ++c) {
            long i, j;
            if (!Counts(r, c) || !RasterNode(cellX_[r][c], cellY_[r][c], i, j)) continue;
            // Cells whose node falls off the raster stay outside the window.
            if (i < 1 || i > rasterRows_ || j < 1 || j > rasterCols_) continue;
            any = true;
            firstRowW_ = std::min(firstRowW_, i);
            lastRowW_ = std::max(lastRowW_, i);
            firstColW_ = std::min(firstColW_, j);
            lastColW_ = std::max(lastColW_, j);
        }
    if (!any) {  // no cell lies on the raster: an empty window
        firstRowW_ = firstColW_ = 1;
        lastRowW_ = lastColW_ = 0;
        return;
    }
    // A one-node margin is added on each side that still lies inside the raster.
    if (firstColW_ > 1) --firstColW_;
    if (lastColW_ < rasterCols_) ++lastColW_;
    if (firstRowW_ > 1) --firstRowW_;
    if (lastRowW_ < rasterRows_) ++lastRowW_;
}

void TSplines::MarkNeededCells() {
    const long rows = std::max(0L, lastRow_ - firstRow_ + 1);
    const size_t width = static_cast<size_t>(gridCols_) + 1;
    // Row entries have gridCols_ + 1 slots, with slot 0 unused; -1 marks a cell without a node,
    // which TransferToGrid turns into outputNodata_.
    cellNodeRow_.assign(static_cast<size_t>(rows) * width, -1);
    cellNodeCol_.assign(static_cast<size_t>(rows) * width, -1);
    if (WindowEmpty()) return;
    for (long r = firstRow_; r <= lastRow_; ++r)
        for (long c = 1; c <= gridCols_; ++c) {
            long i, j;
            if (!Counts(r, c) || !RasterNode(cellX_[r][c], cellY_[r][c], i, j)) continue;
            if (i < firstRowW_ || i > lastRowW_ || j < firstColW_ || j > lastColW_) continue;
            const long wr = i - firstRowW_ + 1, wc = j - firstColW_ + 1;
            // Several cells may share one node; the flag makes RowPass evaluate that node only
            // once.
            flag(wr, wc) = 1;
            const size_t at = static_cast<size_t>(r - firstRow_) * width + static_cast<size_t>(c);
            cellNodeRow_[at] = static_cast<int32_t>(wr);
            cellNodeCol_[at] = static_cast<int32_t>(wc);
        }
}

// The abscissa of every mesh column at the ordinate of every window row does
// not change between steps. The row pointer p of the column advances at most
// once per raster row, counted from raster row 1 in the north; the rows where
// it advances are found directly instead of walking the raster from its top.
void TSplines::PrepareColumnAbscissae() {
    const long R = meshRows_, K = meshCols_;
    for (long i = firstRowW_; i <= lastRowW_; ++i) {
        const double y = y0_ + static_cast<double>(rasterRows_ - i) * h_;
        for (long m = 1; m <= K + 2; ++m) {
            columnOrdinates_[i - firstRowW_ + 1][m] = y;
            columnAbscissae_[i - firstRowW_ + 1][m] = outputNodata_;
        }
    }
    // Without two mesh rows, or with an empty window, every abscissa stays outputNodata_.
    if (R < 2 || WindowEmpty()) return;
    auto rowY = [this](long i) { return y0_ + static_cast<double>(rasterRows_ - i) * h_; };
    for (long m = 1; m <= K; ++m) {
        // p is the southern end of the mesh segment (p - 1, p) used for the current row.
        long p = 2;
        // first raster row >= from at which node p lies north of the row, or LONG_MAX
        auto nextAdvance = [&](long from) -> long {
            if (p >= R) return LONG_MAX;
            const double Yp = nodeY_[p][m];
            // The estimate jumps straight to the raster row of node p; the two loops below correct
            // it to the exact first row at or after from.
            const double estimate = static_cast<double>(rasterRows_) - (Yp - y0_) / h_;
            long c = from;
            if (estimate > static_cast<double>(lastRowW_) + 1.0) {
                c = lastRowW_ + 1;
            } else if (estimate > static_cast<double>(from)) {
                c = static_cast<long>(std::floor(estimate)) + 1;
            }
            while (c > from && Yp > rowY(c - 1)) --c;
            while (c <= lastRowW_ && !(Yp > rowY(c))) ++c;
            return c <= lastRowW_ ? c : LONG_MAX;
        };
        long advance = nextAdvance(1);
        for (long i = firstRowW_; i <= lastRowW_; ++i) {
            // The segment advances while its southern node lies north of row i. Each recomputation
            // starts one row further on, and p never passes R.
            while (advance <= i) {
                ++p;
                advance = nextAdvance(advance + 1);
            }
            const double y = rowY(i);
            const double span = nodeY_[p][m] - nodeY_[p - 1][m];
            // Linear interpolation along the segment; e.g. node ordinates 1000 and 800 with y =
            // 950 give t = 0.25, so x = 0.75 x(p-1) + 0.25 x(p). Rows beyond the end nodes get
            // extrapolated abscissae.
            const double t = span != 0.0 ? (y - nodeY_[p - 1][m]) / span : 0.0;
            columnAbscissae_[i - firstRowW_ + 1][m] = (1.0 - t) * nodeX_[p - 1][m] + t * nodeX_[p][m];
        }
    }
}

void TSplines::Curvatures(const double* x, const double* y, long a, long b, double* d, double* u, double slopeA,
                          double slopeB) const {
    if (b <= a) {  // a single point
        d[a] = 0.0;
        return;
    }
    // The ends are natural for a slope above kNatural, and otherwise clamped to the given slope.
    if (slopeA > kNatural) {
        d[a] = 0.0;
        u[a] = 0.0;
    } else {
        d[a] = -0.5;
        u[a] = (3.0 / (x[a + 1] - x[a])) * ((y[a + 1] - y[a]) / (x[a + 1] - x[a]) - slopeA);
    }
    // Forward elimination of the tridiagonal system for the second derivatives, with u as work
    // space; consecutive abscissae must differ.
    for (long i = a + 1; i <= b - 1; ++i) {
        const double sigma = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sigma * d[i - 1] + 2.0;
        d[i] = (sigma - 1.0) / p;
        u[i] = (6.0 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                    (x[i + 1] - x[i - 1]) -
                sigma * u[i - 1]) /
               p;
    }
    double q = 0.0, w = 0.0;
    if (!(slopeB > kNatural)) {
        q = 0.5;
        w = (3.0 / (x[b] - x[b - 1])) * (slopeB - (y[b] - y[b - 1]) / (x[b] - x[b - 1]));
    }
    d[b] = (w - q * u[b - 1]) / (q * d[b - 1] + 1.0);
    // Back substitution gives d[a..b]; a two-point run skips the loop above.
    for (long k = b - 1; k >= a; --k) d[k] = d[k] * d[k + 1] + u[k];
}

void TSplines::SplineCurvatures(const double* x, const double* y, long a, long b, double* d, double slopeA,
                                double slopeB) {
    // scratch_ is shared across calls, so this runs only on the serial column pass; RowPass hands
    // Curvatures its own row buffers instead.
    if (static_cast<size_t>(b) + 1 > scratch_.size()) scratch_.resize(static_cast<size_t>(b) + 2, 0.0);
    Curvatures(x, y, a, b, d, scratch_.data(), slopeA, slopeB);
}

void TSplines::EvaluateSpline(const double* x, const double* y, long& klo, long& khi, const double* d, double at,
                              double threshold, double nodata, long n, double& value) {
    while (klo > 0 && x[klo] > at) --klo;
    if (klo > 0)
        while (klo < n && x[klo + 1] <= at) ++klo;
    khi = klo + 1;
    const double present = threshold + 0.01;
    // A point before x[1], at or beyond x[n], or next to a missing value or curvature gets nodata.
    if (klo == 0 || khi == n + 1 || !(y[klo] > present) || !(y[khi] > present) || !(d[klo] > present) ||
        !(d[khi] > present)) {
        value = nodata;
        return;
    }
    const double H = x[khi] - x[klo];
    const double A = (x[khi] - at) / H;
    const double B = (at - x[klo]) / H;
    // E.g. x = 10 and 20 with at = 12: H 10, A 0.8, B 0.2, value = 0.8 y[klo] + 0.2 y[khi] +
    // ((0.512 - 0.8) d[klo] + (0.008 - 0.2) d[khi]) * 100 / 6.
    value = A * y[klo] + B * y[khi] + ((A * A * A - A) * d[klo] + (B * B * B - B) * d[khi]) * (H * H) / 6.0;
}

void TSplines::PrepareColumnSplines(double** nodeValues, double** nodeCurvatures) {
    const long R = meshRows_, K = meshCols_;
    // nodeCurvatures is left untouched when there are no column splines.
    if (K < 1 || R <= 1) return;
    const double present = inputNodata_ + 0.01;
    double* ord = columnOrd_.data();
    double* val = columnVal_.data();
    double* curv = columnCurv_.data();
    for (long m = 1; m <= K; ++m) {
        long r = 1;
        while (r <= R) {
            if (!(nodeValues[r][m] > present)) {
                nodeCurvatures[r][m] = outputNodata_;
                ++r;
                continue;
            }
            // a run of present values along strictly falling ordinates
            const long a = r;
            ord[a] = nodeY_[a][m];
            val[a] = nodeValues[a][m];
            ++r;
            // A missing value or an ordinate that does not fall ends the run; each run gets its
            // own natural spline.
            while (r <= R && nodeValues[r][m] > present && nodeY_[r][m] < nodeY_[r - 1][m]) {
                ord[r] = nodeY_[r][m];
                val[r] = nodeValues[r][m];
                ++r;
            }
            const long b = r - 1;
            SplineCurvatures(ord, val, a, b, curv, 1e30, 1e30);
            // A run of one node gets curvature 0.
            for (long k = a; k <= b; ++k) nodeCurvatures[k][m] = curv[k];
        }
    }
}

// Splines across the mesh columns at window row i, evaluated at the needed nodes.
void TSplines::RowPass(long i, double* curvatures, double* scratch) {
    const long K = meshCols_;
    const long wr = i - firstRowW_ + 1;
    double* x = columnAbscissae_[wr];
    double* v = columnValues_[wr];
    const double present = inputNodata_ + 0.01;
    long k = 1;
    while (k <= K) {
        if (!(v[k] > present)) {
            curvatures[k] = outputNodata_;
            ++k;
            continue;
        }
        // equal or crossing abscissae end a run: no spline divides by their distance
        const long a = k++;
        while (k <= K && v[k] > present && x[k] > x[k - 1]) ++k;
        // Rows run in parallel, so each row gets its own curvature and scratch rows.
        Curvatures(x, v, a, k - 1, curvatures, scratch, 1e30, 1e30);
    }
    // The slot after the last column is nodata, so a search that reaches it yields nodata.
    v[K + 1] = outputNodata_;
    long klo = 1, khi = 1;
    double* out = windowValues_[wr];
    // klo is carried over as j grows eastward.
    for (long j = firstColW_; j <= lastColW_; ++j) {
        const long wc = j - firstColW_ + 1;
        if (!flag(wr, wc)) continue;
        EvaluateSpline(x, v, klo, khi, curvatures, x0_ + static_cast<double>(j + 1) * h_, outputNodata_,
                       inputNodata_, K, out[wc]);
    }
}

void TSplines::InterpolateToGrid(double** nodeValues, double** nodeCurvatures, double** output) {
    const long R = meshRows_, K = meshCols_;
    if (R >= 2 && K >= 1 && !WindowEmpty()) {
        double* ord = columnOrd_.data();
        double* val = columnVal_.data();
        double* curv = columnCurv_.data();
        for (long m = 1; m <= K; ++m) {
            for (long k = 1; k <= R; ++k) {
                // The column is reversed so that ordinates rise from south to north, as
                // EvaluateSpline's search expects.
                ord[k] = nodeY_[R + 1 - k][m];
                val[k] = nodeValues[R + 1 - k][m];
                curv[k] = nodeCurvatures[R + 1 - k][m];
            }
            // Slot R + 1 is set to nodata so that it reads as missing.
            ord[R + 1] = val[R + 1] = curv[R + 1] = outputNodata_;
            long klo = 1, khi = 1;
            for (long i = firstRowW_; i <= lastRowW_; ++i) {
                const long wr = i - firstRowW_ + 1;
                EvaluateSpline(ord, val, klo, khi, curv, columnOrdinates_[wr][m], inputNodata_, outputNodata_, R,
                               columnValues_[wr][m]);
            }
        }
        const long first = firstRowW_, last = lastRowW_;
#pragma omp parallel for schedule(static) if (worth_threads(windowRows_ * windowCols_))
        // Each iteration writes only its own window row, and the flags are only read, so the rows
        // can run in parallel.
        for (long i = first; i <= last; ++i) {
            const long wr = i - first + 1;
            RowPass(i, rowCurvatures_[wr], rowScratch_[wr]);
        }
    } else if (!WindowEmpty()) {
        // a mesh without two rows has no column splines
        for (long wr = 1; wr <= windowRows_; ++wr)
            for (long wc = 1; wc <= windowCols_; ++wc) windowValues_[wr][wc] = inputNodata_;
    }
    TransferToGrid(output);
}

void TSplines::TransferToGrid(double** output) {
    const size_t width = static_cast<size_t>(gridCols_) + 1;
    const long cells = (lastRow_ - firstRow_ + 1) * gridCols_;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = firstRow_; r <= lastRow_; ++r) {
        const size_t base = static_cast<size_t>(r - firstRow_) * width;
        double* out = output[r];
        for (long c = 1; c <= gridCols_; ++c) {
            const int32_t wr = cellNodeRow_[base + static_cast<size_t>(c)];
            // Cells without a node get outputNodata_; the others take their node's window value.
            out[c] = wr < 0 ? outputNodata_ : windowValues_[wr][cellNodeCol_[base + static_cast<size_t>(c)]];
        }
    }
}
