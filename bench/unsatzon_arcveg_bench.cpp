// The ArcVeg vegetation core on 1000 x 1000 cells of five plant types, at 1,
// 2, 4 and 8 threads: an hourly step of the season (the daily sums), the last
// step of a day (the seven-day inundation and degree days) and the core after
// the season, with growth in every cell and draws in most. The time over the
// cell count is the cost per cell; the speed-up over one thread is a counter.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Cells per side, giving 10^6 cells, the count passed along with each time.
constexpr int kSize = 1000;
// Plant layers per cell. It sets the multilayer entry's counts and the number of per-layer ArcVeg
// grids.
constexpr int kLayers = 5;

std::string sections() {
    std::string t = bench_support::unsatzon_section(2) + bench_support::heat_section();
    t += "[ArcVegIntegration]\n1\n150\n250\n7\n1 5\n0.02 0.01 0.01 0.01 0.01\n1\n2\n2\n500\n";
    // Each of the twelve ArcVeg grid and stack names is followed by 0.
    for (const char* f : {"ice.stk", "gdd.asc", "inmax.asc", "inhlp.stk", "tdavg.asc", "indavg.asc", "snowfree.asc",
                          "pgp.asc", "inscal.stk", "nmin.stk", "nmintot.asc", "son.asc"})
        t += std::string(f) + "\n0\n";
    return t;
}

// A square catchment with six land-use types, one multilayer entry of five layers and an ArcVeg
// soil type.
struct Catchment : bench_support::SquareCatchment {
    SoilTable soil;
    std::unique_ptr<LanduseTable> landuse;
    MultilayerLanduseTable layers;

    Catchment() : SquareCatchment(kSize, bench_support::bench_folder(), sections()) {
        std::string text = "6\n";
        // Six plant types with identical parameters that differ only in their number.
        for (int l = 1; l <= 6; ++l)
            text += std::to_string(l) +
                    " plant method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
                    "LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; "
                    "LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n "
                    "AltDep = 0 0 0 0;\n ArcVegMaxBio = 400; ArcVegRetran = 0.3; ArcVegSenesce = 0.1; ArcVegBNratio "
                    "= 20; ArcVegFoliarProp = 0.5; ArcVegPropN = 0.02; ArcVegInFactSome = 0.7; ArcVegInFactFull = "
                    "0.4; ArcVegSeedMaxProb = 0.3 0.3 0.3 0.3 0.3 0.3 0.3; ArcVegUptakeEfficiency = 0.02 0.02 0.02 "
                    "0.02 0.02;\n}\n";
        landuse = bench_support::landuse_table(log, bench_support::bench_folder(), text);
        settings.landuseTable = landuse.get();
        // Entry 1 is the one filled. Its layer, fraction, biomass and retranslocation counts all
        // equal kLayers.
        layers.entries.resize(2);
        MultilayerLanduseType& e = layers.entries[1];
        e.LayerCount = e.FractionCount = e.BiomassCount = e.RetransCount = kLayers;
        settings.multilayerLanduseTable = &layers;
        // A four-layer loam with isArcVegType set, which the unsatzon_soil call gets as its type
        // and layer count.
        bench_support::unsatzon_soil(*this, soil,
                                     "1 loam MultipleHorizons { layers = 4; ksat = 1e-5; theta_sat = 0.43; theta_res = "
                                     "0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; isArcVegType = 1; }",
                                     4);
        Add("[elevation_model]", bench_support::hill);
        Add("slope_angle", 5.0);
        bench_support::add_unsatzon_inputs(*this);
        // Layers 2 to 5 get land-use type l, unit canopy grids, zero transpiration and a root
        // depth of 0.4.
        for (int l = 2; l <= kLayers; ++l) {
            const std::string n = std::to_string(l);
            Add("landuse" + n, static_cast<double>(l));
            for (const char* name : {"vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
                                     "SurfaceIntercepResistance", "RoughnessLength"})
                Add(name + n, 1.0);
            Add("root_depth" + n, 0.4);
            Add("pot_transpiration" + n, 0.0);
            Add("real_transpiration" + n, 0.0);
        }
        for (int l = 1; l <= kLayers; ++l) {
            const std::string n = std::to_string(l);
            // Five fractions of 0.2 add up to 1 in every cell.
            Add("ArcVeg_Fraction_" + n, 0.2);
            // Biomass runs from 20 to 69 and varies by cell and layer. For r = 1, c = 1, l = 1 the
            // sum 7 + 3 + 11 = 21 gives 41.
            Add("ArcVeg_Biomass_" + n, [l](int r, int c) { return 20.0 + (r * 7 + c * 3 + l * 11) % 50; });
            Add("ArcVeg_Retrans_" + n, 1.0);
        }
        // Temperatures run from 4.0 to 6.99, all above zero.
        Add("temperature", [](int r, int c) { return 4.0 + 0.01 * ((r + c) % 300); });
        // Snow lies only where r + c is a multiple of 7, about one cell in seven.
        Add("snow_storage_total", [](int r, int c) { return (r + c) % 7 == 0 ? 5.0 : 0.0; });
        // Values run from 0 to 299.5 in steps of 0.5.
        Add("SurfStorSiltingUp", [](int r, int c) { return 0.5 * ((r * c) % 600); });
        Add("IceWedgeUpperDepth", -9999.0);
        Add("IceWedgeLowerDepth", -9999.0);
    }
};

// The catchment member is declared first, so it is fully built before the constructor body hands
// it to make_unsatzon.
struct SetUp {
    Catchment catchment;
    bench_support::UnsatzonModule module;
    SetUp() {
        module = bench_support::make_unsatzon(catchment);
        // Into the season: the start day resets, the snow-free day is set.
        module->RunArcVeg(StepDate{0, 1, 30, 5, 2020});
        // The core leaves the degree days as they are: a spread over all PGP classes.
        for (long r = 1; r <= kSize; ++r)
            for (long c = 1; c <= kSize; ++c) module->outputs.avGDD[r][c] = (r * 31 + c * 17) % 1100;
    }
};

// One slot per benchmark, indexed by Measure's which argument. Each slot holds the one-thread time
// that module_sweep receives by reference.
double oneThreadSeconds[3] = {};

template <typename Body>
void Measure(benchmark::State& state, int which, Body body) {
    // The cell count 10^6 is passed as a double, so the product cannot overflow int.
    bench_support::module_sweep<SetUp>(state, static_cast<double>(kSize) * kSize, oneThreadSeconds[which], body);
}

// Day 159, 12:00: inside the season, not its last step.
void SeasonStep(benchmark::State& state) {
    Measure(state, 0, [](unsatzonmodellklasse& m) { m.RunArcVeg(StepDate{0, 12, 8, 6, 2020}); });
}
void LastStepOfDay(benchmark::State& state) {
    // Same day as SeasonStep, but hour 24 instead of 12.
    Measure(state, 1, [](unsatzonmodellklasse& m) { m.RunArcVeg(StepDate{0, 24, 8, 6, 2020}); });
}
void Core(benchmark::State& state) {
    // Runs the core on its own, without the date handling RunArcVeg does around it.
    Measure(state, 2, [](unsatzonmodellklasse& m) { m.ArcVegCore(); });
}

}  // namespace

// Fixed iteration counts give every thread count the same number of calls. Arg is the thread
// count.
BENCHMARK(SeasonStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LastStepOfDay)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
// The core gets only three iterations per thread count.
BENCHMARK(Core)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
