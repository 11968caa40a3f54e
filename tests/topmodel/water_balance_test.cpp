// The books of the soil side, per subbasin and step: the water input on the
// soil cells equals direct runoff, interflow, base flow and the delayed base
// flow's recharge plus the change of the cell stores (root zone, inactive
// part, drainage and interflow stores) and of the saturated zone (the mean
// deficit over the soil cells). Lake and glacier cells are outside the books.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/topmodel/synthetic_basin.h"

namespace {

using topmodeltest::BasinOptions;
using topmodeltest::SyntheticBasin;

constexpr int kRows = 12, kCols = 12, kSide = 6;
constexpr double kNodata = -9999.0;

struct BalanceCase {
    const char* name;
    bool lakes;      // three lake cells in subbasin 1
    int ice;         // 0 none, 1 one glacier cell (0.5) in subbasin 2, 2 "ice_firn" of zeros
    bool weights;    // "RelCellArea" of 0.25 .. 1
    bool snow;       // snow cover on half the cells: QDsnow takes its share
    bool inactive;   // an inactive soil part of 20 mm, half full
    int infiltration;
};

BasinOptions options_of(const BalanceCase& c) {
    BasinOptions o;
    o.infiltration = c.infiltration;
    if (c.lakes) {
        o.lakes = true;
        o.grids.push_back({"lake_codes", [](int r, int col) { return r == 3 && col <= 3 ? 1.0 : kNodata; }});
        // flat water: no index where the lake lies
        o.noIndex = [](int r, int col) { return r == 3 && col <= 2; };
    }
    if (c.ice == 1) o.grids.push_back({"ice_firn", [](int r, int col) { return r == 2 && col == 9 ? 0.5 : kNodata; }});
    if (c.ice == 2) o.grids.push_back({"ice_firn", [](int, int) { return 0.0; }});
    if (c.weights) o.grids.push_back({"RelCellArea", [](int r, int col) { return 0.25 + 0.25 * ((r + col) % 4); }});
    if (c.snow) o.grids.push_back({"snowstorage_solid", [](int r, int) { return r % 2 ? 25.0 : 0.0; }});
    return o;
}

class Books {
public:
    explicit Books(SyntheticBasin& b) : b_(b), s_(*b.model) {}

    bool Soil(int r, int c) const {
        if (s_.lakeCodes && s_.lakeCodes[r][c] != kNodata) return false;
        return !(s_.iceFirn && s_.iceFirn[r][c] > 0.0);
    }
    double Weight(int r, int c) const { return s_.relCellArea ? s_.relCellArea[r][c] : 1.0; }
    int Subbasin(int r, int c) const { return s_.zoneIndex[static_cast<size_t>(s_.zoneRows[r][c])]; }

    // Stored water per subbasin (weighted mm), the saturated zone included.
    std::vector<double> Stored() const {
        std::vector<double> stored(static_cast<size_t>(s_.zoneCount) + 1, 0.0);
        std::vector<double> soilWeight(stored.size(), 0.0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                if (!Soil(r, c)) continue;
                const double w = Weight(r, c);
                const size_t k = static_cast<size_t>(Subbasin(r, c));
                stored[k] += w * (s_.SB[r][c] * s_.nFK[r][c] + s_.SBia[r][c] * s_.nFKia[r][c] + s_.SUZ[r][c] +
                                  s_.SIF[r][c]);
                soilWeight[k] += w;
            }
        for (size_t k = 1; k < stored.size(); ++k) stored[k] -= soilWeight[k] * s_.meanDeficit[k];
        return stored;
    }
    std::vector<double> Input() const {
        std::vector<double> in(static_cast<size_t>(s_.zoneCount) + 1, 0.0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if (Soil(r, c)) in[static_cast<size_t>(Subbasin(r, c))] += Weight(r, c) * b_.water()[r][c];
        return in;
    }
    // Runoff and recharge of the step, and the whole weight of every subbasin.
    std::vector<double> Output(std::vector<double>& weight) const {
        std::vector<double> out(static_cast<size_t>(s_.zoneCount) + 1, 0.0);
        weight.assign(out.size(), 0.0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const double w = Weight(r, c);
                const size_t k = static_cast<size_t>(Subbasin(r, c));
                out[k] += w * (s_.directRunoff[r][c] + s_.interflowGrid[r][c]);
                weight[k] += w;
            }
        for (size_t k = 1; k < out.size(); ++k) out[k] += weight[k] * (s_.QB[k] + s_.qbbRecharge[k]);
        return out;
    }

private:
    SyntheticBasin& b_;
    infiltrationsmodellklasse& s_;
};

class SoilBooks : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(SoilBooks, CloseEveryStepInEverySubbasin) {
    const BalanceCase& c = GetParam();
    const testsupport::TempDir folder;
    std::unique_ptr<SyntheticBasin> made;
    try {
        made = std::make_unique<SyntheticBasin>(kRows, kCols, kSide, 3, folder.path(), options_of(c));
    } catch (int code) {
        FAIL() << "set-up failed with " << code;
    }
    SyntheticBasin& basin = *made;
    infiltrationsmodellklasse& s = *basin.model;
    if (c.inactive)
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col) {
                s.nFKia[r][col] = 20.0;
                s.SBia[r][col] = 0.5;
            }
    Books books(basin);
    // Showers, then dry hours: the saturated zone rises and falls.
    for (int k = 0; k < 30; ++k) {
        basin.SetInput(k < 12 ? k : k + 100);
        if (k >= 18)
            for (int r = 1; r <= kRows; ++r)
                for (int col = 1; col <= kCols; ++col) basin.water()[r][col] = 0.0;
        const std::vector<double> before = books.Stored();
        const std::vector<double> in = books.Input();
        basin.Step(k);
        std::vector<double> weight;
        const std::vector<double> out = books.Output(weight);
        const std::vector<double> after = books.Stored();
        for (int k2 = 1; k2 <= s.zoneCount; ++k2) {
            const size_t i = static_cast<size_t>(k2);
            const double residual = (in[i] - out[i] - (after[i] - before[i])) / weight[i];
            EXPECT_NEAR(residual, 0.0, 1e-9) << c.name << ": subbasin " << k2 << ", step " << k;
            // Without a glacier model writing its share, the runoff is the soil's own.
            EXPECT_NEAR(s.GetQg()[0][i], s.QD[i] + s.QI[i] + s.QB[i] + s.QBB[i], 1e-12)
                << c.name << ": subbasin " << k2 << ", step " << k;
            ASSERT_TRUE(std::isfinite(s.GetQg()[0][i]));
        }
        if (HasFailure()) return;
    }
}

const BalanceCase kCases[] = {
    {"plain", false, 0, false, false, false, 1},
    {"infiltration off", false, 0, false, false, false, 0},
    {"lake cells", true, 0, false, false, false, 1},
    {"one glacier cell", false, 1, false, false, false, 1},
    {"ice_firn of zeros", false, 2, false, false, false, 1},
    {"cell weights", false, 0, true, false, false, 1},
    {"snowmelt runoff", false, 0, false, true, false, 1},
    {"inactive soil part", false, 0, false, false, true, 1},
    {"inactive soil part, infiltration off", false, 0, false, false, true, 0},
    {"everything", true, 1, true, true, true, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoilBooks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BalanceCase>& i) { return std::to_string(i.index); });

}  // namespace
