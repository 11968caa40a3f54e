/*
 * Tests the submodel base class through the TestModule and SmallModel helpers. Construction reads
 * the module's own control-file section (switch, time step, own value), stores the settings and
 * binds grids by name from the grid table, and it reports failures by throwing an ErrorCode. The
 * tests then cover progress lines, floating point error reports, small arithmetic helpers, tracer
 * refusal and the ranking of soil model zones over a ZoneGrid helper. Each test builds a fresh
 * CapturedLog and SmallModel, so no state passes between tests, and then compares members or the
 * captured log text.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "tests/framework/model_base_support.h"

namespace {

using modeltest::CapturedLog;
using modeltest::fixture;
using modeltest::SmallModel;
using modeltest::TestModule;

// Builds a module and calls Cleanup inside one try, so an ErrorCode thrown by either step comes
// back as the return value; 0 means both finished without throwing.
ErrorCode construct(CapturedLog& out, SmallModel& model, const std::string& section, bool mandatory = false) {
    try {
        TestModule module(out.log, section, model.settings, model.table.get(), mandatory);
        module.Cleanup();
    } catch (ErrorCode code) {
        return code;
    }
    return 0;
}

// Substring check for logs that hold more than the part a test asserts, such as the module's
// initializing line before an error.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each case names one fixture section and the values the constructor must read from it;
// stepsPerDay follows as 1440 divided by the time step, so the quarter hour section with 15
// minutes gives 96 steps and the daily one gives 1.
TEST(SubModel, ReadsSwitchAndTimeStepOfItsSection) {
    struct Case {
        std::string section;
        int flowControl;
        double timeStep;
        int ownValue;  // -1: the module is off and reads nothing more
    };
    // switched_off has flow control 0, so its own value stays at the -1 default.
    const std::vector<Case> cases = {
        {"hourly_model", 1, 60, 7},         {"daily_model", 1, 1440, 3},
        {"quarter_hour_model", 1, 15, 4},   {"switched_off", 0, 60, -1},
        {"routing_model", 1, 60, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        CapturedLog out;
        SmallModel model;
        TestModule module(out.log, c.section, model.settings, model.table.get());
        EXPECT_EQ(module.moduleName, c.section);
        EXPECT_EQ(module.GetFlowControl(), c.flowControl);
        EXPECT_EQ(module.timeStep, c.timeStep);
        // GetTimeStep returns the stored double as an int.
        EXPECT_EQ(module.GetTimeStep(), static_cast<int>(c.timeStep));
        EXPECT_DOUBLE_EQ(module.stepsPerDay, 1440.0 / c.timeStep);
        EXPECT_EQ(module.ownValue, c.ownValue);
        // The control file handle is not kept once construction has finished.
        EXPECT_EQ(module.controlFile, nullptr);
        // The fixture gives [hourly_model] twice: the first is read, with a WARNING.
        const std::string twice = c.section == std::string("hourly_model")
                                      ? "the section [hourly_model] stands more than once in the control file " +
                                            testsupport::data_dir() + "/model_base/sections: hourly_model reads the "
                                                                      "first and ignores the others\n"
                                      : "";
        // The whole log is compared, so any extra line the constructor writes makes this fail.
        EXPECT_EQ(out.text(), "initializing module " + c.section + "\n" + twice);
    }
}

// Sets settings the fixture leaves at defaults and checks that the module copies them or points at
// them.
TEST(SubModel, StoresTheSettings) {
    CapturedLog out;
    SmallModel model;
    std::vector<int> outputList = {0, 11, 12};
    model.settings.outputListCount = 2;
    model.settings.outputList = outputList.data();
    model.settings.minToIntEnd = 30;
    model.settings.endDate = StepDate{0, 24, 31, 12, 1999};
    model.settings.latitude = 47.5;
    model.settings.subStepCount = 4;
    model.settings.routingOnly = true;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    // The constructor writes outputListCount into element 0 of the list it is given, so the 0
    // placed there becomes 2.
    EXPECT_EQ(outputList[0], 2);  // the count goes into element 0
    EXPECT_EQ(module.zoneGrid, model.rows.data());
    EXPECT_EQ(module.domain.ncols, 3);
    // endDate is given as minute, hour, day, month, year, while MinuteIndex takes year, month,
    // day, hour, minute.
    EXPECT_EQ(module.endMinuteIndex, MinuteIndex(1999, 12, 31, 24, 0));
    // 30 minutes come back as 0.5 hours.
    EXPECT_EQ(module.GetMinToIntEndHours(), 0.5);
    EXPECT_EQ(module.latitude, 47.5);
    EXPECT_EQ(module.GetSubStepCount(), 4);
    EXPECT_TRUE(module.routingOnly);
    // No grid named RelCellArea is registered yet, so the pointer stays null.
    EXPECT_EQ(module.relCellArea, nullptr);
    EXPECT_EQ(module.pi, 3.141592653);
    EXPECT_EQ(module.equationOfTimeTable[2], -13.6);
}

// Registering RelCellArea at table entry 2 is enough for the module to find it by name.
TEST(SubModel, BindsRelCellAreaWhenItExists) {
    CapturedLog out;
    SmallModel model;
    double* areaRows[3] = {nullptr, nullptr, nullptr};
    (*model.table)[2].fileName = "relcellarea.asc";
    (*model.table)[2].gridName = "RelCellArea";
    (*model.table)[2].grid = areaRows;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    // The module holds the same row array, not a copy of it.
    EXPECT_EQ(module.relCellArea, areaRows);
}

// With no zone index the path points nowhere, yet no error is raised and nothing is logged, so the
// control file is not opened in this case and the module stays unnamed and off.
TEST(SubModel, WithoutZoneTablesItIsABarePlaceholder) {
    CapturedLog out;
    SmallModel model;
    model.settings.zoneIndex = nullptr;
    model.settings.controlFilePath = "/nonexistent/control.intern";
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    EXPECT_EQ(module.GetFlowControl(), 0);
    EXPECT_TRUE(module.moduleName.empty());
    EXPECT_EQ(module.gridTable, nullptr);
    EXPECT_TRUE(out.text().empty());
}

// Both sections hold a word that cannot be read as a number; the log must show that word and then
// the label, with the section name run straight into "not found!".
TEST(SubModel, UnreadableValueStopsWith17ShowingTheWord) {
    struct Case {
        std::string section;
        std::string word;
        std::string label;
    };
    for (const Case& c : std::vector<Case>{{"bad_switch", "abc", "flow control parameter for "},
                                           {"bad_interval", "sixty", "time interval for "}}) {
        SCOPED_TRACE(c.section);
        CapturedLog out;
        SmallModel model;
        EXPECT_EQ(construct(out, model, c.section), 17);
        EXPECT_TRUE(contains(out.text(), "  Next line in Tarnu control file: \n" + c.word + "\nerror in control file, " +
                                             c.label + "; " + c.section + "not found!\n"))
            << out.text();
    }
}

// A section that is not there and not mandatory turns the module off instead of failing.
TEST(SubModel, MissingOptionalSectionSwitchesTheModuleOff) {
    CapturedLog out;
    SmallModel model;
    TestModule module(out.log, "snow_model", model.settings, model.table.get());
    EXPECT_EQ(module.GetFlowControl(), 0);
    EXPECT_EQ(module.controlFile, nullptr);
    EXPECT_EQ(module.ownValue, -1);
    // The seek still leaves its FATAL entry in the log.
    EXPECT_EQ(out.text(), "initializing module snow_model\nerror in control file, [snow_model]; (EOF)not found!\n");
    // The same message also reaches diag.xml in the scratch folder as a level 0 entry.
    EXPECT_TRUE(contains(testsupport::read_file(out.dir.file("diag.xml")),
                         "level=\"0\" description= \"error in control file, [snow_model]; (EOF)not found!"));
}

// The mandatory flag turns the same missing section into error 17, while a section that exists
// still builds with 0.
TEST(SubModel, MissingMandatorySectionStopsWith17) {
    CapturedLog out;
    SmallModel model;
    EXPECT_EQ(construct(out, model, "snow_model", true), 17);
    EXPECT_EQ(construct(out, model, "hourly_model", true), 0);
}

// A control file that cannot be opened gives 28, and the log carries the system's reason.
TEST(SubModel, ControlFileThatCannotBeOpened) {
    CapturedLog out;
    SmallModel model;
    model.settings.controlFilePath = "/nonexistent/control.intern";
    EXPECT_EQ(construct(out, model, "hourly_model"), 28);
    EXPECT_TRUE(contains(out.text(), "error opening /nonexistent/control.intern: No such file or directory\n"));
}

// A time step shorter than min_to_int_end gives 63: hourly 60 against 61 fails, against 60 passes.
// The routing case passes with 60 against 1440, so that section is exempt, while switched_off
// fails even though it is off.
TEST(SubModel, TimeStepShorterThanMinToIntEnd) {
    struct Case {
        std::string section;
        double minToIntEnd;
        ErrorCode code;
    };
    const std::vector<Case> cases = {
        {"hourly_model", 1440, 63},      {"hourly_model", 60, 0},  {"hourly_model", 61, 63},
        {"routing_model", 1440, 0},      {"daily_model", 1440, 0}, {"quarter_hour_model", 60, 63},
        {"switched_off", 1440, 63},  // the rule holds for a module that is off, too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section + " " + std::to_string(c.minToIntEnd));
        CapturedLog out;
        SmallModel model;
        model.settings.minToIntEnd = c.minToIntEnd;
        EXPECT_EQ(construct(out, model, c.section), c.code);
    }
    // A separate run checks the full text of the error block for hourly 60 against 1440.
    CapturedLog out;
    SmallModel model;
    model.settings.minToIntEnd = 1440;
    construct(out, model, "hourly_model");
    EXPECT_TRUE(contains(out.text(), "\n-------- error --------\n\nthe time step 60 minutes as given in the section for "
                                     "the module hourly_model \nis shorter than the parameter min_to_int_end with "
                                     "1440 minutes\nfrom the [program_output]-section"));
}

// GetSectionTimeInterval reads the interval of any section; an empty name gives the module's own
// 60, and a missing section throws 17.
TEST(SubModel, TimeStepOfAnotherSection) {
    CapturedLog out;
    SmallModel model;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    EXPECT_EQ(module.GetSectionTimeInterval(""), 60);
    EXPECT_EQ(module.GetSectionTimeInterval("hourly_model"), 60);
    EXPECT_EQ(module.GetSectionTimeInterval("daily_model"), 1440);
    EXPECT_EQ(module.GetSectionTimeInterval("quarter_hour_model"), 15);
    EXPECT_EQ(module.GetSectionTimeInterval("routing_model"), 60);
    // Reading another section does not leave a handle open on the module.
    EXPECT_EQ(module.controlFile, nullptr);  // the module's own handle is left as it was
    try {
        module.GetSectionTimeInterval("unsatzon_model");
        FAIL() << "no error";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, 17);
    }
    EXPECT_EQ(module.controlFile, nullptr);
}

// One progress case: progressInterval, min_to_int_end, the minute and hour of the date, optional
// text and suffix, and the expected line.
struct Progress {
    const char* what;
    std::string section;
    int interval;
    double minToIntEnd;
    long minute, hour;
    const char* text;
    const char* suffix;
    std::string line;  // empty: nothing written
};

// The module name, or the given text, is right-aligned to 20 characters and never cut. An interval
// of 24 prints only at hour 24, but with min_to_int_end 60 the date is moved to the end of its
// step, so hour 23 prints as well while showing 23. Sub-hourly modules print hour:minute, only at
// minute 0 of an hour that is a multiple of the interval, and never at hour 0. An interval of 0 or
// below acts as 1, and a module that is off prints nothing.
TEST(SubModel, ProgressLines) {
    const std::vector<Progress> cases = {
        {"every step", "hourly_model", 1, 0, 0, 5, nullptr, nullptr,
         "        hourly_model 1.1.1990 5. h (time of meteo data)"},
        {"a daily interval skips other hours", "hourly_model", 24, 0, 0, 23, nullptr, nullptr, ""},
        {"a daily interval at hour 24", "hourly_model", 24, 0, 0, 24, nullptr, nullptr,
         "        hourly_model 1.1.1990 24. h (time of meteo data)"},
        {"the shift to the step end counts", "hourly_model", 24, 60, 0, 23, nullptr, nullptr,
         "        hourly_model 1.1.1990 23. h (time of meteo data)"},
        {"sub-hourly steps show the minute", "quarter_hour_model", 1, 0, 15, 10, nullptr, nullptr,
         "  quarter_hour_model 1.1.1990 10:15 h (time of meteo data)"},
        {"sub-hourly at a full interval", "quarter_hour_model", 2, 0, 0, 2, nullptr, nullptr,
         "  quarter_hour_model 1.1.1990 2:0 h (time of meteo data)"},
        {"sub-hourly between intervals", "quarter_hour_model", 2, 0, 45, 2, nullptr, nullptr, ""},
        {"sub-hourly never at hour 0", "quarter_hour_model", 2, 0, 0, 0, nullptr, nullptr, ""},
        {"an interval of 0 counts as 1", "hourly_model", 0, 0, 0, 7, nullptr, nullptr,
         "        hourly_model 1.1.1990 7. h (time of meteo data)"},
        {"a negative interval counts as 1", "hourly_model", -3, 0, 0, 7, nullptr, nullptr,
         "        hourly_model 1.1.1990 7. h (time of meteo data)"},
        {"text and suffix", "daily_model", 1, 0, 0, 24, "evapotranspiration", " (daily)",
         "  evapotranspiration 1.1.1990 24. h (time of meteo data) (daily)"},
        {"a long text is not cut", "daily_model", 1, 0, 0, 24, "a_text_longer_than_twenty", nullptr,
         "a_text_longer_than_twenty 1.1.1990 24. h (time of meteo data)"},
        {"a module that is off", "switched_off", 1, 0, 0, 5, nullptr, nullptr, ""},
    };
    for (const Progress& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog out;
        SmallModel model;
        model.settings.progressInterval = c.interval;
        model.settings.minToIntEnd = c.minToIntEnd;
        TestModule module(out.log, c.section, model.settings, model.table.get());
        // The constructor's own lines are cut off, so only ReportProgress's output is compared.
        const std::string before = out.text();
        module.ReportProgress(StepDate{c.minute, c.hour, 1, 1, 1990}, c.text, c.suffix);
        EXPECT_EQ(out.text().substr(before.size()), c.line.empty() ? "" : c.line + "\n");
        const bool active = module.GetFlowControl() != 0;
        // An active module keeps the reported date; one that is off leaves currentDate zeroed.
        EXPECT_EQ(module.currentDate.hour, active ? c.hour : 0);
        EXPECT_EQ(module.currentDate.year, active ? 1990 : 0);
    }
}

// Inside a parallel region ReportProgress writes no line but still stores the date.
TEST(SubModel, ProgressInsideAParallelRegionOnlyKeepsTheDate) {
    CapturedLog out;
    SmallModel model;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    const std::string before = out.text();
    // Only the master thread writes this flag, and it is read after the region ends.
    bool parallel = false;
#pragma omp parallel num_threads(2)
    {
#pragma omp master
        {
            parallel = omp_in_parallel();
            module.ReportProgress(StepDate{0, 6, 2, 3, 2001});
        }
    }
    // Without a second thread omp_in_parallel is false and the check would prove nothing.
    if (!parallel) GTEST_SKIP() << "the OpenMP runtime gave the region a single thread";
    EXPECT_EQ(out.text(), before);
    EXPECT_EQ(module.currentDate.hour, 6);
    EXPECT_EQ(module.currentDate.month, 3);
}

// The report returns 0 while floatingPointError is 0. Once the flag is set it prints the four
// indices and five values once, returns 2 and clears the flag, so the next call prints nothing and
// returns 0.
TEST(SubModel, FloatingPointErrorIsReportedOnce) {
    CapturedLog out;
    SmallModel model;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    const std::string before = out.text();
    EXPECT_EQ(module.ReportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4), 0);
    module.floatingPointError = 1;  // as the SIGFPE handler leaves it
    EXPECT_EQ(module.ReportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4), 2);
    EXPECT_EQ(module.ReportFloatingPointError(5, 6, 7, 8, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(module.floatingPointError, 0);
    EXPECT_EQ(out.text().substr(before.size()), "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1 a3: 2 a4: 3 a5: 4 \n");
}

// WeightedMean gives 0 when both weights are 0, and (1·3 + 3·1)/(3+1) = 1.5 for the third check.
// RatioScale gives 0 when its last two arguments are equal.
TEST(SubModel, SmallArithmetic) {
    CapturedLog out;
    SmallModel model;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    EXPECT_EQ(module.WeightedMean(1, 3, 0, 0), 0.0);
    EXPECT_EQ(module.WeightedMean(1, 3, 1, 1), 2.0);
    EXPECT_EQ(module.WeightedMean(1, 3, 3, 1), 1.5);
    EXPECT_EQ(module.RatioScale(2, 5, 5), 0.0);
    EXPECT_EQ(module.RatioScale(2, 6, 2), 3.0);
    EXPECT_EQ(module.Multiply(2.5, 4), 10.0);
}

// A count of 0 resets the error to 0 even from 7; a count of 2 with no definitions sets 103.
TEST(SubModel, TracersWithoutDefinitionsAreRefused) {
    CapturedLog out;
    SmallModel model;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    unsigned int error = 7;
    module.InitTracers(error, 0, nullptr, nullptr, 200);
    EXPECT_EQ(error, 0u);
    module.InitTracers(error, 2, nullptr, nullptr, 200);
    EXPECT_EQ(error, 103u);
    module.FreeTracers();
}

// ------------------------------------------------------------ zone ranking

struct ZoneGrid {
    // The model whose settings and grid table entry 2 this helper fills.
    SmallModel model;
    // Backing store for all rows, ncols + 1 doubles each, because column 0 is unused.
    std::vector<double> cells;
    // 1-based row pointers; rows[0] stays null.
    std::vector<double*> rows;
    // First and last valid column of each row, where {0, -1} marks a row with no data.
    std::vector<ValidColumnRange> columns;

    // One row per inner vector; nodata cells are -9999.
    explicit ZoneGrid(const std::vector<std::vector<double>>& values) {
        const size_t ncols = values.empty() ? 0 : values[0].size();
        // Cells are zeroed, so column 0 of each row holds 0.
        cells.assign(values.size() * (ncols + 1), 0.0);
        rows.assign(values.size() + 1, nullptr);
        columns.assign(values.size() + 1, ValidColumnRange{0, -1});
        for (size_t r = 0; r < values.size(); ++r) {
            rows[r + 1] = cells.data() + r * (ncols + 1);
            for (size_t c = 0; c < ncols; ++c) {
                rows[r + 1][c + 1] = values[r][c];
                if (values[r][c] == kNodata) continue;
                // The first non-nodata column is set only once; last moves on with each valid
                // cell.
                if (columns[r + 1].first == 0) columns[r + 1].first = static_cast<long>(c + 1);
                columns[r + 1].last = static_cast<long>(c + 1);
            }
        }
        model.settings.ncols = static_cast<int>(ncols);
        model.settings.nrows = static_cast<int>(values.size());
        model.settings.validColumns = columns.data();
        // The grid is registered as zonegrid_soilmodel from soilzones.asc, the name the ranking
        // looks up.
        GridEntry& e = (*model.table)[2];
        e.fileName = "soilzones.asc";
        e.gridName = "zonegrid_soilmodel";
        e.grid = rows.data();
    }
};

// Codes 2, 5 and 9 get ranks 1 to 3 in ascending order. The table has count + 1 rows, and the
// index has largest + 1 slots that map a code to its rank, with 0 for codes that are absent.
TEST(ZoneRanking, ZonesInAscendingCodeOrder) {
    CapturedLog out;
    ZoneGrid zones({{5, 2}, {5, 9}});
    TestModule module(out.log, "hourly_model", zones.model.settings, zones.model.table.get());
    double** rows = nullptr;
    std::vector<ZoneRecord> table;
    std::vector<int> index;
    int count = 0, largest = 0;
    module.RankSoilModelZones(rows, table, index, count, largest);
    EXPECT_EQ(rows, zones.rows.data());
    ASSERT_EQ(count, 3);
    EXPECT_EQ(largest, 9);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1].code, 2);
    EXPECT_EQ(table[2].code, 5);
    EXPECT_EQ(table[3].code, 9);
    EXPECT_EQ(index, (std::vector<int>{0, 0, 1, 0, 0, 2, 0, 0, 0, 3}));
}

// Code 5 covers three of the five valid cells, so its relative area is 3/5 = 0.6 and code 2's is
// 1/5 = 0.2; the nodata cell counts nowhere. Row 0 carries the catchment total.
TEST(ZoneRanking, CountsAreasAndCatchmentTotal) {
    CapturedLog out;
    ZoneGrid zones({{5, 2, kNodata}, {5, 9, 5}});
    TestModule module(out.log, "hourly_model", zones.model.settings, zones.model.table.get());
    double** rows = nullptr;
    std::vector<ZoneRecord> table;
    std::vector<int> index;
    int count = 0, largest = 0;
    module.RankSoilModelZones(rows, table, index, count, largest);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(index, (std::vector<int>{0, 0, 1, 0, 0, 2, 0, 0, 0, 3}));
    EXPECT_EQ(table[2].code, 5);
    EXPECT_EQ(table[2].valueSum, 3);
    EXPECT_EQ(table[2].weightSum, 3);
    EXPECT_EQ(table[2].areaSum, 3);
    EXPECT_DOUBLE_EQ(table[2].relativeArea, 0.6);
    EXPECT_DOUBLE_EQ(table[1].relativeArea, 0.2);
    EXPECT_EQ(table[0].code, 1);
    EXPECT_DOUBLE_EQ(table[0].relativeArea, 5.0);  // 5 cells of 1 km²
    EXPECT_TRUE(contains(out.text(), "ranking zones from soilzones.asc for hourly_model\n"));
}

// A code that rounds above 32767 or is negative gives 3, a grid with no data at all gives 7, and
// too many zones or subbasins gives 4.
TEST(ZoneRanking, Failures) {
    // Builds one row with the codes 1 to zones, one distinct zone per cell.
    auto wide = [](int zones) {
        std::vector<double> row(static_cast<size_t>(zones));
        for (int i = 0; i < zones; ++i) row[static_cast<size_t>(i)] = i + 1;
        return std::vector<std::vector<double>>{row};
    };
    struct Case {
        const char* what;
        std::vector<std::vector<double>> values;
        ErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a code above 32767", {{1, 32767.6}}, 3,
         "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!"},
        {"a negative code", {{-3, 1}}, 3, "wrong zone index in soilzones.asc!"},
        {"no zone at all", {{kNodata, kNodata}}, 7, "all cells in soilzones.asc are NODATA!"},
        {"more than 16000 zones", wide(16001), 4, "too much zones in soilzones.asc, (max. 16000!)"},
        {"more than 10000 subbasins", wide(10001), 4, "too much subbasins (10001) in hourly_model (max. 10000). Ende!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog out;
        ZoneGrid zones(c.values);
        TestModule module(out.log, "hourly_model", zones.model.settings, zones.model.table.get());
        double** rows = nullptr;
        std::vector<ZoneRecord> table;
        std::vector<int> index;
        int count = 0, largest = 0;
        try {
            module.RankSoilModelZones(rows, table, index, count, largest);
            FAIL() << "no error";
        } catch (ErrorCode code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_TRUE(contains(out.text(), c.message)) << out.text();
    }

    // Without zonegrid_soilmodel in the table the ranking throws and logs the missing name.
    CapturedLog out;
    SmallModel model;
    TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    double** rows = nullptr;
    std::vector<ZoneRecord> table;
    std::vector<int> index;
    int count = 0, largest = 0;
    EXPECT_THROW(module.RankSoilModelZones(rows, table, index, count, largest), ErrorCode);
    EXPECT_TRUE(contains(out.text(), "zonegrid_soilmodel not found in memory"));
}

}  // namespace
