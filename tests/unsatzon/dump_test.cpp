// Dump files of misbehaving soil columns: the tests and repairs on columns
// made by hand, and whole sub-steps whose columns are pushed out of bounds
// through a base flow that the column cannot take, under every option.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/support/test_support.h"
#include "tests/unsatzon/grass_landuse.h"
#include "tests/unsatzon/unsatzon_test_support.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzon_dump.h"

namespace {

using namespace unsattest;
using unsatzon::ColumnFaults;
using unsatzon::ColumnState;

// ------------------------------------------------------------ columns by hand

// Layers -2..4: two snow layers above four soil layers.
struct HandColumn {
    // Offset by two so that theta[-2] reaches the first entry: layer -2 starts as an empty snow
    // layer (-9999), snow layers -1 and 0 hold water, and soil layers 1..4 each hold 0.3. Snow
    // layers saturate at 0.5, soil layers at 0.43.
    double thetaStore[7] = {-9999, 0.1, 0.2, 0.3, 0.3, 0.3, 0.3};
    double satStore[7] = {0.5, 0.5, 0.5, 0.43, 0.43, 0.43, 0.43};
    double tempStore[7] = {-9999, -2, -1, 1, 2, 3, 4};
    double startStore[7] = {-9999, -2, -1, 1, 2, 3, 4};
    // The shifted pointers take layer numbers as indices, valid from -2 to 4; every case changes
    // the column through them.
    double* theta = thetaStore + 2;
    double* sat = satStore + 2;
    double* temp = tempStore + 2;
    double* start = startStore + 2;
    // Passing heat = false gives a null temperature array, which turns the temperature checks off;
    // Start always carries the start temperatures for comparison.
    ColumnState Now(bool heat = true) const { return {-2, 4, -1, theta, sat, heat ? temp : nullptr}; }
    ColumnState Start() const { return {-2, 4, -1, theta, sat, start}; }
};

// Each case changes a sound column and states which fault flags it must raise and, for a raised
// flag, the layer reported.
TEST(UnsatzonDump, TestsFindTheFirstFaultyLayerOfEachKind) {
    struct Case {
        const char* name;
        std::function<void(HandColumn&)> change;
        double baseflow;
        ColumnFaults expected;
    };
    // Builds the expected faults in the order heat, heat layer, theta, theta layer, base flow,
    // snow gap, snow-gap layer.
    auto faults = [](bool heat, int hl, bool theta, int tl, bool dgw, bool snow, int sl) {
        ColumnFaults f;
        f.heat = heat, f.heatLayer = hl, f.theta = theta, f.thetaLayer = tl, f.baseflow = dgw, f.snowGap = snow,
        f.snowGapLayer = sl;
        return f;
    };
    // A default-constructed ColumnFaults stands for a column with no fault; the cases also show
    // the bounds are inclusive: a base flow of exactly -10 or 10 and a content up to 0.001 above
    // saturation pass.
    const ColumnFaults none;
    const std::vector<Case> cases = {
        {"a sound column", [](HandColumn&) {}, 0.0, none},
        {"base flow of exactly -10", [](HandColumn&) {}, -10.0, none},
        {"base flow of exactly 10", [](HandColumn&) {}, 10.0, none},
        {"base flow below -10", [](HandColumn&) {}, -10.0001, faults(false, 0, false, 0, true, false, 0)},
        {"base flow above 10", [](HandColumn&) {}, 10.0001, faults(false, 0, false, 0, true, false, 0)},
        {"negative content", [](HandColumn& h) { h.theta[3] = -1e-9; }, 0.0, faults(false, 0, true, 3, false, false, 0)},
        {"an empty snow layer is no negative content", [](HandColumn& h) { h.theta[-1] = -9999; }, 0.0, none},
        {"content within 0.001 above saturation", [](HandColumn& h) { h.theta[2] = 0.4305; }, 0.0, none},
        {"content beyond 0.001 above saturation, first layer wins",
         [](HandColumn& h) { h.theta[2] = 0.4311, h.theta[4] = -0.1; }, 0.0, faults(false, 0, true, 2, false, false, 0)},
        {"a gap in the snow pack", [](HandColumn& h) { h.theta[-1] = 0.2, h.theta[0] = -9999; }, 0.0,
         faults(false, 0, false, 0, false, true, 0)},
        {"temperature above 70", [](HandColumn& h) { h.temp[3] = h.start[3] = 70.5; }, 0.0,
         faults(true, 3, false, 0, false, false, 0)},
        {"temperature peak above every neighbour", [](HandColumn& h) { h.temp[2] = 4.0011; }, 0.0,
         faults(true, 2, false, 0, false, false, 0)},
        {"temperature within 0.001 above its highest neighbour", [](HandColumn& h) { h.temp[2] = 3.0005; }, 0.0,
         none},
        {"temperature dip below every neighbour", [](HandColumn& h) { h.temp[2] = -2.0011; }, 0.0,
         faults(true, 2, false, 0, false, false, 0)},
        {"the top layer compares with the surface", [](HandColumn& h) { h.temp[-1] = 5.0; }, 0.0,
         faults(true, -1, false, 0, false, false, 0)},
        {"two faults at once", [](HandColumn& h) { h.temp[3] = 90, h.theta[1] = 0.6; }, 11.0,
         faults(true, 3, true, 1, true, false, 0)},
    };
    // A fresh column per case, so no change leaks into the next case.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HandColumn h;
        k.change(h);
        // n-factor times surface temperature -3: the top layer's neighbour above.
        const ColumnFaults f = unsatzon::find_column_faults(h.Now(), h.Start(), k.baseflow, -3.0);
        EXPECT_EQ(f.heat, k.expected.heat);
        EXPECT_EQ(f.theta, k.expected.theta);
        EXPECT_EQ(f.baseflow, k.expected.baseflow);
        EXPECT_EQ(f.snowGap, k.expected.snowGap);
        // Layer numbers are compared only where their flag is set, so a layer left behind a
        // cleared flag does not count.
        EXPECT_EQ(f.heat ? f.heatLayer : 0, k.expected.heatLayer);
        EXPECT_EQ(f.theta ? f.thetaLayer : 0, k.expected.thetaLayer);
        EXPECT_EQ(f.snowGap ? f.snowGapLayer : 0, k.expected.snowGapLayer);
    }
    // Without heat transfer no temperature is looked at.
    HandColumn h;
    // 99 would be above 70 and a peak over every neighbour, yet with no temperature array nothing
    // is flagged.
    h.temp[2] = 99.0;
    EXPECT_FALSE(unsatzon::find_column_faults(h.Now(false), h.Start(), 0.0, -3.0).any());

    // The name lists the set faults in the order heat, theta, dgw, each with its layer in
    // brackets, then row, column and sub-step.
    ColumnFaults two;
    two.heat = two.theta = two.baseflow = true;
    two.heatLayer = 3, two.thetaLayer = 1;
    // The date part is year, month, day, hour: StepDate{30, 6, 4, 7, 2020} gives 2020070406, and
    // the first field does not appear.
    EXPECT_EQ(unsatzon::dump_file_name(0, two, 12, 40, 2, StepDate{30, 6, 4, 7, 2020}),
              "MPI_0_heat(3)_theta(1)_dgw_dump_row_12_col_40_substep_2_2020070406.dmp");
    ColumnFaults gap;
    // A snow gap is written as thetasnow, and its layer shows even when it is 0.
    gap.snowGap = true, gap.snowGapLayer = 0;
    EXPECT_EQ(unsatzon::dump_file_name(3, gap, 1, 2, 1, StepDate{0, 23, 31, 12, 1999}),
              "MPI_3_thetasnow(0)_dump_row_1_col_2_substep_1_1999123123.dmp");
}

// The bottom layer warms or cools towards the lower boundary: that is its neighbour below.
TEST(UnsatzonDump, TheLowerBoundaryIsTheBottomLayersNeighbour) {
    HandColumn h;
    // 4.5 exceeds its start 4 and its neighbour above, 3, by more than the 0.001 margin.
    h.temp[4] = 4.5;  // above its start 4 and the layer above, 3
    EXPECT_TRUE(unsatzon::find_column_faults(h.Now(), h.Start(), 0.0, -3.0).heat) << "without a lower boundary";
    // A boundary of 6 is a comparison value above 4.5, so the peak is allowed; a boundary of 4.2
    // leaves 4.5 above everything, and layer 4 is flagged.
    EXPECT_FALSE(unsatzon::find_column_faults(h.Now(), h.Start(), 0.0, -3.0, 6.0).any());
    const ColumnFaults beyond = unsatzon::find_column_faults(h.Now(), h.Start(), 0.0, -3.0, 4.2);
    EXPECT_TRUE(beyond.heat);
    EXPECT_EQ(beyond.heatLayer, 4);
    // The repair takes the boundary as the largest comparison value.
    h.temp[4] = 8.0;
    double baseflow = 0.0;
    // The temperature of 8 is pulled down to the largest comparison value, which here is the
    // boundary, 6.
    unsatzon::repair_column(beyond, 4, h.theta, h.sat, h.temp, h.start, 5.0, baseflow, 6.0);
    EXPECT_EQ(h.temp[4], 6.0);
}

// Repair clamps base flow to ±10, content to 0..saturation (leaving values within 0.001 above),
// and temperature to ±70, then to the range of its comparison values.
TEST(UnsatzonDump, RepairSetsTheFaultsBackIntoTheirBounds) {
    HandColumn h;
    ColumnFaults f;
    f.baseflow = f.theta = f.heat = true;
    // Layer 2's content is left unchanged, so the expectation for it shows repair touches only
    // layers out of bounds.
    h.theta[1] = -0.02, h.theta[3] = 0.44, h.theta[4] = 0.4305;
    h.temp[1] = 80.0, h.temp[2] = -75.0, h.temp[3] = 9.0, h.temp[4] = 3.5;
    double below = -12.0;
    // Layer 1's neighbour above is the n-factor times the air temperature, 5.
    unsatzon::repair_column(f, 4, h.theta, h.sat, h.temp, h.start, 5.0, below);
    EXPECT_EQ(below, -10.0);
    EXPECT_EQ(h.theta[1], 0.0);
    EXPECT_EQ(h.theta[2], 0.3);
    EXPECT_EQ(h.theta[3], 0.43);
    EXPECT_EQ(h.theta[4], 0.4305) << "within 0.001 of saturation";
    EXPECT_EQ(h.temp[1], 70.0);
    EXPECT_EQ(h.temp[2], -70.0);
    // Layer 3 (9) above every comparison value (start 1, 2, 4; neighbours -70, 3.5): the largest, 4.
    EXPECT_EQ(h.temp[3], 4.0);
    EXPECT_EQ(h.temp[4], 3.5) << "between its neighbour's start 3 and its own 4";
    // With only the base-flow flag and no temperature arrays, repair changes just the base flow.
    double above = 10.5;
    ColumnFaults dgw;
    dgw.baseflow = true;
    unsatzon::repair_column(dgw, 4, h.theta, h.sat, nullptr, nullptr, 0.0, above);
    EXPECT_EQ(above, 10.0);
}

// ------------------------------------------------------------ whole sub-steps

// A catchment in dump mode whose cells marked in `pushed` get a base flow of
// -11 m/s: water the column is asked to take back, far beyond the test's bound.
struct DumpRun : GrassRun {
    // Returns at once when the catchment could not be built, so each test can check made before
    // touching the model.
    DumpRun(int nrows, int ncols) : GrassRun(nrows, ncols) {
        if (made != 0) return;
        // The base flow grid is then the given rate, not the recession law's.
        m->config.externalGroundwaterTable = true;
        // Every cell starts at zero base flow, so only cells passed to Push exceed the ±10 bound
        // and trigger a dump.
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) m->outputs.baseflow[r][c] = 0.0;
    }
    // -11 lies just beyond the bound of -10 that find_column_faults accepts.
    void Push(int r, int c) { m->outputs.baseflow[r][c] = -11.0; }
    // The code thrown by one step, 0 when it ran.
    int Step() {
        const StepDate d{0, 1, 1, 6, 2020};
        // A stop through closeAfterDump arrives as a thrown int; returning it lets the test
        // compare it with 199.
        try {
            m->BeginStep(d, 0);
            m->RunSubStep(d, 1);
            m->EndStep(d, 0);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // The name a base-flow-only fault gets for the date Step runs: StepDate{0, 1, 1, 6, 2020}
    // gives 2020060101.
    std::string File(int r, int c) const {
        return u.c.dir.file("MPI_0_dgw_dump_row_" + std::to_string(r) + "_col_" + std::to_string(c) +
                            "_substep_1_2020060101.dmp");
    }
    // Sorted, so file lists compare equal whatever the directory order or the thread that wrote
    // them.
    std::vector<std::string> Dumps() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(u.c.dir.path()))
            if (e.path().filename().string().find("dump_row") != std::string::npos)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::size_t Count(const std::string& text) const {
        const std::string all = u.c.Console();
        std::size_t n = 0;
        // Searching again from at + 1 also counts overlapping occurrences.
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
};

const char* const kRepairText = "setting the misbehaving parameter back to what is expected of it :-)";
// Appended to the repair message of the trigger that reaches the file limit, after which repairs
// log nothing.
const char* const kLastRepairText = "\n continuing from now on without that message...";

TEST(UnsatzonDump, MaxDumpFilesLimitsTheFilesAndTheRepairMessages) {
    DumpRun s(2, 3);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) s.Push(r, c);
    // The options, as these tests use them: dumping on, closeAfterDump off, repair after the dump
    // on, at most 2 files.
    s.m->SetDumpOptions(true, false, true, 2);
    ASSERT_EQ(s.Step(), 0) << s.u.c.Console();
    // The first two triggers in row order get their files; every trigger counts.
    EXPECT_EQ(s.Dumps(), (std::vector<std::string>{"MPI_0_dgw_dump_row_1_col_1_substep_1_2020060101.dmp",
                                                   "MPI_0_dgw_dump_row_1_col_2_substep_1_2020060101.dmp"}));
    // The counter counts every trigger, including the four past the limit that wrote no file.
    EXPECT_EQ(s.m->state.dumpFilesWritten.load(), 6);
    EXPECT_EQ(s.Count(kRepairText), 2u);
    EXPECT_EQ(s.Count(kLastRepairText), 1u) << "only the second trigger's message closes";
    // The repaired rate of -10 m/s is what left the column over the 3600 s step.
    EXPECT_EQ(s.m->outputs.baseflow[2][3], -10.0 * 3.6e6);
    // Later steps write no more and log nothing.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) s.Push(r, c);
    ASSERT_EQ(s.Step(), 0);
    EXPECT_EQ(s.Dumps().size(), 2u);
    // Six more triggers raise the count to 12 although no file and no message follow.
    EXPECT_EQ(s.m->state.dumpFilesWritten.load(), 12);
    EXPECT_EQ(s.Count(kRepairText), 2u);
    // The readable twin is written only with the heat or snow model, neither of which runs here.
    EXPECT_FALSE(std::filesystem::exists(s.File(1, 1) + "_asc")) << "no readable file without heat or snow";
}

TEST(UnsatzonDump, WithoutLimitOrRepairEveryTriggerWritesAndLogsNothing) {
    DumpRun s(2, 3);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    s.Push(1, 3);
    s.Push(2, 2);
    // A limit of 0 means no limit on files.
    s.m->SetDumpOptions(true, false, true, 0);
    ASSERT_EQ(s.Step(), 0) << s.u.c.Console();
    EXPECT_EQ(s.Dumps().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(s.File(1, 3)));
    EXPECT_TRUE(std::filesystem::exists(s.File(2, 2)));
    EXPECT_EQ(s.m->state.dumpFilesWritten.load(), 2);
    EXPECT_EQ(s.Count(kRepairText), 0u);
    // Without -repairAfterDump the value stays.
    DumpRun plain(1, 1);
    ASSERT_EQ(plain.made, 0);
    plain.Push(1, 1);
    plain.m->SetDumpOptions(true, false, false, 0);
    ASSERT_EQ(plain.Step(), 0);
    // Without repair the pushed -11 m/s leaves the column in full: -11 × 3.6e6 mm.
    EXPECT_EQ(plain.m->outputs.baseflow[1][1], -11.0 * 3.6e6);
}

TEST(UnsatzonDump, CloseAfterDumpStopsWith199AfterTheFirstTrigger) {
    // With one file already written the limit of 1 is reached before the first trigger, which must
    // still stop the run.
    for (long alreadyWritten : {0L, 1L}) {
        SCOPED_TRACE(alreadyWritten);
        DumpRun s(2, 3);
        ASSERT_EQ(s.made, 0) << s.u.c.Console();
        // Pushed out of row order: (1,3) comes first in row order and gets the one file.
        s.Push(2, 1);
        s.Push(1, 3);
        s.Push(2, 3);
        s.m->SetDumpOptions(true, true, true, 1);
        s.m->state.dumpFilesWritten = alreadyWritten;
        EXPECT_EQ(s.Step(), 199);
        EXPECT_EQ(s.Count(" -------- command line option -closeAfterDump active! "
                          "---------------------------------------------\n\n a dumpfile has been written and Tarnu "
                          "aborts now.\n-------------------------------------------------------------\n"),
                  1u)
            << s.u.c.Console();
        // The first trigger in row order, and no file once the limit is reached.
        if (alreadyWritten == 0)
            EXPECT_EQ(s.Dumps(), std::vector<std::string>{"MPI_0_dgw_dump_row_1_col_3_substep_1_2020060101.dmp"});
        else
            EXPECT_TRUE(s.Dumps().empty());
        // Exactly one trigger counts before the stop, whether or not it wrote a file.
        EXPECT_EQ(s.m->state.dumpFilesWritten.load(), alreadyWritten + 1);
        EXPECT_EQ(s.Count(kRepairText), 0u);
    }
}

// Reads native int32 and double values in sequence.
struct Reader {
    std::string bytes;
    std::size_t at = 0;
    // Reading past the end yields 0 but still advances, so a short file shows as wrong values and
    // as at beyond size rather than an out-of-range read.
    std::int32_t Int() {
        std::int32_t v = 0;
        if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    double Double() {
        double v = 0;
        if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::vector<double> Doubles(int n) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) v.push_back(Double());
        return v;
    }
};

TEST(UnsatzonDump, FileHoldsTheColumnAtTheStartOfTheInnerStep) {
    DumpRun s(1, 2);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    s.Push(1, 2);
    // 1.8 mm in an hour must reach the dump as 1.8 / 3.6e6 = 5e-7 m/s.
    s.u.Grid("landuse1")[1][2] = 1.0;
    s.u.Grid("precipitation")[1][2] = 1.8;
    // Copies layers 0..10 before the step, so the dump can be shown to hold the column at its
    // start.
    const std::vector<double> theta(s.m->outputs.theta[1][2], s.m->outputs.theta[1][2] + 11);
    const std::vector<double> geodetic(s.m->outputs.geodeticHeads[1][2], s.m->outputs.geodeticHeads[1][2] + 11);
    const std::vector<double> heads(s.m->outputs.hydraulicHeads[1][2], s.m->outputs.hydraulicHeads[1][2] + 11);
    s.m->SetDumpOptions(true, false, false, 0);
    ASSERT_EQ(s.Step(), 0);
    Reader in{testsupport::read_file(s.File(1, 2))};
    const int N = 10, L = 1;
    // Int evaporation layer, three doubles, L + 1 doubles, fourteen arrays of N + 1 doubles, an
    // int, L doubles, four ints, two doubles and a final int: with N = 10 and L = 1, 1324 bytes.
    const std::size_t size = 4 + 3 * 8 + (L + 1) * 8 + 14 * (N + 1) * 8 + 4 + L * 8 + 4 * 4 + 2 * 8 + 4;
    ASSERT_EQ(in.bytes.size(), size);
    EXPECT_EQ(in.Int(), 1) << "evaporation layer";
    in.Double();
    EXPECT_DOUBLE_EQ(in.Double(), 1.8 / 3.6e6) << "water input rate, m/s";
    EXPECT_EQ(in.Double(), -11.0) << "base flow at the start";
    EXPECT_EQ(in.Doubles(L + 1), (std::vector<double>{0.0, 0.0}));
    std::vector<std::vector<double>> arrays;
    // Arrays used below: 0 and 13 the contents, 3 zeros, 5 hydraulic heads, 6 geodetic heads, 8
    // interflow, 9 saturation, 11 field capacity, 12 residual content.
    for (int a = 0; a < 14; ++a) arrays.push_back(in.Doubles(N + 1));
    const SoilType& t = (*s.u.soil)[1];
    for (int k = 1; k <= N; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(arrays[5][k], heads[k]) << "hydraulic head";
        EXPECT_EQ(arrays[6][k], geodetic[k]);
        EXPECT_EQ(arrays[9][k], 0.43);
        EXPECT_EQ(arrays[10][k], 0.1);
        EXPECT_DOUBLE_EQ(arrays[11][k], t.ThetaFromSuction(k, 3.45, -1, -1)) << "field capacity";
        EXPECT_EQ(arrays[12][k], 0.078);
        EXPECT_EQ(arrays[13][k], theta[k]) << "the content before the step";
        EXPECT_EQ(arrays[0][k], theta[k]) << "the iteration starts from it";
        EXPECT_EQ(arrays[3][k], 0.0);
        EXPECT_EQ(arrays[8][k], 0.0) << "no interflow before the first inner step";
    }
    // The column changed during the step, so equal contents in the file come from its start.
    EXPECT_NE(s.m->outputs.theta[1][2][1], theta[1]) << "the step changed the column";
    EXPECT_EQ(in.Int(), 1) << "soil type";
    EXPECT_EQ(in.Double(), 1.0) << "land use";
    // Hour, day, month and year of StepDate{0, 1, 1, 6, 2020}.
    EXPECT_EQ(in.Int(), 1);
    EXPECT_EQ(in.Int(), 1);
    EXPECT_EQ(in.Int(), 6);
    EXPECT_EQ(in.Int(), 2020);
    EXPECT_EQ(in.Double(), 1.0) << "inner steps";
    EXPECT_EQ(in.Double(), 3600.0);
    EXPECT_EQ(in.Int(), 0) << "u - 1";
    // The reader stops exactly at the end: no field is missing or extra.
    EXPECT_EQ(in.at, size);
}

// With heat transfer the dump carries the temperature arrays and a readable twin.
TEST(UnsatzonDump, HeatArraysAndTheReadableFile) {
    DumpRun s(1, 1);
    ASSERT_EQ(s.made, 0) << s.u.c.Console();
    s.m->SetDumpOptions(true, false, false, 0);
    ColumnDumps dumps;
    // PrepareDumps, MakeDumpWork, TakeDumpSnapshot and then ComposeDumpFiles: the snapshot is
    // taken before the changes below.
    s.m->PrepareDumps(dumps, 1, 1);
    SoilColumn col(0, 10);
    for (int k = 0; k <= 10; ++k) col.theta[k] = 0.3, col.thetaHigh[k] = 0.43;
    col.dt = 900;
    auto work = s.m->MakeDumpWork(dumps, col);
    ASSERT_TRUE(work);
    std::vector<double> se(11, 1.0), temp(11), lambda(11, 1.5), latent(11, 2.0), cap(11, 2e6), flux(11), next(11);
    // Temperature 0.5 × k, so layer 3 starts at 1.5.
    for (int k = 0; k <= 10; ++k) temp[static_cast<size_t>(k)] = 0.5 * k;
    unsatzon::ColumnHeatView& h = work->heat;
    h.se = se.data(), h.temperature = temp.data(), h.conductivity = lambda.data(), h.latentTerm = latent.data();
    h.heatCapacity = cap.data(), h.heatFlux = flux.data(), h.nextTemperature = next.data();
    h.heatStepLength = 300, h.heatSteps = 12, h.heatStepsPerInnerStep = 3;
    h.airTemperature = -4, h.upperBoundaryTemperature = -2.5;
    const double fc[11] = {};
    const double transpiration[10] = {};
    s.m->TakeDumpSnapshot(*work, col, fc, transpiration, 0.0, 0.0, 1, 1, 1);
    // Changed after the snapshot: the readable file shows 9 and -1 as current values beside the
    // dumped 1.5 and -2.5.
    temp[3] = 9.0;
    h.upperBoundaryTemperature = -1.0;
    std::string binary, readable;
    s.m->ComposeDumpFiles(*work, col, 1, 1, StepDate{0, 6, 4, 7, 2020}, 4, binary, readable);
    const int N = 10;
    const std::size_t water = 4 + 3 * 8 + 2 * 8 + 14 * (N + 1) * 8 + 4 + 8 + 4 * 4 + 2 * 8 + 4;
    // The water part (1324 bytes with L = 1) plus seven heat arrays of 11 doubles and a 36-byte
    // tail: 1976 bytes.
    ASSERT_EQ(binary.size(), water + 7 * (N + 1) * 8 + 8 + 8 + 4 + 2 * 8);
    // Starts after the fourteen water arrays; the first heat array is skipped, the second holds
    // the start temperatures.
    Reader in{binary, 4 + 3 * 8 + 2 * 8 + 14 * (N + 1) * 8};
    in.Doubles(N + 1);
    EXPECT_EQ(in.Doubles(N + 1)[3], 1.5) << "the temperature at the start";
    // The tail's last 28 bytes: heat steps as a double, heat steps per inner step as an int, air
    // and upper-boundary temperature.
    in.at = binary.size() - (8 + 4 + 2 * 8);
    EXPECT_EQ(in.Double(), 12.0);
    EXPECT_EQ(in.Int(), 3);
    EXPECT_EQ(in.Double(), -4.0);
    EXPECT_EQ(in.Double(), -2.5);
    // rfind from 0 returning 0 checks that the text is the file's prefix.
    EXPECT_EQ(readable.rfind("this file contains some values in human readabel format for layered snow model and "
                             "heat transfer model\n",
                             0),
              0u);
    EXPECT_NE(readable.find("     temper_sl 0.5\t1\t9\t2\t"), std::string::npos) << readable;
    EXPECT_NE(readable.find("dump.temper_sl 0.5\t1\t1.5\t2\t"), std::string::npos);
    EXPECT_NE(readable.find("    Tsurf -1\t\ndump.Tsurf -2.5\t\n"), std::string::npos);
    for (const char* label : {"theta_sl ", "SE_sl ", "lambda_sl ", "dEOverdT_sl ", "heatcap_sl "}) {
        EXPECT_NE(readable.find(std::string("     ") + label), std::string::npos) << label;
        EXPECT_NE(readable.find(std::string("dump.") + label), std::string::npos) << label;
    }
}

// Which cells get files, the count, the log and the results do not depend on the thread count.
TEST(UnsatzonDump, SameDumpsForOneTwoAndEightThreads) {
    struct Outcome {
        std::vector<std::string> files;
        long count = 0;
        std::size_t messages = 0;
        std::vector<double> values;
        bool operator==(const Outcome& o) const {
            return files == o.files && count == o.count && messages == o.messages && values == o.values;
        }
    };
    auto run = [](int threads) {
        omp_set_num_threads(threads);
        Outcome o;
        DumpRun s(40, 40);
        EXPECT_EQ(s.made, 0) << s.u.c.Console();
        if (s.made != 0) return o;
        for (int r = 1; r <= 40; ++r)
            for (int c = 1; c <= 40; ++c)
                if ((r * 13 + c * 7) % 97 == 0) s.Push(r, c);
        s.m->SetDumpOptions(true, false, true, 5);
        EXPECT_EQ(s.Step(), 0);
        o.files = s.Dumps();
        o.count = s.m->state.dumpFilesWritten.load();
        // Weighting the closing message by 10 keeps both counts in one number: 5 repairs and one
        // closing give 15.
        o.messages = s.Count(kRepairText) + 10 * s.Count(kLastRepairText);
        for (int r = 1; r <= 40; ++r)
            for (int c = 1; c <= 40; ++c) {
                o.values.push_back(s.m->outputs.baseflow[r][c]);
                for (int k = 1; k <= 10; ++k) o.values.push_back(s.m->outputs.theta[r][c][k]);
            }
        return o;
    };
    // The thread count is restored so later tests run as before.
    const int before = omp_get_max_threads();
    const Outcome one = run(1), two = run(2), eight = run(8);
    omp_set_num_threads(before);
    EXPECT_EQ(one.files.size(), 5u);
    // More triggers than the 5 files, so the limit is reached and the count keeps rising past it.
    EXPECT_GT(one.count, 5);
    EXPECT_EQ(one.messages, 15u);
    EXPECT_TRUE(one == two);
    EXPECT_TRUE(one == eight);
}

}  // namespace
