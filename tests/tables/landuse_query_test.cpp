#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tables/landuse_table.h"
#include "tests/tables/table_fixture.h"

using testsupport::run_program;

namespace {

std::string join(const std::vector<double>& values) {
    std::ostringstream text;
    text.precision(17);
    for (double v : values) text << v << ' ';
    return text.str();
}
std::string join(const std::vector<int>& values) {
    std::string text;
    for (int v : values) text += std::to_string(v) + " ";
    return text;
}

// A block entry with the given days, altitude dependence and root depths;
// the other lists repeat the root depths scaled, so they differ per array.
std::string block(const std::string& method, const std::vector<int>& days, const std::vector<double>& altDep,
                  const std::vector<double>& values, const std::string& extra = "") {
    std::vector<double> albedo;
    for (double v : values) albedo.push_back(v / 10.0);
    return "5 test method " + method + " {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = " + join(days) +
           ";\nAlbedo = " + join(albedo) + "; rsc = " + join(values) + "; LAI = " + join(values) +
           "; Z0 = " + join(values) + "; VCF = " + join(values) + "; RootDepth = " + join(values) +
           ";\nAltDep = " + join(altDep) + ";\n" + extra + "}\n";
}

class LanduseQueries : public ::testing::Test, public TableText {
protected:
    std::unique_ptr<LanduseTable> table;
    // Reads the entries; entry i of the result is the i-th text.
    void Make(const std::vector<std::string>& entries) {
        std::string section = std::to_string(entries.size()) + "\n";
        // Each entry a code of its own: a code given before becomes 1000, 1001, ...
        std::vector<std::string> codes;
        int fresh = 1000;
        for (const std::string& e : entries) {
            const std::string code = e.substr(0, e.find(' '));
            const bool seen = std::find(codes.begin(), codes.end(), code) != codes.end();
            codes.push_back(seen ? std::to_string(fresh) : code);
            section += seen ? std::to_string(fresh++) + e.substr(code.size()) : e;
        }
        ASSERT_EQ(
            Read(section, table, [](std::FILE* file, DiagnosticsLog& l) { return read_landuse_section(file, l, 2); }),
            0)
            << Console();
    }
    const LanduseType& Entry(int i) const { return (*table)[i]; }
};

// Days of year against `date`, which knows the Gregorian calendar.
TEST_F(LanduseQueries, DayOfYearAgreesWithDate) {
    if (!testsupport::have_tool("date")) GTEST_SKIP() << "date is not installed";
    const std::vector<std::array<int, 3>> dates = {{1, 1, 2001},   {28, 2, 2001}, {1, 3, 2001},  {29, 2, 2000},
                                                   {1, 3, 2000},   {1, 3, 1900},  {1, 3, 2100},  {31, 12, 2000},
                                                   {31, 12, 2001}, {15, 7, 2024}, {30, 9, 1999}, {1, 3, 2400}};
    for (const auto& [day, month, year] : dates) {
        char iso[32];
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
        SCOPED_TRACE(iso);
        const auto result = run_program({"date", "-u", "-d", iso, "+%j"}, dir.path());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(LanduseType::DayOfYear(day, month, year), std::stoi(result.output));
    }
    // Not checked against the month: 29 February of a common year is 1 March.
    EXPECT_EQ(LanduseType::DayOfYear(29, 2, 2001), LanduseType::DayOfYear(1, 3, 2001));
    EXPECT_EQ(LanduseType::DayOfYear(40, 0, 2001), 40);
    EXPECT_EQ(LanduseType::DayOfYear(1, 14, 2001), 335);  // months above 12 count like December
    EXPECT_EQ(LanduseType::DayOfYear(0, 1, 2001), 0);
    for (const auto& [day, month, year] :
         std::vector<std::array<int, 3>>{{32, 12, 2000}, {-1, 1, 2001}, {367, 1, 2000}}) {
        try {
            LanduseType::DayOfYear(day, month, year);
            ADD_FAILURE() << day << "." << month << "." << year << " gave a day of year";
        } catch (int code) {
            EXPECT_EQ(code, 150);
        }
    }
}

// Values between the shifted fixpoints against numpy.interp over every day:
// the wrap fixpoint is the shifted last one a year earlier, so days after the
// last fixpoint are compared at day - 366, on the wrap interval.
TEST_F(LanduseQueries, FixpointValuesAgreeWithNumpyInterp) {
    const std::string python = testsupport::system_python();
    if (python.empty() || run_program({python, "-c", "import numpy"}, dir.path()).exitCode != 0)
        GTEST_SKIP() << "python3-numpy is not installed (tools/setup.sh installs it)";
    struct Type {
        std::vector<int> days;
        std::vector<double> altDep;
        std::vector<double> values;
    };
    const std::vector<Type> types = {
        {{60, 120, 200, 300}, {0.02, 0.03, -0.01, -0.025}, {0.2, 2.5, 4.0, 1.0}},
        {{1, 90, 91, 180, 270, 366}, {0, 0.01, 0.01, 0.005, -0.004, 0}, {1, 2, 3, 4, 5, 6}},
        {{20, 40, 80, 100, 150, 200, 250, 330},
         {0.003, -0.002, 0.01, 0, 0.02, 0.01, -0.03, 0.001},
         {0.5, 0.9, 1.7, 2.2, 0.1, 3.3, 1.1, 0.4}},
    };
    std::vector<std::string> texts;
    for (const Type& t : types) texts.push_back(block("VariableDayCount", t.days, t.altDep, t.values));
    Make(texts);

    std::ostringstream cases;  // one line per query: xp ; fp ; day
    cases.precision(17);
    std::vector<double> ours;
    for (std::size_t k = 0; k < types.size(); ++k) {
        const Type& t = types[k];
        const LanduseType& e = Entry(static_cast<int>(k) + 1);
        for (double z : {400.0, 150.0, 873.5, 1480.0, 2210.0}) {
            std::vector<double> xp = {t.days.back() + std::trunc((z - 400.0) * t.altDep.back()) - 366};
            std::vector<double> fp = {t.values.back()};
            for (std::size_t i = 0; i < t.days.size(); ++i) {
                xp.push_back(t.days[i] + std::trunc((z - 400.0) * t.altDep[i]));
                fp.push_back(t.values[i]);
            }
            for (int day = 1; day <= 366; day += 5) {
                const double at = day > xp.back() ? day - 366 : day;
                ASSERT_GE(at, xp.front()) << "day " << day << " at " << z << " m";
                cases << join(xp) << ";" << join(fp) << ";" << at << "\n";
                ours.push_back(e.RootDepthAtDay(log, day, 1, 2, 3, z));
            }
        }
    }
    const std::string script =
        "import sys, numpy\n"
        "for line in sys.stdin:\n"
        "    xp, fp, d = line.split(';')\n"
        "    print(repr(float(numpy.interp(float(d), [float(v) for v in xp.split()], "
        "[float(v) for v in fp.split()]))))\n";
    const auto result = run_program({python, "-c", script}, dir.path(), cases.str());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    std::size_t index = 0;
    for (double expected; lines >> expected; ++index) {
        ASSERT_LT(index, ours.size());
        // Both evaluate the same two-point formula; only the rounding order differs.
        EXPECT_NEAR(ours[index], expected, 1e-12) << "query " << index;
    }
    EXPECT_EQ(index, ours.size());
    EXPECT_EQ(ours.size(), types.size() * 5 * 74);
}

TEST_F(LanduseQueries, AltitudeShiftTruncatesTowardZeroAndMovesTheWrapFixpointAlong) {
    Make({block("VariableDayCount", {100, 200}, {0.02, 0.025}, {1, 2})});
    const LanduseType& e = Entry(1);
    int shifted[3] = {};
    e.ShiftFixpointsForAltitude(log, -1, 1400.0, shifted);
    EXPECT_EQ((std::vector<int>(shifted, shifted + 3)), (std::vector<int>{225 - 366, 120, 225}));
    e.ShiftFixpointsForAltitude(log, -1, 300.0, shifted);  // -2.0 and -2.5: both -2
    EXPECT_EQ((std::vector<int>(shifted, shifted + 3)), (std::vector<int>{-168, 98, 198}));
    e.ShiftFixpointsForAltitude(log, -1, 399.9, shifted);
    EXPECT_EQ((std::vector<int>(shifted, shifted + 3)), (std::vector<int>{-166, 100, 200}));
    EXPECT_EQ(e.FindFixpointInterval(log, 120, -1, 1400.0), 1);
    EXPECT_EQ(e.FindFixpointInterval(log, 121, -1, 1400.0), 2);
    EXPECT_EQ(e.FindFixpointInterval(log, 226, -1, 1400.0), 3);
    // After the last shifted day: from the wrap fixpoint (day -141) to day 120.
    EXPECT_DOUBLE_EQ(e.LAIAtDay(log, 300, 1, 1, 1, 1400.0), 2.0 + (1.0 - 2.0) * (300 - 366 + 141) / 261.0);
}

// Every day of the year, at every elevation, each parameter stays within the
// range of its fixpoints and moves on smoothly over the turn of the year.
TEST_F(LanduseQueries, ValuesStayWithinTheirFixpointsOnEveryDay) {
    struct Case {
        const char* name;
        std::vector<double> altDep;
        double elevation;
    };
    const std::vector<Case> cases = {
        {"last fixpoint earlier at height", {0, -0.02}, 1400.0}, {"last fixpoint later", {0, 0.02}, 1400.0},
        {"both shifted, first earlier", {-0.03, 0.01}, 2000.0},  {"below 400 m", {0.02, -0.02}, 100.0},
        {"shifts that reorder", {0.3, -0.15}, 1100.0},
    };
    const std::string values = "Albedo = 0.3 0.1; rsc = 500 50; rs_evaporation = 200 80; LAI = 5 0.1; Z0 = 1 0.2; "
                               "VCF = 0.9 0.4; RootDepth = 1.2 0.3;\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make({"5 test method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 100 340;\n" +
              values + "AltDep = " + join(c.altDep) + ";\n}\n"});
        const LanduseType& e = Entry(1);
        using Query = double (LanduseType::*)(DiagnosticsLog&, int, int, int, int, double) const;
        const std::vector<std::pair<Query, std::array<double, 2>>> queries = {
            {&LanduseType::AlbedoAtDay, {0.3, 0.1}},  {&LanduseType::RscAtDay, {500, 50}},
            {&LanduseType::RsEvaporationAtDay, {200, 80}}, {&LanduseType::LAIAtDay, {5, 0.1}},
            {&LanduseType::Z0AtDay, {1, 0.2}},        {&LanduseType::VCFAtDay, {0.9, 0.4}},
            {&LanduseType::RootDepthAtDay, {1.2, 0.3}}};
        for (const auto& [query, range] : queries) {
            const double lo = std::min(range[0], range[1]), hi = std::max(range[0], range[1]);
            double before = (e.*query)(log, 366, 1, 1, 1, c.elevation);
            for (int day = 1; day <= 366; ++day) {
                const double v = (e.*query)(log, day, 1, 1, 1, c.elevation);
                ASSERT_GE(v, lo) << "day " << day;
                ASSERT_LE(v, hi) << "day " << day;
                // No day moves by more than the whole range over the shortest stretch between fixpoints.
                if (c.altDep[0] < 0.1) {
                    EXPECT_LE(std::fabs(v - before), (hi - lo) / 50.0 + 1e-12) << "day " << day;
                }
                before = v;
            }
        }
    }
}

// Random entries whose altitude shifts take fixpoints below day 1 and past
// day 366: the course is the shifted fixpoints in their order around the
// year. Each day's value lies between the fixpoints on either side of it (on
// a fixpoint's day, its value) and moves from day to day by no more than
// the steepest slope between two neighbouring fixpoints, also over the turn
// of the year.
TEST_F(LanduseQueries, ShiftedFixpointsWrapIntoTheYear) {
    std::uint64_t state = 2027;
    auto uniform = [&](double lo, double hi) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    struct Drawn {
        std::vector<int> days;
        std::vector<double> altDep, values;
        double elevation;
        std::vector<double> shifted;
    };
    std::vector<Drawn> entries;
    int belowOne = 0, pastYear = 0;
    while (entries.size() < 120) {
        Drawn e;
        const int n = 2 + static_cast<int>(uniform(0.0, 5.0 - 1e-9));
        int day = 0;
        for (int i = 0; i < n; ++i) {
            day += 1 + static_cast<int>(uniform(0.0, 366.0 / n - 1e-9));
            e.days.push_back(day);
            e.altDep.push_back(uniform(-0.03, 0.03));
            e.values.push_back(std::round(uniform(0.0, 8.0) * 100.0) / 100.0);
        }
        e.elevation = std::round(uniform(0.0, 3000.0));
        for (int i = 0; i < n; ++i)
            e.shifted.push_back(e.days[i] + std::trunc((e.elevation - 400.0) * e.altDep[i]));
        // A course needs its fixpoints in order around the year.
        bool ordered = e.shifted.back() < e.shifted.front() + 366.0;
        for (int i = 1; i < n; ++i) ordered = ordered && e.shifted[i - 1] < e.shifted[i];
        if (!ordered) continue;
        const bool below = e.shifted.front() < 1.0, past = e.shifted.back() > 366.0;
        // Mostly the entries the turn of the year cuts through.
        if (!below && !past && uniform(0.0, 1.0) < 0.7) continue;
        belowOne += below;
        pastYear += past;
        entries.push_back(e);
    }
    EXPECT_GT(belowOne, 0);
    EXPECT_GT(pastYear, 0);
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < entries.size(); ++k)
        texts.push_back(std::to_string(k + 1) +
                        block("VariableDayCount", entries[k].days, entries[k].altDep, entries[k].values).substr(1));
    Make(texts);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Drawn& e = entries[k];
        const LanduseType& type = Entry(static_cast<int>(k) + 1);
        SCOPED_TRACE("entry " + std::to_string(k + 1) + ": days " + join(e.days) + "AltDep " + join(e.altDep) +
                     "at " + std::to_string(e.elevation) + " m, values " + join(e.values));
        const std::size_t n = e.days.size();
        // The fixpoints around the year: a year earlier, this year, a year later.
        std::vector<std::pair<double, double>> course;
        for (int year = -1; year <= 1; ++year)
            for (std::size_t i = 0; i < n; ++i) course.push_back({e.shifted[i] + 366.0 * year, e.values[i]});
        double steepest = 0.0;
        for (std::size_t i = 1; i < course.size(); ++i)
            steepest = std::max(steepest, std::fabs(course[i].second - course[i - 1].second) /
                                              (course[i].first - course[i - 1].first));
        double before = type.LAIAtDay(log, 366, 1, 1, 1, e.elevation);
        for (int day = 1; day <= 366; ++day) {
            const double v = type.LAIAtDay(log, day, 1, 1, 1, e.elevation);
            std::size_t next = 0;
            while (course[next].first < day) ++next;
            const double a = course[next].first == day ? course[next].second : course[next - 1].second;
            const double b = course[next].second;
            ASSERT_GE(v, std::min(a, b) - 1e-12) << "day " << day;
            ASSERT_LE(v, std::max(a, b) + 1e-12) << "day " << day;
            ASSERT_LE(std::fabs(v - before), steepest + 1e-12) << "day " << day;
            before = v;
        }
    }
}

// The course a table gave at 400 m keeps its form where the first fixpoint
// moves to day -1: the value still reaches its peak on day 180.
TEST_F(LanduseQueries, FirstFixpointShiftedBeforeTheYearStillRisesToItsPeak) {
    Make({block("VariableDayCount", {1, 180, 366}, {-0.0025, 0, 0}, {0.5, 5, 0.5})});
    for (double elevation : {400.0, 1200.0}) {
        SCOPED_TRACE(elevation);
        EXPECT_DOUBLE_EQ(Entry(1).LAIAtDay(log, 180, 1, 1, 1, elevation), 5.0);
        EXPECT_GT(Entry(1).LAIAtDay(log, 90, 1, 1, 1, elevation), 2.5);
        EXPECT_LT(Entry(1).LAIAtDay(log, 300, 1, 1, 1, elevation), 2.5);
    }
}

TEST_F(LanduseQueries, EqualShiftedDaysGiveTheEarlierValue) {
    Make({block("VariableDayCount", {100, 150, 150, 250}, {0, 0, 0, 0}, {1, 2, 3, 4})});
    EXPECT_DOUBLE_EQ(Entry(1).VCFAtDay(log, 150, 1, 1, 1, 400.0), 2.0);
    EXPECT_DOUBLE_EQ(Entry(1).VCFAtDay(log, 151, 1, 1, 1, 400.0), 3.0 + 1.0 / 100.0);
}

// A shift by a year or more has no place in a course of one year: fixpoint 2
// moves by 196 days, fixpoint 3 by 392.
TEST_F(LanduseQueries, ShiftOutsideTheYearStopsWith152NamingItsFixpoint) {
    Make({block("VariableDayCount", {100, 200, 340}, {0, 0.01, 0.02}, {1, 2, 3})});
    const LanduseType& e = Entry(1);
    EXPECT_DOUBLE_EQ(e.AlbedoAtDay(log, 150, 1, 1, 1, 1740.0), 0.1 + 0.1 * 50.0 / 113.0);  // last day 366
    try {
        e.AlbedoAtDay(log, 150, 1, 1, 1, 20000.0);  // 340 + 392 = 732
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 152);
    }
    EXPECT_TRUE(
        Logged("\n---ERROR--\naltitude correction resulted in a Julian day of 732 for fix point 3 (JD "
               "should be between 1 and 366)"));
    // Even a day before the failing fixpoint's interval fails: every day is checked.
    console.str("");
    try {
        e.RootDepthAtDay(log, 50, 2, 7, 9, 20000.0);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 152);
    }
    EXPECT_TRUE(Logged("for fix point 3"));
    EXPECT_TRUE(Logged("Coordinates: i=7, j=9\nLayer=2\nAltitude=20000m\nJulday=50\nLanduse Code=5\nTStart=-1"));
}

TEST_F(LanduseQueries, DynamicStartBeforeAndAfterTheCellsStartDay) {
    const std::string keys = "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n";
    Make({block("DynamicPhenology_1", {1, 100, -1, 30, 366}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}, keys),
          block("DynamicPhenology_1", {1, 100, 120, 130, 366}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}, keys),
          block("VariableDayCount", {1, 100, 120, 130, 366}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5})});
    const LanduseType& e = Entry(1);
    ASSERT_EQ(e.GetDynamicStartFixpoint(), 3);
    // No start day yet: after fixpoint 2 the value stays at fixpoint 2's.
    for (int day : {101, 150, 300, 365}) EXPECT_DOUBLE_EQ(e.LAIAtDay(log, day, 1, 0, 0, 400.0), 2.0) << day;
    EXPECT_DOUBLE_EQ(e.LAIAtDay(log, 50, 1, 0, 0, 400.0), 1.0 + 49.0 / 99.0);

    // A cell that started on day 140: fixpoint 3 on day 140, fixpoint 4 on day 170.
    std::vector<double> row0 = {0, 140.0};
    std::vector<double*> rows = {row0.data()};
    std::vector<double**> layers = {nullptr, rows.data()};
    LanduseType started = e;
    started.SetPhenoStartGrids(layers.data());
    EXPECT_DOUBLE_EQ(started.LAIAtDay(log, 139, 1, 0, 1, 400.0), 2.0);
    EXPECT_DOUBLE_EQ(started.LAIAtDay(log, 140, 1, 0, 1, 400.0), 2.0);
    EXPECT_DOUBLE_EQ(started.LAIAtDay(log, 141, 1, 0, 1, 400.0), 3.0 + 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(started.LAIAtDay(log, 155, 1, 0, 1, 400.0), 3.5);
    EXPECT_DOUBLE_EQ(started.LAIAtDay(log, 170, 1, 0, 1, 400.0), 4.0);

    // Without a negative day a dynamic type answers like VariableDayCount.
    ASSERT_EQ(Entry(2).GetDynamicStartFixpoint(), -1);
    for (int day = 1; day <= 366; day += 7)
        EXPECT_EQ(Entry(2).LAIAtDay(log, day, 1, 0, 0, 900.0), Entry(3).LAIAtDay(log, day, 1, 0, 0, 900.0));

    // The model start after maxStartJDforDP1: TStart = 160 - 30.
    LanduseType init = e;
    init.InitDynamicStart(1, 7, 2001);
    EXPECT_TRUE(init.GetUseDP1Scheme());
    EXPECT_EQ(init.GetTStart(), 130);
    LanduseType early = e;
    early.InitDynamicStart(1, 1, 2001);
    EXPECT_TRUE(early.GetUseDP1Scheme());
    EXPECT_EQ(early.GetTStart(), -1);
}

TEST_F(LanduseQueries, PerCellFixpointListsOfDynamicPhenology3) {
    const std::string keys =
        "DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
        "ForcingThreshold = 0 100 0 0;\n";
    Make({block("DynamicPhenology_3", {1, 100, 200, 366}, {0, 0, 0, 0}, {1, 2, 3, 4}, keys)});
    LanduseType e = Entry(1);
    // The cell reached fixpoint 1 on day 1 (forcing 0) and fixpoint 2 on day 90.
    std::vector<double> list = {0.0, 1.0, 90.0, -1.0, -1.0};
    std::vector<double*> cells = {nullptr, list.data()};
    std::vector<double**> rows = {cells.data()};
    std::vector<double***> layers = {nullptr, rows.data()};
    std::vector<double> forcing = {0.0, 40.0};
    std::vector<double*> forcingRows = {forcing.data()};
    std::vector<double**> forcingLayers = {nullptr, forcingRows.data()};
    e.SetMultipleStartTimes(layers.data());
    e.SetForcingSumGrids(forcingLayers.data());
    // Before fixpoint 2 the forcing sum leads: 40 of 100.
    EXPECT_DOUBLE_EQ(e.LAIAtDay(log, 50, 1, 0, 1, 400.0), 1.0 + 0.4);
    // After it, no threshold: the days of the list, fixpoint 2 (day 90) to 3 (not yet, -1).
    EXPECT_DOUBLE_EQ(e.LAIAtDay(log, 95, 1, 0, 1, 400.0), 2.0 * (-1.0 - 95) / (-91.0) + 3.0 * (95 - 90) / (-91.0));
}

TEST_F(LanduseQueries, MonthlyResistancesOfTheOneLineForm) {
    const std::string line =
        "3 field 0.2 31 62 93 124 155 186 217 248 279 310 341 372 60 120 200 300 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
        "1 1\n";
    Make({line});
    const LanduseType& e = Entry(1);
    for (int month = 1; month <= 12; ++month)
        EXPECT_DOUBLE_EQ(e.RscAtDate(log, 15, month, 2001, 1, 900.0, 0, 0), 31.0 * month);
    // 1 March of a common year: 18/31 February + 13/31 March; of a leap year 17/31 + 14/31.
    EXPECT_DOUBLE_EQ(e.RscAtDate(log, 1, 3, 2001, 1, 400.0, 0, 0), 62.0 * 18 / 31 + 93.0 * 13 / 31);
    EXPECT_DOUBLE_EQ(e.RscAtDate(log, 1, 3, 2000, 1, 400.0, 0, 0), 62.0 * 17 / 31 + 93.0 * 14 / 31);
    EXPECT_DOUBLE_EQ(e.RscAtDate(log, 14, 3, 2001, 1, 400.0, 0, 0), 62.0 * 5 / 31 + 93.0 * 26 / 31);
    // January's first days lean on December (entry 0).
    EXPECT_DOUBLE_EQ(e.RscAtDate(log, 1, 1, 2001, 1, 400.0, 0, 0), 372.0 * 15 / 31 + 31.0 * 16 / 31);
    // Day form: 366 wraps to 1 January; day 74 is 15 March.
    EXPECT_DOUBLE_EQ(e.RscAtDay(log, 366, 1, 0, 0, 400.0), e.RscAtDate(log, 1, 1, 2001, 1, 400.0, 0, 0));
    EXPECT_DOUBLE_EQ(e.RscAtDay(log, 74, 1, 0, 0, 400.0), 93.0);
    EXPECT_DOUBLE_EQ(e.RscAtDay(log, 0, 1, 0, 0, 400.0), e.RscAtDay(log, 1, 1, 0, 0, 400.0));
    struct Failure {
        std::function<double()> query;
        int code;
    };
    const std::vector<Failure> failures = {
        {[&] { return e.RscAtDay(log, -3, 1, 0, 0, 400.0); }, 153},
        {[&] { return e.RscAtDate(log, 15, 13, 2001, 1, 400.0, 0, 0); }, 154},
        {[&] { return e.RscAtDate(log, 15, 0, 2001, 1, 400.0, 0, 0); }, 154},
        {[&] { return e.AlbedoAtDate(log, 40, 12, 2001, 1, 400.0, 0, 0); }, 150},
        {[&] { return e.NFactorAtDate(log, 1, 1, 2001) + e.NFactorAtDate(log, 367, 1, 2001); }, 150},
    };
    for (std::size_t k = 0; k < failures.size(); ++k) {
        try {
            failures[k].query();
            ADD_FAILURE() << "case " << k << " did not fail";
        } catch (int code) {
            EXPECT_EQ(code, failures[k].code) << "case " << k;
        }
    }
}

// Between two equal fixpoints, or two equal months, every day gives the value
// itself, not a weighted sum that misses it in the last bit: a run restarted
// in a rest period must start with the parameters the unbroken run holds.
TEST_F(LanduseQueries, EveryDayBetweenEqualValuesGivesTheValueExactly) {
    const std::vector<double> values = {0.14, 0.35, 0.85, 1.4, 3.0, 110.0, 0.0123};
    std::vector<std::string> texts;
    for (double v : values)
        texts.push_back(block("VariableDayCount", {1, 80, 170, 250, 320, 366}, {0, 0.02, 0.02, -0.02, -0.02, 0},
                              {v, v, 7, 6, v, v}));
    // The monthly one-line form with twelve equal resistances.
    texts.push_back("3 field 0.2 " + join(std::vector<double>(12, values[0])) +
                    "60 120 200 300 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n");
    Make(texts);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const LanduseType& e = Entry(static_cast<int>(k) + 1);
        const double v = values[k];
        for (double z : {400.0, 1000.0}) {
            for (int day = 1; day <= 366; ++day) {
                if (day >= 80 && day <= 332) continue;  // the fixpoints that differ, shifted up to 12 days
                EXPECT_EQ(e.LAIAtDay(log, day, 1, 2, 3, z), v) << "day " << day << " at " << z << " m";
                EXPECT_EQ(e.VCFAtDay(log, day, 1, 2, 3, z), v) << "day " << day;
                EXPECT_EQ(e.RootDepthAtDay(log, day, 1, 2, 3, z), v) << "day " << day;
                EXPECT_EQ(e.AlbedoAtDay(log, day, 1, 2, 3, z), v / 10.0) << "day " << day;
            }
        }
    }
    const LanduseType& field = Entry(static_cast<int>(values.size()) + 1);
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= 28; ++day)
            EXPECT_EQ(field.RscAtDate(log, day, month, 2001, 1, 400.0, 0, 0), values[0]) << day << "." << month;
}

TEST_F(LanduseQueries, GettersOutsideTheirRange) {
    Make({block("VariableDayCount", {100, 200}, {0.01, 0.02}, {1, 2})});
    const LanduseType& e = Entry(1);
    EXPECT_EQ(e.GetJulDay(3), -1);
    EXPECT_EQ(e.GetJulDay(-1), -1);
    EXPECT_EQ(e.GetJulDay(2), 200);
    EXPECT_EQ(e.GetAltDep(3), 0.0);
    EXPECT_EQ(e.GetAltDep(2), 0.02);
    EXPECT_EQ(e.GetForcingThreshold(1), -1.0);
    // Entry 0 holds no type: its queries read nothing.
    EXPECT_EQ(Entry(0).LAIAtDay(log, 100, 1, 0, 0, 400.0), 0.0);
    EXPECT_EQ(Entry(0).GetJulDay(0), -1);
}

TEST_F(LanduseQueries, VegetationPeriodDaysOnTheShiftedFixpoints) {
    Make({block("VariableDayCount", {60, 120, 200, 300}, {0, 0.01, 0, 0}, {1, 2, 3, 4},
                "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;\n")});
    const LanduseType& e = Entry(1);
    // At 1400 m fixpoint 2 moves to day 130.
    EXPECT_EQ(e.VegetationStartDayAtDay(log, 130, 1, 0, 0, 1400.0), 130.0);
    EXPECT_EQ(e.VegetationStartDayAtDay(log, 120, 1, 0, 0, 1400.0), -1.0);
    EXPECT_EQ(e.VegetationStartDayAtDay(log, 200, 1, 0, 0, 1400.0), -1.0);  // fixpoint 3 is the stop
    EXPECT_EQ(e.VegetationStopDayAtDay(log, 200, 1, 0, 0, 1400.0), 200.0);
    EXPECT_EQ(e.VegetationStopDayAtDay(log, 199, 1, 0, 0, 1400.0), -1.0);
    EXPECT_EQ(e.VegetationStartDayAtDate(log, 10, 5, 2001, 1, 1400.0, 0, 0), 130.0);
}

// Several threads query one entry at different elevations, as the snow model
// does in its row loop: each call keeps its own shifted days.
TEST_F(LanduseQueries, ThreadsQueryingOneEntryAgreeWithSequentialCalls) {
    std::vector<int> days;
    std::vector<double> altDep, values;
    for (int i = 0; i < 24; ++i) {
        days.push_back(10 + 15 * i);
        altDep.push_back(((i % 5) - 2) * 0.002);
        values.push_back(0.1 * i + (i % 3));
    }
    Make({block("VariableDayCount", days, altDep, values)});
    const LanduseType& e = Entry(1);
    const int cells = 20000;
    std::vector<double> sequential(cells), parallel(cells);
    auto query = [&](int c) {
        const double z = 400.0 + 2000.0 * std::sin(c * 0.37);
        const int day = 1 + (c * 7) % 366;
        return e.AlbedoAtDay(log, day, 1, c / 100, c % 100, z) + e.RootDepthAtDay(log, day, 1, 0, 0, z);
    };
    for (int c = 0; c < cells; ++c) sequential[static_cast<std::size_t>(c)] = query(c);
#pragma omp parallel for schedule(dynamic, 64) num_threads(8)
    for (int c = 0; c < cells; ++c) parallel[static_cast<std::size_t>(c)] = query(c);
    EXPECT_EQ(sequential, parallel);
}

}  // namespace
