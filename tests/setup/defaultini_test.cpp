/*
 * Drives a full staged load through RecordingSetup. The SetupLoad fixture copies the tiny
 * catchment's zone and elevation grids into a temporary folder and writes a control file assembled
 * from named sections. It then calls LoadStep until done is set, recording each returned step and
 * turning a thrown int into Load's result. HandOut fills a SetupSettings and keeps the handed-out
 * partitions so they get freed. The tests check the step sequence, the compiled file, every
 * handed-out value, the [output_interval] items, [output_list] ordering, both forms of
 * [model_time] with the February rule, the codes and log texts of broken sections, and the bundled
 * example.
 */
#include "setup/defaultini.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "tests/setup/recording_setup.h"
#include "tests/support/test_support.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Section name -> body; every section the load reads, with plain values.
using Sections = std::map<std::string, std::string>;

// The grids of the tiny catchment, copied next to the control file.
Sections base_sections(const std::string& gridDir) {
    // One body per section that loads cleanly; tests erase or replace single entries. [model_time]
    // uses the legacy form: start hour 0, day 1, month 1, year 2000, then end hour 24, day 31,
    // month 12, year 2000.
    return {
        {"zone_grid", gridDir + "/zones.asc\n"},
        {"elevation_model", gridDir + "/dem.asc\n"},
        {"standard_grids", "0\n"},
        {"variable_grids", "0\n"},
        {"region_transition_distance", "300\n"},
        {"output_interval", "24\n0\n0\n0\n\n"},
        {"output_list", "0\n"},
        {"coordinates", "51\n13\n15\n-1\n"},
        {"meteo_data_count", "1\n"},
        {"meteo_names", "temperature\n"},
        {"model_time", "0\n1\n1\n2000\n24\n31\n12\n2000\n"},
        {"landuse_table", "0\n"},
        {"soil_table", "0\n"},
        {"irrigation", "0\n"},
        {"radiation_correction", "1\n"},
    };
}

// std::map yields the sections in alphabetical order, not in the order listed above. Each body
// also gets one more line feed, so it ends with an empty line.
std::string assemble(const Sections& sections) {
    std::string text;
    for (const auto& [name, body] : sections) text += "[" + name + "]\n" + body + "\n";
    return text;
}

class SetupLoad : public ::testing::Test {
protected:
    TempDir dir;
    std::ostringstream console;
    // Declared before setup, so it is destroyed after the setup that writes to it.
    std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir.file("diag.xml"), 4, console);
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::unique_ptr<RecordingSetup> setup;
    std::vector<int> steps;  // what LoadStep returned, call by call
    std::string controlFile = dir.file("run.ctl");

    // Copies the tiny catchment's zone and elevation grids into the temporary folder, where
    // base_sections points.
    SetupLoad() {
        for (const char* grid : {"zones.asc", "dem.asc"})
            write_file(dir.file(grid), read_file(testsupport::data_dir() + "/tiny_catchment/" + grid));
    }
    // Reaches the free base_sections through ::, because this member hides it, and binds it to the
    // fixture's folder.
    Sections base_sections() const { return ::base_sections(dir.path()); }

    // Runs the whole load; the thrown code, 0 when it went through.
    int Load(const std::string& text, int variant = 2) {
        write_file(controlFile, text);
        int status = -1;
        // The constructor reports its own status through the int reference, and it must be 0
        // before any step runs.
        setup = std::make_unique<RecordingSetup>(status, *log, controlFile, statistics.data(), kStatisticTableUsable,
                                                 variant, &grids);
        EXPECT_EQ(status, 0);
        bool done = false;
        // LoadStep is called until it sets done, at most 40 times, so a load that never finishes
        // still ends. steps records each return value and is not cleared between calls to Load.
        try {
            while (!done && steps.size() < 40) steps.push_back(setup->LoadStep(done));
        } catch (int code) {
            // A thrown int ends the load; steps then holds only the calls that returned.
            return code;
        }
        return 0;
    }
    int Load(const Sections& sections, int variant = 2) { return Load(assemble(sections), variant); }

    // Each handed-out partition is owned by handedOut from here on, so it is freed with the
    // fixture.
    SetupSettings HandOut() {
        SetupSettings s;
        setup->HandOutSettings(s);
        for (ProcessPartition* p : s.processPartitions) handedOut.emplace_back(p);
        return s;
    }
    std::vector<std::unique_ptr<ProcessPartition>> handedOut;  // the receiver frees them
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }

    void TearDown() override {
        // Only a setup that was made is cleaned up; a test that has reset setup itself skips this.
        if (setup) setup->Cleanup();
    }
};

// A full load takes 24 calls: LoadStep returns 1 through 23, then 23 once more on the call that
// sets done. Afterwards the compiled file is the one in use, and it is closed.
TEST_F(SetupLoad, StepsRunInOrderAndTheCompiledFileIsUsed) {
    ASSERT_EQ(Load(base_sections()), 0) << console.str();
    std::vector<int> expected;
    for (int i = 1; i <= 23; ++i) expected.push_back(i);
    expected.push_back(23);
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(setup->controlFilePath, controlFile + ".intern");
    EXPECT_EQ(setup->controlFile, nullptr);
    EXPECT_TRUE(testsupport::file_exists(controlFile + ".intern"));
    EXPECT_EQ(setup->moduleName, "defaults");
    EXPECT_EQ(setup->GetOutputInterval(), 1);
    EXPECT_TRUE(Logged("file defltuzr, compiled at "));
    EXPECT_TRUE(Logged("compiling symbols in control file " + controlFile + " to " + controlFile + ".intern"));
}

TEST_F(SetupLoad, HandsOutEverySettingByName) {
    Sections s = base_sections();
    // The trailing comment on the first value is dropped, and "$in//" joins with nothing, giving
    // "/init/state".
    s["output_interval"] =
        "6 # hours\n1\n1\n60\nWriteAsciiGrids = 1\nWriteDoubleGrids = 0\nWriteNetcdfGrids = 1\n"
        "InitialStateDirectory = $in//\nDefaultOutputDirectory = /out/\nMinutesToInvEndRouting = 30\n"
        "timestep = 60\n\n";
    s["output_list"] = "2\n4\n9\n";
    s["coordinates"] = "50.5\n12.25\n15\n-1.5\n";
    s["meteo_data_count"] = "2\n";
    s["meteo_names"] = "temperature  # degrees\nprecipitation\n";
    s["model_time"] =
        "startminute = 15\nstarthour = 3\nstartday = 2\nstartmonth = 5\nstartyear = 2001\n"
        "endminute = 45\nendhour = 20\nendday = 30\nendmonth = 6\nendyear = 2002\n";
    s["irrigation"] = "1\n";
    s["irrigation_table"] = "0\n";
    s["multilayer_landuse"] = "0\n";
    ASSERT_EQ(Load("$set $in = /init/state\n" + assemble(s)), 0) << console.str();

    // The numbered comments count the hand-out's fields, 1 to 55.
    const SetupSettings out = HandOut();
    EXPECT_EQ(out.controlFilePath, controlFile + ".intern");  // 1
    EXPECT_EQ(out.progressInterval, 6);                          // 2
    EXPECT_EQ(out.stationWarnings, 1);                           // 3
    EXPECT_EQ(out.thirdOutputValue, 1);                          // 4
    EXPECT_EQ(out.minToIntEnd, 60.0);                            // 5
    EXPECT_EQ(out.minToIntEndRouting, 30.0);                     // 6
    EXPECT_EQ(out.modelTimeStep, 60);                            // 7
    EXPECT_EQ(out.meteoInputCount, 2);                           // 8
    EXPECT_EQ(out.latitude, 50.5);                               // 9
    EXPECT_EQ(out.longitude, 12.25);                             // 10
    EXPECT_EQ(out.referenceMeridian, 15.0);                      // 11
    EXPECT_EQ(out.timeShift, -1.5);                              // 12
    // Index 0 stays empty; the names start at 1.
    EXPECT_EQ(out.meteoInputNames, (std::vector<std::string>{"", "temperature", "precipitation"}));  // 13
    EXPECT_EQ(out.outputListCount, 2);                           // 14
    // The list is handed out as its count followed by the codes.
    EXPECT_EQ(out.outputListCodes, (std::vector<int>{2, 4, 9}));      // 15
    // The zone grid, elevation model, 3 region grids, 3 cell-size grids,
    // 2 coordinate grids, slope and aspect, the one-region grid and its weights.
    EXPECT_EQ(out.standardGridCount, 12);                        // 16
    EXPECT_EQ(out.zoneIndex, setup->zoneIndex);                  // 17
    EXPECT_EQ(out.zones, setup->zones);                          // 18
    EXPECT_EQ(out.validColumns, setup->validColumns);            // 19
    EXPECT_EQ(out.zoneCount, 3);                                 // 20
    EXPECT_EQ(out.largestZoneCode, 3);                           // 21
    EXPECT_EQ(out.regions, setup->regions);                      // 22
    EXPECT_EQ(out.regionCount, 1);                               // 23
    EXPECT_EQ(out.largestRegionCode, 1);                         // 24
    EXPECT_EQ(out.regionIndex, setup->regionIndex);              // 25
    EXPECT_EQ(out.ncols, 6);                                     // 26
    EXPECT_EQ(out.nrows, 5);                                     // 27
    EXPECT_EQ(out.firstRow, 1);                                  // 28
    EXPECT_EQ(out.lastRow, 5);                                   // 29
    EXPECT_EQ(out.xllcorner, 1000.0);                            // 30
    EXPECT_EQ(out.yllcorner, 2000.0);                            // 31
    EXPECT_EQ(out.cellsize, 100.0);                              // 32
    EXPECT_EQ(out.nodata, kNodata);                              // 33
    EXPECT_EQ(out.startDate.minute, 15);                         // 34-38
    EXPECT_EQ(out.startDate.hour, 3);
    EXPECT_EQ(out.startDate.day, 2);
    EXPECT_EQ(out.startDate.month, 5);
    EXPECT_EQ(out.startDate.year, 2001);
    EXPECT_EQ(out.endDate.minute, 45);                           // 39-43
    EXPECT_EQ(out.endDate.hour, 20);
    EXPECT_EQ(out.endDate.day, 30);
    EXPECT_EQ(out.endDate.month, 6);
    EXPECT_EQ(out.endDate.year, 2002);
    EXPECT_EQ(out.landuseTable, setup->landuse.get());           // 44
    EXPECT_NE(out.landuseTable, nullptr);
    EXPECT_NE(out.soilTable, nullptr);                           // 45
    EXPECT_NE(out.irrigationTable, nullptr);                     // 46
    EXPECT_NE(out.multilayerLanduseTable, nullptr);              // 47
    EXPECT_TRUE(out.writeAsciiGrids);                            // 48
    EXPECT_FALSE(out.writeDoubleGrids);                          // 49
    EXPECT_TRUE(out.writeNetcdfGrids);                           // 50
    ASSERT_NE(out.initialStateDirectory, nullptr);               // 51
    EXPECT_STREQ(out.initialStateDirectory, "/init/state");
    ASSERT_NE(out.defaultOutputDirectory, nullptr);              // 52
    EXPECT_STREQ(out.defaultOutputDirectory, "/out/");
    ASSERT_NE(out.processPartitions[0], nullptr);               // 53-55
    EXPECT_EQ(out.processPartitions[0]->cellCounts, (std::vector<long>{17, 0}));
    ASSERT_NE(out.processPartitions[1], nullptr);
    EXPECT_TRUE(out.processPartitions[1]->cellCounts.empty());
    // After the hand-out the setup no longer holds any partition.
    for (ProcessPartition* p : setup->processPartitions) EXPECT_EQ(p, nullptr);

    EXPECT_EQ(setup->minToIntEnd, 60.0);
    // 60 minutes are read as 1.0 hour.
    EXPECT_EQ(setup->GetMinToIntEndHours(), 1.0);
    EXPECT_EQ(setup->modelTimeStep, 60);
    EXPECT_EQ(setup->endMinuteIndex, MinuteIndex(2002, 6, 30, 20, 45));
    EXPECT_EQ(setup->radiationCorrectionSwitch, 1);
    EXPECT_EQ(setup->irrigationSwitch, 1);
    // 28 days in February because the end year 2002 is a common year; with the base end year 2000
    // the count is 29.
    EXPECT_EQ(setup->daysPerMonth[2], 28);
    EXPECT_TRUE(setup->compiledControlFile.empty());  // the copy goes with the hand-out
}

TEST_F(SetupLoad, DefaultsWithoutOptionalParts) {
    ASSERT_EQ(Load(base_sections()), 0) << console.str();
    const SetupSettings out = HandOut();
    EXPECT_EQ(out.modelTimeStep, 0);
    EXPECT_FALSE(out.writeAsciiGrids || out.writeDoubleGrids || out.writeNetcdfGrids);
    EXPECT_EQ(out.initialStateDirectory, nullptr);
    EXPECT_EQ(out.defaultOutputDirectory, nullptr);
    EXPECT_EQ(out.outputListCodes, std::vector<int>{0});
    EXPECT_EQ(out.multilayerLanduseTable, nullptr);
    EXPECT_EQ(out.irrigationTable, nullptr);
    EXPECT_EQ(setup->daysPerMonth[2], 29);
    // The legacy base form ends on day 31 at hour 24.
    EXPECT_EQ(out.endDate.day, 31);
    EXPECT_EQ(out.endDate.hour, 24);
}

// With variant 1 the load runs without any [irrigation] section and leaves the switch at 0.
TEST_F(SetupLoad, TopmodelBuildReadsNoIrrigation) {
    Sections s = base_sections();
    s.erase("irrigation");
    ASSERT_EQ(Load(s, 1), 0) << console.str();
    EXPECT_EQ(HandOut().irrigationTable, nullptr);
    EXPECT_EQ(setup->irrigationSwitch, 0);
}

TEST_F(SetupLoad, CleanupReleasesTablesAndEndsWithBase) {
    Sections s = base_sections();
    s["multilayer_landuse"] = "0\n";
    ASSERT_EQ(Load(s), 0) << console.str();
    setup->Cleanup();
    EXPECT_EQ(setup->landuse, nullptr);
    EXPECT_EQ(setup->soil, nullptr);
    EXPECT_EQ(setup->multilayerLanduse, nullptr);
    EXPECT_TRUE(Logged("deleting module defaults"));
    // Reset here so that TearDown does not call Cleanup a second time.
    setup.reset();
}

// ------------------------------------------------------------ output settings

struct OutputIntervalCase {
    const char* name;
    std::string body;
    int progress, warnings, third;
    double minToIntEnd, routing;
    bool ascii, netcdf;
    int timestep;
};
void PrintTo(const OutputIntervalCase& c, std::ostream* os) { *os << c.name; }

class OutputInterval : public SetupLoad, public ::testing::WithParamInterface<OutputIntervalCase> {};

TEST_P(OutputInterval, ValuesAndItems) {
    const OutputIntervalCase& c = GetParam();
    Sections s = base_sections();
    s.erase("output_interval");
    // Written first, so what follows the body is the next section's header.
    ASSERT_EQ(Load("[output_interval]\n" + c.body + assemble(s)), 0) << console.str();
    const SetupSettings out = HandOut();
    EXPECT_EQ(out.progressInterval, c.progress);
    EXPECT_EQ(out.stationWarnings, c.warnings);
    EXPECT_EQ(out.thirdOutputValue, c.third);
    EXPECT_EQ(out.minToIntEnd, c.minToIntEnd);
    EXPECT_EQ(out.minToIntEndRouting, c.routing);
    EXPECT_EQ(out.writeAsciiGrids, c.ascii);
    EXPECT_EQ(out.writeNetcdfGrids, c.netcdf);
    EXPECT_EQ(out.modelTimeStep, c.timestep);
}

// A second value of 5 is handed out as 1 and a third value of -2 as 0. A negative fourth value
// becomes 0, and the routing value follows it unless MinutesToInvEndRouting is given. Unreadable
// words leave 0. Items end at an empty or blank-only line, lines without a key are passed over,
// and a section header does not end them.
INSTANTIATE_TEST_SUITE_P(
    SetupLoad, OutputInterval,
    ::testing::Values(
        OutputIntervalCase{"RangesOfTheFourValues", "1\n5\n-2\n1440\n\n", 1, 1, 0, 1440, 1440, false, false, 0},
        OutputIntervalCase{"NegativeShiftBecomesZero", "1\n0\n1\n-60\n\n", 1, 0, 1, 0, 0, false, false, 0},
        OutputIntervalCase{"UnreadableSwitchesStayZero", "3\nx\ny\n30\n\n", 3, 0, 0, 30, 30, false, false, 0},
        OutputIntervalCase{"ItemsAfterTheFourthValue", "1\n0\n0\n60\nWriteNetcdfGrids = 1\nMinutesToInvEndRouting = 0\n\n",
                           1, 0, 0, 60, 0, false, true, 0},
        OutputIntervalCase{"EmptyLineEndsItems", "1\n0\n0\n60\n\nWriteAsciiGrids = 1\n", 1, 0, 0, 60, 60, false, false, 0},
        OutputIntervalCase{"BlankOnlyLineEndsItems", "1\n0\n0\n60\n \t \nWriteAsciiGrids = 1\n", 1, 0, 0, 60, 60, false,
                           false, 0},
        OutputIntervalCase{"LinesWithoutKeyArePassedOver", "1\n0\n0\n60\n   note\n\tWriteAsciiGrids = 1\n\n", 1, 0, 0,
                           60, 60, true, false, 0},
        // The next section's header does not end the items: its lines are scanned too.
        OutputIntervalCase{"HeaderDoesNotEndItems", "1\n0\n0\n60\n[unused]\nWriteAsciiGrids = 1\ntimestep = 0\n\n", 1,
                           0, 0, 60, 60, true, false, 0}),
    [](const ::testing::TestParamInfo<OutputIntervalCase>& info) { return std::string(info.param.name); });

// Unlike the [model_time] keys, an item on a last line without a line feed is not read.
TEST_F(SetupLoad, ItemOnLastLineWithoutLineFeedIsNotUsed) {
    Sections s = base_sections();
    s.erase("output_interval");
    ASSERT_EQ(Load(assemble(s) + "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1"), 0) << console.str();
    EXPECT_FALSE(HandOut().writeAsciiGrids);
}

// Each name loses its trailing comment and the blanks before it.
TEST_F(SetupLoad, MeteoNamesWithoutComments) {
    Sections s = base_sections();
    s["meteo_data_count"] = "3\n";
    s["meteo_names"] = "temperature # air\nprecipitation # gauge\nwind_speed # 10 m\n";
    ASSERT_EQ(Load(s), 0) << console.str();
    EXPECT_EQ(HandOut().meteoInputNames,
              (std::vector<std::string>{"", "temperature", "precipitation", "wind_speed"}));
}

struct OutputListCase {
    const char* name;
    std::string body;
    int code;
    std::vector<int> list;  // as handed out
};
void PrintTo(const OutputListCase& c, std::ostream* os) { *os << c.name; }

class OutputList : public SetupLoad, public ::testing::WithParamInterface<OutputListCase> {};

TEST_P(OutputList, CodesStrictlyAscending) {
    Sections s = base_sections();
    s["output_list"] = GetParam().body;
    ASSERT_EQ(Load(s), GetParam().code) << console.str();
    // Code 97 must come with its message; the other failures are checked by code alone.
    if (GetParam().code == 97) {
        EXPECT_TRUE(Logged("than the codes has to be arranged in ascendend order\n.look in [output_list]\n"));
        return;
    }
    if (GetParam().code == 0) {
        EXPECT_EQ(HandOut().outputListCodes, GetParam().list);
    }
}

// The first number is the count, so "3\n3\n7\n8" holds the three codes 3, 7 and 8 and hands out
// {3, 3, 7, 8}. Codes must rise strictly: 7 after 7 fails with 97. A single code may take any
// value, and a count beyond the codes given fails with 17.
INSTANTIATE_TEST_SUITE_P(SetupLoad, OutputList,
                         ::testing::Values(OutputListCase{"Empty", "0\n", 0, {0}},
                                           OutputListCase{"SingleCodeAnyValue", "1\n-5\n", 0, {1, -5}},
                                           OutputListCase{"Ascending", "3\n3\n7\n8\n", 0, {3, 3, 7, 8}},
                                           OutputListCase{"Repeated", "3\n3\n7\n7\n", 97, {}},
                                           OutputListCase{"Descending", "2\n7\n3\n", 97, {}},
                                           OutputListCase{"CountBeyondCodes", "5\n1\n2\n", 17, {}}),
                         [](const ::testing::TestParamInfo<OutputListCase>& info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------------ model time

struct ModelTimeCase {
    const char* name;
    std::string timestep;  // item of [output_interval], may be empty
    std::string body;      // of [model_time]
    int code;
    StepDate start, end;   // when code is 0
};
void PrintTo(const ModelTimeCase& c, std::ostream* os) { *os << c.name; }

class ModelTime : public SetupLoad, public ::testing::WithParamInterface<ModelTimeCase> {};

const std::string kKeys =
    "startminute = 1\nstarthour = 2\nstartday = 3\nstartmonth = 4\nstartyear = 2005\n"
    "endminute = 6\nendhour = 7\nendday = 8\nendmonth = 9\nendyear = 2006\n";
// The same keys in reverse order, which must give the same dates.
const std::string kReversedKeys =
    "endyear = 2006\nendmonth = 9\nendday = 8\nendhour = 7\nendminute = 6\n"
    "startyear = 2005\nstartmonth = 4\nstartday = 3\nstarthour = 2\nstartminute = 1\n";

TEST_P(ModelTime, BothForms) {
    const ModelTimeCase& c = GetParam();
    Sections s = base_sections();
    // With an empty timestep the items end at the empty line that follows.
    s["output_interval"] = "24\n0\n0\n0\n" + c.timestep + "\n";
    s["model_time"] = c.body;
    ASSERT_EQ(Load(s), c.code) << console.str();
    if (c.code != 0) return;
    const SetupSettings out = HandOut();
    // The years are compared on their own as well, because two-digit years are widened.
    EXPECT_EQ(MinuteIndex(out.startDate), MinuteIndex(c.start));
    EXPECT_EQ(MinuteIndex(out.endDate), MinuteIndex(c.end));
    EXPECT_EQ(out.startDate.year, c.start.year);
    EXPECT_EQ(out.endDate.year, c.end.year);
}

// Legacy values may carry words after the number, and two-digit years are widened (95 to 1995, 5
// to 1905). The legacy form with a timestep item gives 1301, and the key form without one gives
// 17. Key order does not matter and a later duplicate wins. 29.2.2001 becomes 28.2.2001, while a
// day the month lacks gives 17. A key after a blank-only line is not found, giving 1301.
INSTANTIATE_TEST_SUITE_P(
    SetupLoad, ModelTime,
    ::testing::Values(
        ModelTimeCase{"LegacyWithExplanations", "", "0 start hour\n1\n1\n2000\n24 end hour\n31\n12\n2000\n", 0,
                      {0, 0, 1, 1, 2000}, {0, 24, 31, 12, 2000}},
        ModelTimeCase{"LegacyTwoDigitYears", "", "0\n1\n1\n95\n0\n1\n1\n96\n", 0, {0, 0, 1, 1, 1995},
                      {0, 0, 1, 1, 1996}},
        // 1995 to 1905: a run that ends before it starts writes nothing but head lines.
        ModelTimeCase{"LegacyEndBeforeStart", "", "0\n1\n1\n95\n0\n1\n1\n5\n", 17, {}, {}},
        ModelTimeCase{"LegacyValueMissing", "", "0\n1\n1\n2000\n24\n31\n12\n", 17, {}, {}},
        ModelTimeCase{"LegacyWhenTimestepGiven", "timestep = 60", "0\n1\n1\n2000\n24\n31\n12\n2000\n", 1301, {}, {}},
        ModelTimeCase{"KeysWithoutTimestep", "", kKeys, 17, {}, {}},
        ModelTimeCase{"Keys", "timestep = 60", kKeys, 0, {1, 2, 3, 4, 2005}, {6, 7, 8, 9, 2006}},
        ModelTimeCase{"KeysReversed", "timestep = 60", kReversedKeys, 0, {1, 2, 3, 4, 2005}, {6, 7, 8, 9, 2006}},
        ModelTimeCase{"KeysNormalised", "timestep = 60",
                      "startminute = 0\nstarthour = 0\nstartday = 30\nstartmonth = 4\nstartyear = 99\n"
                      "endminute = 0\nendhour = 0\nendday = 29\nendmonth = 2\nendyear = 2001\n",
                      0, {0, 0, 30, 4, 1999}, {0, 0, 28, 2, 2001}},
        // Days no month has, or not that month.
        ModelTimeCase{"KeysDayBeyondTheMonth", "timestep = 60",
                      "startminute = 0\nstarthour = 0\nstartday = 31\nstartmonth = 4\nstartyear = 99\n"
                      "endminute = 0\nendhour = 0\nendday = 29\nendmonth = 2\nendyear = 2001\n",
                      17, {}, {}},
        ModelTimeCase{"LegacyDay32", "", "0\n32\n1\n2000\n24\n31\n12\n2000\n", 17, {}, {}},
        ModelTimeCase{"LegacyMonth13", "", "0\n1\n1\n2000\n24\n31\n13\n2000\n", 17, {}, {}},
        ModelTimeCase{"KeyMissing", "timestep = 60", kKeys.substr(0, kKeys.find("endminute")), 1301, {}, {}},
        ModelTimeCase{"LaterDuplicateWins", "timestep = 60", kKeys + "startday = 9 (later)\n", 0,
                      {1, 2, 9, 4, 2005}, {6, 7, 8, 9, 2006}},
        ModelTimeCase{"ValueAfterBlankLineIsNotRead", "timestep = 60", kKeys.substr(0, kKeys.find("endyear")) +
                      " \t\nendyear = 2006\n", 1301, {}, {}}),
    [](const ::testing::TestParamInfo<ModelTimeCase>& info) { return std::string(info.param.name); });

// The run keeps one February, its end year's: a 29 February beyond it moves
// to the 28th with a WARNING that names both dates; one within it, or any
// other date, moves nowhere and says nothing.
TEST_F(SetupLoad, A29FebruaryBeyondTheRunsFebruaryMovesWithAWarning) {
    struct Case {
        const char* name;
        std::string body;     // of [model_time], legacy form
        std::string warning;  // empty: none
    };
    // Dates are day.month.year. A start of 29.2.2004 moves although 2004 is a leap year, because
    // the run's end year 2005 decides.
    const Case cases[] = {
        {"start in a common year", "0\n29\n2\n2023\n23\n1\n3\n2023\n",
         "the start date 29.2.2023 lies beyond the 28 days of February in the run's end year 2023: the run starts on "
         "28.2.2023"},
        {"end in a common year", "0\n1\n1\n2001\n0\n29\n2\n2001\n",
         "the end date 29.2.2001 lies beyond the 28 days of February in the run's end year 2001: the run ends on "
         "28.2.2001"},
        {"start in a leap year, end in a common one", "0\n29\n2\n2004\n0\n1\n1\n2005\n",
         "the start date 29.2.2004 lies beyond the 28 days of February in the run's end year 2005: the run starts on "
         "28.2.2004"},
        {"within a leap year", "0\n29\n2\n2024\n0\n1\n3\n2024\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Load reuses the fixture, so the console and the step list are emptied before each case.
        console.str("");
        steps.clear();
        Sections s = base_sections();
        s["model_time"] = c.body;
        ASSERT_EQ(Load(s), 0) << console.str();
        if (c.warning.empty())
            EXPECT_EQ(console.str().find("days of February"), std::string::npos) << console.str();
        else
            EXPECT_NE(console.str().find(", section [model_time]: " + c.warning), std::string::npos) << console.str();
    }
}

// A key missing while timestep is set gives 1301, and the log shows the full key = value form
// written with $ variables.
TEST_F(SetupLoad, MissingKeyEntryShowsTheKeyForm) {
    Sections s = base_sections();
    s["output_interval"] = "24\n0\n0\n0\ntimestep = 15\n\n";
    s["model_time"] = kKeys.substr(0, kKeys.find("endminute"));
    ASSERT_EQ(Load(s), 1301);
    EXPECT_TRUE(Logged("one or more values of start and end time couldn't be read in section [[model_time]]\n"
                       "when using the optional parameter timestep in section [output_interval], the start and "
                       "end date/time must be provided in the new format of key = value pairs like this:\n"
                       "[model_time]\nstartminute = $startminute\n"))
        << console.str();
    EXPECT_TRUE(Logged("endyear = $endyear\n\n(or, of course, by using the actual values without using variables)\n"));
}

TEST_F(SetupLoad, KeysRunIntoTheNextSectionUpToAnEmptyLine) {
    Sections s = base_sections();
    s["output_interval"] = "24\n0\n0\n0\ntimestep = 60\n\n";
    s.erase("model_time");
    // The end keys stand under the next header: they are still found.
    const std::string text = "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 1\n"
                             "startyear = 2000\n[other]\nendminute = 0\nendhour = 0\nendday = 2\nendmonth = 1\n"
                             "endyear = 2000\n\n" +
                             assemble(s);
    ASSERT_EQ(Load(text), 0) << console.str();
    EXPECT_EQ(HandOut().endDate.day, 2);
}

TEST_F(SetupLoad, ModelTimeKeyNoReaderAsksForIsNamed) {
    Sections s = base_sections();
    s["output_interval"] = "24\n0\n0\n0\ntimestep = 60\n\n";
    s.erase("model_time");
    ASSERT_EQ(Load("[model_time]\n" + kKeys + "strtday = 3\n\n" + assemble(s)), 0) << console.str();
    EXPECT_TRUE(Logged(", line 12, [model_time]: the key \"strtday\" is not read by the model and is ignored; did you "
                       "mean \"startday\"?"))
        << console.str();
}

// The last key has no line feed and is still read.
TEST_F(SetupLoad, KeysOnTheLastLinesWithoutLineFeed) {
    Sections s = base_sections();
    s["output_interval"] = "24\n0\n0\n0\ntimestep = 60\n\n";
    s.erase("model_time");
    ASSERT_EQ(Load(assemble(s) + "[model_time]\n" + kKeys.substr(0, kKeys.size() - 1)), 0) << console.str();
    EXPECT_EQ(HandOut().endDate.year, 2006);
}

// A later "startminute" that is not a number warns at level 2. The start of 5.1.2001 then lies
// after the end of 1.1.2001, which stops the load with 17 and a level 0 entry.
TEST_F(SetupLoad, TextValueWarnsAndReversedDatesStop) {
    Sections s = base_sections();
    s["output_interval"] = "24\n0\n0\n0\ntimestep = 60\n\n";
    s["model_time"] = "startminute = 0\nstarthour = 0\nstartday = 5\nstartmonth = 1\nstartyear = 2001\n"
                      "endminute = 0\nendhour = 0\nendday = 1\nendmonth = 1\nendyear = 2001\n"
                      "startminute = soon\n";
    ASSERT_EQ(Load(s), 17) << console.str();
    EXPECT_TRUE(Logged("value of startminute in section [model_time] is not a number (soon)"));
    const std::string xml = read_file(dir.file("diag.xml"));
    EXPECT_NE(xml.find("level=\"2\" description= \"value of startminute"), std::string::npos);
    EXPECT_NE(xml.find("level=\"0\" description= \"error in control file"), std::string::npos);
    EXPECT_TRUE(Logged("section [model_time]: the start date (5.1.2001 00:00) lies after the end date (1.1.2001 00:00)"));
}

// --------------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    std::string missing;   // section left out
    std::string body;      // or: section replaced by this body
    int code;
    std::string entry;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LoadFailure : public SetupLoad, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailure, EntryAndCode) {
    const FailureCase& c = GetParam();
    Sections s = base_sections();
    // An empty body means the section is removed; otherwise the body replaces it.
    if (c.body.empty())
        s.erase(c.missing);
    else
        s[c.missing] = c.body;
    EXPECT_EQ(Load(s), c.code);
    EXPECT_TRUE(Logged(c.entry)) << console.str();
}

// A missing section gives "(EOF)not found!", while a missing or unreadable value gives "not
// found!" without it. Negative counts, and coordinates beyond -90 ... 90 or -180 ... 360, are
// named with their value, and a meteo name over 200 characters is refused.
INSTANTIATE_TEST_SUITE_P(
    SetupLoad, LoadFailure,
    ::testing::Values(
        FailureCase{"NoOutputInterval", "output_interval", "", 17,
                    "error in control file, [output_interval]; (EOF)not found!"},
        FailureCase{"NoProgressInterval", "output_interval", "hourly\n", 17,
                    "error in control file, output control; not found!"},
        FailureCase{"NoCoordinate", "coordinates", "51\n13\n15\n", 17,
                    "error in control file, time shift of data time to lokal time; defaultsnot found!"},
        FailureCase{"NoMeteoCount", "meteo_data_count", "", 17, "[meteo_data_count]; (EOF)not found!"},
        FailureCase{"NegativeOutputList", "output_list", "-5\n", 17,
                    "[output_list]: number of subbasins in output list -5 is negative"},
        FailureCase{"NegativeMeteoCount", "meteo_data_count", "-3\n", 17,
                    "[meteo_data_count]: number of meteorological variables -3 is negative"},
        FailureCase{"LatitudeBeyondThePole", "coordinates", "999\n13\n15\n0\n", 17,
                    "[coordinates]: geographic latitude 999 outside -90 ... 90"},
        FailureCase{"LongitudeBeyondAnyMeridian", "coordinates", "51\n-720\n15\n0\n", 17,
                    "[coordinates]: geographic longitude -720 outside -180 ... 360"},
        FailureCase{"LongMeteoName", "meteo_names", std::string(201, 'n') + "\n", 17, "is longer than 200"},
        FailureCase{"NoModelTime", "model_time", "", 17, "error in control file, [model_time]; (EOF)not found!"},
        FailureCase{"NoLanduseTable", "landuse_table", "", 17, "[landuse_table]; (EOF)not found!"},
        FailureCase{"NoSoilTable", "soil_table", "", 17, "[soil_table]; (EOF)not found!"},
        FailureCase{"NoIrrigation", "irrigation", "", 17, "[irrigation]; (EOF)not found!"},
        FailureCase{"IrrigationWithoutTable", "irrigation", "1\n", 17, "[irrigation_table]; (EOF)not found!"},
        FailureCase{"NoRadiationCorrection", "radiation_correction", "", 17,
                    "error in control file, [radiation_correction]; (EOF)not found!"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The constructor's status is not checked here. The first LoadStep throws 28 for the absent file,
// and done stays false.
TEST_F(SetupLoad, MissingControlFileStopsStepZeroWith28) {
    int status = -1;
    setup = std::make_unique<RecordingSetup>(status, *log, dir.file("absent.ctl"), statistics.data(),
                                             kStatisticTableUsable, 2, &grids);
    bool done = false;
    try {
        setup->LoadStep(done);
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_FALSE(done);
}

TEST_F(SetupLoad, UndefinedSymbolStopsTheLoadWith17) {
    // No step returns: the undefined symbol stops the very first LoadStep.
    EXPECT_EQ(Load("$nothing\n" + assemble(base_sections())), 17);
    EXPECT_EQ(steps.size(), 0u);
}

}  // namespace

namespace {

// Points the bundled example's $inputs at the example's own folder, so its grids are found while
// the control file sits in the temporary folder.
TEST_F(SetupLoad, BundledExampleLoads) {
    const std::string example = testsupport::data_dir() + "/../../examples/minimal/";
    ASSERT_TRUE(testsupport::file_exists(example + "run.ctl"));
    std::string text = read_file(example + "run.ctl");
    const std::string local = "$set $inputs = ./";
    ASSERT_NE(text.find(local), std::string::npos);
    text.replace(text.find(local), local.size(), "$set $inputs = " + example);
    ASSERT_EQ(Load(text), 0) << console.str();
    const SetupSettings out = HandOut();
    EXPECT_EQ(out.meteoInputNames,
              (std::vector<std::string>{"", "temperature", "precipitation", "wind_speed", "air_humidity"}));
    // Count 2, then the codes 1 and 2.
    EXPECT_EQ(out.outputListCodes, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(out.endDate.year, 2000);
    EXPECT_TRUE(out.writeAsciiGrids);
    EXPECT_NE(read_file(controlFile + ".intern").find("minimal/zones.asc"), std::string::npos);
    EXPECT_EQ(out.zoneCount, 2);
    EXPECT_EQ(grids[3].gridName.value_or(""), "river_links");
    EXPECT_EQ(grids[7].grid[1][1], 1800.0);  // the hole of the flow times, filled from its east
    EXPECT_EQ(setup->riverLinks.size(), 2u);
    EXPECT_EQ(grids[12].gridName.value_or(""), "soil_storage");
    EXPECT_EQ(setup->outputs.front().entry, 7);  // written once as ".filled"
}

}  // namespace
