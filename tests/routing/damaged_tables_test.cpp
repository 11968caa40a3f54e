// The routing's tables read by the one rule of rows: the routing
// descriptions, the reservoir and abstraction rule sections, the reservoir's
// start volume and the abstractions' tables, each with the damages a table
// can take, and the values whose reading may hide a slip taken as read, with
// a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routingclass.h"
#include "tests/routing/reservoir_fixture.h"
#include "tests/routing/routing_run.h"
#include "tests/support/test_support.h"

namespace damaged_routing_tables {

using testsupport::write_file;

// Feeds damaged control-file text to the routing set-up and to the reservoir and abstraction
// readers, then checks what comes back. That is the error code, whether returned through the
// constructor's out-parameter or thrown as an int, the message that starts with the file's path
// and line in the captured console, or the value taken together with its warning. Section writes a
// whole control file and constructs abflussmodellklasse from it; the rule tests open a file and
// call ReadElement before ReadRuleSection on SP_class or AL_class; the table-file tests call
// ComputeAbstraction hour by hour. Every case builds its own fixture, so console text left by one
// case cannot satisfy the next case's search. kChannel holds the ten channel values in their
// order, and channel_with edits one of them at a time.
const char* const kChannel = "(kh=2 kv=5 bh=5 bv=20 th=1 mh=30 mv=15 I=0.001 L=8000 AE=10)";

// The five subbasins on 2 x 3 cells; the section's descriptions start on line 15.
struct Section : routing_test::FiveSubbasins {
    Section() : FiveSubbasins(3, 10.0) {}
    // The control file lives in the fixture's directory; every expected message is searched as
    // this path followed by its text, so a message naming another file does not match.
    std::string path() const { return dir.file("run.ctl.intern"); }
    // columns: the count of column descriptors (line 13) and their rows.
    void Write(const std::string& descriptions, const std::string& columns = "0\n") {
        write_file(path(), "[output_interval]\n24\n0\n1\n0\n\n[routing_model]\n1\n60\n1.0 1000.0 10 4\n"
                           "Q_routed.stat 2001\n" + dir.file("absent.txt") + "\n" + columns + "0\n" + descriptions +
                               "end\n\n[special_output]\n0\n");
    }
    int Construct() {
        // Starts at -1, so a constructor that neither sets the code nor throws matches no expected
        // code, neither 0 nor any error.
        int error = -1;
        try {
            model.reset(new abflussmodellklasse(error, "routing_model", log, settings, &table, statistics.data(), 200,
                                                start, 0.0, 0, nullptr, 0, 60));
        } catch (int code) {
            return code;
        }
        return error;
    }
    ~Section() {
        // Cleanup runs only on a model that was constructed; after a thrown code model is null and
        // nothing is cleaned up.
        if (model) model->Cleanup();
    }
    std::unique_ptr<abflussmodellklasse> model;
};

std::string channel_with(const std::string& from, const std::string& to) {
    std::string text = kChannel;
    // Replaces only the first occurrence; from must occur in kChannel, since a failed find yields
    // npos and replace then throws std::out_of_range. For example channel_with(" AE=10", "")
    // leaves nine values.
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(DamagedRoutingTables, RoutingDescriptions) {
    const std::string tg = "TG 20 (AE=30, AF=1)\n";
    struct Case {
        const char* damage;
        std::string descriptions;
        int code;
        std::string message;  // after the file's name
    } cases[] = {
        {"an element before its TG", "OL 10 " + std::string(kChannel) + "\n" + tg, 38,
         ", line 15, [routing_model]: an element line before the first TG line"},
        {"nan", tg + "OL 10 " + channel_with("L=8000", "L=nan") + "\n", 17,
         ", line 16, [routing_model], TG 20, OL element 1: L \"nan\" is no finite number"},
        {"1e300", tg + "OL 10 " + channel_with("I=0.001", "I=1e300") + "\n", 17,
         ", line 16, [routing_model], TG 20, OL element 1: I = 1e+300 must be 10 or less"},
        {"an inflow's value", tg + "ZL 1 = constant 0.5 " + channel_with("mv=15", "mv=inf") + "\n", 17,
         ", line 16, [routing_model], TG 20, ZL element 1: mv \"inf\" is no finite number"},
        {"the outlet's area", "TG 20 (AE=-30, AF=1)\n", 17, ", line 15, [routing_model], TG 20: AE = -30 must lie"},
        {"a negative constant inflow", tg + "ZL 1 = constant -0.5 " + std::string(kChannel) + "\n", 17,
         ", line 16, [routing_model], TG 20, ZL element 1: the constant inflow (m3/s) = -0.5 must lie between 0 and "
         "10000000"},
        // The elements' own failures name their line too.
        {"a reservoir without V0", tg + "OL 10 " + std::string(kChannel) + "\nSP 1 (file = sp1.txt C0 = 0)\n", 35,
         ", line 17, [routing_model], TG 20, SP element 1: for reservoir 1: no \"V0 =\" found!"},
        {"a reservoir's negative start volume",
         tg + "OL 10 " + std::string(kChannel) + "\nSP 1 (file = sp1.txt V0 = -5 C0 = 0)\n", 35,
         ", line 17, [routing_model], TG 20, SP element 1: for reservoir 1: \"V0\" = -5 m3 must lie between 0 and "
         "1e+14 m3"},
        {"an abstraction's mode", tg + "OL 10 " + std::string(kChannel) + "\nAL 1 = something\n", 44,
         ", line 17, [routing_model], TG 20, AL element 1: the modus \"something\" is not supported for abstraction "
         "1"},
        {"a tributary of no subbasin", tg + "OL 11 " + std::string(kChannel) + "\n", 41,
         ", line 16, [routing_model], TG 20, OL element 1: there cant be a tributary with code 11"},
        {"an outlet of no subbasin", "TG 22 (AE=30, AF=1)\n", 41,
         ", line 15, [routing_model]: there is no subbasin with code 22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        // A fresh Section per case gives each its own file and console, so messages of one case
        // cannot leak into the next.
        Section s;
        s.Write(c.descriptions);
        EXPECT_EQ(s.Construct(), c.code);
        // On a miss the whole console text is printed, showing what was written instead.
        EXPECT_NE(s.console.str().find(s.path() + c.message), std::string::npos) << s.console.str();
    }
}

// The ten channel values are taken by their place after each "=", the text
// before it free; a value of 0, below 0 or left out takes its default. Where
// that may hide a slip the set-up warns, naming the line and what it took.
TEST(DamagedRoutingTables, ChannelValuesTakenByTheirPlace) {
    const std::string tg = "TG 20 (AE=30, AF=1)\n";
    struct Case {
        const char* value;
        std::string channel;
        std::string warning;  // after the file's name; empty: no message names the line
        // Pointer to the RoutingChannel member a case checks, so one loop compares different
        // fields through channel.*c.field.
        double RoutingChannel::*field;
        // Storage constants are compared as stored, exp(-1/K): kh taken as its default 0.01 h
        // gives exp(-100), and kv taken as 5 gives exp(-0.2), about 0.819.
        double expected;
    } cases[] = {
        {"as written", kChannel, "", &RoutingChannel::length, 8000.0},
        {"0 asks for the default", channel_with("bh=5", "bh=0"), "", &RoutingChannel::mainWidth, 0.1},
        {"below 0: the default", channel_with("kh=2", "kh=-1"),
         ", line 16, [routing_model], TG 20, OL element 1: kh = -1 is below 0: its default 0.01 h taken",
         &RoutingChannel::mainRecession, std::exp(-1.0 / 0.01)},
        {"a negative length: the default", channel_with("L=8000", "L=-300"),
         ", line 16, [routing_model], TG 20, OL element 1: L = -300 is below 0: its default 1 m taken",
         &RoutingChannel::length, 1.0},
        {"the last left out: its default", channel_with(" AE=10", ""),
         ", line 16, [routing_model], TG 20, OL element 1: the element holds 9 values where 10 are wanted: the "
         "defaults taken for those left out (AE 0.000001 km2)",
         &RoutingChannel::area, 0.000001},
        {"one in the middle left out: the next takes its place", channel_with(" L=8000", ""),
         ", line 16, [routing_model], TG 20, OL element 1: AE stands where L (channel length (m)) belongs: a value "
         "is left out; L taken as 10 by its place",
         &RoutingChannel::length, 10.0},
        {"a key given twice", channel_with("kv=5", "kh=5"),
         ", line 16, [routing_model], TG 20, OL element 1: kh stands where kv (storage constant of the flood plain "
         "(h)) belongs: a key is given twice; kv taken as 5 by its place",
         &RoutingChannel::floodRecession, std::exp(-1.0 / 5.0)},
        {"one more: not read", channel_with("AE=10", "AE=10 X=3"),
         ", line 16, [routing_model], TG 20, OL element 1: the element holds more than 10 values: those after AE "
         "not read",
         &RoutingChannel::area, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Section s;
        s.Write(tg + "OL 10 " + c.channel + "\n");
        // ASSERT ends the whole test on a failed construction, so the remaining cases are not run
        // and the null model is never read.
        ASSERT_EQ(s.Construct(), 0) << s.console.str();
        // The only TG's description is read at index 1 and its OL at channel 1.
        const RoutingChannel& channel = s.model->routingDescriptions[1]->channels[1];
        // Worked: with " L=8000" removed the ninth place holds AE=10, so the length reads 10; with
        // "kv=5" written as "kh=5" the second place still gives its 5 to kv.
        EXPECT_DOUBLE_EQ(channel.*c.field, c.expected);
        if (c.warning.empty())
            EXPECT_EQ(s.console.str().find(s.path() + ", line 16"), std::string::npos) << s.console.str();
        else
            EXPECT_NE(s.console.str().find(s.path() + c.warning), std::string::npos) << s.console.str();
    }
}

// The column descriptors, one a line from line 14: a subbasin code and its
// column of the observed table. On main a short row took the next line's code
// as its column, and rows beyond the count became the fit offset and ended
// the routing descriptions before they began.
TEST(DamagedRoutingTables, ColumnDescriptors) {
    const std::string tg = "TG 20 (AE=30, AF=1)\nOL 10 " + std::string(kChannel) + "\n";
    struct Case {
        const char* damage;
        std::string columns;
        int code;
        std::string message;  // after the file's name; empty: read as "2\n20 1\n50 2\n"
    } cases[] = {
        {"as written", "2\n20 1\n50 2\n", 0, ""},
        {"a blank line and free text", "2\n20 1   Pont\n\n  \n50 2\n", 0, ""},
        {"a row short of its column", "2\n20\n50 2\n", 17,
         ", line 14, [routing_model], column descriptor 1 of 2: error reading a column number for column indexing in "
         "routing model: the row holds 1 numbers where 2 are wanted (one or more is missing)"},
        {"a row with one more", "2\n20 1 3\n50 2\n", 17,
         ", line 14, [routing_model], column descriptor 1 of 2: the row holds 3 numbers where 2 are wanted (one or "
         "more is too many)"},
        {"nan", "2\n20 1\n50 nan\n", 17,
         ", line 15, [routing_model], column descriptor 2 of 2: error reading a column number for column indexing in "
         "routing model: the column \"nan\" is no whole number"},
        {"a code of text", "2\nx 1\n50 2\n", 17,
         ", line 14, [routing_model], column descriptor 1 of 2: error reading a subbasin index for column indexing in "
         "routing model: the code \"x\" is no whole number"},
        {"a negative column", "2\n20 -1\n50 2\n", 17,
         ", line 14, [routing_model], column descriptor 1 of 2: error reading a column number for column indexing in "
         "routing model: the column -1 must be 0 or more"},
        {"a code given twice", "2\n20 1\n20 2\n", 17,
         ", line 15, [routing_model], column descriptor 2 of 2: the subbasin code 20 is given twice, on line 14 and "
         "on line 15"},
        {"a count too small", "1\n20 1\n50 2\n", 17,
         ", line 15, [routing_model]: 1 column descriptors announced, but the table gives 2 (the count is too small)"},
        {"a count too large", "3\n20 1\n50 2\n", 17,
         ", line 16, [routing_model], column descriptor 3 of 3: error reading a column number for column indexing in "
         "routing model: the row holds 1 numbers where 2 are wanted"},
        {"a negative count", "-2\n", 17,
         ", line 13, [routing_model]: the number of column descriptors -2 must be 0 or more"},
        {"a code of no subbasin", "2\n20 1\n55 2\n", 41,
         ", line 15, [routing_model], column descriptor 2 of 2: there is no subbasin with code 55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        Section s;
        s.Write(tg, c.columns);
        EXPECT_EQ(s.Construct(), c.code) << s.console.str();
        // A failing case checks only its message; continue skips the model checks, which need a
        // constructed model.
        if (c.code != 0) {
            EXPECT_NE(s.console.str().find(s.path() + c.message), std::string::npos) << s.console.str();
            continue;
        }
        // ASSERT ends the test if code 0 came without a model, instead of dereferencing null.
        ASSERT_NE(s.model, nullptr);
        // Code 20's entry is index 2 with column 1 and code 50's is index 5 with column 2; entries
        // of subbasins without a descriptor stay 0.
        EXPECT_EQ(s.model->columnMap, (std::vector<int>{0, 0, 1, 0, 0, 2}));
        // A size of 2 for one TG shows the description after the descriptors was reached and read
        // at index 1.
        EXPECT_EQ(s.model->routingDescriptions.size(), 2u) << "the description after the descriptors is read";
    }
}

// A blank line inside the descriptions is passed over: the set-up is that of
// the same lines without it (on main it ended the descriptions, and the OL
// below it was lost).
TEST(DamagedRoutingTables, BlankLinesInsideTheDescriptionsArePassedOver) {
    // Two TGs, the second with a summed channel of 30 and 20 whose area is raised from 10 to 65.
    const std::string lines[] = {"TG 20 (AE=30, AF=1)\n", "OL 10 " + std::string(kChannel) + "\n",
                                 "TG 40 (AE=45, AF=1)\n", "SUMTRIB 30&20 " + channel_with("AE=10", "AE=65") + "\n"};
    // Builds one Section from the text and returns its downstream vector by value, so the copy
    // outlives the Section destroyed at the lambda's end; a failed construction yields an empty
    // vector, which then differs from whole.
    auto topology = [&](const std::string& text) {
        Section s;
        s.Write(text);
        EXPECT_EQ(s.Construct(), 0) << s.console.str();
        return s.model ? s.model->routingTarget.downstream : std::vector<int>();
    };
    const std::vector<int> whole = topology(lines[0] + lines[1] + lines[2] + lines[3]);
    // The written-out expectation pins whole, so three equal but wrong results cannot pass.
    EXPECT_EQ(whole, (std::vector<int>{0, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0}));
    // Blank lines between the lines, including lines of spaces and of a tab, must read as the
    // whole text does.
    EXPECT_EQ(topology(lines[0] + "\n" + lines[1] + "  \n\n" + lines[2] + "\t\n" + lines[3]), whole);
    // A blank line before the first TG, right after the 0 line, is passed over too.
    EXPECT_EQ(topology("\n" + lines[0] + lines[1] + lines[2] + lines[3]), whole);
}

// ------------------------------------------------------------ rule tables

const std::string kRule = "[abstraction_rule_reservoir_1]\n4\n0 0\n30000000 1\n50000000 3\n60000000 20\n";

std::string rule_with(const std::string& from, const std::string& to) {
    std::string text = kRule;
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Every damage here must throw 29 from the rule reading and name its line; messages follow the
// path and a comma.
TEST(DamagedRoutingTables, ReservoirAndAbstractionRules) {
    struct Case {
        const char* damage;
        std::string rules;
        std::string message;  // after "<file>, "
        // Selects the AL_class path, which reads an abstraction's rule section instead of a
        // reservoir's.
        bool abstraction = false;
    } cases[] = {
        {"a blank line inside the rows", rule_with("30000000 1\n", "\n30000000 1\n"),
         "line 4, [abstraction_rule_reservoir_1]: a blank line inside the table, where row 2 of the 4 announced "
         "belongs"},
        {"rows out of order", rule_with("30000000 1\n50000000 3\n", "50000000 3\n30000000 1\n"),
         "line 5, [abstraction_rule_reservoir_1]: the index 30000000 comes before 50000000 of line 4: the rows must "
         "not descend"},
        {"nan", rule_with("50000000 3", "50000000 nan"),
         "line 5, [abstraction_rule_reservoir_1]: the value \"nan\" is no finite number"},
        {"a negative volume", rule_with("0 0", "-5 0"),
         "line 3, [abstraction_rule_reservoir_1]: the index = -5 must lie between 0 and 1e+14"},
        {"a negative outflow", rule_with("50000000 3", "50000000 -3"),
         "line 5, [abstraction_rule_reservoir_1]: the value = -3 must lie between 0 and 1e+14"},
        {"1e300", rule_with("60000000 20", "1e300 20"), "line 6, [abstraction_rule_reservoir_1]: the index = 1e+300"},
        {"a count too large", rule_with("4\n", "5\n") + "TargetCap = 5\n",
         "line 7, [abstraction_rule_reservoir_1]: 5 table rows announced, but row 5 is no row of numbers"},
        {"fixpoint days out of order", rule_with("4\n0 0\n30000000 1\n50000000 3\n60000000 20\n",
                                                 "2 200 100\n0 0 0\n30000000 1 1\n"),
         "line 2, [abstraction_rule_reservoir_1]: the fixpoint day 100 comes before 200"},
        {"an abstraction rule's blank line", "[abstraction_rule_abstraction_1]\n3\n1 0\n\n4 1\n",
         "line 4, [abstraction_rule_abstraction_1]: a blank line inside the table", true},
        {"an abstraction rule's negative value", "[abstraction_rule_abstraction_1]\n3\n1 0\n2 -1\n4 1\n",
         "line 4, [abstraction_rule_abstraction_1]: the value = -1 must lie between 0 and 1e+14", true},
        {"a start hour of 25", "[abstraction_rule_abstraction_1]\n2\n0 7\n1e9 7\nstart_hour = 25\n",
         "line 5, [abstraction_rule_abstraction_1]: start_hour = 25 must lie between 0 and 23", true},
        {"a start hour of 24", "[abstraction_rule_abstraction_1]\n2\n0 7\n1e9 7\nstart_hour = 24\n",
         "line 5, [abstraction_rule_abstraction_1]: start_hour = 24 must lie between 0 and 23", true},
        {"a stop hour of 25", "[abstraction_rule_abstraction_1]\n2\n0 7\n1e9 7\nstop_hour = 25\n",
         "line 5, [abstraction_rule_abstraction_1]: stop_hour = 25 must lie between 0 and 24", true},
        {"a weekday 8", kRule + "WeekDays = 128\n",
         "line 7, [abstraction_rule_reservoir_1]: WeekDays \"128\" is no list of the weekdays 1 (Monday) to 7 "
         "(Sunday), nor -1"},
        {"a word for a keyword's value", kRule + "TargetCap = five\n",
         "line 7, [abstraction_rule_reservoir_1]: TargetCap \"five\" is no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        reservoir_test::Scratch x;
        const std::string path = x.dir.file("rules.ctl");
        write_file(path, c.rules);
        std::FILE* f = std::fopen(path.c_str(), "r");
        // ASSERT ends the test if the file cannot be opened, before any reader gets a null FILE*.
        ASSERT_NE(f, nullptr);
        // Starts at 0, so a reading that throws nothing fails the comparison with 29.
        int code = 0;
        try {
            if (c.abstraction) {
                AL_class a;
                a.SetContext(&x.log, nullptr, 0, 20, 10.0, 1.0, 60.0, 0.0, x.directory.c_str());
                const std::string text = "AL 1 (modus = intern_with_rule_from_reservoir)";
                a.number = 1;
                // The element line is read before its rule section, in the order the control file
                // gives them.
                a.ReadElement(text, 4, text.size(), StepDate{0, 1, 1, 1, 2000});
                a.ReadRuleSection(f, path);
            } else {
                SP_class s;
                s.SetContext(x.Context());
                // The reservoir element carries a start volume of 5e7 m3 and is read before its
                // rule section.
                const std::string element = reservoir_test::element("", 5.0e7);
                s.ReadElement(1, element, 0, element.size());
                s.ReadRuleSection(f, path);
            }
        } catch (int thrown) {
            code = thrown;
        }
        // Closed after the try, so the file is closed whether the reading threw or not.
        std::fclose(f);
        EXPECT_EQ(code, 29);
        EXPECT_NE(x.console.str().find(path + ", " + c.message), std::string::npos) << x.console.str();
    }
}

// What a rule section's reading takes where a value is left out, more are
// written or a line comes again: each value as the rule's reading gives it,
// and a warning naming the line and what was taken. Values that mean what
// they say (stop_hour 24, the hour ending at midnight; WeekDays -1; TargetCap
// -1, as when not given) are taken without a word.
TEST(DamagedRoutingTables, RuleValuesTakenAsTheirReadingSays) {
    // Two rows with the fixpoint days 1 and 182, each row an index and two values, for the cases
    // that need two fixpoints.
    const std::string twoFixpoints = "[abstraction_rule_reservoir_1]\n2 1 182\n0 0 0\n1e6 1 2\n";
    struct Case {
        const char* value;
        std::string rules;
        std::string warning;  // after "<file>, "; empty: no message names the section
        // Picks the checked value from the read rule; two values are packed into one number, as
        // stopHour[1] * 100 + stopHour[2].
        std::function<double(const AbstractionRule&)> taken;
        double expected;
    } cases[] = {
        {"a row short of its value", rule_with("30000000 1\n", "30000000\n"),
         "line 4, [abstraction_rule_reservoir_1]: row 2 holds 1 numbers where 2 are wanted (the index and one value "
         "per fixpoint): the missing ones taken as 0",
         [](const AbstractionRule& r) { return r.valueColumns[1][2]; }, 0.0},
        {"a row with a word more", rule_with("30000000 1\n", "30000000 1 5\n"),
         "line 4, [abstraction_rule_reservoir_1]: row 2 holds 3 words where 2 numbers are wanted (the index and one "
         "value per fixpoint): those after the first 2 not read",
         [](const AbstractionRule& r) { return r.valueColumns[1][2]; }, 1.0},
        {"a count too small", rule_with("4\n", "3\n") + "TargetCap = 5\n",
         "line 6, [abstraction_rule_reservoir_1]: 3 table rows announced, but 1 row of numbers follows them from "
         "this line: not read as rows (the count on line 1 may be too small)",
         [](const AbstractionRule& r) { return r.largestIndex + r.classCount + r.targetCap[1]; }, 5e7 + 3 + 5},
        {"a keyword given again", kRule + "TargetCap = 5\nTargetCap = 6\n",
         "line 8, [abstraction_rule_reservoir_1]: the keyword TargetCap is given again: this line's values replace "
         "the earlier ones",
         [](const AbstractionRule& r) { return r.targetCap[1]; }, 6.0},
        {"a keyword's value left out", twoFixpoints + "stop_hour = 20\n",
         "line 5, [abstraction_rule_reservoir_1]: stop_hour gives 1 values where 2 are wanted (one per fixpoint): the "
         "missing ones taken as 0",
         [](const AbstractionRule& r) { return r.stopHour[1] * 100 + r.stopHour[2]; }, 2000.0},
        {"a keyword's value more", kRule + "TargetCap = 5 6\n",
         "line 7, [abstraction_rule_reservoir_1]: TargetCap gives 2 values where 1 are wanted (one per fixpoint): "
         "those after the first 1 not read",
         [](const AbstractionRule& r) { return r.targetCap[1]; }, 5.0},
        {"TargetCap below 0 but -1", kRule + "TargetCap = -5\n",
         "line 7, [abstraction_rule_reservoir_1]: TargetCap -5 of fixpoint 1 is below 0: taken as no capacity given "
         "(as -1)",
         [](const AbstractionRule& r) { return r.targetCap[1]; }, -5.0},
        {"stop_hour 24", kRule + "stop_hour = 24\n", "", [](const AbstractionRule& r) { return r.stopHour[1]; },
         24.0},
        {"WeekDays -1", twoFixpoints + "WeekDays = 67 -1\n", "",
         [](const AbstractionRule& r) { return static_cast<double>(r.weekDays[1] * 10 + r.weekDays[2]); }, 669.0},
        {"TargetCap -1", kRule + "TargetCap = -1\n", "", [](const AbstractionRule& r) { return r.targetCap[1]; },
         -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        reservoir_test::Scratch x;
        const std::string path = x.dir.file("rules.ctl");
        write_file(path, c.rules);
        std::FILE* f = std::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        SP_class s;
        s.SetContext(x.Context());
        const std::string element = reservoir_test::element("", 5.0e7);
        int code = 0;
        try {
            // ReadElement sits inside the try here as well, so a throw from either call ends in
            // code.
            s.ReadElement(1, element, 0, element.size());
            s.ReadRuleSection(f, path);
        } catch (int thrown) {
            code = thrown;
        }
        std::fclose(f);
        // ASSERT stops the test at any thrown code, since every case must be read through.
        ASSERT_EQ(code, 0) << x.console.str();
        // valueColumns[1][2] is fixpoint 1's value of row 2: 0 when the row is short, 1 when the
        // word more is dropped.
        EXPECT_DOUBLE_EQ(c.taken(s.rule), c.expected);
        if (c.warning.empty())
            EXPECT_EQ(x.console.str().find(path + ", line"), std::string::npos) << x.console.str();
        else
            EXPECT_NE(x.console.str().find(path + ", " + c.warning), std::string::npos) << x.console.str();
    }
}

// The start volume of a reservoir: none beyond the largest lakes.
TEST(DamagedRoutingTables, ReservoirStartVolume) {
    // 1e300, 1e15 and -1 all lie outside 0 to 1e14 m3 and must fail with 35; the bound 1e14 itself
    // is accepted below.
    for (double V0 : {1e300, 1e15, -1.0}) {
        reservoir_test::Scratch x;
        SP_class s;
        s.SetContext(x.Context());
        // The streamed V0 names the failing volume in the test output.
        EXPECT_EQ(x.Read(s, reservoir_test::element("", V0), ""), 35) << V0;
        EXPECT_NE(x.console.str().find("for reservoir 1: \"V0\" = "), std::string::npos) << x.console.str();
        EXPECT_NE(x.console.str().find(" m3 must lie between 0 and 1e+14 m3"), std::string::npos) << x.console.str();
    }
    // A fresh Scratch, so this read of the bound starts with an empty console.
    reservoir_test::Scratch x;
    SP_class s;
    s.SetContext(x.Context());
    EXPECT_EQ(x.Read(s, reservoir_test::element("", 1e14), ""), 0) << x.console.str();
}

// An abstraction from a table file: a table out of date order would shift
// every value, a short row has none.
TEST(DamagedRoutingTables, AbstractionFromATableFile) {
    struct Case {
        const char* damage;
        std::string rows;
        std::string message;  // after the file's name
    } cases[] = {
        {"rows out of order", "2000 1 1 0 1\n2000 1 1 2 1\n2000 1 1 1 1\n",
         "@, line 4: the date 1.1.2000 1:00 does not come after 1.1.2000 2:00 of line 3"},
        // The rows are a stream of numbers: the next row's year becomes the
        // value, and the rows after it leave their date order.
        {"a row short of its value", "2000 1 1 0 1\n2000 1 1 1\n2000 1 1 2 1\n2000 1 1 3 1\n",
         "@, line 4: the date 2.1.1 1:00 does not come after 1.1.2000 1:00 of line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        reservoir_test::Scratch x;
        const std::string table = x.dir.file("wells.txt");
        write_file(table, "YY MM DD HH q\n" + c.rows);
        AL_class a;
        a.SetContext(&x.log, nullptr, 0, 20, 10.0, 1.0, 60.0, 0.0, x.directory.c_str());
        const std::string text = "AL 3 (modus = from_file input_file = " + table + " column = 1 output = out3.txt)";
        a.number = 3;
        int code = 0;
        try {
            // A throw from ReadElement or from any hourly call ends the try with its code; 38 is
            // expected either way.
            a.ReadElement(text, 4, text.size(), StepDate{0, 0, 1, 1, 2000});
            for (int hour = 0; hour < 3; ++hour) {
                double taken = 0.0, available = 10.0;
                // The flows handed in are one row of six zeros; taken and available are reset each
                // hour.
                double row0[6] = {};
                double* flows[1] = {row0};
                a.ComputeAbstraction(flows, taken, available, 2000, 1, 1, hour, 0);
            }
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 38);
        std::string message = c.message;
        // '@' stands for the table's path, known only once the fixture's directory exists.
        message.replace(message.find('@'), 1, table);
        EXPECT_NE(x.console.str().find(message), std::string::npos) << x.console.str();
    }
}

// A value below 0 of an abstraction's table returns water to the outlet (a
// return flow): taken as written, row by row, the first of them named.
TEST(DamagedRoutingTables, AbstractionFromATableFileReturnsWaterBelowZero) {
    reservoir_test::Scratch x;
    const std::string table = x.dir.file("wells.txt");
    write_file(table, "YY MM DD HH q\n2000 1 1 0 1\n2000 1 1 1 -0.5\n2000 1 1 2 -0.25\n");
    AL_class a;
    // 10 km2, steps of 60 minutes: 1 m3/s is 0.36 mm a step
    a.SetContext(&x.log, nullptr, 0, 20, 10.0, 1.0, 60.0, 0.0, x.directory.c_str());
    const std::string text = "AL 3 (modus = from_file input_file = " + table + " column = 1 output = out3.txt)";
    a.number = 3;
    a.ReadElement(text, 4, text.size(), StepDate{0, 0, 1, 1, 2000});
    // 1 m3/s gives 0.36 mm; -0.5 gives -0.18 and -0.25 gives -0.09, returned as written.
    const double expected[] = {0.36, -0.18, -0.09};
    for (int hour = 0; hour < 3; ++hour) {
        // taken starts at 0.2 every hour, so after the call it must be 0.2 plus that hour's
        // result.
        double taken = 0.2, available = 10.0;
        double row0[6] = {};
        double* flows[1] = {row0};
        EXPECT_NEAR(a.ComputeAbstraction(flows, taken, available, 2000, 1, 1, hour, 0), expected[hour], 1e-12);
        EXPECT_NEAR(taken, 0.2 + expected[hour], 1e-12) << "the running sum of the description's abstractions";
    }
    EXPECT_NE(x.console.str().find(table + ", line 3: abstraction 3 takes -0.5 m3/s of column 1: a value below 0 is "
                                           "taken as water returned to the outlet"),
              std::string::npos)
        << x.console.str();
    EXPECT_EQ(x.console.str().find("-0.25"), std::string::npos) << "named once: " << x.console.str();
}

}  // namespace damaged_routing_tables
