#pragma once
// Failures: a "FATAL: " entry made of the given pieces, closed by "[end-entry]",
// then the int ErrorCode is thrown. Nothing else crosses a module boundary.
#include "framework/core/diagnostics_log.h"

using ErrorCode = int;

template <typename... Pieces>
[[noreturn]] void fail(DiagnosticsLog& log, ErrorCode code, const Pieces&... pieces) {
    log << "FATAL: ";
    (log << ... << pieces);
    log << "[end-entry]";
    throw code;
}

// An entry of any level: the first piece carries the prefix ("WARNING: " ...).
template <typename... Pieces>
void log_entry(DiagnosticsLog& log, const Pieces&... pieces) {
    (log << ... << pieces);
    log << "[end-entry]";
}
