// One step of method 7 (bicubic splines on the station mesh) on 1000 x 1000
// cells of 100 m with a mesh of 20 x 20 stations. Peer: the same surface with
// both splines evaluated afresh for every cell (the column splines at the
// cell's raster row found by bisection, then a spline across the columns
// fitted and evaluated for that cell alone), on the same node values.
// Arguments: threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "bench/bench_support.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr int kSize = 1000;
// The station mesh is kMesh by kMesh, so 400 stations.
constexpr int kMesh = 20;
constexpr int kSteps = 24;

struct Setup : bench_support::StationSquare {
    meteointerpol* input = nullptr;

    Setup() : StationSquare(kSize) {
        // The fixed seed makes the station values the same in every run.
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> value(-15.0, 25.0);
        std::vector<double> x, y;
        for (int j = 0; j < kMesh; ++j)
            for (int i = 0; i < kMesh; ++i) {
                // a mesh of 6 km over the 100 km square
                x.push_back(-6000.0 + 6000.0 * i);
                y.push_back(-6000.0 + 6000.0 * j);
            }
        // Every station gets a value at every step, with no gaps.
        WriteStations(x, y, kSteps, [&](int, int) { return value(random); });
        std::ofstream(folder + "/run.ctl.intern")
            << "[temperature]\n7\n" << folder << "/stations.txt\nnone\n" << folder
            << "/t.asc\n0\n1.0\nnone 0\n999\n2\n0\n1e9\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        input = MakeInput(6);
    }
    ~Setup() {
        input->Cleanup();
        delete input;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_SplineStep(benchmark::State& state) {
    meteointerpol& m = *setup().input;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bench_support::interpolate_step(m);
    }
    state.counters["threads"] = omp_get_max_threads();
    bench_support::count_per_cell(state, "per_cell", static_cast<double>(kSize) * kSize);
}

// Natural spline through x[0..n), second derivatives into d (u: scratch).
void natural(const double* x, const double* y, int n, double* d, double* u) {
    // A tridiagonal forward sweep stores its factors in d and u, then back substitution turns d
    // into second derivatives. d[0] = 0 and d[n-1] = 0 make the spline natural. n must be at least
    // 2 and x strictly increasing; n = 2 leaves both derivatives zero, which gives a straight
    // line.
    d[0] = u[0] = 0.0;
    for (int i = 1; i < n - 1; ++i) {
        // sig is the relative position of x[i] between its two neighbours.
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * d[i - 1] + 2.0;
        d[i] = (sig - 1.0) / p;
        u[i] = (6.0 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                    (x[i + 1] - x[i - 1]) -
                sig * u[i - 1]) /
               p;
    }
    d[n - 1] = 0.0;
    for (int k = n - 2; k >= 0; --k) d[k] = d[k] * d[k + 1] + u[k];
}

// Value at t by bisection; NAN outside [x[0], x[n-1]).
double at(const double* x, const double* y, const double* d, int n, double t) {
    // The right end is excluded, so t == x[n-1] also returns NAN. Within range, upper_bound gives
    // hi between 1 and n-1.
    if (t < x[0] || t >= x[n - 1]) return NAN;
    const int hi = static_cast<int>(std::upper_bound(x, x + n, t) - x);
    const int lo = hi - 1;
    // A and B are the linear weights and sum to 1. At t = x[lo], A = 1 and B = 0, so the cubic
    // term vanishes and y[lo] is returned.
    const double H = x[hi] - x[lo], A = (x[hi] - t) / H, B = (t - x[lo]) / H;
    return A * y[lo] + B * y[hi] + ((A * A * A - A) * d[lo] + (B * B * B - B) * d[hi]) * H * H / 6.0;
}

void BM_SplineAfreshPerCell(benchmark::State& state) {
    meteointerpol& m = *setup().input;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const StationMesh& mesh = m.mesh;
    const int R = static_cast<int>(mesh.rows), K = static_cast<int>(mesh.columns);
    const TSplines& s = *mesh.splines;
    const double h = s.RasterCellSize(), x0 = s.OriginX(), y0 = s.OriginY();
    const long NR = s.RasterRows();
    // columns from south to north, with their second derivatives of the step
    std::vector<double> ys(static_cast<size_t>(R * K)), vs(ys.size()), ds(ys.size()), xs(ys.size());
    std::vector<double> out(static_cast<size_t>(kSize) * kSize);
    double checksum = 0.0;
    for (auto _ : state) {
        for (int c = 0; c < K; ++c)
            for (int k = 0; k < R; ++k) {
                const size_t at_ = static_cast<size_t>(c * R + k);
                // Mesh nodes are indexed from 1; row R - k maps k = 0 to mesh row R.
                ys[at_] = mesh.nodeY[R - k][c + 1];
                xs[at_] = mesh.nodeX[R - k][c + 1];
                vs[at_] = m.stationValues[0][static_cast<size_t>(mesh.nodeStation[R - k][c + 1])];
            }
        // The K column splines are fitted once per step, outside the parallel region, and the cell
        // loop only reads them.
        for (int c = 0; c < K; ++c) {
            std::vector<double> u(static_cast<size_t>(R));
            natural(&ys[static_cast<size_t>(c * R)], &vs[static_cast<size_t>(c * R)], R,
                    &ds[static_cast<size_t>(c * R)], u.data());
        }
#pragma omp parallel
        {
            // Each thread gets its own scratch of K entries, which is enough because at most K
            // columns can contribute to a cell.
            std::vector<double> cx(static_cast<size_t>(K)), cv(static_cast<size_t>(K)), cd(static_cast<size_t>(K)),
                cu(static_cast<size_t>(K));
#pragma omp for schedule(static)
            for (int r = 1; r <= kSize; ++r)
                for (int c = 1; c <= kSize; ++c) {
                    // These are cell-centre coordinates with row 1 at the top: r = 1 gives Y =
                    // 99950 and c = 1 gives X = 50.
                    const double X = (c - 0.5) * 100.0, Y = (kSize - r + 0.5) * 100.0;
                    // i is the raster row counted from the top, rounded by the added 0.4999. y is
                    // that row's ordinate, so every cell in one raster row evaluates the columns
                    // at the same y.
                    const long i = NR - static_cast<long>((Y - y0) / h + 0.4999);
                    const long j = static_cast<long>((X - x0) / h) + 1;
                    const double y = y0 + static_cast<double>(NR - i) * h;
                    int n = 0;
                    for (int col = 0; col < K; ++col) {
                        const size_t base = static_cast<size_t>(col * R);
                        // A column whose node span does not cover y gives NAN and is left out.
                        const double v = at(&ys[base], &vs[base], &ds[base], R, y);
                        if (std::isnan(v)) continue;
                        // the column's abscissa at this ordinate
                        const int hi = std::max(1, static_cast<int>(std::upper_bound(&ys[base], &ys[base] + R, y) -
                                                                    &ys[base]));
                        const double t = (y - ys[base + hi - 1]) / (ys[base + hi] - ys[base + hi - 1]);
                        cx[static_cast<size_t>(n)] = (1 - t) * xs[base + hi - 1] + t * xs[base + hi];
                        cv[static_cast<size_t>(n++)] = v;
                    }
                    double v = NAN;
                    // With fewer than two contributing columns, no spline across them exists and
                    // the cell stays NAN.
                    if (n >= 2) {
                        natural(cx.data(), cv.data(), n, cd.data(), cu.data());
                        v = at(cx.data(), cv.data(), cd.data(), n, x0 + static_cast<double>(j + 1) * h);
                    }
                    out[static_cast<size_t>(r - 1) * kSize + static_cast<size_t>(c - 1)] = v;
                }
        }
        // Accumulating the centre cell and passing the sum to DoNotOptimize keeps the per-cell
        // work from being dropped.
        checksum += out[static_cast<size_t>(kSize) * kSize / 2 + kSize / 2];
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["threads"] = omp_get_max_threads();
    bench_support::count_per_cell(state, "per_cell", static_cast<double>(kSize) * kSize);
}

}  // namespace

BENCHMARK(BM_SplineStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplineAfreshPerCell)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
