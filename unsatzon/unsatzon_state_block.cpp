// The "[unsatzon_model_v2]" block of the storage file: the water travelling in
// the flow-time zones and the outflow of the two linear storages per subbasin,
// with the subbasin parameters a later run checks against its own. Values go
// out with 17 digits so that a run split in two ends where the whole run ends.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/text_functions.h"
#include "framework/state_block.h"
#include "gridio/zonalstatistic.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// The next int of the line; a whole number may be written as "3.0".
int next_int(StateBlockReader& in, const char* label) {
    // Read as a double so that a whole number written as "3.0" is accepted; the range check keeps
    // the value inside int before the cast.
    const double v = in.Double(label);
    in.CheckRange(v, label, StateRange{-2147483648.0, 2147483647.0, true});
    return static_cast<int>(v);
}

// A flux between two layers, m/s: a metre a second is no flow through soil.
const StateRange kLayerFluxRange{-1.0, 1.0};
// Header and per-line label of the layer-flux block, which AppendLayerFluxes writes after the zone
// rows and ReadLayerFluxes seeks in the same file.
const char kLayerFluxesHeader[] = "[unsatzon_layer_fluxes]";
const char kLayerFluxesLabel[] = "(q_down of the cell at row and column)";

// What each value of the block can hold besides its zone lines
// (kZoneFieldRanges) and outflows (kStateOutflowRange, kStateTracerRange).
const StateRange kTimeStep{1e-3, 1e6};  // minutes
// Sub-steps of the stored step: at least one, none shorter than a second.
StateRange sub_step_range(double stepMinutes) { return {1.0, std::max(1.0, std::floor(stepMinutes * 60.0)), true}; }

// Restores the module's storage handle on every way out of the reader.
class OpenStorageReader {
public:
    // Points the module's storage handle at this reader for as long as the guard lives, so
    // CheckStorageValue can read through state.storageFile while ReadStorageFile runs; the
    // destructor nulls it again on return or unwinding.
    OpenStorageReader(StateBlockReader*& slot, StateBlockReader& reader) : slot_(slot) { slot_ = &reader; }
    ~OpenStorageReader() { slot_ = nullptr; }
    // Copying is deleted so no second guard can null the shared handle while the first still
    // expects it set.
    OpenStorageReader(const OpenStorageReader&) = delete;
    OpenStorageReader& operator=(const OpenStorageReader&) = delete;

private:
    // A reference to the module's own pointer member, not a copy of it.
    StateBlockReader*& slot_;
};

}  // namespace

bool unsatzonmodellklasse::RunoffStateMade() const {
    const size_t rows = static_cast<size_t>(tracerCount) + 1;
    return state.maxzeit.size() == static_cast<size_t>(zoneCount) + 1 && state.zoneFZT_QD.size() == rows &&
           state.zoneFZT_QI.size() == rows && state.QDd && state.QIi && runoffRows.size() == 6 * rows;
}

// Builds the whole block in one string and writes it in a single call; returns 0, or the error
// code, which is also kept in state.stateWriteError.
int unsatzonmodellklasse::WriteStorageFile(bool append) {
    std::string path = config.storageFileName;
    prepend_directory(outputDirectory, path);
    const int n = zoneCount;
    if (!RunoffStateMade()) {
        log_entry(*log, "ERROR: no runoff-concentration state to write into ", path);
        return state.stateWriteError = 64;
    }
    std::string b = "[unsatzon_model_v2]\n";
    size_t zones = 0;
    // Total number of zones over all subbasins, used only to size the buffer.
    for (int k = 1; k <= n; ++k) zones += static_cast<size_t>(state.maxzeit[static_cast<size_t>(k)]);
    // Rough size: about 80 characters per zone line, two lines per zone, plus 80 per subbasin for
    // its header and outflows, repeated for each row, plus 1024 for the head; e.g. one tracer, 10
    // zones over 2 subbasins gives 2*(1600+160)+1024 = 4544.
    b.reserve((static_cast<size_t>(tracerCount) + 1) * (zones * 2 * 80 + static_cast<size_t>(n) * 80) + 1024);
    append_format(b, "%d (number of subasins)\n", n);
    append_format(b, "%.3lf (timestep in minutes)\n", timeStep);
    // The zones' weights and water are counted in sub-steps: a later run with
    // another count rescales them.
    append_format(b, "%d (sub-steps per step)\n", SubStepsOfZones());
    // Codes go out with no decimals; ReadStorageHead reads them back as ints and compares each
    // with this run's code.
    for (int k = 1; k <= n; ++k) append_format(b, "%.0f\t", config.subbasinCode[static_cast<size_t>(k)]);
    b += "(code)\n";
    // The six parameter rows in the order ReadStorageHead checks them against its parameters and
    // labels arrays; reordering one side without the other compares the wrong values.
    const std::pair<const std::vector<double>*, const char*> lines[] = {
        {&config.kelsqdArray, "(kelsqd in min)\n"},
        {&config.kelsqiArray, "(kelsqi in min)\n"},
        {&config.drainageDensity, "(drainage density)\n"},
        {&config.inverseBaseflowRecession,
         "(inverse recession constant for baseflow [needed when using no groundwater model])\n"},
        {&config.maxBaseflow, "(max. baseflow [needed when using no groundwater model])\n"},
        {&config.snowRunoffFraction, "(surface runoff fraction of snowmelt)\n"}};
    for (const auto& [values, comment] : lines) {
        for (int k = 1; k <= n; ++k) append_state_number(b, (*values)[static_cast<size_t>(k)], ' ');
        b += comment;
    }
    append_format(b, "%d (number of tracers)\n", tracerCount);
    // Five fields in the order n, sx, zonenwert, rel, RelCellSum, the same order ReadStoredZone
    // passes to the FlowTimeZone initializer.
    auto zone_line = [&b](const FlowTimeZone& z, const char* array) {
        for (const double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum}) append_state_number(b, v, ' ');
        b += array;
    };
    // For each row and subbasin: a line with the subbasin index and its zone count, one QD and one
    // QI line per zone, then the two outflows; the reader expects exactly this sequence.
    for (int e = 0; e <= tracerCount; ++e) {
        append_format(b, "%d (0=runoff, 1...9 = tracers)\n", e);
        for (int k = 1; k <= n; ++k) {
            const int m = static_cast<int>(state.maxzeit[static_cast<size_t>(k)]);
            append_format(b, "%d %d (zone %d and maxzeit)\n", k, m, k);
            for (int z = 1; z <= m; ++z) {
                zone_line(state.zoneFZT_QD[e][k][z], "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
                zone_line(state.zoneFZT_QI[e][k][z], "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
            }
            // %.17g keeps enough digits for a double to read back as the same value.
            append_format(b, "%.17g (QDd[%d][%d])\n", state.QDd[e][k], e, k);
            append_format(b, "%.17g (QIi[%d][%d])\n", state.QIi[e][k], e, k);
        }
    }
    b += "\n";
    // The layer fluxes are appended after the blank line, so they go out in the same write as the
    // zone rows.
    if (CarriesLayerFluxes()) AppendLayerFluxes(b);

    const StateBlockTexts texts = {"ERROR: couldn't open file \"", "\" for the unsaturated-zone block of the state file",
                                   "ERROR: the unsaturated-zone block of the state file ", " could not be written"};
    // With append set, the block is added to a file that other blocks already went into; any
    // nonzero code is both kept and returned.
    if (const ErrorCode e = write_state_block(*log, path, b, append ? "a" : "w", texts, moduleName, currentDate))
        return state.stateWriteError = e;
    return 0;
}

void unsatzonmodellklasse::StorageValueMismatch(const std::string& label, double control, double stored) {
    fail(*log, 71, "error in storage file content reading ", label, ":\nvalue in actual control is:   ", control,
         "\nbut value in storage file is: ", stored, "\nTarnu throws...");
}

// Works only while a reader is open through state.storageFile; the comparison is relative to the
// stored value with a tolerance of 1e-5, e.g. stored 100 matches 100.0005 but not 100.002, and a
// stored 0 matches only an exact 0.
void unsatzonmodellklasse::CheckStorageValue(double* control, const char* label) {
    if (!state.storageFile)
        fail(*log, 71, "error in storage file content reading ", label, ": no number in ", state.storageFilePath);
    const double stored = state.storageFile->Double(label);
    const bool match = stored != 0.0 ? std::fabs((stored - *control) / stored) <= 1e-5 : *control == 0.0;
    if (!match) StorageValueMismatch(label, *control, stored);
}

// Order of steps: check the layout, open the reader and set the handle, find the block, check the
// head, read every row, then the layer fluxes and whether surface routing state is present.
void unsatzonmodellklasse::ReadStorageFile() {
    std::string path = config.storageFileName;
    prepend_directory(initialStateDirectory, path);
    state.storageFilePath = path;
    if (!RunoffStateMade())
        fail(*log, 57, "the runoff-concentration state is not set up before reading ", path,
             " (programmers error)");
    StateBlockReader in(*log, path);
    OpenStorageReader guard(state.storageFile, in);
    // The older "[unsatzon_model]" block has no time step and no sub-step count; index 0 of the
    // list means the newer block was found.
    const bool version2 =
        in.SeekNewestOf({"[unsatzon_model_v2]", "[unsatzon_model]"},
                        "error locking for the section [unsatzon_model_v2] or [unsatzon_model] in ", true) == 0;
    const StoredRunoffLayout stored = ReadStorageHead(in, version2);
    // Ratio of the stored step to this run's step, e.g. 60 stored minutes against 15 now gives r =
    // 4.
    const double r = stored.step / timeStep;
    for (int e = 0; e <= tracerCount; ++e) {
        // Rows must come in order 0..tracerCount and subbasins 1..zoneCount; any other number is a
        // mismatch.
        const int row = next_int(in, "actual tracers(0=runoff)");
        if (row != e) StorageValueMismatch("actual tracers(0=runoff)", e, row);
        in.EndLine("the row number");
        for (int k = 1; k <= zoneCount; ++k) {
            const int index = next_int(in, "actual zone");
            if (index != k) StorageValueMismatch("actual zone", k, index);
            const int Ns = next_int(in, "maxzeit of actual subbasin");
            in.EndLine("the subbasin and its zone count");
            ReadStoredZones(in, e, k, Ns, stored);
            // Water outflow and tracer values have their own allowed ranges.
            const StateRange& outflow = e == 0 ? kStateOutflowRange : kStateTracerRange;
            double storedQDd = in.Ranged("QDd", outflow);
            in.EndLine("QDd");
            double storedQIi = in.Ranged("QIi", outflow);
            in.EndLine("QIi");
            // Outflow per step scales with the step; a concentration does not.
            if (e == 0) {
                // With r = 4 a stored outflow of 8 per 60-minute step becomes 2 per 15-minute
                // step.
                storedQDd /= r;
                storedQIi /= r;
            }
            state.QDd[e][k] = storedQDd;
            state.QIi[e][k] = storedQIi;
        }
    }
    // Set once all rows are read, before the optional layer-flux block is looked for.
    state.runoffStateRead = true;
    if (CarriesLayerFluxes()) ReadLayerFluxes(path);
    // A separate reader over the whole file records whether a surface-routing block is present at
    // all.
    state.stateHasSurfaceRouting = StateBlockReader(*log, path).Seek("[SurfaceRoutingModel]");
    if (config.surfaceRoutingActive) ConfineZonesToSurfaceRouting();
}

unsatzonmodellklasse::StoredRunoffLayout unsatzonmodellklasse::ReadStorageHead(StateBlockReader& in,
                                                                                 bool version2) {
    const int n = zoneCount;
    const int storedCount = next_int(in, "number of subbasins");
    if (storedCount != n) StorageValueMismatch("number of subbasins", n, storedCount);
    in.EndLine("the number of subbasins");
    StoredRunoffLayout stored;
    // An older block gives no step, so it is taken as made with this run's step, which makes r = 1
    // and keeps zones as stored.
    stored.step = timeStep;
    if (version2) {
        stored.step = in.Ranged("timestep in minutes", kTimeStep);
        in.EndLine("the time step");
    }
    // Blocks written before the count was kept: taken as made with this run's count.
    const int subSteps = SubStepsOfZones();
    double storedSubSteps = subSteps;
    // The sub-step line is recognised by its label; a newer block without it falls back to this
    // run's count as well.
    if (version2 && in.NextLine().find("(sub-steps per step)") != std::string::npos) {
        storedSubSteps = in.Ranged("sub-steps per step", sub_step_range(stored.step));
        in.EndLine("the sub-step count");
    } else {
        log_entry(*log, "WARNING: the unsaturated-zone block of ", in.path(),
                  " gives no sub-step count; its flow-time zones are taken as made with ", subSteps,
                  " sub-steps per step");
    }
    // Rescales the water row's counted values, e.g. 4 sub-steps now against 2 stored doubles n, sx
    // and RelCellSum.
    stored.weightScale = subSteps / storedSubSteps;
    for (int k = 1; k <= n; ++k) {
        const int code = next_int(in, "subbasin code");
        const double current = config.subbasinCode[static_cast<size_t>(k)];
        // The stored code is an int, compared with the configured code held as a double.
        if (code != current) StorageValueMismatch("subbasin code", current, code);
    }
    in.EndLine("the subbasin codes");
    std::vector<double>* parameters[] = {&config.kelsqdArray,     &config.kelsqiArray,
                                         &config.drainageDensity, &config.inverseBaseflowRecession,
                                         &config.maxBaseflow,     &config.snowRunoffFraction};
    // These labels only name the value in a mismatch message; they differ from the comments the
    // writer puts after each row.
    const char* labels[] = {"m", "kelsqi", "flussdichte", "kelsqlat", "Q0", "SR_Anteil"};
    for (int row = 0; row < 6; ++row) {
        // Each stored parameter only has to agree with the configured one; the configured value is
        // left as it is.
        for (int k = 1; k <= n; ++k) CheckStorageValue(&(*parameters[row])[static_cast<size_t>(k)], labels[row]);
        in.EndLine(labels[row]);
    }
    const int storedTracers = next_int(in, "number of tracers");
    if (storedTracers != tracerCount) StorageValueMismatch("number of tracers", tracerCount, storedTracers);
    in.EndLine("the number of tracers");
    return stored;
}

// Five fields of a zone line; fewer than five numbers is a mismatch of its own.
// The water row's weights and water are counted once per sub-step.
void unsatzonmodellklasse::ReadStoredZone(StateBlockReader& in, int e, FlowTimeZone& z, const char* label,
                                          double weightScale) {
    // Zero-initialised, so fields a short line leaves unread are zero when the mismatch is
    // reported.
    double fields[5] = {};
    const int converted = in.ZoneLine(fields, e != 0);
    if (converted < 5) StorageValueMismatch(label, 5, converted);
    z = FlowTimeZone{fields[0], fields[1], fields[2], fields[3], fields[4]};
    // Tracer rows and a unit scale keep the fields as read; zonenwert and rel are never rescaled.
    if (e != 0 || weightScale == 1.0) return;
    z.n *= weightScale;
    z.sx *= weightScale;
    z.RelCellSum *= weightScale;
}

// The Ns stored zones of subbasin k in row e onto its current zones: as they
// stand with the same time step, else gathered or spread by the step ratio.
void unsatzonmodellklasse::ReadStoredZones(StateBlockReader& in, int e, int k, int Ns,
                                           const StoredRunoffLayout& stored) {
    const char* qdLabel = "number of fields for zonal statistics QD";
    const char* qiLabel = "number of fields for zonal statistics QI";
    const double r = stored.step / timeStep;
    const int M = static_cast<int>(state.maxzeit[static_cast<size_t>(k)]);
    std::vector<FlowTimeZone>& qd = state.zoneFZT_QD[e][k];
    std::vector<FlowTimeZone>& qi = state.zoneFZT_QI[e][k];
    // Same step: zone counts must agree and every zone is taken over one to one.
    if (stored.step == timeStep) {
        if (Ns != M) StorageValueMismatch("maxzeit of actual subbasin", M, Ns);
        for (int z = 1; z <= M; ++z) {
            ReadStoredZone(in, e, qd[z], qdLabel, stored.weightScale);
            ReadStoredZone(in, e, qi[z], qiLabel, stored.weightScale);
        }
        return;
    }
    if (Ns < 1) StorageValueMismatch("maxzeit of actual subbasin", M, Ns);
    FlowTimeZone sd, si;
    // Fewer current zones than stored: stored zone j goes to current zone ceil(j*r) clamped to
    // 1..M; e.g. r = 0.25, Ns = 8, M = 2 puts stored zones 1-4 into zone 1 and 5-8 into zone 2.
    if (M < Ns) {
        // Several stored zones per current zone; what lies beyond the
        // last current zone still reaches the outlet through it.
        for (int z = 1; z <= M; ++z) qd[z] = qi[z] = FlowTimeZone{};
        // r is summed up instead of computing j*r, and the 0.0001 taken off before ceil keeps a
        // sum such as 4*0.25 landing on 1, not 2.
        double q = 0.0;
        for (int j = 1; j <= Ns; ++j) {
            q += r;
            ReadStoredZone(in, e, sd, qdLabel, stored.weightScale);
            ReadStoredZone(in, e, si, qiLabel, stored.weightScale);
            const double p = std::ceil(q - 0.0001);
            const size_t t = static_cast<size_t>(p < 1.0 ? 1.0 : (p > M ? M : p));
            // Water sx adds up in the target zone, while n and RelCellSum come from the first
            // stored zone that lands there.
            for (auto [target, from] : {std::pair{&qd[t], &sd}, std::pair{&qi[t], &si}}) {
                if (target->n == 0.0) target->n = from->n;
                target->sx += from->sx;
                if (target->RelCellSum == 0.0) target->RelCellSum = from->RelCellSum;
            }
        }
        return;
    }
    // From here on the current zones keep their weights and only the water sx is cleared and
    // refilled from the stored zones.
    for (int z = 1; z <= M; ++z) {
        qd[z].sx = qi[z].sx = 0.0;
        qd[z].n = qi[z].n;
    }
    // Zones per stored zone; more than M of them cannot matter.
    const long long m = r >= M ? M : static_cast<long long>(r);
    long long b = 0;
    for (int j = 1; j <= Ns; ++j) {
        ReadStoredZone(in, e, sd, qdLabel, stored.weightScale);
        ReadStoredZone(in, e, si, qiLabel, stored.weightScale);
        long long from = b + 1, to = std::min<long long>(b + m, M);
        // With r below 1 (m = 0) each stored zone goes whole to zone ceil(j*r), e.g. r = 0.5 and j
        // = 3 give zone 2.
        if (m == 0) from = to = static_cast<long long>(std::ceil(j * r - 1e-9));
        // Once b reaches M, from is M+1 and is clamped back to M, so any stored zones left over
        // all pour into the last zone.
        b = std::min<long long>(b + m, M);
        const int first = static_cast<int>(std::clamp<long long>(from, 1, M));
        const int last = static_cast<int>(std::clamp<long long>(to, first, M));
        double S = 0.0;
        for (int z = first; z <= last; ++z) S += qi[z].n;
        const double count = last - first + 1;
        for (int z = first; z <= last; ++z) {
            // Each zone's share follows its QI weight n, for the QD water as well; e.g. weights 3
            // and 1 take 0.75 and 0.25 of sx, and equal shares are used when the weights sum to
            // zero.
            const double share = S > 0.0 ? qi[z].n / S : 1.0 / count;
            qd[z].sx += share * sd.sx;
            qi[z].sx += share * si.sx;
        }
    }
}

// One line per cell in row order: its row and column, then q_down of levels
// 0..N (m/s, the flux at the bottom of each layer, level 0 the surface).
void unsatzonmodellklasse::AppendLayerFluxes(std::string& b) const {
    // Valid cells are counted first so the header can give the number of lines that follow; each
    // line has m+1 levels, 0..m.
    const int m = config.maxLayerCount;
    long cells = 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) cells += ValidCell(r, c) ? 1 : 0;
    b += kLayerFluxesHeader;
    append_format(b, "\n%ld %d (cells and levels of q_down)\n", cells, m + 1);
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            append_format(b, "%ld %ld ", r, c);
            // qDown of a cell holds one value per level, m+1 in all.
            const double* q = outputs.qDown[r][c];
            for (int k = 0; k <= m; ++k) append_state_number(b, q[k], ' ');
            b += kLayerFluxesLabel;
            b += "\n";
        }
    b += "\n";
}

// A state file of an older run has no layer fluxes: the first step's heat
// then moves with still water, as a run from no state does.
void unsatzonmodellklasse::ReadLayerFluxes(const std::string& path) {
    // A fresh reader finds the block anywhere in the file; a missing block is only logged and
    // leaves qDown as it is.
    StateBlockReader in(*log, path);
    if (!in.Seek(kLayerFluxesHeader)) {
        log_entry(*log, "INFO: the state file ", path, " holds no block ", kLayerFluxesHeader,
                  "; the heat the water carries starts from still water in the first step");
        return;
    }
    const int m = config.maxLayerCount;
    long cells = 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) cells += ValidCell(r, c) ? 1 : 0;
    // The stored cell and level counts must equal this run's grid exactly, since the cells are
    // read back in the writer's row and column order.
    const double storedCells = in.Ranged("cells", StateRange{0.0, 1e12, true});
    const double levels = in.Ranged("levels of q_down", StateRange{1.0, 1e6, true});
    if (storedCells != static_cast<double>(cells) || levels != m + 1)
        fail(*log, 71, "error in storage file content reading ", kLayerFluxesHeader, " in ", path, " (line ",
             in.line(), "): ", storedCells, " cells of ", levels, " levels, but this run has ", cells, " cells of ",
             m + 1, " levels");
    in.EndLine("the cells and levels of q_down");
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            // The line is taken before reading so an error points at where this cell's line
            // starts.
            const long line = in.line();
            const double row = in.Ranged("row", StateRange{0.0, 1e9, true});
            const double col = in.Ranged("column", StateRange{0.0, 1e9, true});
            // A cell out of order or missing shows up as the wrong row or column here.
            if (row != r || col != c)
                fail(*log, 71, "error in storage file content reading ", kLayerFluxesHeader, " in ", path, " (line ",
                     line, "): the cell at row ", row, ", column ", col, " where row ", r, ", column ", c,
                     " comes next");
            double* q = outputs.qDown[r][c];
            // Each flux must lie within kLayerFluxRange, -1 to 1 m/s.
            for (int k = 0; k <= m; ++k) q[k] = in.Ranged("q_down", kLayerFluxRange);
            in.EndLine("the values of q_down");
        }
}
