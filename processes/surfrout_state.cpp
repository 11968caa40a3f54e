// The "[SurfaceRoutingModel]" block of the storage file: the flow-time zones
// and the outflow of the two linear storages per subbasin. Every double goes
// out with 17 digits, so that a run split in two ends where the whole run
// ends; blocks of six digits are read as well.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "core/file_open.h"
#include "core/text_functions.h"
#include "framework/state_block.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "processes/surfaceroutingclass.h"

namespace {

// ReadStorageFile seeks this name. WriteStorageFile writes the same block header.
const char* const kBlock = "SurfaceRoutingModel";
const char* const kOldStart =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

// The velocity toward each neighbour (m/s) from which a cell's next iteration
// starts: a hundred metres a second is no flow over ground.
const char* const kVelocityBlock = "[SurfaceRoutingVelocities]";
const char* const kVelocityLabel = "(velocities toward the 8 neighbours of the cell at row and column)";
// A stored velocity outside 0 to 100 m/s is refused when read.
const StateRange kVelocityRange{0.0, 100.0};

}  // namespace

// Any count or value the storage file disagrees on ends here and stops the run with code 71.
void surfaceroutingclass::StorageValueMismatch(const std::string& label, double current, double stored) {
    fail(*log, 71, "error in storage file content reading ", label, ":\nvalue in actual control is:   ", current,
         "\nbut value in storage file is: ", stored, "\nTarnu throws...");
}

void surfaceroutingclass::ReadStorageFile(const char* name, int readStorage) {
    if (!name) return;
    // The name is kept, cut to kControlLineLength characters, even when nothing is read, because
    // WriteStorageFile writes to it at the end of the run.
    storageFileName.assign(name, std::min<std::size_t>(std::char_traits<char>::length(name), kControlLineLength));
    // A readStorage of 0, 2 or 4 keeps the name but reads nothing.
    if (readStorage == 0 || readStorage == 2 || readStorage == 4) return;
    std::string path = storageFileName;
    prepend_directory(initialStateDirectory, path);
    // The probe only tests that the file opens. A missing file or block only logs a warning, and
    // the zones and outflows keep their current values.
    if (std::FILE* probe = open_input_file(*log, path, "the state file " + path, "rt", state_file_model())) {
        std::fclose(probe);
    } else {
        log_entry(*log, "WARNING: error opening storage content file ", path, ": ", open_failure_reason(), kOldStart);
        return;
    }
    StateBlockReader in(*log, path);
    if (!in.Seek(kBlock)) {
        log_entry(*log, "WARNING: error locking for the section [", kBlock, "] in ", path, kOldStart);
        return;
    }
    const int n = zoneCount;
    // Reads a whole number and stops the run on any difference from the current value.
    auto whole = [&](const char* label, long current) {
        const long stored = in.Long(label);
        if (stored != current) StorageValueMismatch(label, static_cast<double>(current), static_cast<double>(stored));
        return stored;
    };
    whole("number of subbasins", n);
    in.EndLine("the number of subbasins");
    whole("number of tracers", tracerCount);
    in.EndLine("the number of tracers");
    // The records come in the same order WriteStorageFile writes them. Row 0 is runoff and rows 1
    // onward are tracers; each subbasin holds its maxzeit zones, each zone a QD line then a QI
    // line, and then QDd and QIi.
    for (int r = 0; r <= tracerCount; ++r) {
        whole("actual tracers(0=runoff)", r);
        in.EndLine("the row number");
        for (int s = 1; s <= n; ++s) {
            whole("actual zone", s);
            // maxzeit must already hold this run's zone counts. A file with a different count for
            // any subbasin stops the run.
            const int m = maxzeit[static_cast<std::size_t>(s)];
            whole("maxzeit of actual subbasin", m);
            in.EndLine("the subbasin and its zone count");
            for (int k = 1; k <= m; ++k) {
                for (auto [set, label] : {std::pair{&zoneFZT_QD, "number of fields for zonal statistics QD"},
                                          std::pair{&zoneFZT_QI, "number of fields for zonal statistics QI"}}) {
                    double v[5] = {};
                    // What the values can hold: kZoneFieldRanges, kStateOutflowRange, kStateTracerRange.
                    const int count = in.ZoneLine(v, r != 0);
                    // A zone line with fewer than five values stops the run. The second argument
                    // tells ZoneLine that a tracer row is being read.
                    if (count < 5) StorageValueMismatch(label, 5, count);
                    set->SetRecord(r, s, k, FlowTimeZone{v[0], v[1], v[2], v[3], v[4]});
                }
            }
            // The runoff row and the tracer rows are checked against different ranges.
            QDd[r][s] = in.Ranged("QDd", r == 0 ? kStateOutflowRange : kStateTracerRange);
            in.EndLine("QDd");
            QIi[r][s] = in.Ranged("QIi", r == 0 ? kStateOutflowRange : kStateTracerRange);
            in.EndLine("QIi");
        }
    }
    // Only iterating methods read the velocity block, which uses a second reader on the same path.
    if (IteratesVelocities()) ReadVelocities(path);
}

// The velocity iteration of methods 1 to 4 starts from the velocities of the
// cell's last inner step: a chain must hand them on to end where the unbroken
// run ends. One line per cell in row order: row, column, velocities 1..8.
void surfaceroutingclass::AppendVelocities(std::string& b) const {
    // The cells are counted first because the header states the count, and ReadVelocities compares
    // it. Only own cells within each row's validColumns are counted.
    long cells = 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) cells += OwnCell(r, c) ? 1 : 0;
    b += kVelocityBlock;
    append_format(b, "\n%ld (cells)\n", cells);
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            append_format(b, "%ld %ld ", r, c);
            const double* v = velocityStack[r][c];
            // The velocity stack is read at levels 1 to 8, one per neighbour. Level 0 is neither
            // written nor read.
            for (int k = 1; k <= 8; ++k) append_state_number(b, v[k], ' ');
            b += kVelocityLabel;
            b += "\n";
        }
    b += "\n";
}

// A state file of an older run has none: the iteration then starts afresh.
void surfaceroutingclass::ReadVelocities(const std::string& path) {
    StateBlockReader in(*log, path);
    if (!in.Seek(kVelocityBlock)) {
        log_entry(*log, "INFO: the state file ", path, " holds no block ", kVelocityBlock,
                  "; the velocity iteration of the first step starts afresh in every cell");
        return;
    }
    long cells = 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) cells += OwnCell(r, c) ? 1 : 0;
    // The stored count must match this run's own cells exactly, or the run stops.
    const double stored = in.Ranged("cells", StateRange{0.0, 1e12, true});
    if (stored != static_cast<double>(cells))
        fail(*log, 71, "error in storage file content reading ", kVelocityBlock, " in ", path, " (line ", in.line(),
             "): ", stored, " cells, but this run has ", cells);
    in.EndLine("the number of cells");
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!OwnCell(r, c)) continue;
            // The line number is taken before the row and column are read, so an error names the
            // line where that cell's record starts.
            const long line = in.line();
            const double row = in.Ranged("row", StateRange{0.0, 1e9, true});
            const double col = in.Ranged("column", StateRange{0.0, 1e9, true});
            // Cells must arrive in the same row and column order as written. Any gap or reordering
            // stops the run.
            if (row != r || col != c)
                fail(*log, 71, "error in storage file content reading ", kVelocityBlock, " in ", path, " (line ",
                     line, "): the cell at row ", row, ", column ", col, " where row ", r, ", column ", c,
                     " comes next");
            double* v = velocityStack[r][c];
            for (int k = 1; k <= 8; ++k) v[k] = in.Ranged("velocity", kVelocityRange);
            in.EndLine("the 8 velocities");
        }
}

int surfaceroutingclass::WriteStorageFile(bool append) {
    std::string path = storageFileName;
    prepend_directory(outputDirectory, path);
    const int n = zoneCount;
    std::string b = "[SurfaceRoutingModel]\n";
    append_format(b, "%d (number of subasins)\n", n);
    append_format(b, "%d (number of tracers)\n", tracerCount);
    // If any outflow array or zone set was never made, only the block header and the two counts
    // are written.
    const bool made = !QDd.empty() && !QIi.empty() && !zoneFZT_QD.empty() && !zoneFZT_QI.empty();
    for (int r = 0; made && r <= tracerCount; ++r) {
        append_format(b, "%d (0=runoff, 1...9 = tracers)\n", r);
        for (int s = 1; s <= n; ++s) {
            const int m = maxzeit[static_cast<std::size_t>(s)];
            append_format(b, "%d %d (zone %d and maxzeit)\n", s, m, s);
            for (int k = 1; k <= m; ++k)
                for (auto [set, comment] :
                     {std::pair{&zoneFZT_QD, "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"},
                      std::pair{&zoneFZT_QI, "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"}}) {
                    const FlowTimeZone z = set->Record(r, s, k);
                    for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum}) append_state_number(b, v, ' ');
                    b += comment;
                }
            append_state_number(b, QDd[r][s], ' ');
            append_format(b, "(QDd[%d][%d])\n", r, s);
            append_state_number(b, QIi[r][s], ' ');
            append_format(b, "(QIi[%d][%d])\n", r, s);
        }
    }
    b += "\n";
    // The velocity block is added only for iterating methods and only when the stack exists.
    if (IteratesVelocities() && velocityStack) AppendVelocities(b);
    // Mode "a" adds the block to the file and "w" replaces the file. The result is stored in
    // stateWriteError and also returned.
    stateWriteError = write_state_block(*log, path, b, append ? "a" : "w",
                                        {"ERROR: couldn't open file \"", "\" for the surface routing block",
                                         "ERROR: the surface routing block of ", " could not be written"},
                                        moduleName, currentDate);
    return stateWriteError;
}
