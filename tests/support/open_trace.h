#pragma once
// The files a run opens, as strace sees them, against the rule of the run's
// files: every open of a file in the run's folder goes through
// core/file_open.h, whose opens alone carry both O_CLOEXEC and O_NOCTTY
// (a raw fopen or ifstream carries neither), and every open that may write
// carries O_NOFOLLOW besides. The one exception is the netCDF library (and
// HDF5 below it), which opens its files itself: after the program opened the
// same file with the marks, an open of a netCDF or HDF5 file passes.
#include <string>
#include <vector>

namespace testsupport {

// The calls a trace holds. kOpens: the opens and cuts alone, for a run that
// writes no netCDF file: raw_opens needs the renames only to find such a
// file under its last name, and left out they cannot hide a raw open (a run
// that wrote one fails, it does not pass). A run stops at each traced call:
// a grid written every step is an open and a rename.
enum class TracedCalls { kNames, kOpens };

// strace's command line that runs argv and writes the trace of the calls that
// open, create, cut, rename, link or remove a file by name into traceFile
// (kOpens: open and cut alone): every thread and child followed (-f),
// descriptors shown with their paths (-y), so that a name relative to a
// folder's descriptor can be resolved. The program runs at nearly its own
// speed: it stops at these calls alone.
std::vector<std::string> traced_command(const std::string& traceFile, const std::vector<std::string>& argv,
                                        TracedCalls calls = TracedCalls::kNames);

// Empty where strace runs and can trace here; else why not (not installed, or
// the sandbox permits no ptrace). Tried once, on a command that does nothing.
const std::string& why_strace_cannot_trace();

// One call of a trace that names a file.
struct TracedCall {
    std::string call;    // "openat", "creat", "truncate", "rename", ...
    std::string path;    // absolute and lexically normal
    std::string flags;   // as strace writes them ("O_WRONLY|O_CREAT|O_NOCTTY"); empty where the call has none
    std::string target;  // the second name of a rename or link
};

// The calls of a trace as strace -f -y writes it, in its order: a call that
// another thread's line split ("<unfinished ...>", then "<... openat
// resumed>") is joined again. A relative name is resolved against the folder
// strace shows for its descriptor (AT_FDCWD</tmp/x>), else against `folder`.
// Lines of no such call (signals, stack frames) are passed over.
std::vector<TracedCall> traced_calls(const std::string& trace, const std::string& folder);

// The opens of files in `folder` (O_DIRECTORY ones left out) that break the
// rule above, one line each, in the order of their first: the path relative
// to the folder, the flags and what is wrong, with the count of such opens
// where there are more ("run.ctl.intern (O_RDONLY): without O_CLOEXEC and
// O_NOCTTY, 40 times"). A truncate by name (it follows a link at the name)
// is such a line too. A netCDF or HDF5 file is looked for under the name the
// trace's renames gave it last.
std::vector<std::string> raw_opens(const std::string& trace, const std::string& folder);

// The lines of a run's console that say a file was opened at a step but not
// claimed before the first (gridio/output_files.h).
std::vector<std::string> unclaimed_file_warnings(const std::string& console);

}  // namespace testsupport
