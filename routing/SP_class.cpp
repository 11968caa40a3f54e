// A reservoir element: reading it, its rule section, its balance per routing
// sub-step, its output file and its entries in the routing model's maps.
#include "routing/SP_class.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_open.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "framework/tracer_types.h"
#include "routing/AL_class.h"
#include "routing/routing_common.h"
#include "routing/routing_text.h"
#include "gridio/output_files.h"

using routing_common::kFileNameLength;

namespace {

// Values after the date in an output row, before the tracers.
constexpr int kRowValuesWithoutTracers = 30;
// More internal steps per routing sub-step than this is no time step any more.
constexpr double kMostInternalSteps = 1.0e7;

constexpr const char* kHeader =
    "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]"
    "\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]"
    "\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

// The HydraulicConnection keys in the order they are taken.
constexpr const char* kConnectionKeys[] = {"TargetReservoir", "ChannelWidth", "ChannelBottom", "ChannelLength",
                                           "RoughnessCoeff"};

}  // namespace

SP_class::SP_class() = default;
SP_class::~SP_class() = default;

void SP_class::PrependDirectory(const char* directory, std::string& name) {
    if (directory && !name.empty() && name[0] != '/' && name[0] != '~') name = std::string(directory) + name;
}

void SP_class::SetContext(const ReservoirContext& c) {
    log = c.log;
    codeToIndex = c.codeToIndex;
    largestCode = c.largestCode;
    validColumns = c.validColumns;
    ncols = c.ncols;
    nrows = c.nrows;
    cellsize = c.cellsize;
    nodata = c.nodata;
    lakesOn = c.lakesOn;
    tracerCount = c.tracerCount;
    tracers = c.tracers;
    tgCode = c.tgCode;
    hourShift = c.hourShift;
    outputDirectory = c.outputDirectory;
    initialStateDirectory = c.initialStateDirectory;
    dt = c.dt;
    const size_t rows = static_cast<size_t>(tracerCount) + 1;
    storage.assign(rows, 0.0);
    previousStorage.assign(rows, 0.0);
    lakeRow.assign(rows, 0.0);
    decayFactors.assign(rows, 1.0);
    for (int r = 1; r <= tracerCount && tracers; ++r) {
        const double h = tracers[r].halfLife;
        if (tracers[r].radioactive == 1)
            decayFactors[r] = h > 0.0 ? std::exp(-(dt / 60.0 / 24.0) / (h * 1.442695041111)) : 0.0;
    }
    subHourly = dt >= 1.0 && dt <= 59.0;
}

// The keys of this element only (its text ends at the next element), in any
// order: a later element's keys never become this one's.
void SP_class::ReadElement(int number, const std::string& text, std::size_t pos, std::size_t end) {
    using routing_text::npos;
    lakeCode = number;
    // A prefix of text: its offsets are those of text, where the key lookups are noted.
    const std::string element = text.substr(0, std::min(end, text.size()));
    auto word_character = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::size_t fileStart = npos, fileEnd = npos;  // the file name is no place for keys
    // The position after the key's "=", npos when the key is not there.
    auto find_key = [&](const char* key, bool required) -> std::size_t {
        const std::size_t length = std::strlen(key);
        for (std::size_t at = element.find(key, pos); at != npos; at = element.find(key, at + 1)) {
            if (at > 0 && word_character(element[at - 1])) continue;
            if (at + length < element.size() && word_character(element[at + length])) continue;
            if (fileStart != npos && at >= fileStart && at < fileEnd) continue;
            const std::size_t eq = element.find('=', at + length);
            if (eq == npos) fail(*log, 35, place_, "for reservoir ", number, ": no \"=\" after \"", key, "\"");
            note_key_lookup(key, text.data() + at);
            note_repeated_items(std::string_view(text).substr(pos, element.size() - pos), key, KeyTake::First);
            return eq + 1;
        }
        note_key_lookup(key, nullptr);
        if (required) fail(*log, 35, place_, "for reservoir ", number, ": no \"", key, " =\" found!");
        return npos;
    };
    auto unreadable = [&](const char* key) {
        fail(*log, 35, place_, "for reservoir ", number, ": the value of \"", key, "\" cannot be read");
    };
    auto read_number = [&](const char* key, bool required, double& value) {
        std::size_t p = find_key(key, required);
        if (p != npos && !routing_text::read_double(element, p, value)) unreadable(key);
    };

    std::size_t p = find_key("file", true);
    if (!routing_text::read_word(element, p, outputFile)) unreadable("file");
    fileEnd = p;
    fileStart = p - outputFile.size();
    if (outputFile.size() > kFileNameLength)
        fail(*log, 35, place_, "for reservoir ", number, ": the file name is longer than ", kFileNameLength,
             " characters");
    PrependDirectory(initialStateDirectory, outputFile);

    read_number("V0", true, storage[0]);
    // A reservoir cannot hold less than nothing, nor more than the largest lakes of the Earth.
    if (!(storage[0] >= 0.0 && storage[0] <= abstraction_rules::kMostRuleValue))
        fail(*log, 35, place_, "for reservoir ", number, ": \"V0\" = ", storage[0], " m3 must lie between 0 and ",
             abstraction_rules::kMostRuleValue, " m3");
    read_number("A0", false, A0);
    area = A0;
    read_number("W0", false, W0);
    waterLevel = W0;
    p = find_key("C0", true);
    for (int i = 1; i <= 9; ++i) {
        double value = 0.0;
        if (!routing_text::read_double(element, p, value)) unreadable("C0");
        if (i <= tracerCount) storage[i] = value;
    }
    read_number("dTmin", false, dTmin);
    if (!(dTmin > 0.0) || !(dt * 60.0 / dTmin <= kMostInternalSteps))
        fail(*log, 35, place_, "for reservoir ", number, ": \"dTmin\" must be above 0 s and give at most ",
             kMostInternalSteps, " internal steps per routing step, not ", dTmin);
    p = find_key("UseRunningAvg", false);
    if (p != npos) {
        long value = 0;
        if (!routing_text::read_long(element, p, value) || value < -1000000000L || value > 1000000000L)
            unreadable("UseRunningAvg");
        UseRunningAvg = static_cast<int>(value);
    }

    rowValues_.assign(static_cast<size_t>(kRowValuesWithoutTracers + tracerCount), 0.0);
    rows_.Start(outputFile, kRowValuesWithoutTracers + tracerCount, subHourly);
}

void SP_class::ReadRuleSection(std::FILE* file, const std::string& path) {
    const std::string section = "[abstraction_rule_reservoir_" + std::to_string(lakeCode) + "]";
    abstraction_rules::seek_section(file, section, *log);
    TableRows rows(*log, 29, path.empty() ? std::string("the control file") : path, section);
    int m = 0;
    std::vector<int> days;
    abstraction_rules::read_first_line(file, rows, m, days);
    if (m >= 1) {
        abstraction_rules::read_table(file, rows, m, days, rule);
        hasRule = true;
        if (lakesOn) spillLevel_ = LevelFromVolume(rule.indexColumn[m]) + 0.5;
        return;
    }
    std::string block;
    std::string line;
    const long blockAt = std::ftell(file);
    const bool any = routing_text::read_line(file, line, kRuleLineLength) != routing_text::LineRead::End ||
                     !line.empty();
    if (!any || line.find("HydraulicConnection") == std::string::npos)
        rows.Fail("neither table rows (line 1 gives ", m, ") nor a HydraulicConnection block for reservoir ",
                  lakeCode);
    rows.AtPosition(file, blockAt);
    HydraulicConnection = true;
    block = line;
    while (block.find('}') == std::string::npos) {
        const routing_text::LineRead r = routing_text::read_line(file, line, kRuleLineLength);
        if (r == routing_text::LineRead::End && line.empty())
            rows.Fail("the HydraulicConnection block of SP ", lakeCode, " has no closing \"}\"\n", block);
        block += "\n" + line;
    }
    double values[5] = {};
    for (int i = 0; i < 5; ++i) {
        const std::size_t at = block.find(kConnectionKeys[i]);
        const std::size_t eq = at == std::string::npos ? at : block.find('=', at);
        if (eq == std::string::npos)
            rows.Fail("reading HydraulicConnection parameters for SP ", lakeCode, ": some values could not be read\n",
                      block);
        const std::size_t stop = block.find_first_of(";\n}", eq + 1);
        std::string value = block.substr(eq + 1, stop == std::string::npos ? std::string::npos : stop - eq - 1);
        const std::size_t first = value.find_first_not_of(" \t\r");
        value = first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(" \t\r") - first + 1);
        // The number at the front is the value, as a C conversion reads it,
        // and text that is no number reads 0; "nan" or "inf" would make every
        // level and flow of both reservoirs no number.
        char* end = nullptr;
        values[i] = std::strtod(value.c_str(), &end);
        const std::string number = value.substr(0, static_cast<std::size_t>(end - value.c_str()));
        if (number.empty()) {
            rows.Warn("the HydraulicConnection block of SP ", lakeCode, ": ",
                      kConnectionKeys[i], " \"", value, "\" is no number: taken as 0");
            values[i] = 0.0;
            continue;
        }
        rows.Finite(values[i], kConnectionKeys[i]);
        if (number.size() < value.size())
            rows.Warn("the HydraulicConnection block of SP ", lakeCode, ": ",
                      kConnectionKeys[i], " = ", value, ": ", number, " taken, the text after it not read");
    }
    TargetReservoir = values[0] > -2.0e9 && values[0] < 2.0e9 ? static_cast<int>(values[0]) : 0;
    ChannelWidth = values[1];
    ChannelBottom = values[2];
    ChannelLength = values[3];
    RoughnessCoeff = values[4];
    // A channel of no length or width has no slope or section: the flow would be no number.
    if (!(ChannelWidth > 0.0) || !(ChannelLength > 0.0) || !(RoughnessCoeff >= 0.0))
        rows.Fail("reading HydraulicConnection parameters for SP ", lakeCode,
                  ": ChannelWidth and ChannelLength must be above 0 and RoughnessCoeff not below 0\n", block);
}

void SP_class::RegisterInReservoirLevels(ReservoirLevels& levels) {
    reservoirLevels = &levels;
    levels.emplace(lakeCode, ReservoirLevel{&waterLevel, &balance[kdV].m3s, &area});
}

void SP_class::RegisterInLakeBypass(LakeBypass& bypass) {
    lakeBypass = &bypass;
    bypass.emplace(tgCode, HydraulicConnection ? 1 : 0);
}

bool SP_class::ConnectTarget() {
    if (!HydraulicConnection) return true;
    if (!reservoirLevels) return false;
    const auto it = reservoirLevels->find(TargetReservoir);
    if (it == reservoirLevels->end()) return false;
    targetLevelSource_ = it->second.waterLevel;
    return true;
}

double SP_class::WeightedMix(double a, double b, double wa, double wb) {
    wa = std::fabs(wa);
    wb = std::fabs(wb);
    if (wa + wb == 0.0) return 0.0;
    return (wa * a + wb * b) / (wa + wb);
}

// The stored list replaces the one the start-up pass began with V0.
void SP_class::SetRunningAverages(const std::vector<double>& values) {
    runningAverages.assign(values.begin(), values.end());
}

void SP_class::SetTerm(int t, double m3, double u) {
    balance[t].m3 = m3;
    balance[t].m3s = m3 / u;
    balance[t].mm = area > 0.0 ? m3 / area * 1000.0 : 0.0;
}

void SP_class::RunSubStep(double*** channelBuffer, double** subStepInput, const double* inflowRow,
                          AL_class* const* abstractions, int abstractionCount, double dt, double irrigation,
                          double abstraction, long year, long month, long day, long hour, long minute,
                          int subStepsPerStep, int k, int Kprime) {
    const double u = 60.0 * dt;
    const double inflow = inflowRow[0];
    const int K = subStepsPerStep;
    if (lakesOn) area = 0.0;
    double qgw = 0.0, etr = 0.0, prec = 0.0;

    if (lakesOn) {
        // A later sub-step books the first one's vertical terms, the water it
        // adds back, whatever cells are still flooded.
        if (K > 1 && k > 0) {
            qgw = lakeStepTerms[0];
            etr = lakeStepTerms[1];
            prec = lakeStepTerms[2];
        } else {
            LakeInputs(K, u, qgw, etr, prec);
        }
        LakeVolumeFromPonding(lakeRow);
        // The step's vertical balance is already in the ponding water: spread it evenly over the sub-steps.
        // Withdrawals are taken in every sub-step below, never from the ponding water: they stay out of it.
        // No more is held back than the ponding water holds, and what is still
        // to be taken back later is kept from the outflow below: the spread
        // never makes water.
        if (K > 1) {
            if (k == 0) {
                lakeStepBalance = qgw - etr + prec;
                lakeStepTerms[0] = qgw;
                lakeStepTerms[1] = etr;
                lakeStepTerms[2] = prec;
                heldBack_ = std::min((K - 1) * lakeStepBalance, std::max(lakeRow[0], 0.0));
                lakeRow[0] -= heldBack_;
            } else {
                double give = heldBack_ > 0.0 ? std::min(lakeStepBalance, heldBack_)
                                              : std::max(lakeStepBalance, heldBack_);
                if (k == K - 1) give = heldBack_;
                give = std::max(give, -std::max(lakeRow[0], 0.0));
                heldBack_ -= give;
                lakeRow[0] += give;
            }
        }
        const double flooded = SetLakeVolume(lakeRow[0]);
        area = cellsize * cellsize * flooded;
        previousStorage = storage;
        storage = lakeRow;
    }
    // Withdrawals take what is there, irrigation first; what they took is booked and handed on.
    // Water the later sub-steps of a lake take back stays in it.
    const double lakeReserve =
        lakesOn && K > 1 && k < K - 1 ? std::min(std::max(-heldBack_, 0.0), std::max(storage[0], 0.0)) : 0.0;
    const double held = storage[0] - lakeReserve;
    const double irrig = std::min(irrigation, std::max(held, 0.0));
    double abstr = std::min(abstraction, std::max(held - irrig, 0.0));
    storage[0] = std::max(0.0, held - irrig - abstr) + lakeReserve;
    takenIrrigation = irrig;
    takenAbstraction = abstr;
    current = StepDate{minute, hour, day, month, year};

    if (tracerCount > 0) {
        for (int r = 1; r <= tracerCount; ++r)
            if (tracers && tracers[r].radioactive == 1) storage[r] *= decayFactors[r];
        const int o = codeToIndex && tgCode >= 0 && tgCode <= largestCode ? codeToIndex[tgCode] : 0;
        const double Vs = storage[0];
        const double Vin = u * inflow;
        for (int r = 1; r <= tracerCount; ++r) storage[r] = WeightedMix(storage[r], subStepInput[r][o], Vs, Vin);
    }

    outflow = ComputeOutflow(channelBuffer, abstractions, abstractionCount, year, month, inflow, dt, hourShift, day,
                             hour, minute);

    double V = storage[0];
    const double in = u * inflow;
    // The irrigation the later sub-steps of the model step will take was handed
    // out already: the reservoir keeps it.
    const double reserve = irrigation * std::max(0, Kprime - 1 - k) + lakeReserve;
    for (int j = 1; j <= abstractionCount; ++j) {
        AL_class& a = *abstractions[j];
        if (a.mode != kInternWithRuleFromReservoir) continue;
        double taken = 60.0 * dt * a.currentAbstraction[0];
        // Never more than the water there: the outflow would have to turn negative.
        const double present = V + in - reserve;
        if (taken > present) {
            taken = std::max(present, 0.0);
            a.currentAbstraction[0] = taken / (60.0 * dt);
        }
        V -= taken;
        abstr += taken;
    }
    V += in;
    const double free = V - reserve;
    if (free < outflow * dt * 60.0) outflow = std::max(free, 0.0) / 60.0 / dt;
    V -= u * outflow;
    storage[0] = V;
    SetLakeVolume(V);

    for (Balance& b : balance) b = Balance{};
    const double qin = u * inflow;
    const double qout = u * outflow;
    double dV;
    if (lakesOn) {
        dV = qgw + qin + prec - etr - irrig - abstr - qout;
        SetTerm(kErr, storage[0] - previousStorage[0] - dV, u);
    } else {
        dV = qin - irrig - abstr - qout;
        if (area > 0.0) waterLevel += dV / area;
    }
    SetTerm(kQin, qin, u);
    balance[kQin].m3s = inflow;
    SetTerm(kQout, qout, u);
    balance[kQout].m3s = outflow;
    SetTerm(kIrrig, irrig, u);
    SetTerm(kQGW, qgw, u);
    SetTerm(kETR, etr, u);
    SetTerm(kPREC, prec, u);
    SetTerm(kdV, dV, u);
    SetTerm(kAbstr, abstr, u);
    volumeChangeRate = balance[kdV].m3s;
}

void SP_class::WriteOutputHeader() {
    std::string line = subHourly ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
    line += kHeader;
    for (int r = 1; r <= tracerCount; ++r) line += "\t" + (tracers ? tracers[r].name : std::string());
    const std::string text = line + "\nreservoir_" + std::to_string(lakeCode) + "\n" + line + "\n";
    claim_output_file(*log, outputFile, "the table of reservoir " + std::to_string(lakeCode));
    std::FILE* f = open_output_file(*log, outputFile, "w");
    bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written)
        fail(*log, 37, "error opening ", outputFile, " for reservoir ", lakeCode, ": ", open_failure_reason());
}

void SP_class::AppendOutputRow(long year, long month, long day, long hour, long minute) {
    if (rows_.Full()) rows_.Flush(*log);
    // After the date: level, area, volume, the balance terms, the tracers.
    // Without a lake table the level is the one tracked on the prism of "A0"
    // (W0 when there is no area, 0 when the element gives no level).
    double* values = rowValues_.data();
    values[0] = lakesOn ? LevelFromVolume(storage[0]) : waterLevel;
    values[1] = area;
    values[2] = storage[0];
    for (int t = 0; t < kTermCount; ++t) {
        values[3 + 3 * t] = balance[t].m3;
        values[4 + 3 * t] = balance[t].mm;
        values[5 + 3 * t] = balance[t].m3s;
    }
    for (int r = 1; r <= tracerCount; ++r) values[29 + r] = storage[r];
    rows_.Append(StepDate{minute, hour, day, month, year}, values);
}

void SP_class::FlushIfBuffered(int flag) {
    if (flag > 0) rows_.Flush(*log);
}
