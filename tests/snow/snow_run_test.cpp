// Runs over several steps: the same results for any number of threads, and a
// run restarted at midnight from its state grids equal to the unbroken run.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>

#include "tests/snow/snow_fixture.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;

namespace {

// The grids that carry a run from one step to the next, paired index for index with kStateFiles.
// Every method writes and compares the first five; the energy-balance method 5 also needs
// "snowtemp" and "surftemp", so the loops run to 7 only for it.
const char* const kStateGrids[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                                   "snow_age",          "snowtemp",           "surftemp"};
// File names for the state grids. Each entry must stay at the same position as its grid in
// kStateGrids, because both arrays are walked with one index.
const char* const kStateFiles[] = {"solid.asc", "liquid.asc", "total.asc", "days.asc",
                                   "age.asc",   "snowtemp.asc", "surftemp.asc"};

// Weather that differs from cell to cell and hour to hour, with cold nights,
// snowfall, rain on snow and a thaw.
void weather(SnowCatchment& m, int step) {
    // Hour of the day, from 0 to 23. For example, step 30 gives hour 6.
    const double hour = step % 24;
    // Grids are indexed from 1 to nrows and from 1 to ncols, both inclusive, so index 0 of each
    // row is never written.
    for (int r = 1; r <= m.nrows; ++r)
        for (int c = 1; c <= m.ncols; ++c) {
            // A phase that depends on the cell's position, so that neighbouring cells get
            // different weather in the same step.
            const double x = 0.37 * r + 0.61 * c;
            // Temperature has a trend of +0.25 per step, a spatial term and a daily cycle, with
            // 6.283 as one full turn per 24 hours. Cell (1,1) at step 0 has x = 0.98 and sin ≈
            // 0.83, which gives -6 + 2.49 - 4 ≈ -7.5. At step 47 the same cell reaches -6 + 11.75
            // + 2.49 - 3.86 ≈ 4.4, so the second day thaws.
            m.Grid("temperature")[r][c] = -6.0 + 0.25 * step + 3.0 * std::sin(x) - 4.0 * std::cos(hour / 24.0 * 6.283);
            // Rain or snow falls on three steps of every seven (steps 0, 1, 2, 7, 8, 9 and so on).
            // The amount lies between 0.3 and 1.3, so it is never negative.
            m.Grid("precipitation")[r][c] = step % 7 < 3 ? 0.8 + 0.5 * std::sin(x + step) : 0.0;
            m.Grid("air_humidity")[r][c] = 0.7 + 0.2 * std::sin(x * 1.3);
            m.Grid("cloudiness")[r][c] = 0.5 + 0.5 * std::cos(x + 0.1 * step);
            // Radiation is given only for hours 8 to 16, because both comparisons are strict. Its
            // value is 200 to 300, and it is 0 at night.
            m.Grid("AspectCorrectedGlobalRadiation")[r][c] = hour > 7 && hour < 17 ? 250.0 + 50.0 * std::sin(x) : 0.0;
            // Wind stays between 2 and 3, so it is never zero.
            m.Grid("wind_speed")[r][c] = 2.0 + std::fabs(std::sin(3.0 * x));
        }
}

// Step 23 gives {0, 24, 1, 1, 2023} and step 24 gives {0, 1, 2, 1, 2023}. Hours count from 1 to
// 24, and the day advances after every 24 steps.
StepDate date_of(int step) {
    // Hourly steps from 1 January 2023, hour 1.
    StepDate d{0, step % 24 + 1, 1 + step / 24, 1, 2023};
    return d;
}

// Runs the half-open range [from, to). Splitting 0..48 at 24 therefore repeats and skips no step.
// The weather is written before RunStep, and EndStep gets the same date.
void run_steps(SnowCatchment& m, schneemodellklasse& snow, int from, int to) {
    for (int step = from; step < to; ++step) {
        weather(m, step);
        snow.RunStep(date_of(step));
        snow.EndStep(date_of(step));
    }
}

// Every run of a test reads the same parameters, so only the method differs between cases.
SnowSection section(const std::string& method) {
    SnowSection s;
    s.method = method;
    s.CWH = 0.1;
    s.transzone = 1.0;
    s.T0R = 1.0;
    s.statisticCode = 1001;
    return s;
}

// Copies the inner cells row by row into one flat vector and skips index 0 of each row. A 3 x 4
// grid gives 12 values.
std::vector<double> cells(SnowCatchment& m, const char* name) {
    std::vector<double> v;
    double** g = m.Grid(name);
    for (int r = 1; r <= m.nrows; ++r) v.insert(v.end(), g[r] + 1, g[r] + m.ncols + 1);
    return v;
}

// Compares the raw bytes, which is stricter than ==: -0.0 and 0.0 differ, while identical NaNs
// match. The size check comes first so that memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

// On 120 x 120 cells, with threads started however small the grid, every grid
// and statistics row is bit for bit the same for 1, 2 and 8 of them.
TEST(SnowRun, ThreadCountDoesNotChangeTheResults) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    // Grids that a method does not make are skipped at the push_back, because Grid returns null
    // for them. The same method registers the same grids for every thread count, so the vectors
    // stay aligned.
    const char* outputs[] = {"snowstorage_solid", "snowstorage_liquid", "snowcover_outflow", "albedo",
                             "snow_age",          "snowtemp",           "surftemp",          "snow_evaporation",
                             "input_mass",        "mobile_mass",        "deposition",        "PermafrostThawDepth"};
    // Method 6 adds the slides and the permafrost thaw depth of the end of step.
    for (const char* method : {"5", "3", "6"}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> first;
        std::string firstStatistics;
        // One thread runs first, so its results become the reference before 2 and 8 threads are
        // compared with it.
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            // A new catchment for each thread count, so no state passes from one run to the next.
            SnowCatchment m(120, 120);
            SnowSection s = section(method);
            if (std::string(method) == "6") {
                for (int k = 1; k <= 4; ++k) m.Add("slidefraction" + std::to_string(k), 0.1 * k);
                double** slope = m.Add("slope_angle", 0.0);
                double** elevation = m.Grid("[elevation_model]");
                for (int r = 1; r <= 120; ++r)
                    for (int c = 1; c <= 120; ++c) {
                        // Slopes range from 5 to 45 and elevations from 600 to about 1760, and
                        // both vary from cell to cell.
                        slope[r][c] = 25.0 + 20.0 * std::sin(0.3 * r + 0.7 * c);
                        elevation[r][c] = 1000.0 + 400.0 * std::cos(0.05 * r) + 3.0 * c;
                    }
                m.Add("ThawCoeffPermaFrost", 0.05);
                m.Add("PermafrostThawDepth", 0.0);
                m.Add("root_depth1", 1.0);
                // Appends a permafrost section whose statistics go to "thaw.sta". That file is
                // read below, but only for method 6.
                s.after = "[permafrost]\n1\n3\n21\nthaw.sta 1001\n1e-9\n";
            }
            m.Control(s.Text());
            int code = 0;
            auto snow = m.Make(code);
            ASSERT_EQ(code, 0) << m.Console();
            // Every cell starts with 20 of solid snow, so melt and outflow occur from the first
            // steps on.
            m.Set("snowstorage_solid", 20.0);
            run_steps(m, *snow, 0, 6);
            // The buffers are flushed first, so the statistics files are complete on disk before
            // they are read.
            snow->FlushBuffers();
            const std::string statistics = testsupport::read_file(m.dir.file("total.sta")) +
                                           testsupport::read_file(m.dir.file("outflow.sta")) +
                                           (std::string(method) == "6" ? testsupport::read_file(m.dir.file("thaw.sta"))
                                                                       : std::string());
            std::vector<std::vector<double>> grids;
            for (const char* name : outputs)
                if (m.Grid(name)) grids.push_back(cells(m, name));
            if (threads == 1) {
                first = grids;
                firstStatistics = statistics;
                // Makes sure the statistics are not empty, because two empty texts would compare
                // equal.
                EXPECT_GT(statistics.size(), 100u);
            } else {
                SCOPED_TRACE(threads);
                ASSERT_EQ(grids.size(), first.size());
                for (size_t i = 0; i < grids.size(); ++i) EXPECT_TRUE(same_bits(grids[i], first[i])) << outputs[i];
                EXPECT_EQ(statistics, firstStatistics);
            }
            // The model is cleaned up before the next thread count builds a new catchment.
            snow->Cleanup();
        }
    }
    // Restores the thread count, so later tests do not inherit the 8 threads set last.
    omp_set_num_threads(omp_get_num_procs());
}

// Two days of hourly steps against one day, the state grids written at
// midnight in double precision, and a new run that reads them (item 41 = 1).
TEST(SnowRun, RestartAtMidnightEqualsTheUnbrokenRun) {
    for (const char* method : {"1", "5"}) {
        SCOPED_TRACE(method);
        // The reference run takes all 48 hourly steps without a break.
        SnowCatchment whole(3, 4);
        whole.Control(section(method).Text());
        int code = 0;
        auto snow = whole.Make(code);
        ASSERT_EQ(code, 0) << whole.Console();
        whole.Set("snowstorage_solid", 30.0);
        run_steps(whole, *snow, 0, 48);

        SnowCatchment split(3, 4);
        // Full precision in the written grids, because the comparison below is bit for bit.
        split.settings.writeDoubleGrids = true;
        split.Control(section(method).Text());
        auto before = split.Make(code);
        ASSERT_EQ(code, 0);
        split.Set("snowstorage_solid", 30.0);
        run_steps(split, *before, 0, 24);
        const bool balance = std::string(method) == "5";
        // The last five arguments of WriteGrid are the midnight that ends day 1, after steps 0 to
        // 23.
        for (int i = 0; i < (balance ? 7 : 5); ++i)
            before->WriteGrid(split.dir.file(kStateFiles[i]), split.Grid(kStateGrids[i]), false, true, false, 0.0,
                              2023, 1, 1, 24, 0);
        before->Cleanup();
        // The first model is destroyed before the second one is made on the same catchment.
        before.reset();

        SnowSection again = section(method);
        again.readGrids = 1;
        split.Control(again.Text());
        auto after = split.Make(code);
        ASSERT_EQ(code, 0) << split.Console();
        // The weather is a function of the step number only, so steps 24 to 47 get the same input
        // as in the unbroken run.
        run_steps(split, *after, 24, 48);

        for (int i = 0; i < (balance ? 7 : 5); ++i)
            EXPECT_TRUE(same_bits(cells(whole, kStateGrids[i]), cells(split, kStateGrids[i]))) << kStateGrids[i];
        EXPECT_TRUE(same_bits(cells(whole, "snowcover_outflow"), cells(split, "snowcover_outflow")));
        // Checks that snow is still left after 48 steps, so equal grids are not just two empty
        // ones.
        EXPECT_GT(cells(whole, "snowstorage_solid")[0], 0.0);
        after->Cleanup();
        snow->Cleanup();
    }
}
