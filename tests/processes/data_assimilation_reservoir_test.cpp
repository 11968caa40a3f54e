// Reservoir rules: the observed level of a "bafu" line against the volume
// numpy interpolates from the lake's table, missing levels, the row skips of
// the "tarnu" layout, the dots of skipped months and every failure.
#include <cstdio>
#include <sstream>

#include "tests/processes/assimilation_fixture.h"

using namespace assimilationtest;
using namespace testsupport;

namespace {

// Level-volume table of the lake, highest level first as the lake keeps it.
const std::vector<double> kLevels = {440.0, 435.0, 430.0, 425.0, 420.0};
// Checks the reservoir-type data-assimilation rule from end to end. Each test writes a level list
// in the fixed-width "bafu" layout or the whitespace "tarnu" layout, wraps it in a reservoir rule
// section, builds the model at a start date and runs single steps. It then reads back the
// waterLevel and storage of a Lake's SP_class. Lake fixes a five-row level-volume table and a
// start state of 428 m and 40e6 m3, and every expected value is measured from these. catchment
// places the lake behind a null reservoir slot, so the rule has to find it by lake code. The
// failure table pairs each broken input with the code and console text it must give, either at
// build or during the run.
const std::vector<double> kVolumes = {80e6, 61e6, 45e6, 31e6, 20e6};
// Lake code shared by the rule's lake-ID and the reservoir's lakeCode; the failure messages print
// it as "reservoir 3".
constexpr int kLake = 3;

std::string bafu_line(int year, int month, int day, int hour, const std::string& level) {
    char line[128];
    std::snprintf(line, sizeof line, "%-22.22s%04d.%02d.%02d %02d    %10s  some remark", "2095 Upper Sure lake",
                  year, month, day, hour, level.c_str());
    return line;
}

std::string bafu_file(const std::vector<std::string>& lines) {
    std::string text = "Upper Sure lake, water level m a.s.l.\nstation date        time      level\n"
                       "---------------------------------------------------------\n";
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The options text is pasted in verbatim before the closing brace, so it may hold an options
// block, extra keys or nothing at all.
std::string reservoir_rule(const std::string& list, const std::string& options, int lake = kLake) {
    return "reservoir {\n  lake-ID = " + std::to_string(lake) + ";\n  AverageWaterTable = 432.0;\n  listfilename = " +
           list + ";\n" + options + "}\n";
}

// skiprows is the stride between the entries used: 1 takes each entry and 24 takes one in 24.
std::string tarnu(int skip) {
    return "  options = {\n    format = tarnu;\n    skiprows = " + std::to_string(skip) + ";\n  }\n";
}

// The level of 428 m is not the table's level for 40e6 m3, which is 425 + 9/14 * 5, about 428.2 m;
// the tests check whether the rule overwrote these start values.
struct Lake {
    Lake() {
        reservoir.lakesOn = 1;
        reservoir.lakeCode = kLake;
        reservoir.levelTable = kLevels;
        reservoir.volumeTable = kVolumes;
        reservoir.storage = {40e6};
        reservoir.waterLevel = 428.0;
    }
    SP_class reservoir;
};

// The null first slot in reservoirs means a match has to come from the lake code and not from
// position, which the first test checks through rule->reservoir.
std::unique_ptr<Assimilation> catchment(Lake& lake) {
    auto a = std::make_unique<Assimilation>(1, 1);
    a->c.Add("ponding_storage", 0.0);
    a->c.Add("lake_codes", kNodata);
    a->reservoirs = {nullptr, &lake.reservoir};
    return a;
}

// numpy's linear interpolation in the table (ascending for numpy).
double numpy_volume(double level) {
    // Lists both tables in reverse so np.interp gets them in ascending order, and uses 17
    // significant digits so each double reaches Python unchanged; a failed run returns -1, far
    // from any expected volume.
    std::ostringstream py;
    py.precision(17);
    py << "import numpy as np\nw=np.array([";
    // k-- > 0 visits indices 4 down to 0 without the unsigned counter wrapping below zero.
    for (size_t k = kLevels.size(); k-- > 0;) py << kLevels[k] << ",";
    py << "])\nv=np.array([";
    for (size_t k = kVolumes.size(); k-- > 0;) py << kVolumes[k] << ",";
    py << "])\nprint(repr(float(np.interp(" << level << ", w, v))))\n";
    const RunResult run = run_program({system_python(), "-c", py.str()}, "", "", 60);
    if (run.exitCode != 0) return -1.0;
    return std::stod(run.output);
}

TEST(ReservoirRule, BafuLineSetsLevelAndTheVolumeOfTheTable) {
    // Skipped wherever the Python named by system_python cannot import numpy.
    if (run_program({system_python(), "-c", "import numpy"}, "", "", 60).exitCode != 0)
        GTEST_SKIP() << "numpy is missing for " << system_python();
    Lake lake;
    auto a = catchment(lake);
    // The trailing empty and blank lines must be passed over without an error, and the hour-11
    // entry is dated before the 12:00 start.
    const std::string list = a->File("levels.txt", bafu_file({bafu_line(2015, 6, 1, 11, "431.0"),
                                                                bafu_line(2015, 6, 1, 12, "432.5"), "", " "}));
    // skiprows 7 is present, but the bafu reader does not take it, as the first expectation after
    // the build shows.
    a->Section(60, {reservoir_rule(list, "  options = {\n    format = bafu;\n    skiprows = 7;\n  }\n")});
    ASSERT_EQ(a->Build({0, 12, 1, 6, 2015}), 0) << a->c.Console();
    // rules.at(0) is the single rule this section defines, so the cast reaches the reservoir rule.
    auto* rule = static_cast<data_assimilation_reservoir_entity*>(a->model->rules.at(0).get());
    EXPECT_EQ(rule->skipRows, 0) << "\"bafu\" reads no skip count";
    EXPECT_EQ(rule->reservoir, &lake.reservoir);
    // Running the 11:00 step shows that the entry before the start was not applied.
    ASSERT_EQ(a->Run({{0, 11, 1, 6, 2015}}), 0);
    EXPECT_EQ(lake.reservoir.waterLevel, 428.0) << "the entry of hour 11 lies before the start";
    ASSERT_EQ(a->Run({{0, 12, 1, 6, 2015}}), 0);
    // 432.5 m lies between the 430 m row (45e6 m3) and the 435 m row (61e6 m3), so the volume is
    // 45e6 + 2.5 / 5 * 16e6 = 53e6 m3.
    const double volume = numpy_volume(432.5);
    // Both interpolate one segment linearly; they may differ in the last bits.
    EXPECT_NEAR(lake.reservoir.storage[0], volume, 1e-9 * volume);
    EXPECT_EQ(lake.reservoir.waterLevel, 432.5);
}

// Lakes off: routing moves such a reservoir's level by volume change / area.
// The rule observes 429.5 m at 12:00 (the step run here) and `later` at 13:00.
std::unique_ptr<Assimilation> prism_run(Lake& lake, const std::string& later) {
    // With lakesOn 0 the rule does not use the level-volume table; the level difference is
    // multiplied by the 3.8e6 m2 area instead.
    lake.reservoir.lakesOn = 0;
    lake.reservoir.area = 3.8e6;
    auto a = catchment(lake);
    // Five header lines, then data lines as year, month, day, hour and level.
    const std::string list = a->File("levels.txt", "lake\nnumber of entries is 2\nfirst value in list 0\n"
                                                   "last value in list 0\nlevels are given as m\n"
                                                   "2015 6 1 12 429.5\n2015 6 1 13 " + later + "\n");
    a->Section(60, {reservoir_rule(list, tarnu(1))});
    // ASSERT_* can only be used in functions that return void, so failures here are recorded with
    // EXPECT and the caller goes on.
    EXPECT_EQ(a->Build({0, 12, 1, 6, 2015}), 0) << a->c.Console();
    EXPECT_EQ(a->Run({{0, 12, 1, 6, 2015}}), 0);
    return a;
}

TEST(ReservoirRule, WithoutALakeTableTheVolumeMovesOnTheReservoirPrism) {
    Lake lake;
    auto a = prism_run(lake, "400");
    // 1.5 m above 428 m on 3.8e6 m2 adds 5.7e6 m3, so 40e6 becomes 45.7e6.
    EXPECT_DOUBLE_EQ(lake.reservoir.storage[0], 40e6 + (429.5 - 428.0) * 3.8e6);
    EXPECT_EQ(lake.reservoir.waterLevel, 429.5);
    ASSERT_EQ(a->Run({{0, 13, 1, 6, 2015}}), 0);
    // 400 m is 29.5 m lower: 45.7e6 - 29.5 * 3.8e6 = -66.4e6, which is held at 0.
    EXPECT_EQ(lake.reservoir.storage[0], 0.0) << "never below empty";
    // An empty prism sits 45.7e6 / 3.8e6 = 12.03 m below 429.5 m, at about 417.47 m.
    EXPECT_NEAR(lake.reservoir.waterLevel, 429.5 - (40e6 + 1.5 * 3.8e6) / 3.8e6, 1e-9)
        << "the level of the empty prism, not the observed 400 m below it";
}

// On the prism the rule table is the only range of volumes the set-up gives;
// a level far above it (centimetres for metres, another gauge's datum) was
// taken without a word.
TEST(ReservoirRule, ALevelAboveTheRuleTableIsNamed) {
    Lake lake;
    lake.reservoir.hasRule = true;
    lake.reservoir.rule.classCount = 3;
    // The volumes 0 and 60e6 m3 bound the table; on the prism through 428 m and 40e6 m3 they lie
    // at 428 - 40e6 / 3.8e6 = 417.474 m and 428 + 20e6 / 3.8e6 = 433.263 m, which is the range the
    // warning quotes.
    lake.reservoir.rule.indexColumn = {0.0, 0.0, 30e6, 60e6};
    auto a = prism_run(lake, "500");
    EXPECT_EQ(a->c.Console().find("WARNING"), std::string::npos) << "429.5 m lies within the table (417-433 m)";
    ASSERT_EQ(a->Run({{0, 13, 1, 6, 2015}}), 0);
    // 500 m at 13:00 lies above 433.263 m, so the warning names the date, the hour and both ends
    // of the range.
    EXPECT_NE(a->c.Console().find("gives reservoir 3 the water level 500 m of 01.06.2015 hour 13, above the levels its "
                                  "rule table spans (417.474 to 433.263 m, volumes 0 to 6e+07 m3 on its area)"),
              std::string::npos)
        << a->c.Console();
    EXPECT_EQ(lake.reservoir.waterLevel, 500.0) << "the level is still taken";
}

// One case of the row-skip test: skipRows goes into the options and count goes into the header's
// count line.
struct SkipCase {
    const char* name;
    int skipRows;
    std::vector<int> used;  // hours (0..47) whose entry sets the level
    int count = 48;         // the count line's number
};

TEST(ReservoirRule, TarnuRowSkipsAndMissingLevels) {
    // Hourly levels 420 + h / 10; hour 5 is missing (-9999).
    const std::vector<SkipCase> cases = {
        {"skiprows 1 reads every entry in turn", 1, {0, 1, 2, 3, 4, 6, 7, 8, 30, 47}},
        {"skiprows 24 uses one observation in 24", 24, {0, 24}},
        // The count is not used; edited by hand it no longer fits, and the file is read all the same.
        {"a count line of 50 for 48 entries", 1, {0, 1, 2, 3, 4, 6, 7, 8, 30, 47}, 50},
    };
    for (const SkipCase& t : cases) {
        SCOPED_TRACE(t.name);
        Lake lake;
        auto a = catchment(lake);
        // The count line comes from the case; the header is followed by 48 hourly lines over two
        // days.
        std::string text = "Upper Sure lake\nnumber of entries is " + std::to_string(t.count) +
                           "\nfirst value in list 420\nlast value in list 424.7\nlevels are given as m\n";
        for (int h = 0; h < 48; ++h) {
            char line[80];
            // Day 1 + h / 24 and hour h % 24 put h = 30 at 2 June 06:00; to_string writes six
            // decimals, for example 423.000000 for h = 30.
            std::snprintf(line, sizeof line, "2015 6 %d %d %s\n", 1 + h / 24, h % 24,
                          h == 5 ? "-9999" : std::to_string(420.0 + h / 10.0).c_str());
            text += line;
        }
        const std::string list = a->File("levels.txt", text);
        a->Section(60, {reservoir_rule(list, tarnu(t.skipRows))});
        ASSERT_EQ(a->Build({0, 0, 1, 6, 2015}), 0) << a->c.Console();
        // The count mismatch is named once at build, and only when the count line says 50.
        EXPECT_EQ(a->Count("data assimilation: line 2 of " + list + " counts 50 entries, the file holds 48; "
                           "reservoir 3 reads every entry it holds"),
                  t.count == 50 ? 1 : 0)
            << a->c.Console();
        // One model step per file entry, so each Run below meets exactly one entry date.
        const std::vector<StepDate> dates = steps({0, 0, 1, 6, 2015}, 60, 48);
        double level = lake.reservoir.waterLevel;
        double volume = lake.reservoir.storage[0];
        for (int h = 0; h < 48; ++h) {
            ASSERT_EQ(a->Run({dates[static_cast<size_t>(h)]}), 0);
            // Listed hours must carry their own level and the volume VolumeFromLevel gives for it;
            // hour 5 holds -9999 and must keep what the last used entry set, hour 4's values under
            // skiprows 1 and hour 0's under skiprows 24; the other hours are not checked.
            const bool listed = std::find(t.used.begin(), t.used.end(), h) != t.used.end();
            if (listed) {
                level = 420.0 + h / 10.0;
                volume = lake.reservoir.VolumeFromLevel(level);
            }
            if (listed || h == 5) {
                EXPECT_NEAR(lake.reservoir.waterLevel, level, 1e-9) << "hour " << h;
                // Compared exactly, so the rule's volume has to equal VolumeFromLevel to the last
                // bit.
                EXPECT_EQ(lake.reservoir.storage[0], volume) << "hour " << h;
            }
        }
        // Every entry date met a model step, so this notice must not appear.
        EXPECT_EQ(a->Count("no model step is at the entry"), 0) << a->c.Console();
    }
}

TEST(ReservoirRule, OneDotPerMonthOfSkippedEntries) {
    // The same 74 dates are run through both layouts.
    for (const bool bafu : {false, true}) {
        SCOPED_TRACE(bafu ? "bafu" : "tarnu");
        Lake lake;
        auto a = catchment(lake);
        // Daily entries from 20 March to 1 June: three months before the start.
        std::vector<StepDate> days = steps({0, 0, 20, 3, 2015}, 1440, 74);
        std::vector<std::string> lines;
        std::string text = "Upper Sure lake\nnumber of entries is 74\nfirst value in list 0\n"
                           "last value in list 0\nlevels are given as m\n";
        for (const StepDate& d : days) {
            lines.push_back(bafu_line(static_cast<int>(d.year), static_cast<int>(d.month), static_cast<int>(d.day), 0,
                                      "431.0"));
            text += std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " 0 431\n";
        }
        // The bafu options carry no skiprows, and the build below must still succeed.
        const std::string options = bafu ? "  options = {\n format = bafu;\n }\n" : tarnu(1);
        a->Section(60, {reservoir_rule(a->File("levels.txt", bafu ? bafu_file(lines) : text), options)});
        ASSERT_EQ(a->Build({0, 0, 1, 6, 2015}), 0) << a->c.Console();
        // March, April and May.
        EXPECT_EQ(a->Count("...\n"), 1) << a->c.Console();
        // No fourth dot: 1 June is the start step, and its entry is applied, as the run below
        // checks.
        EXPECT_EQ(a->Count("...."), 0) << a->c.Console();
        ASSERT_EQ(a->Run({{0, 0, 1, 6, 2015}}), 0);
        EXPECT_EQ(lake.reservoir.waterLevel, 431.0);
    }
}

// One broken input: duringRun means the build must pass and the error comes from the first two run
// steps; message is a console substring whose first "LIST" stands for the list path.
struct ReservoirFailureCase {
    const char* name;
    std::string options;
    std::string list;  // empty: no list file
    int lake;
    bool withPonding;
    bool duringRun;
    int code;
    std::string message;
};

TEST(ReservoirRule, FailuresWithCodeAndMessage) {
    // Cases built with these frames match the whole error block, from the banner to the closing
    // rule line.
    const std::string banner = "\n---------------------- error in data assimilation model ------------------- \n";
    const std::string line = "\n-----------------------------------------------------------------------\n";
    const std::string table = "Upper Sure lake\nnumber of entries is 1\nfirst value in list 0\n"
                              "last value in list 0\nlevels are given as m\n";
    const std::string good = table + "2015 6 1 12 432.5\n";
    const std::string bafuOptions = "  options = {\n format = bafu;\n }\n";
    // replace(27, 2, ...) overwrites the two month digits of the first bafu line; the short lines
    // stop inside the date field (23-35) or, cut to 38 characters, before the level field (40-49).
    const std::vector<ReservoirFailureCase> cases = {
        {"no reservoir with the lake code", tarnu(1), good, 8, true, false, 1220,
         banner + "reservoir 8 as defined for data assimilation not found in the actual model configuration" + line},
        {"a format that is neither", "  options = {\n format = csv;\n }\n", good, kLake, true, false, 1220,
         banner + "for reservoir 3: format csvnot defined " + line},
        {"no list file", tarnu(1), "", kLake, true, false, 1200,
         banner +
             "error opening input list file LIST for reservoir-type data assimilation for reservoir 3: No such "
             "file or directory" +
             line},
        {"an unreadable first date", tarnu(1), table + "2015 June 1 12 432.5\n", kLake, true, false, 1205,
         banner + "error reading datetime format in LIST for reservoir-type data assimilation for reservoir 3" +
             line},
        {"a bafu first date that is no number", bafuOptions, bafu_file({bafu_line(2015, 6, 1, 12, "1").replace(27, 2, "Jn")}),
         kLake, true, false, 1205, banner + "error reading datetime format in LIST"},
        {"a bafu first line too short for its date", bafuOptions, bafu_file({"2095 Upper Sure lake  2015.0"}), kLake,
         true, false, 1299, "line 4 of LIST ends before its date fields (characters 23-35)"},
        {"a key missing", "", "", kLake, true, false, 1299, "the key \"listfilename\" is missing in rule 1"},
        {"format without skiprows", "  options = {\n format = tarnu;\n }\n", good, kLake, true, false, 1299,
         "the key \"skiprows\" is missing"},
        {"no ponding storage", tarnu(1), good, kLake, false, false, 33, "ponding_storage"},
        {"a bafu line too short during the run", bafuOptions,
         bafu_file({bafu_line(2015, 6, 1, 12, "432.5"), "2095 Upper Sure lake  2015.06"}), kLake, true, true, 1205,
         "line 5 of LIST ends before its date fields (characters 23-35)"},
        {"a bafu line without its level during the run", bafuOptions,
         bafu_file({bafu_line(2015, 6, 1, 12, "432.5"), bafu_line(2015, 6, 1, 13, "").substr(0, 38)}), kLake, true,
         true, 1205, "line 5 of LIST ends before its water level (characters 40-49)"},
    };
    for (const ReservoirFailureCase& f : cases) {
        SCOPED_TRACE(f.name);
        Lake lake;
        // Built here instead of by catchment so that ponding_storage can be left out; the lake
        // sits in the only reservoir slot.
        auto a = std::make_unique<Assimilation>(1, 1);
        if (f.withPonding) a->c.Add("ponding_storage", 0.0);
        a->c.Add("lake_codes", kNodata);
        a->reservoirs = {&lake.reservoir};
        // The no-file case names a file in the test directory that is never written.
        const std::string list = f.list.empty() ? a->c.dir.file("missing.txt") : a->File("levels.txt", f.list);
        std::string rule = reservoir_rule(list, f.options, f.lake);
        // Replaces the whole rule with one that has neither listfilename nor options.
        if (f.name == std::string("a key missing")) rule = "reservoir {\n lake-ID = 3;\n AverageWaterTable = 1;\n}\n";
        a->Section(60, {rule});
        const int built = a->Build({0, 12, 1, 6, 2015});
        // Run only for run-time cases whose build passed; otherwise the build's return code is the
        // one checked.
        const int code = f.duringRun && built == 0 ? a->Run(steps({0, 12, 1, 6, 2015}, 60, 2)) : built;
        // Pins the phase: a build-time case must fail at build, and a run-time case must build
        // cleanly.
        EXPECT_EQ(built != 0, !f.duringRun) << a->c.Console();
        EXPECT_EQ(code, f.code) << a->c.Console();
        std::string message = f.message;
        // Only the first "LIST" is replaced, which is enough because each message holds at most
        // one.
        const size_t p = message.find("LIST");
        if (p != std::string::npos) message.replace(p, 4, list);
        EXPECT_NE(a->c.Console().find(message), std::string::npos) << a->c.Console();
    }
}

}  // namespace

// A rule's keys that no reader asks for are named, and the rule still works.
TEST(ReservoirRule, KeysNoReaderAsksForAreNamed) {
    Lake lake;
    auto a = catchment(lake);
    const std::string list = a->File("levels.txt",
                                        "Upper Sure lake\nnumber of entries is 1\nfirst value in list 421\n"
                                        "last value in list 421\nlevels are given as m\n2015 6 1 0 421\n");
    // AverageWaterLevel sits beside the real AverageWaterTable key, and colour sits inside
    // options; neither is read, and the build must still succeed.
    a->Section(60, {reservoir_rule(list, "  AverageWaterLevel = 3;\n  options = {\n    format = tarnu;\n"
                                         "    skiprows = 1; colour = blue;\n  }\n")});
    ASSERT_EQ(a->Build({0, 0, 1, 6, 2015}), 0) << a->c.Console();
    const std::string console = a->c.Console();
    // Exactly these two keys are named: the misspelled one with AverageWaterTable as a suggestion,
    // colour with none.
    EXPECT_EQ(a->Count("is not read by the model"), 2) << console;
    EXPECT_NE(console.find(", line 9, [data_assimilation]: the key \"AverageWaterLevel\" is not read by the model and "
                           "is ignored; did you mean \"AverageWaterTable\"?"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find(", line 12, [data_assimilation]: the key \"colour\" is not read by the model and is ignored\n"),
              std::string::npos)
        << console;
}
