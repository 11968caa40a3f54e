// Glaciers in the snow model: one snow step on 1000 x 1000 cells that are all
// glacierized, glacier method 13 (full snow model on both covers, then firn
// and ice), at 1, 2, 4 and 8 threads, in ns per cell; and one yearly area
// update of 100 glaciers of 20 x 20 cells on that grid, in ms.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "snow/schneemodellklasse.h"

namespace {

constexpr int kSize = 1000;

std::string folder() {
    static const std::string path = bench_support::temp_folder("tarnu_glacier_bench");
    return path;
}

std::string section(int method) {
    std::ostringstream s;
    s << bench_support::snow_section(method)
      << "[ice_firn]\n13\n6\n5\n4\n2\n0.001\n0.003\n0.0005\n0.001\n24\n48\n12\n0\n0\n0\n"
      << "firn.asc\n0\nqfirn.sta 0\nice.asc\n0\nqice.sta 0\nqglac.sta 0\nqsgl.sta 0\n0\n3 2500 0.5\n30 9\n"
      << "28.5 1.36 3 1\nfirn.stk\n0\nfirn.sta 0\ngmb.asc\n0\noldgmb.asc\n0\ngmb1.sta 0\ngmb2.sta 0\n1.0\n"
      << "snowglac.sta 0\nsolidg.asc\n0\nliquidg.asc\n0\ntotalg.asc\n0\nmeltg.asc\n0\nsurftempg.asc\n0\n"
      << "snowtempg.asc\n0\nevapg.asc\n0\n1000 0.25\n";
    return s.str();
}

class Catchment : public bench_support::SquareCatchment {
public:
    // Every cell glacier: `glaciers` blocks of 20 x 20 cells with codes 1.. on a
    // diagonal lattice, the rest at fraction 0.6 with code 1000.
    Catchment(int method, int glaciers) : SquareCatchment(kSize, folder(), section(method)) {
        settings.cellsize = 100.0;
        settings.latitude = 50.0;
        for (const char* name : {"[zone_grid]", "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1",
                                 "precipitation", "temperature", "wind_speed", "air_humidity", "cloudiness",
                                 "AspectCorrectedGlobalRadiation", "snow_evaporation", "global_radiation"})
            Add(name, 1.0);
        double** fraction = Add("GlacierizedCells", 0.6);
        double** codes = Add("GlacierCodes", 1000.0);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) Grid("[elevation_model]")[r][c] = 2000.0 + r + 0.5 * c;
        for (int g = 0; g < glaciers; ++g) {
            const int r0 = 1 + (g / 10) * 100, c0 = 1 + (g % 10) * 100;
            for (int r = r0; r < r0 + 20; ++r)
                for (int c = c0; c < c0 + 20; ++c) {
                    fraction[r][c] = 1.0;
                    codes[r][c] = g + 1;
                }
        }
        int error = 0;
        snow = std::make_unique<schneemodellklasse>(error, "snow_model", log, settings, table.get(),
                                                    statistics.data(), kStatisticTableUsable);
        snow->SetInterceptionFirst(false);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const double x = 0.013 * r + 0.029 * c;
                Grid("temperature")[r][c] = method == 1 ? 2.0 + std::sin(x) : -3.0 + 2.0 * std::sin(x);
                Grid("precipitation")[r][c] = 0.0;
                Grid("air_humidity")[r][c] = 0.8;
                Grid("cloudiness")[r][c] = 0.5 + 0.4 * std::cos(x);
                Grid("AspectCorrectedGlobalRadiation")[r][c] = 150.0;
                Grid("wind_speed")[r][c] = 2.0;
                Grid("global_radiation")[r][c] = 200.0 + 50.0 * std::sin(x);
                // Half the cells keep snow on the glacier, half melt firn and ice.
                snow->solidOnGlacier[r][c] = (r + c) % 2 ? 1.0e6 : 0.0;
            }
    }
    ~Catchment() { snow->Cleanup(); }

    std::unique_ptr<schneemodellklasse> snow;
};

void BM_GlacierSnowStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    Catchment catchment(1, 100);
    long hour = 0;
    for (auto _ : state) {
        catchment.snow->RunStep(StepDate{0, hour % 24 + 1, 15, 7, 2023});
        ++hour;
    }
    bench_support::count_per_cell(state, "s_per_cell", static_cast<double>(kSize) * kSize);
    state.SetLabel("glacier method 13, " + std::to_string(state.range(0)) + " threads");
}

// The yearly update alone: each glacier lost 2 m of water on its cells.
void BM_YearlyGlacierUpdate(benchmark::State& state) {
    omp_set_num_threads(1);
    for (auto _ : state) {
        state.PauseTiming();
        auto catchment = std::make_unique<Catchment>(1, 100);
        double** balance = catchment->Grid("GlacierMassBalance");
        double** codes = catchment->Grid("GlacierCodes");
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c)
                if (codes[r][c] <= 100.0) balance[r][c] = (codes[r][c] < 50.0 ? -2000.0 : 2000.0);
        state.ResumeTiming();
        catchment->snow->UpdateGlacierAreas();
        catchment->snow->RedistributeLostAreaBalance(-1);
        state.PauseTiming();
        catchment.reset();
        state.ResumeTiming();
    }
    state.SetLabel("100 glaciers of 400 cells (half shrinking, half growing) on 1000 x 1000 cells");
}

}  // namespace

BENCHMARK(BM_GlacierSnowStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_YearlyGlacierUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
