// Runs in a chain, in one folder, each from the state file the run before it
// wrote, end where the unbroken run ends: every file compared byte for byte
// (the statistics row by row, each run writing the rows of its own hours).
// The seams fall at midnight (the land use of the new day), at night (the
// mean sunshine of the last daylight hours), in a storm and in a dry spell,
// and while snow lies on the canopy (the air temperatures of the last hours).
// With surface routing and groundwater on, the surface water travels in the
// state file and the groundwater heads in their grids, read back by the next run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "tests/app/app_test_support.h"

using namespace testsupport;
using apptest::files_in;
using apptest::rows_after_header;

namespace {

constexpr int kHours = 96;  // four days from 2000-01-01 00:00

// The weather of every station and hour: cold nights with snow on the first
// two days, a storm from hour 36 to 47 (rain on snow), a dry spell from hour
// 52 to 69, and sun in the daylight hours that the radiation follows.
void write_chain_weather(const TempDir& dir, int firstDay = 0) {
    const char* names[6] = {"temperature", "precipitation", "wind_speed", "humidity", "radiation", "sunshine"};
    for (int n = 0; n < 6; ++n) {
        const std::string path = dir.file(std::string("stations_") + names[n] + ".txt");
        std::istringstream old(read_file(path));
        std::string text, line;
        for (int i = 0; i < 5 && std::getline(old, line); ++i) text += line + "\n";
        for (int h = 0; h < kHours; ++h) {
            const int hour = h % 24;
            const bool daylight = hour >= 8 && hour <= 16;
            const double sun = daylight ? std::sin((hour - 7.5) / 9.0 * 3.14159265358979) : 0.0;
            // the humidity stations lie on a mesh of 16
            const int stations = n == 3 ? 16 : 3;
            std::string row = "";
            for (int s = 0; s < stations; ++s) {
                double v = 0.0;
                const double cloud = 0.5 + 0.5 * std::sin(h * 0.37 + s);
                switch (n) {
                    case 0: v = (h < 48 ? -3.0 : 3.0) + 4.0 * std::sin((hour - 9) / 24.0 * 6.2831853) - s; break;
                    case 1:
                        v = h >= 36 && h <= 47   ? 4.0 + 3.0 * std::fabs(std::sin(h * 0.7 + s))
                               : h >= 52 && h <= 69 ? 0.0
                                                    : 1.5 * std::fabs(std::sin(h * 0.9 + s)) * (h % 5 < 3);
                        break;
                    case 2: v = 2.0 + std::sin(h + s); break;
                    case 3: v = 0.75 + 0.2 * std::sin(h / 3.0 + s); break;
                    case 4: v = 450.0 * sun * (1.0 - 0.6 * cloud); break;
                    default: v = daylight ? 1.0 - cloud : 0.0;
                }
                char value[32];
                std::snprintf(value, sizeof value, " %.3f", v);
                row += value;
            }
            const CivilDate d = civil_from_days(days_from_civil(2000, 1, 1) + firstDay + h / 24);
            text += std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " " +
                    std::to_string(hour) + row + "\n";
        }
        write_file(path, text);
    }
}

void replace_every(std::string& s, const std::string& from, const std::string& to) {
    size_t n = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()), ++n)
        s.replace(at, from.size(), to);
    ASSERT_GT(n, 0u) << from;
}

// The control file of the run over hours [first, last), reading the state
// the run before left when it does not start the chain.
void write_chain_control(const TempDir& dir, const std::string& base, int first, int last, bool routing,
                         int firstDay = 0) {
    std::string s = base;
    const auto date = [](int h) { return std::to_string(h % 24) + "\n" + std::to_string(1 + h / 24) + "\n"; };
    const auto civil = [firstDay](int h) { return civil_from_days(days_from_civil(2000, 1, 1) + firstDay + h / 24); };
    // hour, day, month and year of hour h
    const auto full = [&](int h) {
        const CivilDate d = civil(h);
        return std::to_string(h % 24) + "\n" + std::to_string(d.day) + "\n" + std::to_string(d.month) + "\n" +
               std::to_string(d.year) + "\n";
    };
    if (firstDay == 0) {
        replace_every(s, "0      # start hour\n1      # start day\n", date(first));
        replace_every(s, "23     # end hour\n1      # end day\n", date(last - 1));
    } else {
        replace_every(s, "0      # start hour\n1      # start day\n1      # start month\n2000   # start year\n",
                      full(first));
        replace_every(s, "23     # end hour\n1      # end day\n1      # end month\n2000   # end year\n",
                      full(last - 1));
    }
    if (first > 0) replace_every(s, "0      # states read", "1      # states read");
    // the groundwater heads travel in their grids, written at the end of each run
    if (first > 0 && s.find("0      # heads read") != std::string::npos)
        replace_every(s, "0      # heads read", "1      # heads read");
    if (!routing) replace_every(s, "[routing_model]\n1 ", "[routing_model]\n0 ");
    write_file(dir.file("run.ctl"), s);
}

// One thread: the runs are short, and starting a team costs most of them.
RunResult run_chain_link(const char* program, const TempDir& dir) {
    return run_program({"/usr/bin/env", "OMP_NUM_THREADS=1", program_path(program), "run.ctl"}, dir.path());
}

// The run of hours first..last after the run in `before`, in a copy of its
// folder whose state file `stateFile` holds `state`.
RunResult run_from_edited_state(const char* program, const TempDir& before, const std::string& stateFile,
                                const std::string& state, const std::string& base, int first, int last, bool routing,
                                int firstDay = 0) {
    TempDir dir;
    for (const std::string& name : files_in(before.path()))
        std::filesystem::copy_file(before.file(name), dir.file(name));
    write_file(dir.file(stateFile), state);
    write_chain_control(dir, base, first, last, routing, firstDay);
    return run_chain_link(program, dir);
}

// Files each run writes anew with the rows of its own hours: the header lines
// before the rows, 0 for any other file.
size_t per_run_header_lines(const std::string& name) {
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".stat") return 3;
    return name == "gwpoint.txt" ? 1 : 0;  // the groundwater control point
}

// The fixture with surface routing and two groundwater layers under the soil
// columns switched on; their grids made from default values.
void switch_on_surface_routing_and_groundwater(const TempDir& dir) {
    const std::string path = dir.file("run.ctl");
    const std::pair<const char*, const char*> grids[] = {
        {"river_depth", "0.5"},          {"river_width", "2"},          {"SurfStorSiltingUp", "0"},
        {"aquifer_thickness_1", "1"},    {"gw_k_x_1", "1e-05"},         {"gw_k_y_1", "1e-05"},
        {"gw_storage_coeff_1", "0.1"},   {"gw_boundary_fix_h_1", "-9999"}, {"gw_boundary_fix_q_1", "-9999"},
        {"aquifer_thickness_2", "20"},   {"gw_k_x_2", "0.0001"},        {"gw_k_y_2", "0.0001"},
        {"gw_storage_coeff_2", "0.01"},  {"gw_boundary_fix_h_2", "-9999"}, {"gw_boundary_fix_q_2", "-9999"},
        {"gw_kolmation_1", "1e-06"},
    };
    std::string added = "[variable_grids]\n" + std::to_string(2 + std::size(grids)) + "\n";
    for (const auto& [name, value] : grids)
        added += std::string("$inputs//") + name + ".asc " + name + " 0 " + value + "\n0\n0\n";
    apptest::replace_text(path, "[variable_grids]\n2\n", added);
    // surface routing asks every land use for its roughness
    apptest::replace_text(path, "21 grassland 0.2 ",
                          "21 grassland method VariableDayCount {\n  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;\n"
                          "  JulDays = 1 100 150 250 300 366;\n  Albedo = 0.2 0.2 0.2 0.2 0.2 0.2;\n"
                          "  rsc = 80 70 50 50 70 80;\n  LAI = 0.5 0.5 3.0 3.5 1.0 0.5;\n"
                          "  Z0 = 0.02 0.02 0.1 0.1 0.02 0.02;\n  VCF = 0.5 0.5 0.9 0.9 0.5 0.5;\n"
                          "  RootDepth = 0.1 0.1 0.3 0.3 0.1 0.1;\n  AltDep = 0 0 0 0 0 0;\n  SR_cultivation = other; SR_K_ST = 3.3;\n}\n"
                          "# 21 grassland 0.2 ");
    apptest::replace_text(path, "  AltDep = 0 0.025 0.025 -0.025 0;\n",
                          "  AltDep = 0 0.025 0.025 -0.025 0;\n  SR_cultivation = other; SR_K_ST = 1.7;\n");
    apptest::replace_text(path, "[SurfaceRoutingModel]\n0\n1440\n",
                          "[SurfaceRoutingModel]\n1\n60\n2\nQDSR.stat 2001\nQISR.stat 2001\nQBSR.stat 2001\n"
                          "QGSR.stat 2001\nsr_velocity\n0\nsr_fluxes\n0\n0.001\n10\n0.0001\n10\n60\n600\n0.01\n"
                          "1.0\n0\nsurface_storage.stat 2001\n");
    apptest::replace_text(path, "[groundwater_flow]\n0\n1440\n",
                          "[groundwater_flow]\n1\n60\n1\n200\n1e-9\n1\n0\n0      # heads read\n2\n2 2\ngwpoint.txt\n1\n"
                          "h1.asc\n3\nfx1.asc\n0\nfy1.asc\n0\nb1.asc\n4\nh2.asc\n3\nfx2.asc\n0\nfy2.asc\n0\n"
                          "b2.asc\n4\n");
}

// Every cell irrigated (`code`) from its river on 2 and 3 January (1: 15 mm a
// day, in the hours of the day; what the rivers can give is found by the
// routing of one step and taken by irrigation in the next) or from
// groundwater by soil moisture (2: from a suction of 0.5 m up to 0.1 m; a
// cell goes on with the amount the step before left).
void switch_on_irrigation(const TempDir& dir, int code) {
    const std::string path = dir.file("run.ctl");
    apptest::replace_text(path, "[standard_grids]\n8\n",
                          "[standard_grids]\n9\nirrigation_codes.asc irrigation_codes 0 readcode = 0 defaultValue = " +
                              std::to_string(code) + "\n");
    apptest::replace_text(path, "[irrigation]\n0      # irrigation off\n1440   # time interval in minutes\n",
                          "[irrigation]\n1\n60\nirrigation_groundwater.stat 2001\nirrigation_surface_water.stat 2001\n\n"
                          "[irrigation_table]\n2\n1 from_the_river 1 2 10.0 3.45 2\n  1 2 15.0\n  1 3 15.0\n"
                          "2 from_groundwater 3 1 0.5 0.1\n");
}

// The forest's roots deepen every day and the soils start wet: the soil
// model's root zone is rescaled at each midnight, and part of each subbasin
// is saturated, where a step's exchange with the root zone starts from the
// store the step before left after its water input.
void deepen_roots_and_wet_soils(const TempDir& dir) {
    const std::string path = dir.file("run.ctl");
    apptest::replace_text(path, "  RootDepth = 1.2 1.2 1.2 1.2 1.2;\n", "  RootDepth = 0.4 1.2 1.2 1.2 0.4;\n");
    apptest::replace_text(path, "0.5 0.5     SDini", "0.1 0.1     SDini");
}

// The radiation and the temperature corrected by slope, aspect and shading,
// recomputed every third step and held in between.
void switch_on_held_radiation_correction(const TempDir& dir) {
    apptest::replace_text(dir.file("run.ctl"),
                          "[radiation_correction]\n0      # no correction of radiation by slope and aspect\n1440   # "
                          "time interval in minutes\n",
                          "[radiation_correction]\n1\n60\n2\ncorr_temperature.asc\n0\n2.0\nradiation_correction.asc\n"
                          "0\nshadow.asc\n0\n3      # recomputed every third step\n4\n");
}

// What a case switches on beside the fixture's own processes.
enum class Extra {
    None,
    IrrigationFromRivers,       // switch_on_irrigation(1)
    IrrigationFromGroundwater,  // switch_on_irrigation(2)
    GrowingRoots,               // TOPMODEL: deepen_roots_and_wet_soils
    // Daily statistics (rows of 24 steps) and, from 30 January with the
    // steps ending at the hour after their stamp, grids summed and averaged
    // over the month, the day and the run, with the run's extremes.
    Periods,
    HeldCorrection,  // switch_on_held_radiation_correction
};

struct ChainCase {
    const char* name;
    const char* program;
    const char* fixture;
    bool routing;
    std::vector<int> seams;  // first hours of the runs after the first
    bool flows = false;      // surface routing and groundwater on
    Extra extra = Extra::None;
};

constexpr int kPeriodsFirstDay = 29;  // 30 January 2000: the month ends at hour 47

// Every statistic's rows of 24 steps in place of one step; with
// `gridPeriods` also grids summed and averaged over the month, the day and
// the run and the run's extremes, the steps ending an hour after their stamp
// (so that hour 23 ends a day).
void switch_on_periods(const TempDir& dir, bool gridPeriods) {
    const std::string path = dir.file("run.ctl");
    std::string s = read_file(path);
    s = std::regex_replace(s, std::regex(R"((\.stat[ \t]+[1-9]|statcode = [1-9])001\b)"), "$01024");  // group 1, then 024
    if (gridPeriods) {
        replace_every(s, "0      # minutes from a record's time stamp to the end of its step",
                      "60     # minutes from a record's time stamp to the end of its step");
        replace_every(s, "\npet.asc\n0\n", "\npet.asc\n370\n");
        replace_every(s, "\netr.asc\n0\n", "\netr.asc\n50\n");
        replace_every(s, "\nrain.asc\n0\n", "\nrain.asc\n80\n");
    }
    write_file(path, s);
}

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainRun : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainRun, EndsWhereTheUnbrokenRunEnds) {
    const ChainCase& c = GetParam();
    TempDir whole, chain;
    const bool periods = c.extra == Extra::Periods;
    const bool gridPeriods = periods && std::string(c.fixture) == "varivazu_chain";
    const int firstDay = gridPeriods ? kPeriodsFirstDay : 0;
    for (const TempDir* d : {&whole, &chain}) {
        apptest::copy_test_case(*d, c.fixture);
        if (c.flows) switch_on_surface_routing_and_groundwater(*d);
        if (c.extra == Extra::IrrigationFromRivers) switch_on_irrigation(*d, 1);
        if (c.extra == Extra::IrrigationFromGroundwater) switch_on_irrigation(*d, 2);
        if (c.extra == Extra::GrowingRoots) deepen_roots_and_wet_soils(*d);
        if (periods) switch_on_periods(*d, gridPeriods);
        if (c.extra == Extra::HeldCorrection) switch_on_held_radiation_correction(*d);
        write_chain_weather(*d, firstDay);
    }
    const std::string base = read_file(whole.file("run.ctl"));
    const std::set<std::string> inputs = files_in(whole.path());
    write_chain_control(whole, base, 0, kHours, c.routing, firstDay);
    RunResult a = run_chain_link(c.program, whole);
    ASSERT_EQ(a.exitCode & 255, 0) << a.output;
    if (gridPeriods) {  // the month's, a day's and the run's grids
        const std::set<std::string> made = files_in(whole.path());
        std::string all;
        for (const std::string& name : made) all += name + " ";
        for (const char* name : {"pet_200001.mit", "pet.min", "pet.max", "etr.mit",
                                 "rain_000001.31m"}) {
            EXPECT_TRUE(made.count(name)) << name << " not among " << all;
        }
    }

    std::vector<int> bounds = {0};
    bounds.insert(bounds.end(), c.seams.begin(), c.seams.end());
    bounds.push_back(kHours);
    std::map<std::string, std::string> statistics;  // the first run's file, then each run's rows
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        write_chain_control(chain, base, bounds[k], bounds[k + 1], c.routing, firstDay);
        RunResult r = run_chain_link(c.program, chain);
        ASSERT_EQ(r.exitCode & 255, 0) << r.output;
        if (k > 0) {
            EXPECT_EQ(r.output.find("starts its running values afresh"), std::string::npos) << r.output;
        }
        for (const std::string& name : files_in(chain.path())) {
            const size_t header = per_run_header_lines(name);
            if (header == 0) continue;
            const std::string text = read_file(chain.file(name));
            statistics[name] += k == 0 ? text : rows_after_header(text, header);
        }
    }
    const std::set<std::string> written = files_in(chain.path());
    for (const std::string& name : files_in(whole.path())) {
        // the log, the diagnostics and the compiled control file name the run's own dates; the set-up's
        // grids beside the inputs (".intern.fk": the root zone's capacity the soil table gives on a run's
        // first day) are made afresh by each run
        if (inputs.count(name) || name.rfind("modell", 0) == 0 || name.find(".intern") != std::string::npos ||
            name == "Tarnu_Diag.xml")
            continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(written.count(name));
        const std::string expected = read_file(whole.file(name));
        if (statistics.count(name))
            EXPECT_TRUE(statistics[name] == expected) << statistics[name] << "\n--- unbroken:\n" << expected;
        else
            EXPECT_TRUE(read_file(chain.file(name)) == expected);
    }
}

// Seams: 24, 48 and 72 at midnight (the land use of a new day), 27 at night,
// 41 and 47 in the storm (rain on snow, snow on the canopy), 60 in the dry
// spell in daylight; 24 and 41 also with surface routing and groundwater on;
// 37 (a day of irrigation) and 48 (before one) with irrigation from the rivers,
// 37 and 60 (the dry spell) with irrigation from groundwater;
// 36 at noon and 60 with the forest's roots deepening every day.
// With rows of 24 steps a seam off the rows' ends leaves a row open, which
// the next run goes on filling.
// 34 and 59 in daylight, a step after the radiation correction's recomputation
// (every third step from the first).
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainRun,
    ::testing::Values(ChainCase{"Topmodel_RoutingOn_FourRuns", "tarnuvco64", "topmodel_chain", true, {27, 47, 72}},
                      ChainCase{"Topmodel_RoutingOff_ThreeRuns", "tarnuvco64", "topmodel_chain", false, {24, 41}},
                      ChainCase{"Topmodel_GrowingRoots_ThreeRuns", "tarnuvco64", "topmodel_chain", true, {36, 60}, false,
                                Extra::GrowingRoots},
                      ChainCase{"Varivazu_RoutingOn_ThreeRuns", "tarnuvzo64", "varivazu_chain", true, {48, 60}},
                      ChainCase{"Varivazu_RoutingOff_FourRuns", "tarnuvzo64", "varivazu_chain", false, {27, 41, 72}},
                      ChainCase{"Varivazu_SurfaceRoutingGroundwater_ThreeRuns", "tarnuvzo64", "varivazu_chain", true,
                                {24, 41}, true},
                      ChainCase{"Varivazu_IrrigationFromRivers_ThreeRuns", "tarnuvzo64", "varivazu_chain", true,
                                {37, 48}, false, Extra::IrrigationFromRivers},
                      ChainCase{"Varivazu_IrrigationFromGroundwater_ThreeRuns", "tarnuvzo64", "varivazu_chain", true,
                                {37, 60}, true, Extra::IrrigationFromGroundwater},
                      // the rows of 24 steps and the grids' periods open at the seams; 24 ends a row, 48
                      // the month of the grids
                      ChainCase{"Varivazu_DailyRowsMonthlyGrids_FourRuns", "tarnuvzo64", "varivazu_chain", true,
                                {24, 41, 60}, false, Extra::Periods},
                      ChainCase{"Varivazu_DailyRowsMonthlyGrids_AtTheMonthsEnd", "tarnuvzo64", "varivazu_chain",
                                false, {27, 48}, false, Extra::Periods},
                      ChainCase{"Topmodel_DailyRows_ThreeRuns", "tarnuvco64", "topmodel_chain", true, {30, 72},
                                false, Extra::Periods},
                      ChainCase{"Varivazu_HeldRadiationCorrection_ThreeRuns", "tarnuvzo64", "varivazu_chain", true,
                                {34, 59}, false, Extra::HeldCorrection},
                      ChainCase{"Topmodel_HeldRadiationCorrection_ThreeRuns", "tarnuvco64", "topmodel_chain", true,
                                {34, 59}, false, Extra::HeldCorrection}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The running values read back are checked like every other state value,
// and a state file of an older run that lacks their blocks starts them afresh.
TEST(ChainRunState, RunningValuesAreCheckedAndMayBeMissing) {
    struct Edit {
        const char* name;
        std::string from, to;  // the nth line holding `from` becomes `to` in place of it
        int code;
        std::string message;
        int nth = 1;
    };
    // The land-use grids in the order written, three rows each (the first wholly in the catchment).
    const auto landuse_row = [](int grid) { return 3 * grid + 1; };
    const std::string landuse = " of the block [landuse_of_the_day] in file storage.txt (line ";
    const std::string sunshine = " of the block [evapotranspiration_sunshine] in file storage.txt (line ";
    const std::string canopy = " of the block [canopy_snow_temperatures] in file storage.txt (line ";
    const std::vector<Edit> edits = {
        {"sunshine not a number", "(SSDTemp)", "nan 0 0 (SSDTemp)", 71,
         "error reading SSDTemp of the block [evapotranspiration_sunshine] in file storage.txt (line "},
        {"daylight flag out of range", "(daylight steps, in daylight)", "3 2 (daylight steps, in daylight)", 71,
         "error reading in daylight of the block [evapotranspiration_sunshine] in file storage.txt (line "},
        {"temperature infinite", "(hourly air temperature)", "inf 1 1 (hourly air temperature)", 71,
         "error reading hourly air temperature of the block [canopy_snow_temperatures] in file storage.txt"},
        {"land use of another grid", "(rows and columns of land-use grid)", "1 4 3 (rows and columns of land-use grid)",
         71, "rows and columns of land-use grid of the block [landuse_of_the_day] in file storage.txt (line "},
        {"older state file", "", "", 0,
         "the state file storage.txt holds no block [evapotranspiration_sunshine]; "},
        // Values no run writes: each within its physical range or refused.
        {"albedo of 5", "(land-use grid)", "5 5 5 (land-use grid)", 71,
         "error reading land-use grid" + landuse + "47): 5 lies outside its range", landuse_row(0)},
        {"leaf area of 1e300", "(land-use grid)", "1e300 1e300 1e300 (land-use grid)", 71,
         "error reading land-use grid" + landuse, landuse_row(4)},
        {"root depth of -3", "(land-use grid)", "-3 -3 -3 (land-use grid)", 71,
         "error reading land-use grid" + landuse, landuse_row(2)},
        {"vegetation cover above the table's", "(land-use grid)", "0.97 0.97 0.97 (land-use grid)", 71,
         "error reading land-use grid" + landuse, landuse_row(3)},
        {"vegetation start on day 400", "(land-use grid)", "400 400 400 (land-use grid)", 71,
         "error reading land-use grid" + landuse, landuse_row(8)},
        {"mean sunshine of -5", "(SSDTemp)", "-5 -5 -5 (SSDTemp)", 71, "error reading SSDTemp" + sunshine},
        {"mean sunshine of 50", "(SSDTemp)", "50 50 50 (SSDTemp)", 71, "error reading SSDTemp" + sunshine},
        {"two billion daylight steps", "(daylight steps, in daylight)",
         "2000000000 0 (daylight steps, in daylight)", 71, "error reading daylight steps" + sunshine},
        {"canopy air of -500 degC", "(hourly air temperature)", "-500 -500 -500 (hourly air temperature)", 71,
         "error reading hourly air temperature" + canopy},
        {"latest hour a year after the start", "(hourly temperatures, date of the latest)",
         "24 0 23 1 1 2001 (hourly temperatures, date of the latest)", 0,
         "the state file storage.txt holds the hourly air temperatures up to 2001-1-1 23:00, not up to the run's "
         "first step; "},
        {"latest hour a day before the hour before the start", "(hourly temperatures, date of the latest)",
         "24 0 23 31 12 1999 (hourly temperatures, date of the latest)", 0,
         "the state file storage.txt holds the hourly air temperatures up to 1999-12-31 23:00, not up to the run's "
         "first step; "},
    };
    TempDir first;
    apptest::copy_test_case(first, "topmodel_chain");
    write_chain_weather(first);
    const std::string base = read_file(first.file("run.ctl"));
    write_chain_control(first, base, 0, 24, false);
    ASSERT_EQ(run_chain_link("tarnuvco64", first).exitCode & 255, 0);
    const std::string state = read_file(first.file("storage.txt"));
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        std::string edited = state;
        if (e.from.empty()) {
            // the soil and infiltration blocks only, as an older run wrote them
            edited = edited.substr(0, edited.find("[landuse_of_the_day]"));
        } else {
            size_t at = edited.find(e.from);
            for (int n = 1; n < e.nth && at != std::string::npos; ++n) at = edited.find(e.from, at + 1);
            ASSERT_NE(at, std::string::npos);
            const size_t begin = edited.rfind('\n', at) + 1;
            edited.replace(begin, at + e.from.size() - begin, e.to);
        }
        RunResult r = run_from_edited_state("tarnuvco64", first, "storage.txt", edited, base, 24, 26, false);
        EXPECT_EQ(r.exitCode & 255, e.code) << r.output;
        EXPECT_NE(r.output.find(e.message), std::string::npos) << r.output;
    }
}

}  // namespace

namespace {

// The running values tied to the clock or the calendar: the land use of the
// day, the sunshine of the daylight hours, the canopy's air of the last day,
// the held radiation correction, the statistics' open rows and the grids'
// periods.
const char* const kClockTiedBlocks[] = {"[landuse_of_the_day]",     "[evapotranspiration_sunshine]",
                                        "[canopy_snow_temperatures]", "[radiation_correction_held]",
                                        "[statistics_open_rows]",   "[grid_output_periods]"};

// A run that does not continue the run that wrote its state (a gap, or a
// state of a later date, as a spin-up takes the state of its own end) starts
// the clock-tied values afresh: it gives every file of the same run from that
// state with their blocks cut out, and says so.
TEST(ChainRunState, ARunThatDoesNotContinueItsStateStartsTheClockTiedValuesAfresh) {
    struct Case {
        const char* name;
        const char* program;
        const char* fixture;
        const char* stateFile;
        int writerEnd;            // the run that writes the state: hours 0..writerEnd-1
        int first, last;          // the run from it
        Extra extra = Extra::None;
        bool checked = false;     // a sunshine of -5 in the block not taken is refused all the same
    };
    const Case cases[] = {
        // ends at 22:00 of the first day, the next starts at 3:00 of the second
        {"gap across midnight", "tarnuvzo64", "varivazu_chain", "storage.txt_0", 23, 27, 40},
        {"gap across midnight, TOPMODEL", "tarnuvco64", "topmodel_chain", "storage.txt", 23, 27, 40},
        {"gap, held radiation correction", "tarnuvzo64", "varivazu_chain", "storage.txt_0", 23, 27, 40,
         Extra::HeldCorrection},
        // the state of 2 January 23:00 read by a run of 1 January
        {"state of a later date", "tarnuvzo64", "varivazu_chain", "storage.txt_0", 48, 0, 24, Extra::None, true},
        {"state of a later date, TOPMODEL", "tarnuvco64", "topmodel_chain", "storage.txt", 48, 0, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir writer;
        apptest::copy_test_case(writer, c.fixture);
        if (c.extra == Extra::HeldCorrection) switch_on_held_radiation_correction(writer);
        write_chain_weather(writer);
        const std::string base = read_file(writer.file("run.ctl"));
        write_chain_control(writer, base, 0, c.writerEnd, true);
        ASSERT_EQ(run_chain_link(c.program, writer).exitCode & 255, 0);
        const std::string state = read_file(writer.file(c.stateFile));
        std::string fresh = state;
        for (const char* block : kClockTiedBlocks) {
            const size_t at = fresh.find(std::string(block) + "\n");
            if (at != std::string::npos) fresh.erase(at, fresh.find("\n\n", at) + 2 - at);
        }
        ASSERT_NE(fresh, state);
        TempDir runs[2];
        RunResult results[2];
        for (int k = 0; k < 2; ++k) {
            for (const std::string& name : files_in(writer.path()))
                std::filesystem::copy_file(writer.file(name), runs[k].file(name));
            write_file(runs[k].file(c.stateFile), k == 0 ? state : fresh);
            write_chain_control(runs[k], base, c.first, c.last, true);
            if (c.first == 0) {  // a run of the first hours that reads a state all the same
                std::string control = read_file(runs[k].file("run.ctl"));
                replace_every(control, "0      # states read", "1      # states read");
                write_file(runs[k].file("run.ctl"), control);
            }
            results[k] = run_chain_link(c.program, runs[k]);
            ASSERT_EQ(results[k].exitCode & 255, 0) << results[k].output;
        }
        EXPECT_NE(results[0].output.find("the block [landuse_of_the_day] of the state file "), std::string::npos)
            << results[0].output;
        EXPECT_NE(results[0].output.find(", so it does not continue that run: the land use of the day starts afresh"),
                  std::string::npos)
            << results[0].output;
        for (const std::string& name : files_in(runs[1].path())) {
            if (name.rfind("modell", 0) == 0 || name == "Tarnu_Diag.xml") continue;
            SCOPED_TRACE(name);
            EXPECT_TRUE(read_file(runs[0].file(name)) == read_file(runs[1].file(name)));
        }
        EXPECT_EQ(files_in(runs[0].path()), files_in(runs[1].path()));
        if (c.checked) {
            std::string bad = state;
            const size_t at = bad.find("(SSDTemp)");
            ASSERT_NE(at, std::string::npos);
            const size_t begin = bad.rfind('\n', at) + 1;
            bad.replace(begin, at - begin, "-5 -5 -5 ");
            write_file(runs[0].file(c.stateFile), bad);
            const RunResult r = run_chain_link(c.program, runs[0]);
            EXPECT_EQ(r.exitCode & 255, 71) << r.output;
            EXPECT_NE(r.output.find("error reading SSDTemp of the block [evapotranspiration_sunshine] in file "),
                      std::string::npos)
                << r.output;
        }
    }
}

}  // namespace

namespace {

// The irrigation amounts read back are checked (a cell of a subbasin holds
// 0 mm or more, below a column of 10 km; a grid of the run's rows and
// columns), and a state file of an older run that lacks them starts afresh.
TEST(ChainRunState, IrrigationAmountsAreCheckedAndMayBeMissing) {
    struct Edit {
        const char* name;
        std::string label;   // the first number of the first line ending in it is replaced
        std::string number;  // empty: the block left out
        int code;
        std::string message;
    };
    const std::string prefix = "error reading irrigation amount of the block [irrigation_amounts] in file storage.txt_0 (line ";
    const std::vector<Edit> edits = {
        {"negative", "(irrigation amount)", "-0.5", 71, prefix},
        {"beyond any column", "(irrigation amount)", "1e300", 71, prefix},
        {"not a number", "(irrigation amount)", "nan", 71, prefix},
        {"another grid", "(rows and columns of irrigation amount)", "2", 71,
         "error reading rows and columns of irrigation amount of the block [irrigation_amounts] in file storage.txt_0"},
        {"older state file", "", "", 0, "the state file storage.txt_0 holds no block [irrigation_amounts]; "},
    };
    TempDir first;
    apptest::copy_test_case(first, "varivazu_chain");
    switch_on_surface_routing_and_groundwater(first);
    switch_on_irrigation(first, 2);
    write_chain_weather(first);
    const std::string base = read_file(first.file("run.ctl"));
    write_chain_control(first, base, 0, 24, true);
    ASSERT_EQ(run_chain_link("tarnuvzo64", first).exitCode & 255, 0);
    const std::string state = read_file(first.file("storage.txt_0"));
    const size_t block = state.find("[irrigation_amounts]");
    ASSERT_NE(block, std::string::npos) << state;
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        std::string edited = state;
        if (e.label.empty()) {
            edited.erase(block, edited.find("\n\n", block) + 2 - block);
        } else {
            const size_t at = edited.find(e.label, block);
            ASSERT_NE(at, std::string::npos);
            const size_t begin = edited.rfind('\n', at) + 1;
            edited.replace(begin, edited.find(' ', begin) - begin, e.number);
        }
        RunResult r = run_from_edited_state("tarnuvzo64", first, "storage.txt_0", edited, base, 24, 26, true);
        EXPECT_EQ(r.exitCode & 255, e.code) << r.output;
        EXPECT_NE(r.output.find(e.message), std::string::npos) << r.output;
    }
}

// The statistics' open rows and the grids' periods read back are checked like
// every other state value; a state file without them, or of another period,
// starts them afresh.
TEST(ChainRunState, OpenRowsAndPeriodsAreCheckedAndMayBeMissing) {
    struct Edit {
        const char* name;
        std::string label;  // the line whose label begins so
        size_t number;      // which of its numbers, from 0
        std::string value;  // "": the blocks cut off, as an older run wrote the file
        int code;
        std::string message;
    };
    const std::string rows = "(mode, steps per row, zones, steps in the open row of pet.stat)";
    const std::string block = " of the block [statistics_open_rows] in file storage.txt_0 (line ";
    const std::vector<Edit> edits = {
        {"open row as long as a row", rows, 3, "24", 71, "error reading steps in the open row" + block},
        {"open row of negative steps", rows, 3, "-1", 71, "error reading steps in the open row" + block},
        {"value sum not a number", "(value sums)", 1, "nan", 71, "error reading value sum" + block},
        {"weight sum infinite", "(weight sums)", 0, "inf", 71, "error reading weight sum" + block},
        {"month of the end beyond 12", "(end of the run", 1, "13", 71,
         "error reading month of the end of the run" + block},
        {"period's steps negative", "(tens, minimum, maximum, steps of the period, extremes started of pot_transpiration0)", 3, "-2",
         71, "error reading steps of the period of the block [grid_output_periods] in file storage.txt_0 (line "},
        {"minimum not a number", "(minimum)", 0, "nan", 71,
         "error reading minimum of the block [grid_output_periods] in file storage.txt_0 (line "},
        {"another period", "(end of the run", 2, "20", 0,
         "of the state file storage.txt_0 was written by a run that ended 2000-1-20 "},
        {"older state file", "", 0, "", 0, "the state file storage.txt_0 holds no block [statistics_open_rows]; "},
    };
    TempDir first;
    apptest::copy_test_case(first, "varivazu_chain");
    switch_on_periods(first, true);
    write_chain_weather(first, kPeriodsFirstDay);
    const std::string base = read_file(first.file("run.ctl"));
    write_chain_control(first, base, 0, 30, false, kPeriodsFirstDay);
    ASSERT_EQ(run_chain_link("tarnuvzo64", first).exitCode & 255, 0);
    const std::string state = read_file(first.file("storage.txt_0"));
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        std::string edited = state;
        if (e.value.empty()) {
            edited = edited.substr(0, edited.find("[statistics_open_rows]"));
        } else {
            const size_t at = edited.find(e.label);
            ASSERT_NE(at, std::string::npos) << e.label;
            const size_t begin = edited.rfind('\n', at) + 1;
            std::istringstream numbers(edited.substr(begin, at - begin));
            std::vector<std::string> words{std::istream_iterator<std::string>(numbers), {}};
            ASSERT_LT(e.number, words.size());
            words[e.number] = e.value;
            std::string line;
            for (const std::string& w : words) line += w + " ";
            edited.replace(begin, at - begin, line);
        }
        RunResult r = run_from_edited_state("tarnuvzo64", first, "storage.txt_0", edited, base, 30, 32, false, kPeriodsFirstDay);
        EXPECT_EQ(r.exitCode & 255, e.code) << r.output;
        EXPECT_NE(r.output.find(e.message), std::string::npos) << r.output;
    }
}

}  // namespace
