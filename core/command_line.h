#pragma once
// Classification of the program arguments shared by both builds.
#include <string>
#include <vector>

class DiagnosticsLog;

// A "-diagfile:" or "-diaglevel:" that a later one of its kind overrides.
struct OverriddenSwitch {
    const char* kind;     // "-diagfile:"
    const char* gives;    // "the diagnostics file"
    std::string ignored;  // the argument as given
    std::string taken;    // the last one of its kind
};

struct CommandLine {
    int threshold = 4;                     // "-diaglevel:" (last one wins)
    std::string diagFile;                  // "-diagfile:" (last one wins), empty: default name
    bool routingOnly = false;              // "-mode:"
    std::vector<int> controlFileArguments; // positions of the control files, in order
    std::vector<OverriddenSwitch> overridden;  // in the order of the command line
};

CommandLine classify_arguments(int argc, char** argv);
// Every "-diagfile:" and "-diaglevel:" argument that a later one overrides.
std::vector<OverriddenSwitch> overridden_switches(int argc, char** argv);
// A WARNING entry for each, once the log exists: the user who gave two
// learns which one counts. `runAsControlFile`: the program runs the
// overridden one as a control file (the TOPMODEL build).
void warn_overridden_switches(DiagnosticsLog& log, const std::vector<OverriddenSwitch>& overridden,
                              bool runAsControlFile);
// FATAL 0 ... INFO 3, anything else 4; the value is upper-cased (a to z only).
int diag_level_from_name(const std::string& value);
// The four banner entries; versionText has its '$' characters removed.
void write_banner(DiagnosticsLog& log, const std::string& versionText);
// The usage entries written when the program gets no argument at all.
void write_usage(DiagnosticsLog& log);
