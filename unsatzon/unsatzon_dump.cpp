// Dump files of misbehaving soil columns (see unsatzon_dump.h): the tests,
// the repair, the two files and the row-ordered settling after the region.
#include "unsatzon/unsatzon_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/parallel.h"
#include "gridio/output_files.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace unsatzon {

namespace {

// The tests below treat any value at or below this as an empty layer and skip it.
constexpr double kEmptyLayer = -9998.9;  // at or below: an empty snow layer
// A baseflow outside ±10 counts as a fault, and repair clamps it to that bound.
constexpr double kBaseflowLimit = 10.0;
// Theta may exceed saturation by this much before it counts as a fault.
constexpr double kThetaExcess = 0.001;
// Temperatures outside ±70 are faults, and repair clamps them there.
constexpr double kTemperatureLimit = 70.0;
// A temperature has to pass every comparison value by more than this to count.
constexpr double kTemperatureSlack = 0.001;

// A temperature more than the slack above (+1) or below (-1) every one of its
// comparison values; 0 when it lies within them or has none.
int beyond_neighbours(double value, const double* compare, int count, double& lowest, double& highest) {
    // lowest and highest start at value and are reset by the first non-empty comparison, so with
    // none they both return value. Example: 5 against {3, 4, empty, 2, 4.5} lies above all of
    // them, giving +1 with lowest 2 and highest 4.5.
    bool above = true, below = true;
    lowest = highest = value;
    bool seen = false;
    for (int i = 0; i < count; ++i) {
        const double v = compare[i];
        if (v <= kEmptyLayer) continue;
        if (!seen) lowest = highest = v;
        seen = true;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
        // A single value within the slack clears the flag, and the negated tests also clear it
        // when value is NaN.
        if (!(value > v + kTemperatureSlack)) above = false;
        if (!(value < v - kTemperatureSlack)) below = false;
    }
    if (!seen) return 0;
    return above ? 1 : (below ? -1 : 0);
}

}  // namespace

// Tests the column after an inner step against its state at the start and records the first bad
// layer of each kind. Theta is checked from first+1 to last: a negative value that is not the
// empty marker, or one more than 0.001 above thetaSat, is a fault.
ColumnFaults find_column_faults(const ColumnState& now, const ColumnState& start, double baseflow,
                                double upperTemperature, double lowerTemperature) {
    ColumnFaults f;
    f.baseflow = baseflow < -kBaseflowLimit || baseflow > kBaseflowLimit;
    // now.first is -S, so S is the number of snow levels.
    const int S = -now.first;
    for (int k = now.first + 1; k <= now.last && !f.theta; ++k) {
        const double t = now.theta[k];
        if ((t < 0.0 && t > kEmptyLayer) || t > now.thetaSat[k] + kThetaExcess) {
            f.theta = true;
            f.thetaLayer = k;
        }
    }
    // The gap test reads level k-1, so it needs at least two snow levels. Level k-1 holding water
    // followed by an empty level k counts as a gap.
    if (S >= 2)
        for (int k = -S + 2; k <= 0 && !f.snowGap; ++k)
            if (now.theta[k - 1] > 0.0 && now.theta[k] <= kEmptyLayer) {
                f.snowGap = true;
                f.snowGapLayer = k;
            }
    // Temperatures are checked only when both states carry them, from upper to last, stopping at
    // the first fault.
    if (now.temperature && start.temperature) {
        for (int k = now.upper; k <= now.last && !f.heat; ++k) {
            const double t = now.temperature[k];
            if (t <= kEmptyLayer) continue;
            if (t < -kTemperatureLimit || t > kTemperatureLimit) {
                f.heat = true;
            } else {
                // Each temperature is compared with its own start value and with the start and
                // current values of both neighbours. At the top upperTemperature takes the
                // neighbours' place, and at the bottom lowerTemperature does; it is a fault only
                // beyond all five.
                const bool top = k == now.upper;
                const bool bottom = k == now.last;
                const double compare[5] = {start.temperature[k], top ? upperTemperature : start.temperature[k - 1],
                                           top ? upperTemperature : now.temperature[k - 1],
                                           bottom ? lowerTemperature : start.temperature[k + 1],
                                           bottom ? lowerTemperature : now.temperature[k + 1]};
                double lo, hi;
                f.heat = beyond_neighbours(t, compare, 5, lo, hi) != 0;
            }
            if (f.heat) f.heatLayer = k;
        }
    }
    return f;
}

// Clamps a column, each kind only when it is flagged. Theta and temperature are repaired in layers
// 1..layers only: theta below 0 becomes 0, and theta more than 0.001 above thetaSat becomes
// thetaSat.
void repair_column(const ColumnFaults& faults, int layers, double* theta, const double* thetaSat,
                   double* temperature, const double* startTemperature, double upperTemperature, double& baseflow,
                   double lowerTemperature) {
    if (faults.baseflow) baseflow = baseflow < -kBaseflowLimit ? -kBaseflowLimit : kBaseflowLimit;
    if (faults.theta)
        for (int k = 1; k <= layers; ++k) {
            if (theta[k] < 0.0) theta[k] = 0.0;
            else if (theta[k] > thetaSat[k] + kThetaExcess) theta[k] = thetaSat[k];
        }
    // Layers are repaired in index order, so layer k is compared with the already repaired value
    // of layer k-1.
    if (faults.heat && temperature && startTemperature)
        for (int k = 1; k <= layers; ++k) {
            double& t = temperature[k];
            if (t < -kTemperatureLimit) {
                t = -kTemperatureLimit;
                continue;
            }
            if (t > kTemperatureLimit) {
                t = kTemperatureLimit;
                continue;
            }
            const bool bottom = k == layers;
            const double compare[5] = {startTemperature[k], k == 1 ? upperTemperature : startTemperature[k - 1],
                                       k == 1 ? upperTemperature : temperature[k - 1],
                                       bottom ? lowerTemperature : startTemperature[k + 1],
                                       bottom ? lowerTemperature : temperature[k + 1]};
            double lo, hi;
            // A temperature beyond all comparison values is moved to the nearest of them: the
            // highest when it is above, the lowest when below.
            const int side = beyond_neighbours(t, compare, 5, lo, hi);
            if (side > 0) t = hi;
            if (side < 0) t = lo;
        }
}

std::string dump_file_name(int process, const ColumnFaults& f, long row, long col, int innerStep,
                           const StepDate& date) {
    // The name lists each fault kind with its layer, then the cell, sub-step and time. For
    // example, process 2 with a heat fault in layer 3 and a baseflow fault gives a name starting
    // MPI_2_heat(3)_dgw_dump_row_.
    std::string name = "MPI_" + std::to_string(process) + "_";
    if (f.heat) name += "heat(" + std::to_string(f.heatLayer) + ")_";
    if (f.theta) name += "theta(" + std::to_string(f.thetaLayer) + ")_";
    if (f.baseflow) name += "dgw_";
    if (f.snowGap) name += "thetasnow(" + std::to_string(f.snowGapLayer) + ")_";
    return name + format_text("dump_row_%ld_col_%ld_substep_%d_%ld%02ld%02ld%02ld.dmp", row, col, innerStep,
                              date.year, date.month, date.day, date.hour);
}

}  // namespace unsatzon

namespace {

// The water arrays of the snapshot, in the order of the file, then the heat arrays.
enum LayerArray {
    // kSE equals kWaterArrays, so the heat arrays follow the water arrays in one buffer: 14 water
    // and 7 heat arrays, making kAllArrays 21.
    kThetaOld, kThetaMean, kThetaTrial, kSuctionOld, kKsat, kHead, kBottom, kFlux, kInterflow, kThetaSat,
    kThickness, kFieldCapacity, kThetaRes, kTheta, kWaterArrays,
    kSE = kWaterArrays, kTemperature, kConductivity, kLatent, kHeatCapacity, kHeatFlux, kNextTemperature,
    kAllArrays
};

void put_int(std::string& out, long value) {
    // Integers are written as 32-bit values and doubles as 8 bytes, both in the machine's byte
    // order.
    const std::int32_t v = static_cast<std::int32_t>(value);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put_double(std::string& out, double value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
void put_span(std::string& out, const double* values, int first, int last) {
    for (int k = first; k <= last; ++k) put_double(out, values[k]);
}

// One labelled row of the readable file, every value followed by a tab.
void put_row(std::string& out, const char* label, const double* values, int first, int last) {
    out += label;
    // Each value is printed with twelve significant digits.
    for (int k = first; k <= last; ++k) out += unsatzon::format_text("%.12g\t", values[k]);
    out += "\n";
}

// A file that cannot be written is skipped: the dump is a diagnosis, not a
// result. One never goes through a link at its name: the refusal is returned
// for the caller to stop with (17); empty otherwise.
std::string write_file(const std::string& name, const std::string& bytes, const char* mode) {
    std::string refusal;
    FILE* file = open_claimed_file(name, mode, refusal);
    if (!file) return refusal;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return refusal;
}

void write_event(const ColumnDumpEvent& e, FirstError& errors) {
    // The readable file is written only when the binary one was not refused and there is text for
    // it. A refusal is recorded as code 17 at the event's cell position.
    std::string refusal = write_file(e.name, e.binary, "wb");
    if (refusal.empty() && !e.readable.empty()) refusal = write_file(e.name + "_asc", e.readable, "w");
    if (!refusal.empty()) errors.record(e.position, 17, refusal);
}

const char* const kCloseText =
    "\n\n -------- command line option -closeAfterDump active! ---------------------------------------------\n\n"
    " a dumpfile has been written and Tarnu aborts now.\n"
    "-------------------------------------------------------------\n\n";

}  // namespace

// Sets up the dump bookkeeping for rows firstRow..lastRow. Example: a limit of 10 with 7 files
// written leaves 3, so each row queues at most 3 events; with closeAfterDump each row keeps 1.
void unsatzonmodellklasse::PrepareDumps(ColumnDumps& dumps, long firstRow, long lastRow) const {
    dumps = ColumnDumps{};
    if (!config.dumpMode) return;
    dumps.active = true;
    dumps.firstRow = firstRow;
    dumps.rows.resize(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0L)));
    // Without a limit every trigger gets its files and logs nothing: the order
    // does not matter. Otherwise a row keeps no more triggers than files are left.
    const long left =
        config.maxDumpFiles > 0 ? std::max(config.maxDumpFiles - state.dumpFilesWritten.load(), std::int64_t{0}) : 0;
    // In direct mode the threads write files at once. Otherwise events are queued per row and
    // FinishDumps writes them in row order.
    dumps.direct = config.maxDumpFiles == 0 && !config.closeAfterDump;
    dumps.perRow = config.closeAfterDump ? 1 : left;
}

// Returns null when dumping is off. The buffers hold kAllArrays arrays over first..last,
// transpiration for levels 0..L, and four snow arrays of snowLayerCount+1 values each.
std::unique_ptr<ColumnDumpWork> unsatzonmodellklasse::MakeDumpWork(ColumnDumps& dumps, const SoilColumn& col) const {
    if (!dumps.active) return nullptr;
    auto w = std::make_unique<ColumnDumpWork>();
    w->dumps = &dumps;
    w->first = col.first();
    w->last = col.last();
    w->span = static_cast<std::size_t>(w->last - w->first + 1);
    w->layers.assign(w->span * kAllArrays, 0.0);
    w->transpiration.assign(static_cast<std::size_t>(config.landuseLayerCount) + 1, 0.0);
    w->snowLayers.assign(4 * (static_cast<std::size_t>(col.snowLayerCount) + 1), 0.0);
    return w;
}

void unsatzonmodellklasse::TakeDumpSnapshot(ColumnDumpWork& w, const SoilColumn& col, const double* fieldCap,
                                            const double* transpiration, double evaporation, double waterInputRate,
                                            int innerStep, long r, long c) const {
    // The thread's work arrays still hold another cell's values until this
    // cell's iteration sets them, so the dump shows what the iteration starts
    // from: theta for its three copies of theta, 0 for the suction and
    // conductivity it computes itself, and the interflow of the previous inner
    // step of this cell (none before the first).
    const bool first = innerStep <= 1;
    // Arrays without a source, suction and conductivity among them, are stored as zeros, and
    // interflow is zero on the first inner step.
    const double* from[kWaterArrays] = {col.theta,  col.theta,           col.theta,  nullptr,
                                        nullptr,    col.head,            col.bottomElevation, col.flux,
                                        first ? nullptr : col.lateralOutflow, col.thetaHigh, col.thickness, nullptr,
                                        col.thetaLow, col.theta};
    for (int a = 0; a < kWaterArrays; ++a) {
        double* to = w.Layer(a);
        for (int k = w.first; k <= w.last; ++k) {
            // Only levels 0 and up read field capacity; snow levels get 0.
            if (a == kFieldCapacity)
                to[k] = k >= 0 ? fieldCap[k] : 0.0;
            else
                to[k] = from[a] ? from[a][k] : 0.0;
        }
    }
    const unsatzon::ColumnHeatView& h = w.heat;
    // Heat arrays are copied only when the heat view is wired, and missing ones become zeros.
    // heatStart and snowStart keep the views as they stood, for the binary file.
    if (h.wired()) {
        const double* heat[] = {h.se, h.temperature, h.conductivity, h.latentTerm, h.heatCapacity, h.heatFlux,
                                h.nextTemperature};
        for (int a = kSE; a < kAllArrays; ++a) {
            double* to = w.Layer(a);
            const double* src = heat[a - kSE];
            for (int k = w.first; k <= w.last; ++k) to[k] = src ? src[k] : 0.0;
        }
    }
    w.heatStart = h;
    const unsatzon::ColumnSnowView& s = w.snow;
    if (s.wired()) {
        // The four snow arrays lie one after another, each with snowLayers.size()/4 elements, in
        // the order solid, liquid, density, thickness.
        const std::size_t n = w.snowLayers.size() / 4;
        const double* snow[] = {s.solid, s.liquid, s.density, s.thickness};
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t i = 0; i < n; ++i) w.snowLayers[a * n + i] = snow[a] ? snow[a][i] : 0.0;
    }
    w.snowStart = s;
    // Entry 0 the whole evapotranspiration of the sub-step so far, then per land-use layer.
    double total = evaporation;
    for (std::size_t l = 1; l < w.transpiration.size(); ++l) {
        w.transpiration[l] = transpiration[l];
        total += w.transpiration[l];
    }
    w.transpiration[0] = total;
    w.evaporationLayer = col.evaporationLayer;
    w.topIndex = col.topIndex;
    w.meanSuction = first ? 0.0 : col.meanSuction;
    w.waterInputRate = waterInputRate;
    // Holds the baseflow as it stood before this inner step.
    w.baseflow = outputs.baseflow[r][c];
}

// Returns the baseflow change caused by repair. It returns 0 when no fault is found, when repair
// is off, or with closeAfterDump.
double unsatzonmodellklasse::CheckColumnForDump(ColumnDumpWork& w, SoilColumn& col, long r, long c,
                                              const StepDate& date, int innerStep, int innerSteps,
                                              FirstError& errors) {
    const unsatzon::ColumnHeatView& h = w.heat;
    const unsatzon::ColumnState now{w.first, w.last, col.topIndex + 1, col.theta, col.thetaHigh,
                                    h.wired() ? h.temperature : nullptr};
    const unsatzon::ColumnState start{w.first, w.last, w.topIndex + 1, w.Layer(kTheta), w.Layer(kThetaSat),
                                      h.wired() ? w.Layer(kTemperature) : nullptr};
    const unsatzon::ColumnFaults faults = unsatzon::find_column_faults(
        now, start, outputs.baseflow[r][c], h.nFactor * h.upperBoundaryTemperature, h.lowerBoundaryTemperature);
    if (!faults.any()) return 0.0;

    ColumnDumps& dumps = *w.dumps;
    // r has to lie in the rows PrepareDumps was given, because the row index counts from firstRow.
    ColumnDumps::Row& row = dumps.rows[static_cast<std::size_t>(r - dumps.firstRow)];
    const long position = unsatzon::cell_order(r, c, domain.ncols);
    // An event is composed only in direct mode or while the row still has room. Triggers beyond
    // that only raise the row's extra count, which FinishDumps adds to the file count.
    if (dumps.direct || static_cast<long>(row.events.size()) < dumps.perRow) {
        ColumnDumpEvent e;
        e.position = position;
        e.name = unsatzon::dump_file_name(processNumber, faults, r, c, innerStep, date);
        ComposeDumpFiles(w, col, r, c, date, innerSteps, e.binary, e.readable);
        if (dumps.direct) {
            write_event(e, errors);
            state.dumpFilesWritten.fetch_add(1);
        } else {
            row.events.push_back(std::move(e));
        }
    } else {
        ++row.more;
    }
    // With closeAfterDump the stop is recorded as error 199 at this cell, and the column is left
    // unrepaired.
    if (config.closeAfterDump) {
        errors.record(position, 199, kCloseText);
        return 0.0;
    }
    if (!config.repairAfterDump) return 0.0;
    // Repair clamps the baseflow in place, so the difference from this value is the result.
    const double before = outputs.baseflow[r][c];
    unsatzon::repair_column(faults, config.maxLayerCount, col.theta, col.thetaHigh, h.temperature,
                            h.wired() ? w.Layer(kTemperature) : nullptr, h.nFactor * h.airTemperature,
                            outputs.baseflow[r][c], h.lowerBoundaryTemperature);
    return outputs.baseflow[r][c] - before;
}

// Writes the binary snapshot in a fixed order: scalars, transpiration 0..L, the 14 water arrays,
// the heat arrays and step length if heat was wired at the snapshot, the snow arrays and four
// storages if snow was, then soil type, land use, time, step data and heat step data. The readable
// text pairs current rows with dump rows, and stays empty unless heat or snow is wired now.
void unsatzonmodellklasse::ComposeDumpFiles(const ColumnDumpWork& w, const SoilColumn& col, long r, long c,
                                            const StepDate& date, int innerSteps, std::string& binary,
                                            std::string& readable) const {
    const int L = config.landuseLayerCount;
    const unsatzon::ColumnHeatView& h = w.heatStart;
    const unsatzon::ColumnSnowView& s = w.snowStart;
    const int snowElements = static_cast<int>(w.snowLayers.size() / 4);
    binary.clear();
    put_int(binary, w.evaporationLayer);
    put_double(binary, w.meanSuction);
    put_double(binary, w.waterInputRate);
    put_double(binary, w.baseflow);
    put_span(binary, w.transpiration.data(), 0, L);
    for (int a = 0; a < kWaterArrays; ++a) put_span(binary, w.Layer(a), w.first, w.last);
    if (h.wired()) {
        for (int a = kSE; a < kAllArrays; ++a) put_span(binary, w.Layer(a), w.first, w.last);
        put_double(binary, h.heatStepLength);
    }
    if (s.wired()) {
        put_span(binary, w.snowLayers.data(), 0, 4 * snowElements - 1);
        for (double v : {s.upperIndexSnow, s.solidStorage, s.liquidStorage, s.totalStorage}) put_double(binary, v);
    }
    put_int(binary, static_cast<long>(inputs.soilTypes[r][c]));
    for (int l = 1; l <= L; ++l) put_double(binary, inputs.landuseGrid[static_cast<std::size_t>(l)][r][c]);
    for (long v : {date.hour, date.day, date.month, date.year}) put_int(binary, v);
    // innerSteps goes into the file as a double.
    put_double(binary, innerSteps);
    put_double(binary, col.dt);
    put_int(binary, w.topIndex);
    if (h.wired()) {
        put_double(binary, h.heatSteps);
        put_int(binary, h.heatStepsPerInnerStep);
        put_double(binary, h.airTemperature);
        put_double(binary, h.upperBoundaryTemperature);
    }

    readable.clear();
    const unsatzon::ColumnHeatView& hn = w.heat;
    const unsatzon::ColumnSnowView& sn = w.snow;
    if (!hn.wired() && !sn.wired()) return;
    readable = "this file contains some values in human readabel format for layered snow model and heat transfer "
               "model\n";
    if (sn.wired()) {
        const double* now[] = {sn.solid, sn.liquid, sn.thickness, sn.density};
        const int at[] = {0, 1, 3, 2};  // the snapshot keeps density before thickness
        const char* labels[][2] = {{"     swes ", "dump.swes "},
                                   {"     swel ", "dump.swel "},
                                   {"     thickSnow ", "dump.thickSnow "},
                                   {"     densSnow ", "dump.densSnow "}};
        for (int i = 0; i < 4; ++i) {
            // Element 0 is not printed; rows run from element 1 to the last.
            put_row(readable, labels[i][0], now[i], 1, snowElements - 1);
            put_row(readable, labels[i][1], w.snowLayers.data() + at[i] * snowElements, 1, snowElements - 1);
        }
    }
    if (hn.wired()) {
        const double* now[] = {col.theta, hn.se, hn.temperature, hn.conductivity, hn.latentTerm, hn.heatCapacity};
        const int at[] = {kTheta, kSE, kTemperature, kConductivity, kLatent, kHeatCapacity};
        const char* labels[][2] = {{"     theta_sl ", "dump.theta_sl "},       {"     SE_sl ", "dump.SE_sl "},
                                   {"     temper_sl ", "dump.temper_sl "},     {"     lambda_sl ", "dump.lambda_sl "},
                                   {"     dEOverdT_sl ", "dump.dEOverdT_sl "}, {"     heatcap_sl ", "dump.heatcap_sl "}};
        for (int i = 0; i < 6; ++i) {
            // A current row is printed only for arrays that exist now, while the dump row always
            // follows, over first+1..last.
            if (now[i]) put_row(readable, labels[i][0], now[i], w.first + 1, w.last);
            put_row(readable, labels[i][1], w.Layer(at[i]), w.first + 1, w.last);
        }
        put_row(readable, "    Tsurf ", &hn.upperBoundaryTemperature, 0, 0);
        put_row(readable, "dump.Tsurf ", &h.upperBoundaryTemperature, 0, 0);
    }
}

// In queued mode, writes the events row by row, so the earliest rows use up the file limit first.
// Each event raises the file count whether or not it was written, and each row then adds its extra
// triggers.
void unsatzonmodellklasse::FinishDumps(ColumnDumps& dumps, FirstError& errors) {
    if (!dumps.active || dumps.direct) return;
    for (ColumnDumps::Row& row : dumps.rows) {
        for (const ColumnDumpEvent& e : row.events) {
            if (config.maxDumpFiles == 0 || state.dumpFilesWritten.load() < config.maxDumpFiles)
                write_event(e, errors);
            const long count = state.dumpFilesWritten.fetch_add(1) + 1;
            // The thread recorded the stop; the first trigger in row order is the one it reports.
            if (config.closeAfterDump) return;
            // The repair message is logged only while the count stays within the limit, and the
            // event that reaches the limit adds the closing line. Example: with a limit of 3 and 1
            // file written, two events give counts 2 and 3, logging the plain message and then the
            // one with the closing line.
            if (!config.repairAfterDump || config.maxDumpFiles == 0 || count > config.maxDumpFiles) continue;
            if (count < config.maxDumpFiles)
                log_entry(*log, "DEBUG: \n ---- command line option -repairAfterDump active! --------\n",
                          "setting the misbehaving parameter back to what is expected of it :-)");
            else
                log_entry(*log, "DEBUG: \n ---- command line option -repairAfterDump active! --------\n",
                          "setting the misbehaving parameter back to what is expected of it :-)",
                          "\n continuing from now on without that message...");
        }
        state.dumpFilesWritten.fetch_add(row.more);
    }
}

void unsatzonmodellklasse::ClaimDumpFiles() {
    // Claims the names of every dump file this process may write. The loop covers the 15 non-empty
    // combinations of the four fault flags, with bits 1, 2, 4 and 8 standing for heat, theta,
    // baseflow and snow gap.
    if (!config.dumpMode || flowControl == 0) return;
    // Every set of faults a name can carry, the numbers of each as words.
    for (int set = 1; set < 16; ++set) {
        unsatzon::ColumnFaults faults;
        faults.heat = set & 1;
        faults.theta = set & 2;
        faults.baseflow = set & 4;
        faults.snowGap = set & 8;
        // The name is built with fixed numbers and claimed through digits_as_pattern, together
        // with its _asc companion.
        const std::string name = unsatzon::dump_file_name(processNumber, faults, 1, 1, 1, StepDate{0, 1, 1, 1, 2000});
        for (const std::string& file : {name, name + "_asc"})
            claim_own_file(*log, digits_as_pattern(file), "the dump files of " + moduleName + " (-dumpmode)");
    }
}
