#pragma once
// Pieces the set-up files of the unsaturated zone share.
#include <cstdio>
#include <string>

#include "framework/control_file_session.h"
#include "framework/modelobject.h"

namespace unsatzon {

// Appends text to the model log file "modell_<process>.log"; a log that
// cannot be opened is left without it.
void append_model_log(DiagnosticsLog& log, int process, const std::string& text);

// Sum over the layers from the surface down to `depth` of value[k] times the
// part of layer k above that depth; the depth is limited to the profile.
// Layers 1..layers; nodata for a depth of 0 or less.
double depth_integral(const double* thickness, const double* value, int layers, double depth, double nodata);

// The place of a cell in row order: FirstError keeps the error of the lowest one.
inline long cell_order(long row, long col, long ncols) { return row * (ncols + 1) + col; }

// printf-style text of bounded length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace unsatzon
