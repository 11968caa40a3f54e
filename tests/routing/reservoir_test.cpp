// Reservoirs: the level-pool balance against independent solutions, the
// hydraulic connection of two tanks, the rule window, abstractions drawing
// from the storage, the element's keys and the output file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "core/key_use.h"
#include "framework/tracer_types.h"
#include "gridio/time_series_reader.h"
#include "routing/routing_text.h"
#include "tests/routing/reservoir_fixture.h"

using namespace testsupport;
using namespace reservoir_test;

namespace {

// A python script's numbers, or a skip when scipy is missing.
bool python_numbers(const std::string& script, std::vector<double>& out, std::string& why) {
    RunResult run = run_program({system_python(), "-c", script}, "", "", 120);
    if (run.exitCode != 0) {
        why = run.output;
        return false;
    }
    out = numbers(run.output);
    return true;
}

constexpr const char* kLevelPoolRule =
    "[abstraction_rule_reservoir_1]\n4\n0 0\n1000000 10\n3000000 40\n6000000 100\n\n";

double hydrograph(int t) { return 10.0 + 50.0 * std::exp(-std::pow((t - 20.0) / 6.0, 2.0)); }

}  // namespace

// dV/dt = I - Q(V) with a piecewise linear Q(V); the reservoir steps it in
// internal steps of 60 s (explicit), scipy with a tight tolerance: the
// difference is the scheme's, well within 0.6 % of the largest volume and 1 %
// of the largest outflow.
TEST(Reservoir, LevelPoolAgainstSolveIvp) {
    Scratch x;
    auto s = x.Make(element("dTmin = 60", 1.5e6), kLevelPoolRule);
    const int steps = 72;
    std::vector<double> volume, outflow;
    for (int t = 0; t < steps; ++t) {
        outflow.push_back(step(*s, hydrograph(t), (t + 1) % 24, 1 + (t + 1) / 24));
        volume.push_back(s->storage[0]);
    }
    std::ostringstream py;
    py.precision(17);
    py << "import numpy as np\nfrom scipy.integrate import solve_ivp\n"
          "xs=[0,1e6,3e6,6e6]; qs=[0,10,40,100]\n"
          "def Q(v): return float(np.interp(v, xs, qs)) if v>0 else 0.0\n"
          "v=1.5e6\n"
          "for t in range("
       << steps
       << "):\n"
          "  I=10+50*np.exp(-((t-20)/6.0)**2)\n"
          "  r=solve_ivp(lambda s,y:[I-Q(y[0])],(0,3600),[v],rtol=1e-10,atol=1e-3,max_step=30)\n"
          "  w=r.y[0][-1]; print(repr(w), repr((v+I*3600-w)/3600)); v=w\n";
    std::vector<double> ref;
    std::string why;
    if (!python_numbers(py.str(), ref, why)) GTEST_SKIP() << "python3-scipy is missing: " << why;
    ASSERT_EQ(ref.size(), 2u * steps);
    double vMax = 0.0, qMax = 0.0;
    for (int t = 0; t < steps; ++t) {
        vMax = std::max(vMax, ref[2 * t]);
        qMax = std::max(qMax, ref[2 * t + 1]);
    }
    EXPECT_LT(vMax, 6e6) << "the test stays within the table";
    for (int t = 0; t < steps; ++t) {
        EXPECT_NEAR(volume[t], ref[2 * t], 0.006 * vMax) << "step " << t;
        EXPECT_NEAR(outflow[t], ref[2 * t + 1], 0.01 * qMax) << "step " << t;
    }
}

// Q = kV with constant inflow: V(t) = I/k + (V0 - I/k) exp(-kt). The explicit
// internal steps err by about k dTmin / 2 = 3e-4 of the change.
TEST(Reservoir, LinearReservoirAgainstAnalytic) {
    Scratch x;
    const double k = 1e-5, I = 20.0, V0 = 5e5;
    auto s = x.Make(element("", V0), "[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 1e4\n");
    for (int t = 1; t <= 48; ++t) {
        step(*s, I, t % 24, 1 + t / 24);
        const double expected = I / k + (V0 - I / k) * std::exp(-k * 3600.0 * t);
        EXPECT_NEAR(s->storage[0], expected, 1e-3 * std::fabs(V0 - I / k)) << "hour " << t;
    }
    // Without lakes the level is tracked only with an area, mm values likewise.
    EXPECT_EQ(s->waterLevel, 0.0);
    EXPECT_EQ(s->Term(SP_class::kQout).mm, 0.0);
    EXPECT_NEAR(s->Term(SP_class::kdV).m3,
                s->Term(SP_class::kQin).m3 - s->Term(SP_class::kQout).m3, 1e-6);
}

// Two tanks joined by a channel; the first drains into the second, whose
// rule releases nothing. scipy solves the coupled levels; the reservoir takes
// the other tank's level once per routing step, so it lags by one 15-minute
// step: levels within 1.5 %, flows within 5 % of their largest values.
TEST(Reservoir, TwoTanksJoinedByAChannel) {
    Scratch x;
    const double dt = 15.0;
    auto t1 = std::make_unique<SP_class>();
    auto t2 = std::make_unique<SP_class>();
    t1->SetContext(x.Context(dt));
    t2->SetContext(x.Context(dt, 30));
    ASSERT_EQ(x.Read(*t1, element("A0 = 1e6 W0 = 102", 2e6, "t1.txt"),
                     "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = "
                     "10;\nChannelBottom = 99; ChannelLength = 1000; RoughnessCoeff = 30;\n}\n"),
              0)
        << x.console.str();
    ASSERT_EQ(x.Read(*t2, element("A0 = 1e6 W0 = 100", 1e6, "t2.txt"),
                     "[abstraction_rule_reservoir_2]\n2\n0 0\n1e12 0\n", 2),
              0);
    EXPECT_TRUE(t1->HydraulicConnection);
    EXPECT_EQ(t1->TargetReservoir, 2);
    ReservoirLevels levels;
    t1->RegisterInReservoirLevels(levels);
    t2->RegisterInReservoirLevels(levels);
    ASSERT_TRUE(t1->ConnectTarget());

    const int steps = 4 * 48;
    std::vector<double> h1, h2, q;
    for (int t = 0; t < steps; ++t) {
        const double flow = step(*t1, 0.0, 1, 1, 1, 2001, dt);
        step(*t2, flow, 1, 1, 1, 2001, dt);
        h1.push_back(t1->waterLevel);
        h2.push_back(t2->waterLevel);
        q.push_back(flow);
    }
    std::ostringstream py;
    py.precision(17);
    py << "import math\nfrom scipy.integrate import solve_ivp\n"
          "B,z,L,k,A=10.0,99.0,1000.0,30.0,1e6\n"
          "def q(d,s): R=B*d/(B+2*d); return k*B*d*R**(2/3)*math.sqrt(s)\n"
          "def Q(h,t):\n"
          "  if h>z and t>z:\n"
          "    s=(h-t)/L\n"
          "    return q(h-z,s) if s>0 else (-q(t-z,-s) if s<0 else 0.0)\n"
          "  if h>z: return q(h-z,(h-z)/L)\n"
          "  if t>z: return -q(t-z,(t-z)/L)\n"
          "  return 0.0\n"
          "y=[102.0,100.0]\n"
          "for i in range("
       << steps
       << "):\n"
          "  r=solve_ivp(lambda s,y:[-Q(y[0],y[1])/A,Q(y[0],y[1])/A],(0,900),y,rtol=1e-10,atol=1e-9)\n"
          "  n=[r.y[0][-1],r.y[1][-1]]; print(repr(n[0]),repr(n[1]),repr((y[0]-n[0])*A/900)); y=n\n";
    std::vector<double> ref;
    std::string why;
    if (!python_numbers(py.str(), ref, why)) GTEST_SKIP() << "python3-scipy is missing: " << why;
    ASSERT_EQ(ref.size(), 3u * steps);
    double dMax = 0.0, qMax = 0.0;
    for (int t = 0; t < steps; ++t) {
        dMax = std::max({dMax, ref[3 * t] - 99.0, ref[3 * t + 1] - 99.0});
        qMax = std::max(qMax, std::fabs(ref[3 * t + 2]));
    }
    for (int t = 0; t < steps; ++t) {
        EXPECT_NEAR(h1[t] - 99.0, ref[3 * t] - 99.0, 0.015 * dMax) << t;
        EXPECT_NEAR(h2[t] - 99.0, ref[3 * t + 1] - 99.0, 0.015 * dMax) << t;
        EXPECT_NEAR(q[t], ref[3 * t + 2], 0.05 * qMax) << t;
    }
    EXPECT_NEAR(h1.back(), h2.back(), 0.05) << "the levels meet";
    // Water only moves: what left one tank is in the other.
    EXPECT_NEAR(t1->storage[0] + t2->storage[0], 3e6, 1e-3);
}

TEST(Reservoir, ElementKeysAndDefaults) {
    Scratch x;
    auto s = std::make_unique<SP_class>();
    ReservoirContext c = x.Context();
    c.tracerCount = 2;
    s->SetContext(c);
    // A later element's "A0" is not this one's: its text ends at the next element.
    const std::string text = "SP 7 (file = r7.txt V0 = 5e5 C0 = 1 2 3 4 5 6 7 8 9) SP 8 (file = /abs/r8.txt A0 = 9 "
                             "V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 30)";
    s->ReadElement(7, text, 4, text.find("SP 8"));
    EXPECT_EQ(s->outputFile, x.directory + "r7.txt");
    EXPECT_EQ(s->storage, (std::vector<double>{5e5, 1.0, 2.0}));
    EXPECT_EQ(s->area, 0.0);
    EXPECT_EQ(s->waterLevel, 0.0);
    EXPECT_EQ(s->dTmin, 60.0);
    EXPECT_EQ(s->UseRunningAvg, 0);
    auto t = std::make_unique<SP_class>();
    t->SetContext(c);
    t->ReadElement(8, text, text.find("SP 8") + 4, text.size());
    EXPECT_EQ(t->outputFile, "/abs/r8.txt");
    EXPECT_EQ(t->dTmin, 30.0);
    EXPECT_EQ(t->area, 9.0) << "keys in any order";
}

// Every key the examples and fixtures give their reservoirs is read.
TEST(Reservoir, EveryKeyOfTheExamplesAndFixturesIsRead) {
    int elements = 0;
    for (const ControlText& control : example_and_fixture_controls()) {
        SCOPED_TRACE(control.path);
        std::istringstream in(control.text);
        std::string line;
        bool routing = false;
        while (std::getline(in, line)) {
            if (line.rfind('[', 0) == 0) routing = line.rfind("[routing_model]", 0) == 0;
            if (!routing) continue;
            for (std::size_t at = routing_text::find_keyword(line, "SP"); at != routing_text::npos;
                 at = routing_text::find_keyword(line, "SP", at + 2)) {
                std::size_t pos = at + 2;
                long number = 0;
                ASSERT_TRUE(routing_text::read_long(line, pos, number)) << line;
                const std::size_t end = routing_text::element_end(line, at + 2);
                Scratch x;
                auto s = std::make_unique<SP_class>();
                s->SetContext(x.Context());
                const KeyUse keys;
                s->ReadElement(static_cast<int>(number), line, pos, end);
                EXPECT_TRUE(keys.UnaskedItems(std::string_view(line).substr(at, end - at), "()").empty()) << line;
                ++elements;
            }
        }
    }
    EXPECT_GT(elements, 0) << "the example has a reservoir";
}

// Volume-indexed table with a closed window: no release within the table,
// but above it the reservoir passes its inflow (no lakes).
TEST(Reservoir, WindowAndSpill) {
    Scratch x;
    const std::string rules =
        "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 10\nWeekDays = 12345\nstart_hour = 8\nstop_hour = 16\n\n";
    // 1 January 2001 was a Monday.
    struct Case {
        double V0;
        long day, hour;
        bool release;
    } cases[] = {{5e5, 1, 10, true}, {5e5, 1, 20, false}, {5e5, 6, 10, false}, {5e5, 7, 12, false}};
    for (const Case& k : cases) {
        auto s = x.Make(element("", k.V0), rules);
        const double q = step(*s, 0.0, k.hour, k.day);
        if (k.release)
            EXPECT_GT(q, 4.0) << k.day << " " << k.hour;
        else
            EXPECT_EQ(q, 0.0) << k.day << " " << k.hour;
    }
    auto full = x.Make(element("", 2e6), rules);
    EXPECT_DOUBLE_EQ(step(*full, 7.5, 20, 6), 7.5) << "above the table the inflow passes, window or not";
}

// A running average of 3 hours at an hourly step: the rule sees the mean of
// the last three volumes; the list never holds more.
TEST(Reservoir, RunningAverageFeedsTheRule) {
    Scratch x;
    auto s = x.Make(element("UseRunningAvg = 3", 1e6), "[abstraction_rule_reservoir_1]\n2\n0 0\n1e8 1000\n");
    step(*s, 0.0);
    const std::deque<double> seen = s->RunningAverages();
    step(*s, 0.0);
    step(*s, 0.0);
    ASSERT_EQ(s->RunningAverages().size(), 3u);
    const double V = s->storage[0];
    double mean = 0.0;
    for (double v : s->RunningAverages()) mean += v / 3.0;
    const double q = step(*s, 0.0);
    EXPECT_EQ(s->RunningAverages().size(), 3u);
    mean = 0.0;
    for (double v : s->RunningAverages()) mean += v / 3.0;
    EXPECT_NEAR(q, 1e-5 * mean, 1e-9) << "the mean, not the volume " << V;
    EXPECT_EQ(seen.size(), 1u);
}

namespace {

// An abstraction of the reservoir modes read from its element text and, for
// mode 8, a rule section; the rule applies at every hour.
std::unique_ptr<AL_class> reservoir_abstraction(Scratch& x, int number, const std::string& rest,
                                                const std::string& rules) {
    auto a = std::make_unique<AL_class>();
    a->SetContext(&x.log, nullptr, 0, 20, 10.0, 1.0, 60.0, 0.0, x.directory.c_str());
    a->number = number;
    const std::string text = "AL " + std::to_string(number) + " " + rest;
    a->ReadElement(text, 3 + std::to_string(number).size(), text.size(), StepDate{0, 1, 1, 1, 2001});
    if (!rules.empty()) {
        write_file(x.dir.file("al.ctl"), rules);
        std::FILE* f = std::fopen(x.dir.file("al.ctl").c_str(), "r");
        a->ReadRuleSection(f);
        std::fclose(f);
        a->rule.startHour[1] = 0;
        a->rule.stopHour[1] = 23;
    }
    return a;
}

}  // namespace

// The books of one reservoir in every sub-step: the volume changes by what
// came in less what went out and what the withdrawals took (1e-9 m3), the
// outflow and every abstraction stay at or above 0, a withdrawal books at most
// what it asked for, a mode-8 abstraction hands on what left the storage and
// the level follows the volume. Cases: emptying under a large rule, a channel
// to a lower reservoir running dry (with and without an area), mode-8 rules
// of 0 and 1 m3/s from a reservoir that empties, withdrawals above the
// storage, a prescribed outflow above what is there, a full reservoir passing
// its inflow, a flow-indexed rule, and irrigation kept for the model step's
// later sub-steps.
TEST(Reservoir, BooksCloseInEverySubStep) {
    const std::string rule50 = "[abstraction_rule_reservoir_1]\n2\n0 50\n1e12 50\n";
    const std::string connection =
        "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = 10;\n"
        "ChannelBottom = 100; ChannelLength = 1000; RoughnessCoeff = 30;\n}\n";
    const std::string mode8 = "(modus = intern_with_rule_from_reservoir)";
    auto mode8Rule = [](double q) {
        return "[abstraction_rule_abstraction_1]\n2\n0 " + std::to_string(q) + "\n1e12 " + std::to_string(q) +
               "\n";
    };
    struct Case {
        const char* name;
        std::string keys;
        double V0;
        std::string rules;
        double inflow;              // m3/s
        double irrigation, abstraction;  // m3 asked per sub-step
        int K;                      // sub-steps per model step
        int steps;
        std::string al, alRules;    // a reservoir abstraction, if any
        double endVolume, endOutflow;  // after the first sub-step; negative: not checked
    } cases[] = {
        {"empties under a rule of 50 m3/s", "", 1e4, rule50, 0.5, 0, 0, 1, 3, "", "", 0.0, 11800.0 / 3600.0},
        {"channel runs dry", "dTmin = 60 W0 = 101", 1000.0, connection, 0.0, 0, 0, 1, 3, "", "", 0.0, 1000.0 / 3600.0},
        {"channel runs dry, A0 1e6", "dTmin = 60 W0 = 101 A0 = 1e6", 1000.0, connection, 0.0, 0, 0, 1, 3, "", "",
         -1, -1},
        {"mode 8 rule 0 from an emptying reservoir", "", 1e4, rule50, 0.5, 0, 0, 1, 3, mode8, mode8Rule(0.0), 0.0,
         11800.0 / 3600.0},
        {"mode 8 rule 1 from an emptying reservoir", "", 1e4, rule50, 0.5, 0, 0, 1, 3, mode8, mode8Rule(1.0), -1, -1},
        {"mode 8 rule 1 from a full reservoir", "", 1e6, "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 0\n", 0.5, 0,
         0, 1, 3, mode8, mode8Rule(1.0), 1e6 + 1800.0 - 3600.0, 0.0},
        {"irrigation above the storage", "A0 = 1e4", 1000.0, "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 0\n",
         0.0, 3000.0, 0, 1, 2, "", "", 0.0, 0.0},
        {"abstraction above the storage", "A0 = 1e4", 1000.0, "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 0\n",
         0.0, 400.0, 900.0, 1, 2, "", "", 0.0, 0.0},
        {"prescribed outflow above the water there", "", 1000.0, rule50, 0.1, 0, 0, 1, 3,
         "(modus = intern_from_file_from_reservoir externalAbstractionFile = presc.txt 1 "
         "replaced_Abstractions = { 0 })",
         "", 0.0, 1360.0 / 3600.0},
        {"full reservoir passes its inflow", "", 2e6, "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\n", 7.5, 0, 0,
         1, 2, "", "", 2e6, 7.5},
        {"flow-indexed rule", "", 5e5, "[abstraction_rule_reservoir_1]\n3\n0 0\n10 1e5\n100 1e6\nTableIndex = Flow\n",
         1.0, 0, 0, 1, 3, "", "", -1, -1},
        {"irrigation kept for the later sub-steps", "", 1000.0, rule50, 0.0, 200.0, 0, 4, 4, "", "", 600.0,
         200.0 / 900.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch x;
        write_file(x.dir.file("presc.txt"), "YY MM DD HH q\n2001 1 1 1 30\n2001 1 1 2 30\n2001 1 1 3 30\n");
        auto s = std::make_unique<SP_class>();
        s->SetContext(x.Context());
        ASSERT_EQ(x.Read(*s, element(c.keys, c.V0), c.rules), 0) << x.console.str();
        SP_class target;
        target.SetContext(x.Context(60.0, 30));
        ASSERT_EQ(x.Read(target, element("W0 = 90", 0.0, "t.txt"), "[abstraction_rule_reservoir_2]\n2\n0 0\n1 0\n", 2),
                  0);
        ReservoirLevels levels;
        s->RegisterInReservoirLevels(levels);
        target.RegisterInReservoirLevels(levels);
        ASSERT_TRUE(s->ConnectTarget());
        std::string al = c.al;
        const std::string presc = x.dir.file("presc.txt");
        if (al.find("presc.txt") != std::string::npos) al.replace(al.find("presc.txt"), 9, presc);
        std::unique_ptr<AL_class> a = al.empty() ? nullptr : reservoir_abstraction(x, 1, al, c.alRules);
        if (a && a->mode == kInternFromFileFromReservoir) {
            a->replacedPositions = {0};
        }
        AL_class* list[2] = {nullptr, a.get()};
        const int count = a ? 1 : 0;
        const double dt = 60.0 / c.K, u = 60.0 * dt;
        double irrigated = 0.0;
        for (int k = 0; k < c.steps; ++k) {
            SCOPED_TRACE("sub-step " + std::to_string(k));
            const double V = s->storage[0], h = s->waterLevel;
            double row[10] = {c.inflow};
            double input0[6] = {};
            double* input[1] = {input0};
            s->RunSubStep(nullptr, input, row, list, count, dt, c.irrigation, c.abstraction, 2001, 1, 1, 1 + k, 0,
                          c.K, k % c.K, c.K);
            const double dV = s->storage[0] - V;
            const double in = s->Term(SP_class::kQin).m3, out = s->Term(SP_class::kQout).m3;
            const double irrig = s->Term(SP_class::kIrrig).m3, abstr = s->Term(SP_class::kAbstr).m3;
            EXPECT_NEAR(dV, in - out - irrig - abstr, 1e-9);
            EXPECT_NEAR(s->Term(SP_class::kdV).m3, dV, 1e-9);
            EXPECT_NEAR(in, u * c.inflow, 1e-9);
            EXPECT_GE(s->outflow, 0.0);
            EXPECT_GE(s->storage[0], -1e-9);
            EXPECT_GE(irrig, 0.0);
            irrigated += irrig;
            EXPECT_LE(irrig, c.irrigation);
            EXPECT_GE(abstr, 0.0);
            if (a && a->mode == kInternWithRuleFromReservoir) {
                EXPECT_GE(a->currentAbstraction[0], 0.0);
                EXPECT_NEAR(abstr - s->takenAbstraction, a->currentAbstraction[0] * u, 1e-9)
                    << "what the target gets is what left the storage";
            }
            // The level is near 100 m: its rounding, times the area, is what the comparison allows.
            if (s->area > 0.0) {
                EXPECT_NEAR((s->waterLevel - h) * s->area, dV, 1e-7) << "the level follows";
            }
            if (k == 0 && c.endVolume >= 0.0) {
                EXPECT_NEAR(s->storage[0], c.endVolume, 1e-9);
                EXPECT_NEAR(s->outflow, c.endOutflow, 1e-12);
            }
        }
        if (c.K > 1) {
            EXPECT_NEAR(irrigated, c.K * c.irrigation, 1e-9) << "the model step's irrigation is paid";
        }
    }
}

TEST(Reservoir, Failures) {
    const std::string zero = "[abstraction_rule_reservoir_1]\n2\n0 0\n1 0\n";
    struct Case {
        std::string element, rules;
        int code;
        std::string message;
    } cases[] = {
        {"(V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)", zero, 35, "for reservoir 1: no \"file =\" found!"},
        {"(file = r.txt C0 = 0 0 0 0 0 0 0 0 0)", zero, 35, "for reservoir 1: no \"V0 =\" found!"},
        {"(file = r.txt V0 = 1)", zero, 35, "for reservoir 1: no \"C0 =\" found!"},
        {"(file = r.txt V0 = 1 C0 = 0 0 0)", zero, 35, "for reservoir 1: the value of \"C0\" cannot be read"},
        {"(file = r.txt V0 = x C0 = 0 0 0 0 0 0 0 0 0)", zero, 35,
         "for reservoir 1: the value of \"V0\" cannot be read"},
        {element("dTmin = 0", 1.0), zero, 35, "for reservoir 1: \"dTmin\" must be above 0 s"},
        {element("dTmin = -5", 1.0), zero, 35, "for reservoir 1: \"dTmin\" must be above 0 s"},
        {element("dTmin = 1e-9", 1.0), zero, 35, "for reservoir 1: \"dTmin\" must be above 0 s"},
        {element("", 1.0, "/nonexistent/dir/r.txt"), zero, 37, "error opening /nonexistent/dir/r.txt for reservoir 1"},
        {element("", 1.0), "[other]\n", 34, "section [abstraction_rule_reservoir_1] not found in control file"},
        {element("", 1.0), "[abstraction_rule_reservoir_1]\n0\n\n", 29,
         "neither table rows (line 1 gives 0) nor a HydraulicConnection block for reservoir 1"},
        {element("", 1.0), "[abstraction_rule_reservoir_1]\n2 x 3\n", 29,
         "[abstraction_rule_reservoir_1]: line 1 must hold only numbers"},
        {element("", 1.0),
         "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 3; "
         "ChannelBottom = 1; ChannelLength = 9; }\n",
         29,
         "reading HydraulicConnection parameters for SP 1: some values could not be read\nHydraulicConnection { "
         "TargetReservoir = 2;"},
        {element("", 1.0), "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\nTargetReservoir = 2;\n", 29,
         "the HydraulicConnection block of SP 1 has no closing \"}\""},
        {element("", 1.0),
         "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 3; "
         "ChannelBottom = 1; ChannelLength = 0; RoughnessCoeff = 30 }\n",
         29, "ChannelWidth and ChannelLength must be above 0"},
        {element("", 1.0),
         "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 3; "
         "ChannelBottom = nan; ChannelLength = 9; RoughnessCoeff = 30 }\n",
         29, "ChannelBottom = nan is no finite number"},
    };
    for (const Case& c : cases) {
        Scratch x;
        SP_class s;
        s.SetContext(x.Context());
        EXPECT_EQ(x.Read(s, c.element, c.rules), c.code) << c.element << " " << c.rules;
        EXPECT_NE(x.console.str().find(c.message), std::string::npos) << x.console.str();
    }
    // One line holds the whole block; the number is cut to its whole part.
    Scratch x;
    SP_class s;
    s.SetContext(x.Context());
    ASSERT_EQ(x.Read(s, element("", 1.0),
                     "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2.9; ChannelWidth = "
                     "3; ChannelBottom = 1; ChannelLength = 9; RoughnessCoeff = 30 }\n"),
              0);
    EXPECT_EQ(s.TargetReservoir, 2);
    EXPECT_EQ(s.RoughnessCoeff, 30.0);
    EXPECT_FALSE(s.ConnectTarget()) << "not registered anywhere";
    // The number at a value's front is read, text that is no number reads 0,
    // and the reading says what it took.
    Scratch y;
    SP_class t;
    t.SetContext(y.Context());
    ASSERT_EQ(y.Read(t, element("", 1.0),
                     "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = "
                     "3; ChannelBottom = bottom; ChannelLength = 850 m; RoughnessCoeff = 30 }\n"),
              0);
    EXPECT_EQ(t.ChannelBottom, 0.0);
    EXPECT_EQ(t.ChannelLength, 850.0);
    for (const char* said : {"ChannelBottom \"bottom\" is no number: taken as 0",
                             "ChannelLength = 850 m: 850 taken, the text after it not read"})
        EXPECT_NE(y.console.str().find(std::string("line 3, [abstraction_rule_reservoir_1]: the HydraulicConnection "
                                                   "block of SP 1: ") +
                                       said),
                  std::string::npos)
            << y.console.str();
}

// Header and rows byte for byte; B = 2097152 / (35 x 8) rows wait in the
// buffer, the row after them writes them first.
TEST(Reservoir, OutputFile) {
    Scratch x;
    auto s = x.Make(element("", 1000.0), "[abstraction_rule_reservoir_1]\n2\n0 0\n1e8 0\n");
    const std::string path = x.directory + "res.txt";
    const std::string line =
        "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\t"
        "Irrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\t"
        "dV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
    const std::string header = line + "\nreservoir_1\n" + line + "\n";
    EXPECT_EQ(read_file(path), header);
    step(*s, 0.0, 3);
    std::string row = "2001\t 1\t 1\t 3\t0\t0\t1000";
    for (int i = 0; i < 27; ++i) row += "\t0";
    row += "\n";
    const long B = 2097152 / (35 * 8);
    for (long i = 0; i < B; ++i) s->AppendOutputRow(2001, 1, 1, 3, 0);
    EXPECT_EQ(read_file(path), header);
    s->AppendOutputRow(2001, 1, 1, 4, 0);
    EXPECT_EQ(read_file(path).size(), header.size() + B * row.size());
    EXPECT_EQ(read_file(path).substr(header.size(), row.size()), row);
    s->FlushIfBuffered(1);
    std::string last = row;
    last[12] = '4';
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(text.size() - row.size()), last);

    // 30 minutes and two tracers: the minute column and the tracer names.
    Scratch y;
    TracerDefinition tracers[3];
    tracers[1].name = "cl_";
    tracers[2].name = "o18";
    ReservoirContext c = y.Context(30.0);
    c.tracerCount = 2;
    c.tracers = tracers;
    SP_class t;
    t.SetContext(c);
    ASSERT_EQ(y.Read(t, "(file = two.txt V0 = 2.5 A0 = 100 C0 = 0.5 7 0 0 0 0 0 0 0)", ""), 0);
    t.AppendOutputRow(2001, 3, 4, 5, 30);
    t.FlushIfBuffered(1);
    std::string two = line.substr(0, 11) + "\tmm" + line.substr(11) + "\tcl_\to18";
    std::string expected = two + "\nreservoir_1\n" + two + "\n2001\t 3\t 4\t 5\t30\t0\t100\t2.5";
    for (int i = 0; i < 27; ++i) expected += "\t0";
    expected += "\t0.5\t7\n";
    EXPECT_EQ(read_file(y.dir.file("two.txt")), expected);

    // The file gone at a flush (a directory in its place): 65, the rows kept
    // for the next flush.
    t.AppendOutputRow(2001, 3, 4, 6, 0);
    const std::string gone = y.dir.file("two.txt");
    std::filesystem::remove(gone);
    std::filesystem::create_directory(gone);
    try {
        t.FlushIfBuffered(1);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 65);
    }
    EXPECT_NE(y.console.str().find("error opening reservoir file " + gone), std::string::npos);
    std::filesystem::remove(gone);
    t.FlushIfBuffered(1);
    EXPECT_EQ(read_file(gone).substr(0, 17), "2001\t 3\t 4\t 6\t 0\t");
}

// Without a waterlevel-volume table the level column is the level the
// reservoir tracks on the prism of its area: W0 + (V - V0) / A0 in every row,
// to the six digits the file keeps. Without an area the level stays at W0;
// a reservoir that gives no level reports 0.
TEST(Reservoir, OutputLevelFollowsTheVolumeOnThePrismOfItsArea) {
    const std::string release20 = "[abstraction_rule_reservoir_1]\n2\n0 20\n1e12 20\n";
    struct Case {
        const char* keys;
        double W0, A0;
    } cases[] = {{"W0 = 319 A0 = 3.8e6", 319.0, 3.8e6}, {"W0 = 319", 319.0, 0.0}, {"", 0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Scratch x;
        const double V0 = 5e7;
        auto s = x.Make(element(c.keys, V0), release20);
        std::vector<double> volumes;
        for (int t = 1; t <= 48; ++t) {
            step(*s, 10.0, t % 24, 1 + t / 24);
            s->AppendOutputRow(2001, 1, 1 + t / 24, t % 24, 0);
            volumes.push_back(s->storage[0]);
        }
        s->FlushIfBuffered(1);
        ASSERT_LT(volumes.back(), V0 - 1e6) << "the level must move by a quarter metre or more";
        std::istringstream file(read_file(x.directory + "res.txt"));
        std::string line;
        for (int i = 0; i < 3; ++i) std::getline(file, line);
        for (double V : volumes) {
            ASSERT_TRUE(std::getline(file, line));
            const std::vector<double> row = numbers(line);
            ASSERT_GE(row.size(), 7u) << line;
            const double level = c.A0 > 0.0 ? c.W0 + (V - V0) / c.A0 : c.W0;
            EXPECT_NEAR(row[4], level, 5e-6 * std::max(std::fabs(level), 1.0)) << line;
            EXPECT_NEAR(row[6], V, 5e-6 * V) << line;
        }
    }
}

// Two mode-8 abstractions of 4 % of the volume per internal step, in array
// order: the second sees the volume the first left, 0.96 V; with a running
// average both see the mean, which the abstractions do not change. One
// internal step of an hour, V = 1e6 m3, no inflow and no release.
TEST(Reservoir, EachAbstractionSeesTheVolumeTheOnesBeforeLeft) {
    struct Case {
        const char* keys;
        double first, second;  // m3/s
    };
    const double share = 0.04 / 3600.0;
    for (const Case& k : {Case{"dTmin = 3600", 1e6 * share, 0.96e6 * share},
                          Case{"dTmin = 3600 UseRunningAvg = 3", 1e6 * share, 1e6 * share}}) {
        SCOPED_TRACE(k.keys);
        Scratch x;
        auto s = x.Make(element(k.keys, 1e6), "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 0\n");
        AL_class a[2];
        write_file(x.dir.file("al.ctl"), "[abstraction_rule_abstraction_1]\n2\n0 0\n1e12 " +
                                             std::to_string(1e12 * share) + "\n[abstraction_rule_abstraction_2]\n2\n0 "
                                             "0\n1e12 " + std::to_string(1e12 * share) + "\n");
        for (int n = 1; n <= 2; ++n) {
            AL_class& al = a[n - 1];
            al.SetContext(&x.log, nullptr, 0, 20, 10.0, 1.0, 60.0, 0.0, x.directory.c_str());
            al.number = n;
            const std::string text = "AL " + std::to_string(n) + " (modus = intern_with_rule_from_reservoir)";
            al.ReadElement(text, 4, text.size(), StepDate{});
            std::FILE* f = std::fopen(x.dir.file("al.ctl").c_str(), "r");
            al.ReadRuleSection(f);
            std::fclose(f);
            al.rule.startHour[1] = 0;
            al.rule.stopHour[1] = 23;
        }
        AL_class* list[3] = {nullptr, &a[0], &a[1]};
        step(*s, 0.0, 3, 1, 1, 2001, 60.0, list, 2);
        EXPECT_NEAR(a[0].currentAbstraction[0], k.first, 1e-9);
        EXPECT_NEAR(a[1].currentAbstraction[0], k.second, 1e-9);
    }
}
