// The order of one step and of the clean-up, seen in what tarnuvco64 writes:
// the progress lines of every step (reported each hour) and the blocks of
// the state file. The basin routes its two subbasins into one outlet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/topmodel/topmodel_test_support.h"

using namespace testsupport;

namespace {

// Put in place of the case's routing header, whose first values are 0 and 60. The second line sets
// a 60-minute interval, the same length as the model step that TopmodelRouting checks. Results go
// to Q_routed.stat, and the step-order test counts that file's lines.
const char kRouting[] =
    "[routing_model]\n"
    "1      # flow control parameter\n"
    "60     # time interval in minutes\n"
    "1.0 3000.0 20 4\n"
    "Q_routed.stat 2001\n"
    "none\n"
    "0\n"
    "0\n"
    "TG 2 (AE=0.09, AF=1)\n"
    "  OL 1 (kh=1 kv=6 bh=2 bv=20 th=0.5 mh=30 mv=15 I=0.01 L=300 AE=0.04)\n"
    "end\n";

// Swapped in for the case's "[snow_model]\n0\n1440\n" header when routed_basin gets snow = true.
// The lines after the header are kept byte for byte, so any change must still match what the
// program reads for this section.
const char kSnow[] =
    "[snow_model]\n"
    "1\n"
    "60\n"
    "1\n"
    "1.0\n"
    "0.5\n"
    "0.0\n"
    "0.1\n"
    "0.5\n"
    "2.5 2.5 3.0 3.5 4.0 4.0 4.0 4.0 3.5 3.0 2.5 2.5\n"
    "1.0\n"
    "0.5\n"
    "0.01\n"
    "1.0\n"
    "3.0\n"
    "0.5\n"
    "0.9\n"
    "rain.asc\n"
    "0\n"
    "rain.stat 0\n"
    "snowfall.asc\n"
    "30\n"
    "snowfall.stat 4024\n"
    "snow_days.asc\n"
    "0\n"
    "snow_days.stat 0\n"
    "snow_age.asc\n"
    "0\n"
    "snow_age.stat 0\n"
    "snow_albedo.stat 0\n"
    "snow_outflow.asc\n"
    "0\n"
    "snow_outflow.stat 0\n"
    "melt.asc\n"
    "30\n"
    "melt.stat 4024\n"
    "snow_solid.asc\n"
    "0\n"
    "snow_liquid.asc\n"
    "0\n"
    "snow_storage.stat 2024\n"
    "snow_storage.asc\n"
    "73\n"
    "0\n"
;

// Swapped in for the case's evapotranspiration header whenever routed_basin is given an
// interception method above 0. It is always swapped in together with kInterception.
const char kEvapotranspiration[] =
    "[evapotranspiration]\n"
    "1\n"
    "60\n"
    "1\n"
    "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2\n"
    "0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2\n"
    "1.0\n"
    "pet.asc\n"
    "30\n"
    "pet.stat 4024\n"
    "etr.asc\n"
    "0\n"
    "etr.stat 4024\n"
    "pet_soil.asc\n"
    "0\n"
    "pet_soil.stat 0\n"
    "etr_soil.asc\n"
    "0\n"
    "etr_soil.stat 4024\n"
    "snow_evaporation.asc\n"
    "30\n"
    "snow_evaporation.stat 4024\n"
    "pet_interception.asc\n"
    "0\n"
    "pet_interception.stat 0\n"
    "rg_corrected.stat 0\n"
    "0.23 0.33 0.34 0.10\n"
    "0.072 -0.808 1.749 -0.239\n"
    "0.7 0.1\n"
    "1000\n"
    "4 5 7 9 10 10 10 9 8 6 4 3\n"
    "0.6 0.1\n"
    "cloudiness.stat 0\n"
    "HamonCorrectionOpenWater = 1.0\n"
;

// The "21" line is the one routed_basin overwrites with the method under test. replace() changes
// only the first "\n21\n", and nothing earlier in this text matches it.
const char kInterception[] =
    "[interception_model]\n"
    "1\n"
    "60\n"
    "21\n"
    "throughfall.asc\n"
    "0\n"
    "throughfall.stat 0\n"
    "interception_evaporation.asc\n"
    "30\n"
    "interception_evaporation.stat 4024\n"
    "interception_storage.asc\n"
    "3\n"
    "interception_storage.stat 2024\n"
    "0.3\n"
    "0\n"
    "canopy_temperature.asc\n"
    "0\n"
    "canopy_temperature.stat 0\n"
    "canopy_humidity.asc\n"
    "0\n"
    "canopy_humidity.stat 0\n"
    "canopy_radiation.asc\n"
    "0\n"
    "canopy_radiation.stat 0\n"
    "canopy_wind.asc\n"
    "0\n"
    "canopy_wind.stat 0\n"
    "canopy_snow_load.asc\n"
    "3\n"
    "canopy_snow_load.stat 2024\n"
    "canopy_snow_age.asc\n"
    "0\n"
    "canopy_snow_age.stat 0\n"
    "canopy_snow_albedo.asc\n"
    "0\n"
    "canopy_snow_albedo.stat 0\n"
    "canopy_snow_sublimation.asc\n"
    "0\n"
    "canopy_snow_sublimation.stat 4024\n"
    "canopy_snow_unload.asc\n"
    "0\n"
    "canopy_snow_unload.stat 0\n"
    "canopy_liquid_output.asc\n"
    "0\n"
    "canopy_liquid_output.stat 0\n"
    "0.5\n"
    "0.3\n"
    "1.0\n"
;

// Changes only the first match. If the text is missing, ASSERT_NE returns from this helper alone,
// so the caller goes on with the unchanged string while the test is already marked failed.
void replace(std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// The basin with routing on, progress reported every step and the lines
// given appended to [output_interval].
std::string routed_basin(const TempDir& dir, bool snow, int interceptionMethod, const std::string& outputIntervalExtra = "") {
    apptest::copy_test_case(dir, "topmodel_basin");
    std::string s = read_file(dir.file("run.ctl"));
    // Progress is reported every step instead of every 24 hours, so each module's line appears
    // once per step for step_reports.
    replace(s, "24     # progress report every 24 hours", "1");
    if (!outputIntervalExtra.empty()) {
        // The extra lines land directly after WriteAsciiGrids, inside [output_interval].
        replace(s, "WriteAsciiGrids = 1", "WriteAsciiGrids = 1\n" + outputIntervalExtra);
        // a model step of its own asks for the dates as keys
        const size_t from = s.find("[model_time]\n"), to = s.find("[temperature]\n");
        // Everything from [model_time] up to [temperature] is replaced with explicit start and end
        // keys. The run ends at hour 5 of the start day.
        s.replace(from, to - from,
                  "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 1\nstartyear = 2000\n"
                  "endminute = 0\nendhour = 5\nendday = 1\nendmonth = 1\nendyear = 2000\n\n");
    }
    if (snow) replace(s, "[snow_model]\n0\n1440\n", kSnow);
    if (interceptionMethod > 0) {
        replace(s, "[evapotranspiration]\n0\n1440\n", kEvapotranspiration);
        std::string interception = kInterception;
        replace(interception, "\n21\n", "\n" + std::to_string(interceptionMethod) + "\n");
        replace(s, "[interception_model]\n0\n1440\n", interception);
        // radiation and sunshine from the wind stations: any values will do
        replace(s, "4      # meteorological inputs", "6");
        replace(s, "air_humidity\n", "air_humidity\nglobal_radiation\nsunshine_duration\n");
        // The wind section serves as the template. Each copy is inserted at the old start of
        // [air_humidity], so the second copy lands before the first, giving wind,
        // sunshine_duration, global_radiation, air_humidity.
        const size_t from = s.find("[wind_speed]\n"), to = s.find("[air_humidity]\n");
        std::string wind = s.substr(from, to - from);
        for (const char* name : {"global_radiation", "sunshine_duration"}) {
            std::string input = wind;
            replace(input, "[wind_speed]", std::string("[") + name + "]");
            replace(input, "wind_speed.grd     # result grid\n2", std::string(name) + ".grd\n0");
            replace(input, "60     # upper limit of results\n60", "1     # upper limit of results\n1");
            s.insert(to, input);
        }
    }
    // Routing is switched on in every variant, whatever else is chosen.
    replace(s, "[routing_model]\n0      # flow control parameter\n60     # time interval in minutes\n", kRouting);
    return s;
}

// Overwrites run.ctl and runs the program in the folder. The returned RunResult carries the exit
// code and the console output.
RunResult run_routed(const TempDir& dir, const std::string& control) {
    write_file(dir.file("run.ctl"), control);
    return run_program({program_path("tarnuvco64"), "run.ctl"}, dir.path());
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search restarts one character after each hit, so overlapping matches count: "aa" in
    // "aaaa" gives 3.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The modules that report progress from inside the step, in the order of
// their reports.
std::vector<std::string> step_reports(const std::string& console) {
    std::vector<std::string> names;
    std::istringstream lines(console);
    std::string line;
    while (std::getline(lines, line)) {
        // Only progress lines carry "(time of meteo data)". The module name is their first word
        // after the leading spaces, and names outside the five listed are dropped.
        if (line.find("(time of meteo data)") == std::string::npos) continue;
        const size_t from = line.find_first_not_of(' ');
        const std::string name = line.substr(from, line.find(' ', from) - from);
        for (const char* m : {"interception_model", "snow_model", "infiltration_model", "soil_model", "routing_model"})
            if (name == m) names.push_back(name);
    }
    return names;
}

// Interception runs before snow from method 11 on (the canopy splits rain and
// snow itself), after the snow step below; routing runs once per step, after
// the soil.
TEST(TopmodelStepOrder, InterceptionSnowAndOneRoutingPassPerStep) {
    // Per step the snow model reports twice. The only difference between the two orders is where
    // interception falls relative to those two reports.
    const std::vector<std::string> afterSnow = {"snow_model",         "snow_model", "interception_model",
                                                "infiltration_model", "soil_model", "routing_model"};
    const std::vector<std::string> beforeSnow = {"interception_model", "snow_model", "snow_model",
                                                 "infiltration_model", "soil_model", "routing_model"};
    struct Case {
        int method;
        const std::vector<std::string>& step;
    };
    // Case holds a reference, which stays valid because afterSnow and beforeSnow outlive the loop.
    for (const Case& c : {Case{1, afterSnow}, Case{2, afterSnow}, Case{11, beforeSnow}, Case{22, beforeSnow}}) {
        SCOPED_TRACE(c.method);
        TempDir dir;
        RunResult r = run_routed(dir, routed_basin(dir, true, c.method));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::vector<std::string> expected;
        // Six steps, hours 0 to 5, each must repeat the full per-step order.
        for (int hour = 0; hour < 6; ++hour) expected.insert(expected.end(), c.step.begin(), c.step.end());
        EXPECT_EQ(step_reports(r.output), expected);
        // One line of Q_routed.stat per routing pass, each opening with the run's year, so six
        // lines mean exactly one pass per step.
        EXPECT_EQ(occurrences(read_file(dir.file("Q_routed.stat")), "\n2000\t"), 6u);
    }
}

// Routing creates the state file, the soil model and then snow append to it.
TEST(TopmodelCleanup, StateBlocksInCleanupOrder) {
    TempDir dir;
    RunResult r = run_routed(dir, routed_basin(dir, true, 0));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string state = read_file(dir.file("storage.txt"));
    std::vector<size_t> at;
    // Each block must appear exactly once. Its offset is recorded so the order can be compared
    // below.
    for (const char* block : {"[routing_model_v4]\n", "[soil_model]\n", "[snow_model_v2]\n"}) {
        EXPECT_EQ(occurrences(state, block), 1u) << block;
        at.push_back(state.find(block));
    }
    // Offset 0 means the routing block opens the file, so routing writes it first and the other
    // two only append.
    EXPECT_EQ(at[0], 0u);
    EXPECT_LT(at[0], at[1]);
    EXPECT_LT(at[1], at[2]);
}

// Routing takes one pass as one of its own intervals: a model step of
// another length would route the wrong amount of time.
TEST(TopmodelRouting, SoilIntervalMustBeTheModelStep) {
    struct Case {
        std::string outputInterval;
        int exitCode;
    };
    // Leaving the interval unset and setting it to 60 both match the 60-minute soil interval. Only
    // 30 minutes must be refused, with exit code 17.
    for (const Case& c : {Case{"", 0}, Case{"timestep = 60", 0}, Case{"timestep = 30", 17}}) {
        SCOPED_TRACE(c.outputInterval);
        TempDir dir;
        RunResult r = run_routed(dir, routed_basin(dir, false, 0, c.outputInterval));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        const bool refused = c.exitCode == 17;
        // The message must appear exactly once on refusal and never otherwise.
        EXPECT_EQ(occurrences(r.output, "the time interval of the soil model (60 minutes) differs from the "
                                        "model time step (30 minutes)"),
                  refused ? 1u : 0u)
            << r.output;
        // stopped before the first step: no state is written
        EXPECT_EQ(file_exists(dir.file("storage.txt")), !refused);
    }
}

}  // namespace
