// The outflow of a reservoir over one routing sub-step, in internal steps of
// "dTmin" seconds: from a prescribed series, its rule, or a channel to another
// reservoir; the abstractions that draw from the reservoir run in the same steps.
#include <algorithm>
#include <cmath>

#include "gridio/time_series_reader.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"
#include "routing/routing_common.h"

using routing_common::in_hour_window;

namespace {

// True when j occurs anywhere in positions; position 0 stands for the reservoir's own outflow,
// positions 1..n for abstractions in array order.
bool lists(const std::vector<int>& positions, int j) {
    return std::find(positions.begin(), positions.end(), j) != positions.end();
}

// Discharge of a rectangular channel of width B at depth d and slope s (Manning-Strickler).
double channel_flow(double k, double B, double d, double s) {
    // R is the hydraulic radius (wetted area B·d over wetted perimeter B+2d); e.g. k=30, B=10,
    // d=1, s=0.0001 gives R≈0.833, R^(2/3)≈0.886 and Q≈30·10·1·0.886·0.01≈2.66 m3/s.
    const double R = B * d / (B + 2.0 * d);
    return k * B * d * std::pow(R, 2.0 / 3.0) * std::sqrt(s);
}

}  // namespace

double SP_class::ComputeOutflow(double*** channelBuffer, AL_class* const* abstractions, int abstractionCount,
                                long year, long month, double inflow, double dt, double hourShift, long day,
                                long hour, long minute) {
    (void)hourShift;
    double prescribed = 0.0;
    bool hasPrescribed = false;
    // Only the first file-mode abstraction that lists position 0 prescribes the outflow; later
    // ones are not read.
    for (int j = 1; j <= abstractionCount; ++j) {
        const AL_class& a = *abstractions[j];
        if (a.mode == kInternFromFileFromReservoir && lists(a.replacedPositions, 0)) {
            prescribed = a.inputReader->GetValue(a.inputColumn - 1);
            hasPrescribed = true;
            break;
        }
    }
    // Grows only, one slot per abstraction plus an unused slot 0, so the 1-based indices of
    // RunReservoirAbstractions and FinishAbstractions stay in range.
    if (static_cast<int>(accumulated_.size()) < abstractionCount + 1)
        accumulated_.assign(static_cast<size_t>(abstractionCount) + 1, 0.0);
    evaluationDate_ = StepDate{minute, hour, day, month, year};
    // A hydraulic connection takes precedence over any rule.
    if (HydraulicConnection) return ConnectionOutflow(channelBuffer, abstractions, abstractionCount, inflow, dt,
                                                      prescribed, hasPrescribed);
    return RuleOutflow(channelBuffer, abstractions, abstractionCount, evaluationDate_, inflow, dt, prescribed,
                       hasPrescribed);
}

double SP_class::RuleOutflow(double*** channelBuffer, AL_class* const* abstractions, int abstractionCount,
                             const StepDate& date, double inflow, double dt, double prescribed, bool hasPrescribed) {
    // dt is in minutes and dTmin in seconds; e.g. dt=60 and dTmin=60 give 60 internal steps.
    const long n = static_cast<long>(dt * 60.0 / dTmin);
    current = date;
    const long minute = date.minute, hour = date.hour, day = date.day, month = date.month, year = date.year;
    int t = 1;
    double w = 1.0;
    // With t>1 the day's table mixes fixpoint t with weight w and fixpoint t-1 with 1-w, as the
    // loop below does.
    abstraction_rules::fixpoint_weight(rule, abstraction_rules::day_of_year(month, day), t, w);
    // The season's table: values and slopes mixed over the fixpoints once per sub-step.
    const int m = rule.classCount;
    if (static_cast<int>(mixedValues_.size()) < m + 1) {
        mixedValues_.assign(static_cast<size_t>(m) + 1, 0.0);
        mixedSlopes_.assign(static_cast<size_t>(m) + 1, 0.0);
    }
    for (int i = 1; i <= m; ++i) {
        const std::vector<std::vector<double>>& v = rule.valueColumns;
        const std::vector<std::vector<double>>& s = rule.slopes;
        mixedValues_[i] = t > 1 ? w * v[t][i] + (1.0 - w) * v[t - 1][i] : v[t][i];
        mixedSlopes_[i] = t > 1 ? w * s[t][i] + (1.0 - w) * s[t - 1][i] : s[t][i];
    }
    const double* values = mixedValues_.data();
    const double* slopes = mixedSlopes_.data();

    const double V = storage[0];
    // The list persists across calls and holds N = UseRunningAvg·60/dt sub-step volumes, at least
    // 1; e.g. UseRunningAvg=24 and dt=60 keep the last 24.
    const long N = std::max(1L, static_cast<long>(UseRunningAvg * 60.0 / dt));
    runningAverages.push_back(V);
    while (static_cast<long>(runningAverages.size()) > N) runningAverages.pop_front();
    double Vavg = V;
    if (runningAverages.size() > 1) {
        double sum = 0.0;
        for (double v : runningAverages) sum += v;
        Vavg = sum / static_cast<double>(runningAverages.size());
    }
    // The mean replaces the current volume in rule lookups only when UseRunningAvg exceeds 1, even
    // if the list holds more than one entry.
    const bool averaged = UseRunningAvg > 1;

    bool open = false;
    // A weekDays value of -1 opens the rule at all times; otherwise the weekday, taken at the hour
    // shifted back by the whole hours of hourShift, must be in the mask and the hour in the
    // window.
    if (month > 0 && hasRule) {
        if (rule.weekDays[t] == -1) {
            open = true;
        } else {
            const int wd = abstraction_rules::weekday(year, month, day, hour - static_cast<long>(std::trunc(hourShift)),
                                                      subHourly ? minute : 0);
            open = (rule.weekdayMask[t] & (1u << wd)) != 0 && in_hour_window(hour, rule.startHour[t], rule.stopHour[t]);
        }
    }

    const std::vector<double>& index = rule.indexColumn;
    // -1 when there is no rule, so the cap test below never applies.
    const double cap = hasRule ? rule.targetCap[t] : -1.0;
    double Vi = V;
    double mean = 0.0;
    std::fill(accumulated_.begin(), accumulated_.end(), 0.0);
    for (long step = 1; step <= n; ++step) {
        // Volume changes only when year > 0; otherwise Vi stays at the starting volume throughout.
        if (year > 0) Vi += inflow * dTmin;
        double Q = 0.0;
        bool windowed = false;
        if (hasPrescribed) {
            Q = prescribed;
        } else if (!hasRule) {
            Q = 0.0;
        } else if (!rule.flowIndexed && Vi > index[m]) {
            if (!lakesOn) {
                Q = inflow;
            } else {
                Q = values[m] + (m > 1 ? slopes[m - 1] : 0.0) * (Vi - index[m]);
                if (LevelFromVolume(Vi) > spillLevel_) Q = std::max(inflow, Q);
            }
        } else if (!rule.flowIndexed) {
            windowed = true;
            const double x = averaged ? Vavg : Vi;
            // The highest class whose index lies below x sets Q; at or below index[1] Q stays 0.
            for (int l = m - 1; l >= 1; --l)
                if (x > index[l]) {
                    Q = values[l] + slopes[l] * (x - index[l]);
                    break;
                }
        } else {
            windowed = true;
            const double x = averaged ? Vavg : Vi;
            for (int l = m - 1; l >= 1; --l) {
                // Flow-indexed rules swap the columns: values are the thresholds and the index
                // column holds the flows.
                const double threshold = values[l];
                if (x > threshold) {
                    Q = index[l] + slopes[l] * (x - threshold);
                    break;
                }
            }
        }
        // Only class-table flows obey the opening window; prescribed and overflow releases do not.
        if (windowed && !open) Q = 0.0;
        // Applies only when the cap is positive.
        if (cap > 0.0 && Q > cap) Q = cap;
        if (year > 0) {
            Vi -= Q * dTmin;
            // An empty reservoir releases what it had; its deficit is no debt for the next steps.
            if (Vi < 0.0) {
                // E.g. Vi=-600 m3 with dTmin=60 s cuts Q by 10 m3/s, so the release equals what
                // was held.
                Q += Vi / dTmin;
                Vi = 0.0;
            }
        }
        Q = std::max(Q, 0.0);
        // Each internal step weighs 1/n, giving the mean rate of the sub-step.
        mean += Q / static_cast<double>(n);
        // Abstractions run after every internal step on the volume left by the outflow, limited so
        // they keep Vi at or above 90 % of the volume they saw.
        RunReservoirAbstractions(channelBuffer, abstractions, abstractionCount, averaged ? &Vavg : nullptr, Vi, true);
    }
    FinishAbstractions(abstractions, abstractionCount, dt, year);
    return mean;
}

double SP_class::ConnectionOutflow(double*** channelBuffer, AL_class* const* abstractions, int abstractionCount,
                                   double inflow, double dt, double prescribed, bool hasPrescribed) {
    const long n = static_cast<long>(dt * 60.0 / dTmin);
    const double B = ChannelWidth, z = ChannelBottom, L = ChannelLength, k = RoughnessCoeff;
    double Vi = storage[0];
    double h = waterLevel;
    // Without a connected reservoir the target sits at the channel bottom, so water can only flow
    // out.
    const double hT = targetLevelSource_ ? *targetLevelSource_ : z;
    const double A = area;
    double mean = 0.0;
    std::fill(accumulated_.begin(), accumulated_.end(), 0.0);
    for (long step = 1; step <= n; ++step) {
        Vi += inflow * dTmin;
        if (A > 0.0) h += inflow * dTmin / A;
        double Q = 0.0;
        // With both levels above the bottom the sign of the level slope sets the direction, and
        // the depth is taken on the higher side; with one side dry the slope is that side's depth
        // over L.
        if (h > z && hT > z) {
            const double s = (h - hT) / L;
            if (s > 0.0)
                Q = channel_flow(k, B, h - z, s);
            else if (s < 0.0)
                Q = -channel_flow(k, B, hT - z, -s);
        } else if (h > z) {
            Q = channel_flow(k, B, h - z, (h - z) / L);
        } else if (hT > z) {
            Q = -channel_flow(k, B, hT - z, (hT - z) / L);
        }
        // A prescribed flow replaces the channel flow, and the level and volume still follow it.
        if (hasPrescribed) Q = prescribed;
        if (A > 0.0) {
            h -= Q * dTmin / A;
            // Outflow may not draw a level that started above the bottom below it; Q loses the
            // volume of the excess drop.
            if (h < z && waterLevel > z) {
                Q -= (z - h) * A / dTmin;
                h = z;
            }
        }
        Vi -= Q * dTmin;
        // An empty reservoir releases what it had, and its level falls only by that.
        if (Vi < 0.0) {
            Q += Vi / dTmin;
            // Vi is negative here, so the level rises back by the part of the release that did not
            // happen.
            if (A > 0.0) h -= Vi / A;
            Vi = 0.0;
        }
        mean += Q / static_cast<double>(n);
        // No 90 % share here: each abstraction is only floored so Vi stays at or above zero.
        RunReservoirAbstractions(channelBuffer, abstractions, abstractionCount, nullptr, Vi, false);
    }
    FinishAbstractions(abstractions, abstractionCount, dt, current.year);
    return mean;
}

void SP_class::RunReservoirAbstractions(double*** channelBuffer, AL_class* const* abstractions,
                                        int abstractionCount, const double* average, double& Vi,
                                        bool floorAtShare) {
    const StepDate& d = evaluationDate_;
    for (int j = 1; j <= abstractionCount; ++j) {
        AL_class& a = *abstractions[j];
        if (a.mode != kInternWithRuleFromReservoir) continue;
        const double x = average ? *average : Vi;
        // The rule gives a rate in m3/s; times dTmin it is the volume of one internal step.
        double Y = a.EvaluateTimedRule(channelBuffer, d.year, d.month, d.day, d.hour, d.minute, x) * dTmin;
        for (int i = 1; i <= abstractionCount; ++i) {
            const AL_class& b = *abstractions[i];
            // A file value overrides the rule only when the file lists j first; when j is listed
            // later the abstraction gets 0, and a nodata value leaves the rule's value in place.
            if (b.mode != kInternFromFileFromReservoir || !lists(b.replacedPositions, j)) continue;
            const double value = b.inputReader->GetValue(b.inputColumn - 1);
            if (value == nodata) continue;
            Y = b.replacedPositions.front() == j ? value * dTmin : 0.0;
        }
        // An abstraction takes, never gives; the volume goes down by what it took.
        Y = std::max(Y, 0.0);
        const double held = Vi;
        Vi -= Y;
        if (floorAtShare) {
            // E.g. x=1000 m3 and Vi=850 after taking Y: Y shrinks by 50 so that Vi ends at 900.
            if (Vi < 0.9 * x) {
                Y = std::max(Y - (0.9 * x - Vi), 0.0);
                Vi = held - Y;
            }
        } else if (Vi < 0.0) {
            Y += Vi;
            Vi = 0.0;
        }
        // accumulated_ is cleared at the start of every sub-step, so this sums the m3 of one
        // sub-step only.
        accumulated_[j] = std::max(accumulated_[j], 0.0) + Y;
    }
}

void SP_class::FinishAbstractions(AL_class* const* abstractions, int abstractionCount, double dt, long year) {
    for (int j = 1; j <= abstractionCount; ++j) {
        AL_class& a = *abstractions[j];
        // Turns the sub-step's m3 into a mean rate; e.g. 3600 m3 over dt=60 min gives 1 m3/s.
        if (a.mode == kInternWithRuleFromReservoir) a.currentAbstraction[0] = accumulated_[j] / (dt * 60.0);
        // Each file-mode abstraction advances one row per sub-step, and only when year > 0.
        if (a.mode == kInternFromFileFromReservoir && year > 0) a.AdvanceInputRow();
    }
}
