// Writing and reading a 2000 x 2000 grid in every format. Peers: plain
// fwrite/fread of the same bytes for binary grids, GDAL's AAIGrid driver
// (gdal_translate between an ASCII grid and a raw float file) for ASCII grids;
// ours does the same work as gdal_translate there: one file in, one file out.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "core/memory_handling.h"
#include "gridio/grid_buffer.h"
#include "gridio/grid_reader.h"
#include "gridio/grid_writer.h"

namespace {

constexpr int kSize = 2000;

struct Setup {
    // The members are built in the order they are declared, not the order of this list, so quiet
    // must stay declared before log, which writes its diagnostics into it. The grid and the three
    // files are made once here, outside every timed loop.
    Setup() : log(folder() + "/diag.xml", 0, quiet), allocator(&log), grid(kSize, kSize) {
        domain.ncols = domain.nrows = kSize;
        domain.firstRow = 1;
        domain.lastRow = kSize;
        domain.xllcorner = 3500000.0;
        domain.yllcorner = 5200000.0;
        domain.cellsize = 25.0;
        // Model-like values: smooth fields with six significant digits and more, some nodata.
        std::mt19937_64 random(1);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        // Every cell with (7i + 3j) divisible by 97 is nodata, e.g. row 1, column 30 gives 7 + 90
        // = 97. Any other cell is 120 + 0.01i + 0.003j plus noise in [-1, 1), e.g. about 121.0 for
        // row 50, column 100.
        for (long i = 1; i <= kSize; ++i)
            for (long j = 1; j <= kSize; ++j)
                grid.rows()[i][j] = (i * 7 + j * 3) % 97 == 0 ? -9999.0 : 120.0 + i * 0.01 + j * 0.003 + noise(random);
        BinaryGridHeader h;
        GridWriteContext w(domain, log, folder() + "/");
        write_grid_file(w, "grid.asc", grid.rows(), GridFileFormat::Ascii, h);
        write_grid_file(w, "grid.flt", grid.rows(), GridFileFormat::BinarySingle, h);
        write_grid_file(w, "grid.dbl", grid.rows(), GridFileFormat::BinaryDouble, h);
        // The raw float body of the single grid, with an ENVI header, for GDAL.
        std::FILE* in = std::fopen((folder() + "/grid.flt").c_str(), "rb");
        std::FILE* out = std::fopen((folder() + "/raw.bin").c_str(), "wb");
        std::vector<float> row(kSize);
        // Skips the 48 bytes ahead of the float rows, the same 12 four-byte values that
        // BM_PlainFwrite writes before its rows. Copying stops at the first short read.
        std::fseek(in, 48, SEEK_SET);
        for (int i = 0; i < kSize; ++i) {
            if (std::fread(row.data(), 4, kSize, in) != kSize) break;
            std::fwrite(row.data(), 4, kSize, out);
        }
        std::fclose(in);
        std::fclose(out);
        std::FILE* hdr = std::fopen((folder() + "/raw.hdr").c_str(), "w");
        std::fprintf(hdr,
                     "ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
                     "data type = 4\ninterleave = bsq\nbyte order = 0\n"
                     "map info = {Arbitrary, 1, 1, 3500000, 5250000, 25, 25}\n",
                     kSize, kSize);
        std::fclose(hdr);
    }
    // One folder for the whole process, built on the first call. The destructor removes it with
    // everything written into it.
    static const std::string& folder() {
        static const std::string path = bench_support::unique_temp_folder("tarnu_bench");
        return path;
    }
    ~Setup() { std::filesystem::remove_all(folder()); }

    ModelDomain domain;
    std::ostringstream quiet;
    DiagnosticsLog log;
    memory_handling allocator;
    GridBuffer grid;
};

// Built on the first benchmark that calls it and destroyed at program exit, so the input files are
// written only once for all benchmarks.
Setup& setup() {
    static Setup s;
    return s;
}

// The first benchmark argument picks the format: 0 is ASCII, 1 is single, and any other value is
// double. label_of and the names table in BM_ReadGrid follow the same order.
GridFileFormat format_of(int64_t k) {
    return k == 0 ? GridFileFormat::Ascii : k == 1 ? GridFileFormat::BinarySingle : GridFileFormat::BinaryDouble;
}
const char* label_of(int64_t k) { return k == 0 ? "ascii" : k == 1 ? "single" : "double"; }

// A positive n sets that many threads, and 0 takes every processor. The counter records the count
// OpenMP then reports.
void threads(benchmark::State& state, int64_t n) {
    omp_set_num_threads(n > 0 ? static_cast<int>(n) : omp_get_num_procs());
    state.counters["threads"] = omp_get_max_threads();
}

void BM_WriteGrid(benchmark::State& state) {
    Setup& s = setup();
    threads(state, state.range(1));
    GridWriteContext w(s.domain, s.log, Setup::folder() + "/");
    BinaryGridHeader h;
    // Each iteration overwrites the same file "out", so the disk use stays at one grid.
    for (auto _ : state) write_grid_file(w, "out", s.grid.rows(), format_of(state.range(0)), h);
    state.SetLabel(label_of(state.range(0)));
}

// ASCII writes of n x n grids at a given thread count: the speed-up of the
// formatting and writing pipeline on a large grid.
void BM_WriteAscii(benchmark::State& state) {
    Setup& s = setup();
    const long n = state.range(0);
    threads(state, state.range(1));
    // The 4000 x 4000 buffer is filled once by the lambda, with the same rule as Setup but its own
    // seed. It is then shared by the 2000 and 4000 runs.
    static GridBuffer large(4000, 4000);
    static const bool filled = [] {
        std::mt19937_64 random(2);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        for (long i = 1; i <= 4000; ++i)
            for (long j = 1; j <= 4000; ++j)
                large.rows()[i][j] = (i * 7 + j * 3) % 97 == 0 ? -9999.0 : 120.0 + i * 0.01 + j * 0.003 + noise(random);
        return true;
    }();
    (void)filled;
    // A copy of the setup domain with its size set to n; the shared domain is left as it is.
    ModelDomain domain = s.domain;
    domain.ncols = domain.nrows = static_cast<int>(n);
    domain.lastRow = static_cast<int>(n);
    GridWriteContext w(domain, s.log, Setup::folder() + "/");
    BinaryGridHeader h;
    for (auto _ : state) write_grid_file(w, "out.asc", large.rows(), GridFileFormat::Ascii, h);
    // Cells per iteration times iterations, divided by the time and then inverted, gives the time
    // per cell. For n = 4000 each iteration counts 16,000,000 cells.
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(n * n), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ReadGrid(benchmark::State& state) {
    Setup& s = setup();
    threads(state, state.range(1));
    GridReadContext r(s.domain, s.log, s.allocator, Setup::folder() + "/");
    GridBuffer target(kSize, kSize);
    double** rows = target.rows();
    BinaryGridHeader h;
    const char* names[] = {"grid.asc", "grid.flt", "grid.dbl"};
    // Every iteration reads into the same target, so no grid is allocated inside the timed loop.
    for (auto _ : state) read_grid_file(r, names[state.range(0)], rows, GridReadOptions(), h);
    state.SetLabel(label_of(state.range(0)));
}

// The peer of the binary formats: the same bytes with plain stdio, one call
// per row, from and into a whole grid of the file's value type.
void BM_PlainFwrite(benchmark::State& state) {
    const bool dbl = state.range(0) == 2;
    const std::size_t width = dbl ? 8 : 4;
    // 2000 x 2000 cells of 4 or 8 bytes, i.e. 16,000,000 or 32,000,000 bytes, all set to byte 1.
    // The values are never read.
    std::vector<char> cells(std::size_t{kSize} * kSize * width, 1);
    for (auto _ : state) {
        std::FILE* f = std::fopen((Setup::folder() + "/plain").c_str(), "wb");
        // 12 leading values of the cell width, 48 bytes for single and 96 for double, come before
        // the rows, as in the grid files.
        std::fwrite(cells.data(), width, 12, f);
        for (int i = 0; i < kSize; ++i) std::fwrite(cells.data() + std::size_t{kSize} * width * i, width, kSize, f);
        std::fclose(f);
    }
    state.SetLabel(label_of(state.range(0)));
}

void BM_PlainFread(benchmark::State& state) {
    setup();
    const bool dbl = state.range(0) == 2;
    const std::size_t width = dbl ? 8 : 4;
    std::vector<char> cells(std::size_t{kSize} * kSize * width);
    const std::string name = Setup::folder() + (dbl ? "/grid.dbl" : "/grid.flt");
    for (auto _ : state) {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        // A short read marks the run as failed, but the loop still reads the remaining rows and
        // closes the file.
        if (std::fread(cells.data(), width, 12, f) != 12) state.SkipWithError("short");
        for (int i = 0; i < kSize; ++i)
            if (std::fread(cells.data() + std::size_t{kSize} * width * i, width, kSize, f) != kSize)
                state.SkipWithError("short");
        std::fclose(f);
    }
    state.SetLabel(label_of(state.range(0)));
}

// The least any reader of a single-precision file into a double grid does:
// plain fread of each row and widening it.
void BM_PlainFreadWiden(benchmark::State& state) {
    setup();
    GridBuffer target(kSize, kSize);
    std::vector<float> row(kSize);
    const std::string name = Setup::folder() + "/grid.flt";
    for (auto _ : state) {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        std::fseek(f, 48, SEEK_SET);
        for (int i = 1; i <= kSize; ++i) {
            if (std::fread(row.data(), 4, kSize, f) != kSize) state.SkipWithError("short");
            double* out = target.rows()[i];
            // Rows and columns of the buffer are used from 1, so file column j lands in column j +
            // 1.
            for (int j = 0; j < kSize; ++j) out[j + 1] = row[j];
        }
        std::fclose(f);
    }
    state.SetLabel("single");
}

// ASCII grid -> raw float file and back, as gdal_translate does it.
void BM_Ours_AsciiToRaw(benchmark::State& state) {
    Setup& s = setup();
    threads(state, state.range(0));
    GridReadContext r(s.domain, s.log, s.allocator, Setup::folder() + "/");
    GridBuffer target(kSize, kSize);
    double** rows = target.rows();
    BinaryGridHeader h;
    std::vector<float> row(kSize);
    for (auto _ : state) {
        // The read grid is narrowed to float row by row and written with no header, like the ENVI
        // body that gdal_translate writes.
        read_grid_file(r, "grid.asc", rows, GridReadOptions(), h);
        std::FILE* f = std::fopen((Setup::folder() + "/ours.raw").c_str(), "wb");
        for (int i = 1; i <= kSize; ++i) {
            for (int j = 1; j <= kSize; ++j) row[j - 1] = static_cast<float>(rows[i][j]);
            std::fwrite(row.data(), 4, kSize, f);
        }
        std::fclose(f);
    }
}

void BM_Ours_RawToAscii(benchmark::State& state) {
    Setup& s = setup();
    threads(state, state.range(0));
    GridWriteContext w(s.domain, s.log, Setup::folder() + "/");
    GridBuffer source(kSize, kSize);
    BinaryGridHeader h;
    std::vector<float> row(kSize);
    for (auto _ : state) {
        std::FILE* f = std::fopen((Setup::folder() + "/raw.bin").c_str(), "rb");
        for (int i = 1; i <= kSize; ++i) {
            if (std::fread(row.data(), 4, kSize, f) != kSize) state.SkipWithError("short");
            // Each raw row is widened into the 1-based source before the whole grid is written as
            // ASCII, so the read and the write are both inside the timing.
            for (int j = 1; j <= kSize; ++j) source.rows()[i][j] = row[j - 1];
        }
        std::fclose(f);
        write_grid_file(w, "ours.asc", source.rows(), GridFileFormat::Ascii, h);
    }
}

// Skips the benchmark when the shell finds no gdal_translate. Each iteration starts a shell and a
// process in the temp folder, so their start-up time is part of every measurement.
void gdal(benchmark::State& state, const std::string& arguments) {
    setup();
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0) {
        state.SkipWithError("gdal_translate not installed");
        return;
    }
    const std::string command = "cd " + Setup::folder() + " && gdal_translate -q " + arguments + " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("gdal_translate failed");
}

void BM_GDAL_AAIGrid_AsciiToRaw(benchmark::State& state) { gdal(state, "-of ENVI grid.asc gdal.raw"); }
void BM_GDAL_AAIGrid_RawToAscii(benchmark::State& state) {
    // The -9999 nodata value matches the one written into the test grid.
    gdal(state, "-of AAIGrid -a_nodata -9999 raw.bin gdal.asc");
}
void BM_GDAL_AAIGrid_RawToAscii6Digits(benchmark::State& state) {
    // The same conversion limited to six significant digits.
    gdal(state, "-of AAIGrid -a_nodata -9999 -co SIGNIFICANT_DIGITS=6 raw.bin gdal6.asc");
}

}  // namespace

// Second argument: OpenMP threads (0 = all).
BENCHMARK(BM_WriteGrid)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
// Two sizes times four thread counts gives eight runs.
BENCHMARK(BM_WriteAscii)->ArgsProduct({{2000, 4000}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFwrite)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// Reads run only at one thread.
BENCHMARK(BM_ReadGrid)->ArgsProduct({{0, 1, 2}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFread)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFreadWiden)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_AsciiToRaw)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GDAL_AAIGrid_AsciiToRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument 0 here means all processors, through threads().
BENCHMARK(BM_Ours_RawToAscii)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GDAL_AAIGrid_RawToAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GDAL_AAIGrid_RawToAscii6Digits)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
