// The sub-model kit: control-file sessions, output items, zone statistics,
// state blocks, text writers and the grid table's slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/chain_windows.h"
#include "framework/control_file_session.h"
#include "framework/grid_table.h"
#include "framework/table_source.h"
#include "framework/output_item.h"
#include "framework/owned_grids.h"
#include "framework/state_block.h"
#include "framework/text_writer.h"
#include "tests/framework/model_base_support.h"

namespace {

using modeltest::CapturedLog;

// Bundles a model object over the fixture control file with a 3-column, 2-row domain whose rows
// run 1 to 2. The log is declared first so that it exists before the object takes it. The table
// pointer and the domain are set in the body, after construction.
struct Object {
    CapturedLog out;
    std::unique_ptr<GridTable> table = make_grid_table();
    modelobject object{out.log, modeltest::fixture("sections.intern"), false, false, false, nullptr, nullptr,
                       nullptr, nullptr, nullptr, 0, nullptr};
    Object() {
        object.moduleName = "kit_test";
        object.gridTable = table.get();
        object.domain.ncols = 3;
        object.domain.nrows = 2;
        object.domain.firstRow = 1;
        object.domain.lastRow = 2;
    }
};

// Runs f and returns the ErrorCode it throws, or 0 when it returns normally. Exceptions of any
// other type pass on to the test, so the ChainWindows test catches its int itself.
int code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (ErrorCode c) {
        return c;
    }
    return 0;
}

// ---------------------------------------------------------- control file

TEST(ControlFileSession, EachOpeningLeavesTheObjectTheHandleItAskedFor) {
    Object o;
    // A handle of the test's own, so each session can be checked by pointer identity to put back
    // exactly this one.
    std::FILE* before = std::fopen(o.object.controlFilePath.c_str(), "rt");
    ASSERT_NE(before, nullptr);
    o.object.controlFile = before;
    {
        // Given no handle, the session opens a fresh one on the object's path and leaves it on the
        // object until the scope ends, when the earlier handle returns.
        ControlFileSession nested(o.object);
        EXPECT_NE(o.object.controlFile, before);
    }
    EXPECT_EQ(o.object.controlFile, before);  // restored
    {
        // A lent handle becomes the object's. TryClose reports success and restores the earlier
        // handle at once, before the scope ends.
        ControlFileSession lent(o.object, std::fopen(o.object.controlFilePath.c_str(), "rt"));
        EXPECT_NE(o.object.controlFile, before);
        EXPECT_TRUE(lent.TryClose());
        EXPECT_EQ(o.object.controlFile, before);
    }
    {
        // Replacing: the handle the object had is closed, none is left.
        ControlFileSession replacing(o.object, "error opening ", 28, ControlFileSession::Previous::kClose);
        // With Previous::kClose the handle held before is closed when the session opens. Nothing
        // is left to restore, so the object ends with no handle. 28 is the code a failed opening
        // would throw.
        ASSERT_TRUE(o.object.SeekSection("[hourly_model]", true));
    }
    EXPECT_EQ(o.object.controlFile, nullptr);
    // The earlier handle was closed by the replacing session, so a fresh one is opened for the
    // kept case, whose end leaves the object with no handle.
    o.object.controlFile = std::fopen(o.object.controlFilePath.c_str(), "rt");
    { ControlFileSession kept(o.object, ControlFileSession::kKeptOpen); }
    EXPECT_EQ(o.object.controlFile, nullptr);
}

// More sessions open at once than the stream buffers they share, over a file
// longer than one buffer, read in turns; then a kept file a module closes
// itself, and the sessions after it. Each file must go on where it stood.
TEST(ControlFileSession, FilesOpenAtOnceKeepTheirOwnPlaceBeyondTheSharedBuffers) {
    // Every value is s * 1000 + v, so a read from the wrong place or the wrong file shows as a
    // wrong number. For example, section 3, value 7 must read 3007.
    constexpr int kSections = 12, kValues = 400;
    testsupport::TempDir dir;
    std::string text;
    auto section = [](int s) { return "[part" + std::to_string(100 + s) + "]"; };
    for (int s = 0; s < kSections; ++s) {
        text += section(s) + "\n";
        for (int v = 0; v < kValues; ++v) text += std::to_string(s * 1000 + v) + "\n";
    }
    // Guards the premise of the case: the text spans more than three blocks of 4096 bytes, so
    // reading in turns cannot be served from one fill.
    ASSERT_GT(text.size(), 3 * 4096u);
    const std::string path = dir.file("long.intern");
    testsupport::write_file(path, text);
    Object o;
    o.object.controlFilePath = path;

    // Opens count nested sessions and seeks each one's section right after opening it, while its
    // handle is the object's. Value v is then read from every file before v + 1, so each file's
    // position must survive the reads on all the others.
    auto read_in_turns = [&](int count) {
        std::vector<std::unique_ptr<ControlFileSession>> open;
        for (int s = 0; s < count; ++s) {
            open.push_back(std::make_unique<ControlFileSession>(o.object));
            ASSERT_TRUE(o.object.SeekSection(section(s), true));
        }
        for (int v = 0; v < kValues; ++v)
            for (int s = 0; s < count; ++s) {
                int value = -1;
                // %d skips the newline before each number, so one call reads one line's value.
                ASSERT_EQ(std::fscanf(open[static_cast<std::size_t>(s)]->file(), "%d", &value), 1);
                ASSERT_EQ(value, s * 1000 + v) << section(s) << ", value " << v;
            }
        while (!open.empty()) open.pop_back();  // innermost first: each restores the one before
        // Once every session is gone, the object is back to the empty handle it started with.
        EXPECT_EQ(o.object.controlFile, nullptr);
    };
    read_in_turns(kSections);

    // A temporary session told to Keep leaves its handle on the object when destroyed instead of
    // closing it, as the next check shows.
    ControlFileSession(o.object).Keep();
    ASSERT_NE(o.object.controlFile, nullptr);
    // The test closes the kept handle itself, as a module would, then runs three more rounds to
    // see that later sessions still keep their places.
    std::fclose(o.object.controlFile);
    o.object.controlFile = nullptr;
    for (int round = 0; round < 3; ++round) read_in_turns(kSections);
}

TEST(ControlFileSession, OpeningFailureNamesTheFileWithTheCallersTextAndCode) {
    Object o;
    o.object.controlFilePath = "/nonexistent/run.intern";
    // The caller's text and code serve a failed opening: the log gets the text followed by the
    // path, and 31 is thrown.
    EXPECT_EQ(code_of([&] { ControlFileSession s(o.object, "Error opening ", 31); }), 31);
    EXPECT_NE(o.out.text().find("Error opening /nonexistent/run.intern"), std::string::npos);
    // A failed opening leaves no handle behind on the object.
    EXPECT_EQ(o.object.controlFile, nullptr);
}

TEST(TableSource, ReadsASectionThroughTheObject) {
    Object o;
    // The session puts its handle on the object. The reader works through that same handle, as
    // file() compared with controlFile shows.
    ControlFileSession file(o.object);
    TableSource reader(o.object);
    ASSERT_TRUE(reader.SeekSection("[daily_model]", true));
    int value = 0;
    reader.ReadValue(value, "switch for ");
    EXPECT_EQ(value, 1);
    EXPECT_EQ(reader.file(), o.object.controlFile);
    EXPECT_EQ(reader.daysPerMonth()[2], 28);
    // With false as the second argument, a missing section returns false. No ErrorCode escapes
    // here, because none is caught.
    EXPECT_FALSE(reader.SeekSection("[no_such_section]", false));
}

TEST(OutputItem, GridAndStatisticFormsReadNameAndCode) {
    testsupport::TempDir dir;
    const std::string path = dir.file("items.intern");
    // The grid form takes its name and code from separate lines; the statistic form takes both
    // from one line.
    testsupport::write_file(path, "[items]\nrain.asc\n12\nrain.stat 3\n");
    Object o;
    o.object.controlFilePath = path;
    ControlFileSession file(o.object);
    o.object.SeekSection("[items]", true);
    OutputItem grid, statistic;
    read_grid_item(o.object, file.file(), grid, "name of rain for ", "code of rain for ");
    read_statistic_item(o.object, file.file(), statistic, "rain statistic for ");
    EXPECT_EQ(grid.name, "rain.asc");
    EXPECT_EQ(grid.code, 12);
    EXPECT_EQ(statistic.name, "rain.stat");
    EXPECT_EQ(statistic.code, 3);
    OutputItem missing;
    // With both items read, the section has nothing left, so the next grid item stops with 17 and
    // the log carries the caller's text for the name.
    EXPECT_EQ(code_of([&] { read_grid_item(o.object, file.file(), missing, "name of snow for ", "code"); }), 17);
    EXPECT_NE(o.out.text().find("name of snow for "), std::string::npos);
}

TEST(ZoneStatistic, KeepsCodesAndAreasOfItsZonesWithSumsZeroed) {
    CapturedLog out;
    modeltest::SmallModel model;
    modeltest::TestModule module(out.log, "hourly_model", model.settings, model.table.get());
    // The third field of a record comes back as its zone's code and the fourth as its relative
    // area. The sums are checked to be zero whatever the other fields hold.
    const ZoneRecord zones[] = {{5.0, 6.0, 0.0, 1.0, 7.0}, {1.0, 2.0, 17.0, 0.25, 3.0}, {0, 0, 99.0, 0.75, 0}};
    std::unique_ptr<ZoneStatistic> s =
        module.MakeZoneStatistic({"melt.stat", 0}, 4, "melt", zones, 3, 2, nullptr, 0);  // code 0: off
    ASSERT_TRUE(s && s->statistic);
    EXPECT_FALSE(s->statistic->isOn());
    EXPECT_EQ(s->fileName, "melt.stat");
    ASSERT_EQ(s->zones.size(), 3u);
    EXPECT_EQ(s->zones[1].code, 17.0);
    EXPECT_EQ(s->zones[2].relativeArea, 0.75);
    EXPECT_EQ(s->zones[0].weightSum + s->zones[1].valueSum + s->zones[1].areaSum, 0.0);
    // Fewer table entries than zones: the rest are empty records.
    EXPECT_EQ(module.MakeZoneStatistic({"x", 0}, 4, "x", zones, 2, 2, nullptr, 0)->zones[2].code, 0.0);
    module.Cleanup();
}

// ---------------------------------------------------------- state blocks

TEST(StateBlock, NumbersAreThePrintfSeventeenDigitForm) {
    // The values sit at awkward places for printing: negative zero, a range of powers of ten from
    // 1e14 to 1e17, the smallest subnormal, the largest double and fractions with no exact binary
    // form. Each must match printf's %.17g text, separator included; 0.1, for example, prints as
    // 0.10000000000000001.
    const double values[] = {0.0, -0.0, 1.0, -42.0, 1e14, 999999999999999.0, 1e15, 1e17, 0.1, 1.0 / 3.0,
                             -2.5e-300, 4.9406564584124654e-324, 1.7976931348623157e308, 123456.789};
    for (double v : values) {
        std::string ours;
        append_state_number(ours, v, ' ');
        char printf_form[40];
        std::snprintf(printf_form, sizeof printf_form, "%.17g ", v);
        EXPECT_EQ(ours, printf_form);
    }
}

// A block with NaN or infinity is not written: 199, naming the module, the
// label of the number's line, its place and the date. Words that merely
// begin like "inf" are no numbers.
TEST(StateBlock, NonFiniteNumberIsNotWrittenAndGives199) {
    // Two pairs of texts: the first pair surrounds the path when opening fails, the second
    // surrounds it when writing fails, as the write-failure test shows.
    const StateBlockTexts texts{"ERROR: cannot open \"", "\" for [m]", "ERROR: [m] of ", " not written"};
    struct Case {
        const char* block;
        const char* words;  // in the report; empty: the block is written
    };
    const Case cases[] = {
        {"[m_v1]\n2 (zones)\n1.5 -nan 3 (storage per zone)\n", "(-nan) of \"storage per zone\" in value 2 of line 3"},
        {"[m_v1]\n7\t-inf\n", "(-inf) of \"line 2\" in value 2 of line 2"},
        {"[m_v1]\n1e308 (information about inf and nan)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        CapturedLog out;
        const std::string path = out.dir.file("state.txt");
        const bool finite = std::string(c.words).empty();
        // StepDate{30, 6, 2, 3, 2021} appears in the report as 2.3.2021 06:30, so its fields run
        // minute, hour, day, month, year.
        EXPECT_EQ(write_state_block(out.log, path, c.block, "w", texts, "melt", StepDate{30, 6, 2, 3, 2021}),
                  finite ? 0 : 199);
        // A refused block leaves no file at all, not a partial one.
        EXPECT_EQ(testsupport::file_exists(path), finite);
        if (finite) continue;
        for (const std::string& w : {std::string("the module melt computed a non-finite value ") + c.words,
                                     std::string("of the block [m_v1] on 2.3.2021 06:30 (state file ") + path})
            EXPECT_NE(out.text().find(w), std::string::npos) << w << " in\n" << out.text();
    }
}

TEST(StateBlock, WriteFailureLogsTheModulesTextAndGives64) {
    CapturedLog out;
    const StateBlockTexts texts{"ERROR: cannot open \"", "\" for [m]", "ERROR: [m] of ", " not written"};
    const std::string path = out.dir.file("state.txt");
    // Mode "w" creates the file and "a" adds to it, so both blocks stand in order.
    EXPECT_EQ(write_state_block(out.log, path, "[m]\n1\n", "w", texts, "kit", StepDate{}), 0);
    EXPECT_EQ(write_state_block(out.log, path, "[n]\n2\n", "a", texts, "kit", StepDate{}), 0);
    EXPECT_EQ(testsupport::read_file(path), "[m]\n1\n[n]\n2\n");
    // A folder that does not exist cannot be opened: the opening texts surround the path and 64 is
    // returned.
    EXPECT_EQ(write_state_block(out.log, "/nonexistent/state.txt", "x", "w", texts, "kit", StepDate{}), 64);
    EXPECT_NE(out.text().find("cannot open \"/nonexistent/state.txt\" for [m]"), std::string::npos);
    // /dev/full opens but takes no bytes, so the failure comes at writing. It uses the second pair
    // of texts and is also 64.
    EXPECT_EQ(write_state_block(out.log, "/dev/full", "x", "w", texts, "kit", StepDate{}), 64);
    EXPECT_NE(out.text().find("[m] of /dev/full not written"), std::string::npos);
}

// Writes the given text to state.txt in the log's own temporary folder, so the log's console and
// the file travel together.
struct StateFile {
    CapturedLog out;
    std::string path;
    explicit StateFile(const std::string& text) : path(out.dir.file("state.txt")) {
        testsupport::write_file(path, text);
    }
};

// A grid period of the state file that no grid of this run takes is passed
// over line by line; a row count beyond its lines stops with 71 rather than
// reading what follows as its rows.
TEST(ChainWindowsBlock, AGridNoOutputTakesIsPassedOverOrRefused) {
    // The step of 60 minutes in this line matches the 60 passed to ChainWindows below.
    const std::string seam = "2000 1 1 23 0 60 (end of the run: year, month, day, hour, minute; model step in minutes)\n";
    // Two grids: h, which no table entry takes, then g, which entry 1 takes. otherRows supplies
    // h's first and last rows before its column count. "1 1" gives one row of 2 columns; "1 1000"
    // claims 1000 rows when only a few lines follow.
    const auto block = [&](const std::string& otherRows) {
        return "[grid_output_periods]\n" + seam + "2 (grids)\n" +
               "3 0 0 5 0 (tens, minimum, maximum, steps of the period, extremes started of h)\n" + otherRows +
               " 2 (rows and columns of period sum)\n9 9 (period sum)\n" +
               "1 1 2 (rows and columns of steps with a value)\n5 5 (steps with a value)\n" +
               "3 0 0 5 0 (tens, minimum, maximum, steps of the period, extremes started of g)\n"
               "1 1 2 (rows and columns of period sum)\n0.5 0.25 (period sum)\n"
               "1 1 2 (rows and columns of steps with a value)\n5 4 (steps with a value)\n";
    };
    struct Case {
        const char* name;
        std::string rows;  // the rows and columns of the grid no output takes
        int code;
    };
    const Case cases[] = {
        {"its own lines", "1 1", 0},
        {"more rows than lines", "1 1000", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFile f(block(c.rows));
        // Row 1 of the accumulator points at cells, and columns count from 1, so the period sum of
        // g lands in cells[1] and cells[2]. cells[0] stays 0.
        std::vector<double> cells(2 * 3, 0.0);
        std::vector<double*> rows = {nullptr, cells.data()};
        std::vector<double> grid(2 * 3, 0.0);
        std::vector<double*> gridRows = {nullptr, grid.data()};
        std::vector<double> held(2 * 3, 0.0);
        std::vector<double*> heldRows = {nullptr, held.data()};
        // A local table, whose entry 1 is aimed at the test's own arrays.
        GridTable table;
        GridEntry& e = table[1];
        e.gridName = "g";
        e.grid = gridRows.data();
        e.accumulator = rows.data();
        e.validSteps = heldRows.data();
        // tens, the single row and the 2 columns match g's lines in the block ("3 ..." and "1 1
        // 2"), so g is read into this entry.
        e.tens = 3;
        e.firstRow = e.lastRow = 1;
        e.columns = 2;
        StepDate start, end;
        start.year = end.year = 2000;
        start.month = end.month = 1;
        start.day = 2;
        end.day = 3;
        ChainWindows windows(f.out.log, start, end, 60);
        int code = 0;
        try {
            // This path throws a plain int, not an ErrorCode, which is why it is caught here and
            // not through code_of.
            windows.Read((f.out.dir.path() + "/").c_str(), "state.txt", 1, &table);
        } catch (int thrown) {
            code = thrown;
        }
        e.grid = e.accumulator = e.validSteps = nullptr;  // the test's cells, not the table's to free
        EXPECT_EQ(code, c.code) << f.out.text();
        if (code == 0) {
            // Of g's lines, "0.5 0.25" fills the period sum, "5 4" fills the steps with a value,
            // and the 5 steps of the period become stepCount.
            EXPECT_EQ(cells[1], 0.5);
            EXPECT_EQ(cells[2], 0.25);
            EXPECT_EQ(held[1], 5.0);
            EXPECT_EQ(held[2], 4.0);
            EXPECT_EQ(e.stepCount, 5.0);
        } else {
            // The refusal names what was being read and the block. It also states that h's 1000
            // rows exceed the lines that follow, so nothing after them is taken as its rows.
            EXPECT_NE(f.out.text().find("error reading rows and columns of period sum of the block "
                                        "[grid_output_periods]"),
                      std::string::npos)
                << f.out.text();
            EXPECT_NE(f.out.text().find("1000 rows are more than the lines of the grid that follow"), std::string::npos)
                << f.out.text();
        }
    }
}

TEST(StateBlock, ReaderFindsTheNewestBlockAndCountsLines) {
    StateFile f("[other]\n9\n[m_v2]\n3 (count)\n0.5 1e-3\n-7\n");
    StateBlockReader in(f.out.log, f.path);
    // Names are tried in order and the index of the first one found is returned: [m_v3] is
    // missing, so [m_v2] gives 1. The miss is logged as information, not as an error.
    EXPECT_EQ(in.SeekNewestOf({"[m_v3]", "[m_v2]", "[m]"}, "no block in ", true), 1u);
    EXPECT_NE(f.out.text().find("INFORMATION: couldn't find section [m_v3], looking now for [m_v2] in " + f.path),
              std::string::npos);
    // Right after a seek, line() already stands on the line after the header.
    EXPECT_EQ(in.line(), 4);
    EXPECT_EQ(in.Long("count"), 3);
    in.SkipLine();
    const std::size_t mark = in.Position();
    EXPECT_DOUBLE_EQ(in.Double("a"), 0.5);
    EXPECT_DOUBLE_EQ(in.Double("b"), 1e-3);
    in.Restore(mark, 5);
    EXPECT_EQ(in.RestOfLine(), "0.5 1e-3");
    long v = 0;
    EXPECT_TRUE(in.TryLong(v));
    EXPECT_EQ(v, -7);
    EXPECT_FALSE(in.TryLong(v));
}

TEST(StateBlock, ContentFailuresStopWith71AndTheirText) {
    struct Case {
        std::string text;
        std::function<void(StateBlockReader&)> read;
        std::string message;
    };
    // Calls joined by commas run from left to right, and the first that fails throws, ending its
    // case. Several texts appear twice, each time with a different message, to check two parts of
    // one report. CheckRange reports the line number it is given, here 7, not the reader's own.
    // The duplicate-block cases fail in Seek itself, before any read.
    const std::vector<Case> cases = {
        {"[m]\nabc\n", [](StateBlockReader& in) { in.Long("count"); }, "error reading count in file "},
        {"[m]\n1.5\n", [](StateBlockReader& in) { in.Long("count"); }, "\"1.5\" is no whole number"},
        {"[m]\n1e999\n", [](StateBlockReader& in) { in.Double("x"); }, "\"1e999\" is no number"},
        {"[m]\nnan\n", [](StateBlockReader& in) { in.Double("x"); }, "(line 2)"},
        {"[m]\n", [](StateBlockReader& in) { in.Double("x"); }, "\"\" is no number"},
        {"[x]\n", [](StateBlockReader& in) { in.SeekNewestOf({"[m]"}, "no [m] in ", false); }, "no [m] in "},
        // values outside what the block can hold, named with the block and the line
        {"[m]\n0\n-1 (storage)\n",
         [](StateBlockReader& in) { in.Ranged("a", {0.0, 10.0}), in.EndLine("a"), in.Ranged("b", {0.0, 10.0}); },
         "error in storage file content reading [m] in "},
        {"[m]\n0\n-1 (storage)\n",
         [](StateBlockReader& in) { in.Ranged("a", {0.0, 10.0}), in.EndLine("a"), in.Ranged("b", {0.0, 10.0}); },
         "(line 3): b of -1 lies outside 0 to 10"},
        {"[m]\n2.5\n", [](StateBlockReader& in) { in.Ranged("count", {1.0, 3.0, true}); },
         "(line 2): count of 2.5 lies outside 1 to 3 (whole numbers only)"},
        {"[m]\n\n1e300\n", [](StateBlockReader& in) { in.CheckRange(1e300, "x", {-1.0, 1.0}, 7); },
         "(line 7): x of 1e+300 lies outside -1 to 1"},
        // A line holds exactly its numbers: one short is not taken from the
        // next line, one more is not passed over.
        {"[m]\n1 2\n3 (c)\n", [](StateBlockReader& in) { in.Long("a"), in.Long("b"), in.Long("c"); },
         "error in storage file content reading [m] in "},
        {"[m]\n1 2\n3 (c)\n", [](StateBlockReader& in) { in.Long("a"), in.Long("b"), in.Double("c"); },
         "(line 2): \"1 2\" ends before c"},
        {"[m]\n1\t2\n3(c)\n", [](StateBlockReader& in) { in.LeadingLong("a"), in.LeadingDouble("b"), in.LeadingLong("c"); },
         "(line 2): \"1\t2\" ends before c"},
        {"[m]\n1 2 3 (two)\n", [](StateBlockReader& in) { in.Long("a"), in.Long("b"), in.EndLine("the two"); },
         "(line 2): \"3\" follows the two, where the line ends or its label begins"},
        {"[m]\n1 2 (two)\n", [](StateBlockReader& in) { in.Long("a"), in.Long("b"), in.Long("c"); },
         "error reading c in file "},
        {"[m]\n1 2 (two)\n", [](StateBlockReader& in) { in.Long("a"), in.Long("b"), in.Long("c"); },
         "(line 2): \"(two)\" is no whole number in the block [m]"},
        {"[m]\n1 x(two)\n", [](StateBlockReader& in) { in.LeadingLong("a"), in.LeadingDouble("b"); },
         "(line 2): \"x\" is no number in the block [m]"},
        // A block given twice: which copy holds the state cannot be told.
        {"[m]\n1 (a)\n\n[n]\n[m]\n2 (a)\n", [](StateBlockReader&) {},
         "error in storage file content reading [m] in "},
        {"[m]\n1 (a)\n\n[n]\n[m]\n2 (a)\n", [](StateBlockReader&) {},
         ": the block is given twice, in line 1 and in line 5"},
    };
    // Each case reads its own file. Every case must stop with 71, and the log must hold its
    // message.
    for (const Case& c : cases) {
        StateFile f(c.text);
        StateBlockReader in(f.out.log, f.path);
        // Seek sits inside the checked call because some cases fail in it, not in the reads.
        EXPECT_EQ(code_of([&] {
                      in.Seek("[m]");
                      c.read(in);
                  }),
                  71)
            << c.text;
        EXPECT_NE(f.out.text().find(c.message), std::string::npos) << f.out.text();
    }
}

// A folder in place of the state file reads like an empty file, which
// misses its block: it is named as the folder it is.
TEST(StateBlock, AFolderIsNoStateFile) {
    CapturedLog out;
    const std::string folder = out.dir.file("state.txt");
    // A folder stands where the state file should be, so opening succeeds but nothing can be read.
    std::filesystem::create_directory(folder);
    // The text given to the reader opens the report, and the folder is refused with 64.
    EXPECT_EQ(code_of([&] { StateBlockReader in(out.log, folder, "cannot open "); }), 64);
    EXPECT_NE(out.text().find("cannot open " + folder + ": this is a folder, not a state file"), std::string::npos)
        << out.text();
}

// Tabs separate numbers as spaces do; a line's numbers may come after blank
// lines; a flow-time zone's line gives the fields it holds.
TEST(StateBlock, LinesOfTabsAndZoneLines) {
    StateFile f("[m]\n\n1\t2\t(a)\n\t0.5\t2 \t1\t1\t3\t(z)\n2 0 1 0.5 (short)\n\n0 0 1 1 0\n");
    StateBlockReader in(f.out.log, f.path);
    ASSERT_TRUE(in.Seek("[m]"));
    EXPECT_EQ(in.Long("a"), 1);
    // After "1", another number follows; after "2", only the label "(a)" remains, and it counts as
    // the line's end.
    EXPECT_FALSE(in.AtLineEnd());
    EXPECT_EQ(in.Long("b"), 2);
    EXPECT_TRUE(in.AtLineEnd());
    in.EndLine("a and b");
    double z[5] = {};
    // ZoneLine returns how many fields it read. From "0.5 2 1 1 3", z[1] is 2 and z[4] is 3.
    EXPECT_EQ(in.ZoneLine(z, false), 5);
    EXPECT_EQ(z[1], 2.0);
    EXPECT_EQ(z[4], 3.0);
    // The full line of five needed no EndLine before this read; the short line of four does before
    // the next.
    EXPECT_EQ(in.ZoneLine(z, false), 4);
    in.EndLine("the short zone");
    EXPECT_EQ(in.ZoneLine(z, false), 5);
    // The last zone line was read with its newline, so line() reports 8, just as it reported the
    // line after the header following the seek.
    EXPECT_EQ(in.line(), 8);
}

TEST(StateBlock, LeadingNumbersTakeTextGluedToThemAndTheModulesReport) {
    // The numbers are glued to their labels, as in "0.25(TG code)", with a tab between the fields.
    StateFile f("[snow]\n1\t0.25(TG code)\n2\tx(TG code)\n");
    StateBlockReader in(f.out.log, f.path);
    // The handler replaces the reader's own report of an unreadable number. It stops with 71 and
    // the module's wording, which the checks below look for.
    in.OnUnreadable([](const StateBlockReader& r, const char* what, const std::string&, bool) {
        fail(r.log(), 71, "(module) reading ", what, " in ", r.path(), ": no number where one is expected");
    });
    ASSERT_TRUE(in.Seek("[snow]"));
    // LeadingLong and LeadingDouble take the number at the start of the text and leave the glued
    // label.
    EXPECT_EQ(in.LeadingLong("code"), 1);
    EXPECT_DOUBLE_EQ(in.LeadingDouble("value"), 0.25);
    in.SkipLine();
    EXPECT_EQ(in.LeadingLong("code"), 2);
    // "x(TG code)" starts with no number, so the module's handler runs and its 71 comes out.
    EXPECT_EQ(code_of([&] { in.LeadingDouble("value"); }), 71);
    EXPECT_NE(f.out.text().find("(module) reading value in " + f.path + ": no number where one is expected"),
              std::string::npos);
}

// Whatever the writer writes is read back bit for bit, by every kind of read:
// a storage that decays all winter passes through the subnormal range.
TEST(StateBlock, EveryWrittenValueReadsBackExactly) {
    // Subnormals and both ends of the range are included. A storage that halves step by step
    // passes through such values on its way to zero.
    const double values[] = {0.0, -0.0, 1e-300, 2e-308, 5e-320, std::numeric_limits<double>::denorm_min(),
                             -2e-308, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    std::string text = "[m]\n";
    for (double v : values) {
        append_state_number(text, v, ' ');
        // The second copy is written with the default separator, right before the label. It is
        // read back with LeadingDouble, which accepts text glued to a number.
        append_state_number(text, v);
        text += "(label)\n";
    }
    StateFile f(text);
    StateBlockReader in(f.out.log, f.path);
    ASSERT_TRUE(in.Seek("[m]"));
    for (double v : values) {
        SCOPED_TRACE(v);
        const double word = in.Double("x");
        const double leading = in.LeadingDouble("y");
        // memcmp compares bits, so -0.0 read back as 0.0 would fail here, where == would pass.
        EXPECT_EQ(std::memcmp(&word, &v, sizeof v), 0) << word;
        EXPECT_EQ(std::memcmp(&leading, &v, sizeof v), 0) << leading;
        in.SkipLine();
    }
    // Beyond a double's range either way is still refused.
    for (const char* beyond : {"1e-400", "-1e-400", "1e999"}) {
        double v = 0.0;
        char* end = nullptr;
        EXPECT_FALSE(read_state_number(beyond, end, v)) << beyond;
    }
}

TEST(StateBlock, MissingFileStopsWith64) {
    CapturedLog out;
    // A missing file stops with 64, and the caller's text stands before the path.
    EXPECT_EQ(code_of([&] { StateBlockReader in(out.log, "/nonexistent/state", "error opening storage "); }), 64);
    EXPECT_NE(out.text().find("error opening storage /nonexistent/state"), std::string::npos);
}

// ---------------------------------------------------------- text writers

TEST(TextWriter, LargeTextArrivesWholeAndFailuresAreSeen) {
    testsupport::TempDir dir;
    const std::string path = dir.file("big.txt");
    std::ostringstream console;
    // The log file goes to /dev/null, so only the console stream is kept.
    DiagnosticsLog log{"/dev/null", 4, console};
    TextFileWriter w;
    ASSERT_TRUE(w.Open(log, path, "w"));
    std::string expected;
    // 20000 lines of about 16 bytes each, roughly 0.3 MB in all, which must arrive whole and in
    // order.
    for (int i = 0; i < 20000; ++i) {
        const std::string line = std::to_string(i) + "\tsome text\n";
        w.Append(line);
        expected += line;
    }
    // Finish returns true only when every byte appended reached the file.
    EXPECT_TRUE(w.Finish());
    EXPECT_EQ(testsupport::read_file(path), expected);
    TextFileWriter full;
    // /dev/full accepts the opening, so the failure shows only when the 200000 bytes are written
    // out, and Finish returns false.
    ASSERT_TRUE(full.Open(log, "/dev/full", "w"));
    full.Append(std::string(200000, 'x'));
    EXPECT_FALSE(full.Finish());
    // A writer that was never opened also returns false from Finish.
    EXPECT_FALSE(TextFileWriter().Finish());
}

TEST(TextWriter, RowsGoOutInTheTableFormAndAppend) {
    CapturedLog out;
    const std::string path = out.dir.file("rows.txt");
    testsupport::write_file(path, "header\n");
    for (bool subHourly : {false, true}) {
        // Each pass starts from a one-line header, so the rows must be appended after it, not
        // replace it.
        testsupport::write_file(path, "header\n");
        BufferedRowWriter rows;
        rows.Start(path, 2, subHourly);
        const double values[] = {1.5, 1e-7};
        // StepDate{45, 23, 9, 3, 2024} becomes "2024\t 3\t 9\t23", followed by "\t45" only for
        // sub-hourly rows. Month, day, hour and minute are padded to two places, and 1e-7 prints
        // as 1e-07.
        rows.Append(StepDate{45, 23, 9, 3, 2024}, values);
        rows.Append(StepDate{0, 0, 10, 3, 2024}, values);
        EXPECT_EQ(rows.rows(), 2);
        // Flush writes the buffered rows and empties the buffer, so rows() drops from 2 to 0.
        rows.Flush(out.log);
        EXPECT_EQ(rows.rows(), 0);
        const std::string expected = subHourly ? "header\n2024\t 3\t 9\t23\t45\t1.5\t1e-07\n2024\t 3\t10\t 0\t 0\t1.5\t1e-07\n"
                                               : "header\n2024\t 3\t 9\t23\t1.5\t1e-07\n2024\t 3\t10\t 0\t1.5\t1e-07\n";
        EXPECT_EQ(testsupport::read_file(path), expected);
    }
    // Each flush is logged with the path and the buffer size, 2097152, which is 2 × 1024 × 1024.
    EXPECT_NE(out.text().find("flushing to disk: " + path + " (2097152 buffersize)"), std::string::npos);
    BufferedRowWriter wide;
    wide.Start(path, 300000, false);  // a row above the buffer: one row per flush
    EXPECT_FALSE(wide.Full());
    std::vector<double> v(300000, 0.0);
    wide.Append(StepDate{0, 0, 1, 1, 2024}, v.data());
    EXPECT_TRUE(wide.Full());
    BufferedRowWriter broken;
    // Start accepts a path whose folder does not exist. The failure comes only at Flush, as 65.
    broken.Start("/nonexistent/rows.txt", 1, false);
    broken.Append(StepDate{0, 0, 1, 1, 2024}, v.data());
    EXPECT_EQ(code_of([&] { broken.Flush(out.log); }), 65);
}

// ---------------------------------------------------------- grid slots

TEST(GridSlots, TheTableHandsOutFreeEntriesAndRuns) {
    Object o;
    GridTable& t = *o.table;
    // On an empty table the first free entry handed out is 1, not 0.
    EXPECT_EQ(t.FreeEntry(), 1);
    for (int i : {1, 2, 4}) {
        t[i].gridName = "g" + std::to_string(i);
        t[i].fileName = "";  // an empty file name is a name
    }
    // Entry 3 has only a file name. The plain search counts it as free, so the result is 3.
    // kNoFileName also needs the file name absent, which gives 5.
    t[3].fileName = "only a file";
    EXPECT_EQ(t.FreeEntry(), 3);
    EXPECT_EQ(t.FreeEntry(1, GridTable::Free::kNoFileName), 5);
    // A search from 4 passes the named entry 4 and gives 5.
    EXPECT_EQ(t.FreeEntry(4), 5);
    // FreeRun(2) gives 5: entry 3 is free, but entry 4 after it is not.
    EXPECT_EQ(t.FreeRun(2), 5);
    EXPECT_EQ(t.FreeRun(1), 3);
    for (int i = 5; i < kGridTableLimit; ++i) t[i].gridName = "x";
    // With every entry from 4 up named, the search from 4 finds none and gives 0; so does FreeRun.
    EXPECT_EQ(t.FreeEntry(4), 0);
    EXPECT_EQ(t.FreeRun(2), 0);
    // Clearing the optional grid name frees the last entry, kGridTableLimit - 1, and the search
    // finds it.
    t[kGridTableLimit - 1].gridName.reset();
    EXPECT_EQ(t.FreeEntry(4), kGridTableLimit - 1);
}

TEST(GridSlots, OwnedGridsAreRegisteredFreedAndUnregistered) {
    Object o;
    (*o.table)[1].gridName = "zones";
    (*o.table)[1].fileName = "zones.asc";
    try {
        OwnedGrids own(o.object);
        // Entry 1 holds the zones, so the grid takes entry 2. Its cells run over rows 1 to 2 and
        // columns 1 to 3 and start at zero, so melt[2][3] is the last cell.
        double** melt = own.Grid({"melt.asc", "melt", 0}, "no free grid left");
        ASSERT_NE(melt, nullptr);
        EXPECT_EQ(melt[2][3], 0.0);
        EXPECT_EQ(own.IndexOf(melt), 2);
        EXPECT_EQ(o.object.FindGrid("melt", true), 2);
        // Rows 0 to 3, one beyond the domain on each side. Adopt registers this grid, built by the
        // caller, in the next free entry, 3.
        double** halo = o.object.matrix(0, 3, 1, 3, 4);
        EXPECT_EQ(own.Adopt(halo, nullptr, 0, 3, {"h.asc", "halo", 0}, "full"), 3);
        // Releasing with true clears the entry's grid name and drops the grid from the kit's list,
        // leaving one.
        own.Release(melt, true);
        EXPECT_FALSE((*o.table)[2].HasGridName());
        EXPECT_EQ(own.entries().size(), 1u);
        own.ReleaseAll(true);
        EXPECT_FALSE((*o.table)[3].HasGridName());
        // Over rows with a halo on both sides: all there and zeroed, listed over the own rows.
        double** wide = own.Grid(OwnedGrids::Rows{0, 3}, {"w.asc", "wide", 0}, "full");
        // Entry 2 was released, so it is handed out again.
        EXPECT_EQ(own.LastIndex(), 2);
        EXPECT_EQ(own.IndexOf(wide), 2);
        for (int r = 0; r <= 3; ++r) EXPECT_EQ(wide[r][1] + wide[r][3], 0.0) << r;
        EXPECT_EQ((*o.table)[2].firstRow, 1);
        EXPECT_EQ((*o.table)[2].lastRow, 2);
        EXPECT_EQ(own.entries().back().firstRow, 0);
        EXPECT_EQ(own.entries().back().lastRow, 3);
        own.ReleaseAll(true);
        EXPECT_FALSE((*o.table)[2].HasGridName());
    } catch (ErrorCode c) {
        FAIL() << c << o.out.text();
    }
    // Entry 1 holds the zones and every later entry is named, so no free entry is left.
    for (int i = 2; i < kGridTableLimit; ++i) (*o.table)[i].gridName = "x";
    OwnedGrids own(o.object);
    // The failure stops with 12, and the given limit is appended to the text, which shows
    // kGridTableLimit to be 1000.
    EXPECT_EQ(code_of([&] { own.Grid({"f.asc", "f", 0}, "no more free grids, max. ", kGridTableLimit); }), 12);
    EXPECT_EQ(own.entries().size(), 1u);  // still freed by the destructor
    EXPECT_NE(o.out.text().find("no more free grids, max. 1000"), std::string::npos);
}

TEST(GridSlots, FixedEntryAndUnlistedGridsAreOwnedByTheKit) {
    Object o;
    try {
        OwnedGrids own(o.object);
        // GridAt places the grid in entry 5 itself instead of searching for a free one.
        double** fixed = own.GridAt(5, {"f.asc", "fixed", 0});
        EXPECT_EQ((*o.table)[5].gridName.value_or(""), "fixed");
        EXPECT_EQ((*o.table)[5].grid, fixed);
        EXPECT_EQ(own.IndexOf(fixed), 5);
        const int freeBefore = o.table->FreeEntry();
        // A zeroed grid over the domain that takes no table entry, so IndexOf gives 0 and the free
        // search is unchanged.
        double** scratch = own.Unlisted();
        ASSERT_NE(scratch, nullptr);
        for (int r = 1; r <= 2; ++r) EXPECT_EQ(scratch[r][1] + scratch[r][3] + fixed[r][2], 0.0) << r;
        EXPECT_EQ(own.IndexOf(scratch), 0) << "listed nowhere";
        EXPECT_EQ(o.table->FreeEntry(), freeBefore) << "takes no entry";
        own.Release(scratch, true);
        EXPECT_EQ((*o.table)[5].grid, fixed) << "releasing the unlisted grid leaves the others";
        own.Unlisted();  // left to ReleaseAll: the sanitizer build sees a leak or a second free
        own.ReleaseAll(true);
        // ReleaseAll also clears the name of the fixed entry and empties the kit's list.
        EXPECT_FALSE((*o.table)[5].HasGridName());
        EXPECT_TRUE(own.entries().empty());
    } catch (ErrorCode c) {
        FAIL() << c << o.out.text();
    }
}

TEST(GridSlots, FillByZoneSetsZoneCellsAndTheRest) {
    Object o;
    const ModelDomain& d = o.object.domain;
    // Both grids cover rows 1 to 2 and columns 1 to 3, the domain of the object.
    double** zones = o.object.matrix(1, 2, 1, 3, 2);
    double** grid = o.object.matrix(1, 2, 1, 3, 2);
    // Cells holding nodata in the zone grid lie outside every zone and take the second value.
    zones[1][2] = d.nodata;
    zones[2][3] = d.nodata;
    struct Case {
        double** zones;
        long first, last;
        double expected[2][3];
    };
    // Inside cells get 7 and outside cells get -1. Rows outside first to last keep the 5 set
    // before each case. With rows 2 to 2, for example, row 1 stays 5 5 5 and row 2 becomes 7 7 -1.
    const Case cases[] = {
        {zones, 1, 2, {{7, -1, 7}, {7, 7, -1}}},
        {zones, 2, 2, {{5, 5, 5}, {7, 7, -1}}},  // row 1 untouched
        {nullptr, 1, 2, {{7, 7, 7}, {7, 7, 7}}},  // no zone grid: every cell is inside
    };
    for (const Case& c : cases) {
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col) grid[r][col] = 5;
        fill_by_zone(grid, c.zones, c.first, c.last, d, 7.0, -1.0);
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col)
                EXPECT_EQ(grid[r][col], c.expected[r - 1][col - 1]) << "rows " << c.first << ".." << c.last << " cell "
                                                                    << r << "," << col;
    }
    // Each grid is freed with the same row and column bounds it was made with.
    o.object.free_matrix(zones, 1, 2, 1, 3);
    o.object.free_matrix(grid, 1, 2, 1, 3);
}

}  // namespace
