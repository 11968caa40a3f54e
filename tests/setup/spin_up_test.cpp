/*
 * Tests ReadSpinUp, which reads the [SpinUp] section of the compiled control file. It builds the
 * response-unit grid and its master grid, which keeps each unit's first cell, either from classes
 * of listed grids or by renumbering a ready grid, then registers and writes both. Each case runs
 * on TinyModel's 3 x 4 grid with its writes recorded, and errors arrive as thrown ints that the
 * fixture's Read returns. The file also covers ReadSubStepCount, which reads the sub-step count,
 * and spin_up_runs_again, which decides whether the time range starts over.
 */
#include "setup/spin_up.h"

#include <gtest/gtest.h>

#include "tests/setup/tiny_model.h"

namespace {

using tiny::Cells;
using tiny::N;

class SpinUp : public ::testing::Test {
protected:
    tiny::TinyModel m;
    // Every field starts at 9, so a test sees which ones ReadSpinUp overwrites.
    SpinUpSettings settings{9, 9, 9};
    HydrologicResponseUnitList units;

    // Writes the control text, runs ReadSpinUp and returns the int it threw, or 0 when it went
    // through.
    int Read(const std::string& control) {
        m.Control(control);
        try {
            m.setup->ReadSpinUp(settings, units);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // Returns 0 for a grid name that is not registered, as the first test relies on.
    int EntryOf(const std::string& gridName) { return m.setup->FindGrid(gridName, true); }
    // ReadSpinUp fills the list even when it throws, so the units are released after every test.
    void TearDown() override { release_hydrologic_response_units(units); }
};

TEST_F(SpinUp, WithoutSectionNothingIsBuilt) {
    // The section is either missing or has switch 0. With switch 0 the line after it would not
    // parse as a grid count, so reading stops at the switch. Both cases leave the settings at 0
    // and hand out only the empty unit 0.
    for (const char* control : {"[other]\n1\n", "[SpinUp]\n0 off\nnot read at all\n"}) {
        ASSERT_EQ(Read(control), 0) << m.console.str();
        EXPECT_EQ(settings.spinUpSwitch, 0);
        EXPECT_EQ(settings.doTemperaturePreSpinUp, 0);
        EXPECT_EQ(settings.repeatCnt, 0);
        ASSERT_EQ(units.size(), 1u);
        ASSERT_NE(units[0], nullptr);
        EXPECT_EQ(units[0]->number, 0);
        EXPECT_EQ(units[0]->classKey, "");
        EXPECT_EQ(units[0]->masterRow, 0);
        EXPECT_EQ(units[0]->masterColumn, 0);
        EXPECT_EQ(EntryOf("HydrologicResponseUnits"), 0);
        EXPECT_EQ(EntryOf("MasterHydrologicResponseUnits"), 0);
        EXPECT_TRUE(m.setup->written.empty());
        EXPECT_EQ(m.setup->controlFile, nullptr);
    }
    // The message is logged even when no unit is built.
    EXPECT_TRUE(m.Logged("Creating HRUs"));
}

// Two listed grids, one registered in the bracket form of standard grids; a
// cell is left out where a listed grid or the zone grid has no value or the
// cell belongs to another process.
TEST_F(SpinUp, ClassesOfListedGridsNumberedByFirstAppearance) {
    // Listed cells: (2,2) has no zone, (2,4) belongs to process 1, and (3,3) has no soil value, so
    // all three stay nodata. (2,3), with landuse 12 and soil 5, becomes unit 2.
    m.Add("landuse", {37, 37, 12, N, 37, 5, 12, 12, N, 37, 37, N});
    m.Add("[soil]", {5, 5, 5, N, 5, 5, 5, 6, N, 5, N, 5});
    // mpiRegions points at a registered grid, so the set-up's clean-up frees it with the others.
    m.setup->mpiRegions = m.Add("MPIRegions", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    const int countBefore = m.setup->standardGridCount;
    // Text after a number on a line, such as "# switch", is ignored.
    ASSERT_EQ(Read("[SpinUp]\n1 # switch\n1\n3\n2\nlanduse 10 linear\nsoil 1 none # soil classes\n"), 0)
        << m.console.str();

    EXPECT_EQ(settings.spinUpSwitch, 1);
    EXPECT_EQ(settings.doTemperaturePreSpinUp, 1);
    EXPECT_EQ(settings.repeatCnt, 3);

    const int hru = EntryOf("HydrologicResponseUnits");
    const int master = EntryOf("MasterHydrologicResponseUnits");
    ASSERT_GT(hru, 0);
    // The master grid takes the entry right after the unit grid. Listed grids write both under the
    // All_ and Master_ file names.
    EXPECT_EQ(master, hru + 1);
    EXPECT_EQ(*m.grids[hru].fileName, "All_HydrologicResponseUnits");
    EXPECT_EQ(*m.grids[master].fileName, "Master_HydrologicResponseUnits");
    EXPECT_EQ(m.setup->standardGridCount, countBefore + 2);

    // The zone does not enter the key. (1,1) in zone 1 and (3,2) in zone 2 share unit 1.
    const Cells hruCells{1, 1, 2, N, 1, N, 2, N, N, 1, N, N};
    const Cells masterCells{1, N, 2, N, N, N, N, N, N, N, N, N};
    EXPECT_EQ(m.Values(m.grids[hru].grid), hruCells);
    EXPECT_EQ(m.Values(m.grids[master].grid), masterCells);

    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1]->number, 1);
    // Landuse 37 over width 10 floors to 3, padded to four digits. Soil 5 with width 1 and spacing
    // "none" stays 5.
    EXPECT_EQ(units[1]->classKey, "0003'0005'");
    EXPECT_EQ(units[1]->masterRow, 1);
    EXPECT_EQ(units[1]->masterColumn, 1);
    EXPECT_EQ(units[2]->number, 2);
    EXPECT_EQ(units[2]->classKey, "0001'0005'");
    EXPECT_EQ(units[2]->masterRow, 1);
    EXPECT_EQ(units[2]->masterColumn, 3);

    const auto* allWritten = m.setup->Find("All_HydrologicResponseUnits");
    const auto* masterWritten = m.setup->Find("Master_HydrologicResponseUnits");
    ASSERT_NE(allWritten, nullptr);
    ASSERT_NE(masterWritten, nullptr);
    EXPECT_EQ(allWritten->cells, hruCells);
    EXPECT_EQ(masterWritten->cells, masterCells);
    EXPECT_EQ(m.setup->controlFile, nullptr);
}

struct ClassCase {
    const char* name;
    double value;
    // The text written after the grid name in the control line.
    const char* definition;  // width and spacing
    const char* key;
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class SpinUpClass : public SpinUp, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(SpinUpClass, KeyPiece) {
    const ClassCase& c = GetParam();
    m.Add("g", Cells(12, c.value));
    // Switch 2 builds the units just as switch 1 does.
    ASSERT_EQ(Read(std::string("[SpinUp]\n2\n0\n1\n1\ng ") + c.definition + "\n"), 0) << m.console.str();
    ASSERT_EQ(units.size(), 2u);  // every valid cell in one class
    EXPECT_EQ(units[1]->classKey, c.key);
}

INSTANTIATE_TEST_SUITE_P(
    SpinUp, SpinUpClass,
    ::testing::Values(ClassCase{"Floor", 37, "10 linear", "0003'"},
                      ClassCase{"NegativeKeepsItsSign", -15, "10 linear", "-002'"},
                      ClassCase{"SquareRootOfTheAbsoluteValue", -16, "1 sqrt", "0004'"},
                      ClassCase{"AnyWordWithSqrt", 81, "2 log_sqrt_spacing", "0004'"},
                      ClassCase{"OtherWordsLeaveTheValue", 81, "2 lg2", "0040'"},
                      ClassCase{"FractionalWidth", 0.75, "0.25 linear", "0003'"},
                      ClassCase{"LargestClass", 99999.9, "10 linear", "9999'"}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST_F(SpinUp, TooLargeClassNamesTheFirstCell) {
    // The 100000 at row 2, column 3 gives class 10000, one past 9999, and is named before the
    // 200000 that comes later in row order.
    m.Add("landuse", {1, 1, 1, N, 1, N, 100000, 1, N, 200000, 1, N});
    EXPECT_EQ(Read("[SpinUp]\n1\n0\n1\n1\nlanduse 10 linear\n"), 1031);
    EXPECT_TRUE(m.Logged("Creating HRUs resulted in a re-classify result of 10000 for grid landuse at row=2 and "
                         "col=3. Only 10'000 Classes are allowed for each grid. Choose a larger class width or use "
                         "lg2 spacing to reduce the amount of HRUs."))
        << m.console.str();
    EXPECT_EQ(m.setup->controlFile, nullptr);
}

TEST_F(SpinUp, TooLargeClassPrintsAsEveryNumberOnTheLog) {
    // 12345678/10 floors to 1234567, which the log prints with six significant digits as
    // 1.23457e+06.
    m.Add("landuse", {1, 1, 1, N, 1, N, 12345678, 1, N, 1, 1, N});
    EXPECT_EQ(Read("[SpinUp]\n1\n0\n1\n1\nlanduse 10 linear\n"), 1031);
    EXPECT_TRUE(m.Logged("re-classify result of 1.23457e+06 for grid landuse at row=2 and col=3.")) << m.console.str();
}

// A ready grid: its values are replaced by 1, 2, 3 ... in the order of first
// appearance, nodata being a class of its own; the renumbered grid goes to
// the output folder under its grid name, not over the file it came from.
TEST_F(SpinUp, ReadyGridIsRenumbered) {
    // For a ready grid the valid column ranges decide which cells count, not the zone grid. (2,2)
    // has no zone and no value, yet becomes unit 3 with key "-9999". Values round to the nearest
    // whole number for the key: 12.4 gives "12" and 12.6 gives "13".
    double** ready = m.Add("HydrologicResponseUnits", {7, 7, 3, N, 3, N, 12.4, 7, N, 12.6, 7, N}, "hru_input.asc");
    const int countBefore = m.setup->standardGridCount;
    ASSERT_EQ(Read("[SpinUp]\n1\n0\n2\n0\n"), 0) << m.console.str();
    EXPECT_EQ(settings.repeatCnt, 2);

    const Cells hruCells{1, 1, 2, N, 2, 3, 4, 1, N, 5, 1, N};
    const Cells masterCells{1, N, 2, N, N, 3, 4, N, N, 5, N, N};
    EXPECT_EQ(m.Values(ready), hruCells);
    const int master = EntryOf("MasterHydrologicResponseUnits");
    ASSERT_GT(master, 0);
    EXPECT_EQ(*m.grids[master].fileName, "MasterHydrologicResponseUnits");
    EXPECT_EQ(m.Values(m.grids[master].grid), masterCells);
    // Only the master grid is added, because the ready grid is already a set-up grid.
    EXPECT_EQ(m.setup->standardGridCount, countBefore + 1);

    ASSERT_EQ(units.size(), 6u);
    const char* keys[] = {"", "7", "3", "-9999", "12", "13"};
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(units[static_cast<size_t>(k)]->number, k);
        EXPECT_EQ(units[static_cast<size_t>(k)]->classKey, keys[k]);
    }
    EXPECT_EQ(units[3]->masterRow, 2);
    EXPECT_EQ(units[3]->masterColumn, 2);

    // Exactly two grids are written, under their grid names and never under the input's file name
    // hru_input.asc.
    ASSERT_EQ(m.setup->written.size(), 2u);
    EXPECT_EQ(m.setup->written[0].name, "HydrologicResponseUnits");
    EXPECT_EQ(m.setup->written[0].cells, hruCells);
    EXPECT_EQ(m.setup->written[1].name, "MasterHydrologicResponseUnits");
    EXPECT_EQ(m.setup->written[1].cells, masterCells);
    EXPECT_EQ(m.setup->Find("hru_input.asc"), nullptr);
}

// The input and output folders are the same here, so the renumbered grid is written under a
// _renumbered name instead of over its own file.
TEST_F(SpinUp, ReadyGridNamedLikeItsOutputIsNotOverwritten) {
    const std::string folder = m.dir.path() + "/";
    // These point into the local string folder, so they are set back to null before it goes out of
    // scope.
    m.setup->initialStateDirectory = folder.c_str();
    m.setup->outputDirectory = folder.c_str();
    m.Add("HydrologicResponseUnits", Cells(12, 4), "HydrologicResponseUnits");
    ASSERT_EQ(Read("[SpinUp]\n1\n0\n1\n0\n"), 0) << m.console.str();
    EXPECT_EQ(m.setup->Find("HydrologicResponseUnits"), nullptr);
    EXPECT_NE(m.setup->Find("HydrologicResponseUnits_renumbered"), nullptr);
    m.setup->initialStateDirectory = m.setup->outputDirectory = nullptr;
}

struct SpinUpFailureCase {
    const char* name;
    std::string control;
    int code;
    std::string message;
};
void PrintTo(const SpinUpFailureCase& c, std::ostream* os) { *os << c.name; }

class SpinUpFailure : public SpinUp, public ::testing::WithParamInterface<SpinUpFailureCase> {};

TEST_P(SpinUpFailure, CodeAndEntry) {
    const SpinUpFailureCase& c = GetParam();
    // Landuse is present in every case, so only the control text decides which error is thrown.
    m.Add("landuse", Cells(12, 1));
    EXPECT_EQ(Read(c.control), c.code);
    EXPECT_TRUE(m.Logged(c.message)) << m.console.str();
    ASSERT_GE(units.size(), 1u);  // entry 0 is handed out first
    EXPECT_EQ(units[0]->number, 0);
    EXPECT_EQ(m.setup->controlFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SpinUp, SpinUpFailure,
    ::testing::Values(
        SpinUpFailureCase{"Switch", "[SpinUp]\non\n", 17, "error in control file, SpinUp-switch not found; defaults"},
        SpinUpFailureCase{"PreSpinUp", "[SpinUp]\n1\n", 17, "doTemperaturePreSpinUp not found"},
        SpinUpFailureCase{"RepeatCount", "[SpinUp]\n1\n0\nthree\n", 17, "repeatCnt not found"},
        SpinUpFailureCase{"GridCount", "[SpinUp]\n1\n0\n3\n", 17, "numGrids not found"},
        SpinUpFailureCase{"NegativeGridCount", "[SpinUp]\n1\n0\n3\n-1\n", 17, "numGrids not found"},
        SpinUpFailureCase{"DefinitionWidth", "[SpinUp]\n1\n0\n3\n1\nlanduse ten linear\n", 17,
                    " error reading HRU defintions "},
        SpinUpFailureCase{"DefinitionSpacing", "[SpinUp]\n1\n0\n3\n1\nlanduse 10\n", 17, " error reading HRU defintions "},
        SpinUpFailureCase{"ListedGridMissing", "[SpinUp]\n1\n0\n3\n1\ngeology 10 linear\n", 33,
                    "Wether geology, [geology] or geology"},
        SpinUpFailureCase{"NoReadyGrid", "[SpinUp]\n1\n0\n3\n0\n", 1030,
                    "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond Units, HRU; "
                    "used for SpinUp mode)"}),
    [](const ::testing::TestParamInfo<SpinUpFailureCase>& info) { return std::string(info.param.name); });

TEST_F(SpinUp, FullGridTable) {
    m.Add("landuse", Cells(12, 1));
    // Every entry from 4 up is given a name, so no free entry is left for the unit grid and 12 is
    // thrown.
    for (int e = 4; e < kGridTableLimit; ++e) m.grids[e].fileName = "taken";
    EXPECT_EQ(Read("[SpinUp]\n1\n0\n1\n1\nlanduse 10 linear\n"), 12);
    EXPECT_TRUE(m.Logged("when trying to create HRU grid: no free grid found in memory (max position 1000)"));
    // The names are removed again before TinyModel's destructor runs the set-up's clean-up.
    for (int e = 4; e < kGridTableLimit; ++e) m.grids[e].fileName.reset();
}

TEST_F(SpinUp, MissingControlFile) {
    m.setup->controlFilePath = m.dir.file("none.intern");
    // The unit list already holds entry 0 when the control file fails to open.
    EXPECT_THROW(m.setup->ReadSpinUp(settings, units), int);
    EXPECT_TRUE(m.Logged("Error opening " + m.dir.file("none.intern")));
    EXPECT_EQ(units.size(), 1u);
}

// ------------------------------------------------------------ sub-steps

struct SubStepCase {
    const char* name;
    std::string control;
    // Holds the expected sub-step count, or the code thrown when the count is rejected.
    int result;  // the count, or the code thrown
};
void PrintTo(const SubStepCase& c, std::ostream* os) { *os << c.name; }

class SubSteps : public ::testing::TestWithParam<SubStepCase> {};

TEST_P(SubSteps, Count) {
    const SubStepCase& c = GetParam();
    tiny::TinyModel m;
    m.Control(c.control);
    int result = 0;
    try {
        result = m.setup->ReadSubStepCount();
        // The count is both returned and kept on the set-up.
        EXPECT_EQ(m.setup->subStepCount, result);
    } catch (int code) {
        result = code;
        EXPECT_TRUE(m.Logged("sub step counter from [soil_surface_groundwater_substeps]")) << m.console.str();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(m.setup->controlFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SpinUp, SubSteps,
    ::testing::Values(SubStepCase{"WithoutSection", "[SpinUp]\n0\n", 1},
                      SubStepCase{"Four", "[soil_surface_groundwater_substeps]\n4 per step\n", 4},
                      SubStepCase{"One", "[soil_surface_groundwater_substeps]\n1\n", 1},
                      SubStepCase{"Zero", "[soil_surface_groundwater_substeps]\n0\n", 17},
                      SubStepCase{"Negative", "[soil_surface_groundwater_substeps]\n-2\n", 17},
                      SubStepCase{"NotANumber", "[soil_surface_groundwater_substeps]\nfour\n", 17}),
    [](const ::testing::TestParamInfo<SubStepCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ time loop

TEST(SpinUpRepetition, RunsTheRangeRepeatCountTimes) {
    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    // Switch 1, no pre-spin-up, 3 runs. The fourth argument says whether the end of the range was
    // reached. At the end, repetition goes from 1 to 2 and from 2 to 3 with true each time, and at
    // 3 the call returns false. Only runs #1 and #2 are logged.
    const SpinUpSettings repeat{1, 0, 3};
    int repetition = 1;
    EXPECT_FALSE(spin_up_runs_again(log, repeat, false, false, repetition));  // not at the end yet
    EXPECT_TRUE(spin_up_runs_again(log, repeat, false, true, repetition));
    EXPECT_TRUE(spin_up_runs_again(log, repeat, false, true, repetition));
    EXPECT_FALSE(spin_up_runs_again(log, repeat, false, true, repetition));
    EXPECT_EQ(repetition, 3);
    EXPECT_NE(console.str().find("SpinUp reached end of defined time range for run #1, resetting inputs and starting "
                                 "again now (repetition 2 of 3)"),
              std::string::npos);
    EXPECT_NE(console.str().find("for run #2, resetting inputs and starting again now (repetition 3 of 3)"),
              std::string::npos);
    EXPECT_EQ(console.str().find("run #3"), std::string::npos);

    // Switch 2, switch 0 and a repeat count of 1 never start again.
    for (const SpinUpSettings& once : {SpinUpSettings{2, 0, 3}, SpinUpSettings{0, 0, 3}, SpinUpSettings{1, 0, 1}}) {
        repetition = 1;
        EXPECT_FALSE(spin_up_runs_again(log, once, false, true, repetition));
    }
    repetition = 1;
    EXPECT_FALSE(spin_up_runs_again(log, repeat, true, true, repetition));  // routing only
}

}  // namespace
