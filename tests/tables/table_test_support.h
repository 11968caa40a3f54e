#pragma once
// What the table tests share: a log whose console side is kept, a reader
// object on a control text, and the outside interpreter for references.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "core/diagnostics_log.h"
#include "framework/modelobject.h"
#include "tests/support/test_support.h"

namespace tabletest {

struct CapturedLog {
    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::string text() const { return console.str(); }
};

// A model object reading `control` as its compiled control file.
struct ControlReader {
    CapturedLog out;
    modelobject object{out.log, "", false, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};

    explicit ControlReader(const std::string& control) {
        const std::string path = out.dir.file("run.ctl.intern");
        testsupport::write_file(path, control);
        object.controlFilePath = path;
        object.controlFile = std::fopen(path.c_str(), "r");
        object.moduleName = "defaults";
    }
    ~ControlReader() {
        if (object.controlFile) std::fclose(object.controlFile);
    }
};

// The code thrown by f, 0 when it returned.
template <typename F> int thrown_code(F&& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Standard output of Debian's python3 running the script of this folder with
// the arguments; false when it (or numpy) cannot run.
inline bool run_reference(const std::string& script, const std::string& arguments, std::string& output) {
    const std::string path = std::string(TARNU_TABLE_TESTS) + "/" + script;
    const std::string command = testsupport::system_python() + " " + path + " " + arguments + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    output.clear();
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    return pclose(pipe) == 0;
}

}  // namespace tabletest
