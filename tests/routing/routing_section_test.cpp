// The routing model's set-up from "[routing_model]": limits, names, column
// descriptors, the routing descriptions with their numbering and topology,
// the routed statistic, the observed table and every failure.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_text.h"
#include "tests/routing/routing_run.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// The same channel as kChannel but with L fixed at 8000, and with the area AE left as the printf
// slot.
const char* const kChannelOfArea = "(kh=2 kv=5 bh=5 bv=20 th=1 mh=30 mv=15 I=0.001 L=8000 AE=%s)";

std::string channel_of_area(const std::string& area) {
    char text[160];
    std::snprintf(text, sizeof text, kChannelOfArea, area.c_str());
    return text;
}

// The five subbasins on 2 x 3 cells.
struct SectionFixture : routing_test::FiveSubbasins {
    // Three columns of zone value 10.0 give a 2 x 3 grid.
    SectionFixture() : FiveSubbasins(3, 10.0) {}

    // The section after its two switch lines, behind an output interval whose
    // third line holds the discharge unit.
    void Write(const std::string& body, int unit = 1, const std::string& more = "") {
        // The switch lines are fixed at 1 and 60, and a blank line stands before [routing_model].
        // `more` follows the first value of [special_output], which lets further sections such as
        // [lake_model] or an abstraction rule be appended.
        write_file(dir.file("run.ctl.intern"), "[output_interval]\n24\n0\n" + std::to_string(unit) +
                                                   "\n0\n\n[routing_model]\n1\n60\n" + body + "\n[special_output]\n0\n" +
                                                   more);
    }

    // Lines 3 to 7 of the section with the given descriptor lines.
    std::string Head(const std::string& descriptors = "0\n", const std::string& observed = "absent.txt") {
        // The observed path is made inside the scratch folder. By default it names absent.txt,
        // which is never written, so routing runs without comparison.
        return "1.0 1000.0 10 4  # limits\nQ_routed.stat 2001\n" + dir.file(observed) + "\n" + descriptors +
               "0   # fit offset\n";
    }

    // Returns 0, or the int code thrown by the constructor. On a throw it also checks that the
    // out-parameter got the same code and that grid slot 2 was released.
    int Construct(int tracers = 0) {
        int error = -1;
        try {
            model.reset(new abflussmodellklasse(error, "routing_model", log, settings, &table, statistics.data(), 200,
                                                start, 0.0, tracers, nullptr, 0, 60));
        } catch (int code) {
            EXPECT_EQ(error, code) << "the error out-parameter carries the code";
            EXPECT_EQ(table[2].gridName, std::nullopt) << "no grid of a failed set-up stays registered";
            return code;
        }
        EXPECT_EQ(error, 0);
        return 0;
    }

    ~SectionFixture() {
        if (model) model->Cleanup();
    }

    std::unique_ptr<abflussmodellklasse> model;
};

// Subbasin 20 gets tributary 10, and 40 gets the summed 30&20. Subbasin 50 gets inflow 1 and
// tributary 40, with the ZL written before the OL. AF=2.0 on TG 50 gives weight[5] = 2.
const std::string kThreeDescriptions =
    "TG 20 (AE=20.0, AF=1.0)\n"
    "OL 10 " + channel_of_area("10") + "\n"
    "TG 40 (AE=45.0, AF=1.0)\n"
    "SUMTRIB 30&20 " + channel_of_area("65") + "\n"
    "TG 50 (AE=85.0, AF=2.0)\n"
    "   ZL 1 = constant 0.5 " + channel_of_area("3") + "\n"
    "OL 40 " + channel_of_area("60") + "\n";

}  // namespace

// The descriptors map subbasin 20 (index 2) to column 1 and 50 (index 5) to column 2, hence
// columnMap {0, 0, 1, 0, 0, 2}. The blank line is passed over, and "the end", which has no TG,
// closes the block.
TEST(RoutingSection, SetUpOfThreeDescriptions) {
    SectionFixture f;
    f.Write(f.Head("2\n20 1\n50 2\n") + kThreeDescriptions + "\nthe end\n");
    ASSERT_EQ(f.Construct(), 0) << f.console.str();
    abflussmodellklasse& m = *f.model;
    EXPECT_EQ(m.limits.qMin, 1.0);
    EXPECT_EQ(m.limits.qMax, 1000.0);
    EXPECT_EQ(m.limits.intervals, 10.0);
    EXPECT_EQ(m.subint, 4);
    EXPECT_EQ(m.statisticsFileName, "Q_routed.stat");
    EXPECT_EQ(m.statisticsCode, 2001);
    EXPECT_EQ(m.subStepsPerStep, 1.0);
    EXPECT_EQ(m.routingMethod, 0);
    EXPECT_EQ(m.columnMap, (std::vector<int>{0, 0, 1, 0, 0, 2})) << "no observed table drops no column";
    // Descriptions are numbered from 1, so the vector holds one more entry than there are
    // descriptions and slot 0 stays null.
    ASSERT_EQ(m.routingDescriptions.size(), 4u);
    EXPECT_EQ(m.routingDescriptions[0], nullptr);

    // Topology: tributaries in reading order, each flowing into its outlet.
    EXPECT_EQ(m.routingTarget.order, (std::vector<int>{0, 1, 3, 2, 4, 0}));
    // downstream is indexed by subbasin index: 1→2 (10 into 20), 2→4, 3→4, 4→5, and 5→0 as the
    // outlet. description names the description whose TG is that index: 2→1, 4→2, 5→3.
    EXPECT_EQ(m.routingTarget.downstream, (std::vector<int>{0, 2, 4, 4, 5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.routingTarget.description, (std::vector<int>{0, 0, 1, 0, 2, 3, 0, 0, 0, 0, 0}));
    // Areas: upstream descriptions first, so 40 carries 20 with its tributary 10.
    EXPECT_DOUBLE_EQ(m.abfrel.relativeArea[2], 0.3);
    // 20 carries 0.1 + 0.2 = 0.3. 40 carries 0.3 + 0.3 (30) + 0.15 = 0.75, and 50 carries 0.75 +
    // 0.25 = 1.0.
    EXPECT_DOUBLE_EQ(m.abfrel.relativeArea[4], 0.75);
    EXPECT_DOUBLE_EQ(m.abfrel.relativeArea[5], 1.0);
    EXPECT_EQ(m.abfrel.weight, (std::vector<double>{1, 1, 1, 1, 1, 2}));
    const std::string out = f.console.str();
    // The zone-grid area is the routed share times 100 km2, e.g. 0.3 × 100 = 30 for basin 20.
    EXPECT_NE(out.find("Basin 20: area in contr.file: 20 <-> zone-grid 30 (adjusted to the latter)"),
              std::string::npos);
    EXPECT_NE(out.find("Basin 40: area in contr.file: 45 <-> zone-grid 75"), std::string::npos);
    EXPECT_NE(out.find("Basin 50: area in contr.file: 85 <-> zone-grid 100"), std::string::npos);

    // The 4 tributaries count each code of SUMTRIB 30&20 on its own: 10, 30, 20 and 40. The 3
    // routing channels match the three OL and SUMTRIB lines.
    for (const char* entry : {"number inbetween areas (routings)    : 3\n", "number tributaries  total      (OL)  : 4\n",
                              " - flowing into another at the end   : 2\n", " - flowing into another at the start : 2\n",
                              "so the total of routingchannels is   : 3\n", "number of inflows              (ZL)  : 1\n",
                              "number of abstractions         (AL)  : 0\n", "number reservoirs              (SP)  : 0\n",
                              "reading routing description 3\n"})
        EXPECT_NE(out.find(entry), std::string::npos) << entry;

    // The ZL comes after the OL whatever the text order.
    const routingclass& last = *m.routingDescriptions[3];
    // Channels are numbered from 1. The inflow mode for "constant" reads 1, and its value 0.5 sits
    // in inflowValues[0].
    EXPECT_EQ(last.channels[1].code, 40);
    EXPECT_FALSE(last.IsInflowChannel(1));
    EXPECT_EQ(last.channels[2].code, 1);
    EXPECT_TRUE(last.IsInflowChannel(2));
    EXPECT_EQ(last.inflowModes[1], 1);
    EXPECT_EQ(last.inflowValues[0][1], 0.5);
    EXPECT_EQ(m.routingDescriptions[2]->channels[1].summedCodes, (std::vector<int>{1, 20}));

    // The table numbers match the subbasin indices of the channel codes: 10 → 001, 30 → 003 and 40
    // → 004.
    for (const char* name : {"wq_table.001", "wq_table.003", "wq_table.004", "wq_tabZL.001"})
        EXPECT_TRUE(file_exists(f.dir.file(name))) << name;

    // The statistic shows the areas routed to each outlet and the unit.
    const std::string stat = read_file(f.dir.file("Q_routed.stat"));
    EXPECT_NE(stat.find("routed discharge [ m3 per sec ] _submodel:routing_model\n"), std::string::npos) << stat;
    // The area row lists the routed shares in subbasin order. 10 and 30 keep their own shares,
    // since nothing flows into them.
    EXPECT_NE(stat.find("--\t--\t--\t--\t0.1000000\t0.3000000\t0.3000000\t0.7500000\t1.0000000\n"),
              std::string::npos)
        << stat;
    // A missing observed file only warns; the model is built without an observed table.
    EXPECT_NE(out.find("error opening " + f.dir.file("absent.txt") +
                       ": No such file or directory\nRouting will be done without comparison to observed "
                       "discharge data!"),
              std::string::npos);
    EXPECT_EQ(m.observedTable, nullptr);

    // Wired to irrigation; without runoff there is nothing to route.
    EXPECT_EQ(m.GetRoutingTargets(), &m.routingTarget);
    // Slot 2 of the grid table is taken by the model's PrecOnLakes grid.
    EXPECT_NE(m.GetMaxIrrigation(), nullptr);
    EXPECT_NE(f.table[2].gridName, std::nullopt);
    EXPECT_EQ(*f.table[2].gridName, "PrecOnLakes");
    // A null runoff is refused with the int code 43 and a hint in the log.
    try {
        m.SetQg(nullptr);
        ADD_FAILURE() << "nothing to route";
    } catch (int code) {
        EXPECT_EQ(code, 43);
        EXPECT_NE(f.console.str().find("No valid discharges for discharge routing!\nYou have to run the model"),
                  std::string::npos);
    }
    // Cleanup releases slot 2 and logs what it frees per description. The reset that follows
    // leaves the pointer null, so the fixture's destructor does not call Cleanup a second time.
    m.Cleanup();
    EXPECT_EQ(f.table[2].gridName, std::nullopt) << "the clean-up gives the grid entry back";
    EXPECT_NE(f.console.str().find(" free memory TG 50, OL 1 (Subb. 40), OL 2, (only ZL's), --> ZLs...1, Rest... ok"),
              std::string::npos);
    f.model.reset();
}

// Text order, keywords inside names and the end of the block.
TEST(RoutingSection, NumberingAndWholeKeywords) {
    SectionFixture f;
    // Hourly rows from hour 0, so the start at hour 1 meets the row valued 2.0.
    write_file(f.dir.file("ALZETTE_SPILL_OLD.txt"), "YY MM DD HH q\n2000 1 1 0 1.0\n2000 1 1 1 2.0\n2000 1 1 2 3.0\n");
    // TG 50 comes first in the text and so becomes description 1, and TG 20 follows after a blank
    // line. The file name contains ALZETTE, SPILL and OLD, and none of these may count as AL, SP
    // or OL.
    f.Write(f.Head() + "TG 50 (AE=100, AF=1)\n  SUMTRIB 40 " + channel_of_area("15") + "\n  ZL 1 = extern " +
            f.dir.file("ALZETTE_SPILL_OLD.txt") + " 1 1 " + channel_of_area("1") + "\n  OL 30 " + channel_of_area("30") +
            "\n\nTG 20 (AE=1, AF=1)\nOL 10 " + channel_of_area("1") + "\n");
    ASSERT_EQ(f.Construct(), 0) << f.console.str();
    ASSERT_EQ(f.model->routingDescriptions.size(), 3u) << "a blank line inside the block is passed over";
    const routingclass& d = *f.model->routingDescriptions[1];
    EXPECT_EQ(d.counts.OL, 1);
    EXPECT_EQ(d.counts.SUMTRIB, 1);
    EXPECT_EQ(d.counts.ZL, 1);
    EXPECT_EQ(d.counts.AL, 0) << "ALZETTE is no abstraction";
    EXPECT_EQ(d.counts.SP, 0) << "SPILL is no reservoir";
    // Whatever the text order, OL channels come first, then SUMTRIB, then ZL.
    EXPECT_EQ(d.channels[1].code, 30);
    EXPECT_EQ(d.channels[2].code, 40);
    EXPECT_EQ(d.channels[3].code, 1);
    EXPECT_EQ(d.inflowValues[0][1], 2.0) << "the row dated like the start";
    // 30 and 40 are tributaries of description 1 and 10 of description 2, in that order, so the
    // list reads 3, 4, 1.
    EXPECT_EQ(f.model->routingTarget.order, (std::vector<int>{0, 3, 4, 1, 0, 0})) << "10 flows into 20 below the blank line";
}

// Per these cases a keyword counts when it starts the text or follows a blank, parenthesis, comma
// or semicolon, and is followed by a blank, tab or digit. Before a letter, underscore or "=", or
// at the very end of the text, it does not count: "TG12 TG" gives 1.
TEST(RoutingSection, WholeKeywordCounts) {
    using routing_text::count_keyword;
    struct Case {
        std::string text;
        std::string keyword;
        int count;
    };
    for (const Case& c : std::vector<Case>{
             {"OL 1 OL2 (OL 3),OL 4;OL\t5", "OL", 5},
             {"OLD OL_ XOL 1 OL=3 OL", "OL", 0},
             {"ZL 1 = extern ALZETTE_SPILL_OLD.txt 1 1", "AL", 0},
             {"ZL 1 = extern ALZETTE_SPILL_OLD.txt 1 1", "SP", 0},
             {"ZL 1 = extern ALZETTE_SPILL_OLD.txt 1 1", "OL", 0},
             {"TG 5 (A=1) SP 1 (x) AL 2", "SP", 1},
             {"SUMTRIB 12&13&14 k=1 SUMTRIB 15", "SUMTRIB", 2},
             {"TG12 TG", "TG", 1},
         }) {
        SCOPED_TRACE(c.text + " / " + c.keyword);
        EXPECT_EQ(count_keyword(c.text, c.keyword), c.count);
    }
}

// Units 0 and 1 have headers of their own; any other value, here 7, gets the unknown-measure
// header. Each case builds a fresh fixture.
TEST(RoutingSection, DischargeUnitPicksTheHeader) {
    struct Case {
        int unit;
        const char* text;
    };
    for (const Case& c : {Case{0, "routed discharge [mm per subbasin] _submodel"},
                          Case{1, "routed discharge [ m3 per sec ] _submodel"},
                          Case{7, "routed discharge (unknown measure)_submodel"}}) {
        SectionFixture f;
        f.Write(f.Head() + "TG 20 (AE=30, AF=1)\nOL 10 " + channel_of_area("10") + "\nend\n", c.unit);
        ASSERT_EQ(f.Construct(), 0) << f.console.str();
        EXPECT_EQ(f.model->dischargeUnit, c.unit);
        EXPECT_NE(read_file(f.dir.file("Q_routed.stat")).find(c.text), std::string::npos) << c.unit;
    }
}

TEST(RoutingSection, WithoutDescriptions) {
    SectionFixture f;
    // "end" right after the head closes the block, so the TG 20 after it is never read.
    f.Write(f.Head() + "end\nTG 20 (AE=1, AF=1)\n");
    ASSERT_EQ(f.Construct(), 0) << f.console.str();
    EXPECT_EQ(f.model->routingDescriptions.size(), 1u) << "a line without TG ends the block before it starts";
    EXPECT_NE(f.console.str().find("number inbetween areas (routings)    : 0\n"), std::string::npos);
}

// ---------------------------------------------------------- observed table

namespace {

// Hourly from 1.1.2000 0h, two value columns: 100 + row, 200 + row.
std::string observed_table(int rows) {
    // Row r falls on day 1 + (r / 24) % 31 at hour r % 24, e.g. row 29 is day 2, hour 5, and holds
    // the values 129 and 229.
    std::string text = "observed discharge\nYY MM DD HH a b\n";
    for (int r = 0; r < rows; ++r) {
        char line[96];
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d\n", r % 2 ? 100 : 2000, 1 + r / (24 * 31),
                      1 + (r / 24) % 31, r % 24, 100 + r, 200 + r);
        text += line;
    }
    return text;
}

}  // namespace

// Rows 10 to 20 from eleven rows starting at the start date's; rows 0 to 9
// copy row 10; columns beyond the table's drop out.
TEST(ObservedTable, WindowAroundTheStartDate) {
    SectionFixture f;
    f.start.day = 2;
    f.start.hour = 5;  // row 29
    write_file(f.dir.file("observed.txt"), observed_table(60));
    // The table has only the value columns a and b. Subbasin 30's column 3 therefore drops out,
    // which gives columnMap {0, 0, 2, 0, 0, 1}.
    f.Write(f.Head("3\n20 2\n30 3\n50 1\n", "observed.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel_of_area("10") +
            "\nend\n");
    ASSERT_EQ(f.Construct(), 0) << f.console.str();
    abflussmodellklasse& m = *f.model;
    EXPECT_EQ(m.columnMap, (std::vector<int>{0, 0, 2, 0, 0, 1}));
    double** w = m.observedWindow.get();
    ASSERT_NE(w, nullptr);
    // Window rows 10 to 20 are table rows 29 to 39, and rows 0 to 9 repeat row 29.
    for (int r = 0; r <= 20; ++r) {
        const int row = r < 10 ? 29 : 29 + r - 10;
        EXPECT_EQ(w[r][1], 100 + row) << r;
        EXPECT_EQ(w[r][2], 200 + row) << r;
    }
    EXPECT_EQ(m.observedEnds, 0);
    // Row 40 is day 2, hour 16 (40 = 24 + 16), the first row after the window.
    EXPECT_EQ(m.observedDate.hour, 16) << "the table stands on the row after the window";
    EXPECT_EQ(m.observedDate.year, 2000);
    EXPECT_NE(f.console.str().find("looking for starting date in " + f.dir.file("observed.txt")), std::string::npos);
}

TEST(ObservedTable, StartDateMissingOrTableShort) {
    struct Case {
        int rows;
        int day;
        int ends;
        int presentRows;  // of rows 10..20
    };
    // With 60 rows, day 5 hour 5 would be row 101, which the table never reaches: observedEnds
    // reads 12 and no window row holds a value. With 35 rows the start row 29 is found, and rows
    // 29 to 34 fill 6 window rows; observedEnds reads 6.
    for (const Case& c : {Case{60, 5, 12, 0}, Case{35, 2, 6, 6}}) {
        SCOPED_TRACE(c.rows);
        SectionFixture f;
        f.start.day = c.day;
        f.start.hour = 5;
        write_file(f.dir.file("observed.txt"), observed_table(c.rows));
        f.Write(f.Head("1\n20 1\n", "observed.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel_of_area("10") + "\nend\n");
        ASSERT_EQ(f.Construct(), 0) << f.console.str();
        EXPECT_EQ(f.model->observedEnds, c.ends);
        double** w = f.model->observedWindow.get();
        int present = 0;
        // A value above -9999 counts as present.
        for (int r = 10; r <= 20; ++r) present += w[r][1] > -9999.0;
        EXPECT_EQ(present, c.presentRows);
    }
}

TEST(ObservedTable, UnreadableTableStops) {
    SectionFixture f;
    // The sixth row has "x" in a value column, and the start at hour 20 lies beyond it, so the
    // search for the start date runs into that row.
    write_file(f.dir.file("observed.txt"), observed_table(5) + "2000 1 1 5 x 3\n");
    f.start.hour = 20;
    f.Write(f.Head("0\n", "observed.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel_of_area("10") + "\nend\n");
    EXPECT_EQ(f.Construct(), 203);
    EXPECT_NE(f.console.str().find("error analysing or reading " + f.dir.file("observed.txt") +
                                   " at row 6 or before \n(e.g. due to wrong formatting"),
              std::string::npos)
        << f.console.str();
}

// ---------------------------------------------------------------- failures

TEST(RoutingSection, FailuresWithTheirTexts) {
    // one is the smallest valid block. Each line of longDescription stays under 2400 chars, but
    // twelve of them pass 24000. tenCodes puts 3 + 7 = 10 codes after "&".
    const std::string one = "TG 20 (AE=30, AF=1)\nOL 10 " + channel_of_area("10") + "\n";
    std::string longLine = "OL 10 " + channel_of_area("10") + " " + std::string(2400, 'x') + "\n";
    std::string longDescription = "TG 20 (AE=30, AF=1)\n";
    for (int i = 0; i < 12; ++i) longDescription += "OL 10 " + std::string(2300, ' ') + "\n";
    std::string tenCodes = "SUMTRIB 10&30&40&50";
    for (int i = 0; i < 7; ++i) tenCodes += "&30";
    struct Case {
        std::string what;
        std::string head;  // empty: the standard head
        std::string body;
        int code;
        std::string message;
    };
    // The fixture only lends a path in a folder of its own, where nothing.txt is never written.
    SectionFixture paths;
    const std::vector<Case> cases = {
        {"limits missing", "1.0 1000.0 10\n", "", 17,
         "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in "
         "control file"},
        {"limits out of range", "0 1000.0 10 4\n", "", 17, "values for min/max specific discharge (0, 1000) and/or"},
        {"too many descriptors", "1 10 2 2\nQ.stat 0\nobs.txt\n6\n10 1\n20 1\n30 1\n40 1\n50 1\n10 1\n0\n", "", 17,
         "too much column descriptors (6) in routing model (more than sub basins: 5)"},
        {"descriptor code", "1 10 2 2\nQ.stat 0\nobs.txt\n1\nx 1\n0\n", "", 17,
         "error reading a subbasin index for column indexing in routing model"},
        {"descriptor column", "1 10 2 2\nQ.stat 0\nobs.txt\n1\n10 x\n0\n", "", 17,
         "error reading a column number for column indexing in routing model"},
        {"descriptor no subbasin", "1 10 2 2\nQ.stat 0\nobs.txt\n1\n11 1\n0\n", "", 41,
         "there is no subbasin with code 11 (column descriptor 1 in routing model)"},
        {"offset", "1 10 2 2\nQ.stat 0\nobs.txt\n0\nnone\n", "", 17,
         "error in control file, Zeitoffset fuer Beginn der R-square-Berechnung fuer ; routing_modelnot found!"},
        {"end of file in the block", "", "EOF", 38, "error reading a routing description from control file! (eof reached)."},
        {"end of file in a description", "", "EOF2", 38, "error reading a routing description from control file! (eof reached)."},
        {"line too long", "", "TG 20 (AE=30, AF=1)\n" + longLine + "end\n", 40, "string is too long (max. 2400 chars):\nOL 10"},
        {"description too long", "", longDescription + "end\n", 40, "routing description 1 is longer than 24000 characters"},
        {"TG code", "", "TG 22 (AE=30, AF=1)\nend\n", 41, "there is no subbasin with code 22"},
        {"area factor", "", "TG 20 (AE=30, AF=0)\nend\n", 17, "error reading routing description 1: no area factor above 0"},
        {"OL code", "", "TG 20 (AE=30, AF=1)\nOL 11 " + channel_of_area("1") + "\nend\n", 41,
         "there cant be a tributary with code 11 for no subbasin (according to zones)\n"},
        {"OL is TG", "", "TG 20 (AE=30, AF=1)\nOL 20 " + channel_of_area("1") + "\nend\n", 41,
         "subbasin 20: code of tributary 1 (20) is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
         "subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
        {"summed code", "", "TG 20 (AE=30, AF=1)\nSUMTRIB 10&33 " + channel_of_area("1") + "\nend\n", 41,
         "there cant be a tributary with code 33 for no subbasin"},
        {"summed list", "", "TG 20 (AE=30, AF=1)\nSUMTRIB 10&30,40 " + channel_of_area("1") + "\nend\n", 17,
         "the codes after SUMTRIB 10 must each follow an \"&\" directly"},
        {"ten summed codes", "", "TG 20 (AE=30, AF=1)\n" + tenCodes + " " + channel_of_area("1") + "\nend\n", 41,
         "more than 9 codes after \"&\" in SUMTRIB 10 of routing description 1"},
        {"tributary twice", "", one + "TG 30 (AE=30, AF=1)\nOL 10 " + channel_of_area("1") + "\nend\n", 41,
         "subbasin 10 is a tributary twice: of TG 20 and of TG 30 (routing description 2)"},
        {"inflow number", "", "TG 20 (AE=30, AF=1)\nZL 2 = constant 1 " + channel_of_area("1") + "\nend\n", 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 2! in "
         "routing_model"},
        {"inflow twice", "", "TG 20 (AE=30, AF=1)\nZL 1 = constant 1 " + channel_of_area("1") + "\nZL 1 = intern " +
                                 channel_of_area("1") + "\nend\n",
         42, "inflow 1 is defined twice (routing descriptions 1 and 1)"},
        {"inflow mode", "", "TG 20 (AE=30, AF=1)\nZL 1 = Constant 1 " + channel_of_area("1") + "\nend\n", 42,
         "the modus \"Constant\" is not supported for inflow 1"},
        {"inflow file", "", "TG 20 (AE=30, AF=1)\nZL 1 = extern " + paths.dir.file("nothing.txt") + " 1 1 " +
                                channel_of_area("1") + "\nend\n",
         37, "error opening " + paths.dir.file("nothing.txt") + " for inflow 1"},
        {"abstraction", "", "TG 20 (AE=30, AF=1)\nAL 1 = something\nend\n", 44,
         "the modus \"something\" is not supported for abstraction 1"},
        {"reservoir", "", "TG 20 (AE=30, AF=1)\nSP 1 (x=1)\nend\n", 35, "for reservoir 1: no \"file =\" found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SectionFixture f;
        // An empty body stands for one description closed by "end", and an empty head for the
        // standard one.
        std::string body = c.body.empty() ? one + "end\n" : c.body;
        if (c.body == "EOF") body = one;
        if (c.body == "EOF2") body = one + "OL 30 " + channel_of_area("1");
        const std::string head = c.head.empty() ? f.Head() : c.head;
        // The EOF cases leave out both "end" and [special_output], so the reader meets the end of
        // the file. EOF2 meets it inside an OL line that has no newline.
        if (c.body.substr(0, 3) == "EOF")
            write_file(f.dir.file("run.ctl.intern"),
                       "[output_interval]\n24\n0\n1\n0\n[routing_model]\n1\n60\n" + head + body);
        else
            f.Write(head + body);
        EXPECT_EQ(f.Construct(), c.code);
        EXPECT_NE(f.console.str().find(c.message), std::string::npos) << f.console.str();
    }
}

// A reservoir's keys stand in its parentheses, separated by blanks: one no
// reader asks for is named with its line; the channels' values read by
// position are no keys.
TEST(RoutingSection, ReservoirKeysNoReaderAsksFor) {
    const std::string channel = "OL 10 " + channel_of_area("10") + "\n";
    // Appended via `more` behind [special_output]; the reservoir gets a rule section of its own.
    const std::string rule = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 0\n";
    const struct {
        const char* name;
        std::string reservoir;
        std::vector<std::string> warnings;
    } cases[] = {
        {"as the example writes it",
         "SP 1 (file = lake1.txt V0 = 5e5 A0 = 1e4 W0 = 300 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60 UseRunningAvg = 24)", {}},
        {"a slip in a key and one of no reader",
         "SP 1 (file = lake1.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmn = 30 Spill = 3)",
         {"line 17, [routing_model]: the key \"dTmn\" is not read by the model and is ignored; did you mean "
          "\"dTmin\"?",
          "line 17, [routing_model]: the key \"Spill\" is not read by the model and is ignored\n"}},
        {"the first key right behind the parenthesis",
         "SP 1 (V0 = 5e5 file = lake1.txt C0 = 0 0 0 0 0 0 0 0 0 (W_0=300))",
         {"line 17, [routing_model]: the key \"W_0\" is not read by the model and is ignored; did you mean "
          "\"W0\"?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SectionFixture f;
        std::string reservoir = c.reservoir;
        // The nine characters of "lake1.txt" are replaced by its path in the scratch folder.
        reservoir.replace(reservoir.find("lake1.txt"), 9, f.dir.file("lake1.txt"));
        f.Write(f.Head() + "TG 20 (AE=30, AF=1)\n" + channel + reservoir + "\nend\n", 1, rule);
        ASSERT_EQ(f.Construct(), 0) << f.console.str();
        const std::string text = f.console.str();
        for (const std::string& w : c.warnings)
            EXPECT_NE(text.find(f.dir.file("run.ctl.intern") + ", " + w), std::string::npos)
                << w << "\n" << text;
        // The count makes sure that no other key, such as the channel values of the OL line, is
        // warned about.
        EXPECT_EQ(testsupport::count_of(text, "is not read by the model"), c.warnings.size()) << text;
    }
}

TEST(RoutingSection, TooManyTracersAndTheLakeSwitch) {
    {
        SectionFixture f;
        f.Write(f.Head() + "TG 20 (AE=30, AF=1)\nend\n");
        // At most 9 tracers are allowed, so 10 fails with code 17.
        EXPECT_EQ(f.Construct(10), 17);
        EXPECT_NE(f.console.str().find("at most 9 tracers can be routed in routing_model, not 10"), std::string::npos);
    }
    {
        // Switched on: the read-grids flag is the section's.
        SectionFixture f;
        // A lake grid is registered in slot 2 before construction.
        f.table[2].gridName = "lake_codes";
        f.table[2].fileName = "lakes.asc";
        f.table[2].grid = f.zoneGrid.rows();
        // readFlag 0 is passed, but readGridsFlag reads 1 once lakes are switched on.
        f.Write(f.Head() + "TG 20 (AE=30, AF=1)\nend\n", 1, "[lake_model]\n1\n60\na\nb\n1\n");
        int error = -1;
        f.model.reset(new abflussmodellklasse(error, "routing_model", f.log, f.settings, &f.table,
                                              f.statistics.data(), 200, f.start, 0.0, 0, nullptr, 0, 60));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(f.model->lakesOn, 1);
        EXPECT_EQ(f.model->readGridsFlag, 1);
    }
    {
        // Switched off in [lake_model]: a lake grid changes nothing then.
        SectionFixture f;
        f.table[2].gridName = "lake_codes";
        f.table[2].fileName = "lakes.asc";
        f.table[2].grid = f.zoneGrid.rows();
        f.Write(f.Head() + "TG 20 (AE=30, AF=1)\nend\n", 1, "[lake_model]\n0\n60\n");
        int error = -1;
        // readFlag 3 is passed, but with lakes off readGridsFlag reads 0.
        f.model.reset(new abflussmodellklasse(error, "routing_model", f.log, f.settings, &f.table,
                                              f.statistics.data(), 200, f.start, 0.0, 0, nullptr, 3, 60));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(f.model->readGridsFlag, 0);
        EXPECT_EQ(f.model->lakesOn, 0);
    }
}

TEST(RoutingSection, FullGridTableStops) {
    SectionFixture f;
    // Slots 2 up to kGridTableLimit - 1 are taken, so the model finds no free slot and fails with
    // code 12.
    for (int i = 2; i < kGridTableLimit; ++i) f.table[i].gridName = "taken";
    f.Write(f.Head() + "TG 20 (AE=30, AF=1)\nend\n");
    int error = -1;
    try {
        f.model.reset(new abflussmodellklasse(error, "routing_model", f.log, f.settings, &f.table,
                                              f.statistics.data(), 200, f.start, 0.0, 0, nullptr, 0, 60));
    } catch (int code) {
        EXPECT_EQ(code, 12);
    }
    // Checked outside the catch, so it also fails if no code is thrown.
    EXPECT_EQ(error, 12);
    EXPECT_NE(f.console.str().find("no more free grids in memory, (max. 1000)!"), std::string::npos);
}
