// Groundwater settings that would run on with water made or lost: through the
// whole program, a FATAL naming the section, the key and the value.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// The groundwater fixture's control file with one line of "[groundwater_flow]" replaced.
std::string with_line(const std::string& control, const std::string& from, const std::string& to) {
    // The search for `from` starts at the section header, so an equal line earlier in the file is
    // never replaced. Without the header, find gets npos and returns npos.
    const std::size_t section = control.find("[groundwater_flow]");
    const std::size_t at = control.find(from, section);
    EXPECT_NE(at, std::string::npos) << from;
    std::string out = control;
    // When the line is missing, the text comes back unchanged after the failed EXPECT, so the case
    // still runs and the failure is reported.
    return at == std::string::npos ? out : out.replace(at, from.size(), to);
}

}  // namespace

TEST(BadInputGroundwater, SettingsRefusedByTheProgram) {
    const struct {
        const char* name;
        const char* from;
        const char* to;
        int code;
        const char* logged;
    } cases[] = {
        {"45 minutes in a 60-minute model", "60     # time interval in minutes", "45     # time interval", 17,
         "[groundwater_flow] time interval = 45 minutes: the groundwater runs once per model step and needs "
         "its interval, 60 minutes ([unsatzon_model])"},
        {"time interval 0", "60     # time interval in minutes", "0     # time interval", 17,
         "[groundwater_flow] time interval = 0: the sub-steps need a time interval above 0 minutes"},
        {"relaxation factor 2.5", "0      # sor-parameter: adaptive", "2.5    # sor-parameter", 17,
         "[groundwater_flow] sor-parameter = 2.5"},
    };
    // The fixture's control file is read once. Each case edits its own copy through with_line and
    // writes it into a fresh folder, together with the four grids it reads.
    const std::string control = read_file(data_dir() + "/groundwater_run/run.ctl");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        for (const char* name : {"zones.asc", "dem.asc", "fixed_head_2.asc", "fixed_flux_2.asc"})
            write_file(dir.file(name), read_file(data_dir() + "/groundwater_run/" + name));
        write_file(dir.file("run.ctl"), with_line(control, k.from, k.to));
        const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
        // Each refused setting must end with 17 and name the section, the key and the value on the
        // console.
        EXPECT_EQ(r.exitCode, k.code) << r.output;
        EXPECT_NE(r.output.find(k.logged), std::string::npos) << r.output;
    }
}
