// Soil hydraulic queries over 10^7 varied inputs: the lookup tables of a soil
// type next to the closed van Genuchten/Mualem evaluation of the same inputs,
// at 1, 2, 4 and 8 threads. Counter "ns_per_query" is wall time per input.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "core/diagnostics_log.h"
#include "tables/soil_table.h"

namespace {

// Ten million inputs; each double vector alone takes 80 MB, so the queries stream from main
// memory.
constexpr long kInputs = 10'000'000;
// Layers are numbered 1..kLayers; slot 0 of each per-layer array goes unused.
constexpr int kLayers = 4;

struct Inputs {
    SoilType type;
    std::vector<double> suction, theta, head;
    std::vector<int> layer;
    // Has kLayers + 1 slots so that a layer number indexes directly; m[0] stays 0.
    double m[kLayers + 1] = {};

    Inputs() {
        std::ostringstream sink;
        // Diagnostics go to /dev/null and to a string stream that is never read.
        DiagnosticsLog log("/dev/null", 0, sink);
        // Four horizons with their own theta_sat, theta_res, alpha and Par_n; for example, layer 3
        // has theta_res 0.068 and theta_sat 0.38.
        type.ReadMultipleHorizonsBlock(log,
                                       "1 bench MultipleHorizons { layers = 1 1 1 1; ksat = 1e-5;"
                                       " theta_sat = 0.43 0.43 0.38 0.35; theta_res = 0.078 0.045 0.068 0.02;"
                                       " alpha = 3.6 14.5 0.8 4; Par_n = 1.56 2.68 1.09 1.3; thickness = 0.1; }");
        for (int l = 1; l <= kLayers; ++l) {
            // Tables are built for each layer before any query; the benchmark lambdas rely on
            // them.
            type.BuildHeadTables(l, 1.0);
            // Copies the type's m per layer so the closed forms read it from a plain array.
            m[l] = type.Par_m[static_cast<std::size_t>(l)];
        }
        // Fixed seed, so every run and every benchmark sees the same inputs.
        std::mt19937_64 random(3);
        // Suction is log-uniform from 1e-4 to 200, so each decade gets an equal share. Head is
        // uniform on [-10.5, 0.2], so about 2 % of heads are positive.
        std::uniform_real_distribution<double> logSuction(std::log(1e-4), std::log(200.0)), unit(0.0, 1.0),
            headTable(-10.5, 0.2);
        std::uniform_int_distribution<int> whichLayer(1, kLayers);
        suction.resize(kInputs);
        theta.resize(kInputs);
        head.resize(kInputs);
        layer.resize(kInputs);
        for (long i = 0; i < kInputs; ++i) {
            const int l = whichLayer(random);
            const std::size_t li = static_cast<std::size_t>(l);
            layer[i] = l;
            suction[i] = std::exp(logSuction(random));
            // Water content is uniform between the residual and saturated values of the input's
            // own layer; for example, layer 3 gets 0.068 + u * 0.312.
            theta[i] = type.theta_res[li] + unit(random) * (type.theta_sat[li] - type.theta_res[li]);
            head[i] = headTable(random);
        }
    }
};

Inputs& inputs() {
    // Built on the first call, which comes from run before its timed loop, so generating 10^7
    // inputs is never timed; all benchmarks then share it.
    static Inputs data;
    return data;
}

// theta = theta_res + (theta_sat - theta_res) * Se(s), with Se from the van Genuchten form using
// the layer's alpha, n and m.
double closed_theta(const SoilType& t, const double* m, int l, double s) {
    const std::size_t i = static_cast<std::size_t>(l);
    return t.theta_res[i] +
           (t.theta_sat[i] - t.theta_res[i]) * van_genuchten_saturation(s, t.alpha[i], t.Par_n[i], m[l]);
}

// Inverts the van Genuchten curve: s = ((Se^(-1/m) - 1)^(1/n)) / alpha, so Se = 1 gives suction 0.
double closed_suction(const SoilType& t, const double* m, int l, double theta) {
    const std::size_t i = static_cast<std::size_t>(l);
    const double se = (theta - t.theta_res[i]) / (t.theta_sat[i] - t.theta_res[i]);
    return std::pow(std::pow(se, -1.0 / m[l]) - 1.0, 1.0 / t.Par_n[i]) / t.alpha[i];
}

// Scales water content to effective saturation Se in [0, 1], then applies the Mualem relation with
// the layer's m and tau.
double closed_conductivity(const SoilType& t, const double* m, int l, double theta) {
    const std::size_t i = static_cast<std::size_t>(l);
    const double se = (theta - t.theta_res[i]) / (t.theta_sat[i] - t.theta_res[i]);
    return mualem_conductivity(se, m[l], t.Par_tau[i]);
}

// Returns saturation plus capacity as one number, so a single sum keeps both from being optimised
// away. The capacity is m n alpha a^(n-1) (1 + a^n)^(-m-1), with a = alpha |h|.
double closed_saturation_and_capacity(const SoilType& t, const double* m, int l, double h) {
    const std::size_t i = static_cast<std::size_t>(l);
    const double a = t.alpha[i] * std::fabs(h), n = t.Par_n[i];
    const double an = std::pow(a, n);
    const double sat = std::pow(1.0 + an, -m[l]);
    const double cap = m[l] * n * t.alpha[i] * std::pow(a, n - 1.0) * std::pow(1.0 + an, -m[l] - 1.0);
    return sat + cap;
}

// Each iteration sums one query per input in a static OpenMP loop with a + reduction.
// DoNotOptimize keeps the sum and so every query.
template <typename Query> void run(benchmark::State& state, Query query) {
    Inputs& in = inputs();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
        for (long i = 0; i < kInputs; ++i) sum += query(in, i);
        benchmark::DoNotOptimize(sum);
    }
    // The rate flag turns kInputs * 1e-9 into iterations * kInputs * 1e-9 / time, and kInvert
    // flips it into nanoseconds per query. For example, 50 ms per iteration gives 0.05 / 0.01 = 5.
    state.counters["ns_per_query"] =
        benchmark::Counter(static_cast<double>(kInputs) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

void ThetaFromSuction_table(benchmark::State& s) {
    run(s, [](Inputs& in, long i) { return in.type.ThetaFromSuction(in.layer[i], in.suction[i], -1, -1); });
}
void ThetaFromSuction_closed(benchmark::State& s) {
    run(s, [](Inputs& in, long i) { return closed_theta(in.type, in.m, in.layer[i], in.suction[i]); });
}
void SuctionFromTheta_table(benchmark::State& s) {
    run(s, [](Inputs& in, long i) { return in.type.SuctionFromTheta(in.layer[i], in.theta[i], -1, -1); });
}
void SuctionFromTheta_closed(benchmark::State& s) {
    run(s, [](Inputs& in, long i) { return closed_suction(in.type, in.m, in.layer[i], in.theta[i]); });
}
void RelConductivityFromTheta_table(benchmark::State& s) {
    run(s, [](Inputs& in, long i) { return in.type.RelConductivityFromTheta(in.layer[i], in.theta[i], 1, -1, -1); });
}
void RelConductivityFromTheta_closed(benchmark::State& s) {
    run(s, [](Inputs& in, long i) { return closed_conductivity(in.type, in.m, in.layer[i], in.theta[i]); });
}
// The interval search alone: bucket index against plain bisection.
void FallingInterval_index(benchmark::State& s) {
    // Static, so the bucket index over layer 1's Theta column is built once, on the first run, and
    // reused at every thread count.
    static const IntervalIndex index = make_falling_index(inputs().type.Theta[1].data());
    run(s, [](Inputs& in, long i) {
        const double* col = in.type.Theta[1].data();
        // Maps each input above col[30]. Any value not below col[1] is replaced by col[2], so the
        // searched value stays under the column's first entry. The bisection variant computes the
        // same value, so only the search differs.
        const double v = col[30] + (in.theta[i] - in.type.theta_res[static_cast<std::size_t>(in.layer[i])]) * 0.99;
        return static_cast<double>(falling_interval(index, col, v < col[1] ? v : col[2]));
    });
}
void FallingInterval_bisection(benchmark::State& s) {
    run(s, [](Inputs& in, long i) {
        const double* col = in.type.Theta[1].data();
        const double v = col[30] + (in.theta[i] - in.type.theta_res[static_cast<std::size_t>(in.layer[i])]) * 0.99;
        return static_cast<double>(falling_interval(col, v < col[1] ? v : col[2]));
    });
}
// The same searches over 4096 values that stay in the cache: the search
// itself, without the memory traffic of 10^7 inputs.
template <bool UseIndex> void interval_in_cache(benchmark::State& state) {
    // No thread argument is read here: the loop below is serial and its 4096 doubles (32 KB) are
    // reused every iteration.
    const SoilType& type = inputs().type;
    const double* col = type.Theta[1].data();
    static const IntervalIndex index = make_falling_index(col);
    std::vector<double> values(4096);
    std::mt19937_64 random(5);
    // Values lie between col[30] and col[1], the same range the streaming variants search; seed 5
    // keeps them fixed.
    std::uniform_real_distribution<double> inRange(col[30], col[1]);
    for (double& v : values) v = inRange(random);
    for (auto _ : state) {
        long sum = 0;
        // Summing the interval indices keeps every search result alive.
        for (double v : values) sum += UseIndex ? falling_interval(index, col, v) : falling_interval(col, v);
        benchmark::DoNotOptimize(sum);
    }
    // Divides by the 4096 values rather than kInputs, so the counter is again nanoseconds per
    // search.
    state.counters["ns_per_query"] = benchmark::Counter(static_cast<double>(values.size()) * 1e-9,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
void FallingIntervalInCache_index(benchmark::State& s) { interval_in_cache<true>(s); }
void FallingIntervalInCache_bisection(benchmark::State& s) { interval_in_cache<false>(s); }

void SaturationAndCapacityFromHead_closed(benchmark::State& s) {
    run(s, [](Inputs& in, long i) {
        const double h = in.head[i];
        // A positive head counts as saturated: it returns 1 with no capacity term and skips the
        // closed form, which only sees |h|.
        if (h > 0) return 1.0;
        return closed_saturation_and_capacity(in.type, in.m, in.layer[i], h);
    });
}
// The array form over the four layers of the type, 2.5 * 10^6 calls.
void SaturationAndCapacityFromHead_array(benchmark::State& s) {
    Inputs& in = inputs();
    // Same residual and saturated contents as the four horizons read above, with slot 0 unused, so
    // the array call gets the closed form's bounds.
    static const double lo[kLayers + 1] = {0, 0.078, 0.045, 0.068, 0.02};
    static const double hi[kLayers + 1] = {0, 0.43, 0.43, 0.38, 0.35};
    omp_set_num_threads(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
        // kInputs / kLayers = 2.5 * 10^6 groups of four consecutive inputs; input base + l is
        // treated as layer l + 1, whatever layer[] says.
        for (long c = 0; c < kInputs / kLayers; ++c) {
            // Offset -1: layers 1..4 at positions 0..3 of this cell's inputs.
            double sat[kLayers], cap[kLayers];
            const long base = c * kLayers;
            in.type.SaturationAndCapacityFromHead(-1, sat, cap, in.head.data() + base, in.theta.data() + base, lo, hi);
            // Adds both outputs for all four layers, so the per-query counter still divides by
            // kInputs.
            for (int l = 0; l < kLayers; ++l) sum += sat[l] + cap[l];
        }
        benchmark::DoNotOptimize(sum);
    }
    s.counters["ns_per_query"] = benchmark::Counter(static_cast<double>(kInputs) * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

}  // namespace

// Appends thread counts 1, 2, 4, 8 and real time. The two in-cache benchmarks are registered
// without it because they read no argument.
#define THREADS ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(ThetaFromSuction_table) THREADS;
BENCHMARK(ThetaFromSuction_closed) THREADS;
BENCHMARK(SuctionFromTheta_table) THREADS;
BENCHMARK(SuctionFromTheta_closed) THREADS;
BENCHMARK(RelConductivityFromTheta_table) THREADS;
BENCHMARK(RelConductivityFromTheta_closed) THREADS;
BENCHMARK(FallingInterval_index) THREADS;
BENCHMARK(FallingInterval_bisection) THREADS;
BENCHMARK(FallingIntervalInCache_index);
BENCHMARK(FallingIntervalInCache_bisection);
BENCHMARK(SaturationAndCapacityFromHead_array) THREADS;
BENCHMARK(SaturationAndCapacityFromHead_closed) THREADS;

BENCHMARK_MAIN();
