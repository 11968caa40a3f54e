// Runs in a chain, in one folder, each from the state file the run before it
// wrote, end where the unbroken run ends: every file compared byte for byte
// (the statistics row by row, each run writing the rows of its own hours).
// The seams fall at midnight (the land use of the new day), at night (the
// mean sunshine of the last daylight hours), in a storm and in a dry spell,
// and while snow lies on the canopy (the air temperatures of the last hours).
// With surface routing and groundwater on, the surface water travels in the
// state file and the groundwater heads in their grids, read back by the next run.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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
#include "tests/app/chain_support.h"

using namespace testsupport;
using namespace chaintest;
using apptest::files_in;
using apptest::rows_after_header;

namespace {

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
// recomputed every `interval`-th step and held in between; with `outputs`
// the correction is written every step with its monthly mean and the run's
// extremes, the corrected temperature's monthly mean and minimum and the
// shadow's extremes.
void switch_on_held_radiation_correction(const TempDir& dir, int interval, bool outputs) {
    apptest::replace_text(dir.file("run.ctl"),
                          "[radiation_correction]\n0      # no correction of radiation by slope and aspect\n1440   # "
                          "time interval in minutes\n",
                          std::string("[radiation_correction]\n1\n60\n2\ncorr_temperature.asc\n") +
                              (outputs ? "170" : "0") + "\n2.0\nradiation_correction.asc\n" +
                              (outputs ? "372" : "0") + "\nshadow.asc\n" + (outputs ? "300" : "0") + "\n" +
                              std::to_string(interval) + "      # recomputed every n-th step\n4\n");
}

// Heat transfer with the heat the water carries (method 12): each step
// starts from the layer fluxes of the step before.
void switch_on_advective_heat(const TempDir& dir) {
    const std::string path = dir.file("run.ctl");
    write_file(path, read_file(path) +
                         "\n[heat_transfer]\n1\n12\n0\n0\n11.5\n-0.0065\n800\n1450\n2.5\n1e-10\n0.5562\n2.22\n"
                         "4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n0.7\n1.0\ntemperature.txt\n"
                         "soil_temperature.stat 2001\ntsoi\n3\nthaw_depth.asc\n3\nsoil_se\n3\n");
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
    // Periods with the held correction's grids written every step, summed
    // into the month's mean and the run's extremes
    HeldCorrectionPeriods,
    // Every grid written as netCDF (WriteNetcdfGrids = 1), the state grids
    // as "<name>.nc", read back by the next run
    NetcdfGrids,
    AdvectiveHeat,   // switch_on_advective_heat
    // the glacier fixture's heat by method 0 (the explicit scheme, which
    // writes of its heat outputs the temperatures alone, its state)
    HeatMethodZero,
    // with surface routing on: its flow path method 3 (the slope of the water
    // surface, the flow split between neighbours)
    SurfaceWaterSlopes,
};

// Every grid and stack written as netCDF.
void switch_on_netcdf_grids(const TempDir& dir) {
    apptest::replace_text(dir.file("run.ctl"), "WriteDoubleGrids = 1\n", "WriteDoubleGrids = 1\nWriteNetcdfGrids = 1\n");
}

struct ChainCase {
    const char* name;
    const char* program;
    const char* fixture;
    bool routing;
    std::vector<int> seams;  // first hours of the runs after the first
    bool flows = false;      // surface routing and groundwater on
    Extra extra = Extra::None;
    int recompute = 3;       // the held radiation correction's interval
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

// The month's mean, minimum and maximum of the held correction are those of
// the grids written at each of the month's steps, recomputed or held
// (January's 48 steps from 30 January 00:00, dated by their stamps).
void expect_month_of_held_correction(const TempDir& whole, const std::set<std::string>& made, const std::string& all) {
    for (const char* name : {"radiation_correction_200001.mit", "radiation_correction.min", "radiation_correction.max",
                             "corr_temperature_200001.mit", "corr_temperature.min", "shadow.min", "shadow.max"})
        EXPECT_TRUE(made.count(name)) << name << " not among " << all;
    std::vector<double> sum, least, most;
    int steps = 0;
    const std::regex dated(R"(radiation_correction_(\d{8})\.\d{4})");
    std::smatch m;
    for (const std::string& name : made) {
        if (!std::regex_match(name, m, dated)) continue;
        const std::vector<double> cells = apptest::binary_grid_cells(whole.file(name));
        ASSERT_FALSE(cells.empty()) << name;
        if (sum.empty()) {
            sum.assign(cells.size(), 0.0);
            least = most = cells;
        }
        ASSERT_EQ(cells.size(), sum.size()) << name;
        for (size_t k = 0; k < cells.size(); ++k) {
            least[k] = std::min(least[k], cells[k]);
            most[k] = std::max(most[k], cells[k]);
            if (m[1].str().compare(0, 6, "200001") == 0) sum[k] += cells[k];
        }
        if (m[1].str().compare(0, 6, "200001") == 0) ++steps;
    }
    ASSERT_EQ(steps, 48);
    const std::vector<double> mean = apptest::binary_grid_cells(whole.file("radiation_correction_200001.mit"));
    const std::vector<double> lowest = apptest::binary_grid_cells(whole.file("radiation_correction.min"));
    const std::vector<double> highest = apptest::binary_grid_cells(whole.file("radiation_correction.max"));
    ASSERT_EQ(mean.size(), sum.size());
    ASSERT_EQ(lowest.size(), sum.size());
    ASSERT_EQ(highest.size(), sum.size());
    bool varies = false;
    for (size_t k = 0; k < sum.size(); ++k) {
        if (least[k] == -9999.0) continue;  // outside the subbasins
        EXPECT_NEAR(mean[k], sum[k] / steps, 1e-12 * std::fabs(sum[k] / steps)) << "cell " << k;
        EXPECT_EQ(lowest[k], least[k]) << "cell " << k;
        EXPECT_EQ(highest[k], most[k]) << "cell " << k;
        varies = varies || least[k] != most[k];
    }
    EXPECT_TRUE(varies);  // the sun rose and set over the month's steps
}

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainRun : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainRun, EndsWhereTheUnbrokenRunEnds) {
    const ChainCase& c = GetParam();
    if (c.extra == Extra::NetcdfGrids && !have_tool("ncdump")) GTEST_SKIP() << "ncdump is not installed";
    TempDir whole, chain;
    const bool heldCorrection = c.extra == Extra::HeldCorrection || c.extra == Extra::HeldCorrectionPeriods;
    const bool periods = c.extra == Extra::Periods || c.extra == Extra::HeldCorrectionPeriods;
    const bool gridPeriods = periods && std::string(c.fixture) == "varivazu_chain";
    const int firstDay = gridPeriods ? kPeriodsFirstDay : 0;
    for (const TempDir* d : {&whole, &chain}) {
        apptest::copy_test_case(*d, c.fixture);
        if (c.flows) switch_on_surface_routing_and_groundwater(*d);
        if (c.extra == Extra::IrrigationFromRivers) switch_on_irrigation(*d, 1);
        if (c.extra == Extra::IrrigationFromGroundwater) switch_on_irrigation(*d, 2);
        if (c.extra == Extra::GrowingRoots) deepen_roots_and_wet_soils(*d);
        if (c.extra == Extra::NetcdfGrids) switch_on_netcdf_grids(*d);
        if (periods) switch_on_periods(*d, gridPeriods);
        if (heldCorrection)
            switch_on_held_radiation_correction(*d, c.recompute, c.extra == Extra::HeldCorrectionPeriods);
        if (c.extra == Extra::AdvectiveHeat) switch_on_advective_heat(*d);
        if (c.extra == Extra::HeatMethodZero)
            apptest::replace_text(d->file("run.ctl"), "11     # method of heat transfer modelling: implicit\n",
                                  "0      # method of heat transfer modelling\n");
        if (c.extra == Extra::SurfaceWaterSlopes)
            apptest::replace_text(d->file("run.ctl"), "[SurfaceRoutingModel]\n1\n60\n2\n",
                                  "[SurfaceRoutingModel]\n1\n60\n3\n");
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
        if (c.extra == Extra::HeldCorrectionPeriods)
            expect_month_of_held_correction(whole, made, all);
    }

    EXPECT_EQ(chain_differences(c.program, whole, chain, base, inputs, c.seams, c.routing, firstDay),
              std::vector<std::string>{});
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
// 41 and 53 with heat transfer that the water's flow carries, and with surface
// routing along the slope of the water surface.
// The glacier fixture: its yearly update at hour 47 (2 January, 23:00) makes
// new glacier cells in two subbasins that had none.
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
                                {34, 59}, false, Extra::HeldCorrection},
                      // every fifth step: the month ends at 47 and the run at 95, the first run at 35 on a
                      // recomputation and the second at 43 between two
                      // the state grids and stacks written as netCDF, the snow on the canopy at 41
                      ChainCase{"Varivazu_NetcdfStateGrids_ThreeRuns", "tarnuvzo64", "varivazu_chain", true, {24, 41},
                                false, Extra::NetcdfGrids},
                      ChainCase{"Topmodel_NetcdfStateGrids_ThreeRuns", "tarnuvco64", "topmodel_chain", true, {27, 47},
                                false, Extra::NetcdfGrids},
                      ChainCase{"Varivazu_HeldCorrectionMonthlyMean_EveryFifth", "tarnuvzo64", "varivazu_chain",
                                false, {36, 44}, false, Extra::HeldCorrectionPeriods, 5},
                      // every fourth step: the first run ends at 32 on a recomputation, the second at 58 and the
                      // unbroken run at 95 between two
                      ChainCase{"Varivazu_HeldCorrectionMonthlyMean_EveryFourth", "tarnuvzo64", "varivazu_chain",
                                true, {33, 59}, false, Extra::HeldCorrectionPeriods, 4},
                      // the glacier's yearly update in the step of hour 47 alone, then in the middle run
                      ChainCase{"Varivazu_GlacierUpdate_AtTheUpdate", "tarnuvzo64", "glacier_chain", true, {47, 48}},
                      ChainCase{"Varivazu_GlacierUpdate_AroundTheUpdate", "tarnuvzo64", "glacier_chain", true,
                                {41, 60}},
                      // the snow layers' temperatures and the soil's carried over by heat method 0
                      ChainCase{"Varivazu_LayeredSnowHeatMethod0_TwoRuns", "tarnuvzo64", "glacier_chain", true, {41},
                                false, Extra::HeatMethodZero},
                      // 41 in the storm (the water carries heat down), 53 in the dry spell
                      ChainCase{"Varivazu_AdvectiveHeat_ThreeRuns", "tarnuvzo64", "varivazu_chain", true, {41, 53},
                                false, Extra::AdvectiveHeat},
                      ChainCase{"Varivazu_SurfaceWaterSlopes_ThreeRuns", "tarnuvzo64", "varivazu_chain", true,
                                {41, 53}, true, Extra::SurfaceWaterSlopes}),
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
        // The radiation correction held from its last recomputation: a ratio
        // capped at 5, a beam below the sun's over the step.
        {"held radiation correction of 1e300", "(radiation correction)", "1e300 1e300 1e300 (radiation correction)",
         71, "error reading radiation correction of the block [radiation_correction_held] in file storage.txt (line "},
        {"held effective beam of -1", "(effective beam)", "-1 -1 -1 (effective beam)", 71,
         "error reading effective beam of the block [radiation_correction_held] in file storage.txt (line "},
    };
    TempDir first;
    apptest::copy_test_case(first, "topmodel_chain");
    switch_on_held_radiation_correction(first, 3, false);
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
        if (c.extra == Extra::HeldCorrection) switch_on_held_radiation_correction(writer, 3, false);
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

// A run that continues its state at the very next step takes from it only
// what its own control file would have kept the same: an output switched on
// since (write code 0 or rows of one step before) starts afresh and says so;
// the land use of the day made by another land-use table is made afresh by
// this run's, as when the block is missing; a state of steps of another
// length is refused by name, whichever module's block would count in steps.
TEST(ChainRunState, AContinuingRunTakesOnlyWhatItsOwnControlFileKeeps) {
    struct Case {
        const char* name;
        const char* program;
        const char* fixture;
        bool flows;  // surface routing and groundwater on
        std::vector<std::pair<std::string, std::string>> edits;  // of the continuing run's control file
        bool everyStep = false;  // every section's 60-minute interval doubled
        int code = 0;
        std::vector<std::string> words;
        const char* afresh = nullptr;  // the block whose values it must not take
    };
    const std::pair<std::string, std::string> grassLai = {"100 150 250 300 0.5 3.0 3.5 1.0",
                                                          "100 150 250 300 0.75 4.5 5.25 1.5"};
    const std::vector<Case> cases = {
        {"a grid's monthly mean switched on", "tarnuvzo64", "varivazu_chain", false,
         {{"\npet.asc\n0\n", "\npet.asc\n370\n"}}, false, 0,
         {"the grid pot_transpiration0 has no period in the block [grid_output_periods] of the state file",
          "its periods and extremes start afresh"}},
        {"a statistic's daily rows switched on", "tarnuvzo64", "varivazu_chain", false,
         {{"pet.stat 4001", "pet.stat 4024"}}, false, 0,
         {"the statistic pet.stat has no open row in the block [statistics_open_rows] of the state file",
          "its rows start afresh"}},
        {"the grassland's leaf area 1.5 times", "tarnuvzo64", "varivazu_chain", false, {grassLai}, false, 0,
         {"the block [landuse_of_the_day] of the state file storage.txt_0 holds land-use parameters that this run's "
          "land-use table does not give (LAI of layer 1 in the cell at row ",
          "the land use of the day starts afresh"},
         "[landuse_of_the_day]"},
        {"the grassland's leaf area 1.5 times, TOPMODEL", "tarnuvco64", "topmodel_chain", false, {grassLai}, false, 0,
         {"the block [landuse_of_the_day] of the state file storage.txt holds land-use parameters that this run's "
          "land-use table does not give (LAI of layer 1",
          "the land use of the day starts afresh"},
         "[landuse_of_the_day]"},
        {"steps of 120 minutes", "tarnuvzo64", "varivazu_chain", true, {}, true, 71,
         {"the state file storage.txt_0 was written by a run with steps of 60 minutes",
          "this run has steps of 120 minutes, and surface routing ([SurfaceRoutingModel]) counts its state in steps"}},
        // the soil columns spread their flow-time zones over the new steps; the
        // canopy's air of the last day, of another step, starts afresh
        {"steps of 120 minutes without surface routing", "tarnuvzo64", "varivazu_chain", false, {}, true, 0,
         {"the block [canopy_snow_temperatures] of the state file storage.txt_0 was written by a run that ended "
          "2000-1-1 12:00 with steps of 60 minutes; this run starts 2000-1-1 13:00 with steps of 120 minutes"}},
        {"steps of 120 minutes, TOPMODEL", "tarnuvco64", "topmodel_chain", false, {}, true, 71,
         {"the state file storage.txt was written by a run with steps of 60 minutes",
          "this run has steps of 120 minutes, and the soil model of [soil_model] counts its state in steps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir writer;
        apptest::copy_test_case(writer, c.fixture);
        if (c.flows) switch_on_surface_routing_and_groundwater(writer);
        write_chain_weather(writer);
        const std::string base = read_file(writer.file("run.ctl"));
        // ends at 12:00 of the first day, in the day and in the open rows
        write_chain_control(writer, base, 0, 13, true);
        ASSERT_EQ(run_chain_link(c.program, writer).exitCode & 255, 0);
        std::string changed = base;
        for (const auto& [from, to] : c.edits) replace_every(changed, from, to);
        if (c.everyStep)
            changed = std::regex_replace(changed, std::regex(R"((\[[A-Za-z_]+\]\n1[^\n]*\n)60\b)"), "$01120");
        const std::string stateFile = std::string(c.program) == "tarnuvzo64" ? "storage.txt_0" : "storage.txt";
        const std::string state = read_file(writer.file(stateFile));
        std::string without = state;
        if (c.afresh) {
            const size_t at = without.find(std::string(c.afresh) + "\n");
            ASSERT_NE(at, std::string::npos) << c.afresh;
            without.erase(at, without.find("\n\n", at) + 2 - at);
        }
        TempDir runs[2];
        RunResult results[2];
        for (int k = 0; k < (c.afresh ? 2 : 1); ++k) {
            for (const std::string& name : files_in(writer.path()))
                std::filesystem::copy_file(writer.file(name), runs[k].file(name));
            write_file(runs[k].file(stateFile), k == 0 ? state : without);
            write_chain_control(runs[k], changed, 13, 26, true);
            results[k] = run_chain_link(c.program, runs[k]);
        }
        EXPECT_EQ(results[0].exitCode & 255, c.code) << results[0].output;
        for (const std::string& w : c.words)
            EXPECT_NE(results[0].output.find(w), std::string::npos) << w << "\n" << results[0].output;
        if (!c.afresh) continue;
        ASSERT_EQ(results[1].exitCode & 255, 0) << results[1].output;
        for (const std::string& name : files_in(runs[1].path())) {
            if (name.rfind("modell", 0) == 0 || name == "Tarnu_Diag.xml") continue;
            SCOPED_TRACE(name);
            EXPECT_TRUE(read_file(runs[0].file(name)) == read_file(runs[1].file(name)));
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

// The cells' values read back are checked: the layer fluxes of advective heat
// transfer (each within a metre a second, N+1 of them on the line of their
// cell) and the velocities surface routing's iteration starts from (0 to 100
// m/s, 8 of them), the cells of the run's grid in order; a state file of an
// older run that lacks them starts afresh.
TEST(ChainRunState, CellValuesAreCheckedAndMayBeMissing) {
    struct Edit {
        const char* name;
        int word;            // of the first cell's line; -1: the block left out, -2: its blanks made tabs
        std::string number;  // empty: the word taken out
        int code;
        std::string message;
    };
    struct Block {
        const char* header;
        bool surfaceRouting;  // else advective heat
        std::vector<Edit> edits;
    };
    const std::vector<Block> blocks = {
        {"[unsatzon_layer_fluxes]", false,
         {{"a flux of 5 m/s", 3, "5", 71,
           "reading [unsatzon_layer_fluxes] in storage.txt_0 (line 62): q_down of 5 lies outside -1 to 1"},
          {"not a number", 2, "nan", 71, "error reading q_down in file storage.txt_0 (line 62): \"nan\" is no number"},
          {"a value short", 2, "", 71,
           "error reading q_down in file storage.txt_0 (line 62): \"(q_down\" is no number"},
          {"a value too many", 2, "0 0", 71,
           "reading [unsatzon_layer_fluxes] in storage.txt_0 (line 62): \"0\" follows the values of q_down"},
          {"tabs between the values", -2, "", 0, ""},
          {"another cell", 0, "77", 71, "the cell at row 77, column "},
          {"older state file", -1, "", 0, "holds no block [unsatzon_layer_fluxes]; "}}},
        {"[SurfaceRoutingVelocities]", true,
         {{"500 m/s", 4, "500", 71, "velocity of 500 lies outside 0 to 100"},
          {"a velocity below 0", 2, "-0.5", 71, "velocity of -0.5 lies outside 0 to 100"},
          {"a velocity too many", 2, "0 0", 71, "\"0\" follows the 8 velocities, where the line ends"},
          {"tabs between the velocities", -2, "", 0, ""},
          {"another cell", 1, "77", 71, ", column 77 where row "},
          {"older state file", -1, "", 0, "holds no block [SurfaceRoutingVelocities]; "}}},
    };
    for (const Block& k : blocks) {
        SCOPED_TRACE(k.header);
        TempDir first;
        apptest::copy_test_case(first, "varivazu_chain");
        if (k.surfaceRouting)
            switch_on_surface_routing_and_groundwater(first);
        else
            switch_on_advective_heat(first);
        write_chain_weather(first);
        const std::string base = read_file(first.file("run.ctl"));
        write_chain_control(first, base, 0, 24, true);
        ASSERT_EQ(run_chain_link("tarnuvzo64", first).exitCode & 255, 0);
        const std::string state = read_file(first.file("storage.txt_0"));
        const size_t block = state.find(k.header);
        ASSERT_NE(block, std::string::npos) << state;
        for (const Edit& e : k.edits) {
            SCOPED_TRACE(e.name);
            std::string edited = state;
            if (e.word == -1) {
                edited.erase(block, edited.find("\n\n", block) + 2 - block);
            } else if (e.word == -2) {
                for (size_t at = block; at < edited.find("\n\n", block); ++at)
                    if (edited[at] == ' ' && edited.find('(', at) < edited.find('\n', at)) edited[at] = '\t';
            } else {
                const size_t line = edited.find('\n', edited.find('\n', block) + 1) + 1;  // the first cell's
                size_t begin = line;
                for (int w = 0; w < e.word; ++w) begin = edited.find(' ', begin) + 1;
                const size_t end = edited.find(' ', begin);
                edited.replace(begin, e.number.empty() ? end + 1 - begin : end - begin, e.number);
            }
            RunResult r = run_from_edited_state("tarnuvzo64", first, "storage.txt_0", edited, base, 24, 26, true);
            EXPECT_EQ(r.exitCode & 255, e.code) << r.output;
            EXPECT_NE(r.output.find(e.message), std::string::npos) << r.output;
        }
    }
}

// The failure a run stopped with: the last line of its output before the
// stop that names `file`.
std::string failure_naming(const std::string& output, const std::string& file) {
    size_t end = output.find("Program aborted");
    while (end != std::string::npos && end > 0) {
        const size_t begin = output.rfind('\n', end - 1);
        const size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::string line = output.substr(from, end - from);
        if (line.find(file) != std::string::npos) return line;
        end = begin;
    }
    return std::string();
}

// Whether `text` names line `n` ("(line 12)" or "(line 12, ...").
bool names_line(const std::string& text, size_t n) {
    const std::string mark = "(line " + std::to_string(n);
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const char next = at + mark.size() < text.size() ? text[at + mark.size()] : ')';
        if (next == ')' || next == ',') return true;
    }
    return false;
}

struct DamagedValue {
    const char* block;
    const char* label;  // the number before the first label that begins so is replaced
    const char* value;  // "": taken out
};

struct DamagedStateCase {
    const char* name;
    const char* program;
    const char* fixture;
    const char* stateFile;
    void (*setUp)(const TempDir&);
    std::vector<DamagedValue> values;
    // written but not read: the snow model's block holds the glaciers' storages
    const char* unread = "[snow_model_v2]";
};

void PrintTo(const DamagedStateCase& c, std::ostream* os) { *os << c.name; }

const DamagedStateCase kDamagedStateCases[] = {
    {"Varivazu", "tarnuvzo64", "varivazu_chain", "storage.txt_0",
     [](const TempDir& d) {
         switch_on_surface_routing_and_groundwater(d);
         switch_on_irrigation(d, 2);
         switch_on_advective_heat(d);
     },
     {{"[unsatzon_model_v2]", "(QDd[", "nan"}, {"[unsatzon_model_v2]", "(QDd[", ""}}},
    {"Glacier", "tarnuvzo64", "glacier_chain", "storage.txt_0", nullptr,
     {{"[snow_model_v2]", "(TG code and Qfirn", "nan"}, {"[snow_model_v2]", "(TG code and Qice", ""}}, ""},
    {"Topmodel", "tarnuvco64", "topmodel_chain", "storage.txt", nullptr, {}},
};

class DamagedState : public ::testing::TestWithParam<DamagedStateCase> {};

// Every block of the state file of either program is read by one rule for
// its lines: a number more on a line, a number missing or not a number, and
// a block given twice stop the run with 71 naming the file, the block, the
// line and the value; tabs read as spaces do, giving what the file of spaces gives.
TEST_P(DamagedState, EveryBlockReadsItsLinesByOneRule) {
    const DamagedStateCase& c = GetParam();
    TempDir first;
    apptest::copy_test_case(first, c.fixture);
    if (c.setUp) c.setUp(first);
    write_chain_weather(first);
    const std::string base = read_file(first.file("run.ctl"));
    write_chain_control(first, base, 0, 24, true);
    ASSERT_EQ(run_chain_link(c.program, first).exitCode & 255, 0);
    const std::string state = read_file(first.file(c.stateFile));
    std::vector<std::string> lines;
    for (size_t at = 0; at < state.size();) {
        const size_t end = std::min(state.find('\n', at), state.size());
        lines.push_back(state.substr(at, end - at));
        at = end + 1;
    }
    const auto join = [](const std::vector<std::string>& ls) {
        std::string text;
        for (const std::string& l : ls) text += l + "\n";
        return text;
    };
    struct Edit {
        std::string name, state, block, value;
        size_t line;
    };
    std::vector<Edit> edits;
    for (size_t h = 0; h < lines.size(); ++h) {
        if (lines[h].empty() || lines[h][0] != '[' || lines[h] == c.unread) continue;
        const std::string header = lines[h];
        size_t end = h + 1;
        std::vector<size_t> numbered;
        for (; end < lines.size() && !lines[end].empty() && lines[end][0] != '['; ++end)
            if (lines[end].find_first_of("-0123456789") == lines[end].find_first_not_of(" \t")) numbered.push_back(end);
        if (numbered.empty()) continue;
        // a number more on the block's middle line of numbers
        std::vector<std::string> more = lines;
        std::string& line = more[numbered[numbered.size() / 2]];
        const size_t label = line.find('(');
        line = label == std::string::npos ? line + " 7" : line.substr(0, label) + " 7 " + line.substr(label);
        edits.push_back({"a number more in " + header, join(more), header, "\"7\"", numbered[numbered.size() / 2] + 1});
        // the block again after the last
        std::vector<std::string> twice = lines;
        while (!twice.empty() && twice.back().empty()) twice.pop_back();
        twice.push_back("");
        const size_t again = twice.size() + 1;
        twice.insert(twice.end(), lines.begin() + static_cast<std::ptrdiff_t>(h), lines.begin() + static_cast<std::ptrdiff_t>(end));
        twice.push_back("");
        edits.push_back({header + " given twice", join(twice), header,
                         "given twice, in line " + std::to_string(h + 1) + " and in line " + std::to_string(again), 0});
    }
    for (const DamagedValue& v : c.values) {
        std::vector<std::string> damaged = lines;
        const size_t from = static_cast<size_t>(std::find(lines.begin(), lines.end(), v.block) - lines.begin());
        size_t n = from;
        while (n < lines.size() && lines[n].find(v.label) == std::string::npos) ++n;
        ASSERT_LT(n, lines.size()) << v.label;
        std::string& line = damaged[n];
        size_t end = line.find(v.label);
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        size_t begin = end;
        while (begin > 0 && line[begin - 1] != ' ' && line[begin - 1] != '\t') --begin;
        line.replace(begin, end - begin, v.value);
        edits.push_back({std::string(v.block) + " " + v.label + " \"" + v.value + "\"", join(damaged), v.block,
                         *v.value ? "\"" + std::string(v.value) + "\"" : "", n + 1});
    }
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        const RunResult r = run_from_edited_state(c.program, first, c.stateFile, e.state, base, 24, 25, true);
        EXPECT_EQ(r.exitCode & 255, 71) << r.output;
        const std::string fatal = failure_naming(r.output, c.stateFile);
        EXPECT_NE(fatal, "") << r.output;
        EXPECT_NE(fatal.find(e.block), std::string::npos) << fatal;
        EXPECT_NE(fatal.find(e.value), std::string::npos) << fatal;
        if (e.line > 0) {
            EXPECT_TRUE(names_line(fatal, e.line)) << e.line << ": " << fatal;
        }
    }
    // Tabs for the blanks between the numbers (the labels kept): the same run.
    std::string tabs = state;
    bool inLabel = false;
    for (char& ch : tabs) {
        inLabel = ch == '(' || (inLabel && ch != '\n');
        if (ch == ' ' && !inLabel) ch = '\t';
    }
    ASSERT_NE(tabs, state);
    TempDir runs[2];
    for (int k = 0; k < 2; ++k) {
        for (const std::string& name : files_in(first.path()))
            std::filesystem::copy_file(first.file(name), runs[k].file(name));
        write_file(runs[k].file(c.stateFile), k == 0 ? state : tabs);
        write_chain_control(runs[k], base, 24, 25, true);
        const RunResult r = run_chain_link(c.program, runs[k]);
        ASSERT_EQ(r.exitCode & 255, 0) << r.output;
    }
    EXPECT_EQ(files_in(runs[0].path()), files_in(runs[1].path()));
    for (const std::string& name : files_in(runs[1].path())) {
        if (name.rfind("modell", 0) == 0 || name == "Tarnu_Diag.xml") continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(runs[0].file(name)) == read_file(runs[1].file(name)));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, DamagedState, ::testing::ValuesIn(kDamagedStateCases),
                         [](const ::testing::TestParamInfo<DamagedStateCase>& i) { return std::string(i.param.name); });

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
    const std::string periods = " of the block [grid_output_periods] in file storage.txt_0 (line ";
    // The run ends on 31 January at 5:00 (its steps ending an hour later): 30
    // steps of the month, 6 of the day.
    const std::string pet = "(tens, minimum, maximum, steps of the period, extremes started of pot_transpiration0)";
    const std::string rain = "(tens, minimum, maximum, steps of the period, extremes started of rain_fraction)";
    std::vector<Edit> edits = {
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
        // Damaged lines: each is refused, none read as another value.
        {"a number put in front of the value sums", "(value sums)", 0, "7 0", 71,
         "error in storage file content reading [statistics_open_rows] in storage.txt_0 (line "},
        {"NUL byte inside a value sum", "(value sums)", 1, std::string("12\0" "5", 4), 71,
         "error reading value sum" + block},
        {"open row's value sum of 1e300", "(value sums)", 1, "1e300", 71, "error reading value sum" + block},
        {"open row's area sum of -650", "(area sums)", 1, "-650", 71, "error reading area sum" + block},
        {"month's steps 0", pet, 3, "0", 71, "error reading steps of the period" + periods},
        {"month's steps 99999999", pet, 3, "99999999", 71, "error reading steps of the period" + periods},
        {"day's steps beyond the hours since midnight", rain, 3, "7", 71, "error reading steps of the period" + periods},
        {"day's steps as written", rain, 3, "6", 0, ""},
        {"period sum of 1e300", "(period sum)", 0, "1e300", 71, "error reading period sum" + periods},
    };
    TempDir first;
    apptest::copy_test_case(first, "varivazu_chain");
    switch_on_periods(first, true);
    write_chain_weather(first, kPeriodsFirstDay);
    const std::string base = read_file(first.file("run.ctl"));
    write_chain_control(first, base, 0, 30, false, kPeriodsFirstDay);
    ASSERT_EQ(run_chain_link("tarnuvzo64", first).exitCode & 255, 0);
    const std::string state = read_file(first.file("storage.txt_0"));
    // A count lowered by one leaves an entry after the last it counts.
    for (const char* count : {"(statistics)", "(grids)"}) {
        const size_t at = state.find(count);
        ASSERT_NE(at, std::string::npos) << state;
        const size_t begin = state.rfind('\n', at) + 1;
        const long n = std::stol(state.substr(begin, at - begin));
        ASSERT_GT(n, 0) << count;
        edits.push_back({count, count, 0, std::to_string(n - 1), 71,
                         std::string("error reading ") + (count[1] == 's' ? "statistics" + block : "grids" + periods)});
    }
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

namespace {

// A run that writes netCDF grids reads the netCDF state grids the run before
// it wrote ("<name>.nc") from its initial-state directory as in one folder;
// a run that writes none stops rather than read the older grids beside them
// (in one folder the start grids) or stop on a missing one without a word of
// netCDF.
TEST(ChainRunState, NetcdfStateGridsAreReadBackOrRefused) {
    TempDir first;
    apptest::copy_test_case(first, "varivazu_chain");
    switch_on_netcdf_grids(first);
    write_chain_weather(first);
    const std::string base = read_file(first.file("run.ctl"));
    write_chain_control(first, base, 0, 24, false);
    ASSERT_EQ(run_chain_link("tarnuvzo64", first).exitCode & 255, 0);
    ASSERT_TRUE(file_exists(first.file("snow_solid.asc.nc")));
    ASSERT_TRUE(file_exists(first.file("theta.asc.nc")));
    std::string binaryBase = base;
    replace_every(binaryBase, "WriteNetcdfGrids = 1\n", "");

    // state: the first run's folder, or another that names it as the initial-state directory
    const auto second_run = [&](const TempDir& dir, bool sameFolder, const std::string& control) {
        if (sameFolder) {
            for (const std::string& name : files_in(first.path()))
                std::filesystem::copy_file(first.file(name), dir.file(name));
        } else {
            apptest::copy_test_case(dir, "varivazu_chain");
            write_chain_weather(dir);
        }
        std::string s = control;
        if (!sameFolder)
            replace_every(s, "WriteDoubleGrids = 1\n", "WriteDoubleGrids = 1\nInitialStateDirectory = " + first.path() +
                                                           "/\n");
        write_chain_control(dir, s, 24, 26, false);
        return run_chain_link("tarnuvzo64", dir);
    };
    TempDir same, other;
    const RunResult inFolder = second_run(same, true, base);
    ASSERT_EQ(inFolder.exitCode & 255, 0) << inFolder.output;
    EXPECT_NE(inFolder.output.find("snow_solid.asc is read from its netCDF file snow_solid.asc.nc"),
              std::string::npos)
        << inFolder.output;
    const RunResult fromThere = second_run(other, false, base);
    ASSERT_EQ(fromThere.exitCode & 255, 0) << fromThere.output;
    EXPECT_EQ(read_file(other.file("storage.txt_0")), read_file(same.file("storage.txt_0")));
    for (const char* grid : {"snow_solid.asc.nc", "interception_storage.asc.nc", "theta.asc.nc", "gwlevel.asc.nc"}) {
        SCOPED_TRACE(grid);
        EXPECT_EQ(netcdf_values(other.file(grid)), netcdf_values(same.file(grid)));
    }

    for (const bool sameFolder : {true, false}) {
        SCOPED_TRACE(sameFolder ? "in one folder" : "from the first run's folder");
        TempDir dir;
        const RunResult r = second_run(dir, sameFolder, binaryBase);
        EXPECT_EQ(r.exitCode & 255, 21) << r.output;
        EXPECT_NE(r.output.find("asc.nc beside it is the state grid a run writing netCDF grids wrote in its place; "
                                "this run writes no netCDF grids and does not read it: set WriteNetcdfGrids = 1"),
                  std::string::npos)
            << r.output;
    }

    // A damaged state grid or stack, or one of another quantity or place,
    // was read as the state: a NaN or 1e300 in level 0 of a stack went into
    // the next state with exit 0, a grid of another variable or 1 km away
    // was taken for the grid.
    enum class Damage { Value, Renamed, Shifted };
    struct Case {
        const char* name;
        const char* file;
        Damage damage;
        int level = 0;
        double value = 0.0;
        int code = 0;
        std::string message;
    };
    const double nan = std::nan("");
    const std::string at = "the cell at row 2, column 2 holds ";
    const Case cases[] = {
        {"NaN in level 0 of the water contents", "theta.asc.nc", Damage::Value, 0, nan, 22,
         "error reading the state grid theta.asc.nc: level 0 of " + at + "nan, no number"},
        {"a water content of 1.5", "theta.asc.nc", Damage::Value, 2, 1.5, 22,
         "theta.asc.nc: level 2 of " + at + "1.5, which is no water content (0 to 1"},
        {"1e300 in level 0 of the heads", "hh.asc.nc", Damage::Value, 0, 1e300, 22,
         "error reading the state grid hh.asc.nc: level 0 of " + at + "1e+300, which is no value"},
        {"infinite solid snow", "snow_solid.asc.nc", Damage::Value, 0, HUGE_VAL, 22,
         "error reading the state grid snow_solid.asc.nc: " + at + "inf, no number"},
        {"the snow grid's variable renamed", "snow_solid.asc.nc", Damage::Renamed, 0, 0.0, 26,
         "cannot find variable \"snowsolid\" in file \"snow_solid.asc.nc\""},
        {"the water contents' variable renamed", "theta.asc.nc", Damage::Renamed, 0, 0.0, 26,
         "cannot find variable \"theta\" in file \"theta.asc.nc\""},
        {"the snow grid 1 km to the east", "snow_solid.asc.nc", Damage::Shifted, 0, 0.0, 24,
         "error reading the state grid snow_solid.asc.nc: it lies on another grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& name : files_in(first.path()))
            std::filesystem::copy_file(first.file(name), dir.file(name));
        ASSERT_TRUE(file_exists(dir.file(c.file)));
        int id = 0, var = 0;
        ASSERT_EQ(nc_open(dir.file(c.file).c_str(), NC_WRITE, &id), NC_NOERR);
        char name[NC_MAX_NAME + 1] = {};
        // the data variable: the one of three dimensions (record, x, y)
        int count = 0;
        ASSERT_EQ(nc_inq_nvars(id, &count), NC_NOERR);
        for (int v = 0, dims = 0; v < count; ++v)
            if (nc_inq_varndims(id, v, &dims) == NC_NOERR && dims == 3) var = v;
        ASSERT_EQ(nc_inq_varname(id, var, name), NC_NOERR);
        if (c.damage == Damage::Value) {
            const size_t index[3] = {static_cast<size_t>(c.level), 1, 1};
            EXPECT_EQ(nc_put_var1_double(id, var, index, &c.value), NC_NOERR);
        } else if (c.damage == Damage::Renamed) {
            nc_redef(id);
            EXPECT_EQ(nc_rename_var(id, var, (std::string(name) + "_other").c_str()), NC_NOERR);
        } else {
            int x = 0;
            size_t columns = 0;
            int dim = 0;
            ASSERT_EQ(nc_inq_varid(id, "x", &x), NC_NOERR);
            ASSERT_EQ(nc_inq_vardimid(id, x, &dim), NC_NOERR);
            ASSERT_EQ(nc_inq_dimlen(id, dim, &columns), NC_NOERR);
            std::vector<double> values(columns);
            ASSERT_EQ(nc_get_var_double(id, x, values.data()), NC_NOERR);
            for (double& v : values) v += 1000.0;
            EXPECT_EQ(nc_put_var_double(id, x, values.data()), NC_NOERR);
        }
        ASSERT_EQ(nc_close(id), NC_NOERR);
        write_chain_control(dir, base, 24, 26, false);
        const RunResult r = run_chain_link("tarnuvzo64", dir);
        EXPECT_EQ(r.exitCode & 255, c.code) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }

    // The same of grids and stacks written as binary doubles: a NaN in level
    // 0 went on unseen, one in a grid stopped the run at its end (199).
    TempDir binary;
    apptest::copy_test_case(binary, "varivazu_chain");
    write_chain_weather(binary);
    write_chain_control(binary, binaryBase, 0, 24, false);
    ASSERT_EQ(run_chain_link("tarnuvzo64", binary).exitCode & 255, 0);
    struct Plain {
        const char* file;
        bool stack;
        double value;
        std::string message;
    };
    const Plain plain[] = {
        {"theta.asc", true, nan, "error reading the state grid theta.asc: level 0 of " + at + "nan, no number"},
        {"snow_solid.asc", false, nan, "error reading the state grid snow_solid.asc: " + at + "nan, no number"},
    };
    for (const Plain& c : plain) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        for (const std::string& name : files_in(binary.path()))
            std::filesystem::copy_file(binary.file(name), dir.file(name));
        // The 12 header values, then the rows from the north, level 0 first in each cell.
        std::string bytes = read_file(dir.file(c.file));
        double head[12];
        ASSERT_GT(bytes.size(), sizeof head);
        std::memcpy(head, bytes.data(), sizeof head);
        const size_t depth = c.stack ? static_cast<size_t>(head[11]) + 1 : 1;
        const size_t cell = static_cast<size_t>(head[0]) + 1;  // row 2, column 2
        const size_t offset = sizeof head + cell * depth * sizeof(double);
        ASSERT_LE(offset + sizeof(double), bytes.size());
        std::memcpy(&bytes[offset], &c.value, sizeof(double));
        write_file(dir.file(c.file), bytes);
        write_chain_control(dir, binaryBase, 24, 26, false);
        const RunResult r = run_chain_link("tarnuvzo64", dir);
        EXPECT_EQ(r.exitCode & 255, 22) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

}  // namespace
