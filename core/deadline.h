#pragma once
// A bound on calls into a library that may never come back: HDF5 loops for
// ever on some damaged netCDF-4 files, and no thread can unwind another out
// of a library. When a Deadline is still alive after its limit, the watchdog
// writes "FATAL: " + describe(context) through the log, flushes, and ends the
// process with the code (& 255).
//
// One watchdog thread per process, started by the first Deadline (and again
// in a forked child). Arming and disarming take an uncontended lock and wake
// nobody, so a Deadline per file read costs nothing that shows.
//
// The log takes no lock: arm a Deadline only around library calls, never
// around a log entry of its own thread. A Deadline that ends while the
// watchdog writes waits for it in its destructor, so no entry of the caller
// can slip in after the FATAL one.
#include <chrono>
#include <string>

#include "core/error.h"

class Deadline {
public:
    // Called on the watchdog thread when the limit passes; context (which
    // must outlive the Deadline) is what the text names, a file say.
    using Describe = std::string (*)(const void* context);

    Deadline(DiagnosticsLog& log, ErrorCode code, std::chrono::milliseconds limit, Describe describe,
             const void* context);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    friend struct DeadlineWatch;
    DiagnosticsLog& log;
    ErrorCode code;
    Describe describe;
    const void* context;
    std::chrono::steady_clock::time_point due;
    Deadline* previous = nullptr;  // the armed ones, a list the watchdog walks
    Deadline* next = nullptr;
    unsigned generation = 0;  // of the watchdog that armed it; 0: not armed
};

// What the watchdog does after the FATAL entry: _exit(code & 255) unless
// replaced. It must not return. The fuzz targets replace it, so that their
// run goes on after an input that hangs inside a library.
using DeadlineEnd = void (*)(ErrorCode code);
void set_deadline_end(DeadlineEnd end);
