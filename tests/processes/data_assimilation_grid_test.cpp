// Grid rules: which step uses which list entry (start, sub-hourly steps,
// stale and out-of-order entries, the end of the list), the split of an
// observed snow total into the liquid, solid and glacier storages, and the
// rule texts of "[data_assimilation]" with every failure.
#include <cmath>
#include <filesystem>
#include <string>

#include "processes/data_assimilation_rules.h"
#include "tests/processes/assimilation_fixture.h"

using namespace assimilationtest;

namespace {

// One list entry's date down to the hour; the timing cases also use hour 24.
struct Entry {
    int year, month, day, hour;
};

// Builds a grid rule that writes into snow_storage_total from the given list. The options text
// goes just before the closing brace, so it must carry its own indentation and any nested braces.
std::string grid_rule(const std::string& list, const std::string& options = "") {
    return "grid {\n  grid-ID = snow_storage_total;\n  listfilename = " + list + ";\n" + options + "}\n";
}

// Entry k of the list observes 10 k mm everywhere; after each step the
// target shows which entry it got (0: none), then is cleared.
struct TimingCase {
    // Shown through SCOPED_TRACE, so a failed expectation names its case.
    const char* name;
    int minutes;
    // Entry k (counting from 0) is written as a grid holding 10 (k + 1) in both cells. A value of
    // 20 after a step therefore means the second entry was used.
    std::vector<Entry> entries;
    // StepDate is given as {minute, hour, day, month, year}, the order the fixture's steps() fills
    // it in. So {0, 0, 2, 1, 2015} is 2 January 2015, 00:00.
    StepDate first;
    int stepCount;
    // One value for each step: what the target must hold right after that step, before it is
    // cleared.
    std::vector<double> observed;  // per step
    int skippedWarnings;           // "no model step is at the entry"
    int orderWarnings;             // "is not after the entry before it"
};

// Case by case. In the first, stepping from 2 Jan 00:00 hourly reaches hour 1 on step 1 and gives
// 20; the 1 Jan entry lies before the start and is dropped without a warning. With 15-minute steps
// from 11:00, 12:00 is step 4, and no later quarter of hour 12 repeats the entry. In the daily
// case the steps fall on 2, 3 and 4 March. No step lands on 2 March hour 12, so that entry draws
// the one warning, and step 2 takes the 4 March entry.
TEST(GridRuleTiming, EachEntryAtTheFirstStepOfItsHour) {
    const std::vector<TimingCase> cases = {
        {"entries before the start are skipped", 60, {{2015, 1, 1, 12}, {2015, 1, 2, 1}}, {0, 0, 2, 1, 2015}, 3,
         {0, 10 * 2, 0}, 0, 0},
        {"hourly steps, entry at hour 12", 60, {{2015, 3, 1, 12}}, {0, 10, 1, 3, 2015}, 5, {0, 0, 10, 0, 0}, 0, 0},
        {"15-minute steps: the first step of hour 12", 15, {{2015, 3, 1, 12}}, {0, 11, 1, 3, 2015}, 12,
         {0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"hour 24 is hour 0 of the next day", 60, {{2015, 3, 1, 24}}, {0, 23, 1, 3, 2015}, 3, {0, 10, 0}, 0, 0},
        {"nothing after the last entry", 60, {{2015, 3, 1, 1}, {2015, 3, 1, 2}}, {0, 1, 1, 3, 2015}, 4,
         {10, 20, 0, 0}, 0, 0},
        // Daily steps: an entry at noon lies between two of them.
        {"a stale entry is skipped, the next one used", 1440, {{2015, 3, 2, 12}, {2015, 3, 4, 0}},
         {0, 0, 2, 3, 2015}, 3, {0, 0, 20}, 1, 0},
    };
    for (const TimingCase& t : cases) {
        SCOPED_TRACE(t.name);
        // A fresh 1 x 2 catchment for each case, so no list position or grid value carries over.
        Assimilation a(1, 2);
        // The target is indexed from 1 in both row and column, as every grid read back in these
        // tests is.
        double** target = a.c.Add("snow_storage_total", 0.0);
        std::string list = list_header();
        for (size_t k = 0; k < t.entries.size(); ++k) {
            const std::string grid =
                a.Grid("obs" + std::to_string(k + 1) + ".asc", {10.0 * (k + 1), 10.0 * (k + 1)});
            const Entry& e = t.entries[k];
            // A list line is "year month day hour gridpath", and the path is the absolute one that
            // Grid returns.
            list += std::to_string(e.year) + " " + std::to_string(e.month) + " " + std::to_string(e.day) + " " +
                    std::to_string(e.hour) + " " + grid + "\n";
        }
        a.Section(t.minutes, {grid_rule(a.File("list.txt", list))});
        ASSERT_EQ(a.Build(t.first), 0) << a.c.Console();
        const std::vector<StepDate> dates = steps(t.first, t.minutes, t.stepCount);
        for (size_t s = 0; s < dates.size(); ++s) {
            // One step per Run call, so the target can be read after each step and not only after
            // the last.
            ASSERT_EQ(a.Run({dates[s]}), 0) << a.c.Console();
            EXPECT_EQ(target[1][1], t.observed[s]) << "step " << s;
            EXPECT_EQ(target[1][2], t.observed[s]) << "step " << s;
            // Clearing after each check makes a step with no entry show 0. A value left from an
            // earlier step would otherwise hide a write at the wrong step.
            target[1][1] = target[1][2] = 0.0;
        }
        // Only the daily case should produce this warning. The exact date and list path keep it
        // from matching any other message.
        EXPECT_EQ(a.Count("no model step is at the entry of 02.03.2015 hour 12 in " + a.c.dir.file("list.txt")),
                  t.skippedWarnings)
            << a.c.Console();
        // No case lists entries out of order, so this warning must appear zero times in every
        // case.
        EXPECT_EQ(a.Count("is not after the entry before it and is skipped"), t.orderWarnings) << a.c.Console();
    }
}

// Worked values for (step − min_to_int_end) / 60 with integer division. (1440 − 0) / 60 = 24, (60
// − 60) / 60 = 0, and (15 − 0) / 60 = 0, so sub-hourly steps shift nothing.
TEST(GridRuleTiming, TheTimeComparisonSharesTheHourShiftOnBothSides) {
    // (step - min_to_int_end) / 60 hours off both sides: a daily step whose
    // hour stamp marks the step end meets an entry of the same stamp.
    EXPECT_EQ(assimilation::hour_offset(1440, 0.0), 24);
    EXPECT_EQ(assimilation::hour_offset(60, 60.0), 0);
    EXPECT_EQ(assimilation::hour_offset(15, 0.0), 0);
    // Hour 24 with 24 as the last argument gives the same value as hour 0 with 0. Shifting both
    // the step and the entry by the same amount keeps them equal.
    EXPECT_EQ(assimilation::hour_time(2015, 3, 1, 24, 24), assimilation::hour_time(2015, 3, 1, 0, 0));
    // The values are seconds: crossing midnight from 23 h to 0 h on the next day is 3600 apart.
    EXPECT_EQ(*assimilation::hour_time(2015, 3, 2, 0, 0) - *assimilation::hour_time(2015, 3, 1, 23, 0), 3600);
    // A year far beyond the supported range yields an empty optional rather than a wrapped time.
    EXPECT_FALSE(assimilation::hour_time(2000000000L, 1, 1, 0, 0).has_value());
}

// Each column of a 1 x 7 catchment is one case of the split.
struct SplitCase {
    const char* name;
    // total is the observed value written to the grid; the other fields are the storages before
    // the step and the glacierized fraction of the cell.
    double total, liquid, solid, glacierLiquid, glacierSolid, fraction;
    // Set into zone_grid for this case's column. kNodata marks the cell as outside the model, so
    // the split leaves it alone.
    double zone;  // nodata: the cell is not the model's
    // Expected, computed from the rule: shares of the old storages, else p = 10.
    double liquidAfter, solidAfter, glacierTotalAfter, glacierLiquidAfter, glacierSolidAfter;
};

// Traced expectations. In column 1, old liquid 2 and solid 6 give shares 2/8 and 6/8, so 100
// becomes 25 and 75. With no old solid, the default 10 % gives 10 and 90. At fraction 0.4, both
// the glacier side and the off-glacier side still receive the full 100. Only a fraction of exactly
// 0 or 1 empties one of the sides.
TEST(GridRuleSplit, TheObservedTotalIsSplitAtTheOldShares) {
    const double p = 10.0;
    const std::vector<SplitCase> cases = {
        {"old liquid 2, solid 6", 100, 2, 6, 2, 6, 0.4, 1, 100 * 2 / 8.0, 100 * 6 / 8.0, 100, 100 * 2 / 8.0,
         100 * 6 / 8.0},
        {"no solid snow: the default percentage", 100, 0, 0, 0, 0, 0.4, 1, 100 * p / 100, 100 * (100 - p) / 100,
         100, 100 * p / 100, 100 * (100 - p) / 100},
        {"liquid only still takes the default", 50, 5, 0, 1, 3, 0.5, 1, 50 * p / 100, 50 * (100 - p) / 100, 50,
         50 * 1 / 4.0, 50 * 3 / 4.0},
        {"fully glacierized: the glacier keeps it", 100, 2, 6, 1, 3, 1.0, 1, 0, 0, 100, 25, 75},
        {"not glacierized: the glacier storages empty", 100, 2, 6, 1, 3, 0.0, 1, 25, 75, 0, 0, 0},
        {"an observed total of 0 empties the snow", 0, 2, 6, 1, 3, 0.5, 1, 0, 0, 0, 0, 0},
        {"a cell outside the zones keeps its storages", 100, 2, 6, 1, 3, 0.5, kNodata, 2, 6, 7, 1, 3},
    };
    // Seven cases, one per column of a single-row catchment, all handled in one build and one
    // step.
    const int n = static_cast<int>(cases.size());
    Assimilation a(1, n);
    // Pulls one field out of every case in order, so the k-th observed value belongs to the case
    // of column k.
    auto column = [&](double SplitCase::*field) {
        std::vector<double> v;
        for (const SplitCase& s : cases) v.push_back(s.*field);
        return v;
    };
    // Set to 1.0 everywhere by the fixture's constructor, then overwritten per column below.
    double** zones = a.c.Grid("zone_grid");
    double** total = a.c.Add("snow_storage_total", 0.0);
    double** liquid = a.c.Add("snowstorage_liquid", 0.0);
    double** solid = a.c.Add("snowstorage_solid", 0.0);
    // The glacier total starts at 7 rather than 0, so the nodata column, which keeps its 7, can be
    // told apart from a cell the split set to 0.
    double** glacierTotal = a.c.Add("TotalSnowStorage_onGlacier", 7.0);
    double** glacierSolid = a.c.Add("SolidSnowStorage_onGlacier", 0.0);
    double** glacierLiquid = a.c.Add("LiquidSnowStorage_onGlacier", 0.0);
    double** fraction = a.c.Add("GlacierizedCells", 0.0);
    // Columns run from 1 to n, and case k − 1 fills column k.
    for (int k = 1; k <= n; ++k) {
        const SplitCase& s = cases[static_cast<size_t>(k - 1)];
        zones[1][k] = s.zone;
        liquid[1][k] = s.liquid;
        solid[1][k] = s.solid;
        glacierLiquid[1][k] = s.glacierLiquid;
        glacierSolid[1][k] = s.glacierSolid;
        fraction[1][k] = s.fraction;
    }
    const std::string grid = a.Grid("observed.asc", column(&SplitCase::total));
    // The single entry at 15 Jan hour 12 matches the build date and the one step run below.
    const std::string list = a.File("list.txt", list_header() + "2015 1 15 12 " + grid + "\n");
    // All three option keys are given. The failure test shows that leaving any of them out stops
    // the build with 1299.
    a.Section(60, {grid_rule(list,
                             "  options = {\n    split-into-liquid-and-solid = true;\n"
                             "    weighing-by-glacierized-fraction = true;\n    default-liquid-percentage = 10;\n  }\n")});
    ASSERT_EQ(a.Build({0, 12, 15, 1, 2015}), 0) << a.c.Console();
    ASSERT_EQ(a.Run({{0, 12, 15, 1, 2015}}), 0) << a.c.Console();
    for (int k = 1; k <= n; ++k) {
        const SplitCase& s = cases[static_cast<size_t>(k - 1)];
        SCOPED_TRACE(s.name);
        EXPECT_DOUBLE_EQ(liquid[1][k], s.liquidAfter);
        EXPECT_DOUBLE_EQ(solid[1][k], s.solidAfter);
        EXPECT_DOUBLE_EQ(glacierTotal[1][k], s.glacierTotalAfter);
        EXPECT_DOUBLE_EQ(glacierLiquid[1][k], s.glacierLiquidAfter);
        EXPECT_DOUBLE_EQ(glacierSolid[1][k], s.glacierSolidAfter);
        // An unmodelled cell gets no observation, so the sum checks below would not hold there.
        if (s.zone == kNodata) continue;
        // What the split hands on sums to the observation, on and off the glacier.
        const double T = total[1][k];
        EXPECT_EQ(T, s.total);
        // At fraction 1 both off-glacier storages are 0, and the sum would only hold for an
        // observation of 0.
        if (s.fraction < 1.0) {
            // The tolerance scales with T. For the observation of 0 it is 0, and both parts must
            // be exactly 0.
            EXPECT_NEAR(liquid[1][k] + solid[1][k], T, 1e-12 * T);
        }
        if (s.fraction > 0.0) {
            EXPECT_NEAR(glacierLiquid[1][k] + glacierSolid[1][k], glacierTotal[1][k], 1e-12 * T);
        }
    }
}

TEST(GridRuleSplit, WithoutOptionsOnlyTheTargetChanges) {
    // The second text writes True with a capital letter and gives no percentage key, yet the build
    // succeeds. With lowercase true, a missing percentage fails with 1299, so the capitalised
    // value does not switch the split on.
    for (const char* options : {"", "  options = {\n split-into-liquid-and-solid = True;\n"
                                    " weighing-by-glacierized-fraction = false;\n }\n"}) {
        SCOPED_TRACE(options);
        Assimilation a(1, 1);
        double** total = a.c.Add("snow_storage_total", 0.0);
        double** liquid = a.c.Add("snowstorage_liquid", 2.0);
        double** solid = a.c.Add("snowstorage_solid", 6.0);
        const std::string list = a.File("list.txt", list_header() + "2015 1 15 12 " + a.Grid("o.asc", {100}) + "\n");
        a.Section(60, {grid_rule(list, options)});
        ASSERT_EQ(a.Build({0, 12, 15, 1, 2015}), 0) << a.c.Console();
        ASSERT_EQ(a.Run({{0, 12, 15, 1, 2015}}), 0);
        EXPECT_EQ(total[1][1], 100.0);
        EXPECT_EQ(liquid[1][1], 2.0);
        EXPECT_EQ(solid[1][1], 6.0);
    }
}

// An observed snow grid becomes the snow state: a value that is no number,
// negative or beyond any snow pack stops at once, naming file and cell; 0, a
// large pack and nodata (not observed) pass.
TEST(GridRuleCheck, ImpossibleObservedSnowStopsNamingFileAndCell) {
    // value is written as raw text into the middle cell, so words such as nan and inf reach the
    // grid reader exactly as given.
    struct Case {
        const char* what;
        const char* gridId;
        const char* value;
        int code;
    };
    // Non-finite and huge values stop any grid. Negative values stop only snow_storage_total: -0.5
    // passes for albedo. -9999 equals the NODATA_value and counts as not observed.
    for (const Case& k : {Case{"no number", "snow_storage_total", "nan", 1200},
                          Case{"negative", "snow_storage_total", "-48.6", 1200},
                          Case{"beyond any pack", "snow_storage_total", "1e9", 1200},
                          Case{"not finite elsewhere", "albedo", "inf", 1200},
                          Case{"zero", "snow_storage_total", "0", 0},
                          Case{"a deep pack", "snow_storage_total", "25000", 0},
                          Case{"not observed", "snow_storage_total", "-9999", 0},
                          Case{"negative elsewhere", "albedo", "-0.5", 0}}) {
        SCOPED_TRACE(k.what);
        // 1 x 3 so that the bad value sits in column 2, which the message must name. The 5s on
        // either side are valid.
        Assimilation a(1, 3);
        a.c.Add(k.gridId, 7.0);
        const std::string grid = a.File("observed.asc", "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                                        "NODATA_value -9999\n5 " + std::string(k.value) + " 5\n");
        const std::string list = a.File("list.txt", list_header() + "2015 1 15 12 " + grid + "\n");
        a.Section(60, {"grid {\n  grid-ID = " + std::string(k.gridId) + ";\n  listfilename = " + list + ";\n}\n"});
        // Building must succeed, because the observed grid is read only when the step reaches its
        // entry.
        ASSERT_EQ(a.Build({0, 12, 15, 1, 2015}), 0) << a.c.Console();
        EXPECT_EQ(a.Run({{0, 12, 15, 1, 2015}}), k.code) << a.c.Console();
        if (k.code == 0) continue;
        EXPECT_NE(a.c.Console().find("data assimilation: the grid " + grid + " of the entry of "), std::string::npos)
            << a.c.Console();
        // Row and column are counted from 1, matching the middle cell of the single row.
        EXPECT_NE(a.c.Console().find(" in row 1, column 2 for " + std::string(k.gridId)), std::string::npos)
            << a.c.Console();
    }
}

// read_rule_text starts at the rule's first line, which always counts as depth 1. After that, each
// line containing only an opening or only a closing brace moves the depth. The rule ends with the
// line that brings the depth back to 0, and the following "next" line is excluded.
TEST(RuleText, ReadByBraceDepth) {
    struct Case {
        const char* name;
        std::string text;  // the file from the rule's first line on
        bool complete;
        std::string rule;
    };
    const std::vector<Case> cases = {
        {"options block nested", "grid {\n a = 1;\n options = {\n b = 2;\n }\n}\nnext\n", true,
         "grid {\n a = 1;\n options = {\n b = 2;\n }\n}\n"},
        {"the first line counts 1 whatever it holds", "grid { a = 1; }\nb = 2;\n}\nnext\n", true,
         "grid { a = 1; }\nb = 2;\n}\n"},
        {"a line with both braces leaves the depth", "grid {\n x = { 1 };\n}\n", true, "grid {\n x = { 1 };\n}\n"},
        {"the file ends inside the rule", "grid {\n a = 1;\n", false, ""},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(dir.file("rule"), c.text);
        // The reader takes a C stdio stream, so the file is opened with fopen and closed after
        // each case.
        std::FILE* f = std::fopen(dir.file("rule").c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string rule;
        EXPECT_EQ(assimilation::read_rule_text(f, rule), c.complete);
        // On an incomplete rule the returned text is not checked; only the false result is.
        if (c.complete) {
            EXPECT_EQ(rule, c.rule);
        }
        std::fclose(f);
    }
}

// listfilename stands on the opening-brace line, and grid-ID appears twice. Only the first
// grid-ID, first_grid, receives the observed 5.
TEST(RuleText, KeysAnywhereTheFirstOccurrenceWins) {
    Assimilation a(1, 1);
    double** first = a.c.Add("first_grid", 0.0);
    double** second = a.c.Add("second_grid", 0.0);
    const std::string list = a.File("list.txt", list_header() + "2015 1 15 12 " + a.Grid("o.asc", {5}) + "\n");
    a.Section(60, {"grid { listfilename = " + list + "; grid-ID = first_grid;\n grid-ID = second_grid;\n}\n"});
    ASSERT_EQ(a.Build({0, 12, 15, 1, 2015}), 0) << a.c.Console();
    ASSERT_EQ(a.Run({{0, 12, 15, 1, 2015}}), 0);
    EXPECT_EQ(first[1][1], 5.0);
    EXPECT_EQ(second[1][1], 0.0);
}

TEST(RuleText, AnUnknownRuleTypeIsIgnoredWithAWarning) {
    Assimilation a(1, 1);
    double** target = a.c.Add("snow_storage_total", 0.0);
    const std::string list = a.File("list.txt", list_header() + "2015 1 15 12 " + a.Grid("o.asc", {5}) + "\n");
    // The leading space makes the first rule not begin with "grid", and "gird" is misspelt. Both
    // are dropped with a warning and the build still returns 0. Only the third rule is kept.
    a.Section(60, {" " + grid_rule(list), "gird {\n grid-ID = x;\n}\n", grid_rule(list)});
    ASSERT_EQ(a.Build({0, 12, 15, 1, 2015}), 0) << a.c.Console();
    EXPECT_EQ(a.model->rules.size(), 1u);
    // Rules are numbered from 1 in the order written, and the message quotes the rule's first line
    // with its leading space.
    EXPECT_EQ(a.Count("rule 1 of [data_assimilation] begins with neither \"grid\" nor \"reservoir\" and is "
                      "ignored: \" grid {\""),
              1)
        << a.c.Console();
    EXPECT_EQ(a.Count("rule 2 of [data_assimilation] begins with neither \"grid\" nor \"reservoir\" and is "
                      "ignored: \"gird {\""),
              1);
    ASSERT_EQ(a.Run({{0, 12, 15, 1, 2015}}), 0);
    // The kept third rule still writes its value at the entry's step.
    EXPECT_EQ(target[1][1], 5.0);
}

TEST(ModuleSwitch, WithoutSectionOrSwitchedOffNothingIsRead) {
    // The first control has no [data_assimilation] section. The second has one with switch 0 and
    // an unparsable rule, which is never read, so neither build fails.
    for (const std::string& control : {std::string("[other]\n1\n60\n"),
                                       std::string("[data_assimilation]\n0\n60\n1\nnot a rule\n")}) {
        Assimilation a(1, 1);
        a.c.Control(control);
        ASSERT_EQ(a.Build({0, 1, 1, 1, 2015}), 0) << a.c.Console();
        EXPECT_EQ(a.model->GetFlowControl(), 0);
        EXPECT_TRUE(a.model->rules.empty());
        EXPECT_EQ(a.Run({{0, 1, 1, 1, 2015}}), 0);
    }
}

// Every failure: its code and its text, never a crash.
struct GridRuleFailureCase {
    const char* name;
    // LIST and GRID stand for the list path and an observed grid; BAD, in the list text, stands
    // for a file that is no grid.
    std::string rule;  // LIST and GRID are replaced by the list and an observed grid
    std::string list;
    // Each hidden grid is renamed to hidden_<name>, so looking it up by its own name fails.
    std::vector<std::string> hide;  // grids the configuration lacks
    // true when the failure comes from Run; the build must then succeed.
    bool duringRun;
    int code;
    std::string message;
};

// The codes fall into groups. 103 is for a truncated control file and 1210 to 1216 for missing
// grids; GlacierizedCells shares 1214 with the glacier total. 1299 marks a missing key, 1200 a
// list or grid-name fault, and 22 an unreadable grid.
TEST(GridRuleFailures, CodeAndMessage) {
    const std::string split = "options = { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = "
                              "false; default-liquid-percentage = 10; }\n}\n";
    const std::string weigh = "options = { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = "
                              "true; default-liquid-percentage = 10; }\n}\n";
    const std::string rule = "grid {\n grid-ID = snow_storage_total;\n listfilename = LIST;\n";
    const std::string entry = list_header() + "2015 1 15 12 GRID\n";
    const std::string banner = "\n---------------------- error in data assimilation model ------------------- \n";
    const std::string notAvailable = " not available as grid in the actual model configuration\n";
    const std::string hint = "set \"weighing-by-glacierized-fraction\" to false when glacier model is inactive \n";
    const std::vector<GridRuleFailureCase> cases = {
        {"the control file ends inside a rule", "grid {\n grid-ID = snow_storage_total;\n", entry, {}, false, 103,
         "error in control file, [data_assimilation]: it ends inside rule 1 of 1"},
        {"no grid of that name", "grid {\n grid-ID = snow_cover;\n listfilename = LIST;\n}\n", entry, {}, false,
         1210, banner + "entity snow_cover" + notAvailable},
        {"no liquid storage", rule + split, entry, {"snowstorage_liquid"}, false, 1211,
         banner + "entity snowstorage_liquid" + notAvailable},
        {"no solid storage", rule + split, entry, {"snowstorage_solid"}, false, 1212,
         banner + "entity snowstorage_solid" + notAvailable},
        {"no glacier total", rule + weigh, entry, {"TotalSnowStorage_onGlacier"}, false, 1214,
         banner + "entity TotalSnowStorage_onGlacier" + notAvailable + hint},
        {"no glacier solid", rule + weigh, entry, {"SolidSnowStorage_onGlacier"}, false, 1215,
         banner + "entity SolidSnowStorage_onGlacier" + notAvailable + hint},
        {"no glacier liquid", rule + weigh, entry, {"LiquidSnowStorage_onGlacier"}, false, 1216,
         banner + "entity LiquidSnowStorage_onGlacier" + notAvailable + hint},
        {"no glacierized fraction", rule + weigh, entry, {"GlacierizedCells"}, false, 1214,
         banner + "entity GlacierizedCells" + notAvailable + hint},
        {"no list file", "grid {\n grid-ID = snow_storage_total;\n listfilename = /nonexistent/list.txt;\n}\n",
         entry, {}, false, 1200,
         banner + "error opening input list file /nonexistent/list.txt for grid-type data assimilation in entity "
                  "snow_storage_total: No such file or directory\n---"},
        {"no list file key", "grid {\n grid-ID = snow_storage_total;\n}\n", entry, {}, false, 1299,
         "the key \"listfilename\" is missing in rule 1 of [data_assimilation]"},
        {"an option key missing", rule + "options = { split-into-liquid-and-solid = true; }\n}\n", entry, {}, false,
         1299, "the key \"weighing-by-glacierized-fraction\" is missing in rule 1"},
        {"the percentage missing", rule + "options = { split-into-liquid-and-solid = true; "
                                          "weighing-by-glacierized-fraction = false; }\n}\n",
         entry, {}, false, 1299, "the key \"default-liquid-percentage\" is missing"},
        {"a listed grid that cannot be read", rule + "}\n", list_header() + "2015 1 15 12 BAD\n", {}, true, 22,
         "could not recognise file format"},
        {"a grid file name beyond the 1024-byte buffer", rule + "}\n",
         list_header() + "2015 1 15 12 " + std::string(1024, 'x') + "\n", {}, true, 1200,
         "the grid file name of the entry of 15.01.2015 hour 12 in "},
    };
    for (const GridRuleFailureCase& f : cases) {
        SCOPED_TRACE(f.name);
        Assimilation a(1, 1);
        // All seven grids are present at first, so each case fails only through the grid it hides
        // or the grid it names.
        for (const char* name : {"snow_storage_total", "snowstorage_liquid", "snowstorage_solid",
                                 "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
                                 "LiquidSnowStorage_onGlacier", "GlacierizedCells"})
            a.c.Add(name, 0.0);
        for (const std::string& h : f.hide) a.c.Rename(h, "hidden_" + h);
        std::string listText = f.list;
        const size_t g = listText.find("GRID");
        // Each placeholder is replaced only if present. Rules with a fixed list path or no
        // listfilename keep their text.
        if (g != std::string::npos) listText.replace(g, 4, a.Grid("o.asc", {1}));
        const size_t b = listText.find("BAD");
        if (b != std::string::npos) listText.replace(b, 3, a.File("bad.asc", "not a grid\n"));
        const std::string list = a.File("list.txt", listText);
        std::string text = f.rule;
        const size_t l = text.find("LIST");
        if (l != std::string::npos) text.replace(l, 4, list);
        a.Section(60, {text});
        const int built = a.Build({0, 12, 15, 1, 2015});
        // Run is called only for cases that expect the failure there and only after a clean build.
        // Otherwise the build's code stands.
        const int code = f.duringRun && built == 0 ? a.Run({{0, 12, 15, 1, 2015}}) : built;
        EXPECT_EQ(built != 0, !f.duringRun);
        // The low eight bits are compared on their own before the full code. For example, 1210 &
        // 255 is 186 and 1299 & 255 is 19.
        EXPECT_EQ(code & 255, f.code & 255);
        EXPECT_EQ(code, f.code);
        // The message is looked for as a substring of everything written to the console during the
        // case.
        EXPECT_NE(a.c.Console().find(f.message), std::string::npos) << a.c.Console();
    }
}

// Damaged entries stop the run where the list reaches them, naming the
// list, the line and the word: a word where a number belongs, an entry
// without its hour (its file name read as the hour), and entries out of time
// order or given twice.
TEST(GridRuleList, DamagedEntriesStopNamingListLineAndWord) {
    struct Case {
        const char* damage;
        // @ is replaced by the observed grid's path.
        std::string second;  // the entry after the one of 12 h
        // The expected text follows the list path directly. @ in it is also replaced by the grid
        // path.
        std::string message;  // after the list's name
    };
    Assimilation probe(1, 1);
    const std::vector<Case> cases = {
        {"a word where a number belongs", "2015 Jan 15 13 @",
         ", line 7: data assimilation, rule 1 of [data_assimilation]: \"Jan\" stands where a whole number of the "
         "date belongs"},
        {"an entry without its hour", "2015 1 15 @",
         ", line 7: data assimilation, rule 1 of [data_assimilation]: \"@\" stands where a whole number of the "
         "date belongs"},
        {"an entry out of order", "2015 1 15 11 @",
         ", line 7: data assimilation, rule 1 of [data_assimilation]: the entry of 15.01.2015 hour 11 does not come "
         "after the entry of 15.01.2015 hour 12 of line 6: the entries must ascend"},
        {"an entry given twice", "2015 1 15 12 @",
         ", line 7: data assimilation, rule 1 of [data_assimilation]: the entry of 15.01.2015 hour 12 does not come "
         "after the entry of 15.01.2015 hour 12 of line 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        Assimilation a(1, 1);
        a.c.Add("snow_storage_total", 0.0);
        const std::string grid = a.Grid("o.asc", {5});
        std::string second = c.second;
        second.replace(second.find('@'), 1, grid);
        std::string message = c.message;
        // Only the case without an hour quotes @. Its grid path stands where the hour belongs, so
        // the message names that path.
        if (message.find('@') != std::string::npos) message.replace(message.find('@'), 1, grid);
        const std::string list =
            a.File("list.txt", list_header() + "2015 1 15 12 " + grid + "\n" + second + "\n2015 1 15 14 " + grid + "\n");
        a.Section(60, {grid_rule(list)});
        ASSERT_EQ(a.Build({0, 12, 15, 1, 2015}), 0) << a.c.Console();
        EXPECT_EQ(a.Run({StepDate{0, 12, 15, 1, 2015}}), 1205);
        EXPECT_NE(a.c.Console().find(list + message), std::string::npos) << a.c.Console();
    }
}

// The list is a stream of words: an entry spread over lines is read as one
// and used at its hour, the first such entry named in a WARNING (a slip may
// look the same).
TEST(GridRuleList, AnEntrySpreadOverLinesIsReadAsOne) {
    Assimilation a(1, 1);
    double** target = a.c.Add("snow_storage_total", 0.0);
    const std::string grid = a.Grid("o.asc", {5});
    const std::string list = a.File("list.txt", list_header() + "2015 1 15 12 " + grid + "\n2015 1 15\n13 " + grid +
                                                    "\n2015 1\n\n15 14\n" + grid + "\n2015 1 15 16 " + grid + "\n");
    a.Section(60, {grid_rule(list)});
    ASSERT_EQ(a.Build({0, 12, 15, 1, 2015}), 0) << a.c.Console();
    for (const StepDate& d : steps({0, 12, 15, 1, 2015}, 60, 5)) {
        ASSERT_EQ(a.Run({d}), 0) << a.c.Console();
        // Hour 15 has no entry, so only that step leaves the cleared target at 0.
        EXPECT_EQ(target[1][1], d.hour != 15 ? 5.0 : 0.0) << d.hour;
        target[1][1] = 0.0;
    }
    EXPECT_EQ(a.Count(list + ", line 7: data assimilation, rule 1 of [data_assimilation]: the entry of 15.01.2015 "
                             "hour 13 ends on line 8; read as one entry"),
              1)
        << a.c.Console();
    EXPECT_EQ(a.Count("read as one entry"), 1) << "named once\n" << a.c.Console();
}

// An observed grid is an input: a relative name in the list is the working
// folder's, also in a run of a chain that reads its state from the folder of
// the run before, which holds no observation.
TEST(GridRuleList, ARelativeGridNameIsTheWorkingFoldersInARunFromAnotherFoldersState) {
    Assimilation a(1, 1);
    double** target = a.c.Add("snow_storage_total", 0.0);
    // o.asc lies only in the working folder. The state folder "before" is created empty.
    a.Grid("o.asc", {5});
    std::filesystem::create_directory(a.c.dir.file("before"));
    const std::string stateFolder = a.c.dir.file("before") + "/";
    a.c.settings.initialStateDirectory = stateFolder.c_str();
    a.Section(60, {grid_rule(a.File("list.txt", list_header() + "2015 1 15 12 o.asc\n"))});
    const std::filesystem::path was = std::filesystem::current_path();
    // The relative name o.asc in the list resolves only while the working folder is the catchment
    // folder.
    std::filesystem::current_path(a.c.dir.path());
    const int built = a.Build({0, 12, 15, 1, 2015});
    const int ran = built == 0 ? a.Run({{0, 12, 15, 1, 2015}}) : -1;
    // The old folder is restored before any ASSERT. An ASSERT returns from the test on failure and
    // would otherwise leave the working folder changed for later tests.
    std::filesystem::current_path(was);
    ASSERT_EQ(built, 0) << a.c.Console();
    EXPECT_EQ(ran, 0) << a.c.Console();
    EXPECT_EQ(target[1][1], 5.0);
}

}  // namespace
