// Inflows of a routing description, the binding of the routing model's shared
// flow arrays, the river exchange records and the small shared operations.
#include <algorithm>
#include <cmath>
#include <new>

#include "core/error.h"
#include "gridio/time_series_reader.h"
#include "routing/routingclass.h"
#include "routing/routing_common.h"

using routing_common::full_year;
using routing_common::has_row;

namespace {

// Values at or below this in an inflow file are missing and count as 0.
constexpr double kMissingInflow = -9998.0;
constexpr int kInflowBufferBytes = 100000;

// Only the missing mark becomes 0: -9999 gives 0 while -2 stays -2, which is why check_inflow runs
// on the water value first.
double present_or_zero(double value) { return value <= kMissingInflow ? 0.0 : value; }

// An inflow brings water: one below 0, but for the mark of a missing value,
// would take it out of the river.
void check_inflow(DiagnosticsLog& log, const TimeSeriesReader& reader, const std::string& file, int number,
                  long column, double value) {
    // Only values strictly between the mark and 0 fail: -9999 and 0 pass, while -0.5 stops the run
    // with code 39.
    if (value <= kMissingInflow || value >= 0.0) return;
    fail(log, 39, "error reading from ", file, " for inflow ", number, ": ", file, ", line ", reader.CurrentLine(),
         ": the inflow ", value, " m3/s of column ", column, " must be 0 or more (", kMissingInflow,
         " or less marks a missing value)");
}

}  // namespace

// Binds inflow slot n, the channel's place after the OL and SUMTRIB channels, to its number, mode,
// file and column. Mode 4 leaves the file's reader on the row of the start date with that row's
// values stored, so the first ReadInflowFiles call must be for that date.
void routingclass::SetInflow(int channel, int inflowNumber, int mode, const std::string& fileName, long startRow,
                             double constant, long column, const StepDate& start) {
    const int n = channel - counts.OL - counts.SUMTRIB;
    inflowNumbers.at(static_cast<size_t>(n)) = inflowNumber;
    inflowModes[n] = mode;
    inflowFiles[n] = fileName;
    inflowColumns[n] = column;
    if (mode != 4) {
        // Mode 1 takes the constant and every other non-file mode takes 0; only the water row is
        // set.
        inflowValues[0][n] = mode == 1 ? constant : 0.0;
        return;
    }

    inflowReaders[n] = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& reader = *inflowReaders[n];
    try {
        reader.ReadHeader(fileName, kInflowBufferBytes, log);
    } catch (ErrorCode) {
        // the reader's state tells what failed; a file another run writes (17) is none of its states
        if (reader.state() == TimeSeriesReader::kEmpty) throw;
    }
    if (reader.state() == TimeSeriesReader::kCannotOpen)
        fail(*log, 37, "error opening ", fileName, " for inflow ", n, ": ", reader.openFailure());
    auto read_error = [&]() {
        fail(*log, 39, "error reading from ", fileName, " for inflow ", inflowNumber, ": ", reader.message());
    };
    // A read error is fatal here only when no row is left.
    if (reader.state() == TimeSeriesReader::kReadError && !has_row(reader)) read_error();

    // The reader stands on data row 1; go to the row before the start row.
    long row = 1;
    // A start row of 1 or less steps back, so the first NextRow below lands on row 1. With start
    // row 5 the loop moves on to row 4, and the date search begins at row 5.
    if (startRow <= 1) {
        reader.MoveRow(-1);
        row = 0;
    }
    while (row < startRow - 1) {
        reader.NextRow();
        if (!has_row(reader)) {
            if (reader.state() == TimeSeriesReader::kReadError) read_error();
            fail(*log, 38, "error searching in ", fileName, " for row ", startRow, "\nactual reached row: ", row);
        }
        ++row;
    }
    // Reads on from the start row until a row's date, with its year passed through full_year,
    // matches the start to the minute; reaching the end of the file fails with code 38.
    for (;;) {
        reader.NextRow();
        if (!has_row(reader)) {
            if (reader.state() == TimeSeriesReader::kReadError) read_error();
            fail(*log, 38, "starting date ", start.day, ".", start.month, ".", start.year, ", ", start.hour, ":",
                 start.minute, " h in ", fileName, " not found (", "search started at row ", startRow, ")");
        }
        ++row;
        int y, m, d, h, mi;
        reader.GetDate(y, m, d, h, mi);
        if (full_year(y) == start.year && m == start.month && d == start.day && h == start.hour && mi == start.minute)
            break;
    }
    // column is 1-based: column 3 with 2 tracers needs at least 5 columns, read at 0-based places
    // 2, 3 and 4.
    if (column < 1 || reader.columnCount() < column + tracerCount)
        fail(*log, 38, "there is not the required number of columns in ", fileName, " for reading ZL[", n,
             "] and the follwoing ", tracerCount, " tracer values starting from column ", column);
    check_inflow(*log, reader, fileName, inflowNumber, column, reader.GetValue(static_cast<int>(column - 1)));
    // Row 0 keeps the water in m3/s as read; BindFlowArrays later turns it into a depth.
    for (int t = 0; t <= tracerCount; ++t)
        inflowValues[t][n] = present_or_zero(reader.GetValue(static_cast<int>(column - 1 + t)));
}

// Called once per step in date order. Each file-driven inflow's current row must carry the step's
// date, its values go to input, and the reader then moves on for the next call, so a gap or a
// repeated date in a file stops the run with code 36.
void routingclass::ReadInflowFiles(double** input, long year, long month, long day, long hour, long minute) {
    for (int n = 1; n <= counts.ZL; ++n) {
        if (inflowModes[n] != 4) continue;
        TimeSeriesReader& reader = *inflowReaders[n];
        const std::string& file = inflowFiles[n];
        const int number = inflowNumbers[n];
        if (!has_row(reader)) {
            if (reader.state() == TimeSeriesReader::kReadError)
                fail(*log, 39, "error reading from ", file, " for inflow ", number, ": ", reader.message());
            fail(*log, 39, "error reading from ", file, " (or from its buffer) for inflow ", number,
                 "\nreached end of file!");
        }
        int y, m, d, h, mi;
        reader.GetDate(y, m, d, h, mi);
        const long fy = full_year(y);
        if (fy != year || m != month || d != day || h != hour || mi != minute)
            fail(*log, 36, "error comparing dates in ", file, ", line ", reader.CurrentLine(), ":\n     read: ", fy,
                 ".", m, ".", d, ", ", h, ":", mi, " h,\nshould be: ", year, ".", month, ".", day, ", ", hour, ":",
                 minute, " h.\n");
        // The place follows the inflow's number, not its slot: with 20 subbasins, inflow 3 writes
        // place 23.
        const int index = subbasinCount + number;
        const int first = static_cast<int>(inflowColumns[n] - 1);
        check_inflow(*log, reader, file, number, inflowColumns[n], reader.GetValue(first));
        const double water = present_or_zero(reader.GetValue(first));
        for (int t = 1; t <= tracerCount; ++t) input[t][index] = present_or_zero(reader.GetValue(first + t));
        const RoutingChannel& c = channels[static_cast<size_t>(counts.OL + counts.SUMTRIB + n)];
        // 10 m3/s over area 100 with a 60 minute step gives 10 * 0.06 * 60 / 100 = 0.36; the
        // tracers above stay as read.
        input[0][index] = CubicMetresToMm(water, c.area, routingStepMinutes);
        reader.NextRow();
    }
}

// Stores the shared arrays for the sub-steps and writes each inflow's start value as a depth into
// input. It also gives every row of every tributary subbasin and inflow its own delay line, which
// buffers then points to. SetInflow must have run first.
void routingclass::BindFlowArrays(double** input, double*** split, double*** buffers, double** window,
                                  int* columns) {
    subStepInput = input;
    splitInput = split;
    channelBuffer = buffers;
    observedWindow = window;
    columnMap = columns;

    const int tributaries = counts.OL + counts.SUMTRIB;
    for (int n = 1; n <= counts.ZL; ++n) {
        const RoutingChannel& c = channels[static_cast<size_t>(tributaries + n)];
        input[0][subbasinCount + inflowNumbers[n]] = CubicMetresToMm(inflowValues[0][n], c.area, routingStepMinutes);
    }

    delayLines.clear();
    // Decay factors per delay, all that the channels can meet.
    int longest = 0;
    for (int k = 1; k <= counts.channels(); ++k)
        longest = std::max(longest, channels[static_cast<size_t>(k)].table.maxdelta);
    // One factor list per row; row 0, the water, gets no DecayFactor call and stays empty.
    decayByDelay.assign(static_cast<size_t>(tracerCount) + 1, std::vector<double>());
    for (int t = 1; t <= tracerCount; ++t) DecayFactor(t, longest);
    auto fill = [&](int k, int index, bool observed) {
        // A line has length + 1 places, all holding the start value except place 0, which is set
        // to 0. With subint 4 and 6 delay elements, places 1 to 10 hold the value.
        const int length = subint + channels[static_cast<size_t>(k)].table.delayElements;
        for (int r = 0; r <= tracerCount; ++r) {
            double value = input[r][index];
            if (observed && r == 0) {
                // The observation dated like the current step stands in row 10 of the window.
                const double g = window[10][columns[index]];
                if (g > domain.nodata) {
                    value = g;
                    // Observed m3/s become a depth over relativeArea[index] / weight[index] *
                    // relativeArea[0], using the factor CubicMetresToMm uses; an area of 0 or less
                    // gives 0.
                    if (routingMethod >= 2) {  // observed in m3/s
                        const double area =
                            abfrel->relativeArea[index] / abfrel->weight[index] * abfrel->relativeArea[0];
                        value = area > 0.0 ? g * 0.06 * routingStepMinutes / area : 0.0;
                    }
                }
            }
            try {
                delayLines.emplace_back(static_cast<size_t>(length) + 1, value);
            } catch (const std::bad_alloc&) {
                fail(*log, 1, "error allocating memory for flow-arrays");
            }
            delayLines.back()[0] = 0.0;
            buffers[r][index] = delayLines.back().data();
        }
    };
    for (int k = 1; k <= tributaries; ++k)
        for (int i : ChannelSubbasins(k))
            fill(k, i, routingMethod > 0 && columns && window && abfrel && columns[i] > 0);
    for (int n = 1; n <= counts.ZL; ++n) fill(tributaries + n, subbasinCount + inflowNumbers[n], false);
}

// Link and area are set on the first fill only. Only the water depth is scaled by waterFactor; the
// m3/s and the table row use the unscaled depth, and tracers past the ninth are not copied.
void routingclass::FillRiverRecord(int k, int index, double waterFactor, bool first) {
    RiverExchange& record = riverExchange[index];
    const RoutingChannel& c = channels[static_cast<size_t>(k)];
    if (first) {
        record.channelLink = pack_channel_link(k, descriptionNumber);
        record.channelArea = c.area;
    }
    record.infiltration = 0.0;
    record.infiltrationMean = 0.0;
    if (!subStepInput) return;
    const double water = subStepInput[0][index];
    // Tracers are concentrations: the step's flow scales the water only.
    record.flow_mm[0] = waterFactor * water;
    for (int r = 1; r <= std::min(tracerCount, 9); ++r) record.flow_mm[r] = subStepInput[r][index];
    record.flowm3s = MmToCubicMetres(water, c.area, routingStepMinutes);
    record.speed = c.table.v[static_cast<size_t>(TableRow(k, water))];
}

// A null pointer turns the exchange off, and UpdateRiverExchange then does nothing.
void routingclass::SetRiverExchange(RiverExchange* records, int number) {
    riverExchange = records;
    descriptionNumber = number;
    if (!records) return;
    const int tributaries = counts.OL + counts.SUMTRIB;
    for (int k = 1; k <= tributaries; ++k)
        for (int i : ChannelSubbasins(k)) FillRiverRecord(k, i, 1.0, true);
}

// Records get the depth multiplied by subStepsPerStep; SetRiverExchange must have set the links
// first.
void routingclass::UpdateRiverExchange() {
    if (!riverExchange) return;
    const int tributaries = counts.OL + counts.SUMTRIB;
    for (int k = 1; k <= tributaries; ++k)
        for (int i : ChannelSubbasins(k)) FillRiverRecord(k, i, subStepsPerStep, false);
}

void routingclass::SetIrrigationDemand(IrrigationDemand* demand) { irrigationDemand = demand; }

void routingclass::SetIrrigationAvailability(double** maximum, double** maximumFromReservoirs) {
    maxIrrigation = maximum;
    maxIrrigationFromReservoirs = maximumFromReservoirs;
}

double routingclass::GetAbstractedWater() { return abstractedWater; }
double routingclass::Product(double x, double y) { return x * y; }

// Weighs each concentration by the absolute amount of water: c1 2, c2 4, w1 1, w2 -3 give (2 + 12)
// / 4 = 3.5. Two zero weights give 0.
double routingclass::MixConcentration(double c1, double c2, double w1, double w2) {
    const double a = std::fabs(w1);
    const double b = std::fabs(w2);
    if (a + b == 0.0) return 0.0;
    return (a * c1 + b * c2) / (a + b);
}

// x 2, y 3, z 1 give 3 * 2 / 2 = 3; equal y and z give 0.
double routingclass::RatioOfDifference(double x, double y, double z) {
    if (y == z) return 0.0;
    return y * x / (y - z);
}

double routingclass::CubicMetresToMm(double q, double area, double dt) { return q * 0.06 * dt / area; }
// Inverse of CubicMetresToMm: 0.36 over area 100 with a 60 minute step gives back 10.
double routingclass::MmToCubicMetres(double q, double area, double dt) { return q * area * 16.6666667 / dt; }

