// The block "[snow_model_v2]" of the state file. Values are written with 17
// significant digits so that small storages survive a restart unchanged.
#include "snow/snow_state_block.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/error.h"
#include "core/text_functions.h"
#include "snow/schneemodellklasse.h"

namespace {

void append(std::string& out, const char* format, int k, double value) {
    char line[96];
    std::snprintf(line, sizeof line, format, k, value);
    out += line;
}

// The block after its header line, read value by value.
class BlockReader {
public:
    BlockReader(DiagnosticsLog& log, const std::string& path, std::string text)
        : log_(log), path_(path), text_(std::move(text)) {}

    long Integer(const char* item) {
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(start, &end, 10);
        if (end == start || errno == ERANGE) Unreadable(item);
        pos_ += static_cast<size_t>(end - start);
        return v;
    }
    double Double(const char* item) {
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(start, &end);
        if (end == start || errno == ERANGE || !std::isfinite(v)) Unreadable(item);
        pos_ += static_cast<size_t>(end - start);
        return v;
    }
    void SkipLine() {
        const size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string::npos ? text_.size() : eol + 1;
    }

private:
    [[noreturn]] void Unreadable(const char* item) {
        fail(log_, 71, "(snow model) error in storage file content reading ", item, " in ", path_,
             ": no number where one is expected");
    }
    DiagnosticsLog& log_;
    const std::string& path_;
    std::string text_;
    size_t pos_ = 0;
};

// What follows the first line holding `header`; false when no line holds it.
bool block_after(const std::string& whole, const char* header, std::string& rest) {
    size_t start = 0;
    while (start < whole.size()) {
        size_t eol = whole.find('\n', start);
        if (eol == std::string::npos) eol = whole.size();
        if (std::string_view(whole).substr(start, eol - start).find(header) != std::string_view::npos) {
            rest = eol < whole.size() ? whole.substr(eol + 1) : std::string();
            return true;
        }
        start = eol + 1;
    }
    return false;
}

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
        append(out, "%d\t%.17g(TG code and Qice_slr value)\n", k, value(s.ice, k));
        append(out, "%d\t%.17g(TG code and Qfirn_slr value)\n", k, value(s.firn, k));
        append(out, "%d\t%.17g(TG code and Qsnow_slr value)\n", k, value(s.snow, k));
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
    std::ifstream file(path, std::ios::binary);
    if (!file) fail(log, 64, "in snow/glacier model: error opening storage content file ", path);
    std::string whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string rest;
    bool current = block_after(whole, "[snow_model_v2]", rest);
    if (!current) {
        log_entry(log, "INFORMATION: couldn't find section [snow_model_v2], looking now for [snow_model] in ", path);
        if (!block_after(whole, "[snow_model]", rest))
            fail(log, 71, "(snow model) neither [snow_model_v2] nor [snow_model] found in the storage file ", path);
    }
    whole.clear();
    BlockReader in(log, path, std::move(rest));
    const long count = in.Integer("number of subbasins");
    in.SkipLine();
    if (count != n) snow_storage_mismatch(log, "number of subbasins", n, static_cast<double>(count));
    double factor = 1.0;
    if (current) {
        const double stored = in.Double("timestep in minutes");
        in.SkipLine();
        // A step of 0 or less would scale every storage to infinity.
        if (!(stored > 0.0)) snow_storage_mismatch(log, "timestep in minutes", timeStep, stored);
        factor = stored / timeStep;
    }
    std::vector<double>* arrays[3] = {s.ice, s.firn, s.snow};
    const char* items[3] = {"Qice_slr value", "Qfirn_slr value", "Qsnow_slr value"};
    for (int k = 1; k <= n; ++k)
        for (int a = 0; a < 3; ++a) {
            const long index = in.Integer("subbasin code");
            if (index != k) snow_storage_mismatch(log, "subbasin code", k, static_cast<double>(index));
            const double v = in.Double(items[a]);
            in.SkipLine();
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
    FILE* file = std::fopen(path.c_str(), append ? "a" : "w");
    if (!file) {
        log_entry(*log, "ERROR: couldn't open the storage file \"", path, "\" for the block [snow_model_v2]");
        stateWriteError = 64;
        return;
    }
    bool ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        log_entry(*log, "ERROR: the block [snow_model_v2] of the storage file \"", path, "\" could not be written");
        stateWriteError = 64;
    }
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
