// Lakes: the waterlevel-volume table of a bowl against numpy, the level and
// volume conversions, the ponding water of the lake cells, the spreading of a
// model step's vertical balance over the routing sub-steps, the failures.
#include <algorithm>
#include <cmath>

#include "gridio/grid_buffer.h"
#include "tests/routing/reservoir_fixture.h"

using namespace testsupport;
using namespace reservoir_test;

namespace {

constexpr double kCell = 10.0;  // m
constexpr int kLakeCode = 5;

// An n x n lake, all of it in subbasin 20, elevation from the callback, every
// cell's top at `top`.
struct Lake {
    Scratch x;
    int n;
    GridBuffer codes, maxPonding, ponding, zones, elevation, precipitation, evaporation;
    std::vector<ValidColumnRange> valid;
    std::vector<double> tracerCells;
    std::vector<double*> tracerColumns;
    std::vector<double**> tracerRows;
    SP_class s;

    template <typename Elevation>
    Lake(int n, double top, Elevation e, int tracers = 0)
        : n(n),
          codes(n, n, kLakeCode),
          maxPonding(n, n),
          ponding(n, n),
          zones(n, n, 20.0),
          elevation(n, n),
          precipitation(n, n),
          evaporation(n, n),
          valid(static_cast<size_t>(n) + 1) {
        for (int r = 1; r <= n; ++r) {
            valid[r].first = 1;
            valid[r].last = n;
            for (int c = 1; c <= n; ++c) {
                elevation.rows()[r][c] = e(r, c);
                maxPonding.rows()[r][c] = (top - e(r, c)) * 1000.0;
            }
        }
        // One tracer level per cell is enough: level 0 is the one lakes use.
        tracerCells.assign(static_cast<size_t>(n + 1) * (n + 1), 0.0);
        tracerColumns.assign(static_cast<size_t>(n + 1) * (n + 1), nullptr);
        tracerRows.assign(static_cast<size_t>(n) + 1, nullptr);
        for (int r = 0; r <= n; ++r) {
            for (int c = 0; c <= n; ++c) tracerColumns[r * (n + 1) + c] = &tracerCells[r * (n + 1) + c];
            tracerRows[r] = &tracerColumns[r * (n + 1)];
        }
        ReservoirContext c = x.Context();
        c.lakesOn = 1;
        c.ncols = c.nrows = n;
        c.cellsize = kCell;
        c.validColumns = valid.data();
        c.tracerCount = tracers;
        s.SetContext(c);
        LakeGrids g;
        g.lakeCodes = codes.rows();
        g.maxPonding = maxPonding.rows();
        g.ponding = ponding.rows();
        g.zones = zones.rows();
        g.elevation = elevation.rows();
        g.precOnLakes = precipitation.rows();
        g.transpiration = evaporation.rows();
        g.tracerStorage.assign(static_cast<size_t>(tracers) + 1, tracerRows.data());
        s.BindLakeGrids(g, 0);
    }

    // The water of the lake cells, m3.
    double PondedVolume() {
        double v = 0.0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                if (codes.rows()[r][c] == kLakeCode) v += ponding.rows()[r][c] * kCell * kCell / 1000.0;
        return v;
    }

    int Build(double V0 = 0.0) {
        const std::string text = element("", V0, "lake.txt");
        try {
            s.ReadElement(kLakeCode, text, 0, text.size());
            s.BuildLakeTable();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // The elevations as a python list, row order.
    std::string ElevationList() {
        std::ostringstream out;
        out.precision(17);
        out << "[";
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) out << elevation.rows()[r][c] << ",";
        out << "]";
        return out.str();
    }
};

// A bowl: bottom 100 m in the middle, rising to the top at the corners.
auto bowl(int n, double depth) {
    return [n, depth](int r, int c) {
        const double m = (n + 1) / 2.0;
        const double d2 = (r - m) * (r - m) + (c - m) * (c - m);
        return 100.0 + depth * d2 / (2.0 * (m - 1) * (m - 1));
    };
}

}  // namespace

// Depths of 2.5 m (1 cm steps) and 20 m (1, 2 and 5 cm steps): the table
// file byte for byte as numpy computes it.
TEST(Lake, TablesOfABowlAgainstNumpy) {
    struct Case {
        double depth;
        size_t entries;
    } cases[] = {{2.5, 251}, {20.0, 400 + 500 + 120 + 1}};
    for (const Case& c : cases) {
        const int n = 21;
        Lake lake(n, 100.0 + c.depth, bowl(n, c.depth));
        ASSERT_EQ(lake.Build(), 0) << lake.x.console.str();
        ASSERT_EQ(lake.s.levelTable.size(), c.entries);
        EXPECT_EQ(lake.s.levelTable.front(), 100.0 + c.depth);
        EXPECT_EQ(lake.s.levelTable.back(), 100.0);
        EXPECT_EQ(lake.s.volumeTable.back(), 0.0);
        std::ostringstream py;
        py.precision(17);
        py << "import numpy as np, math\ne=np.array(" << lake.ElevationList() << ")\n"
           << "o=e.max()+0.0; o=" << 100.0 + c.depth << "; t=e.min(); g=o-t\n"
           << "if g<4: N=[max(1,math.trunc(g/0.01)),0,0]\n"
              "elif g<14: N=[400,math.trunc((g-4)/0.02),0]\n"
              "else: N=[400,500,math.ceil((g-14)/0.05)]\n"
              "W=[o-0.01*i for i in range(N[0])]+[o-4-0.02*i for i in range(N[1])]+[o-14-0.05*i for i in range(N[2])]"
              "+[t]\n"
              "V=[float(np.sum(np.where(e<w,(w-e)*100.0,0.0))) for w in W[:-1]]+[0.0]\n"
              "import sys\nsys.stdout.write('waterlevel-volume-table lake 5\\nLevel[m a.s.l.]\\tVolume[m^3]\\n'"
              "+''.join('%g\\t%g\\n'%(w,v) for w,v in zip(W,V)))\n";
        RunResult run = run_program({system_python(), "-c", py.str()}, "", "", 60);
        if (run.exitCode != 0) GTEST_SKIP() << "python3-numpy is missing: " << run.output;
        EXPECT_EQ(read_file(lake.x.dir.file("W_V_Table_05.dat")), run.output) << c.depth;
    }
}

TEST(Lake, LevelAndVolume) {
    const int n = 21;
    Lake lake(n, 102.5, bowl(n, 2.5), 1);
    ASSERT_EQ(lake.Build(), 0);
    const std::vector<double>& V = lake.s.volumeTable;
    const std::vector<double>& W = lake.s.levelTable;
    for (double v : {1.0, 1234.5, 0.5 * V[0], V[1], 0.999 * V[0]}) {
        const double level = lake.s.LevelFromVolume(v);
        EXPECT_NEAR(lake.s.VolumeFromLevel(level), v, 1e-9 * V[0]) << v;
    }
    for (size_t i = 0; i < W.size(); i += 37) EXPECT_NEAR(lake.s.LevelFromVolume(V[i]), W[i], 1e-12) << i;
    EXPECT_GT(lake.s.LevelFromVolume(1.2 * V[0]), W[0]) << "above the table: extrapolated";

    // Setting a volume fills the cells below its level and leaves storage alone.
    lake.s.storage = {777.0, 3.0};
    const double flooded = lake.s.SetLakeVolume(0.5 * V[0]);
    const double level = lake.s.waterLevel;
    EXPECT_NEAR(level, lake.s.LevelFromVolume(0.5 * V[0]), 0.0);
    double wet = 0.0, volume = 0.0;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            const double e = lake.elevation.rows()[r][c];
            const double p = lake.ponding.rows()[r][c];
            EXPECT_DOUBLE_EQ(p, level > e ? (level - e) * 1000.0 : 0.0);
            EXPECT_EQ(*lake.tracerRows[r][c], level > e ? 3.0 : 0.0);
            wet += p > 0.0;
            volume += p * kCell * kCell / 1000.0;
        }
    EXPECT_EQ(flooded, wet);
    EXPECT_EQ(lake.s.storage[0], 777.0);
    // The ponding water holds the volume set.
    EXPECT_NEAR(volume, 0.5 * V[0], 1e-12 * V[0]);
    std::vector<double> row(2);
    EXPECT_EQ(lake.s.LakeVolumeFromPonding(row), wet);
    EXPECT_NEAR(row[0], volume, 1e-9 * volume);
    EXPECT_NEAR(row[1], 3.0, 1e-12);

    EXPECT_EQ(lake.s.SetLakeVolume(0.0), 0.0) << "empty: every cell dry";
    EXPECT_EQ(lake.s.waterLevel, 100.0);
    EXPECT_EQ(lake.s.SetLakeVolume(1.1 * V[0]), n * n) << "over the top: every cell wet";

    // Starting from the ponding water: the C0 values and the plain tracer sums.
    lake.s.SetLakeVolume(0.5 * V[0]);
    lake.s.storage = {1.0, 2.0};
    lake.s.InitVolumeFromPonding();
    EXPECT_NEAR(lake.s.storage[0], volume, 1e-9 * volume);
    EXPECT_DOUBLE_EQ(lake.s.storage[1], (2.0 + 3.0 * wet) / lake.s.storage[0]);
}

// A flat lake (every cell at 100 m) with the step's rain already in its
// ponding water: with K' = 4 the first sub-step takes three quarters of it
// out again and each later one gives a quarter back.
TEST(Lake, VerticalBalanceSpreadOverTheSubSteps) {
    const int n = 4;
    const double a = kCell * kCell;
    for (int K : {1, 4}) {
        Lake lake(n, 102.0, [](int, int) { return 100.0; });
        ASSERT_EQ(lake.Build(), 0);
        write_file(lake.x.dir.file("rules.ctl"), "[abstraction_rule_reservoir_5]\n2\n0 0\n1e12 0\n");
        std::FILE* f = std::fopen(lake.x.dir.file("rules.ctl").c_str(), "r");
        lake.s.ReadRuleSection(f);
        std::fclose(f);
        const double start = 0.5 * n * n * a;  // 0.5 m of water
        const double rain = 40.0;              // mm in the model step
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                lake.ponding.rows()[r][c] = 500.0 + rain;
                lake.precipitation.rows()[r][c] = rain;
            }
        const double total = rain / 1000.0 * n * n * a;
        for (int k = 0; k < K; ++k) {
            double inflow[1] = {0.0};
            double* input[1] = {inflow};
            lake.s.RunSubStep(nullptr, input, inflow, nullptr, 0, 60.0 / K, 0.0, 0.0, 2001, 1, 1, 1, 0, K, k, K);
            EXPECT_NEAR(lake.s.storage[0], start + total * (k + 1) / K, 1e-6) << "K' " << K << " k " << k;
            EXPECT_NEAR(lake.s.Term(SP_class::kPREC).m3, total / K, 1e-9);
            EXPECT_EQ(lake.s.area, n * n * a);
            EXPECT_NEAR(lake.s.waterLevel, 100.0 + lake.s.storage[0] / (n * n * a), 1e-9);
        }
    }
}

// A cell the lake flooded whose whole pond the step's evaporation took (a
// shallow edge, a lake of a few millimetres) still books its rain and its
// evaporation: the lake loses that pond through them, and the balance error
// stays 0. The ponds as the soil side leaves them: a flooded cell's with the
// rain in and the evaporation out, a dry cell's with the rain alone.
TEST(Lake, APondEvaporatedWholeIsBooked) {
    const int n = 2;
    const double a = kCell * kCell;
    const double rain = 0.1, evaporation = 0.5;  // mm in the step on every cell
    struct Case {
        const char* name;
        double upper;  // the elevation of the second row's cells (the first row's: 100 m)
        double level;  // the lake's level at the step's start
    } cases[] = {
        {"every pond gone", 100.0, 100.0004},
        {"the shallow cells' ponds gone", 100.3, 100.3004},
        {"the upper cells dry", 100.3, 100.0004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lake lake(n, 102.0, [&c](int r, int) { return r == 2 ? c.upper : 100.0; });
        ASSERT_EQ(lake.Build(), 0);
        write_file(lake.x.dir.file("rules.ctl"), "[abstraction_rule_reservoir_5]\n2\n0 0\n1e12 0\n");
        std::FILE* f = std::fopen(lake.x.dir.file("rules.ctl").c_str(), "r");
        lake.s.ReadRuleSection(f);
        std::fclose(f);
        lake.s.storage[0] = lake.s.VolumeFromLevel(c.level);
        lake.s.SetLakeVolume(lake.s.storage[0]);
        const double start = lake.PondedVolume();
        double emptied = 0.0;
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col) {
                double& p = lake.ponding.rows()[r][col];
                const bool wet = p > 0.0;
                lake.evaporation.rows()[r][col] = wet ? std::min(evaporation, p + rain) : 0.0;
                p += rain - lake.evaporation.rows()[r][col];
                if (wet && !(p > 0.0)) emptied += 1.0;
                lake.precipitation.rows()[r][col] = rain;
            }
        ASSERT_GT(emptied, 0.0);
        double inflow[1] = {0.0};
        double* input[1] = {inflow};
        lake.s.RunSubStep(nullptr, input, inflow, nullptr, 0, 60.0, 0.0, 0.0, 2001, 1, 1, 1, 0, 1, 0, 1);
        EXPECT_NEAR(lake.s.Term(SP_class::kPREC).m3, n * n * rain * a / 1000.0, 1e-12);
        double evaporated = 0.0;
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col) evaporated += lake.evaporation.rows()[r][col] * a / 1000.0;
        EXPECT_NEAR(lake.s.Term(SP_class::kETR).m3, evaporated, 1e-12);
        // round-off of volumes of up to 60 m3
        const double tolerance = 1e-12 * (1.0 + start);
        EXPECT_NEAR(lake.s.storage[0] - start, lake.s.Term(SP_class::kdV).m3, tolerance);
        EXPECT_NEAR(lake.s.Term(SP_class::kErr).m3, 0.0, tolerance);
        EXPECT_NEAR(lake.s.storage[0], lake.PondedVolume(), tolerance);
    }
}

// The books of a flat lake (16 cells of 100 m2 at 100 m, 0.5 m of water,
// the step's 40 mm of rain already in its ponding water) in every sub-step:
// the volume changes by the rain, the inflow, the outflow and what the
// withdrawals took (1e-9 m3; the balance error 0), a withdrawal books at most
// what it asked for, the outflow stays at or above 0. Cases: irrigation and
// abstraction at K' = 4 and 1, withdrawals above what the lake holds, a rule
// table that starts above the lake's volume (nothing released), and a lake
// above its spill level (at least the inflow released).
TEST(Lake, BooksCloseInEverySubStep) {
    const int n = 4;
    const double a = kCell * kCell;
    const double start = 0.5 * n * n * a, rain = 40.0;
    struct Case {
        const char* name;
        int K;
        double irrigation, abstraction, inflow;  // m3 per sub-step, m3/s
        std::string rules;
    } cases[] = {
        {"irrigation and abstraction, K' 4", 4, 100.0, 50.0, 0.0, "2\n0 0\n1e12 0\n"},
        {"irrigation and abstraction, K' 1", 1, 100.0, 50.0, 0.0, "2\n0 0\n1e12 0\n"},
        {"withdrawals above the lake, K' 4", 4, 700.0, 400.0, 0.0, "2\n0 0\n1e12 0\n"},
        {"volume below the table's bottom", 4, 10.0, 0.0, 0.05, "2\n1e6 5\n1e7 50\n"},
        {"above the spill level", 2, 0.0, 0.0, 0.1, "2\n0 0\n1 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lake lake(n, 102.0, [](int, int) { return 100.0; });
        ASSERT_EQ(lake.Build(start), 0);
        write_file(lake.x.dir.file("rules.ctl"), "[abstraction_rule_reservoir_5]\n" + c.rules);
        std::FILE* f = std::fopen(lake.x.dir.file("rules.ctl").c_str(), "r");
        lake.s.ReadRuleSection(f);
        std::fclose(f);
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col) {
                lake.ponding.rows()[r][col] = 500.0 + rain;
                lake.precipitation.rows()[r][col] = rain;
            }
        const double dt = 60.0 / c.K, u = 60.0 * dt;
        for (int k = 0; k < c.K; ++k) {
            SCOPED_TRACE("sub-step " + std::to_string(k));
            const double V = lake.s.storage[0];
            double inflow[1] = {c.inflow};
            double* input[1] = {inflow};
            lake.s.RunSubStep(nullptr, input, inflow, nullptr, 0, dt, c.irrigation, c.abstraction, 2001, 1, 1, 1, 0,
                              c.K, k, c.K);
            const double in = lake.s.Term(SP_class::kQin).m3, out = lake.s.Term(SP_class::kQout).m3;
            const double prec = lake.s.Term(SP_class::kPREC).m3;
            const double irrig = lake.s.Term(SP_class::kIrrig).m3, abstr = lake.s.Term(SP_class::kAbstr).m3;
            EXPECT_NEAR(lake.s.storage[0] - V, prec + in - out - irrig - abstr, 1e-9);
            EXPECT_NEAR(lake.s.Term(SP_class::kErr).m3, 0.0, 1e-9);
            EXPECT_NEAR(in, u * c.inflow, 1e-12);
            EXPECT_GE(lake.s.outflow, 0.0);
            EXPECT_GE(lake.s.storage[0], 0.0);
            EXPECT_GE(irrig, 0.0);
            EXPECT_LE(irrig, c.irrigation);
            EXPECT_GE(abstr, 0.0);
            EXPECT_LE(abstr, c.abstraction);
            EXPECT_NEAR(irrig, lake.s.takenIrrigation, 0.0);
            EXPECT_NEAR(abstr, lake.s.takenAbstraction, 0.0);
            if (c.rules.find("1e6 5") != std::string::npos) {
                EXPECT_EQ(lake.s.outflow, 0.0) << "below the table";
            }
            if (c.rules == "2\n0 0\n1 0\n") {
                EXPECT_GE(lake.s.outflow, c.inflow - 1e-12) << "spills";
            }
        }
    }
}

TEST(Lake, Failures) {
    const int n = 5;
    struct Case {
        const char* what;
        int code;
        const char* message;
    } cases[] = {
        {"top", 213, "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row 3, col 4"},
        {"subbasin", 224, " Lake 5 must be located completely within subbasin 20."},
        {"no cells", 213, "Error in initialization for lake 5: no cell of the LAKE grid carries its number"},
        {"table file", 225, "for writing the waterlevel-volume-relation to disk: No such file or directory."},
    };
    for (const Case& c : cases) {
        Lake lake(n, 102.0, bowl(n, 2.0));
        const std::string what = c.what;
        if (what == "top") lake.maxPonding.rows()[3][4] += 20.0;
        if (what == "subbasin") lake.zones.rows()[2][2] = 30.0;
        if (what == "no cells") lake.codes.rows()[1][1] = 0.0, lake.s.lakeCode = 6;
        if (what == "table file") lake.s.outputDirectory = "/nonexistent/dir/";
        if (what == "no cells") {
            for (int r = 1; r <= n; ++r)
                for (int col = 1; col <= n; ++col) lake.codes.rows()[r][col] = 6.0;
        }
        EXPECT_EQ(lake.Build(), c.code) << c.what;
        EXPECT_NE(lake.x.console.str().find(c.message), std::string::npos) << lake.x.console.str();
    }
}

// The lake's water is the ponding water of its cells: a volume set as ponding
// water gives the same volume back, and over a model step the ponding water
// changes by the inflow less the outflow and the withdrawals, whatever the
// step's vertical balance, the volume against the table or the sub-steps.
// The lake of the cases: cells whose bottoms lie between the table's 1 cm
// steps, one of them with its bottom at the top (no ponding storage, wet only
// above the top), as in a lake drawn on a real elevation model.
TEST(Lake, NoWaterMadeWhateverTheInput) {
    const int n = 3;
    const double a = kCell * kCell;
    auto bottoms = [](int r, int c) { return r == 2 && c == 2 ? 102.0 : 100.0 + 0.3137 * (r - 1) + 0.0571 * c; };
    {
        Lake lake(n, 102.0, bottoms);
        ASSERT_EQ(lake.Build(), 0) << lake.x.console.str();
        const double top = lake.s.volumeTable.front();
        for (double v : {0.0, 0.37, 0.0123 * top, 0.31 * top, 0.777 * top, top, 1.5 * top, 40.0 * top}) {
            lake.s.SetLakeVolume(v);
            EXPECT_NEAR(lake.PondedVolume(), v, 1e-12 * (top + v)) << "volume " << v << " of a top " << top;
            EXPECT_NEAR(lake.s.VolumeFromLevel(lake.s.waterLevel), v, 1e-12 * (top + v)) << v;
        }
    }
    struct Case {
        const char* name;
        int K;
        double start, rain, evaporation;  // m of water on the lake, mm in the step on every cell
        double inflow, irrigation;       // m3/s, m3 per sub-step
        std::string rules;
    } cases[] = {
        {"within the table, K' 1", 1, 0.8, 0.0, 0.0, 0.02, 0.0, "2\n0 0\n1e6 0.1\n"},
        {"inflow far above the top, K' 1", 1, 1.5, 0.0, 0.0, 50.0, 0.0, "2\n0 0\n1e9 0.01\n"},
        {"rain above the ponding water, K' 4", 4, 0.0, 300.0, 0.0, 0.0, 0.0, "2\n0 0\n1e6 0.5\n"},
        {"evaporation, outflow that would drain it, K' 4", 4, 0.05, 0.0, 80.0, 0.0, 0.0, "2\n0 0\n1 10\n"},
        {"evaporation and irrigation, K' 3", 3, 0.1, 0.0, 30.0, 0.001, 5.0, "2\n0 0\n1e6 0.2\n"},
        {"over the top with rain, K' 2", 2, 2.2, 50.0, 0.0, 5.0, 0.0, "2\n0 0\n1e6 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lake lake(n, 102.0, bottoms);
        ASSERT_EQ(lake.Build(), 0);
        write_file(lake.x.dir.file("rules.ctl"), "[abstraction_rule_reservoir_5]\n" + c.rules);
        std::FILE* f = std::fopen(lake.x.dir.file("rules.ctl").c_str(), "r");
        lake.s.ReadRuleSection(f);
        std::fclose(f);
        // The soil side has booked the step's rain and evaporation into the ponding water already.
        lake.s.SetLakeVolume(c.start * n * n * a);
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col) {
                double& p = lake.ponding.rows()[r][col];
                if (p > 0.0 || c.rain > 0.0) p = std::max(p + c.rain - c.evaporation, 0.0);
                lake.precipitation.rows()[r][col] = c.rain;
                lake.evaporation.rows()[r][col] = c.evaporation;
            }
        const double before = lake.PondedVolume();
        const double dt = 60.0 / c.K;
        double booked = 0.0;
        for (int k = 0; k < c.K; ++k) {
            double inflow[1] = {c.inflow};
            double* input[1] = {inflow};
            lake.s.RunSubStep(nullptr, input, inflow, nullptr, 0, dt, c.irrigation, 0.0, 2001, 1, 1, 1, 0, c.K, k,
                              c.K);
            booked += lake.s.Term(SP_class::kQin).m3 - lake.s.Term(SP_class::kQout).m3 -
                      lake.s.Term(SP_class::kIrrig).m3 - lake.s.Term(SP_class::kAbstr).m3;
            EXPECT_GE(lake.s.storage[0], 0.0) << k;
            EXPECT_NEAR(lake.PondedVolume(), lake.s.storage[0], 1e-9 * (1.0 + lake.s.storage[0])) << k;
        }
        EXPECT_NEAR(lake.PondedVolume() - before, booked, 1e-9 * (1.0 + before + std::fabs(booked)));
    }
}
