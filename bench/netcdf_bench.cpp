// netCDF time series: writing a dated layer every step and reading one back
// by date every step. The peer is a plain netCDF-4 write of the same array
// with the same deflate settings through the C library, file kept open.
#include <benchmark/benchmark.h>
#include <chrono>
#include <netcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "gridio/netcdf_grid.h"

namespace {

// A layer of 500 by 500 doubles holds 250000 values, about 2 MB.
constexpr int kRows = 500;
constexpr int kCols = 500;

std::string scratch(const std::string& name) {
    static const std::string dir = bench_support::temp_folder("tarnu_netcdf_bench");
    return dir + "/" + name;
}

// A smooth field, shifted a little every step, like a model state.
const std::vector<double>& base_field() {
    // The lambda runs once, and its layout is column-major: index j * kRows + i, with the row
    // index varying fastest. Values lie between 9 and 11.
    static const std::vector<double> field = [] {
        std::vector<double> f(static_cast<std::size_t>(kRows) * kCols);
        for (int j = 0; j < kCols; ++j)
            for (int i = 0; i < kRows; ++i)
                f[static_cast<std::size_t>(j) * kRows + i] = 10.0 + std::sin(i * 0.02) * std::cos(j * 0.03);
        return f;
    }();
    return field;
}

void fill_step(std::vector<double>& layer, int step) {
    const std::vector<double>& f = base_field();
    // Adding 0.01 per step makes every layer differ from the one before it.
    for (std::size_t k = 0; k < f.size(); ++k) layer[k] = f[k] + 0.01 * step;
}

void date_of_step(int step, int& year, int& month, int& day, int& hour) {
    // One step is one hour, with 28-day months. Step 700 gives month 1 + 700/672 = 2, day 1 + 29 %
    // 28 = 2 and hour 700 % 24 = 4.
    const long hours = step;
    year = 2001;
    month = 1 + static_cast<int>(hours / (24 * 28));
    day = 1 + static_cast<int>(hours / 24 % 28);
    hour = static_cast<int>(hours % 24);
}

void BM_WriterDatedLayers(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    std::ostringstream console;
    DiagnosticsLog log(scratch("diag.xml"), 0, console);
    std::vector<double> layer(static_cast<std::size_t>(kRows) * kCols);
    const std::string file = scratch("ours_timeseries.nc");
    double seconds = 0.0;
    for (auto _ : state) {
        // Constructed anew for each iteration, so each iteration writes the series from its first
        // layer.
        NetcdfGridWriter writer(log);  // a new run: the first write replaces the file
        writer.SetGeoreference(3500000.0, 5200000.0, 100.0);
        for (int k = 0; k < layers; ++k) {
            state.PauseTiming();
            fill_step(layer, k);
            int y, m, d, h;
            date_of_step(k, y, m, d, h);
            state.ResumeTiming();
            // seconds sums only the WriteLayer calls, so the filling and the pause and resume
            // calls stay out of ms_per_layer.
            const auto t0 = std::chrono::steady_clock::now();
            writer.WriteLayer(true, layer.data(), nullptr, file, "q", -9999.0, 100.0, kRows, kCols, y, m, d, h, 0);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    // Iterations(1) fixes iterations() at 1, so this is the total write time divided by the layer
    // count.
    state.counters["ms_per_layer"] = 1e3 * seconds / (static_cast<double>(layers) * state.iterations());
    state.SetLabel("NetcdfGridWriter, open/append/close per layer");
}

// The macro needs a variable named state in scope. On a failing call it marks the run skipped and
// returns from the benchmark function, and do/while(0) lets it stand as a single statement.
#define NC(call)                                                                      \
    do {                                                                              \
        int status_ = (call);                                                         \
        if (status_ != NC_NOERR) {                                                    \
            state.SkipWithError(nc_strerror(status_));                                \
            return;                                                                   \
        }                                                                             \
    } while (0)

void BM_PeerPlainNetcdf4Write(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    std::vector<double> layer(static_cast<std::size_t>(kRows) * kCols);
    const std::string file = scratch("peer.nc");
    double seconds = 0.0;
    for (auto _ : state) {
        int nc, dims[3], var, tvar;
        // NC_CLOBBER overwrites any earlier file; NC_NETCDF4 selects the format that supports
        // chunking and deflate.
        NC(nc_create(file.c_str(), NC_CLOBBER | NC_NETCDF4, &nc));
        // The dimension order is time, x, y, with y last and fastest, which matches base_field's
        // layout in which the row index varies fastest.
        NC(nc_def_dim(nc, "time", NC_UNLIMITED, &dims[0]));
        NC(nc_def_dim(nc, "x", kCols, &dims[1]));
        NC(nc_def_dim(nc, "y", kRows, &dims[2]));
        NC(nc_def_var(nc, "time", NC_DOUBLE, 1, dims, &tvar));
        NC(nc_def_var(nc, "q", NC_DOUBLE, 3, dims, &var));
        // One chunk holds exactly one whole layer.
        const size_t chunks[3] = {1, kCols, kRows};
        NC(nc_def_var_chunking(nc, var, NC_CHUNKED, chunks));
        // The arguments are shuffle off, deflate on, and level 3.
        NC(nc_def_var_deflate(nc, var, 0, 1, 3));
        NC(nc_enddef(nc));
        for (int k = 0; k < layers; ++k) {
            state.PauseTiming();
            fill_step(layer, k);
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            const size_t start[3] = {static_cast<size_t>(k), 0, 0};
            const size_t count[3] = {1, kCols, kRows};
            // The time value grows by 60 per layer; the 1-D time variable uses only the first
            // entry of start and count.
            const double t = 16305120.0 + 60.0 * k;
            NC(nc_put_vara_double(nc, tvar, start, count, &t));
            NC(nc_put_vara_double(nc, var, start, count, layer.data()));
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        const auto t0 = std::chrono::steady_clock::now();
        NC(nc_close(nc));  // the compressed chunks may be flushed only here
        // The close time counts toward the write time, since the compressed chunks may reach the
        // file only at close.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms_per_layer"] = 1e3 * seconds / (static_cast<double>(layers) * state.iterations());
    state.SetLabel("peer: plain netCDF-4 write, same chunks and deflate 3, file kept open");
}

// Reading layer k by date at step k, every layer of a series of n.
void BM_ReaderByDateEveryStep(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    std::ostringstream console;
    DiagnosticsLog log(scratch("diag_read.xml"), 0, console);
    const std::string file = scratch("series_" + std::to_string(layers) + ".nc");
    {
        // Small layers: the search of the time axis is what is measured.
        NetcdfGridWriter writer(log);
        // Each layer has 4 by 4 values of 1.0, so the file's size is dominated by its time axis.
        std::vector<double> small(16, 1.0);
        for (int k = 0; k < layers; ++k) {
            int y, m, d, h;
            date_of_step(k, y, m, d, h);
            // The writer goes out of scope at the closing brace, before any reader opens the file.
            writer.WriteLayer(true, small.data(), nullptr, file, "q", -9999.0, 1.0, 4, 4, y, m, d, h, 0);
        }
    }
    std::vector<double> layer;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The reader's construction falls inside the timed span, once per iteration.
        NetcdfGridReader reader(log);
        for (int k = 0; k < layers; ++k) {
            int y, m, d, h;
            date_of_step(k, y, m, d, h);
            NetcdfLayerInfo info;
            reader.ReadLayer(layer, file, info, -1, y, m, d, h, 0);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The total read time is divided by the layer count and reported in microseconds.
    state.counters["us_per_read"] = 1e6 * seconds / (static_cast<double>(layers) * state.iterations());
}

}  // namespace

// Each configuration runs exactly once, because every iteration already loops over all its layers.
BENCHMARK(BM_WriterDatedLayers)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeerPlainNetcdf4Write)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReaderByDateEveryStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// An explicit main replaces BENCHMARK_MAIN so the scratch folder can be removed after all
// benchmarks have finished.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The parent path of any scratch name is the shared folder, and remove_all deletes it together
    // with every file in it.
    std::filesystem::remove_all(std::filesystem::path(scratch("x")).parent_path());
    return 0;
}
