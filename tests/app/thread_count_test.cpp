// A catchment large enough for every loop over cells to start its threads,
// run with 1, 2 and 8 of them: each file written, statistics included, must be
// the same to the byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/parallel.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// Just above the threshold, so that threads are used but the runs stay short.
const int kSide = static_cast<int>(std::sqrt(static_cast<double>(kMinCellsForThreads))) + 8;

void write_grid(const std::string& path, const std::function<double(int, int)>& value) {
    std::string text = "ncols " + std::to_string(kSide) + "\nnrows " + std::to_string(kSide) +
                       "\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n";
    char number[32];
    for (int r = 1; r <= kSide; ++r) {
        for (int c = 1; c <= kSide; ++c) {
            std::snprintf(number, sizeof number, c > 1 ? " %.10g" : "%.10g", value(r, c));
            text += number;
        }
        text += '\n';
    }
    write_file(path, text);
}

// A round catchment of three subbasins: each row has its own valid columns;
// values with many digits, single-cell holes in the flow times to fill.
void write_catchment(const TempDir& dir) {
    const double centre = (kSide + 1) / 2.0, radius = 0.48 * kSide;
    auto inside = [=](int r, int c) { return std::hypot(r - centre, c - centre) <= radius; };
    auto masked = [=](std::function<double(int, int)> f) {
        return [=](int r, int c) { return inside(r, c) ? f(r, c) : -9999.0; };
    };
    write_grid(dir.file("zones.asc"), masked([](int, int c) { return 1.0 + (3 * (c - 1)) / kSide; }));
    write_grid(dir.file("dem.asc"), masked([](int r, int c) {
                   return 300.0 + 0.37 * r + 0.11 * c + 5.0 * std::sin(r * 0.1) * std::cos(c * 0.07);
               }));
    write_grid(dir.file("river_links.asc"), masked([](int, int c) { return c == kSide / 2 ? 1.0 : 0.0; }));
    write_grid(dir.file("albedo.asc"), masked([](int r, int c) { return 0.1 + 0.0137 * ((r * 7 + c * 13) % 17); }));
    write_grid(dir.file("flow_times.asc"), masked([=](int r, int c) {
                   if (r % 50 == 25 && c % 50 == 25) return -9999.0;
                   return 3.7 * std::hypot(r - kSide, c - centre) + 0.001 * r;
               }));
}

// Every file of the run but the diagnostics, which carry times.
std::map<std::string, std::string> run_with_threads(int threads) {
    TempDir dir;
    mkdir(dir.file("out").c_str(), 0755);
    write_catchment(dir);
    std::string control = read_file(data_dir() + "/tiny_catchment/run.ctl");
    const std::string periodic = " periodicity = 1 D 1 persistent = 0 2";
    control.erase(control.find(periodic), periodic.size());
    // Response units from the flow times: the spin-up's loops run too.
    write_file(dir.file("run.ctl"), control + "[SpinUp]\n1\n0\n2\n1\nflow_times 10 linear\n");

    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(r.exitCode, 0) << r.output;

    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "Tarnu_Diag.xml") continue;
        files[std::filesystem::relative(entry.path(), dir.path()).string()] = read_file(entry.path().string());
    }
    return files;
}

TEST(ThreadCount, EveryWrittenFileIsTheSameForOneTwoAndEightThreads) {
    const auto serial = run_with_threads(1);
    for (const char* name : {"flow_times.asc.filled", "zones.intern.cy", "dem.intern.sl", "zones.intern.intern.w1",
                             "albedo.stat"})
        EXPECT_EQ(serial.count(name), 1u) << name << " was not written";
    for (int threads : {2, 8}) {
        const auto parallel = run_with_threads(threads);
        ASSERT_EQ(parallel.size(), serial.size()) << threads << " threads";
        for (const auto& [name, bytes] : serial) {
            const auto found = parallel.find(name);
            ASSERT_NE(found, parallel.end()) << name << " missing with " << threads << " threads";
            EXPECT_TRUE(found->second == bytes) << name << " differs with " << threads << " threads";
        }
    }
}

}  // namespace
