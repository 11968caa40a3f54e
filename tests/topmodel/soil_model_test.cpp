// The TOPMODEL soil model in a run inside the test process, checked against
// Beven and Kirkby's exponential store worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "tests/app/app_test_support.h"
#include "topmodel/infiltrationsmodellklasse.h"
#include "topmodel/modell_application.h"

using namespace testsupport;

namespace {

// The recession fixture: 8 cells of one subbasin, index ln(a/tan b) below.
const double kIndex[3][3] = {{6, 7, 8}, {9, 10, 11}, {-9999, 12, 16}};
const double kDt = 60.0;          // minutes
const double kM = 20.0;           // mm
const double kTkorr = 1e-5;
const double kSDini = 0.5;

class SoilRun {
public:
    explicit SoilRun(const std::string& testCase, const std::string& edit = "", const std::string& to = "") {
        control = apptest::copy_test_case(dir, testCase);
        if (!edit.empty()) apptest::replace_text(control, edit, to);
        args = {"tarnuvco64", "run.ctl"};
        for (auto& a : args) argv.push_back(a.data());
    }
    ~SoilRun() {
        if (app.defaults) {
            WorkingFolder here(dir.path());
            app.ClearMemory();
        }
    }
    // Initialises; the code thrown, 0 when none.
    int Init() {
        WorkingFolder here(dir.path());
        try {
            app.init(&log, static_cast<int>(argv.size()), argv.data(), 1);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    infiltrationsmodellklasse& soil() { return *app.infiltrationModel; }
    void Step(long hour) {
        WorkingFolder here(dir.path());
        soil().RunStep(StepDate{0, hour, 1, 1, 2000});
    }

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::string control;
    std::vector<std::string> args;
    std::vector<char*> argv;
    ModellApplication app;
};

double mean_index() {
    double sum = 0.0;
    int n = 0;
    for (const auto& row : kIndex)
        for (double v : row)
            if (v != -9999) {
                sum += v;
                ++n;
            }
    return sum / n;
}

TEST(TopmodelSoil, SetUpIsBevenAndKirkbys) {
    SoilRun run("topmodel_recession");
    ASSERT_EQ(run.Init(), 0) << run.console.str();
    infiltrationsmodellklasse& s = run.soil();
    const double lambdaBar = mean_index();
    // the first deficit: SDini times the usable field capacity, averaged
    double sum = 0.0;
    int cells = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            if (kIndex[r - 1][c - 1] != -9999) {
                sum += kSDini * s.nFK[r][c];
                ++cells;
            }
    const double sBar = sum / cells;
    EXPECT_NEAR(s.meanTopIndex[1], lambdaBar, 1e-12);
    EXPECT_NEAR(s.meanDeficit[1], sBar, 1e-9);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            const double lambda = kIndex[r - 1][c - 1];
            if (lambda == -9999) continue;
            EXPECT_NEAR(s.SD[r][c], sBar + kM * (lambdaBar - lambda), 1e-9) << r << "," << c;
        }
    // T0 = 6e7 dt Tkorr mm per step
    const double T0 = 6e7 * kDt * kTkorr;
    EXPECT_NEAR(s.QB[1], T0 * std::exp(-lambdaBar) * std::exp(-sBar / kM), 1e-12 * s.QB[1]);
    EXPECT_NEAR(s.GetQg()[0][1], s.QB[1], 1e-15);  // no interflow store to start with
}

// Without input, drainage and capillary exchange the mean deficit grows by
// the base flow alone: an explicit Euler step of dS/dt = Q0 exp(-(S - S0)/m),
// whose solution is Q(t) = Q0 / (1 + Q0 t / m).
TEST(TopmodelSoil, RecessionFollowsTheExponentialStore) {
    SoilRun run("topmodel_recession");
    ASSERT_EQ(run.Init(), 0) << run.console.str();
    infiltrationsmodellklasse& s = run.soil();
    const double Q0 = s.QB[1];
    ASSERT_LE(Q0 / kM, 0.02);
    double previousDeficit = s.meanDeficit[1];
    const double lambdaBar = mean_index();
    for (int k = 0; k < 300; ++k) {
        run.Step(k % 24);
        // QB of the step comes from the deficit of the step before
        EXPECT_NEAR(s.meanDeficit[1], previousDeficit + s.QB[1], 1e-12 * previousDeficit);
        const double continuous = Q0 / (1.0 + Q0 * k / kM);
        EXPECT_NEAR(s.QB[1], continuous, 0.02 * continuous) << "step " << k;
        // saturated cells: exactly those with lambda >= mean + S/m
        int saturated = 0, expected = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) {
                const double lambda = kIndex[r - 1][c - 1];
                if (lambda == -9999) continue;
                saturated += s.SD[r][c] <= 0.0;
                expected += lambda >= lambdaBar + previousDeficit / kM;
            }
        EXPECT_EQ(saturated, expected);
        previousDeficit = s.meanDeficit[1];
    }
}

}  // namespace

namespace {

// Water of subbasin k in the soil: root zone, drainage and interflow stores
// as cell means, less the mean saturation deficit (mm).
double soil_water(infiltrationsmodellklasse& s, int k) {
    double sum = 0.0;
    int cells = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            if (s.zoneRows[r][c] == -9999 || s.zoneIndex[static_cast<int>(s.zoneRows[r][c])] != k) continue;
            sum += s.SB[r][c] * s.nFK[r][c] + s.SUZ[r][c] + s.SIF[r][c] + s.SBia[r][c] * s.nFKia[r][c];
            ++cells;
        }
    return sum / cells - s.meanDeficit[static_cast<size_t>(k)];
}

double subbasin_mean(infiltrationsmodellklasse& s, double** grid, int k) {
    double sum = 0.0;
    int cells = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            if (s.zoneRows[r][c] == -9999 || s.zoneIndex[static_cast<int>(s.zoneRows[r][c])] != k) continue;
            sum += grid[r][c];
            ++cells;
        }
    return sum / cells;
}

// Every step, every subbasin: input = runoff formed + change of the soil's
// water, from a dry spell through rain that saturates the soil and ponds it
// (infiltration excess, macropores, interflow overflow, delayed base flow).
TEST(TopmodelSoil, EveryStepBalancesInEverySubbasin) {
    SoilRun run("topmodel_basin");
    ASSERT_EQ(run.Init(), 0) << run.console.str();
    infiltrationsmodellklasse& s = run.soil();
    ASSERT_NE(s.waterInput, nullptr);
    const double inputs[] = {0.0, 0.5, 3.0, 12.0, 40.0, 40.0, 8.0, 0.0, 0.0, 25.0, 0.0, 0.0};
    std::vector<double> input(10, 0.0);
    bool excessSeen = false;
    for (size_t step = 0; step < sizeof inputs / sizeof inputs[0]; ++step) {
        SCOPED_TRACE(step);
        double before[3] = {0, soil_water(s, 1), soil_water(s, 2)};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                if (s.zoneRows[r][c] != -9999) s.waterInput[r][c] = inputs[step] * (1.0 + 0.1 * c);
        double P[3] = {0, subbasin_mean(s, s.waterInput, 1), subbasin_mean(s, s.waterInput, 2)};
        run.Step(static_cast<long>(step));
        for (int k = 1; k <= 2; ++k) {
            const double formed = subbasin_mean(s, s.directRunoff, k) + subbasin_mean(s, s.interflowGrid, k) +
                                  s.QB[static_cast<size_t>(k)] + s.qbbRecharge[static_cast<size_t>(k)];
            EXPECT_NEAR(P[k], formed + soil_water(s, k) - before[k], 1e-9 * (1.0 + P[k])) << "subbasin " << k;
        }
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                if (s.zoneRows[r][c] != -9999) {
                    EXPECT_GE(s.SUZ[r][c], 0.0);
                    EXPECT_GE(s.SIF[r][c], 0.0);
                    EXPECT_LE(s.SB[r][c], 1.0);
                    excessSeen = excessSeen || s.infiltrationExcessGrid[r][c] > 0.0;
                }
    }
    EXPECT_TRUE(excessSeen) << "the rain never exceeded the infiltration capacity";
}

}  // namespace

namespace {

// Listed codes 1 and 3 for subbasins 1, 2, 3: subbasin 2 takes the converted
// values of subbasin 1, subbasin 3 its own; the conversions into model units.
TEST(TopmodelSoil, ParameterTableFillsGapsAndConverts) {
    SoilRun run("topmodel_basin");
    apptest::replace_text(run.dir.file("zones.asc"), "-9999 2 2", "-9999 2 3");
    apptest::replace_text(run.dir.file("flow_times.asc"), "-9999 3600 7200", "-9999 3600 3600");
    apptest::replace_text(run.control, "1 2     codes\n0.02 0.03   m (m)\n1e-5 2e-5   Tkorr\n1 1         Kkorr\n2 3         k_ELS_QD (h)",
                          "1 3     codes\n0.02 0.03   m (m)\n1e-5 2e-5   Tkorr\n1 1         Kkorr\n0.0005 3   k_ELS_QD (h)");
    ASSERT_EQ(run.Init(), 0) << run.console.str();
    const SoilModelParameters& p = run.soil().p;
    ASSERT_EQ(run.soil().zoneCount, 3);
    EXPECT_EQ(p.m[1], 20.0);
    EXPECT_EQ(p.m[2], 20.0);
    EXPECT_EQ(p.m[3], 30.0);
    EXPECT_EQ(p.Tkorr[2], 1e-5);
    // hours to minutes; below 0.001 h one hour
    EXPECT_EQ(p.k_ELS_QD[1], 60.0);
    EXPECT_EQ(p.k_ELS_QD[3], 180.0);
    // held as the factor of one 60-minute step
    EXPECT_DOUBLE_EQ(p.k_ELS_QI[3], std::exp(-60.0 / 300.0));
    // per hour at a 60-minute step: unchanged
    EXPECT_DOUBLE_EQ(p.alpha[3], 0.01);
    EXPECT_DOUBLE_EQ(p.Pgrenz[3], 5.0);
    EXPECT_EQ(run.soil().codes[2], 2.0);
}

// What the table means where a slip may hide behind it, taken with a WARNING
// naming the line: a codes line starting above the smallest code lists the
// smallest subbasin before it (each line's first value is its), and a storage
// constant below 0 is one of 60 minutes, as any below 0.001 hours.
TEST(TopmodelSoil, ParameterTableValuesTakenWithAWarning) {
    const struct {
        const char* value;
        std::string from, to;
        double m1, m2, kQD1;  // m in mm, k_ELS_QD in minutes, subbasins 1 and 2
        std::string warning;
    } cases[] = {
        {"a codes line of the largest code alone", "1 2     codes", "2     codes", 20.0, 30.0, 120.0,
         "line 256, [soil_model]: the line of codes for soil_model starts with 2, above the smallest subbasin code 1: "
         "subbasin 1 is read as listed before it, so every line gives its first value to subbasin 1 and its second "
         "to subbasin 2"},
        {"a negative storage constant", "2 3         k_ELS_QD (h)", "-2 3         k_ELS_QD (h)", 20.0, 30.0, 60.0,
         "line 260, [soil_model]: k_ELS_QD[1] = -2 hours lies below 0: it is taken as a storage constant of 60 "
         "minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SoilRun run("topmodel_basin", c.from, c.to);
        ASSERT_EQ(run.Init(), 0) << run.console.str();
        const SoilModelParameters& p = run.soil().p;
        EXPECT_EQ(p.m[1], c.m1);
        EXPECT_EQ(p.m[2], c.m2);
        EXPECT_EQ(p.k_ELS_QD[1], c.kQD1);
        EXPECT_EQ(p.k_ELS_QD[2], 180.0);
        EXPECT_NE(run.console.str().find(c.warning), std::string::npos) << run.console.str();
    }
}

}  // namespace

namespace {

// Lake cells (any lake code, 0 included) stay out of the soil computation;
// the ponding limit turns into mm where it is given, nodata stays nodata, and
// method 2 lowers the elevation model by it on lake cells only.
TEST(TopmodelSoil, LakeCellsAndPondingLimit) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        SoilRun run("topmodel_basin");
        const std::string header = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
        write_file(run.dir.file("lakes.asc"), header + "-9999 -9999 -9999\n-9999 0 -9999\n-9999 -9999 -9999\n");
        write_file(run.dir.file("ponding.asc"), header + "0.5 0.5 0.5\n0.5 0.3 -9999\n-9999 0.5 0.5\n");
        write_file(run.dir.file("pond_top.asc"), header + "0 0 0\n0 0 0\n-9999 0 0\n");
        apptest::replace_text(run.control, "[standard_grids]\n6\n",
                              "[standard_grids]\n9\n$inputs//lakes.asc lake_codes 0\n"
                              "$inputs//ponding.asc max_ponding_storage 0\n$inputs//pond_top.asc ponding_storage_top 0\n");
        apptest::append_text(run.control, "[lake_model]\n1\n" + std::to_string(method) + "\n");
        ASSERT_EQ(run.Init(), 0) << run.console.str();
        infiltrationsmodellklasse& s = run.soil();
        EXPECT_EQ(s.maxPonding[2][2], 300.0);
        EXPECT_EQ(s.maxPonding[1][1], 500.0);
        EXPECT_EQ(s.maxPonding[2][3], -9999.0);
        double** dem = (*s.gridTable)[2].grid;
        EXPECT_DOUBLE_EQ(dem[2][2], method == 2 ? 300.0 - 0.3 : 300.0);
        EXPECT_EQ(dem[1][1], 320.0);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                if (s.zoneRows[r][c] != -9999) s.waterInput[r][c] = 5.0;
        run.Step(0);
        EXPECT_EQ(s.SD[2][2], 0.0);
        EXPECT_EQ(s.SB[2][2], 1.0);
        EXPECT_EQ(s.directRunoff[2][2], 0.0);
        EXPECT_GT(s.SD[1][1], 0.0);
    }
}

}  // namespace
