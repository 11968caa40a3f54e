#pragma once
// Pieces the set-up files of the unsaturated zone share.
#include <cstdio>
#include <string>

#include "framework/modelobject.h"

namespace unsatzon {

// Makes the owner's control file the open one for a stretch of reading and
// closes it on every way out; Close() reports a failed close with 11.
class ControlFileSpan {
public:
    // Reopens the control file ("FATAL: error opening <file>", 28).
    explicit ControlFileSpan(modelobject& owner);
    // Takes over a file that is already open.
    ControlFileSpan(modelobject& owner, bool adopt);
    ~ControlFileSpan();
    ControlFileSpan(const ControlFileSpan&) = delete;
    ControlFileSpan& operator=(const ControlFileSpan&) = delete;
    // "FATAL: control file "<file>" cannot be closed", 11.
    void Close();
    // Closes with a message of the caller's own.
    template <typename... Pieces>
    void CloseOrFail(const Pieces&... pieces) {
        FILE* file = owner_.controlFile;
        owner_.controlFile = nullptr;
        if (file && std::fclose(file) != 0) fail(*owner_.log, 11, pieces...);
    }

private:
    modelobject& owner_;
};

// Appends text to the model log file "modell_<process>.log" (mode "a+").
void append_model_log(int process, const std::string& text);

// Sum over the layers from the surface down to `depth` of value[k] times the
// part of layer k above that depth; the depth is limited to the profile.
// Layers 1..layers; nodata for a depth of 0 or less.
double depth_integral(const double* thickness, const double* value, int layers, double depth, double nodata);

// printf-style text of bounded length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace unsatzon
