#pragma once
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
// Failures: a "FATAL: " entry made of the given pieces, closed by "[end-entry]",
// then the int ErrorCode is thrown. Nothing else crosses a module boundary.
#include "core/diagnostics_log.h"

using ErrorCode = int;

template <typename... Pieces>
[[noreturn]] void fail(DiagnosticsLog& log, ErrorCode code, const Pieces&... pieces) {
    log << "FATAL: ";
    (log << ... << pieces);
    log << "[end-entry]";
    throw code;
}

// The system's own words for the errno a failed write or close left ("No
// space left on device", "File too large"): a file that could not be written
// is reported with its cause, not by its name alone.
inline std::string system_reason(int error = errno) {
    return error != 0 ? std::strerror(error) : "no reason given by the system";
}

// An entry of any level: the first piece carries the prefix ("WARNING: " ...).
template <typename... Pieces>
void log_entry(DiagnosticsLog& log, const Pieces&... pieces) {
    (log << ... << pieces);
    log << "[end-entry]";
}

// The steps of a module's construction. A failure sets the module's error
// out-parameter first and then goes on as the thrown code, so a constructor
// either succeeds with 0 there or throws what it reports; any exception other
// than a code becomes `other`.
template <typename Code, typename Steps>
void construct_reporting(Code& error, Steps&& steps, ErrorCode other = 103) {
    error = 0;
    try {
        steps();
    } catch (ErrorCode code) {
        error = static_cast<Code>(code);
        throw;
    } catch (...) {
        error = static_cast<Code>(other);
        throw other;
    }
}

// The same for an operation that reports through its out-parameter alone and
// never throws: the caller decides what the code means.
template <typename Code, typename Steps>
void report_into(Code& error, Steps&& steps, ErrorCode other = 103) {
    try {
        construct_reporting(error, std::forward<Steps>(steps), other);
    } catch (...) {
    }
}
