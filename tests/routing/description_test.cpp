// One routing description: area shares, table files, inflows, the binding of
// the shared flow arrays and the river exchange records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gridio/time_series_reader.h"
#include "tests/routing/routing_fixture.h"
#include "tests/support/test_support.h"

using namespace routing_test;
using namespace testsupport;

namespace {

// Tests one routingclass description at a time: DescriptionFixture::Make builds it, SetInflow and
// SetupChannel give its inflows and channels, and each test then calls the step it checks. Those
// steps are AdjustAreas, WriteTableFiles, BindFlowArrays, SetRiverExchange with
// UpdateRiverExchange, or the small arithmetic helpers. BindFlowArrays hands the description the
// caller's water and tracer rows and the delay-line cell slots it fills. InitSubChannels and the
// river records then work from those bound arrays, so they come after it. Flows are compared in mm
// per step, where a value in m3/s over A km2 in 60-minute steps gives value * 0.06 * 60 / A;
// channel_values fills the ten channel values with fixed numbers, only length and area varying.
ChannelValues channel_values(double length, double area) {
    ChannelValues v;
    v.mainStorage = 1.5;
    v.floodStorage = 4.0;
    v.mainWidth = 6.0;
    v.floodWidth = 30.0;
    v.bankfullDepth = 0.8;
    v.mainManning = 28.0;
    v.floodManning = 12.0;
    v.slope = 0.002;
    v.length = length;
    v.area = area;
    return v;
}

using testsupport::code_of;

// TG 50 with OL 10, SUMTRIB 20&30 and ZL 1: channels 1, 2 and 3.
std::unique_ptr<routingclass> three_channels(DescriptionFixture& f, double areaFactor, int tracers = 0) {
    // The tracer count is set in the context before Make, as every test here does.
    f.context.tracerCount = tracers;
    auto d = f.Make(50, 100.0, areaFactor, counts_of(1, 1, 1, 1));
    d->SetupChannel(1, 10, {0}, 2, 0, channel_values(8000.0, 10.0), limits(5.0, 5000.0, 4), true);
    d->SetupChannel(2, 20, {1, 30}, 2, 0, channel_values(20000.0, 50.0), limits(5.0, 5000.0, 4), true);
    // false is passed for the inflow channel ZL 1, true for the OL and SUMTRIB channels.
    d->SetupChannel(3, 1, {0}, 2, 0, channel_values(1500.0, 7.0), limits(5.0, 5000.0, 4), false);
    return d;
}

}  // namespace

// Shares: the outlet's own area, a tributary's, a summed channel's with all
// its subbasins; the outlet takes their sum and the area factor as weight.
TEST(Description, AreaSharesWithSummedSubbasins) {
    struct Case {
        double totalArea;  // of the TG line
        bool reported;
    };
    // The zone grid gives 100 km2 x (0.25 + 0.1 + 0.2 + 0.3) = 85 km2.
    for (const Case& c : {Case{85.0, false}, Case{85.0009, false}, Case{84.9991, false}, Case{85.0011, true},
                          Case{40.0, true}}) {
        SCOPED_TRACE(c.totalArea);
        DescriptionFixture f;
        auto d = f.Make(50, c.totalArea, 2.0, counts_of(1, 1, 1, 0));
        d->SetupChannel(1, 10, {0}, 2, 0, channel_values(8000.0, 10.0), limits(5.0, 5000.0, 4), true);
        d->SetupChannel(2, 20, {1, 30}, 2, 0, channel_values(20000.0, 50.0), limits(5.0, 5000.0, 4), true);
        d->AdjustAreas();
        // Each share is the channel's part of the zone-grid fraction 0.85 times the area factor 2:
        // 0.25 / 0.85 * 2 is about 0.588, and the summed channel takes 0.2 + 0.3 = 0.5.
        EXPECT_DOUBLE_EQ(d->channelShare[0], 0.25 / 0.85 * 2.0);
        EXPECT_DOUBLE_EQ(d->channelShare[1], 0.1 / 0.85 * 2.0);
        EXPECT_DOUBLE_EQ(d->channelShare[2], 0.5 / 0.85 * 2.0);
        // The outlet's entry at index 5 takes the sum 0.85 and the area factor as its weight.
        EXPECT_DOUBLE_EQ(f.abfrel.relativeArea[5], 0.85);
        EXPECT_EQ(f.abfrel.weight[5], 2.0);
        EXPECT_EQ(f.abfrel.relativeArea[2], 0.2) << "only the outlet's entry changes";
        const bool logged = f.console.str().find("Basin 50: area in contr.file: ") != std::string::npos;
        EXPECT_EQ(logged, c.reported) << f.console.str();
        // A reported mismatch replaces the TG's area by the zone grid's 85; within the tolerance
        // the written area stays.
        EXPECT_DOUBLE_EQ(d->totalArea, c.reported ? 85.0 : c.totalArea);
        if (c.reported) {
            EXPECT_NE(f.console.str().find(" <-> zone-grid 85 (adjusted to the latter)"), std::string::npos);
        }
    }
}

// The three kinds of first line, the parameter block and the rows, byte for
// byte against files checked by hand (storage constants back from exp(-1/K),
// slope squared back, n_int + 1 intervals, the flood-plain share under "Qm/Q").
TEST(Description, TableFilesByteForByte) {
    DescriptionFixture f;
    auto d = three_channels(f, 1.0);
    // One file per channel; the ZL file carries the inflow's number 1, not its channel number 3.
    d->WriteTableFiles();
    for (const char* name : {"wq_table.001", "wq_table.002", "wq_tabZL.001"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(file_exists(f.dir.file(name))) << "written into the output directory";
        // Compared against the reference files under data_dir()/routing.
        EXPECT_EQ(read_file(f.dir.file(name)), read_file(data_dir() + "/routing/" + name));
    }
    // A file of that name in the working directory would mean the output directory was not used.
    EXPECT_FALSE(file_exists("wq_table.001")) << "nothing in the working directory";
}

// A summed channel with two further subbasins names the first after a comma;
// a table file that cannot be written is only a warning.
TEST(Description, SummedTitleAndUnwritableTableFile) {
    DescriptionFixture f;
    auto d = f.Make(50, 100.0, 1.0, counts_of(0, 1, 2, 0));
    d->SetupChannel(1, 20, {2, 30, 40}, 2, 0, channel_values(20000.0, 50.0), limits(5.0, 5000.0, 4), true);
    d->WriteTableFiles();
    const std::string text = read_file(f.dir.file("wq_table.002"));
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "waterlevel-discharge-table for the channel of subbasins 20, 30 and 40 to the outlet of subbasin 50");

    // The folder does not exist; the trailing slash lets the table's name follow directly, as the
    // expected message shows.
    const std::string missing = f.dir.file("no/such/folder/");
    // The setting takes missing's character pointer, so missing must outlive the write below.
    f.context.settings.defaultOutputDirectory = missing.c_str();
    auto e = f.Make(50, 100.0, 1.0, counts_of(1, 0, 0, 0));
    e->SetupChannel(1, 10, {0}, 2, 0, channel_values(8000.0, 10.0), limits(5.0, 5000.0, 4), true);
    // code_of gives 0 when nothing is thrown: the failed open only logs.
    EXPECT_EQ(code_of([&] { e->WriteTableFiles(); }), 0);
    EXPECT_NE(f.console.str().find("error opening file " + missing +
                                   "wq_table.001 (check user rights or disk space)"),
              std::string::npos);
}

// ------------------------------------------------------------------ inflows

namespace {

// Hourly rows from 1.1.2000 0h; per row the water and the two tracers.
std::string inflow_table(int rows, const std::string& extra = "") {
    std::string text = "inflow of the reservoir\nYY MM DD HH water tracer1 tracer2\n";
    for (int r = 0; r < rows; ++r) {
        char line[128];
        std::snprintf(line, sizeof line, "%d %d %d %d %g %g %g\n", r < 20 ? 100 : 2000, 1, 1 + r / 24, r % 24,
                      r == 5 ? -9999.0 : 2.0 + r, 10.0 + r, 20.0 + r);
        text += line;
    }
    return text + extra;
}

// January 2000 at the given day and hour.
StepDate at(long day, long hour) {
    StepDate d;
    d.year = 2000;
    d.month = 1;
    d.day = day;
    d.hour = hour;
    return d;
}

struct InflowFixture : DescriptionFixture {
    explicit InflowFixture(int tracers = 2) { context.tracerCount = tracers; }
    // Writes the table, makes a description with one inflow and sets that inflow before its ZL
    // channel. The three input rows, water then two tracers, are filled with -1 so any entry the
    // reading writes stands out; rows is appended to, so Inflow is called once per fixture.
    std::unique_ptr<routingclass> Inflow(const std::string& table, long startRow, long column, StepDate start) {
        write_file(dir.file("inflow.txt"), table);
        auto d = Make(50, 100.0, 1.0, counts_of(0, 0, 0, 1));
        d->SetInflow(1, 1, 4, dir.file("inflow.txt"), startRow, 0.0, column, start);
        d->SetupChannel(1, 1, {0}, 2, 0, channel_values(1500.0, 6.0), limits(5.0, 5000.0, 4), false);
        input.assign(3, std::vector<double>(8, -1.0));
        for (auto& row : input) rows.push_back(row.data());
        return d;
    }
    std::vector<std::vector<double>> input;
    std::vector<double*> rows;
};

}  // namespace

// The date search starts at the given row; the values come from the given
// column on, water first (m3/s, to mm over the channel's area), then the
// tracers; -9999 counts 0. Years below 1000 are 1900 + year.
TEST(Inflows, FromTheStartRowOnWithTwoTracers) {
    InflowFixture f;
    // Start row 3 and hour 4: the search from row 3 finds row 4, whose water 6 and tracers 14 and
    // 24 are the first values held.
    auto d = f.Inflow(inflow_table(30), 3, 1, at(1, 4));
    EXPECT_EQ(d->inflowValues[0][1], 6.0);
    EXPECT_EQ(d->inflowValues[1][1], 14.0);
    EXPECT_EQ(d->inflowValues[2][1], 24.0);
    for (int hour = 4; hour <= 6; ++hour) {
        d->ReadInflowFiles(f.rows.data(), 2000, 1, 1, hour, 0);
        const double water = hour == 5 ? 0.0 : 2.0 + hour;
        // Entry 6 is the inflow's, at 5 + its number 1; for hour 4 the water 6 m3/s over 6 km2
        // gives 6 * 0.06 * 60 / 6 = 3.6 mm, and the -9999 of hour 5 counts 0.
        EXPECT_DOUBLE_EQ(f.input[0][5 + 1], water * 0.06 * 60.0 / 6.0) << hour;
        EXPECT_EQ(f.input[1][6], 10.0 + hour);
        EXPECT_EQ(f.input[2][6], 20.0 + hour);
        EXPECT_EQ(f.input[0][5], -1.0) << "nothing else is touched";
    }
    // From the second value column on: the first tracer is the water now.
    InflowFixture g(1);
    // With one tracer and column 2, row 2's first tracer 12 is read as the water and its second
    // tracer 22 as the tracer.
    auto e = g.Inflow(inflow_table(30), 1, 2, at(1, 2));
    EXPECT_EQ(e->inflowValues[0][1], 12.0);
    EXPECT_EQ(e->inflowValues[1][1], 22.0);
}

// The codes are 38 for failures of the date search or the columns at set-up, 39 for reading
// failures and negative inflows, and 36 for a gap in the dates.
TEST(Inflows, FailuresNameFileRowAndDate) {
    struct Case {
        std::string what;
        std::string table;
        long startRow;
        long column;
        StepDate start;
        int steps;  // sub-steps read after the set-up (hour 4 on)
        int code;
        std::string message;  // "@": the table's folder
        int tracers = 2;
    };
    const std::string file = "inflow.txt";
    const std::vector<Case> cases = {
        {"start row after the date", inflow_table(10), 7, 1, at(1, 4), 0, 38,
         "starting date 1.1.2000, 4:0 h in "},
        {"start row beyond the file", inflow_table(10), 40, 1, at(1, 4), 0, 38, " for row 40\nactual reached row: 10"},
        {"date missing", inflow_table(10), 1, 1, at(2, 4), 0, 38, " not found (search started at row 1)"},
        {"too few columns", inflow_table(10), 1, 2, at(1, 4), 0, 38,
         " for reading ZL[1] and the follwoing 2 tracer values starting from column 2"},
        {"end of the file", inflow_table(6), 1, 1, at(1, 4), 3, 39, " (or from its buffer) for inflow 1\nreached end of file!"},
        {"malformed row later", inflow_table(6, "2000 1 1 6 x 1 2\n"), 1, 1, at(1, 4), 3, 39,
         ": data row 7 (line 9) of "},
        {"gap in the dates", inflow_table(6).replace(inflow_table(6).find("100 1 1 5"), 9, "100 1 1 7"), 1, 1,
         at(1, 4), 2, 36,
         "inflow.txt, line 8:\n     read: 2000.1.1, 7:0 h,\nshould be: 2000.1.1, 5:0 h.\n"},
        // An inflow below 0 would take water out of the river (-9999 is a missing value).
        {"negative inflow at the start", inflow_table(10).replace(inflow_table(10).find("100 1 1 4 6 "), 12,
                                                                  "100 1 1 4 -0.5 "),
         1, 1, at(1, 4), 0, 39,
         "inflow.txt for inflow 1: @inflow.txt, line 7: the inflow -0.5 m3/s of column 1 must be 0 or more"},
        {"negative inflow later", inflow_table(10).replace(inflow_table(10).find("100 1 1 6 8 "), 12,
                                                           "100 1 1 6 -1e-3 "),
         1, 1, at(1, 4), 3, 39, "@inflow.txt, line 9: the inflow -0.001 m3/s of column 1 must be 0 or more"},
        {"negative inflow in its column", inflow_table(10).replace(inflow_table(10).find("100 1 1 6 8 16 "), 15,
                                                                   "100 1 1 6 8 -16 "),
         1, 2, at(1, 4), 3, 39, "@inflow.txt, line 9: the inflow -16 m3/s of column 2 must be 0 or more", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InflowFixture f(c.tracers);
        const int code = code_of([&] {
            // Set-up and the step reads run inside code_of, so a throw from either ends the case
            // with its code.
            auto d = f.Inflow(c.table, c.startRow, c.column, c.start);
            for (int s = 0; s < c.steps; ++s) d->ReadInflowFiles(f.rows.data(), 2000, 1, 1, 4 + s, 0);
        });
        EXPECT_EQ(code, c.code);
        std::string message = c.message;
        // '@' stands for the fixture's folder with a trailing slash.
        if (message.find('@') != std::string::npos) message.replace(message.find('@'), 1, f.dir.path() + "/");
        EXPECT_NE(f.console.str().find(message), std::string::npos) << f.console.str();
    }
    // An inflow file that does not exist fails at SetInflow itself with 37.
    InflowFixture f;
    EXPECT_EQ(code_of([&] {
                  auto d = f.Make(50, 100.0, 1.0, counts_of(0, 0, 0, 1));
                  d->SetInflow(1, 1, 4, f.dir.file("absent.txt"), 1, 0.0, 1, at(1, 4));
              }),
              37);
    EXPECT_NE(f.console.str().find("error opening " + f.dir.file("absent.txt") + " for inflow 1"), std::string::npos);
}

// Constant and internal inflows enter the first filling; every channel
// subbasin gets its delay line filled with its flow, an inflow's at S + number.
TEST(Description, BindingFillsTheDelayLines) {
    DescriptionFixture f;
    auto d = f.Make(50, 100.0, 1.0, counts_of(1, 1, 1, 2));
    d->SetInflow(3, 2, 1, "", 0, 3.5, 0, at(1, 4));
    d->SetInflow(4, 1, 3, "", 0, 9.0, 0, at(1, 4));
    d->SetupChannel(1, 10, {0}, 2, 0, channel_values(8000.0, 10.0), limits(5.0, 5000.0, 4), true);
    d->SetupChannel(2, 20, {1, 30}, 2, 0, channel_values(20000.0, 50.0), limits(5.0, 5000.0, 4), true);
    d->SetupChannel(3, 2, {0}, 2, 0, channel_values(1500.0, 7.0), limits(5.0, 5000.0, 4), false);
    d->SetupChannel(4, 1, {0}, 2, 0, channel_values(1500.0, 3.0), limits(5.0, 5000.0, 4), false);

    std::vector<double> input(8, 0.0);
    // Entries 1 to 5 take 0.1 to 0.5, so each delay line shows whose flow it holds.
    for (int i = 1; i <= 5; ++i) input[i] = 0.1 * i;
    double* rows[1] = {input.data()};
    std::vector<double*> cells(8, nullptr);
    double** buffers[1] = {cells.data()};
    d->BindFlowArrays(rows, nullptr, buffers, nullptr, nullptr);
    // The constant 3.5 m3/s over channel 3's 7 km2 gives 3.5 * 0.06 * 60 / 7 = 1.8 mm at entry 5 +
    // 2; entry 6, of the other inflow, stays 0.
    EXPECT_DOUBLE_EQ(input[5 + 2], 3.5 * 0.06 * 60.0 / 7.0);
    EXPECT_EQ(input[5 + 1], 0.0);
    for (int i : {1, 2, 3, 6, 7}) {
        SCOPED_TRACE(i);
        ASSERT_NE(cells[i], nullptr);
        // Maps each filled entry to its channel: 1 to the OL channel 1, 2 and 3 to the summed
        // channel 2, 6 to channel 4 and 7 to channel 3.
        const int k = i == 1 ? 1 : i <= 3 ? 2 : i == 6 ? 4 : 3;
        // A delay line holds 2 + delayElements cells from index 1, each equal to its subbasin's
        // flow.
        const int length = 2 + d->channels[k].table.delayElements;
        for (int e = 1; e <= length; ++e) EXPECT_EQ(cells[i][e], input[i]);
    }
    // Subbasin 4 is part of no channel here, so its slot stays null.
    EXPECT_EQ(cells[4], nullptr);
    EXPECT_EQ(cells[5], nullptr) << "the outlet has no delay line of this description";
    EXPECT_EQ(d->FlowIndex(3), 7);
    // The summed channel lists index 3 before its own index 2.
    EXPECT_EQ(d->ChannelSubbasins(2), (std::vector<int>{3, 2}));

    // After binding, each subchannel's first two outflows start at the channel's bound flow, and
    // its front lies 2 + maxdelta further per subchannel, offset by the delta of the flow's table
    // row; for j = 1 the front is 2 + delta[row].
    d->InitSubChannels();
    const wqtab& w = d->channels[2].table;
    const int row = d->TableRow(2, input[2]);
    for (int j = 1; j <= static_cast<int>(w.numSubchannels); ++j) {
        EXPECT_EQ(w.Qaus[j][1], input[2]);
        EXPECT_EQ(w.Qaus[j][2], input[2]);
        EXPECT_EQ(w.frontPosition[j], 2 + (2 + w.maxdelta) * (j - 1) + w.delta[row]);
    }
}

// With the routing method above 0 an observed discharge (window row 10) takes
// the place of the water row of a tributary; method 2 gives it in m3/s.
TEST(Description, ObservedDischargeFillsTheWaterRow) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        DescriptionFixture f;
        f.context.tracerCount = 1;
        auto d = f.Make(50, 100.0, 1.0, counts_of(2, 0, 0, 0));
        d->SetupChannel(1, 10, {0}, 2, method, channel_values(8000.0, 10.0), limits(5.0, 5000.0, 4), true);
        d->SetupChannel(2, 20, {0}, 2, method, channel_values(8000.0, 10.0), limits(5.0, 5000.0, 4), true);
        std::vector<double> water = {0, 0.5, 0.7, 0, 0, 0}, tracer = {0, 3.0, 4.0, 0, 0, 0};
        double* rows[2] = {water.data(), tracer.data()};
        std::vector<double*> cells0(6, nullptr), cells1(6, nullptr);
        double** buffers[2] = {cells0.data(), cells1.data()};
        // Row 10 of the 21-row window holds the observed values by column; columns maps subbasin 1
        // to column 1 and 2 to column 2.
        std::vector<std::vector<double>> window(21, std::vector<double>(3, 0.0));
        window[10][1] = 2.0;
        window[10][2] = -9999.0;  // missing: the routed flow stays
        std::vector<double*> windowRows;
        for (auto& r : window) windowRows.push_back(r.data());
        int columns[6] = {0, 1, 2, 0, 0, 0};
        d->BindFlowArrays(rows, nullptr, buffers, windowRows.data(), columns);
        // Method 2 converts 2 m3/s over 10 km2, 0.1 of the 100 km2: 2 * 0.06 * 60 / 10 = 0.72 mm.
        const double expected = method == 1 ? 2.0 : 2.0 * 0.06 * 60.0 / (0.1 * 100.0);
        EXPECT_DOUBLE_EQ(cells0[1][1], expected);
        EXPECT_EQ(cells1[1][1], 3.0) << "tracers keep their own";
        // The -9999 in column 2 leaves subbasin 2's own 0.7.
        EXPECT_EQ(cells0[2][1], 0.7);
    }
}

// First filling and update of the river records: field 15 holds the channel
// and the description in its bits, the update scales the water to the step.
TEST(Description, RiverExchangeRecords) {
    DescriptionFixture f;
    f.context.tracerCount = 1;
    f.context.subStepsPerStep = 4.0;
    auto d = f.Make(50, 100.0, 1.0, counts_of(1, 1, 1, 0));
    d->SetupChannel(1, 10, {0}, 2, 0, channel_values(8000.0, 10.0), limits(5.0, 5000.0, 4), true);
    d->SetupChannel(2, 20, {1, 30}, 2, 0, channel_values(20000.0, 50.0), limits(5.0, 5000.0, 4), true);
    std::vector<double> water = {0, 0.5, 0.7, 0.2, 0, 0}, tracer = {0, 3.0, 4.0, 5.0, 0, 0};
    double* rows[2] = {water.data(), tracer.data()};
    std::vector<double*> cells0(6, nullptr), cells1(6, nullptr);
    double** buffers[2] = {cells0.data(), cells1.data()};
    d->BindFlowArrays(rows, nullptr, buffers, nullptr, nullptr);

    std::vector<RiverExchange> records(6);
    // All records start zeroed, and record 3 takes an infiltration of 7 to show that the first
    // filling sets it to 0.
    std::memset(records.data(), 0, records.size() * sizeof(RiverExchange));
    records[3].infiltration = 7.0;
    // 9 is the description's number, packed with the channel into channelLink, from which
    // unpack_channel_link recovers both.
    d->SetRiverExchange(records.data(), 9);
    for (int i : {1, 2, 3}) {
        SCOPED_TRACE(i);
        const int k = i == 1 ? 1 : 2;
        const RiverExchange& r = records[i];
        int channel = 0, description = 0;
        unpack_channel_link(r.channelLink, channel, description);
        EXPECT_EQ(channel, k);
        EXPECT_EQ(description, 9);
        EXPECT_EQ(r.channelArea, k == 1 ? 10.0 : 50.0);
        EXPECT_EQ(r.infiltration, 0.0);
        EXPECT_EQ(r.flow_mm[0], water[i]);
        EXPECT_EQ(r.flow_mm[1], tracer[i]);
        // 1 mm over 10 km2 is 10000 m3 in 3600 s, about 2.78 m3/s; 16.6666667 / 60 is the factor 1
        // / 3.6.
        EXPECT_DOUBLE_EQ(r.flowm3s, water[i] * r.channelArea * 16.6666667 / 60.0);
        // The speed comes from the channel table's v at the row its flow selects.
        EXPECT_EQ(r.speed, d->channels[k].table.v[d->TableRow(k, water[i])]);
    }
    // Record 4 belongs to no channel and keeps its 0.
    EXPECT_EQ(records[4].channelLink, 0.0);

    // The update reads the bound water row again, so the changed 1.5 shows in record 2.
    water[2] = 1.5;
    records[2].channelArea = -1.0;
    d->UpdateRiverExchange();
    // With 4 sub-steps the water becomes 4 * 1.5 = 6 mm while the tracer's concentration stays 4.
    EXPECT_EQ(records[2].flow_mm[0], 4.0 * 1.5);
    EXPECT_EQ(records[2].flow_mm[1], 4.0) << "a concentration is not scaled";
    // flowm3s is worked from the channel's 50 km2 and the unscaled 1.5, not from the record's area
    // of -1.
    EXPECT_DOUBLE_EQ(records[2].flowm3s, 1.5 * 50.0 * 16.6666667 / 60.0);
    EXPECT_EQ(records[2].channelArea, -1.0) << "the update leaves the area";
}

TEST(Description, ConversionsAndMixing) {
    DescriptionFixture f;
    auto d = f.Make(50, 100.0, 1.0, counts_of(0, 0, 0, 0));
    // 10 m3/s over 36 km2 for 60 minutes is 36000 m3 over 3.6e7 m2, 1 mm; the reverse gives 36 /
    // 3.6 = 10 m3/s for 1 mm.
    EXPECT_DOUBLE_EQ(d->CubicMetresToMm(10.0, 36.0, 60.0), 1.0);
    EXPECT_DOUBLE_EQ(d->MmToCubicMetres(1.0, 36.0, 60.0), 36.0 * 16.6666667 / 60.0);
    EXPECT_EQ(d->MixConcentration(2.0, 4.0, 1.0, -3.0), 3.5);
    // With both the third and fourth arguments 0 the mix gives 0.
    EXPECT_EQ(d->MixConcentration(2.0, 4.0, 0.0, 0.0), 0.0);
    // Equal second and third arguments give 0.
    EXPECT_EQ(d->RatioOfDifference(2.0, 3.0, 3.0), 0.0);
    EXPECT_EQ(d->RatioOfDifference(2.0, 3.0, 1.0), 3.0);
    EXPECT_EQ(d->Product(2.0, 3.5), 7.0);
    double values[4] = {0.0, 1.0, 5.0, 2.0};
    // subint sets how many entries from index 1 PeakOfSubIntervals looks at: with 3 it finds 5
    // among 1, 5 and 2; with 1 it sees only the first, 1, although 5 follows.
    d->subint = 3;
    EXPECT_EQ(d->PeakOfSubIntervals(values), 5.0);
    d->subint = 1;
    EXPECT_EQ(d->PeakOfSubIntervals(values), 1.0);
}
