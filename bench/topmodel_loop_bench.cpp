// The time loop of the TOPMODEL build on 1000 x 1000 cells with one
// meteorological input (inverse distance weighting of three stations) and
// every module off: one whole step of the shell, against the input's own work
// in that step (interpolation, result, next record). The difference is what
// the shell adds per step.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/calendar.h"
#include "core/diagnostics_log.h"
#include "meteo/meteointerpol.h"
#include "topmodel/modell_application.h"

namespace {

// Cells per side of both square grids, so each grid holds 10^6 cells.
constexpr int kSize = 1000;
// Hourly station records to write. Both benchmarks read from this one series, and each reports an
// error once it runs out.
constexpr int kHours = 40000;

// Every cell 1: one zone, a flat elevation model.
void write_ones(const std::string& path) {
    // Writes an ASCII grid header with a cell size of 100, then kSize identical rows. If the open
    // fails, it returns without writing anything.
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n", kSize, kSize);
    std::string row;
    // The row "1 1 ... 1" of kSize values is built once and then written kSize times.
    for (int c = 0; c < kSize; ++c) row += c ? " 1" : "1";
    row += "\n";
    for (int r = 0; r < kSize; ++r) std::fputs(row.c_str(), f);
    std::fclose(f);
}

std::string control_file() {
    std::ostringstream s;
    // Paths in the sections start with $inputs, set here to ./, so they resolve against the
    // working directory, which Loop switches to the temporary folder.
    s << "$set $inputs = ./\n\n[output_interval]\n100000\n0\n0\n0\nWriteAsciiGrids = 1\n\n"
      << "[output_list]\n0\n\n[coordinates]\n51.0\n13.7\n15.0\n-1.0\n\n[meteo_data_count]\n1\n\n"
      << "[meteo_names]\ntemperature\n\n[model_time]\n0\n1\n1\n2000\n23\n31\n12\n2010\n\n"
      << "[temperature]\n1\n$inputs//stations.txt\nnone\ntemperature.grd\n0\n1.0\nnone 0\n99\n2\n0.5\n1e6\n0\n1\n"
      << "-60\n-60\n50\n50\n0\n\n"
      << "[zone_grid]\n$inputs//zones.asc\n\n[elevation_model]\n$inputs//dem.asc\n\n[standard_grids]\n0\n\n"
      << "[variable_grids]\n0\n\n[region_transition_distance]\n10000\n\n[landuse_table]\n0\n\n[soil_table]\n0\n\n"
      << "[irrigation]\n0\n60\n\n[radiation_correction]\n0\n60\n\n[substance_transport]\n0\n\n"
      << "[precipitation_correction]\n0\n0.0\n1.0\n0.0\n1.0\n0.0\n\n[RegionalSuperposition]\n0\n60\n\n";
    // Each of these module sections gets 0 and 60, which switches every listed module off.
    for (const char* m : {"evapotranspiration", "snow_model", "interception_model", "soil_model",
                          "infiltration_model", "routing_model", "special_output", "data_assimilation"})
        s << "[" << m << "]\n0\n60\n\n";
    return s.str();
}

struct Loop {
    Loop() {
        folder = bench_support::unique_temp_folder("topmodel_loop_bench");
        write_ones(folder + "/zones.asc");
        write_ones(folder + "/dem.asc");
        std::ostringstream st;
        st << "temperature\nYY MM DD HH 100 200 300\nYY MM DD HH 20000 50000 80000\n"
           << "YY MM DD HH 30000 70000 40000\nYY MM DD HH a b c\n";
        // One row per hour from 2000-01-01. The date comes from the day count h / 24 and the hour
        // from h % 24. The three station values cycle with periods 7, 5 and 3, so h = 25 writes
        // 2000 1 2 1 9 4 4.
        for (int h = 0; h < kHours; ++h) {
            const CivilDate d = civil_from_days(days_from_civil(2000, 1, 1) + h / 24);
            st << d.year << " " << d.month << " " << d.day << " " << h % 24 << " " << 5 + h % 7 << " " << 4 + h % 5
               << " " << 3 + h % 3 << "\n";
        }
        std::FILE* f = std::fopen((folder + "/stations.txt").c_str(), "w");
        std::fputs(st.str().c_str(), f);
        std::fclose(f);
        f = std::fopen((folder + "/run.ctl").c_str(), "w");
        std::fputs(control_file().c_str(), f);
        std::fclose(f);
        // The working directory must be the folder before init runs, because the control file's
        // paths are relative.
        std::filesystem::current_path(folder);
        args = {"tarnuvco64", "run.ctl"};
        // argv points into the strings of args, which are not changed afterwards, so the pointers
        // stay valid for init.
        for (auto& a : args) argv.push_back(a.data());
        app.init(&log, 2, argv.data(), 1);
    }
    ~Loop() {
        app.ClearMemory();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    // Declared before log, which is constructed with it, so this stream exists first.
    std::ostringstream quiet;
    DiagnosticsLog log{"/dev/null", 0, quiet};
    std::vector<std::string> args;
    std::vector<char*> argv;
    // Declared last, so it is destroyed before log and before the strings it was given.
    ModellApplication app;
};

Loop& loop() {
    // Built on the first call and shared by both benchmarks. The model's state therefore carries
    // on from one run to the next, and both benchmarks use up the same records.
    static Loop l;
    return l;
}

void BM_ShellStep(benchmark::State& state) {
    Loop& l = loop();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        l.app.RunStep();
        // endFlag set means the records are exhausted, so later steps would no longer do the full
        // work.
        if (l.app.endFlag) state.SkipWithError("the input ended");
    }
}

void BM_InputAlone(benchmark::State& state) {
    Loop& l = loop();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    // Index 1 is the one meteorological input this control file configures.
    meteointerpol* input = l.app.meteoInputs[1];
    // Does the per-step work for this input in the same order each time: current date,
    // interpolation, result, then the next record.
    for (auto _ : state) {
        StepDate d;
        input->GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
        input->Interpolate(d);
        input->WriteResult(d);
        input->ReadNextRecord();
        if (input->IsEndOfData()) state.SkipWithError("the input ended");
    }
}

// Arg is the thread count. Real time is used because CPU time would sum over the threads.
BENCHMARK(BM_ShellStep)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InputAlone)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
