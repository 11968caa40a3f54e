// Root depth of one land-use type on a day, for 10^6 cells of varied
// elevation, as the land-use update and the snow model ask it inside their
// row loops: ns per query for 4 and 24 fixpoints on 1, 2, 4 and 8 threads.
// Every run is checked against a sequential pass: the results must be the
// same bit for bit whatever the thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "core/parallel.h"
#include "tables/landuse_table.h"

namespace {

// The grids are indexed from 1, so every row vector holds kColumns + 1 values and row 0 of each
// grid stays unused.
constexpr int kRows = 1000;
constexpr int kColumns = 1000;

// The function-local static calls temp_folder only once per process, so the log and the section
// file of every benchmark share one folder.
std::string folder() {
    static const std::string path = bench_support::temp_folder("tarnu_landuse_bench");
    return path;
}

// Joins value(1) through value(n) with a space after each value, so n = 3 with 1.0 * i gives "1 2
// 3 ".
std::string list(int n, double (*value)(int)) {
    std::ostringstream text;
    for (int i = 1; i <= n; ++i) text << value(i) << ' ';
    return text.str();
}

// A VariableDayCount type with n fixpoints spread over the year.
std::string entry(int n) {
    std::ostringstream days;
    // Integer division spreads the fixpoints from day 5 to day 360; n = 4 gives 5, 123, 241, 360.
    // n must be at least 2, or the division is by zero.
    for (int i = 1; i <= n; ++i) days << 5 + (355 * (i - 1)) / (n - 1) << ' ';
    // Every list gets exactly n values, so it has as many entries as JulDays has days; the type's
    // code is 1.
    return "1 bench method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = " + days.str() +
           ";\nAlbedo = " + list(n, [](int i) { return 0.1 + 0.01 * i; }) +
           ";\nrsc = " + list(n, [](int i) { return 50.0 + i; }) +
           ";\nLAI = " + list(n, [](int i) { return 1.0 * i; }) + ";\nZ0 = " + list(n, [](int) { return 0.1; }) +
           ";\nVCF = " + list(n, [](int) { return 0.9; }) +
           ";\nRootDepth = " + list(n, [](int i) { return 0.2 + 0.05 * (i % 7); }) +
           ";\nAltDep = " + list(n, [](int i) { return 0.003 * ((i % 5) - 2); }) + ";\n}\n";
}

// Built once through setup(), so the elevation grid, the result grid and both parsed tables are
// shared by every benchmark run.
struct Setup {
    std::ostringstream quiet;
    // quiet is declared before log, so the stream exists when log is constructed with it.
    DiagnosticsLog log{folder() + "/diag.xml", 0, quiet};
    std::vector<std::vector<double>> elevation = std::vector<std::vector<double>>(kRows + 1);
    std::vector<std::vector<double>> result = std::vector<std::vector<double>>(kRows + 1);
    std::unique_ptr<LanduseTable> tables[2];

    Setup() {
        for (int r = 1; r <= kRows; ++r) {
            elevation[r].assign(kColumns + 1, 0.0);
            result[r].assign(kColumns + 1, 0.0);
            for (int c = 1; c <= kColumns; ++c)
                elevation[r][c] = 850.0 + 600.0 * std::sin(r * 0.013) * std::cos(c * 0.021) + 0.37 * ((r * c) % 101);
        }
        int k = 0;
        for (int n : {4, 24}) {
            // Both table sizes reuse one path; each text is written, closed, and reopened for
            // reading before the next size overwrites it.
            const std::string path = folder() + "/section.txt";
            std::FILE* file = std::fopen(path.c_str(), "w");
            std::fputs(("1\n" + entry(n)).c_str(), file);
            std::fclose(file);
            file = std::fopen(path.c_str(), "r");
            tables[k++] = read_landuse_section(file, log, 2);
            std::fclose(file);
        }
    }
    // Any n other than 4 selects the 24-fixpoint table; index 1 is the code that entry() writes
    // for its only type.
    const LanduseType& type(int n) const { return (*tables[n == 4 ? 0 : 1])[1]; }

    // One land-use update's worth of queries, rows over the threads.
    void run(const LanduseType& type, int day) {
        // Exceptions may not leave an OpenMP parallel region, so each failing row is recorded here
        // and reported only after the loop has joined.
        FirstError error;
#pragma omp parallel for schedule(static) if (worth_threads(static_cast <long>(kRows) * kColumns))
        for (int r = 1; r <= kRows; ++r) {
            // Each iteration writes only its own result row, so no two threads write the same
            // memory.
            double* out = result[r].data();
            const double* z = elevation[r].data();
            try {
                for (int c = 1; c <= kColumns; ++c) out[c] = type.RootDepthAtDay(log, day, 1, r, c, z[c]);
            } catch (int code) {
                // The position recorded is the offset of the row start, r * kColumns, not that of
                // the failing cell.
                error.record(static_cast<long>(r) * kColumns, code, "root depth query failed");
            }
        }
        error.raise(log);
    }
};

// Construction happens on the first call, before any timed loop, so parsing and filling the grids
// are never measured.
Setup& setup() {
    static Setup s;
    return s;
}

void RootDepthAtDay(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Setup& s = setup();
    const LanduseType& type = s.type(n);

    // The reference: one thread, the same days.
    omp_set_num_threads(1);
    // The reference is flattened: 3 days times 1000 rows gives 3000 row vectors in day-then-row
    // order. Row 0 is skipped through begin() + 1.
    std::vector<std::vector<double>> reference;
    for (int day : {45, 190, 330}) {
        s.run(type, day);
        reference.insert(reference.end(), s.result.begin() + 1, s.result.end());
    }

    omp_set_num_threads(threads);
    // The day cycles through 1 to 366, and 366 wraps back to 1.
    int day = 1;
    for (auto _ : state) {
        s.run(type, day);
        benchmark::DoNotOptimize(s.result[kRows / 2][kColumns / 2]);
        day = day % 366 + 1;
    }
    // With kIsRate and kInvert, the count of queries (iterations times 10^6) divided by the
    // elapsed time is inverted into seconds per query.
    state.counters["ns_per_query"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows * kColumns,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;

    // at walks the reference in the same day-then-row order in which it was built.
    std::size_t at = 0;
    for (int d : {45, 190, 330}) {
        s.run(type, d);
        for (int r = 1; r <= kRows; ++r, ++at)
            if (s.result[r] != reference[at]) {
                state.SkipWithError("results differ from the sequential pass");
                return;
            }
    }
}

// The product gives 8 runs: 2 fixpoint counts times 4 thread counts.
BENCHMARK(RootDepthAtDay)
    ->ArgNames({"fixpoints", "threads"})
    ->ArgsProduct({{4, 24}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
