// The mirror of the solid storage in the layered snow stacks and the dump
// check, on synthetic stacks of three layers (the soil side that owns them
// comes later).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "tests/snow/snow_fixture.h"
#include "tests/support/scratch.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;

namespace {

using snowtest::kHour;

// Stacks of levels 0..3 per cell, registered as the soil side would.
class LayeredCatchment : public SnowCatchment {
public:
    LayeredCatchment(int nrows, int ncols, const SnowSection& section,
                     const std::function<void(SnowCatchment&)>& prepare = {})
        : SnowCatchment(nrows, ncols) {
        if (prepare) prepare(*this);
        solid = Stack("SnowWaterEquivalentSolid", 0.0);
        liquid = Stack("SnowWaterEquivalentLiquid", 0.0);
        thickness = Stack("SnowLayerThickness", -9999.0);
        density = Stack("SnowDensity", -9999.0);
        upper = Add("upperIndexSnow", 4.0);
        Control(section.Text());
        int code = 0;
        snow = Make(code);
        EXPECT_EQ(code, 0) << Console();
        SnowLayerGeometry g;
        g.layerCount = 3;
        g.thickness = {0.0, 0.1, 0.2, 0.3};
        g.density = {0.0, 100.0, 200.0, 300.0};
        snow->SetSnowLayerGeometry(g);
        snow->SetLayeredSnow(true, nullptr, 0.0);
    }
    ~LayeredCatchment() {
        if (snow) snow->Cleanup();
    }
    double*** Stack(const std::string& name, double value) {
        cells.emplace_back(static_cast<size_t>((nrows + 1) * (ncols + 1) * 4), value);
        pointers.emplace_back(static_cast<size_t>((nrows + 1) * (ncols + 1)), nullptr);
        rowPointers.emplace_back(static_cast<size_t>(nrows + 1), nullptr);
        for (int r = 0; r <= nrows; ++r) {
            for (int c = 0; c <= ncols; ++c)
                pointers.back()[static_cast<size_t>(r * (ncols + 1) + c)] =
                    cells.back().data() + static_cast<size_t>((r * (ncols + 1) + c) * 4);
            rowPointers.back()[static_cast<size_t>(r)] = pointers.back().data() + r * (ncols + 1);
        }
        int entry = table->FreeEntry();
        GridEntry& e = (*table)[entry];
        e.stack = rowPointers.back().data();
        e.levelCount = 3;
        e.fileName = name;
        e.gridName = name;
        return rowPointers.back().data();
    }
    void Layers(int c, std::vector<double> s, std::vector<double> l, double u) {
        for (int i = 0; i <= 3; ++i) {
            solid[1][c][i] = s[static_cast<size_t>(i)];
            liquid[1][c][i] = l[static_cast<size_t>(i)];
        }
        upper[1][c] = u;
    }

    double*** solid;
    double*** liquid;
    double*** thickness;
    double*** density;
    double** upper;
    std::unique_ptr<schneemodellklasse> snow;

private:
    std::deque<std::vector<double>> cells;
    std::deque<std::vector<double*>> pointers;
    std::deque<std::vector<double**>> rowPointers;
};

class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) {
        char* here = getcwd(nullptr, 0);
        saved_ = here ? here : testsupport::scratch_root();
        std::free(here);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~WorkingDirectory() { (void)chdir(saved_.c_str()); }

private:
    std::string saved_;
};

}  // namespace

// Snow fills the lowest free layer up to its capacity (density x free
// thickness) and the rest goes upwards; removing takes from the top, and more
// than the stack holds empties every layer and leaves the index at n + 1.
TEST(SnowLayers, SolidChangesFillAndEmptyTheStack) {
    LayeredCatchment m(1, 1, SnowSection());
    schneemodellklasse& snow = *m.snow;
    double* S = m.solid[1][1];
    double* H = m.thickness[1][1];
    double* D = m.density[1][1];

    snow.UpdateSnowLayers(1, 1, true, 1.0, 100.0, 0.0, -5.0);
    EXPECT_EQ(S[0], 0.0) << "the skip flag changes nothing";
    EXPECT_EQ(m.upper[1][1], 4.0);

    snow.UpdateSnowLayers(1, 1, false, 0.5, 200.0, 0.0, -5.0);
    EXPECT_DOUBLE_EQ(S[3], 90.0);
    EXPECT_DOUBLE_EQ(H[3], 0.3);
    EXPECT_DOUBLE_EQ(D[3], 0.3);
    EXPECT_DOUBLE_EQ(S[2], 10.0);
    EXPECT_DOUBLE_EQ(H[2], 0.05);
    EXPECT_DOUBLE_EQ(D[2], 0.2);
    EXPECT_EQ(S[1], 0.0);
    EXPECT_DOUBLE_EQ(S[0], 100.0);
    EXPECT_EQ(m.upper[1][1], 2.0);

    snow.UpdateSnowLayers(1, 1, false, 1.0, -15.0, 0.0, -5.0);
    EXPECT_EQ(S[2], 0.0);
    EXPECT_EQ(H[2], -9999.0);
    EXPECT_DOUBLE_EQ(S[3], 85.0);
    EXPECT_NEAR(H[3], 85.0 / 0.3 / 1000.0, 1e-15);
    EXPECT_DOUBLE_EQ(S[0], 85.0);
    EXPECT_EQ(m.upper[1][1], 3.0);

    m.liquid[1][1][3] = 2.0;
    snow.UpdateSnowLayers(1, 1, false, 1.0, -500.0, 0.0, -5.0);
    EXPECT_EQ(S[3], 0.0);
    EXPECT_EQ(S[0], 0.0);
    EXPECT_EQ(m.liquid[1][1][0], 2.0) << "the liquid water of emptied layers is released";
    EXPECT_EQ(m.upper[1][1], 4.0);
}

// The cell step mirrors melt in the stack and collects it in level 0 of the
// liquid stack.
TEST(SnowLayers, MeltLeavesTheStackAndIsCollected) {
    LayeredCatchment m(1, 1, SnowSection());
    m.Layers(1, {30.0, 0.0, 0.0, 30.0}, {0.0, 0.0, 0.0, 0.0}, 3.0);
    m.Set("snowstorage_solid", 30.0);
    m.Set("temperature", 5.0);
    m.snow->RunStep(kHour);
    EXPECT_DOUBLE_EQ(m.solid[1][1][3], 30.0 - 0.625);
    EXPECT_DOUBLE_EQ(m.solid[1][1][0], 30.0 - 0.625);
    EXPECT_DOUBLE_EQ(m.liquid[1][1][0], 0.625);
}

// A filled layer above an empty one, or liquid water without solid water,
// writes the cell's inputs and states into a dump file named after the faults.
TEST(SnowLayers, InconsistentStacksAreDumped) {
    SnowSection section;
    LayeredCatchment m(1, 3, section);
    m.Layers(1, {8.0, 5.0, 0.0, 3.0}, {0.0, 0.0, 0.0, 0.0}, 1.0);
    m.Layers(2, {9.0, 5.0, 0.0, 4.0}, {0.0, 0.0, 1.0, 0.0}, 1.0);
    m.Layers(3, {6.0, 1.0, 2.0, 3.0}, {0.0, 0.5, 0.0, 0.0}, 1.0);  // consistent
    m.Set("temperature", -5.0);
    m.Set("snowstorage_solid", 8.0);
    m.snow->SetDumpOptions(true, false, false, 0);
    {
        WorkingDirectory here(m.dir.path());
        m.snow->RunStep(kHour);
    }
    const std::string first = m.dir.file("MPI_0_swes(1)_dump_row_1_col_1_2023011012.dmp");
    const std::string second = m.dir.file("MPI_0_swes(1)_swel(2)_dump_row_1_col_2_2023011012.dmp");
    ASSERT_TRUE(testsupport::file_exists(first));
    ASSERT_TRUE(testsupport::file_exists(second));
    EXPECT_FALSE(testsupport::file_exists(m.dir.file("MPI_0_swes(1)_dump_row_1_col_3_2023011012.dmp")));
    EXPECT_EQ(m.snow->dumpCount, 2);

    // 4 stacks of 4 levels, the upper index, 6 cell values, 1 land-use layer,
    // elevation and input: 26 doubles, then 5 dates of 4 bytes.
    const std::string bytes = testsupport::read_file(first);
    ASSERT_EQ(bytes.size(), 26 * sizeof(double) + 5 * sizeof(std::int32_t));
    double values[26];
    std::memcpy(values, bytes.data(), sizeof values);
    const double expected[] = {8, 5, 0, 3, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    EXPECT_EQ(values[16], 1.0);   // upper index
    EXPECT_EQ(values[18], 8.0);   // solid storage
    EXPECT_EQ(values[21], -5.0);  // air temperature
    EXPECT_EQ(values[24], 300.0);  // elevation
    std::int32_t date[5];
    std::memcpy(date, bytes.data() + sizeof values, sizeof date);
    const std::int32_t stamp[] = {0, 12, 10, 1, 2023};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(date[i], stamp[i]);
}

TEST(SnowLayers, DumpLimitsAndTheStopAfterADump) {
    SnowSection section;
    {
        LayeredCatchment m(1, 3, section);
        for (int c = 1; c <= 3; ++c) m.Layers(c, {8.0, 5.0, 0.0, 3.0}, {0.0, 0.0, 0.0, 0.0}, 1.0);
        m.Set("temperature", -5.0);
        m.snow->SetDumpOptions(true, false, true, 2);
        WorkingDirectory here(m.dir.path());
        m.snow->RunStep(kHour);
        EXPECT_TRUE(testsupport::file_exists("MPI_0_swes(1)_dump_row_1_col_2_2023011012.dmp"));
        EXPECT_FALSE(testsupport::file_exists("MPI_0_swes(1)_dump_row_1_col_3_2023011012.dmp"));
        EXPECT_EQ(m.snow->dumpCount, 3);
        const std::string log = m.Console();
        EXPECT_NE(log.find("-repairAfterDump active!"), std::string::npos) << "after the first of two";
        EXPECT_NE(log.find("with maxDumpFiles=2 active! --------\n\n 2 has now be written."), std::string::npos);
    }
    {
        LayeredCatchment m(1, 3, section);
        for (int c = 2; c <= 3; ++c) m.Layers(c, {8.0, 5.0, 0.0, 3.0}, {0.0, 0.0, 0.0, 0.0}, 1.0);
        m.Set("temperature", -5.0);
        m.Set("snowstorage_solid", 8.0);
        m.snow->SetDumpOptions(true, true, false, 0);
        WorkingDirectory here(m.dir.path());
        int code = 0;
        try {
            m.snow->RunStep(kHour);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 199);
        EXPECT_NE(m.Console().find("Snowm odel: command line option -closeAfterDump active!"), std::string::npos);
        EXPECT_TRUE(testsupport::file_exists("MPI_0_swes(1)_dump_row_1_col_2_2023011012.dmp"));
        EXPECT_EQ(m.Grid("days_snow")[1][3], 1.0 / 24.0) << "the loop ends in order: later cells are computed";
    }
}

// After the slides every cell's stack holds its solid storage again: the top
// cell lost 4 mm from its lowest layer, the cell below took them up.
TEST(SnowLayers, SlidesAreMirroredInTheStacks) {
    SnowSection s;
    s.method = "8";
    LayeredCatchment m(2, 1, s, [](SnowCatchment& c) {
        for (int k = 1; k <= 4; ++k) c.Add("slidefraction" + std::to_string(k), 0.25);
        c.Add("slope_angle", 0.0)[1][1] = 35.0;
        c.Grid("[elevation_model]")[1][1] = 900.0;
    });
    ASSERT_TRUE(m.snow);
    m.Set("temperature", -5.0);
    m.Grid("snowstorage_solid")[1][1] = 400.0;
    m.solid[1][1][3] = m.solid[1][1][0] = 400.0;
    m.upper[1][1] = 3.0;
    m.snow->RunStep(kHour);
    m.snow->EndStep(kHour);
    for (int r = 1; r <= 2; ++r) {
        SCOPED_TRACE(r);
        EXPECT_NEAR(m.solid[r][1][0], m.Grid("snowstorage_solid")[r][1], 1e-12);
        EXPECT_NEAR(m.solid[r][1][3], r == 1 ? 396.0 : 4.0, 1e-12);
    }
}

// Removing solid water keeps the stack's water: what leaves the solid layers
// is what was asked (or all they hold), the liquid water of emptied layers
// goes to level 0 and level 0 stays the sum. A stray index 0 reads as the top
// layer: starting on the sum entry would lose the removal and level 0's water.
TEST(SnowLayers, RemovalKeepsTheStackWaterWhateverTheUpperIndex) {
    LayeredCatchment m(1, 1, SnowSection());
    schneemodellklasse& snow = *m.snow;
    for (const double U : {0.0, 1.0, 2.0, 3.0})
        for (const double removal : {5.0, 10.0, 25.0, 45.0, 500.0}) {
            SCOPED_TRACE("U " + std::to_string(U) + ", removal " + std::to_string(removal));
            double* S = m.solid[1][1];
            double* L = m.liquid[1][1];
            double before = 2.0, solid = 0.0;
            L[0] = 2.0;
            for (int k = 1; k <= 3; ++k) {
                const bool filled = k >= std::max(U, 1.0);
                S[k] = filled ? 10.0 * k : 0.0;
                L[k] = filled ? 1.0 : 0.0;
                m.density[1][1][k] = filled ? 0.1 * k : -9999.0;
                m.thickness[1][1][k] = filled ? (S[k] + L[k]) / m.density[1][1][k] / 1000.0 : -9999.0;
                before += S[k] + L[k];
                solid += S[k];
            }
            S[0] = solid;
            m.upper[1][1] = U;
            snow.UpdateSnowLayers(1, 1, false, 0.5, -2.0 * removal, 0.0, -5.0);
            double after = 0.0, sum = 0.0;
            int top = 4;
            for (int k = 3; k >= 1; --k) {
                after += S[k] + L[k];
                sum += S[k];
                if (S[k] > 0.0) top = k;
                EXPECT_GE(S[k], 0.0);
            }
            after += L[0];
            EXPECT_NEAR(after, before - std::min(removal, solid), 1e-12);
            EXPECT_DOUBLE_EQ(S[0], sum);
            EXPECT_EQ(m.upper[1][1], top);
            if (top <= 3) {
                EXPECT_NEAR(m.thickness[1][1][top], (S[top] + L[top]) / m.density[1][1][top] / 1000.0, 1e-15);
            }
        }
}
