#pragma once
// Classification of the program arguments shared by both builds.
#include <string>
#include <vector>

class DiagnosticsLog;

struct CommandLine {
    int threshold = 4;                     // "-diaglevel:" (last one wins)
    std::string diagFile;                  // "-diagfile:" (last one wins), empty: default name
    bool routingOnly = false;              // "-mode:"
    std::vector<int> controlFileArguments; // positions of the control files, in order
};

CommandLine classify_arguments(int argc, char** argv);
// FATAL 0 ... INFO 3, anything else 4; the value is upper-cased (a to z only).
int diag_level_from_name(const std::string& value);
// The four banner entries; versionText has its '$' characters removed.
void write_banner(DiagnosticsLog& log, const std::string& versionText);
// The usage entries written when the program gets no argument at all.
void write_usage(DiagnosticsLog& log);
