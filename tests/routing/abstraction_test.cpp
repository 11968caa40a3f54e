// Abstractions: the seven modes as written, the amount per sub-step, the rule
// grammar and its two evaluations, the table file and the output file.
#include <cmath>
#include <filesystem>

#include "core/table_rows.h"
#include "framework/tracer_types.h"
#include "routing/abstraction_rule.h"
#include "tests/routing/reservoir_fixture.h"

using namespace testsupport;
using namespace reservoir_test;

namespace {

// The area and the step length with which mm() and SetContext convert between m3/s and mm per
// step.
constexpr double kArea = 10.0;  // km2
constexpr double kDt = 60.0;    // minutes

double mm(double q) { return AL_class::CubicMetresToMm(q, kArea, kDt); }

// Every instance has its own Scratch, so its log, console and directory stay apart. SetContext
// runs before any element is read.
struct Abstraction {
    Scratch x;
    AL_class a;

    explicit Abstraction(double dt = kDt) { a.SetContext(&x.log, nullptr, 0, 20, kArea, 1.0, dt, 0.0, x.directory.c_str()); }

    // "AL <number> <rest>"; failures as their code.
    int Read(const std::string& rest, int number = 1, const std::string& rules = "",
             StepDate start = StepDate{0, 1, 1, 1, 2000}) {
        // The offset 3 + digits points just past "AL <number>", where ReadElement starts on
        // `rest`.
        const std::string text = "AL " + std::to_string(number) + " " + rest;
        a.number = number;
        try {
            a.ReadElement(text, 3 + std::to_string(number).size(), text.size(), start);
            if (!rules.empty()) {
                write_file(x.dir.file("rules.ctl"), rules);
                std::FILE* f = std::fopen(x.dir.file("rules.ctl").c_str(), "r");
                // The file is closed before the code is rethrown to the catch below, which turns
                // it into the return value.
                try {
                    a.ReadRuleSection(f);
                } catch (...) {
                    std::fclose(f);
                    throw;
                }
                std::fclose(f);
            }
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // A single flow row of six zeros. `taken` starts as the others' share S and `available` as Q.
    double Take(double Q, double S, long year = 2001, long month = 1, long day = 1, long hour = 1) {
        double taken = S, available = Q;
        double row0[6] = {};
        double* flows[1] = {row0};
        return a.ComputeAbstraction(flows, taken, available, year, month, day, hour, 0);
    }
};

}  // namespace

// Q = 10 mm, minimum 2, fraction 0.5, maximum 100: (Q - minimum) fraction
// from Q itself, the others' share S only limits it.
TEST(Abstraction, InternAndExternByThreeParameters) {
    // Q = 10: (10 − 2) × 0.5 = 4 when S = 0. With S = 7 only 10 − 2 − 7 = 1 is left, and with S =
    // 9 nothing is. Extern 0 1 1: (10 − 0) × 1 is capped at 1.
    struct Case {
        const char* element;
        double S, expected;
    } cases[] = {
        {"(modus = intern 2 0.5 100 mm)", 0.0, 4.0},
        {"(modus = intern 2 0.5 100 mm)", 7.0, 1.0},
        {"(modus = intern 2 0.5 100 mm)", 9.0, 0.0},
        {"(modus = extern out2.txt 0 1 1 mm)", 0.0, 1.0},
    };
    for (const Case& c : cases) {
        Abstraction t;
        ASSERT_EQ(t.Read(c.element), 0) << t.x.console.str();
        EXPECT_DOUBLE_EQ(t.Take(10.0, c.S), c.expected) << c.element << " S=" << c.S;
    }
    // Units: minimum and maximum in m3/s become mm per step, the fraction never.
    struct Unit {
        const char* word;
        bool converted;
    } units[] = {{"m3/s", true}, {"m^3/s)", true}, {"m3s", true}, {"mm", false}, {"mm)", false}};
    for (const Unit& u : units) {
        Abstraction t;
        ASSERT_EQ(t.Read(std::string("(modus = intern 2 0.5 3 ") + u.word), 0);
        EXPECT_DOUBLE_EQ(t.a.minimumFlow, u.converted ? mm(2.0) : 2.0) << u.word;
        EXPECT_DOUBLE_EQ(t.a.maximumAbstraction, u.converted ? mm(3.0) : 3.0) << u.word;
        EXPECT_DOUBLE_EQ(t.a.fraction, 0.5) << u.word;
    }
}

// Mode words are case-sensitive. Grammar faults give 44, and an input file that cannot be opened
// gives 37. Each message is looked for in the console.
TEST(Abstraction, ModeWordsAndItems) {
    struct Case {
        const char* element;
        int code, mode;
        const char* message;
    } cases[] = {
        {"(modus = intern_with_rule)", 0, kInternWithRule, ""},
        {"(modus = Intern 1 1 1 mm)", 44, 0, "the modus \"Intern\" is not supported for abstraction 1"},
        {"(modus = intern 1 x 1 mm)", 44, 0,
         "abstraction 1: no minimum flow, fraction and maximum abstraction found"},
        {"(modus = from_file wells.txt)", 44, 0, "abstraction 1: no \"input_file\" found"},
        {"(modus = intern_from_file_from_reservoir externalAbstractionFile = s.txt 1)", 44, 0,
         "abstraction 1: no \"replaced_Abstractions\" found"},
        {"(modus = extern)", 44, 0, "abstraction 1: no output file name found"},
        {"(modus = from_file input_file = none.txt column = 1 output = o.txt)", 37, 0,
         "error opening none.txt for abstraction 1"},
    };
    for (const Case& c : cases) {
        Abstraction t;
        EXPECT_EQ(t.Read(c.element), c.code) << c.element;
        if (c.code == 0) {
            EXPECT_EQ(t.a.mode, c.mode);
        }
        EXPECT_NE(t.x.console.str().find(c.message), std::string::npos) << t.x.console.str();
    }
    // The replaced list ends at the first word that is no number.
    Abstraction t;
    write_file(t.x.dir.file("s.txt"), "YY MM DD HH q\n2000 1 1 1 4\n");
    const std::string file = t.x.dir.file("s.txt");
    // The 1 after the file name becomes inputColumn. The "}" is the word that ends the replaced
    // list.
    ASSERT_EQ(t.Read("(modus = intern_from_file_from_reservoir externalAbstractionFile = " + file +
                     " 1 replaced_Abstractions = { 0 6 7 })"),
              0)
        << t.x.console.str();
    EXPECT_EQ(t.a.replacedAbstractions, (std::vector<int>{0, 6, 7}));
    EXPECT_EQ(t.a.inputColumn, 1);
}

// A table file: the start row found by date (two-digit years are 19xx), one
// row per sub-step from there, none taken by the initial passes.
TEST(Abstraction, FromFile) {
    Abstraction t;
    // Column 2 is the second data column (b). The 1995 row is before the start and is passed over.
    // The start row holds 1, the next row 2.
    write_file(t.x.dir.file("wells.txt"), "YY MM DD HH a b\n95 12 31 23 1 9\n96 1 1 0 2 1\n96 1 1 1 3 2\n");
    const std::string element = "(modus = from_file input_file = " + t.x.dir.file("wells.txt") +
                                " column = 2 output = out3.txt)";
    ASSERT_EQ(t.Read(element, 3, "", StepDate{0, 0, 1, 1, 1996}), 0) << t.x.console.str();
    // Year 0 marks an initial pass: it reads the start row's value but does not advance. The first
    // dated call still gets that row, and the following call moves on to 2.
    EXPECT_DOUBLE_EQ(t.Take(10.0, 0.0, 0), mm(1.0)) << "the start row's value";
    EXPECT_DOUBLE_EQ(t.Take(10.0, 0.0, 0), mm(1.0)) << "year 0 takes no row";
    EXPECT_DOUBLE_EQ(t.Take(10.0, 0.0), mm(1.0));
    EXPECT_DOUBLE_EQ(t.Take(10.0, 0.0), mm(2.0));
    EXPECT_DOUBLE_EQ(t.Take(10.0, 0.0), mm(2.0)) << "past the end the last row stays";
    // A flow of 0.001 caps the row's amount at what is available.
    EXPECT_DOUBLE_EQ(t.Take(0.001, 0.0), 0.001 < mm(2.0) ? 0.001 : mm(2.0));

    Abstraction late;
    // The only row is dated a day after the start, so the start row is never found: 38.
    write_file(late.x.dir.file("wells.txt"), "YY MM DD HH a\n2000 1 2 0 1\n");
    EXPECT_EQ(late.Read("(modus = from_file input_file = " + late.x.dir.file("wells.txt") + " column = 1 output = o)",
                        3, "", StepDate{0, 0, 1, 1, 2000}),
              38);
    EXPECT_NE(late.x.console.str().find("starting date 1.1.2000, 0. h in"), std::string::npos);
    Abstraction broken;
    // Starting one hour later makes the reader go on to the second row, whose hour is "x".
    write_file(broken.x.dir.file("wells.txt"), "YY MM DD HH a\n2000 1 1 0 1\n2000 1 1 x 1\n");
    EXPECT_EQ(broken.Read("(modus = from_file input_file = " + broken.x.dir.file("wells.txt") +
                              " column = 1 output = o)",
                          3, "", StepDate{0, 1, 1, 1, 2000}),
              38);
    EXPECT_NE(broken.x.console.str().find("error reading " + broken.x.dir.file("wells.txt")), std::string::npos)
        << broken.x.console.str();
}

TEST(AbstractionRule, FixpointsAndWeights) {
    using namespace abstraction_rules;
    struct Case {
        const char* line1;
        std::vector<int> days;
    } lines[] = {{"3", {1}}, {"3 200", {1}}, {"3 1 182 365", {1, 182, 365}}, {"3\t100 200", {100, 200}}};
    for (const Case& c : lines) {
        Scratch x;
        write_file(x.dir.file("r.ctl"), std::string(c.line1) + "\n");
        std::FILE* f = std::fopen(x.dir.file("r.ctl").c_str(), "r");
        int m = 0;
        std::vector<int> days;
        TableRows rows(x.log, 29, x.dir.file("r.ctl"), "[s]");
        EXPECT_TRUE(read_first_line(f, rows, m, days));
        std::fclose(f);
        EXPECT_EQ(m, 3);
        EXPECT_EQ(days, c.days) << c.line1;
    }
    AbstractionRule rule;
    // Index 0 of fixpointDays is unused. Day 150 lies (150 − 100)/(200 − 100) = 0.5 of the way to
    // fixpoint 2, and day 250 continues to 1.5. Any day up to the first fixpoint gives j = 1 and w
    // = 1.
    rule.fixpointCount = 2;
    rule.fixpointDays = {0, 100, 200};
    struct Weight {
        int D, j;
        double w;
    } weights[] = {{150, 2, 0.5}, {50, 1, 1.0}, {100, 1, 1.0}, {250, 2, 1.5}};
    for (const Weight& c : weights) {
        int j = 0;
        double w = 0.0;
        fixpoint_weight(rule, c.D, j, w);
        EXPECT_EQ(j, c.j) << c.D;
        EXPECT_DOUBLE_EQ(w, c.w) << c.D;
    }
    // 31 + 28 + 1 = 60. Weekdays run from 1 for Monday to 7 for Sunday.
    EXPECT_EQ(day_of_year(3, 1), 60) << "February has 28 days in every year";
    EXPECT_EQ(weekday(2001, 1, 1, 0, 0), 1);
    EXPECT_EQ(weekday(2001, 1, 7, 0, 0), 7);
    EXPECT_EQ(weekday(2001, 1, 1, -1, 0), 7) << "an hour before Monday is Sunday";
    EXPECT_EQ(weekday(2000, 13, 1, 0, 0), 1) << "month 13 is January of the next year";
}

// Rows (1, 0), (2, 1), (4, 1), one fixpoint; then the same flow-indexed.
TEST(AbstractionRule, TableValues) {
    Abstraction t;
    ASSERT_EQ(t.Read("(modus = extern_with_rule out.txt)", 1,
                     "[abstraction_rule_abstraction_1]\n3\n1 0\n2 1\n4 1\n"),
              0)
        << t.x.console.str();
    struct Case {
        double x, value;
    } cases[] = {{0.5, 0.0}, {1.5, 0.5}, {4.0, 1.0}, {10.0, 1.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(abstraction_rules::table_value(t.a.rule, 1, 1.0, c.x), c.value) << c.x;

    Abstraction f;
    ASSERT_EQ(f.Read("(modus = intern_with_rule)", 1,
                     "[abstraction_rule_abstraction_1]\n3\n1 0\n2 1\n4 1\nTableIndex = Flow\n"),
              0);
    EXPECT_TRUE(f.a.rule.flowIndexed);
    EXPECT_DOUBLE_EQ(abstraction_rules::table_value(f.a.rule, 1, 1.0, 0.5), 1.5);
    // Rows 2 and 3 both hold the value 1.
    EXPECT_EQ(f.a.rule.slopes[1][2], 0.0) << "equal values give slope 0";

    // Two fixpoints, the columns 10 and 20 at x = 5: halfway on day 150, continued on day 250.
    Abstraction s;
    ASSERT_EQ(s.Read("(modus = extern_with_rule out.txt)", 1,
                     "[abstraction_rule_abstraction_1]\n2 100 200\n0 10 20\n100 10 20\n"),
              0);
    // Both columns are constant over x, so only the day weighs. Day 150 (30 May, with February at
    // 28 days) gives 10 + 0.5 × 10 = 15, and day 250 (7 September) gives 25. The values are m3/s,
    // returned as mm per step.
    EXPECT_DOUBLE_EQ(s.a.EvaluateRule(nullptr, 2001, 5, 30, 1, 0, 5.0), mm(15.0)) << "day 150";
    EXPECT_DOUBLE_EQ(s.a.EvaluateRule(nullptr, 2001, 9, 7, 1, 0, 5.0), mm(25.0)) << "day 250";
    EXPECT_DOUBLE_EQ(s.a.EvaluateRule(nullptr, 2001, 1, 10, 1, 0, 5.0), mm(10.0)) << "day 10";
}

// TargetCap 5 m3/s: a target tributary carrying 4 m3/s leaves 1 of a table
// value 3; carrying 6 it leaves nothing. Not given (-1): nothing at all.
TEST(AbstractionRule, TargetCap) {
    for (const char* cap : {"TargetCap = 5\n", ""}) {
        Abstraction t;
        ASSERT_EQ(t.Read("(modus = intern_with_rule)", 1,
                         std::string("[abstraction_rule_abstraction_1]\n2\n0 3\n1e9 3\n") + cap),
                  0);
        double row0[4] = {};
        double* flows[1] = {row0};
        EXPECT_DOUBLE_EQ(t.a.EvaluateRule(flows, 2001, 1, 1, 1, 0, 1.0), mm(3.0)) << "not connected: no cap";
        // After SetTarget, column 3 of the flow row is read as the target tributary, held in mm
        // for a 40 km2 area.
        t.a.SetTarget(2, 3, 40.0, 1.0, 40.0);
        row0[3] = AL_class::CubicMetresToMm(4.0, 40.0, kDt);
        // With the cap, 5 − 4 = 1 is left and caps the table's 3.
        EXPECT_NEAR(t.a.EvaluateRule(flows, 2001, 1, 1, 1, 0, 1.0), *cap ? mm(1.0) : 0.0, 1e-8);
        row0[3] = AL_class::CubicMetresToMm(6.0, 40.0, kDt);
        EXPECT_EQ(t.a.EvaluateRule(flows, 2001, 1, 1, 1, 0, 1.0), 0.0);
    }
}

// WeekDays 67, 22 to 6 h: Saturday and Sunday at 22, 23 and 0 to 6 (6 January 2001 was a Saturday).
TEST(AbstractionRule, TimedWindow) {
    Abstraction t;
    ASSERT_EQ(t.Read("(modus = intern_with_rule_from_reservoir)", 1,
                     "[abstraction_rule_abstraction_1]\n2\n0 7\n1e9 7\nWeekDays = 67\nstart_hour = 22\n"
                     "stop_hour = 6\n\nWeekDays = 1\n"),
              0);
    struct Case {
        long day, hour;
        bool active;
    } cases[] = {{6, 22, true}, {6, 23, true}, {7, 0, true}, {7, 3, true}, {7, 6, true},
                 {7, 12, false}, {5, 23, false}, {8, 3, false}, {6, 21, false}};
    for (const Case& c : cases)
        EXPECT_EQ(t.a.EvaluateTimedRule(nullptr, 2001, 1, c.day, c.hour, 0, 1.0), c.active ? 7.0 : 0.0)
            << c.day << " " << c.hour;
    EXPECT_EQ(t.a.rule.weekDays[1], 67) << "the line after the blank line is not read";
    // Month 0 marks an undated call, which takes nothing.
    EXPECT_EQ(t.a.EvaluateTimedRule(nullptr, 2001, 0, 6, 22, 0, 1.0), 0.0) << "undated";
}

TEST(AbstractionRule, SectionFailures) {
    struct Case {
        const char* section;
        int code;
        const char* message;
    } cases[] = {
        {"[other]\n", 34, "section [abstraction_rule_abstraction_1] not found in control file"},
        {"[abstraction_rule_abstraction_1]\n2 x\n", 29, "line 1 must hold only numbers"},
        {"[abstraction_rule_abstraction_1]\n0\n", 29, "line 1 must give at least one table row"},
        {"[abstraction_rule_abstraction_1]\n\n", 29, "line 1 must give at least one table row"},
        {"[abstraction_rule_abstraction_1]\n3\n1 1\n", 29, "3 table rows announced, the file ends after 1"},
        {"[abstraction_rule_abstraction_1]\n1000000\n", 29, "1000000 table rows announced, the file ends after 0"},
    };
    for (const Case& c : cases) {
        Abstraction t;
        EXPECT_EQ(t.Read("(modus = intern_with_rule)", 1, c.section), c.code) << c.section;
        EXPECT_NE(t.x.console.str().find(c.message), std::string::npos) << t.x.console.str();
    }
}

// Header and rows byte for byte; the buffer of 43690 rows (no tracers) is
// written when the 43691st comes, and the rest at the flush.
TEST(Abstraction, OutputFile) {
    Abstraction t;
    ASSERT_EQ(t.Read("(modus = extern out2.txt 0 1 5 mm)", 2), 0);
    const std::string path = t.x.directory + "out2.txt";
    // Two header lines of 18 bytes around the 14-byte name line make the 50 bytes checked below.
    EXPECT_EQ(read_file(path), "YY\tMM\tDD\tHH\tm^3/s\nabstraction_2\nYY\tMM\tDD\tHH\tm^3/s\n");
    double value[1] = {1.5};
    t.a.AppendOutputRow(2012, 1, 5, 13, 0, value);
    // 2097152 bytes of buffer hold rows of six doubles, so 43690 rows fit.
    const long B = 2097152 / (6 * 8);
    EXPECT_EQ(B, 43690);
    for (long i = 1; i < B; ++i) t.a.AppendOutputRow(2012, 1, 5, 13, 0, value);
    EXPECT_EQ(read_file(path).size(), 50u) << "nothing written while the buffer has room";
    t.a.AppendOutputRow(2012, 1, 5, 14, 0, value);
    // Month, day and hour are padded to width 2, and each row is 18 bytes.
    const std::string row = "2012\t 1\t 5\t13\t1.5\n";
    EXPECT_EQ(read_file(path).size(), 50u + B * row.size());
    t.a.FlushIfBuffered(1);
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(50, row.size()), row);
    EXPECT_EQ(text.substr(text.size() - row.size()), "2012\t 1\t 5\t14\t1.5\n");
    EXPECT_NE(t.x.console.str().find("flushing to disk: " + path + " (2097152 buffersize)"), std::string::npos);

    // 30 minutes: the minute column; tracer names in the header.
    Abstraction half(30.0);
    TracerDefinition tracers[3];
    tracers[1].name = "cl_";
    tracers[2].name = "o18";
    // The context is set again with two tracers; slot 0 of the array is not given a name. Each
    // tracer adds a header column after m^3/s, and the 30-minute step adds the mm (minute) column.
    half.a.SetContext(&half.x.log, tracers, 2, 20, kArea, 1.0, 30.0, 0.0, half.x.directory.c_str());
    ASSERT_EQ(half.Read("(modus = extern_with_rule " + half.x.dir.file("abs.txt") + ")", 4,
                        "[abstraction_rule_abstraction_4]\n2\n0 0\n1 1\n"),
              0);
    double values[3] = {0.25, 3, 1e-7};
    half.a.AppendOutputRow(2001, 10, 2, 3, 30, values);
    half.a.FlushIfBuffered(1);
    EXPECT_EQ(read_file(half.x.dir.file("abs.txt")),
              "YY\tMM\tDD\tHH\tmm\tm^3/s\tcl_\to18\nabstraction_4\nYY\tMM\tDD\tHH\tmm\tm^3/s\tcl_\to18\n"
              "2001\t10\t 2\t 3\t30\t0.25\t3\t1e-07\n");

    // Modes without a file ignore rows and flushes.
    Abstraction intern;
    ASSERT_EQ(intern.Read("(modus = intern 0 1 5 mm)"), 0);
    intern.a.AppendOutputRow(2012, 1, 5, 13, 0, value);
    intern.a.FlushIfBuffered(1);
    EXPECT_EQ(intern.x.console.str().find("flushing"), std::string::npos);

    // The file gone away (a directory in its place): 65, the rows kept for
    // the next flush.
    Abstraction lost;
    const std::string lostPath = lost.x.dir.file("x.txt");
    ASSERT_EQ(lost.Read("(modus = extern " + lostPath + " 0 1 5 mm)", 5), 0);
    lost.a.AppendOutputRow(2012, 1, 5, 13, 0, value);
    std::filesystem::remove(lostPath);
    std::filesystem::create_directory(lostPath);
    try {
        lost.a.FlushIfBuffered(1);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 65);
    }
    EXPECT_NE(lost.x.console.str().find("error opening reservoir file " + lostPath), std::string::npos);
    std::filesystem::remove(lostPath);
    lost.a.FlushIfBuffered(1);
    // The first 11 bytes, "2012\t 1\t 5\t", followed by the hour and the value.
    EXPECT_EQ(read_file(lostPath), row.substr(0, 11) + "13\t1.5\n");
}
