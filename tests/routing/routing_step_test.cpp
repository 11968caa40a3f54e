// The routing model over several steps: the runoff handed over, the first
// filling, the sub-step input, inflow files per sub-step, the routed
// statistic and the fit to the observed discharge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "core/diagnostics_log.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "routing/abflussmodellklasse.h"
#include "framework/tracer_types.h"
#include "tests/routing/routing_run.h"
#include "tests/support/test_support.h"

using namespace testsupport;
using namespace routing_test;


// A sub-step gets Qg / K' of the water; the first filling too. The outlet of
// a description without channels is its own water times its share.
TEST(RoutingStep, SubStepInputIsTheStepsShare) {
    RoutingRun run;
    run.Write(1, 30, head("absent.txt") + "TG 20 (AE=20, AF=1)\nend\n", 1);
    run.Construct(60);
    abflussmodellklasse& m = *run.model;
    EXPECT_EQ(m.subStepsPerStep, 2.0);
    run.runoff[0] = {0, 1.0, 2.0, 3.0, 4.0, 5.0};
    run.runoff[1] = {0, 9.0, 9.0, 9.0, 9.0, 9.0};
    m.SetQg(run.qg.data());
    m.ConnectInflowsAndAbstractions();
    double** input = m.subStepInput.get();
    for (int j = 1; j <= 5; ++j) EXPECT_EQ(input[0][j], 0.5 * j) << "the first filling holds a sub-step's share";
    EXPECT_NE(run.console.str().find("routing the initialization discharges (1 times)\n"), std::string::npos);
    m.SetInitialised(1);

    run.runoff[0][2] = 6.0;
    m.RunSubStep(StepDate{30, 0, 1, 1, 2000}, 0, 2);
    EXPECT_EQ(input[0][1], 0.5);
    EXPECT_EQ(input[0][2], 3.0) << "alone in its description, the outlet keeps its water (share 1)";
    m.RunSubStep(StepDate{0, 1, 1, 1, 2000}, 1, 2);
    m.FlushBuffers();
    // m3/s: V x A0 x a_j x 16.6666667 / D
    const std::string stat = read_file(run.dir.file("Q_routed.stat"));
    char row[160];
    std::snprintf(row, sizeof row, "2000\t 1\t 1\t 0\t30\t%.5f\t%.5f\t", 0.5 * 100 * 0.1 * 16.6666667 / 30,
                  3.0 * 100 * 0.2 * 16.6666667 / 30);
    EXPECT_NE(stat.find(row), std::string::npos) << row << "\n" << stat;
}

// The first filling takes as many passes as the channels' hours at the
// smallest discharge need; none when the states come from the state file.
TEST(RoutingStep, InitialPasses) {
    for (int readFlag : {0, 1}) {
        SCOPED_TRACE(readFlag);
        RoutingRun run;
        run.Write(1, 60, head("absent.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("20000") + "\nend\n");
        run.Construct(60, readFlag);
        run.runoff[0] = {0, 1.0, 1.0, 1.0, 1.0, 1.0};
        run.model->SetQg(run.qg.data());
        run.model->ConnectInflowsAndAbstractions();
        const double t1 = run.model->routingDescriptions[1]->channels[1].table.t[1];
        const std::string entry = "routing the initialization discharges (" +
                                  std::to_string(std::max(1, static_cast<int>(std::ceil(std::floor(t1))))) + " times)";
        EXPECT_EQ(run.console.str().find(entry) != std::string::npos, readFlag == 0) << run.console.str();
        EXPECT_GT(t1, 2.0) << "a slow channel, several passes";
    }
}

TEST(RoutingStep, InternalInflowWithoutAbstractionStops) {
    RoutingRun run;
    run.Write(1, 60, head("absent.txt") + "TG 20 (AE=30, AF=1)\nZL 1 = intern " + channel("100") + "\nend\n");
    run.Construct();
    run.model->SetQg(run.qg.data());
    try {
        run.model->ConnectInflowsAndAbstractions();
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 302);
    }
    EXPECT_NE(run.console.str().find("in routing description 1 for TG 20:\nInternal Inflow ZL 1 has no conenction to "
                                     "an internal abstraction.\nthis is not allowed\n"),
              std::string::npos);
}

// An extern inflow is read per sub-step at the sub-step's date and minute.
TEST(RoutingStep, InflowFilePerSubStep) {
    RoutingRun run;
    write_file(run.dir.file("inflow.txt"),
               "YY MM DD HH mm q\n2000 1 1 0 30 4.0\n2000 1 1 1 0 6.0\n2000 1 1 1 30 8.0\n");
    run.start.hour = 0;
    run.start.minute = 30;
    run.Write(1, 30, head("absent.txt") + "TG 20 (AE=30, AF=1)\nZL 1 = extern " + run.dir.file("inflow.txt") +
                         " 1 1 " + channel("100") + "\nend\n");
    run.Construct(60);
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    double** input = run.model->subStepInput.get();
    EXPECT_DOUBLE_EQ(input[0][6], 4.0 * 0.06 * 30 / 10) << "the first filling takes the start row";
    run.model->RunSubStep(StepDate{30, 0, 1, 1, 2000}, 0, 2);
    EXPECT_DOUBLE_EQ(input[0][6], 4.0 * 0.06 * 30 / 10);
    run.model->RunSubStep(StepDate{0, 1, 1, 1, 2000}, 1, 2);
    EXPECT_DOUBLE_EQ(input[0][6], 6.0 * 0.06 * 30 / 10);
    try {
        run.model->RunSubStep(StepDate{0, 2, 1, 1, 2000}, 0, 2);
        ADD_FAILURE() << "the date differs";
    } catch (int code) {
        EXPECT_EQ(code, 36);
    }
}

// The fit block against numpy: Nash-Sutcliffe efficiency of the routed outlet
// flow against the observations shifted by -10 .. 10 steps (a window row
// before the start holds the start's observation), four decimals.
TEST(RoutingStep, FitAgainstNumpyForAllShifts) {
    RoutingRun run;
    const int steps = 40;
    std::string table = "YY MM DD HH q20\n";
    std::vector<double> observed;
    for (int h = 0; h < steps + 30; ++h) {
        observed.push_back(0.5 + 0.3 * std::sin(h / 5.0) + 0.01 * h);
        char line[64];
        std::snprintf(line, sizeof line, "2000 1 %d %d %.6f\n", 1 + (h + 1) / 24, (h + 1) % 24, observed.back());
        table += line;
    }
    write_file(run.dir.file("observed.txt"), table);
    run.Write(1, 60, head(run.dir.file("observed.txt"), 2001, "1\n20 1\n") + "TG 20 (AE=30, AF=1)\nOL 10 " +
                         channel("5000") + "\nend\n");
    run.Construct(60);
    abflussmodellklasse& m = *run.model;
    run.runoff[0] = {0, 1.0, 0.4, 0, 0, 0};
    m.SetQg(run.qg.data());
    m.ConnectInflowsAndAbstractions();
    m.SetInitialised(1);
    const int observedEntry = m.routedStatisticIndex;
    ASSERT_GT(observedEntry, 0);
    std::vector<double> routed;
    for (int t = 0; t < steps; ++t) {
        run.runoff[0][1] = 1.0 + 0.8 * std::sin(t / 3.0);
        run.runoff[0][2] = 0.4 + 0.05 * t;
        const int h = (t + 1) % 24, d = 1 + (t + 1) / 24;
        m.RunSubStep(StepDate{0, h, d, 1, 2000}, 0, 1);
        routed.push_back(m.subStepInput.get()[0][2]);
        EXPECT_NEAR(run.statistics[observedEntry].values[2], observed[t + 1], 1e-6) << "window row 11";
    }
    m.Cleanup();
    const std::string stat = read_file(run.dir.file("Q_routed.stat"));
    run.model.reset();

    std::ostringstream script;
    script.precision(17);
    script << "import numpy as np\nH = np.array([";
    for (double x : routed) script << x << ",";
    script << "])\nO = np.array([";
    for (double x : observed) script << x << ",";
    script << "])\nfor s in range(-10, 11):\n"
              "    G = np.array([O[max(0, t + s)] for t in range(len(H))])\n"
              "    print('%.4f' % (1 - np.sum((H - G) ** 2) / np.sum((G - G.mean()) ** 2)))\n";
    RunResult py = run_program({system_python(), "-c", script.str()}, "", "", 60);
    if (py.exitCode != 0) GTEST_SKIP() << "python3-numpy is missing: " << py.output;
    std::istringstream in(py.output);
    for (int s = -10; s <= 10; ++s) {
        std::string nse;
        ASSERT_TRUE(in >> nse);
        const std::string title = s == 0 ? "LIN. R-SQUARE" : "lin. R-square";
        const std::string line = title + "\t" + std::to_string(s) + "\t-9999.0000\t";
        const size_t at = stat.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << stat;
        const size_t end = stat.find('\t', at + line.size());
        const double ours = std::stod(stat.substr(at + line.size(), end - at - line.size()));
        EXPECT_NEAR(ours, std::stod(nse), 1.5e-4) << "shift " << s;
    }
}

// Tracers travel with the water; with the same concentration everywhere the
// outlet has it too, whatever the delays; a statistic per tracer.
TEST(RoutingStep, TracersWithTheirStatistics) {
    RoutingRun run;
    run.runoff.assign(3, std::vector<double>(6, 0.0));
    run.qg.clear();
    for (auto& r : run.runoff) run.qg.push_back(r.data());
    TracerDefinition tracers[3];
    const char* names[] = {"", "abc", "xyz"};
    for (int t = 1; t <= 2; ++t) {
        tracers[t].name = names[t];
        tracers[t].statext = "txt";
        tracers[t].statcode = 2001;
        tracers[t].halfLife = t == 1 ? 3.0 : -9999.0;
        tracers[t].radioactive = t == 1;
    }
    run.Write(1, 60, head("absent.txt", 2001, "0\n", 3) + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("9000") +
                         "\nend\n");
    int error = -1;
    run.model = std::make_unique<abflussmodellklasse>(error, "routing_model", run.log, run.settings, &run.table,
                                                      run.statistics.data(), 200, run.start, 0.0, 2, tracers, 0, 60);
    ASSERT_EQ(error, 0) << run.console.str();
    EXPECT_DOUBLE_EQ(run.model->tracerStates[1].decayFactor, std::exp(-(1.0 / 24.0) / (3.0 * 1.442695041111)));
    EXPECT_EQ(run.model->tracerStates[2].decayFactor, 0.0);
    for (int j = 1; j <= 5; ++j) {
        run.runoff[0][j] = 0.3 * j;
        run.runoff[1][j] = 5.0;
        run.runoff[2][j] = 7.0;
    }
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    run.model->SetInitialised(1);
    for (int t = 0; t < 6; ++t) {
        run.runoff[0][1] = t % 2 ? 3.0 : 0.1;
        run.model->RunSubStep(StepDate{0, 2 + t, 1, 1, 2000}, 0, 1);
        EXPECT_NEAR(run.model->subStepInput.get()[1][2], 5.0, 1e-12);
        EXPECT_NEAR(run.model->subStepInput.get()[2][2], 7.0, 1e-12);
    }
    run.model->FlushBuffers();
    const std::string stat = read_file(run.dir.file("abcrouti.txt"));
    EXPECT_NE(stat.find("tracer concentration for tracer 1 (abc) _submodel:routing_model"), std::string::npos) << stat;
    EXPECT_NE(stat.find("2000\t 1\t 1\t 7\t5\t5\t5\t5\t5\t5\n"), std::string::npos) << stat;
    EXPECT_TRUE(file_exists(run.dir.file("xyzrouti.txt")));
}

// ------------------------------------------------------------ routing only

namespace {

// [unsatzon_model] with the name of the former run's total runoff on line 21.
std::string unsatzon_section(const std::string& name) {
    std::string text = "[unsatzon_model]\n1\n60\n";
    for (int i = 3; i <= 20; ++i) text += "x\n";
    return text + name + " 2001\n";
}

// Hourly rows from 1 Jan 2000 1h: per subbasin j the runoff j + hour / 10, then the total.
std::string runoff_table(int rows, int columns = 6) {
    std::string text = "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\t\"40\"\t\"50\"\ttot_average\nQ_total\n--\t--\n";
    for (int r = 0; r < rows; ++r) {
        char line[160];
        int n = std::snprintf(line, sizeof line, "%d\t1\t%d\t%d", r % 2 ? 100 : 2000, 1 + (r + 1) / 24, (r + 1) % 24);
        for (int c = 1; c <= columns; ++c) n += std::snprintf(line + n, sizeof line - n, "\t%.3f", c + r / 10.0);
        text += std::string(line) + "\n";
    }
    return text;
}

void routing_only(RoutingRun& run, const std::string& table, int routingStep = 30) {
    run.settings.routingOnly = true;
    write_file(run.dir.file("Qg.stat"), table);
    write_file(run.dir.file("run.ctl.intern"),
               unsatzon_section("Qg.stat") + "[output_interval]\n24\n0\n0\n0\n[routing_model]\n1\n" +
                   std::to_string(routingStep) + "\n" + head("absent.txt") + "TG 20 (AE=30, AF=1)\nend\n");
}

}  // namespace

// The rows are dated like model steps: the start is the run's, whatever the
// minute of the first routing sub-step; the last row or the end date ends the run.
TEST(RoutingOnly, RowsDriveTheRun) {
    for (int endHour : {3, 9}) {
        SCOPED_TRACE(endHour);
        RoutingRun run;
        routing_only(run, runoff_table(5));
        run.start.minute = 30;  // the first sub-step's time
        run.start.hour = 1;
        run.Construct(60, 0);
        run.model->runStart = StepDate{0, 2, 1, 1, 2000};
        run.model->runEnd = StepDate{0, endHour, 1, 1, 2000};
        run.model->SetQg(nullptr);
        run.model->ConnectInflowsAndAbstractions();
        run.model->SetInitialised(1);
        long minute, hour, day, month, year;
        int steps = 0;
        for (bool atEnd = false; !atEnd; ++steps) {
            run.model->GetRoutingOnlyDate(minute, hour, day, month, year);
            EXPECT_EQ(hour, 2 + steps);
            EXPECT_EQ(year, steps % 2 ? 2000 : 100) << "the row's year as written";
            const double expected = 2 + (1 + steps) / 10.0;  // subbasin 20 in row 1 + steps
            EXPECT_NEAR(run.model->routingOnlyQg.get()[0][2], expected, 1e-12);
            run.model->RunSubStep(StepDate{30, hour - 1, day, month, year}, 0, 2);
            EXPECT_NEAR(run.model->subStepInput.get()[0][2], expected / 2, 1e-12);
            atEnd = run.model->IsRoutingOnlyInputAtEnd();
            run.model->ReadRoutingOnlyRunoff();
        }
        EXPECT_EQ(steps, endHour == 3 ? 2 : 4) << "the end date, or the last row";
        EXPECT_NE(run.console.str().find("routing only for day 0100-01-01"), std::string::npos);
    }
}

TEST(RoutingOnly, InputFailures) {
    struct Case {
        std::string what;
        std::string table;  // empty: no file
        int code;
        std::string message;
    };
    for (const Case& c :
         {Case{"no input", "", 1400, "\nseparate routing with -mode:routing can only be done with valid input data"},
          Case{"other subbasins", runoff_table(5, 5), 1410,
               " doesn't match the number of subbasins defined in the control file!"},
          Case{"start between rows",
               [] {
                   std::string t = runoff_table(5);
                   const std::size_t at = t.find("100\t1\t1\t2");
                   return t.erase(at, t.find('\n', at) + 1 - at);
               }(),
               1420, "error looking for start date 2000-01-01 02:00 (run into error at actual position: 2000-01-01 "},
          Case{"malformed later", runoff_table(3) + "2000\t1\t1\t4\tx\n", 1400, ": data row 4 (line 7) of "}}) {
        SCOPED_TRACE(c.what);
        RoutingRun run;
        routing_only(run, c.table);
        if (c.table.empty()) std::remove(run.dir.file("Qg.stat").c_str());
        run.Construct(60, 0);
        run.model->runStart = StepDate{0, 2, 1, 1, 2000};
        try {
            run.model->SetQg(nullptr);
            for (int s = 0; s < 4; ++s) run.model->ReadRoutingOnlyRunoff();
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_NE(run.console.str().find(c.message), std::string::npos) << run.console.str();
    }
}

// Each row must be one model step after the one before: hourly rows in a
// daily model, or a row missing, stop at the read naming both rows.
TEST(RoutingOnly, RowsOfAnotherSpacingStop) {
    std::string gap = runoff_table(5);
    gap.erase(gap.find("2000\t1\t1\t3\t"), gap.find("100\t1\t1\t4\t") - gap.find("2000\t1\t1\t3\t"));
    struct Case {
        const char* what;
        std::string table;
        int modelStep;
        std::string message;
    };
    for (const Case& c : {Case{"hourly rows, daily model", runoff_table(5), 1440,
                               "the rows 2000-01-01 02:00 and 2000-01-01 03:00 of "},
                          Case{"a row missing", gap, 60, "the rows 2000-01-01 02:00 and 2000-01-01 04:00 of "}}) {
        SCOPED_TRACE(c.what);
        RoutingRun run;
        routing_only(run, c.table);
        run.Construct(c.modelStep, 0);
        run.model->runStart = StepDate{0, 2, 1, 1, 2000};
        run.model->SetQg(nullptr);
        try {
            run.model->ReadRoutingOnlyRunoff();
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            EXPECT_EQ(code, 1420);
        }
        const std::string spacing = c.modelStep == 60 ? "120 minutes apart, but the model time step is 60 minutes"
                                                      : "60 minutes apart, but the model time step is 1440 minutes";
        EXPECT_NE(run.console.str().find(c.message), std::string::npos) << run.console.str();
        EXPECT_NE(run.console.str().find("Qg.stat lie " + spacing), std::string::npos) << run.console.str();
    }
}

// The TOPMODEL build routes one sub-step per model step, k = 1 and K' = 1:
// the whole step's runoff enters, and the river records are not updated.
TEST(RoutingStep, OneSubStepPerStepAsTopmodelCallsIt) {
    RoutingRun run;
    run.Write(1, 60, head("absent.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("500") + "\nend\n");
    run.Construct(60);
    run.runoff[0] = {0, 1.2, 0.4, 0, 0, 0};
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    std::vector<RiverExchange> records(6);
    std::memset(records.data(), 0, records.size() * sizeof(RiverExchange));
    run.model->SetRiverExchange(records.data());
    run.model->SetInitialised(1);
    const double filled = records[1].flow_mm[0];
    run.runoff[0][1] = 3.0;
    run.model->RunSubStep(StepDate{0, 2, 1, 1, 2000}, 1, 1);
    EXPECT_EQ(run.model->subStepInput.get()[0][1], 3.0);
    EXPECT_EQ(records[1].flow_mm[0], filled) << "k + 1 is never K'";
    run.model->RunSubStep(StepDate{0, 3, 1, 1, 2000}, 0, 1);
    EXPECT_EQ(records[1].flow_mm[0], 3.0) << "as the Varivazu build calls it, the last sub-step updates them";
    run.model->SetRiverExchange(nullptr);  // the records go before the model
}

// Ten ends of the observed table after the set-up: every sub-step says that
// its date is not there, pushes nodata into the window (as the set-up fills
// rows past the end) and adds nothing to the fit.
TEST(RoutingStep, ObservedTableEndedLongAgo) {
    RoutingRun run;
    write_file(run.dir.file("observed.txt"), "YY MM DD HH q\n1999 1 1 1 0.5\n1999 1 1 2 0.6\n");
    run.Write(1, 60, head(run.dir.file("observed.txt"), 2001, "1\n20 1\n") + "TG 20 (AE=30, AF=1)\nOL 10 " +
                         channel("500") + "\nend\n");
    run.Construct(60);
    EXPECT_GT(run.model->observedEnds, 9);
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    run.model->RunSubStep(StepDate{0, 1, 1, 1, 2000}, 0, 1);
    EXPECT_NE(run.console.str().find("observed runoff: actual date 1.1.2000 1h not found (end of discharge file at "),
              std::string::npos)
        << run.console.str();
    EXPECT_EQ(run.model->observedWindow.get()[20][1], -9999.0);
    EXPECT_EQ(run.model->linearFit[10][2].pairCount, 0.0);
    EXPECT_EQ(run.model->stepCounter, 0);
}

// A summed channel without area or without water routes nothing and divides by nothing.
TEST(RoutingStep, SummedChannelWithoutWater) {
    RoutingRun run;
    run.Write(1, 60, head("absent.txt") + "TG 50 (AE=30, AF=1)\nSUMTRIB 30&40 " + channel("500") + "\nend\n");
    run.Construct(60);
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    run.model->RunSubStep(StepDate{0, 1, 1, 1, 2000}, 0, 1);
    const double outlet = run.model->subStepInput.get()[0][5];
    EXPECT_EQ(outlet, 0.0);
    EXPECT_EQ(run.model->splitInput[0][1][3], 0.0);
}

// Routing method 1 (flow control 2): a tributary with an observed discharge
// takes it in place of its routed inflow, in mm per routing step.
TEST(RoutingStep, ObservedDischargeReplacesTheTributarysInflow) {
    RoutingRun run;
    std::string table = "YY MM DD HH q10\n";
    std::vector<double> observed;
    for (int h = 0; h < 40; ++h) {
        observed.push_back(0.2 + 0.1 * (h % 7));
        char line[64];
        std::snprintf(line, sizeof line, "2000 1 %d %d %.3f\n", 1 + (h + 1) / 24, (h + 1) % 24, observed.back());
        table += line;
    }
    write_file(run.dir.file("observed.txt"), table);
    run.Write(2, 60, head(run.dir.file("observed.txt"), 2001, "1\n10 1\n") + "TG 20 (AE=30, AF=1)\nOL 10 " +
                         channel("100") + "\nend\n");
    run.Construct(60);
    abflussmodellklasse& m = *run.model;
    ASSERT_EQ(m.routingMethod, 1);
    const wqtab& w = m.routingDescriptions[1]->channels[1].table;
    ASSERT_EQ(w.numSubchannels, 1.0);
    ASSERT_EQ(w.maxdelta, 0);
    run.runoff[0] = {0, observed[0], 0.0, 0, 0, 0};
    m.SetQg(run.qg.data());
    m.ConnectInflowsAndAbstractions();
    const double c = std::exp(-1.0 / 2.0);
    const double share = m.routingDescriptions[1]->channelShare[1];
    double expected = observed[0];
    for (int t = 0; t < 12; ++t) {
        run.runoff[0][1] = 5.0;  // the subbasin's own runoff does not count
        m.RunSubStep(StepDate{0, (t + 1) % 24, 1 + (t + 1) / 24, 1, 2000}, 0, 1);
        expected = (1 - c) * observed[t] + c * expected;
        EXPECT_NEAR(m.subStepInput.get()[0][2] / share, expected, 1e-12) << t;
    }
}

// River water the soil took (field 13, m3/s) leaves a summed channel whole:
// what the subbasins gave, less what reached the outlet and less the takes,
// is what the channel still holds, nothing once it has drained. Subbasins 30
// (the channel's own) and 40 are summed into 50; the channel's area is theirs,
// 45 km2, as the take's depth refers to it. Without a take the channel carries
// the area-weighted mean of its subbasins.
TEST(RoutingStep, RiverExchangeOfASharedChannelIsWithdrawnWhole) {
    struct Case {
        const char* name;
        double own, other;  // m3/s the columns took from the two rivers in the first step
    };
    const Case cases[] = {{"no take", 0.0, 0.0}, {"own river", 1.0, 0.0}, {"summed river", 0.0, 0.5},
                          {"both rivers", 1.0, 0.5}};
    const double area[6] = {0.0, 10.0, 20.0, 30.0, 15.0, 25.0};  // km2 of the five subbasins
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingRun run;
        run.Write(1, 60,
                  head("absent.txt") + "TG 50 (AE=70, AF=1)\nSUMTRIB 30&40 "
                                       "(kh=2 kv=5 bh=5 bv=20 th=1 mh=30 mv=15 I=0.001 L=500 AE=45)\nend\n");
        run.Construct(60);
        run.model->SetQg(run.qg.data());
        run.model->ConnectInflowsAndAbstractions();  // no runoff yet: the channel starts empty
        std::vector<RiverExchange> records(6);
        std::memset(records.data(), 0, records.size() * sizeof(RiverExchange));
        run.model->SetRiverExchange(records.data());
        run.model->SetInitialised(1);
        const routingclass& d = *run.model->routingDescriptions[1];
        const std::vector<int>& members = d.ChannelSubbasins(1);
        ASSERT_EQ(members.size(), 2u);
        const int own = members.back(), other = members.front();
        ASSERT_EQ(own, 3);
        ASSERT_EQ(records[own].channelArea, 45.0);
        records[own].infiltration = c.own;
        records[other].infiltration = c.other;
        const double taken = (c.own + c.other) * 3600.0 / 1000.0;  // mm km2 in the one-hour step
        double in = 0.0, out = 0.0;                                // mm km2
        for (int t = 0; t < 400; ++t) {
            for (int j = 1; j <= 5; ++j) run.runoff[0][static_cast<size_t>(j)] = t == 0 ? 0.1 * j * j : 0.0;
            for (int j : {3, 4, 5}) in += run.runoff[0][static_cast<size_t>(j)] * area[j];
            run.model->RunSubStep(StepDate{0, (t + 1) % 24, 1 + (t + 1) / 24, 1, 2000}, 0, 1);
            out += run.model->subStepInput.get()[0][5] * (area[3] + area[4] + area[5]);
            if (t == 0 && taken == 0.0) {
                const double w3 = run.zones[3].relativeArea, w4 = run.zones[4].relativeArea;
                EXPECT_DOUBLE_EQ(run.model->splitInput[0][1][own], (w3 * 0.9 + w4 * 1.6) / (w3 + w4));
            }
        }
        EXPECT_GT(out, 0.5 * in);
        double booked = 0.0;  // water the delay line made or removed on purpose
        const wqtab& w = d.channels[1].table;
        for (std::size_t j = 1; j <= static_cast<std::size_t>(w.numSubchannels); ++j) booked += w.overlapStore[0][j];
        EXPECT_NEAR(in - out - taken + booked, 0.0, 1e-12 * in) << "in " << in << ", out " << out;
        run.model->SetRiverExchange(nullptr);
    }
}

// A table that ends during the run: the rows pushed past its end hold
// nodata, as those of the set-up do, so no pair with 0 reaches the fit.
TEST(RoutingStep, RowsPastTheEndOfTheObservedTableAreNodata) {
    RoutingRun run;
    std::string table = "YY MM DD HH q\n";
    for (int h = 1; h <= 14; ++h) table += "2000 1 1 " + std::to_string(h) + " 0.5\n";
    write_file(run.dir.file("observed.txt"), table);
    run.Write(1, 60, head(run.dir.file("observed.txt"), 2001, "1\n20 1\n") + "TG 20 (AE=30, AF=1)\nOL 10 " +
                         channel("500") + "\nend\n");
    run.Construct(60);
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    run.model->SetInitialised(1);
    double** window = run.model->observedWindow.get();
    for (int t = 0; t < 30; ++t) {
        SCOPED_TRACE(t);
        run.model->RunSubStep(StepDate{0, (t + 1) % 24, 1 + (t + 1) / 24, 1, 2000}, 0, 1);
        for (int w = 0; w <= 20; ++w) EXPECT_TRUE(window[w][1] == 0.5 || window[w][1] == -9999.0) << w;
    }
    EXPECT_EQ(window[20][1], -9999.0);
    for (int w = 0; w <= 20; ++w)
        EXPECT_LE(run.model->linearFit[w][2].pairCount, 14.0) << "only the rows of the table";
}

// Statistic codes 5000 to 6999 fill the observed entry of subbasin j only
// when the output list's first entry is j; a list of codes that are no
// subbasin numbers fills none.
TEST(RoutingStep, ListedStatisticsFillTheObservedEntryOfTheFirstListedNumberOnly) {
    RoutingRun run;
    std::string table = "YY MM DD HH q20 q30\n";
    for (int h = 0; h <= 30; ++h)
        table += "2000 1 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " 0.5 0.7\n";
    write_file(run.dir.file("observed.txt"), table);
    int list[3] = {0, 20, 30};
    run.settings.outputList = list;
    run.settings.outputListCount = 2;
    run.Write(1, 60, head(run.dir.file("observed.txt"), 5001, "2\n20 1\n30 2\n") + "TG 20 (AE=30, AF=1)\nOL 10 " +
                         channel("500") + "\nend\n");
    try {
        run.Construct(60);
    } catch (int code) {
        FAIL() << code << run.console.str();
    }
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    run.model->SetInitialised(1);
    const int entry = run.model->routedStatisticIndex;
    ASSERT_GT(entry, 0);
    double* observed = run.statistics[entry].values;
    for (int j = 1; j <= 2; ++j) observed[j] = 42.0;
    try {
        run.model->RunSubStep(StepDate{0, 1, 1, 1, 2000}, 0, 1);
    } catch (int code) {
        FAIL() << code << run.console.str();
    }
    EXPECT_EQ(observed[1], 42.0);
    EXPECT_EQ(observed[2], 42.0);
}
