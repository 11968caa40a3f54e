// The temperature pre-spin-up of the program needs "temperature" as its first
// meteorological input: the tiny catchment has none and stops before its first step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_support.h"

using namespace testsupport;

TEST(TemperaturePreSpinUpRun, WithoutTemperatureInputStopsWith1035) {
    TempDir dir;
    mkdir(dir.file("out").c_str(), 0755);
    for (const char* name : {"zones.asc", "dem.asc", "river_links.asc", "albedo.asc", "flow_times.asc", "run.ctl"})
        write_file(dir.file(name), read_file(data_dir() + "/tiny_catchment/" + name));
    std::string text = read_file(dir.file("run.ctl"));
    const std::string periodic = " periodicity = 1 D 1 persistent = 0 2";
    // The clause must be present; otherwise find returns npos and erase throws std::out_of_range.
    text.erase(text.find(periodic), periodic.size());
    // Appends a SpinUp section to the control file. The tiny catchment has no temperature input,
    // so the run must stop before its first step.
    write_file(dir.file("run.ctl"), text + "[SpinUp]\n1\n1\n2\n1\nflow_times 10 linear\n");

    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    // A process exit status keeps only the low eight bits, so 1035 is seen as 1035 & 255 = 11. The
    // full code appears only in the diagnostics file.
    EXPECT_EQ(r.exitCode, 1035 & 255) << r.output;
    EXPECT_NE(r.output.find("temperature interpolation not found. This is required for pre-SpinUp! (no regions "
                            "should be used for pre-SpinUp)"),
              std::string::npos)
        << r.output;
    EXPECT_NE(read_file(dir.file("Tarnu_Diag.xml")).find("Program aborted with exit code 1035"), std::string::npos);
}
