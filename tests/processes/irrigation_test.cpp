// Irrigation on a few cells: the amount rules, the groundwater cap, the share
// of reservoirs and rivers with the cut under shortage (against numpy), the
// demand records routing reads, spin-up, the wiring failures and the tracers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "processes/irrigationclass.h"
#include "tables/irrigation_table.h"
#include "tests/support/model_catchment.h"

using namespace testsupport;

namespace {

constexpr double kNodata = -9999.0;

struct DateAmount {
    long month, day;
    double amount;
};

IrrigationType entry(int method, int origin, std::vector<DateAmount> dates = {}, double minEtr = 0.0) {
    IrrigationType t;
    t.method = method;
    t.origin = origin;
    t.min_ETR_ETP = minEtr;
    t.tabcnt = static_cast<int>(dates.size());
    t.month.assign(1, 0);
    t.day.assign(1, 0);
    t.amount.assign(1, 0.0);
    for (const DateAmount& d : dates) {
        t.month.push_back(d.month);
        t.day.push_back(d.day);
        t.amount.push_back(d.amount);
    }
    return t;
}

// A raster of nrows x ncols cells in n subbasins (codes 1..n), routing's
// arrays and the unsaturated zone's grids, and the model wired to them.
class Scene {
public:
    Scene(int nrows, int ncols, int subbasins, double dt, const std::string& statisticCodes = "0")
        : c(nrows, ncols, 100.0, 6.0), n(subbasins), dt(dt) {
        c.zoneIndex.assign(static_cast<size_t>(n) + 1, 0);
        c.zones.assign(static_cast<size_t>(n) + 1, ZoneRecord{});
        c.zones[0].relativeArea = 50.0;  // km2
        for (int k = 1; k <= n; ++k) {
            c.zoneIndex[static_cast<size_t>(k)] = k;
            c.zones[static_cast<size_t>(k)].code = k;
            c.zones[static_cast<size_t>(k)].relativeArea = 1.0 / n;
        }
        c.settings.zoneIndex = c.zoneIndex.data();
        c.settings.zones = c.zones.data();
        c.settings.zoneCount = n;
        c.settings.largestZoneCode = n;
        zone = c.Add("zones", 1.0, 1);
        precipitation = c.Add("precipitation", 2.0);
        codes = c.Add("irrigation_codes", 1.0);
        maxPumping = c.Add("Max_Pumping", 1000.0);
        amounts = c.Add("irrigation_amounts", 0.0);
        sb1 = c.Add("SB_1_grid", 0.25);
        sbLow = c.Add("SBLOW_grid", 0.2);
        sbHigh = c.Add("SBHIGH_grid", 0.3);
        etRatio = c.Add("ETR2ETP", 1.0);
        rootDepth = c.Add("root_depth1", 0.5);
        const std::string code = statisticCodes;
        c.Control("[irrigation]\n1     # switch\n" + std::to_string(dt) + "  # minutes\ngw.stat " + code +
                  "   # groundwater\nsw.stat " + code + "   # surface water\n");
        table.entries.assign(1, IrrigationType{});
        available.assign(static_cast<size_t>(n) + 1, 1e9);
        fromReservoirs.assign(static_cast<size_t>(n) + 1, 0.0);
        targets.order.assign(static_cast<size_t>(n) + 1, 0);
        targets.downstream.assign(static_cast<size_t>(n) + 1, 0);
        targets.description.assign(static_cast<size_t>(n) + 1, 0);
    }
    ~Scene() {
        if (!model) return;
        model->FreeTracers();
        model->Cleanup();
    }

    // The model built and wired; false with the code in `error` when construction failed.
    bool Build() {
        table.entries[0].code = static_cast<int>(table.entries.size()) - 1;
        try {
            model = std::make_unique<irrigationclass>(error, "irrigation", c.log, c.settings, c.table.get(),
                                                      c.statistics.data(), 200, &table);
        } catch (int code) {
            return false;
        }
        rows = {available.data()};
        reservoirRows = {fromReservoirs.data()};
        for (int t = 1; t <= tracers; ++t) {
            rows.push_back(tracerAvailable[static_cast<size_t>(t)].data());
            reservoirRows.push_back(available.data());
        }
        unsigned int tracerError = 0;
        model->InitTracers(tracerError, tracers, tracers ? definitions.data() : nullptr, c.statistics.data(), 200);
        error = static_cast<int>(tracerError);
        if (error) return false;
        model->SetRiverExchange(exchange.empty() ? nullptr : exchange.data());
        model->LinkSoilTracerGrids();
        model->SetMaxIrrigation(rows.data(), reservoirRows.data());
        model->SetRoutingTargets(&targets);
        model->SetAbfrel(&areas);
        return true;
    }
    void Step(long month, long day, long hour = 12) { model->RunStep(StepDate{0, hour, day, month, 2023}); }
    const IrrigationDemand& Demand(int k) { return model->GetSurfaceWaterDemand()[k]; }

    ModelCatchment c;
    int n;
    double dt;
    double **zone, **precipitation, **codes, **maxPumping, **amounts, **sb1, **sbLow, **sbHigh, **etRatio, **rootDepth;
    IrrigationTable table;
    std::vector<double> available, fromReservoirs;
    std::vector<std::vector<double>> tracerAvailable;
    std::vector<double*> rows, reservoirRows;
    RoutingTarget targets;
    SubbasinAreas areas;
    std::vector<RiverExchange> exchange;
    int tracers = 0;
    std::vector<TracerDefinition> definitions;
    int error = -1;
    std::unique_ptr<irrigationclass> model;
};

// One cell, one rule, one step: the amount it gets.
struct AmountCase {
    const char* what;
    IrrigationType rule;
    double dt;
    long month, day;
    double start;  // what the soil left in "irrigation_amounts"
    double sb1, etRatio, maxPumping;
    double code;   // irrigation code of the cell
    double expected;
};

TEST(Irrigation, AmountOfACellFollowsItsRule) {
    const double full = (0.3 - 0.15) * 0.5 * 1000.0;  // SBHIGH - SB_1 over 0.5 m of roots, mm
    const std::vector<AmountCase> cases = {
        {"24 mm on 15 July, hourly steps", entry(1, 2, {{7, 15, 24}}), 60, 7, 15, 0, 0.25, 1, 1000, 1, 1.0},
        {"not listed on 16 July", entry(1, 2, {{7, 15, 24}}), 60, 7, 16, 3, 0.25, 1, 1000, 1, 0.0},
        {"the first of two matches", entry(2, 2, {{7, 15, 24}, {7, 15, 48}}), 1440, 7, 15, 0, 0.25, 1, 1000, 1, 24},
        {"soil moisture, daily, dry, nothing running", entry(3, 2), 1440, 7, 15, 0, 0.15, 1, 1000, 1, full},
        {"soil moisture, daily, dry, running", entry(3, 2), 1440, 7, 15, 3, 0.15, 1, 1000, 1, 3},
        {"soil moisture, daily, above SBLOW", entry(3, 2), 1440, 7, 15, 3, 0.25, 1, 1000, 1, 0},
        {"soil moisture, hourly, dry, nothing running", entry(3, 2), 60, 7, 15, 0, 0.15, 1, 1000, 1, full / 24},
        {"soil moisture, hourly, dry, running", entry(3, 2), 60, 7, 15, 2, 0.15, 1, 1000, 1, 2},
        {"soil moisture, hourly, below SBHIGH, running", entry(3, 2), 60, 7, 15, 2, 0.25, 1, 1000, 1, 2},
        {"soil moisture, hourly, below SBHIGH, idle", entry(3, 2), 60, 7, 15, 0, 0.25, 1, 1000, 1, 0},
        {"soil moisture, hourly, at SBHIGH", entry(3, 2), 60, 7, 15, 2, 0.3, 1, 1000, 1, 0},
        {"ETR/ETP below the minimum, daily", entry(4, 2, {}, 0.6), 1440, 7, 15, 0, 0.15, 0.4, 1000, 1, full},
        {"ETR/ETP above the minimum, daily", entry(4, 2, {}, 0.6), 1440, 7, 15, 3, 0.15, 0.8, 1000, 1, 0},
        {"ETR/ETP above the minimum, hourly, running", entry(4, 2, {}, 0.6), 60, 7, 15, 1.5, 0.25, 0.8, 1000, 1, 1.5},
        {"ETR/ETP low on a soil wetter than SBHIGH", entry(4, 2, {}, 0.6), 1440, 7, 15, 0, 0.35, 0.4, 1000, 1, 0},
        {"groundwater above the pumping cap", entry(1, 1, {{7, 15, 24}}), 1440, 7, 15, 0, 0.25, 1, 10, 1, 10},
        {"groundwater below the pumping cap", entry(1, 1, {{7, 15, 24}}), 1440, 7, 15, 0, 0.25, 1, 30, 1, 24},
        {"groundwater where the cap is nodata", entry(1, 1, {{7, 15, 24}}), 1440, 7, 15, 0, 0.25, 1, kNodata, 1, 0},
        {"another method keeps the amount", entry(5, 2), 1440, 7, 15, 4, 0.25, 1, 1000, 1, 4},
        {"code 0", entry(1, 2, {{7, 15, 24}}), 1440, 7, 15, 5, 0.25, 1, 1000, 0, 0},
        {"code beyond the table", entry(1, 2, {{7, 15, 24}}), 1440, 7, 15, 5, 0.25, 1, 1000, 2, 0},
        {"code nodata", entry(1, 2, {{7, 15, 24}}), 1440, 7, 15, 5, 0.25, 1, 1000, kNodata, 0},
    };
    for (const AmountCase& k : cases) {
        SCOPED_TRACE(k.what);
        Scene s(1, 1, 1, k.dt, "2001");
        s.table.entries.push_back(k.rule);
        s.amounts[1][1] = k.start;
        s.sb1[1][1] = k.sb1;
        s.etRatio[1][1] = k.etRatio;
        s.maxPumping[1][1] = k.maxPumping;
        s.codes[1][1] = k.code;
        ASSERT_TRUE(s.Build()) << s.c.Console();
        s.Step(k.month, k.day);
        EXPECT_NEAR(s.amounts[1][1], k.expected, 1e-12);
        EXPECT_NEAR(s.precipitation[1][1], 2.0 + k.expected, 1e-12) << "the amount is added to the precipitation";
        // Only surface water is asked of routing.
        const bool surface = k.code == 1 && k.rule.origin == 2;
        EXPECT_NEAR(s.Demand(1).valueSum, surface ? k.expected : 0.0, 1e-12);
        EXPECT_EQ(s.Demand(1).areaSum, 1.0);
    }
}

TEST(Irrigation, CellsOutsideTheZonesGetNodataAndKeepTheirPrecipitation) {
    Scene s(1, 2, 1, 1440, "2001");
    s.table.entries.push_back(entry(1, 2, {{7, 15, 24}}));
    s.zone[1][2] = kNodata;
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.amounts[1][2], kNodata);
    EXPECT_EQ(s.precipitation[1][2], 2.0);
    EXPECT_EQ(s.amounts[1][1], 24.0);
    EXPECT_EQ(s.Demand(1).areaSum, 1.0) << "the outside cell is not counted";
}

// A date list for 24 hourly steps of 15 July: 1 mm each, 24 mm that day, nothing on the next.
TEST(Irrigation, HourlyStepsOfADateListAddUpToTheDailyAmount) {
    Scene s(1, 1, 1, 60);
    s.table.entries.push_back(entry(1, 1, {{7, 15, 24}}));
    ASSERT_TRUE(s.Build());
    double sum = 0.0;
    for (long h = 1; h <= 24; ++h) {
        s.Step(7, 15, h);
        sum += s.amounts[1][1];
    }
    EXPECT_NEAR(sum, 24.0, 1e-12);
    s.Step(7, 16, 1);
    EXPECT_EQ(s.amounts[1][1], 0.0);
}

// Three subbasins in a chain 1 -> 2 -> 3, a reservoir at 2, rivers at 1 and
// 2 with channels, 3 without; rivers too small for the demand. numpy computes
// the same step from the formulas: shares, cut amounts, availabilities,
// lowered river records.
const char* const kChainReference = R"PY(
import json, sys
import numpy as np
c = json.load(open(sys.argv[1]))
zone = np.array(c['zone']); code = np.array(c['code']); w = np.array(c['weight'])
amount_of = {int(k): v for k, v in c['amount'].items()}; origin = {int(k): v for k, v in c['origin'].items()}
M = np.array(c['M'], float); R = np.array(c['R'], float); a = np.array(c['a'], float); A = c['A']; dt = c['dt']
order = c['order']; down = c['down']; n = len(a) - 1
flow = np.array(c['flow'], float); area = np.array(c['area'], float); channel = c['channel']
routed = np.zeros(n + 1)
amt = np.zeros(zone.shape)
value = np.zeros(n + 1); asum = np.zeros(n + 1)
for (r, col), z in np.ndenumerate(zone):
    z = int(z); e = int(code[r, col]); o = origin.get(e, 0)
    amt[r, col] = min(amount_of.get(e, 0.0), c['pump']) if o == 1 else amount_of.get(e, 0.0)
    if e == 0 or o in (1, 2):
        value[z] += (amt[r, col] if o == 2 else 0.0) * w[r, col]; asum[z] += w[r, col]
D = np.where(asum > 0, value / np.where(asum > 0, asum, 1), 0.0)
G = np.where(R > 0, np.minimum(D, R), 0.0)
def lower(k, q):
    if channel[k] == 0: return
    flow[k] -= q; routed[k] = flow[k] / area[k] * 0.06 * dt
    if routed[k] < 0: routed[k] = 0.0; flow[k] = 0.0
for u in order[1:n + 1]:
    if u <= 0: continue
    F = max(0.0, min(M[u], D[u] - G[u])); q = F * A * a[u] / (0.06 * dt)
    lower(u, q); d = down[u]
    while d > 0:
        M[d] = max(0.0, M[d] - F * a[u] / a[d]); lower(d, q); d = down[d]
f = np.ones(n + 1); Fr = np.zeros(n + 1); short = False
for l in range(1, n + 1):
    rest = D[l] - G[l]; Fr[l] = max(0.0, min(M[l], rest))
    if value[l] > 0 and rest > 1e-8:
        f[l] = min(1.0, M[l] / rest); short = short or M[l] / rest < 1
    short = short or D[l] > R[l]
if short:
    value[:] = 0; asum[:] = 0
    for (r, col), z in np.ndenumerate(zone):
        z = int(z); e = int(code[r, col])
        if origin.get(e, 0) == 2:
            rk = min(1.0, G[z] / R[z]) if R[z] > 0 else 0.0
            wk = G[z] / (G[z] + Fr[z]) if G[z] + Fr[z] > 0 else 0.0
            amt[r, col] *= f[z] * (1 - wk) + rk * wk
            value[z] += amt[r, col] * w[r, col]
        asum[z] += w[r, col]
out = {'amount': amt.tolist(), 'f': f[1:].tolist(), 'G': G[1:].tolist(), 'flow': flow[1:].tolist(),
       'routed': routed[1:].tolist(), 'value': value[1:].tolist(), 'area': asum[1:].tolist(), 'short': bool(short)}
print(json.dumps(out))
)PY";

std::string json_grid(double** g, int nrows, int ncols) {
    std::ostringstream o;
    o.precision(17);
    o << "[";
    for (int r = 1; r <= nrows; ++r) {
        o << (r > 1 ? "," : "") << "[";
        for (int c = 1; c <= ncols; ++c) o << (c > 1 ? "," : "") << g[r][c];
        o << "]";
    }
    return o.str() + "]";
}

std::string json_list(const std::vector<double>& v) {
    std::ostringstream o;
    o.precision(17);
    o << "[";
    for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
    return o.str() + "]";
}

// The numbers of `key` in a flat JSON object of lists (lists of lists flattened).
std::vector<double> json_numbers(const std::string& text, const std::string& key) {
    size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    at = text.find('[', at);
    int depth = 0;
    std::vector<double> out;
    for (size_t i = at; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '[') ++depth;
        else if (ch == ']') {
            if (--depth == 0) break;
        } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
            size_t used = 0;
            out.push_back(std::stod(text.substr(i), &used));
            i += used - 1;
        }
    }
    return out;
}

TEST(Irrigation, ChainOfSubbasinsMatchesNumpy) {
    const int nrows = 3, ncols = 4;
    Scene s(nrows, ncols, 3, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 20}}));  // 1: rivers and reservoirs
    s.table.entries.push_back(entry(1, 1, {{7, 15, 20}}));  // 2: groundwater
    s.table.entries.push_back(entry(1, 2, {{7, 15, 8}}));   // 3: a lighter surface rule
    const double codeRows[3][4] = {{1, 1, 2, 0}, {1, 3, 3, 2}, {3, 1, 0, 0}};
    double** weight = s.c.Add("RelCellArea", 1.0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            s.zone[r][c] = r;
            s.codes[r][c] = codeRows[r - 1][c - 1];
            weight[r][c] = 0.5 + 0.25 * ((r + c) % 4);
            s.maxPumping[r][c] = 12.0;
        }
    const double a[4] = {0, 0.2, 0.3, 0.5};
    for (int k = 1; k <= 3; ++k) s.c.zones[static_cast<size_t>(k)].relativeArea = a[k];
    s.available = {0, 3.0, 6.0, 2.0};
    s.fromReservoirs = {0, 0.0, 4.0, 0.0};
    s.targets.order = {0, 1, 2, 0};
    s.targets.downstream = {0, 2, 3, 0};
    s.exchange.assign(4, RiverExchange{});
    const double flow[4] = {0, 5.0, 0.3, 7.0}, area[4] = {0, 10.0, 25.0, 50.0};
    const int channel[4] = {0, 1, 2, 0};
    for (int k = 1; k <= 3; ++k) {
        s.exchange[static_cast<size_t>(k)].flowm3s = flow[k];
        s.exchange[static_cast<size_t>(k)].channelArea = area[k];
        s.exchange[static_cast<size_t>(k)].channelLink = channel[k] ? pack_channel_link(channel[k], k) : 0.0;
        s.exchange[static_cast<size_t>(k)].flow_mm[0] = 99.0;
    }
    std::ostringstream in;
    in.precision(17);
    in << "{\"zone\":" << json_grid(s.zone, nrows, ncols) << ",\"code\":" << json_grid(s.codes, nrows, ncols)
       << ",\"weight\":" << json_grid(weight, nrows, ncols)
       << ",\"amount\":{\"1\":20,\"2\":20,\"3\":8},\"origin\":{\"1\":2,\"2\":1,\"3\":2},\"pump\":12"
       << ",\"M\":" << json_list(s.available) << ",\"R\":" << json_list(s.fromReservoirs)
       << ",\"a\":[0,0.2,0.3,0.5],\"A\":50,\"dt\":1440,\"order\":[0,1,2,0],\"down\":[0,2,3,0]"
       << ",\"flow\":[0,5.0,0.3,7.0],\"area\":[0,10,25,50],\"channel\":[0,1,2,0]}";
    ASSERT_TRUE(s.Build()) << s.c.Console();
    s.Step(7, 15);

    if (run_program({system_python(), "-c", "import numpy"}, s.c.dir.path()).exitCode != 0)
        GTEST_SKIP() << "python3-numpy is missing";
    write_file(s.c.dir.file("chain.py"), kChainReference);
    write_file(s.c.dir.file("chain.json"), in.str());
    const RunResult py = run_program({system_python(), s.c.dir.file("chain.py"), s.c.dir.file("chain.json")},
                                     s.c.dir.path());
    ASSERT_EQ(py.exitCode, 0) << py.output;
    ASSERT_NE(py.output.find("\"short\": true"), std::string::npos) << "the case must fall short: " << py.output;

    auto near = [](double got, double want, const char* what) {
        EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
    };
    const std::vector<double> amount = json_numbers(py.output, "amount");
    ASSERT_EQ(amount.size(), 12u);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            near(s.amounts[r][c], amount[static_cast<size_t>((r - 1) * ncols + c - 1)], "amount");
            near(s.precipitation[r][c], 2.0 + s.amounts[r][c], "precipitation");
        }
    const std::vector<double> f = json_numbers(py.output, "f"), G = json_numbers(py.output, "G"),
                              lowered = json_numbers(py.output, "flow"), routed = json_numbers(py.output, "routed"),
                              value = json_numbers(py.output, "value"), areas = json_numbers(py.output, "area");
    ASSERT_EQ(f.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        const size_t i = static_cast<size_t>(k - 1);
        near(s.available[static_cast<size_t>(k)], f[i], "maxirrig row 0 is the covered fraction");
        near(s.fromReservoirs[static_cast<size_t>(k)], G[i], "maxirrigFromReservoirs row 0 is G");
        near(s.exchange[static_cast<size_t>(k)].flowm3s, lowered[i], "river flow");
        if (channel[k] != 0) near(s.exchange[static_cast<size_t>(k)].flow_mm[0], routed[i], "routed water");
        near(s.Demand(k).valueSum, value[i], "demand value sum");
        near(s.Demand(k).areaSum, areas[i], "demand area sum");
    }
    EXPECT_EQ(s.exchange[3].flow_mm[0], 99.0) << "a river without channel is left alone";
    EXPECT_EQ(s.exchange[2].flowm3s, 0.0) << "the small river is emptied, not made negative";
}

// The demand routing reads does not depend on whether its statistic writes a file.
TEST(Irrigation, DemandIsSummedWhetherOrNotItsStatisticWrites) {
    std::vector<double> valueSums;
    for (const char* code : {"2001", "0"}) {
        SCOPED_TRACE(code);
        Scene s(2, 2, 2, 1440, code);
        s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
        s.zone[2][1] = s.zone[2][2] = 2;
        s.codes[2][1] = s.codes[2][2] = 0;
        s.fromReservoirs = {0, 1.0, 1.0};
        ASSERT_TRUE(s.Build());
        s.Step(7, 15);
        EXPECT_NEAR(s.Demand(1).valueSum / s.Demand(1).areaSum, 6.0, 1e-12);
        EXPECT_EQ(s.Demand(2).valueSum, 0.0);
        for (int k = 1; k <= 2; ++k) {
            EXPECT_TRUE(std::isfinite(s.available[static_cast<size_t>(k)]));
            EXPECT_TRUE(std::isfinite(s.fromReservoirs[static_cast<size_t>(k)]));
        }
        EXPECT_EQ(s.fromReservoirs[1], 1.0) << "G = min(D, R)";
        EXPECT_EQ(s.fromReservoirs[2], 0.0) << "no demand, nothing from the reservoir";
        valueSums.push_back(s.Demand(1).valueSum);
    }
    EXPECT_EQ(valueSums[0], valueSums[1]);
}

TEST(Irrigation, SubbasinWithoutCountedCellsHasNoDemand) {
    Scene s(1, 1, 2, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.fromReservoirs = {0, 0.0, 3.0};
    s.targets.order = {0, 2, 0};
    s.targets.downstream = {0, 0, 1};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.available[2], 1.0);
    EXPECT_EQ(s.fromReservoirs[2], 0.0);
    EXPECT_EQ(s.available[1], 1.0) << "the river above gave nothing, so the one below lost nothing";
}

TEST(Irrigation, CoveredDemandIsLeftAsItIs) {
    Scene s(1, 2, 1, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.fromReservoirs = {0, 10.0};
    s.available = {0, 0.0};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.amounts[1][1], 6.0);
    EXPECT_EQ(s.available[1], 1.0);
    EXPECT_EQ(s.fromReservoirs[1], 6.0);
}

TEST(Irrigation, DownstreamWalkSkipsASubbasinWithoutArea) {
    Scene s(1, 1, 3, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.c.zones[1].relativeArea = 0.5;
    s.c.zones[2].relativeArea = 0.0;
    s.c.zones[3].relativeArea = 0.5;
    s.available = {0, 100.0, 5.0, 10.0};
    s.targets.order = {0, 1, 0, 0};
    s.targets.downstream = {0, 2, 3, 0};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_TRUE(std::isfinite(s.available[2]));
    EXPECT_EQ(s.available[2], 1.0);
    EXPECT_EQ(s.available[3], 1.0) << "10 - 6 x 0.5 / 0.5 left and no demand there: covered";
}

TEST(Irrigation, DownstreamWalkEndsOnALoopInTheLinks) {
    Scene s(1, 1, 2, 1440);
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.available = {0, 100.0, 100.0};
    s.targets.order = {0, 1, 0};
    s.targets.downstream = {0, 2, 1};
    ASSERT_TRUE(s.Build());
    s.Step(7, 15);
    EXPECT_EQ(s.amounts[1][1], 6.0);
}

// Wired to no routing, an active irrigation stops the run, spin-up or not.
TEST(Irrigation, WithoutRoutingTheSettersStopWith60) {
    struct Case {
        const char* what;
        int setter;  // 0 maxirrig, 1 from reservoirs, 2 targets, 3 abfrel
        const char* text;
    };
    const std::vector<Case> cases = {
        {"maxirrig", 0, "\n(Adress of array maxirrig[] is NULL\n"},
        {"from reservoirs", 1, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {"routing targets", 2, "modelled! \n(Adress of array routing-target is NULL)\n"},
        {"abfrel", 3, "modelled! \n(Adress of array abfrel is NULL)\n"},
    };
    for (int spinUp : {0, 1})
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (spinUp ? ", spin-up" : ""));
            Scene s(1, 1, 1, 1440);
            s.c.settings.spinUpSwitch = spinUp;
            s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
            int error = 0;
            irrigationclass m(error, "irrigation", s.c.log, s.c.settings, s.c.table.get(), s.c.statistics.data(), 200,
                              &s.table);
            double* row[1] = {s.available.data()};
            int thrown = 0;
            try {
                m.SetMaxIrrigation(k.setter == 0 ? nullptr : row, k.setter == 1 ? nullptr : row);
                m.SetRoutingTargets(k.setter == 2 ? nullptr : &s.targets);
                m.SetAbfrel(k.setter == 3 ? nullptr : &s.areas);
            } catch (int code) {
                thrown = code;
            }
            EXPECT_EQ(thrown, 60);
            const std::string console = s.c.Console();
            EXPECT_NE(console.find("if irrigation is modelled, also routing has to be modelled!"), std::string::npos);
            EXPECT_NE(console.find(k.text), std::string::npos) << console;
            m.Cleanup();
        }
}

TEST(Irrigation, SpinUpLeavesThePrecipitationAlone) {
    Scene s(1, 1, 1, 1440);
    s.c.settings.spinUpSwitch = 1;
    s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
    s.c.Rename("SB_1_grid", "gone");  // nothing is bound in spin-up
    ASSERT_TRUE(s.Build()) << s.c.Console();
    EXPECT_EQ(s.model->GetFlowControl(), 1);
    EXPECT_EQ(s.model->GetSurfaceWaterDemand(), nullptr);
    EXPECT_EQ(s.model->maxirrig, s.rows.data()) << "the setters keep their pointers";
    s.Step(7, 15);
    EXPECT_EQ(s.precipitation[1][1], 2.0);
    EXPECT_EQ(s.amounts[1][1], 0.0);
    EXPECT_EQ(s.available[1], 1e9);
    EXPECT_NE(s.c.Console().find("irrigation is not computed while the spin-up switch is 1"), std::string::npos);
    s.model->FlushBuffers();
}

TEST(Irrigation, BadSectionOrMissingGridStops) {
    struct Case {
        const char* what;
        std::string control;
        const char* hidden;  // a grid taken out of the table
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no section", "[other]\n1\n60\n", nullptr, 17, "[irrigation]; (EOF)not found!"},
        {"no surface-water item", "[irrigation]\n1\n1440\ngw.stat 0\n", nullptr, 17, "Name des GWSTANDstatfiles fuer "},
        {"no Max_Pumping", "", "Max_Pumping", 33, "Max_Pumping"},
        {"no root depth", "", "root_depth1", 33, "root_depth1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Scene s(1, 1, 1, 1440);
        if (!k.control.empty()) s.c.Control(k.control);
        if (k.hidden) s.c.Rename(k.hidden, "gone");
        s.table.entries.push_back(entry(1, 2, {{7, 15, 6}}));
        EXPECT_FALSE(s.Build());
        EXPECT_EQ(s.error, k.code);
        EXPECT_NE(s.c.Console().find(k.message), std::string::npos) << s.c.Console();
    }
}

// The water added carries the concentration of where it came from, mixed by
// volume with the precipitation's.
TEST(Irrigation, TracerOfTheAddedWaterIsMixedByVolume) {
    Scene s(1, 4, 1, 1440);
    s.table.entries.push_back(entry(1, 1, {{7, 15, 6}}));  // groundwater
    s.table.entries.push_back(entry(1, 2, {{7, 15, 4}}));  // river
    s.codes[1][1] = 1;
    s.codes[1][2] = 2;
    s.codes[1][3] = 0;
    s.codes[1][4] = 0;
    s.precipitation[1][4] = 0.0;
    s.tracers = 1;
    s.definitions.assign(2, TracerDefinition{});
    s.definitions[1].name = "no3";
    s.definitions[1].statext = "sta";
    s.definitions[1].gridext = "asc";
    s.tracerAvailable.assign(2, std::vector<double>(2, 30.0));  // concentration of the river's water
    double** input = s.c.Add("concflux_tracer_1_input", 10.0);
    double** soil = s.c.Add("concstor_tracer_1_unsatzon_model", 50.0);
    (void)input;
    (void)soil;
    ASSERT_TRUE(s.Build()) << s.c.Console();
    s.Step(7, 15);
    double** out = s.c.Grid("concflux_tracer_1_irrigation");
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(out[1][1], (10.0 * 2.0 + 50.0 * 6.0) / 8.0, 1e-12);
    EXPECT_NEAR(out[1][2], (10.0 * 2.0 + 30.0 * 4.0) / 6.0, 1e-12);
    EXPECT_EQ(out[1][3], 10.0) << "no irrigation: the precipitation's own";
    EXPECT_EQ(out[1][4], 0.0) << "no water at all";
}

}  // namespace
