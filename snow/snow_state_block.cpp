// The block "[snow_model_v2]" of the state file. Values are written with 17
// significant digits so that small storages survive a restart unchanged.
#include "snow/snow_state_block.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/text_functions.h"
#include "framework/state_block.h"
#include "snow/schneemodellklasse.h"

namespace {

// "<k>\t<value>(TG code and <what>)"
void append_storage(std::string& out, int k, double value, const char* what) {
    out += std::to_string(k);
    out += '\t';
    append_state_number(out, value);
    out += "(TG code and ";
    out += what;
    out += ")\n";
}

// What each value of the block can hold: the glacier's runoff storages of
// ice, firn and snow per subbasin, in mm.
const StateRange kRunoffStorage{0.0, kStateWaterLimit};

}  // namespace

std::string snow_state_block(int n, double timeStep, const GlacierRunoffStorages& s) {
    std::string out = "[snow_model_v2]\n";
    char line[96];
    std::snprintf(line, sizeof line, "%d (number of subasins)\n", n);
    out += line;
    std::snprintf(line, sizeof line, "%.3lf (timestep in minutes)\n", timeStep);
    out += line;
    auto value = [&](const std::vector<double>* a, int k) {
        return a && static_cast<size_t>(k) < a->size() ? (*a)[static_cast<size_t>(k)] : 0.0;
    };
    for (int k = 1; k <= n; ++k) {
        append_storage(out, k, value(s.ice, k), "Qice_slr value");
        append_storage(out, k, value(s.firn, k), "Qfirn_slr value");
        append_storage(out, k, value(s.snow, k), "Qsnow_slr value");
    }
    out += "\n";
    return out;
}

void snow_storage_mismatch(DiagnosticsLog& log, const std::string& text, double control, double stored) {
    fail(log, 71, "(snow model) error in storage file content reading ", text, ":\nvalue in actual control is:   ",
         control, "\nbut value in storage file is: ", stored, "\nTarnu throws...");
}

void read_snow_state_block(DiagnosticsLog& log, const std::string& path, int n, double timeStep,
                           GlacierRunoffStorages& s) {
    StateBlockReader in(log, path, "in snow/glacier model: error opening storage content file ");
    in.OnUnreadable([](const StateBlockReader& r, const char* what, const std::string& word, bool) {
        fail(r.log(), 71, "(snow model) error in storage file content reading ", what, " in ", r.path(),
             " (line ", r.line(), ", block ", r.block(), "): \"", word, "\" where a number is expected");
    });
    const bool current =
        in.SeekNewestOf({"[snow_model_v2]", "[snow_model]"},
                        "(snow model) neither [snow_model_v2] nor [snow_model] found in the storage file ", true) == 0;
    // Numbers are read as far as they go: text follows them without a space.
    const long count = in.LeadingLong("number of subbasins");
    in.EndLine("the number of subbasins");
    if (count != n) snow_storage_mismatch(log, "number of subbasins", n, static_cast<double>(count));
    double factor = 1.0;
    if (current) {
        const double stored = in.LeadingDouble("timestep in minutes");
        in.EndLine("the time step");
        // A step of 0 or less would scale every storage to infinity.
        if (!(stored > 0.0)) snow_storage_mismatch(log, "timestep in minutes", timeStep, stored);
        factor = stored / timeStep;
    }
    std::vector<double>* arrays[3] = {s.ice, s.firn, s.snow};
    const char* items[3] = {"Qice_slr value", "Qfirn_slr value", "Qsnow_slr value"};
    for (int k = 1; k <= n; ++k)
        for (int a = 0; a < 3; ++a) {
            const long index = in.LeadingLong("subbasin code");
            if (index != k) snow_storage_mismatch(log, "subbasin code", k, static_cast<double>(index));
            const double v = in.LeadingDouble(items[a]);
            in.CheckRange(v, items[a], kRunoffStorage);
            in.EndLine(items[a]);
            if (arrays[a] && static_cast<size_t>(k) < arrays[a]->size()) (*arrays[a])[static_cast<size_t>(k)] = v / factor;
        }
}

// ------------------------------------------------------------ the module

// The glacier model keeps the runoff storages; without it there are none.
GlacierRunoffStorages schneemodellklasse::GlacierStorages() {
    if (Qice_els.empty()) return {};
    return {&Qice_els, &Qfirn_els, &Qsnow_els};
}

void schneemodellklasse::ReadStorageFile(const char* name, int flag) {
    if (flag == 2 || flag == 4 || !name) return;
    storageFileName = std::string(name).substr(0, static_cast<size_t>(kControlTextLength));
    storageNameStored = true;
    GlacierRunoffStorages storages = GlacierStorages();
    if (flag == 0 || !storages.exist()) return;
    std::string path = storageFileName;
    prepend_directory(initialStateDirectory, path);
    read_snow_state_block(*log, path, soilZoneCount, timeStep, storages);
}

// A block that cannot be written is reported and ends the run with 64 once
// the clean-up has finished.
void schneemodellklasse::WriteStorageFile(bool append) {
    if (!storageNameStored) return;
    std::string path = storageFileName;
    prepend_directory(outputDirectory, path);
    const std::string block = snow_state_block(soilZoneCount, timeStep, GlacierStorages());
    const StateBlockTexts texts = {"ERROR: couldn't open the storage file \"", "\" for the block [snow_model_v2]",
                                   "ERROR: the block [snow_model_v2] of the storage file \"",
                                   "\" could not be written"};
    if (const ErrorCode e = write_state_block(*log, path, block, append ? "a" : "w", texts, moduleName, currentDate))
        stateWriteError = e;
}

void schneemodellklasse::StorageValueMismatch(const std::string& text, double control, double stored) {
    snow_storage_mismatch(*log, text, control, stored);
}

// Reads the next number of the open block; one that cannot be read is a mismatch, never a value.
void schneemodellklasse::CheckStorageValue(double* control, const std::string& text) {
    const double wanted = control ? *control : domain.nodata;
    double stored = 0.0;
    if (!storageFile || std::fscanf(storageFile, "%lf", &stored) != 1) StorageValueMismatch(text, wanted, domain.nodata);
    const bool match = stored != 0.0 ? !(std::fabs((stored - wanted) / stored) > 1e-5) : wanted == 0.0;
    if (!match) StorageValueMismatch(text, wanted, stored);
}
