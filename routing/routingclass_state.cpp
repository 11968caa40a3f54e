// A description's part of the routing block of the state file: the delay
// lines, the sub-channel outflows and flood-plain shares, (written since the
// block "[routing_model_v3]") the wave fronts, the water set aside where
// waves overlap and the inflows' current values, and (since
// "[routing_model_v4]") the flood plain's part of the sub-channel outflows,
// so that a restart goes on exactly. Every double is written with 17 digits.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "framework/state_block.h"
#include "gridio/zonalstatistic.h"
#include "routing/routing_common.h"
#include "routing/routingclass.h"

namespace {

// One row of a channel's delay line, one line per sub-channel after the first subint entries.
void append_delay_line(std::string& text, const double* line, int subint, int L, int length, const char* separator) {
    for (int e = 1; e <= length; ++e) {
        append_format(text, "%.17g%s", line[e], separator);
        if (e == subint || (e > subint && (e - subint) % L == 0)) text += '\n';
    }
}

// What each value of a description's part can hold. Water is in mm per
// routing interval over the channel's area (a river beyond 1e12 mm through a
// single cell is no state); rows 1.. are tracer concentrations. Water in
// transit may lie below 0: a subbasin whose river loses to the ground sends
// less than nothing, and the overlap store books the water the delay changes
// made (below 0) and set aside. A river record's discharge (m3/s) is made of
// the same water as its depth, so it has the same range.
using routing_common::kRoutedWaterLimit;
const StateRange kFlow{-kRoutedWaterLimit, kRoutedWaterLimit};
const StateRange kShare{0.0, 1.0};
const StateRange kSpeed{0.0, 1e3};      // m/s
const StateRange kVolume{0.0, 1e15};    // m3
const StateRange kLevel{-1e5, 1e5};     // m a.s.l., -9999 for none
const StateRange kSwitch{-1e9, 1e9, true};
// Wave fronts point into the channel's delay line.
StateRange front_range(int subint, int delayElements) { return {0.0, static_cast<double>(subint + delayElements), true}; }

}  // namespace

void routingclass::WriteStorageFile(std::string& text) {
    append_format(text, "%d (routing subbasin with tributaries", outletCode);
    for (int k = 1; k <= counts.OL; ++k) append_format(text, " %d", channels[static_cast<size_t>(k)].code);
    text += ")\n";

    const int tributaries = counts.OL + counts.SUMTRIB;
    auto append_sub_channels = [&](int k, const char* kind, int number) {
        const wqtab& w = channels[static_cast<size_t>(k)].table;
        for (int j = 1; j <= static_cast<int>(w.numSubchannels); ++j) {
            for (int q = 1; q <= subint; ++q) append_format(text, "%.17g ", w.Qaus[static_cast<size_t>(j)][static_cast<size_t>(q)]);
            append_format(text, " (wqtab[%s %d].Qaus[subchannel %d][1..%d])\n", kind, number, j, subint);
            append_format(text, "%.17g (wqtab[%s %d].qvzuq[subchannel %d])\n", w.qvzuq[static_cast<size_t>(j)], kind,
                          number, j);
            for (int q = 1; q <= subint; ++q)
                append_format(text, "%.17g ", w.QausFlood[static_cast<size_t>(j)][static_cast<size_t>(q)]);
            append_format(text, " (wqtab[%s %d].QausFlood[subchannel %d][1..%d])\n", kind, number, j, subint);
            append_format(text, "%d (wqtab[%s %d].frontPosition[subchannel %d])\n",
                          w.frontPosition[static_cast<size_t>(j)], kind, number, j);
            for (int r = 0; r <= tracerCount; ++r)
                append_format(text, "%.17g ", w.overlapStore[static_cast<size_t>(r)][static_cast<size_t>(j)]);
            append_format(text, "(wqtab[%s %d].overlapStore[subchannel %d])\n", kind, number, j);
        }
    };

    for (int k = 1; k <= tributaries; ++k) {
        const wqtab& w = channels[static_cast<size_t>(k)].table;
        const std::vector<int>& members = ChannelSubbasins(k);
        const int length = subint + w.delayElements;
        for (int i : members) {
            const bool own = i == members.back();
            for (int r = 0; r <= tracerCount; ++r) {
                append_format(text,
                              "\n%d %d %d %d %.0lf (tracer/flow index and tributary subbasin, subint, maxdelta, "
                              "num-subchannels)\n",
                              r, i, subint, w.maxdelta, w.numSubchannels);
                append_delay_line(text, channelBuffer[r][i], subint, subint + w.maxdelta, length, own ? "\t" : " ");
                text += '\n';
            }
            append_sub_channels(k, "local tributary", k);
            if (riverExchange) {
                const RiverExchange& record = riverExchange[i];
                for (int r = 0; r <= tracerCount; ++r) append_format(text, "%.17g ", record.flow_mm[r]);
                append_format(text, "(riverflow_table[%d].flow_mm[%d])\n", i, tracerCount + 1);
                append_format(text, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", record.flowm3s, record.speed, i);
            }
        }
    }
    for (int n = 1; n <= counts.ZL; ++n) {
        const int k = tributaries + n;
        const wqtab& w = channels[static_cast<size_t>(k)].table;
        const int i = FlowIndex(k);
        for (int r = 0; r <= tracerCount; ++r) {
            append_format(text,
                          "\n%d %d %d %d %.0lf (tracer/flow index and external inflow, subint, maxdelta, "
                          "num-subchannels)\n",
                          r, i, subint, w.maxdelta, w.numSubchannels);
            append_delay_line(text, channelBuffer[r][i], subint, subint + w.maxdelta, subint + w.delayElements, " ");
        }
        text += '\n';
        append_sub_channels(k, "inflow", n);
        for (int r = 0; r <= tracerCount; ++r) append_format(text, "%.17g ", subStepInput[r][i]);
        append_format(text, "(subStepInput[0..%d][inflow %d])\n", tracerCount, inflowNumbers[static_cast<size_t>(n)]);
    }
    append_format(text, "%d (number of reservoirs)\n", counts.SP);
    for (int n = 1; n <= counts.SP; ++n) {
        const SP_class& reservoir = *reservoirs[static_cast<size_t>(n)];
        for (int r = 0; r <= tracerCount; ++r) append_format(text, "%.17g ", reservoir.storage[r]);
        append_format(text, " (reservoir %d)\n", n);
        // A tracked level is state too: a restart would fall back to "W0".
        append_format(text, "%.17g (waterLevel reservoir %d)\n", reservoir.waterLevel, n);
        append_format(text, "%d (useRunningAvg reservoir %d)\n", reservoir.UseRunningAvg, n);
        if (reservoir.UseRunningAvg > 0) {
            for (double v : reservoir.RunningAverages()) append_format(text, "%.17g ", v);
            text += '\n';
        }
    }
    text += "\n\n";
}

void routingclass::ReadStorageFile(StateBlockReader& in, int layoutVersion, double storedStepMinutes) {
    const std::string& name = in.path();
    const long code = in.Long("the subbasin code");
    // Messages count the lines of this description's part from its first, 1.
    const long firstLine = in.line();
    auto position = [&in, firstLine] { return in.line() - firstLine + 1; };
    if (code != outletCode)
        fail(*log, 71, "error reading subbasin code in file ", name, " (position ", 1, ")");
    in.EndLine("the subbasin code");
    if (!(storedStepMinutes > 0.0))
        fail(*log, 71, "error reading the routing time step in file ", name, ": ", storedStepMinutes, " minutes");

    bool resampling = false;
    auto read_channel = [&](int k, int i, bool exchange) {
        wqtab& w = channels[static_cast<size_t>(k)].table;
        long storedSubint = subint, storedMaxdelta = w.maxdelta, storedSubchannels = 0;
        storedSubchannels = static_cast<long>(w.numSubchannels);
        for (int r = 0; r <= tracerCount; ++r) {
            const long row = in.Long("a tracer code");
            if (row != r)
                fail(*log, 71, "error reading tracer code (expected ", r, ", read ", row, ") in file ", name,
                     " (position ", position(), ")");
            const long index = in.Long("a tributary index");
            if (index != i)
                fail(*log, 71, "error reading tributary index (expected ", i, ", read ", index, ") in file ", name,
                     " (position ", position(), ")");
            if (layoutVersion >= 2) {
                if (!in.TryLong(storedSubint) || !in.TryLong(storedMaxdelta) || !in.TryLong(storedSubchannels))
                    fail(*log, 71,
                         "error reading routing_model_v2 extensions src_subint, src_maxdelta and src_numchannels "
                         "for routing channel ",
                         i, " in file ", name, " (position ", position(), ")");
                if (storedSubint != subint || storedMaxdelta != w.maxdelta ||
                    storedSubchannels != static_cast<long>(w.numSubchannels))
                    resampling = true;
            }
            in.EndLine("the tracer code, the tributary index and the channel's layout");
            if (resampling) {
                if (storedSubint < 1 || storedSubchannels < 1 || storedMaxdelta < 0)
                    fail(*log, 71, "error reading the layout of routing channel ", i, " in file ", name,
                         " (position ", position(), ")");
                ReadResampledStates(in, r, k, i, static_cast<int>(storedSubchannels), storedStepMinutes, 1,
                                    layoutVersion);
            } else {
                // A line of the first subint entries, then one per sub-channel.
                const int length = subint + w.delayElements;
                const int L = subint + w.maxdelta;
                for (int e = 1; e <= length; ++e) {
                    channelBuffer[r][i][e] = in.Ranged("a delay line", kFlow);
                    if (e == subint || (e > subint && (e - subint) % L == 0) || e == length) in.EndLine("a delay line");
                }
            }
        }
        if (resampling) {
            ReadResampledStates(in, 0, k, i, static_cast<int>(storedSubchannels), storedStepMinutes, 2,
                                layoutVersion);
        } else {
            for (int j = 1; j <= static_cast<int>(w.numSubchannels); ++j) {
                for (int q = 1; q <= subint; ++q)
                    w.Qaus[static_cast<size_t>(j)][static_cast<size_t>(q)] = in.Ranged("a sub-channel outflow", kFlow);
                in.EndLine("the sub-channel outflows");
                w.qvzuq[static_cast<size_t>(j)] = in.Ranged("a flood-plain share", kShare);
                in.EndLine("a flood-plain share");
                std::vector<double>& flood = w.QausFlood[static_cast<size_t>(j)];
                if (layoutVersion >= 4) {
                    for (int q = 1; q <= subint; ++q)
                        flood[static_cast<size_t>(q)] = in.Ranged("a flood-plain outflow", kFlow);
                    in.EndLine("the flood-plain outflows");
                } else {
                    // Older files hold the sum only: split by the last share, as it was routed.
                    for (int q = 1; q <= subint; ++q)
                        flood[static_cast<size_t>(q)] = w.qvzuq[static_cast<size_t>(j)] *
                                                        w.Qaus[static_cast<size_t>(j)][static_cast<size_t>(q)];
                }
                if (layoutVersion >= 3) {
                    w.frontPosition[static_cast<size_t>(j)] =
                        static_cast<int>(in.Ranged("a wave front", front_range(subint, w.delayElements)));
                    in.EndLine("a wave front");
                    for (int r = 0; r <= tracerCount; ++r)
                        w.overlapStore[static_cast<size_t>(r)][static_cast<size_t>(j)] = in.Ranged("an overlap store", kFlow);
                    in.EndLine("the overlap stores");
                }
            }
        }
        if (exchange && riverExchange) {
            RiverExchange& record = riverExchange[i];
            for (int r = 0; r <= tracerCount; ++r) record.flow_mm[r] = in.Ranged("a river record", kFlow);
            in.EndLine("the river records");
            record.flowm3s = in.Ranged("a river discharge", kFlow);
            record.speed = in.Ranged("a river speed", kSpeed);
            in.EndLine("a river discharge and speed");
        }
    };

    const int tributaries = counts.OL + counts.SUMTRIB;
    for (int k = 1; k <= tributaries; ++k)
        for (int i : ChannelSubbasins(k)) read_channel(k, i, true);
    for (int n = 1; n <= counts.ZL; ++n) {
        const int k = tributaries + n;
        const int i = FlowIndex(k);
        read_channel(k, i, false);
        if (layoutVersion >= 3) {
            for (int r = 0; r <= tracerCount; ++r) subStepInput[r][i] = in.Ranged("an inflow value", kFlow);
            in.EndLine("the inflow values");
        }
    }
    ReadReservoirStates(in, layoutVersion, firstLine);
}

// The reservoirs' part: the number of them, then per reservoir its storage
// row, its level and its running averages.
void routingclass::ReadReservoirStates(StateBlockReader& in, int layoutVersion, long firstLine) {
    const std::string& name = in.path();
    const long stored = in.Long("the number of reservoirs");
    if (stored != counts.SP) {
        // The file keeps the reservoirs in the order of the description, not their numbers.
        std::string elements, lacking;
        for (int n = 1; n <= counts.SP; ++n) {
            const std::string sp = "SP " + std::to_string(reservoirs[static_cast<size_t>(n)]->lakeCode);
            elements += (n > 1 ? ", " : "") + sp;
            if (n > stored) lacking += (lacking.empty() ? "" : ", ") + sp;
        }
        const auto reservoirs_of = [](long count) { return count == 1 ? " reservoir" : " reservoirs"; };
        fail(*log, 71, "error reading the reservoirs of routing description TG ", outletCode, " in file ", name,
             " (line ", in.line(), ", position ", in.line() - firstLine + 1, "): it holds ", stored,
             reservoirs_of(stored), ", the description ", counts.SP, reservoirs_of(counts.SP),
             counts.SP > 0 ? " (" + elements + ")" : std::string(),
             stored < counts.SP ? ", and a state's reservoirs follow the description's order: no state of " + lacking
                                : std::string(": the state is of a description with more reservoirs"),
             ". Start from a state written with the same reservoirs.");
    }
    in.EndLine("the number of reservoirs");
    for (int n = 1; n <= counts.SP; ++n) {
        SP_class& reservoir = *reservoirs[static_cast<size_t>(n)];
        for (int r = 0; r <= tracerCount; ++r)
            reservoir.storage[r] = in.Ranged("a reservoir storage value", r == 0 ? kVolume : kFlow);
        in.EndLine("the reservoir storage values");
        if (layoutVersion >= 3) {
            reservoir.waterLevel = in.Ranged("a reservoir water level", kLevel);
            in.EndLine("a reservoir water level");
        }
        // A lake's ponds in the soil's grids were written before the routing of
        // the last step: the volume carried here is the lake's water.
        if (reservoir.IsLake()) reservoir.SetLakeVolume(reservoir.storage[0]);
        if (in.NextLine().find("useRunningAvg") == std::string::npos) continue;  // an older file
        const long use = in.Long("useRunningAvg");
        in.CheckRange(static_cast<double>(use), "useRunningAvg", kSwitch);
        in.EndLine("useRunningAvg");
        reservoir.UseRunningAvg = static_cast<int>(use);
        if (use <= 0) continue;
        const std::string values = in.RestOfLine();
        std::vector<double> list;
        const char* p = values.c_str();
        for (;;) {
            while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
            if (*p == '\0') break;
            char* stop = nullptr;
            const double v = std::strtod(p, &stop);
            if (stop == p || !std::isfinite(v))
                fail(*log, 71, "error reading the running averages of reservoir ", n, " in file ", name, " (line ",
                     in.line(), ")");
            in.CheckRange(v, "a running average", kFlow, in.line() - 1);
            list.push_back(v);
            p = stop;
        }
        reservoir.SetRunningAverages(list);
    }
}

// Stored states of another channel layout spread over the current one: the
// stored sub-channels in groups, each group's mean of first values for the
// current sub-channels it covers, scaled to the current routing time step.
void routingclass::ReadResampledStates(StateBlockReader& in, int row, int k, int i, int storedSubchannels,
                                       double storedStepMinutes, int what, int layoutVersion) {
    wqtab& w = channels[static_cast<size_t>(k)].table;
    const int ns = static_cast<int>(w.numSubchannels);
    const double g = static_cast<double>(ns) / storedSubchannels;
    const double f = routingStepMinutes / storedStepMinutes;
    const int L = subint + w.maxdelta;
    if (what == 1) in.SkipLine();  // the first subint entries are not restored
    double sum = 0.0, floodSum = 0.0;
    int count = 0;
    for (int s = 1; s <= storedSubchannels; ++s) {
        sum += in.Ranged(what == 1 ? "a delay line" : "a sub-channel outflow", kFlow);
        ++count;
        in.SkipLine();
        if (what == 2) {
            in.Ranged("a flood-plain share", kShare);
            in.SkipLine();
            if (layoutVersion >= 4) {
                floodSum += in.Ranged("a flood-plain outflow", kFlow);
                in.SkipLine();
            }
            if (layoutVersion >= 3) {
                in.SkipLine();
                in.SkipLine();
            }
        }
        const int from = static_cast<int>(std::floor((s - 1) * g));
        const int to = static_cast<int>(std::floor(s * g));
        if (to <= from) continue;
        const double value = f * sum / count;
        if (what == 1) {
            for (int e = subint + L * from + 1; e <= subint + L * to; ++e) channelBuffer[row][i][e] = value;
        } else {
            // Without stored parts the share of the current layout splits them.
            const double flood = f * floodSum / count;
            for (int j = from + 1; j <= to; ++j)
                for (int q = 1; q <= subint; ++q) {
                    w.Qaus[static_cast<size_t>(j)][static_cast<size_t>(q)] = value;
                    w.QausFlood[static_cast<size_t>(j)][static_cast<size_t>(q)] =
                        layoutVersion >= 4 ? flood : w.qvzuq[static_cast<size_t>(j)] * value;
                }
        }
        sum = 0.0;
        floodSum = 0.0;
        count = 0;
    }
}
