// Reservoirs and lakes per routing sub-step (main thread, as the routing runs).
// Reservoirs: 1000 of them, each with a two-season rule of 6 rows, a 24-hour
// running average and one abstraction drawing from it by a timed rule;
// routing step 60 min, "dTmin" 60 s (60 internal steps). Target: under 1 us
// per reservoir sub-step.
// Lakes: 10 lakes of 10^4 cells each (bowls 2.5 m deep), K' = 4.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "gridio/grid_buffer.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"

namespace {

// A function-local static, so the folder is created once and shared by the log and both fixtures.
const std::string& folder() {
    static const std::string dir = bench_support::temp_folder("tarnu_reservoir_bench");
    return dir;
}

// Replaces the file's contents, and aborts if the file cannot be opened.
void write(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A namespace-scope stream is constructed before the function-local static log that holds it is
// first used, so it outlives that log.
std::ostringstream quiet;
// One log, built on first call, shared by every reservoir, abstraction and lake.
DiagnosticsLog& bench_log() {
    static DiagnosticsLog log(folder() + "/diag.xml", 0, quiet);
    return log;
}

constexpr int kReservoirs = 1000;

// Builds kReservoirs reservoir and abstraction pairs, all from the same rules file.
struct Reservoirs {
    // Two entries, both 1, matching largestCode = 1 and tgCode = 1 below.
    std::vector<int> codeIndex = std::vector<int>(2, 1);
    std::string directory = folder() + "/";
    std::vector<std::unique_ptr<SP_class>> reservoirs;
    std::vector<std::unique_ptr<AL_class>> abstractions;

    Reservoirs() {
        // One reservoir rule section followed by one abstraction rule section.
        write(directory + "rules.ctl",
              "[abstraction_rule_reservoir_1]\n6 90 270\n0 0 0\n1e5 1 2\n5e5 5 8\n1e6 20 25\n2e6 60 70\n5e6 150 160\n"
              "TargetCap = 120 140\n\n"
              "[abstraction_rule_abstraction_1]\n3\n0 0\n1e5 0.5\n1e7 2\nWeekDays = 1234567\nstart_hour = 0\n"
              "stop_hour = 23\n");
        // A single open handle is passed to every ReadRuleSection call in the loop, with no rewind
        // between calls, and it is closed only after all pairs have been read.
        std::FILE* f = std::fopen((directory + "rules.ctl").c_str(), "r");
        for (int n = 0; n < kReservoirs; ++n) {
            ReservoirContext c;
            c.log = &bench_log();
            c.codeToIndex = codeIndex.data();
            c.largestCode = 1;
            c.tgCode = 1;
            // Keeps the C string of the directory member, which is declared before the vectors and
            // is therefore destroyed after them.
            c.outputDirectory = c.initialStateDirectory = directory.c_str();
            auto s = std::make_unique<SP_class>();
            s->SetContext(c);
            // The starting volume differs per reservoir: n = 0 gives 1e5 and n = 999 gives
            // 3.097e6.
            const std::string text = "(file = /dev/null V0 = " + std::to_string(1e5 + 3e3 * n) +
                                     " C0 = 0 0 0 0 0 0 0 0 0 UseRunningAvg = 24)";
            s->ReadElement(1, text, 0, text.size());
            s->ReadRuleSection(f);
            auto a = std::make_unique<AL_class>();
            a->SetContext(&bench_log(), nullptr, 0, 1, 100.0, 1.0, 60.0, 0.0, directory.c_str());
            a->number = 1;
            const std::string al = "(modus = intern_with_rule_from_reservoir)";
            a->ReadElement(al, 0, al.size(), StepDate{});
            a->ReadRuleSection(f);
            // reservoirs[n] and abstractions[n] are paired by index, and the timed loop relies on
            // this.
            reservoirs.push_back(std::move(s));
            abstractions.push_back(std::move(a));
        }
        std::fclose(f);
    }
};

void BM_ReservoirSubStep(benchmark::State& state) {
    // A function-local static, so both arguments run on the same objects, and the state left by
    // the first run carries into the second.
    static Reservoirs r;
    double input0[2] = {};
    double* input[1] = {input0};
    long t = 0;
    for (auto _ : state) {
        // t becomes an hour from 0 to 23 and a day from 1 to 28; for example t = 50 gives hour 2
        // and day 3.
        const long hour = t % 24;
        const long day = 1 + (t / 24) % 28;
        for (int n = 0; n < kReservoirs; ++n) {
            // Inflow oscillates between 10 and 30, with a different phase for each reservoir.
            double inflow[1] = {20.0 + 10.0 * std::sin(0.1 * t + n)};
            // Slot 0 is empty and slot 1 holds this reservoir's own abstraction.
            AL_class* list[2] = {nullptr, r.abstractions[n].get()};
            // state.range(0) goes in the argument that, per the registration comment, turns
            // drawing by the abstraction on (1) or off (0).
            r.reservoirs[n]->RunSubStep(nullptr, input, inflow, list, static_cast<int>(state.range(0)), 60.0, 0.0, 0.0, 2001, 5, day, hour, 0, 1, 0,
                                        1);
        }
        ++t;
    }
    state.SetItemsProcessed(state.iterations() * kReservoirs);
    // A rate over kReservoirs times the iteration count, inverted, gives the time per single
    // reservoir sub-step.
    state.counters["ns_per_reservoir_substep"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kReservoirs,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Argument: 1 with the abstraction drawing from each reservoir, 0 the rule alone.
BENCHMARK(BM_ReservoirSubStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

constexpr int kLakes = 10;
constexpr int kSide = 100;  // 10^4 cells per lake

struct Lakes {
    // Each grid has kSide rows and kSide * kLakes columns, so the ten lakes sit side by side along
    // the columns.
    GridBuffer codes{kSide, kSide * kLakes}, maxPonding{kSide, kSide * kLakes}, ponding{kSide, kSide * kLakes},
        zones{kSide, kSide * kLakes, 1.0}, elevation{kSide, kSide * kLakes}, transpiration{kSide, kSide * kLakes, 0.1},
        interception{kSide, kSide * kLakes, 0.02}, qdown{kSide, kSide * kLakes, 0.0}, prec{kSide, kSide * kLakes, 2.0};
    // One entry per row index from 0 to kSide, each valid over all columns.
    std::vector<ValidColumnRange> valid = std::vector<ValidColumnRange>(kSide + 1, ValidColumnRange{1, kSide * kLakes});
    std::vector<int> codeIndex = std::vector<int>(2, 1);
    std::string directory = folder() + "/";
    std::vector<std::unique_ptr<SP_class>> lakes;

    Lakes() {
        for (int r = 1; r <= kSide; ++r)
            for (int c = 1; c <= kSide * kLakes; ++c) {
                // Columns 1 to 100 belong to lake 0, columns 101 to 200 to lake 1, and so on.
                const int lake = (c - 1) / kSide;
                const double dr = r - 50.5, dc = (c - lake * kSide) - 50.5;
                // Bowl shape: at the centre dr = dc = 0.5, so e is about 100; at a corner dr = dc
                // = 49.5, so e = 100 + 2.5 = 102.5, which makes each bowl 2.5 deep.
                const double e = 100.0 + 2.5 * (dr * dr + dc * dc) / (2.0 * 49.5 * 49.5);
                // Codes run from 1 to 10, matching the element numbers l passed to ReadElement.
                codes.rows()[r][c] = lake + 1;
                elevation.rows()[r][c] = e;
                // Ponding depth is highest (about 2500) at the centre and falls to 0 at the bowl
                // rim.
                maxPonding.rows()[r][c] = (102.5 - e) * 1000.0;
            }
        write(directory + "lake_rules.ctl", "");
        std::string rules;
        for (int l = 1; l <= kLakes; ++l)
            rules += "[abstraction_rule_reservoir_" + std::to_string(l) + "]\n3\n0 0\n1e5 1\n1e7 50\n\n";
        write(directory + "lake_rules.ctl", rules);
        std::FILE* f = std::fopen((directory + "lake_rules.ctl").c_str(), "r");
        for (int l = 1; l <= kLakes; ++l) {
            ReservoirContext c;
            c.log = &bench_log();
            c.codeToIndex = codeIndex.data();
            c.largestCode = 1;
            c.tgCode = 1;
            c.validColumns = valid.data();
            c.ncols = kSide * kLakes;
            c.nrows = kSide;
            c.cellsize = 25.0;
            c.lakesOn = 1;
            c.outputDirectory = c.initialStateDirectory = directory.c_str();
            auto s = std::make_unique<SP_class>();
            s->SetContext(c);
            LakeGrids g;
            g.lakeCodes = codes.rows();
            g.maxPonding = maxPonding.rows();
            g.ponding = ponding.rows();
            g.zones = zones.rows();
            g.elevation = elevation.rows();
            g.transpiration = transpiration.rows();
            g.interceptionEvaporation = interception.rows();
            g.qDownExt = qdown.rows();
            g.precOnLakes = prec.rows();
            // A single tracer slot, left null.
            g.tracerStorage.assign(1, nullptr);
            s->BindLakeGrids(g, 0);
            const std::string text = "(file = /dev/null V0 = 3e6 C0 = 0 0 0 0 0 0 0 0 0)";
            s->ReadElement(l, text, 0, text.size());
            s->BuildLakeTable();
            s->ReadRuleSection(f);
            // Sets the lake volume from the storage that ReadElement set from V0 = 3e6, so it must
            // come after that call.
            s->SetLakeVolume(s->storage[0]);
            lakes.push_back(std::move(s));
        }
        std::fclose(f);
    }
};

void BM_LakeSubStep(benchmark::State& state) {
    // A separate static from the one in BM_LakeTable, so each benchmark builds its own set of
    // lakes.
    static Lakes l;
    double input0[2] = {};
    double* input[1] = {input0};
    int k = 0;
    for (auto _ : state) {
        for (auto& lake : l.lakes) {
            double inflow[1] = {5.0};
            // k cycles 0, 1, 2, 3 and is passed together with the count 4.
            lake->RunSubStep(nullptr, input, inflow, nullptr, 0, 15.0, 0.0, 0.0, 2001, 5, 1, 1, 0, 4, k, 4);
        }
        k = (k + 1) % 4;
    }
    // Ten lakes of 100 x 100 cells, so 1e5 cells per iteration.
    const double cells = static_cast<double>(kLakes) * kSide * kSide;
    state.counters["ns_per_lake_cell"] = benchmark::Counter(static_cast<double>(state.iterations()) * cells,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LakeSubStep)->Unit(benchmark::kMillisecond);

void BM_LakeTable(benchmark::State& state) {
    static Lakes l;
    for (auto _ : state)
        for (auto& lake : l.lakes) benchmark::DoNotOptimize(lake->LevelFromVolume(1.234e6));
    state.counters["ns_per_level_lookup"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLakes,
                                                               benchmark::Counter::kIsRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_LakeTable);

}  // namespace

BENCHMARK_MAIN();
