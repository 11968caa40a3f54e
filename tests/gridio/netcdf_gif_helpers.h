#pragma once
// Shared by the netCDF and GIF tests: a log whose console side is kept, the
// code a call throws, a call run in a child process under a timeout, and
// values as an independent tool (GDAL through Debian's python3) reads them.
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace gridio_test {

struct CapturedLog {
    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::string text() const { return console.str(); }
};

using testsupport::code_of;

constexpr int kCrashed = -1;
constexpr int kTimedOut = -2;

// Runs call in a child process: its thrown int (0 when it returns), kCrashed
// when a signal ended it, kTimedOut when it ran past the timeout.
inline int code_in_child(const std::function<void()>& call, int timeoutSeconds = 20) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The parent's OpenMP threads do not exist here; a team would wait for them.
        omp_set_num_threads(1);
        int code = 0;
        try {
            call();
        } catch (int c) {
            code = c;
        } catch (...) {
            code = 250;
        }
        _exit(code & 255);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status)) return kCrashed;
    return WEXITSTATUS(status);
}

// Bands of a raster as GDAL reads them: rows from the north, columns from the
// west; nodata cells hold `nodata`. Packed values are unpacked with GDAL's
// scale and offset. Empty when the script fails (the output is in `error`).
struct GdalRaster {
    int nrows = 0;
    int ncols = 0;
    std::vector<std::vector<double>> bands;  // band -> row-major values
    std::string error;
    double at(std::size_t band, int row, int col) const {
        return bands[band][static_cast<std::size_t>(row) * ncols + col];
    }
};

// Several sources in one start of python (GDAL and numpy take most of a
// second to load): one raster per source, in order; all empty when the script fails.
inline std::vector<GdalRaster> gdal_read_all(const std::vector<std::string>& sources, double nodata,
                                             bool raw = false) {
    std::vector<GdalRaster> all(sources.size());
    if (sources.empty()) return all;
    const std::string script = testsupport::data_dir() + "/netcdf/gdal_values.py";
    std::vector<std::string> argv{testsupport::system_python(), script, sources[0], std::to_string(nodata),
                                  raw ? "raw" : "scaled"};
    argv.insert(argv.end(), sources.begin() + 1, sources.end());
    auto run = testsupport::run_program(argv, "", "", 120);
    std::istringstream in(run.output);
    for (GdalRaster& r : all) {
        if (run.exitCode != 0) {
            r.error = run.output;
            continue;
        }
        int count = 0;
        in >> r.nrows >> r.ncols >> count;
        if (in && count >= 0) r.bands.assign(static_cast<std::size_t>(count), {});
        for (auto& band : r.bands) {
            band.resize(static_cast<std::size_t>(r.nrows) * r.ncols);
            for (double& v : band) in >> v;
        }
        if (!in) {
            r.error = "cannot parse: " + run.output;
            r.bands.clear();
        }
    }
    return all;
}

inline GdalRaster gdal_read(const std::string& source, double nodata, bool raw = false) {
    return gdal_read_all({source}, nodata, raw)[0];
}

}  // namespace gridio_test
