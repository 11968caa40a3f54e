#pragma once
// The one report of a non-finite value (NaN or infinity) that a module
// computed and was about to write: statistics, state blocks. Code 199.
#include <string>

#include "core/model_types.h"

class DiagnosticsLog;

// "the module <module> computed a non-finite value (<value>) of "<quantity>"
// in <place> on <date> (<file>); the run stops before it writes it", without
// the parenthesis for an empty file.
[[noreturn]] void fail_non_finite(DiagnosticsLog& log, const std::string& module, const std::string& quantity,
                                  double value, const std::string& place, const StepDate& date,
                                  const std::string& file);
