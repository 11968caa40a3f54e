#pragma once
// Shared by the fuzz targets: a scratch folder of this process, the input's
// bytes as a file in it, and a log whose console side is dropped each time.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/core/diagnostics_log.h"
#include "framework/core/model_types.h"

namespace fuzzing {

inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/tarnu_fuzz_XXXXXX";
        if (!mkdtemp(name)) abort();
        return std::string(name);
    }();
    return dir;
}

inline std::string scratch_file(const std::string& name) { return scratch_dir() + "/" + name; }

inline std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// The diagnostics file goes nowhere; the console text of one input is kept
// until the next, so a crash report can show the last entries.
inline DiagnosticsLog& quiet_log() {
    static std::ostringstream console;
    static DiagnosticsLog log("/dev/null", 4, console);
    console.str("");
    return log;
}

// A model grid of ncols x nrows cells, all rows the own process's.
inline ModelDomain model_domain(int ncols, int nrows, double xllcorner, double yllcorner, double cellsize) {
    ModelDomain d;
    d.ncols = ncols;
    d.nrows = nrows;
    d.firstRow = 1;
    d.lastRow = nrows;
    d.xllcorner = xllcorner;
    d.yllcorner = yllcorner;
    d.cellsize = cellsize;
    return d;
}

}  // namespace fuzzing
