// One confined groundwater layer of 1000 x 1000 cells (T 2e-3 m2/s, S 1e-3,
// dx 10 m, dt with T dt / (S dx^2) = 10), a well in the middle and a ring of
// fixed heads; maxerror_allowed 1e-8 m. Iterations and time per solve for the
// point-iterative method (omega 1, 1.85, adaptive) and the row-tridiagonal one
// (each with a checksum of the heads it leaves), the passes of a solve, and,
// on the same matrix and right-hand side, Eigen's conjugate gradients with
// an incomplete Cholesky preconditioner (the peer). Targets on one core: a
// point-iterative pass at most 15 ms; omega 1.85 within 3x the Eigen solve to
// the same largest head error; method 2 at most 40 ms per solve.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "processes/gwflowclass.h"
#include "tables/soil_table.h"

#ifdef TARNU_HAVE_EIGEN
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#endif

namespace {

constexpr int kSize = 1000;
constexpr double kDx = 10.0, kT = 2e-3, kS = 1e-3;
constexpr double kDt = 10.0 * kS * kDx * kDx / kT;  // 500 s
constexpr double kWell = -0.05;                       // m3/s
constexpr double kStart = 101.0, kRing = 100.0;

std::string control(int method, double sor, int maxIterations) {
    char step[32];
    std::snprintf(step, sizeof step, "%.17g", kDt / 60.0);
    return "[groundwater_flow]\n1\n" + std::string(step) + "\n" + std::to_string(method) + "\n" +
           std::to_string(maxIterations) + "\n1e-8\n1\n" + std::to_string(sor) +
           "\n0\n1\n0 0\ncp.txt\n0\nh.asc\n0\nfx.asc\n0\nfy.asc\n0\nb.asc\n0\n";
}

// The layer with its model; heads back at the start before every solve.
struct Layer {
    Layer(int method, double sor, int maxIterations)
        : area(kSize, bench_support::temp_folder("tarnu_gwflow_solve_bench"), control(method, sor, maxIterations)) {
        area.settings.cellsize = kDx;
        area.Add("[zone_grid]", 1.0);
        area.Add("[elevation_model]", 100.0);
        area.Add("groundwater_recharge", 0.0);
        area.Add("groundwater_distance", kStart - 100.0);
        area.Add("soil_types", 1.0);
        area.Add("baseflow", 0.0);
        area.Add("aquifer_thickness_1", 20.0);
        area.Add("gw_k_x_1", kT / 20.0);
        area.Add("gw_k_y_1", kT / 20.0);
        area.Add("gw_storage_coeff_1", kS);
        area.Add("gw_boundary_fix_h_1", [](int r, int c) {
            return r == 1 || c == 1 || r == kSize || c == kSize ? kRing : kNodata;
        });
        area.Add("gw_boundary_fix_q_1",
                 [](int r, int c) { return r == kSize / 2 && c == kSize / 2 ? kWell / (kDx * kDx) : kNodata; });
        soil.entries.resize(2);
        soil.entries[1].TotalDepth = 20.0;
        area.settings.soilTable = &soil;
        int error = 0;
        model = std::make_unique<gwflowclass>(error, "groundwater_flow", area.log, area.settings, area.table.get(),
                                              area.statistics.data(), static_cast<int>(area.statistics.size()), 1);
        model->ComputeTransmissivities();
    }
    ~Layer() { model->Cleanup(); }
    void Reset() {
        auto& l = model->layers[1];
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) l.head[r][c] = l.oldHead[r][c] = l.previousIterate[r][c] = kStart;
    }

    bench_support::SquareCatchment area;
    SoilTable soil;
    std::unique_ptr<gwflowclass> model;
};

#ifdef TARNU_HAVE_EIGEN
// The system the fully implicit step solves, fixed heads moved to the right.
struct Peer {
    Eigen::SparseMatrix<double> A;
    Eigen::VectorXd b;
    std::vector<int> unknown;  // cell -> row, -1 for a fixed head
};

Peer peer_system(gwflowclass& m) {
    const auto& l = m.layers[1];
    Peer p;
    p.unknown.assign(static_cast<std::size_t>(kSize + 1) * (kSize + 1), -1);
    auto cell = [](int r, int c) { return static_cast<std::size_t>(r) * (kSize + 1) + c; };
    int n = 0;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c)
            if (!(l.fixedHead[r][c] > kNodata)) p.unknown[cell(r, c)] = n++;
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(static_cast<std::size_t>(n) * 5);
    p.b.resize(n);
    const double storage = kDx * kDx * kS / kDt;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) {
            const int i = p.unknown[cell(r, c)];
            if (i < 0) continue;
            double diagonal = storage;
            double rhs = storage * kStart + (l.fixedFlux[r][c] > kNodata ? l.fixedFlux[r][c] * kDx * kDx : 0.0);
            const struct {
                int r, c;
                double C;
            } nb[] = {{r - 1, c, r > 1 ? l.transmissivityY[r - 1][c] : 0.0},
                      {r + 1, c, r < kSize ? l.transmissivityY[r][c] : 0.0},
                      {r, c - 1, c > 1 ? l.transmissivityX[r][c - 1] : 0.0},
                      {r, c + 1, c < kSize ? l.transmissivityX[r][c] : 0.0}};
            for (const auto& k : nb) {
                if (!(k.C > 0.0)) continue;
                diagonal += k.C;
                const int j = p.unknown[cell(k.r, k.c)];
                if (j < 0) rhs += k.C * l.fixedHead[k.r][k.c];
                else t.emplace_back(i, j, -k.C);
            }
            t.emplace_back(i, i, diagonal);
            p.b[i] = rhs;
        }
    p.A.resize(n, n);
    p.A.setFromTriplets(t.begin(), t.end());
    return p;
}

Eigen::VectorXd peer_solve(const Peer& p, double tolerance, int* iterations) {
    Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper,
                             Eigen::IncompleteCholesky<double>>
        cg;
    cg.setTolerance(tolerance);
    cg.compute(p.A);
    Eigen::VectorXd x = cg.solve(p.b);
    if (iterations) *iterations = static_cast<int>(cg.iterations());
    return x;
}

// Largest |h - reference| over the unknowns.
double largest_error(gwflowclass& m, const Peer& p, const Eigen::VectorXd& reference) {
    const auto& l = m.layers[1];
    double e = 0.0;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) {
            const int i = p.unknown[static_cast<std::size_t>(r) * (kSize + 1) + c];
            if (i >= 0) e = std::max(e, std::fabs(l.head[r][c] - reference[i]));
        }
    return e;
}
#endif

// FNV-1a over the bits of every head: the same for any thread count and for
// any change that keeps the results.
std::uint64_t head_checksum(const gwflowclass& m) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) {
            std::uint64_t bits;
            std::memcpy(&bits, &m.layers[1].head[r][c], sizeof bits);
            for (int b = 0; b < 8; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ULL;
        }
    return hash;
}

// One pass of the point-iterative method, by thread count.
void PointIterativePass(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Layer layer(1, 1.0, 1);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    layer.Reset();
    for (auto _ : state) benchmark::DoNotOptimize(layer.model->SolvePointIterative(1));
    omp_set_num_threads(saved);
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

// The passes of a solve (20 of them, the first working out the cell terms the
// others keep), by thread count: ns per cell and pass; omega 1 and adaptive.
void PassesOfASolve(benchmark::State& state) {
    constexpr int kPasses = 20;
    const bool adaptive = state.range(0) != 0;
    const int threads = static_cast<int>(state.range(1));
    Layer layer(1, adaptive ? 0.0 : 1.0, kPasses);
    layer.model->maxErrorAllowed = 0.0;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        layer.Reset();
        state.ResumeTiming();
        layer.model->SolveLayer(1);
    }
    omp_set_num_threads(saved);
    state.counters["ns_per_cell_pass"] =
        benchmark::Counter(static_cast<double>(kSize) * kSize * kPasses,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    char label[40];
    std::snprintf(label, sizeof label, "checksum %016llx", static_cast<unsigned long long>(head_checksum(*layer.model)));
    state.SetLabel(label);
}

// A whole solve to maxerror_allowed: 0 omega 1, 1 omega 1.85, 2 adaptive, 3 method 2.
void Solve(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const double sor[] = {1.0, 1.85, 0.0, 1.0};
    Layer layer(variant == 3 ? 2 : 1, sor[variant], 100000);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        layer.Reset();
        state.ResumeTiming();
        layer.model->SolveLayer(1);
    }
    omp_set_num_threads(saved);
    state.counters["iterations"] = layer.model->iterationCount;
    state.counters["last_change"] = layer.model->lastChange;
    char label[40];
    std::snprintf(label, sizeof label, "checksum %016llx", static_cast<unsigned long long>(head_checksum(*layer.model)));
    state.SetLabel(label);
#ifdef TARNU_HAVE_EIGEN
    if (threads == 1) {
        const Peer p = peer_system(*layer.model);
        state.counters["max_error_m"] = largest_error(*layer.model, p, peer_solve(p, 1e-14, nullptr));
    }
#endif
}

#ifdef TARNU_HAVE_EIGEN
// The peer to the largest head error that omega 1.85 leaves.
void EigenConjugateGradient(benchmark::State& state) {
    Layer layer(1, 1.85, 100000);
    layer.Reset();
    layer.model->SolveLayer(1);
    const Peer p = peer_system(*layer.model);
    const Eigen::VectorXd reference = peer_solve(p, 1e-14, nullptr);
    const double target = largest_error(*layer.model, p, reference);
    double tolerance = 1e-4, error = 0.0;
    int iterations = 0;
    for (; tolerance > 1e-14; tolerance /= 3.0) {
        const Eigen::VectorXd x = peer_solve(p, tolerance, &iterations);
        error = (x - reference).cwiseAbs().maxCoeff();
        if (error <= target) break;
    }
    for (auto _ : state) benchmark::DoNotOptimize(peer_solve(p, tolerance, &iterations));
    state.counters["iterations"] = iterations;
    state.counters["tolerance"] = tolerance;
    state.counters["max_error_m"] = error;
    state.counters["sor185_max_error_m"] = target;
}
BENCHMARK(EigenConjugateGradient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

}  // namespace

BENCHMARK(PointIterativePass)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PassesOfASolve)
    ->ArgNames({"adaptive", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Solve)
    ->ArgNames({"variant", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Args({1, 8})
    ->Args({3, 2})
    ->Args({3, 4})
    ->Args({3, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_MAIN();
