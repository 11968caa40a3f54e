/*
 * Tests the grid table that a modelobject registers grids into and searches by name. The tests
 * cover the initial entry values, the scan rules of FindGrid and the Require* lookups, and the log
 * text when a grid is missing. They also cover how RegisterGrid splits its write code into grids
 * the table owns, and how UnregisterGrid and the table's own destruction free them. Each test
 * builds a TableFixture, which wires a fresh table into a modelobject over a small domain and
 * unregisters every index when it goes, so owned grids do not outlive a test. Lookups return the
 * entry index, with 0 meaning not found, while the Require* calls throw ErrorCode 33 instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "framework/modelobject.h"
#include "tests/framework/model_base_support.h"
#include "tests/support/test_support.h"

namespace {

using modeltest::CapturedLog;

// Stands in for a producer's grid: the table only keeps the pointer.
double* g_someRows[3] = {nullptr, nullptr, nullptr};
// A non-null rows pointer is what marks an entry as having grid rows for FindGrid; the three row
// pointers behind it stay null and no test reads them.
double** const kRows = g_someRows;

// out is declared before object because the object is built with out.log, and the destructor body
// runs while out, table and object are all still alive.
struct TableFixture {
    CapturedLog out;
    std::unique_ptr<GridTable> table = make_grid_table();
    modelobject object{out.log, "test.intern", false, false, false, nullptr, nullptr,
                       nullptr,  nullptr,       nullptr, 0,     nullptr};
    TableFixture() {
        object.moduleName = "test_module";
        // The object reaches entries only through this pointer, so a test that swaps in another
        // table must point it back before the destructor unregisters.
        object.gridTable = table.get();
        // These sizes decide how large the grids are that a write code makes the table allocate.
        object.domain.ncols = 3;
        object.domain.nrows = 2;
    }
    // The file name is name plus ".asc" and the level count is 1; withRows false leaves the entry
    // without rows, a gap for FindGrid(name, false), and the default code 0 asks for no owned
    // grids.
    void Register(int index, const std::string& name, bool withRows = true, int code = 0) {
        object.RegisterGrid(index, name + ".asc", withRows ? kRows : nullptr, nullptr, 1, name, code, 1, 2);
    }
    ~TableFixture() {
        // Unregistering an index that holds nothing is harmless, as the second UnregisterGrid(2)
        // in UnregisterForgetsTheEntryOnce shows, so every index can be cleared whatever the test
        // used.
        for (int i = 1; i <= kGridTableLimit; ++i) object.UnregisterGrid(i);
    }
};

TEST(GridTable, StartsWithTheInitialValues) {
    auto table = make_grid_table();
    // Index 0 exists but registration refuses it, leaving 1 to 1000 usable.
    ASSERT_EQ(table->size(), 1001);
    for (int i : {1, 500, 1000}) {
        const GridEntry& e = (*table)[i];
        EXPECT_EQ(e.levelCount, 1);
        EXPECT_EQ(e.stepCount, 1.0);
        EXPECT_EQ(e.periodicity, -1);
        EXPECT_TRUE(e.persistent);
        EXPECT_EQ(e.readcode, 1);
        EXPECT_FALSE(e.HasFileName());
        EXPECT_FALSE(e.HasGridName());
        EXPECT_EQ(e.grid, nullptr);
        EXPECT_EQ(e.units, 0);
    }
}

// Lookups scan from entry 1 and stop at the first gap: FindGrid at an entry
// without a file name (or, unless include_empty, without grid rows), the
// Require* scans at an entry without a grid name.
TEST(GridTable, ScanRules) {
    struct Entry {
        int index;
        std::string name;
        bool rows;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string name;
        int find;       // FindGrid(name, false)
        int findEmpty;  // FindGrid(name, true)
        int require;    // RequireGrid(name); 0: stops with 33
    };
    std::vector<Entry> fiveAndSeven = {{1, "g1", true}, {2, "g2", true}, {3, "g3", true},
                                       {4, "g4", true}, {5, "g5", true}, {7, "g7", true}};
    std::vector<Entry> emptyFourth = {{1, "g1", true}, {2, "g2", true}, {3, "g3", true},
                                      {4, "late", false}, {5, "after", true}};
    // Entry 1 is found even without rows, unlike entry 4 in emptyFourth. There FindGrid(name,
    // false) stops at entry 4, so late and after give 0, while include_empty and RequireGrid pass
    // it and reach 4 and 5. In fiveAndSeven entry 6 is free, so no scan reaches g7.
    const std::vector<Case> cases = {
        {"entry 1", {{1, "zone", true}}, "zone", 1, 1, 1},
        {"entry 1 without rows", {{1, "zone", false}}, "zone", 1, 1, 1},
        {"a name in the middle", fiveAndSeven, "g4", 4, 4, 4},
        {"behind a free entry", fiveAndSeven, "g7", 0, 0, 0},
        {"an entry without rows", emptyFourth, "late", 0, 4, 4},
        {"behind an entry without rows", emptyFourth, "after", 0, 5, 5},
        {"a name nobody registered", fiveAndSeven, "nothing", 0, 0, 0},
        {"names are compared exactly", fiveAndSeven, "G4", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableFixture f;
        for (const Entry& e : c.entries) f.Register(e.index, e.name, e.rows);
        EXPECT_EQ(f.object.FindGrid(c.name, false), c.find);
        EXPECT_EQ(f.object.FindGrid(c.name, true), c.findEmpty);
        // A require of 0 means the scan ends without a match and RequireGrid throws rather than
        // returning.
        if (c.require > 0) {
            EXPECT_EQ(f.object.RequireGrid(c.name), c.require);
        } else {
            EXPECT_THROW(f.object.RequireGrid(c.name), ErrorCode);
        }
    }
}

TEST(GridTable, FileNameAndGridNameEndDifferentScans) {
    TableFixture f;
    f.Register(1, "zone");
    // The set-up may name the file of an entry before anything is registered there.
    (*f.table)[2].fileName = "pending.asc";
    (*f.table)[2].grid = kRows;
    // Entry 2 has a file name and rows but no grid name, so FindGrid passes it and reaches 3 while
    // RequireGrid stops there.
    f.Register(3, "wanted");
    EXPECT_EQ(f.object.FindGrid("wanted", false), 3);
    EXPECT_THROW(f.object.RequireGrid("wanted"), ErrorCode);
}

TEST(GridTable, ScansEndBeforeEntry1000) {
    TableFixture f;
    // Entry 1000 is filled by hand below because RegisterGrid refuses index 1000.
    for (int i = 1; i < kGridTableLimit; ++i) f.Register(i, "g" + std::to_string(i));
    GridEntry& last = (*f.table)[1000];
    last.fileName = "g1000.asc";
    last.gridName = "g1000";
    last.grid = kRows;
    EXPECT_EQ(f.object.FindGrid("g999", false), 999);
    EXPECT_EQ(f.object.RequireGrid("g999"), 999);
    // Even include_empty does not reach entry 1000, though every entry before it is filled.
    EXPECT_EQ(f.object.FindGrid("g1000", true), 0);
    EXPECT_THROW(f.object.RequireGrid("g1000"), ErrorCode);
    // The hand-set fields are cleared so the entry ends as a fresh one before the fixture
    // unregisters every index.
    last = GridEntry{};
}

TEST(GridTable, MissingGridNamesTheModule) {
    TableFixture f;
    f.Register(1, "zone");
    try {
        f.object.RequireGrid("temperature");
        FAIL() << "no error";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, 33);
    }
    // The module name in the message comes from the moduleName set in the fixture's constructor.
    EXPECT_EQ(f.out.text(),
              "\n---------------- !!! ERROR !!!  --------------------------\n"
              "temperature not found in memory,\nThese data are needed within test_module \n"
              "if they are interpolated data, please specify an interpolator for\n"
              "temperature in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n\n");
}

TEST(GridTable, OneOfSeveralGrids) {
    TableFixture f;
    f.Register(1, "zone");
    f.Register(2, "b");
    f.Register(3, "c");
    f.Register(4, "a");
    // The first name that exists wins, wherever it stands in the table.
    EXPECT_EQ(f.object.RequireOneOfThreeGrids("x", "y", "c"), 3);
    // Here a wins at index 4 although b sits at index 2: the order of the arguments decides, not
    // the table position.
    EXPECT_EQ(f.object.RequireOneOfThreeGrids("a", "b", "c"), 4);
    EXPECT_EQ(f.object.RequireOneOfFourGrids("x", "y", "z", "b"), 2);
    // A failed lookup also writes its message to the log, checked next.
    EXPECT_THROW(f.object.RequireOneOfThreeGrids("x", "y", "z"), ErrorCode);
    EXPECT_NE(f.out.text().find("Wether x, y or z \nwhere found in memory,\n"
                                "One of these data sets has to be present within test_module \n"
                                "If the data are to be interpolated, please specify an interpolatior for\n"
                                "x, y or z in the control file,\nor read it as a standard grid \n"),
              std::string::npos);
    try {
        f.object.RequireOneOfFourGrids("w", "x", "y", "z");
        FAIL() << "no error";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, 33);
    }
    EXPECT_NE(f.out.text().find("Wether w, x, y or z \nwhere found"), std::string::npos);
    EXPECT_NE(f.out.text().find("interpolatior for\nw, x, y or z in the control file"), std::string::npos);
}

// A run with tracers and no tracer input: the message named no tracer and no
// way to give the grid.
TEST(GridTable, MissingTracerInputNamesTheTracersLine) {
    testsupport::TempDir dir;
    TableFixture f;
    f.object.controlFilePath = dir.file("run.ctl.intern");
    testsupport::write_file(f.object.controlFilePath,
                            "[a]\n1\n[substance_transport]\n\n2   # tracers\nNO3 non_radioactive\nCl_ non_radioactive\n");
    f.Register(1, "zone");
    EXPECT_THROW(f.object.RequireOneOfThreeGrids("concflux_tracer_2_irrigation", "concflux_tracer_2_input",
                                                 "!!_no_entry_!!"),
                 ErrorCode);
    EXPECT_NE(f.out.text().find("Wether concflux_tracer_2_irrigation, concflux_tracer_2_input or !!_no_entry_!! \n"
                                "where found in memory,\ntracer 2 of [substance_transport] of " +
                                f.object.controlFilePath +
                                ", line 7 needs its concentration in the water input: the grid "
                                "concflux_tracer_2_input (a line of [standard_grids] or [variable_grids], or a "
                                "meteorological input of that name), or irrigation switched on\n"),
              std::string::npos)
        << f.out.text();
    // other grids keep the message as it was
    EXPECT_THROW(f.object.RequireOneOfFourGrids("w", "x", "y", "z"), ErrorCode);
    EXPECT_NE(f.out.text().find("Wether w, x, y or z \nwhere found in memory,\nOne of these"), std::string::npos);
}

TEST(GridTable, RegistrationSplitsTheWriteCode) {
    struct Case {
        int code;
        int units, tens, minimum, maximum, thousands;
    };
    // Digits map as units, tens, hundreds and thousands: hundreds 1 asks for the minimum, 2 for
    // the maximum, 3 for both. For 12345 that gives units 5, tens 4, hundreds 3 and thousands 12 %
    // 10 = 2.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 0, 0},     {1125, 5, 2, 1, 0, 1}, {325, 5, 2, 1, 1, 0},
        {200, 0, 0, 0, 1, 0},   {1134, 4, 3, 1, 0, 1}, {40, 0, 4, 0, 0, 0},
        {12345, 5, 4, 1, 1, 2}, {470, 0, 7, 0, 0, 0},  // hundreds 4: neither extreme
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TableFixture f;
        f.object.RegisterGrid(5, "out/x.grd", kRows, nullptr, 1, "x", c.code, 1, 2);
        const GridEntry& e = (*f.table)[5];
        EXPECT_EQ(e.units, c.units);
        EXPECT_EQ(e.tens, c.tens);
        EXPECT_EQ(e.minimumFlag, c.minimum);
        EXPECT_EQ(e.maximumFlag, c.maximum);
        EXPECT_EQ(e.thousands, c.thousands);
        // Registration sets stepCount to 0, not the initial 1.0, and restarts the extremes.
        EXPECT_EQ(e.stepCount, 0.0);
        EXPECT_EQ(e.extremesStarted, 0);
        // The table owns the grids the code asks for, each with its copy of the file name.
        EXPECT_EQ(e.accumulator != nullptr, c.tens != 0);
        EXPECT_EQ(e.minimum != nullptr, c.minimum != 0);
        EXPECT_EQ(e.maximum != nullptr, c.maximum != 0);
        EXPECT_EQ(e.vegetationGrid != nullptr, c.thousands != 0);
        // An owned grid starts at zero.
        if (e.accumulator) {
            EXPECT_EQ(e.accumulatorFileName, "out/x.grd");
            EXPECT_EQ(e.accumulator[2][3], 0.0);
        }
        if (e.minimum) {
            EXPECT_EQ(e.minimumFileName, "out/x.grd");
        }
        if (e.vegetationGrid) {
            EXPECT_EQ(e.vegetationFileName, "out/x.grd");
        }
        EXPECT_EQ(e.fileName, "out/x.grd");
        // With no outname given beforehand, registration sets it to the file name.
        EXPECT_EQ(e.outname, "out/x.grd");
        EXPECT_EQ(e.gridName, "x");
    }
}

TEST(GridTable, IndexOutsideTheTableIsRefused) {
    for (int index : {1000, 1001, 0, -1}) {
        SCOPED_TRACE(index);
        TableFixture f;
        try {
            f.Register(index, "x");
            FAIL() << "no error";
        } catch (ErrorCode code) {
            EXPECT_EQ(code, 12);
        }
        if (index >= 1000) {
            EXPECT_EQ(f.out.text(), "no free grid in memory,(max. 1000)!\n");
        }
        // After a refusal neither end of the table has been written, entry 0 included.
        EXPECT_FALSE((*f.table)[1000].HasFileName());
        EXPECT_FALSE((*f.table)[0].HasFileName());
    }
}

TEST(GridTable, OutnameGivenBeforeRegistrationStays) {
    TableFixture f;
    (*f.table)[3].outname = "results/given.asc";
    f.Register(3, "given");
    f.Register(4, "made");
    EXPECT_EQ((*f.table)[3].outname, "results/given.asc");
    // outnameOwned 0 marks an outname the registration did not make, so unregistering leaves it in
    // place, as it does below for entry 3.
    EXPECT_EQ((*f.table)[3].outnameOwned, 0);
    EXPECT_EQ((*f.table)[4].outname, "made.asc");
    f.object.UnregisterGrid(3);
    f.object.UnregisterGrid(4);
    EXPECT_EQ((*f.table)[3].outname, "results/given.asc");
    EXPECT_FALSE((*f.table)[4].outname.has_value());
}

TEST(GridTable, RegisteringAgainReplacesTheEntry) {
    TableFixture f;
    f.Register(6, "first", true, 310);
    // The second registration passes no rows and code 1, so units 1 and no owned grids.
    f.object.RegisterGrid(6, "second.asc", nullptr, nullptr, 4, "second", 1, 1, 2);
    const GridEntry& e = (*f.table)[6];
    EXPECT_EQ(e.gridName, "second");
    EXPECT_EQ(e.fileName, "second.asc");
    EXPECT_EQ(e.outname, "first.asc");  // made by the first registration, so it stays
    EXPECT_EQ(e.levelCount, 4);
    EXPECT_EQ(e.units, 1);
    // The sums and both extremes asked for by code 310 (tens 1, hundreds 3) are gone after the
    // code 1 registration.
    EXPECT_EQ(e.accumulator, nullptr);
    EXPECT_EQ(e.minimum, nullptr);
}

// A table that goes with entries still registered (a run that stopped
// before its modules' clean-up) frees the grids their write codes asked for.
TEST(GridTable, FreesTheGridsItOwnsWhenItGoes) {
    TableFixture f;
    f.object.domain.ncols = 300;
    f.object.domain.nrows = 200;
    const std::size_t before = testsupport::heap_in_use();
    {
        auto table = make_grid_table();
        f.object.gridTable = table.get();
        // sums, both extremes and the vegetation grid: four of 470 KB
        f.object.RegisterGrid(5, "x.asc", kRows, nullptr, 1, "x", 1311, 1, 200);
        ASSERT_NE((*table)[5].vegetationGrid, nullptr);
    }
    // The inner table is already destroyed, so the pointer must go back before the fixture's
    // destructor unregisters through it.
    f.object.gridTable = f.table.get();
    // Under the sanitizers the count stays put; their leak check covers it.
    const long kept = static_cast<long>(testsupport::heap_in_use()) - static_cast<long>(before);
    // 16384 bytes is far below the roughly 1.9 MB the four grids took, so a kept grid would exceed
    // it.
    EXPECT_LT(kept, 16384);
}

TEST(GridTable, UnregisterForgetsTheEntryOnce) {
    TableFixture f;
    f.Register(1, "zone");
    f.Register(2, "sums", true, 1325);
    // Indices outside the table are ignored without an error.
    f.object.UnregisterGrid(1001);  // outside the table: nothing happens
    f.object.UnregisterGrid(-4);
    EXPECT_EQ(f.object.FindGrid("sums", false), 2);

    f.object.UnregisterGrid(2);
    f.object.UnregisterGrid(2);  // frees nothing the second time
    const GridEntry& e = (*f.table)[2];
    EXPECT_FALSE(e.HasFileName());
    EXPECT_FALSE(e.HasGridName());
    EXPECT_FALSE(e.outname.has_value());
    EXPECT_EQ(e.grid, nullptr);
    EXPECT_EQ(e.units, 0);
    // An unregistered entry has level count 0 and step count 0, not the initial 1 and 1.0, so it
    // differs from a never-used entry.
    EXPECT_EQ(e.levelCount, 0);
    EXPECT_EQ(e.stepCount, 0.0);
    EXPECT_EQ(e.accumulator, nullptr);
    EXPECT_EQ(e.minimum, nullptr);
    EXPECT_EQ(e.maximum, nullptr);
    EXPECT_EQ(e.vegetationGrid, nullptr);
    // Entry 2 has no file name now, so the scan stops there even with include_empty.
    EXPECT_EQ(f.object.FindGrid("sums", true), 0);
}

}  // namespace
