// Regional superposition: region-weighted sums of grids over up to three
// region sets, entities chained in order, their output and statistic, and
// every failure of the section.
#include <omp.h>

#include <cstdio>

#include "meteo/RegionalSuperposition.h"
#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;

namespace {

using ModulePtr = std::unique_ptr<RegionalSuperposition, void (*)(RegionalSuperposition*)>;

// Deleter for every module the tests build: it runs Cleanup before delete, so the grids a module
// registered in the shared table are released even when a test stops early at a failed ASSERT.
void destroy_module(RegionalSuperposition* m) {
    if (!m) return;
    m->Cleanup();
    delete m;
}

const std::string kHead = "[RegionalSuperposition]\n1     # switch\n60    # minutes\n";

// Fixture for the module on a 3 x 4 grid with two region sets; the tests below build their own
// control text and hand it to Module.
class Superposition : public MeteoTest {
protected:
    // Three rows of four cells; the lower-left cell lies outside the catchment.
    // Regions 1 (west) and 2 (east); the cell (1, 2) lies 70 % in region 1 and
    // 30 % in region 2, every other cell wholly in its own region.
    void SetUp() override {
        // The zone and the valid column range for row 3 both put the lower-left cell outside the
        // catchment; the region and weight rasters carry -9999 there as well.
        Grid(3, 4);
        zones.at(3, 1) = -9999;
        columns[3] = ValidColumnRange{2, 4};
        regions.Make(3, 4, 1.0);
        weights1.Make(3, 4, 1.0);
        // Set 2 is all code 0 apart from the cell (1, 2), so every other cell takes its whole
        // weight from set 1.
        regions2.Make(3, 4, 0.0);
        weights2.Make(3, 4, 0.0);
        for (int r = 1; r <= 3; ++r)
            for (int c = 3; c <= 4; ++c) regions.at(r, c) = 2;
        regions.at(3, 1) = weights1.at(3, 1) = -9999;
        weights1.at(1, 2) = 0.7;
        regions2.at(1, 2) = 2;
        weights2.at(1, 2) = 0.3;
        precipitation.Make(3, 4, 10.0);
        temperature.Make(3, 4, 2.0);
        temperature.at(2, 4) = -4.0;
        // Registers the six inputs in table entries 6 to 11 under the names the module looks up.
        // Entry 12 is left free, and FailuresNameTheirCause checks that a failed set-up leaves
        // nothing in it.
        Put(6, "regions.asc", "regression_regions", regions.ptr());
        Put(7, "regions.intern.w1", "regression_weights1", weights1.ptr());
        Put(8, "regions.intern.r2", "regression_regions2", regions2.ptr());
        Put(9, "regions.intern.w2", "regression_weights2", weights2.ptr());
        Put(10, "precipitation.asc", "precipitation", precipitation.ptr());
        Put(11, "temperature.asc", "temperature", temperature.ptr());
    }
    // Writes the control text and builds the module. The constructor reports failure by throwing
    // an int code. With code given, the thrown value is stored there and 0 on success. Without it,
    // a failure is recorded as a test failure together with the console text. Either way an empty
    // pointer comes back on failure.
    ModulePtr Module(const std::string& text, int* code = nullptr) {
        Control(text);
        try {
            // The last argument is the largest region code, the index table's size minus one: for
            // {0, 1, 2} it is 2. The index table maps a code to its rank 1..regionCount, and to 0
            // for a code that is no region.
            ModulePtr m(new RegionalSuperposition("RegionalSuperposition", log, Settings(), &table, statistics.data(),
                                                  kStatisticTableUsable, regionIndex.data(), regionCount,
                                                  static_cast<int>(regionIndex.size()) - 1),
                        destroy_module);
            if (code) *code = 0;
            return m;
        } catch (int thrown) {
            if (code) {
                *code = thrown;
            } else {
                ADD_FAILURE() << "construction failed with " << thrown << "\n" << console.str();
            }
            return ModulePtr(nullptr, destroy_module);
        }
    }
    // FindGrid returns a table index, and only a value above 0 counts as found; otherwise nullptr
    // comes back so the caller's ASSERT can catch it.
    double** Output(RegionalSuperposition& m, const std::string& name) {
        const int e = m.FindGrid(name, false);
        return e > 0 ? table[e].grid : nullptr;
    }

    Raster regions, weights1, regions2, weights2, precipitation, temperature;
    // Index is the region code, value its rank; code 0 has rank 0.
    std::vector<int> regionIndex = {0, 1, 2};  // codes 0..2
    int regionCount = 2;
};

// Builds one entity block of five lines or more: the name with its brace, the input lines as
// given, the output grid with its write code, the table with its statistic code, and the closing
// brace. The output file is always the entity name plus ".asc".
std::string entity(const std::string& name, const std::string& inputs, int writeCode = 0,
                   const std::string& table = "none", int statcode = 0) {
    return name + " {\n" + inputs + "\noutputgrid = " + name + ".asc; writecode = " + std::to_string(writeCode) +
           ";\noutputtable = " + table + "; statcode = " + std::to_string(statcode) + ";\n}\n";
}

// Values may be split by commas, spaces, tabs or line breaks, as the second entity shows.
TEST_F(Superposition, WorkedCellAndChainedEntities) {
    // The second entity reads the first one's output of the same step.
    ModulePtr m = Module(kHead + "NumberOfEntities = 2;\n" +
                         entity("precip_scenario", "entityinputgrid = precipitation; regions = 1, 2; weights = 1.2, 0.8;") +
                         entity("precip_total", "entityinputgrid = precip_scenario;\tregions = 1\t2; weights = 1 1;\n"
                                                "entityinputgrid = temperature; regions = 1,2;\nweights = 0.5,\n0.25;"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->entities.size(), 2u);
    m->RunStep(StepDate{0, 1, 1, 1, 2000});
    double** a = Output(*m, "precip_scenario");
    double** b = Output(*m, "precip_total");
    ASSERT_TRUE(a && b);
    // Region 1 takes weight 1.2 on 70 % of the cell and region 2 takes weight 0.8 on 30 %: 8.4 +
    // 2.4 = 10.8.
    EXPECT_DOUBLE_EQ(a[1][2], 10.8) << "10 x 1.2 x 0.7 + 10 x 0.8 x 0.3";
    EXPECT_DOUBLE_EQ(a[2][1], 12) << "no second region: its own region alone";
    EXPECT_DOUBLE_EQ(a[2][4], 8);
    EXPECT_EQ(a[3][1], -9999) << "outside the catchment";
    // Both inputs of an entity are weighted per region before the region shares are blended.
    EXPECT_DOUBLE_EQ(b[1][2], (10.8 + 2 * 0.5) * 0.7 + (10.8 + 2 * 0.25) * 0.3);
    // Region 2 only: 8 x 1 plus -4 x 0.25 gives 7.
    EXPECT_DOUBLE_EQ(b[2][4], 8 - 4 * 0.25);
    EXPECT_EQ(b[3][1], -9999);
}

// The index table has ten entries, so the largest code is 9. Code 2 from SetUp now has rank 0, but
// none of the checked cells use it.
TEST_F(Superposition, ThreeRegionsTakeThreeSets) {
    // codes 1, 5, 9 ranked 1..3; the cell (2, 2) blends all three
    regionIndex = {0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    regionCount = 3;
    Raster regions3, weights3;
    regions3.Make(3, 4, 0.0);
    weights3.Make(3, 4, 0.0);
    regions.at(2, 2) = 9;
    weights1.at(2, 2) = 0.5;
    regions2.at(2, 2) = 5;
    weights2.at(2, 2) = 0.3;
    regions3.at(2, 2) = 1;
    weights3.at(2, 2) = 0.2;
    regions.at(2, 3) = 5;
    // The cell (2, 3) keeps set 1's full weight of 1.0 for code 5, has no second region, and takes
    // 0.5 of code 9 from set 3.
    regions3.at(2, 3) = 9;  // a third region without a second counts as well
    weights3.at(2, 3) = 0.5;
    Put(12, "regions.intern.r3", "regression_regions3", regions3.ptr());
    Put(13, "regions.intern.w3", "regression_weights3", weights3.ptr());
    ModulePtr m =
        Module(kHead + "NumberOfEntities = 1;\n" +
               entity("e", "entityinputgrid = precipitation; regions = 1 5 9; weights = 1 2 3;"));
    ASSERT_TRUE(m);
    m->RunStep(StepDate{});
    double** out = Output(*m, "e");
    // Weights follow the ascending code order of the list: code 9 takes 3, code 5 takes 2 and code
    // 1 takes 1, giving 15 + 6 + 2 = 23.
    EXPECT_DOUBLE_EQ(out[2][2], 10 * 3 * 0.5 + 10 * 2 * 0.3 + 10 * 1 * 0.2);
    // 20 from set 1 plus 15 from set 3 gives 35.
    EXPECT_DOUBLE_EQ(out[2][3], 10 * 2 * 1.0 + 10 * 3 * 0.5);
    EXPECT_DOUBLE_EQ(out[1][1], 10);
}

// A set-1 code that is no region (0, nodata, above the largest code, or a code
// between the region codes) cannot index the rank table: the set is left out
// there, with one warning per entity.
TEST_F(Superposition, BadSetOneCodesAreLeftOut) {
    // The largest code is now 3, and code 3 has rank 0.
    regionIndex = {0, 1, 2, 0};  // code 3 is no region
    regions.at(1, 1) = 0;
    regions.at(1, 3) = 3;
    regions.at(1, 4) = 70000;
    // This cell keeps its zone value, so it lies inside the catchment with a nodata region code.
    regions.at(2, 1) = -9999;
    ModulePtr m = Module(kHead + "NumberOfEntities = 1;\n" +
                         entity("e", "entityinputgrid = precipitation; regions = 1 2; weights = 1 2;"));
    ASSERT_TRUE(m);
    // Two steps, so the test can show that the warning is not repeated on a later step.
    m->RunStep(StepDate{});
    m->RunStep(StepDate{});
    double** out = Output(*m, "e");
    // Set 2 holds code 0 at each of these cells, so with set 1 left out nothing is added and the
    // output is 0.
    for (auto [r, c] : {std::pair{1, 1}, {1, 3}, {1, 4}, {2, 1}}) EXPECT_EQ(out[r][c], 0) << r << "," << c;
    // 7 from region 1 plus 6 from region 2 at weight 2.
    EXPECT_DOUBLE_EQ(out[1][2], 10 * 1 * 0.7 + 10 * 2 * 0.3) << "set 2 still counts";
    const std::string text = console.str();
    const std::string warning = "RegionalSuperposition entity e: the region code at row 1, column 1";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // A second search, started one character after the first hit, must find nothing.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << "once per entity";
}

// An input without a value inside the catchment (a regression grid that kept
// its nodata) leaves the output without one wherever it carries weight; a
// weight of 0 does not count it. One warning per entity.
TEST_F(Superposition, NodataInputsGiveNodataOutputs) {
    temperature.at(2, 2) = -9999;  // region 1 only
    temperature.at(1, 2) = -9999;  // 70 % region 1, 30 % region 2
    // The weight of temperature in region 2 is 0, so this cell's nodata is never weighted.
    temperature.at(2, 4) = -9999;  // region 2, where its weight is 0
    ModulePtr m = Module(kHead + "NumberOfEntities = 1;\n" +
                         entity("e", "entityinputgrid = precipitation; regions = 1 2; weights = 1 1;\n"
                                     "entityinputgrid = temperature; regions = 1 2; weights = 0.5 0;"));
    ASSERT_TRUE(m);
    m->RunStep(StepDate{});
    m->RunStep(StepDate{});
    double** out = Output(*m, "e");
    // Region 1 weights temperature by 0.5, so the nodata reaches the output.
    EXPECT_EQ(out[2][2], -9999);
    // The 70 % share in region 1 is enough to make the whole cell nodata.
    EXPECT_EQ(out[1][2], -9999);
    EXPECT_DOUBLE_EQ(out[2][4], 10) << "a weight of 0";
    // 10 x 1 plus 2 x 0.5 gives 11.
    EXPECT_DOUBLE_EQ(out[2][1], 10 + 2 * 0.5);
    const std::string text = console.str();
    const std::string warning = "RegionalSuperposition entity e: an input holds nodata at row 1, column 2";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << "once per entity";
}

// Grid, raster and Put are all redone because the fixture rasters are remade at 300 x 300 and
// their old pointers no longer hold.
TEST_F(Superposition, SameForAnyThreadCount) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    const int n = 300;
    Grid(n, n);
    regions.Make(n, n, 1.0);
    weights1.Make(n, n, 0.6);
    regions2.Make(n, n, 2.0);
    weights2.Make(n, n, 0.4);
    precipitation.Make(n, n, 0.0);
    temperature.Make(n, n, 0.0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            precipitation.at(r, c) = std::sin(r * 0.37 + c * 0.11) * 7.3;
            temperature.at(r, c) = std::cos(r * 0.05 - c * 0.21) * 13.1;
            // On every third diagonal, set 1 holds code 2 and set 2 holds code 1, so both orders
            // of the sets are exercised.
            if ((r + c) % 3 == 0) std::swap(regions.at(r, c), regions2.at(r, c));
        }
    Put(6, "regions.asc", "regression_regions", regions.ptr());
    Put(7, "w1", "regression_weights1", weights1.ptr());
    Put(8, "r2", "regression_regions2", regions2.ptr());
    Put(9, "w2", "regression_weights2", weights2.ptr());
    Put(10, "p", "precipitation", precipitation.ptr());
    Put(11, "t", "temperature", temperature.ptr());
    ModulePtr m = Module(kHead + "NumberOfEntities = 1;\n" +
                         entity("e", "entityinputgrid = precipitation; regions = 1 2; weights = 1.1 0.9;\n"
                                     "entityinputgrid = temperature; regions = 1 2; weights = 0.3 -0.7;"));
    ASSERT_TRUE(m);
    std::vector<std::vector<double>> results;
    // The same step runs with 1, 2 and 8 threads on the same module and inputs. Each run copies
    // rows and columns 1..n, leaving out index 0.
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        m->RunStep(StepDate{});
        double** out = Output(*m, "e");
        std::vector<double> copy;
        for (int r = 1; r <= n; ++r) copy.insert(copy.end(), out[r] + 1, out[r] + n + 1);
        results.push_back(copy);
    }
    // Resets the thread count to the processor count so later tests do not inherit 8 threads.
    omp_set_num_threads(omp_get_num_procs());
    // Vector equality compares doubles exactly, so the sums must agree bit for bit and not only
    // within a tolerance.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST_F(Superposition, OutputGridAndStatistic) {
    ModulePtr m = Module(kHead + "NumberOfEntities = 1;\n" +
                         entity("precip_scenario", "entityinputgrid = precipitation; regions = 1 2; weights = 1.2 0.8;",
                                2, Path("scenario.stat"), 2001));
    ASSERT_TRUE(m);
    const int e = m->FindGrid("precip_scenario", false);
    ASSERT_GT(e, 0);
    EXPECT_EQ(*table[e].fileName, "precip_scenario.asc");
    m->RunStep(StepDate{0, 3, 1, 1, 2000});
    // The statistic text is read back only after WriteOutputs and FlushBuffers.
    m->WriteOutputs();
    m->FlushBuffers();
    const std::string stat = testsupport::read_file(Path("scenario.stat"));
    EXPECT_NE(stat.find("precip_scenario"), std::string::npos) << stat;
    EXPECT_NE(stat.find("RegionalSuperposition"), std::string::npos) << stat;
    // eleven cells: 10.8, four of 12 in the west, six of 8 in the east
    EXPECT_NE(stat.find("2000\t 1\t 1\t 3\t9.7091\t9.7091"), std::string::npos) << "mean with 4 decimals\n" << stat;
    m->Cleanup();
    EXPECT_FALSE(table[e].HasGridName()) << "clean-up unregisters the output grid";
}

TEST_F(Superposition, SwitchedOffOrEmptyItDoesNothing) {
    // With the switch at 0, the rest of the section is not parsed, so a line that is no count
    // raises no error.
    ModulePtr off = Module("[RegionalSuperposition]\n0\n60\nno count here\n");
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->entities.empty());
    off->RunStep(StepDate{0, 5, 2, 3, 2001});
    // Even when switched off, the step date is still recorded; the second StepDate field is the
    // hour.
    EXPECT_EQ(off->currentDate.hour, 5);
    ModulePtr none = Module(kHead + "NumberOfEntities = 0;\n");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetFlowControl(), 1);
    // With no entities, a step and a write still run without throwing.
    none->RunStep(StepDate{});
    none->WriteOutputs();
}

// A key no reader asks for: the run goes on with a WARNING naming the line,
// the section and the key meant.
TEST_F(Superposition, KeysNoReaderAsksForAreNamed) {
    const std::string input = "entityinputgrid = precipitation; regions = 1 2; weights = 1 1;";
    // Each case gives the control text and the exact warnings expected. Any warning beyond these
    // fails the count check.
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> warnings;
    } cases[] = {
        {"as written", kHead + "NumberOfEntities = 1;\n" + entity("e", input), {}},
        {"a slip in a key of the block", kHead + "NumberOfEntities = 1;\n" + entity("e", input + "\nwieghts = 2 2;"),
         {"line 7, [RegionalSuperposition]: the key \"wieghts\" is not read by the model and is ignored; did you "
          "mean \"weights\"?"}},
        {"a key of no reader beside the count", kHead + "NumberOfEntities = 1; version = 2;\n" + entity("e", input),
         {"line 4, [RegionalSuperposition]: the key \"version\" is not read by the model and is ignored\n"}},
    };
    // Clearing the console for each case keeps one case's warnings out of the next one's count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        ModulePtr m = Module(c.text);
        ASSERT_TRUE(m);
        const std::string text = console.str();
        for (const std::string& w : c.warnings) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
        EXPECT_EQ(testsupport::count_of(text, "is not read by the model"), c.warnings.size()) << text;
    }
}

// Each case gives a control text, the int the constructor must throw and a piece of the console
// text that must appear.
TEST_F(Superposition, FailuresNameTheirCause) {
    const std::string one = kHead + "NumberOfEntities = 1;\n";
    const std::string input = "entityinputgrid = precipitation; ";
    // Shared opening of the region-list errors, naming the entity and its input grid; the region
    // and weight cases append their detail to it.
    const std::string head = "\nerror reading regions in RegionalSuperposition entity: e, inputgrid precipitation\n";
    struct Case {
        std::string what;
        std::string text;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no section", "[other]\n1\n", 17, "error in control file, [RegionalSuperposition]"},
        {"no count line", kHead + "e {\n", 133,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
        {"count without = ;", kHead + "NumberOfEntities 2\n", 133, "could not read \"NumberOfEntities\""},
        {"fewer blocks", one + "\n", 17, "entity block 1 of 1 (NumberOfEntities); [RegionalSuperposition]not found!"},
        {"block never closed", one + "e {\n" + input + "\n", 17, "entity block 1 of 1"},
        {"input not registered", one + entity("e", "entityinputgrid = snow; regions = 1 2; weights = 1 1;"), 33,
         "snow not found in memory"},
        {"codes miscounted", one + entity("e", input + "regions = 1; weights = 1;"), 134,
         head + "The number of regions here (1) does not equal the number of\nregions in the regiongrid (2)\n"},
        {"code missing", one + entity("e", input + "regions = 1 3; weights = 1 1;"), 134,
         head + "region on position 2 was read as 3\nThere is now region with this code in the region grid\n\nOnly the "
                "region codes from the region grid must be listet in ascending order here\nregardless of their actual "
                "weight for this superposition instance\n"},
        {"codes out of order", one + entity("e", input + "regions = 2 1; weights = 1 1;"), 134,
         head + "region on position 1 in the region list should have value 1\nbut was read as 2\nAll regions must be "
                "listet in ascending order here\nregardless of their actual weight for this superposition instance\n"},
        {"weights miscounted", one + entity("e", input + "regions = 1 2; weights = 1 1 1;"), 135,
         "\nerror reading weights for regions in RegionalSuperposition entity: e, inputgrid precipitation\nThe number "
         "of regions (2) does not equal the number of weights (3)\n"},
        {"weight no number", one + entity("e", input + "regions = 1 2; weights = 1 x;"), 17, "weight \"x\" is no number"},
        {"regions missing", one + entity("e", input + "weights = 1 1;"), 17, "entity e: key \"regions\""},
        {"writecode missing", one + "e {\n" + input + "regions = 1 2; weights = 1 1;\noutputgrid = e.asc; "
                                      "outputtable = none; statcode = 0;\n}\n",
         17, "entity e: key \"writecode\""},
        {"no name", one + "{ outputgrid = e.asc; }\n", 17, "an entity block needs a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        int code = 0;
        // The returned pointer is empty on failure, so the module is gone again before the table
        // check.
        ModulePtr m = Module(c.text, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        // Entry 12 is the first free slot after SetUp's registrations, so a grid left there by a
        // failed entity would show up here.
        EXPECT_FALSE(table[12].HasGridName()) << "a failed entity leaves no grid behind";
    }
}

TEST_F(Superposition, ListedOutOfOrderNamesTheExpectedCode) {
    // Codes 1, 2 and 5 have ranks 1 to 3, so the largest code is 5.
    regionIndex = {0, 1, 2, 0, 0, 3};  // codes 1, 2, 5
    regionCount = 3;
    struct Case {
        std::string regions, message;
    };
    for (const Case& c : std::vector<Case>{
             {"1, 5, 2", "region on position 2 in the region list should have value 2\nbut was read as 5\n"},
             {"1, 3, 5", "region on position 2 was read as 3\nThere is now region"}}) {
        int code = 0;
        // The temporary module is destroyed at once. The console is not cleared between cases, but
        // the two messages differ.
        Module(kHead + "NumberOfEntities = 1;\n" +
                   entity("e", "entityinputgrid = precipitation; regions = " + c.regions + "; weights = 1 1 1;"),
               &code);
        EXPECT_EQ(code, 134);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

TEST_F(Superposition, NoRegionsOrNoFreeEntryStops) {
    regionCount = 0;
    int code = 0;
    // The entity has no inputs; with no regions the set-up stops with code 134 before any input is
    // needed.
    const std::string text = kHead + "NumberOfEntities = 1;\n" + entity("e", "");
    Module(text, &code);
    EXPECT_EQ(code, 134);
    EXPECT_NE(console.str().find("entity: e\nthe set-up has no regions to weight by"), std::string::npos);

    regionCount = 2;
    Raster filler;
    filler.Make(1, 1, 0.0);
    // Fills every table entry from 12 up to the limit, so the output grid finds no free slot and
    // the constructor throws 12.
    for (int e = 12; e < kGridTableLimit; ++e) Put(e, "x", "x" + std::to_string(e), filler.ptr());
    Module(text, &code);
    EXPECT_EQ(code, 12);
    EXPECT_NE(console.str().find("no free grid anymore, allowed number of grids is 1000!"), std::string::npos);
}


// Weights and counts as written: a weight of 1000 changes a unit, one below
// 0 makes a difference; a count below the blocks given switches the blocks
// after it off, a count that is no number or below 0 reads no block (each
// named in a WARNING, as it may be a slip). A count with text glued to it and
// a weight that is no finite number stop the set-up.
TEST_F(Superposition, WeightsAndCountsAsWritten) {
    // Path of the control file that the count warnings name before the line.
    const std::string path = dir.file("run.ctl.intern");
    // Region 1 weighs precipitation by 1.2, so the cell (2, 1) gets 12.
    const std::string e = entity("e", "entityinputgrid = precipitation; regions = 1 2; weights = 1.2 0.8;");
    // Entity f subtracts the raw precipitation from e's output: 12 - 10 = 2 at the cell (2, 1).
    const std::string f = entity("f", "entityinputgrid = e; regions = 1 2; weights = 1 1;\n"
                                      "entityinputgrid = precipitation; regions = 1 2; weights = -1 -1;");
    const struct {
        const char* what;
        std::string text;
        int code;
        // One expected value per entity that is read; an empty list means no entity is built.
        std::vector<double> west;  // the cell (2, 1) of each entity's output: 10 mm of precipitation in region 1
        // A case with an empty message skips the log check.
        std::string message = "";
    } cases[] = {
        {"a weight of 1000", kHead + "NumberOfEntities = 1;\n" +
                                 entity("e", "entityinputgrid = precipitation; regions = 1 2; weights = 1000 0.8;"),
         0, {10000}},
        {"a weight of -1: a difference", kHead + "NumberOfEntities = 2;\n" + e + f, 0, {12, 12 - 10}},
        {"a count below the blocks", kHead + "NumberOfEntities = 1;\n" + e + "\n" + f, 0, {12},
         path + ", line 11, [RegionalSuperposition]: NumberOfEntities = 1: the 1 entity block from here on (f) not "
                "read; the run goes on without it"},
        {"a count of 0", kHead + "NumberOfEntities = 0;\n" + e + f, 0, {},
         path + ", line 5, [RegionalSuperposition]: NumberOfEntities = 0: the 2 entity blocks from here on (e, ...) "
                "not read; the run goes on without them"},
        {"a count that is no number", kHead + "NumberOfEntities = two;\n" + e, 0, {},
         path + ", line 4, [RegionalSuperposition]: NumberOfEntities = two is no number: taken as 0, no entity is "
                "read"},
        {"a count below 0", kHead + "NumberOfEntities = -1;\n", 0, {},
         path + ", line 4, [RegionalSuperposition]: NumberOfEntities = -1, below 0: taken as 0, no entity is read"},
        {"a count with text glued to it", kHead + "NumberOfEntities = 1x;\n" + e, 133, {},
         path + ", line 4, [RegionalSuperposition]: NumberOfEntities \"1x\" is no whole number"},
        {"a weight of nan", kHead + "NumberOfEntities = 1;\n" +
                                entity("e", "entityinputgrid = precipitation; regions = 1 2; weights = nan 0.8;"),
         17, {}, "entity e, inputgrid precipitation: weight \"nan\" is no number!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        int code = 0;
        // A case expected to fail leaves m empty, and the loop goes on after checking the code and
        // the message.
        ModulePtr m = Module(c.text, &code);
        EXPECT_EQ(code, c.code);
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(c.message)) << console.str();
        }
        if (!m) continue;
        // A count below the blocks, a count of 0 and an unreadable count all leave fewer entities
        // than blocks, and the list of values must match.
        ASSERT_EQ(m->entities.size(), c.west.size());
        m->RunStep(StepDate{0, 1, 1, 1, 2000});
        const char* const names[] = {"e", "f"};
        for (size_t k = 0; k < c.west.size(); ++k) {
            double** out = Output(*m, names[k]);
            ASSERT_TRUE(out) << names[k];
            EXPECT_DOUBLE_EQ(out[2][1], c.west[k]) << names[k];
        }
    }
}

}  // namespace
