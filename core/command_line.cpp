#include "core/command_line.h"

#include <cstring>

#include "core/diagnostics_log.h"

int diag_level_from_name(const std::string& value) {
    std::string v = value;
    for (char& c : v)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (v == "FATAL") return 0;
    if (v == "ERROR") return 1;
    if (v == "WARNING") return 2;
    if (v == "INFO") return 3;
    return 4;
}

CommandLine classify_arguments(int argc, char** argv) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-diaglevel:", 11) == 0) {
            cl.threshold = diag_level_from_name(a + 11);
        } else if (std::strncmp(a, "-diagfile:", 10) == 0) {
            cl.diagFile = a + 10;
        } else if (std::strncmp(a, "-mode:", 6) == 0) {
            cl.routingOnly = true;
        } else if (std::strstr(a, "-dumpmode") || std::strstr(a, "-closeAfterDump") ||
                   std::strstr(a, "-repairAfterDump")) {
            // dump options are read by the application
        } else {
            cl.controlFileArguments.push_back(i);
        }
    }
    return cl;
}

void write_banner(DiagnosticsLog& log, const std::string& versionText) {
    std::string version;
    for (char c : versionText)
        if (c != '$') version += c;
    log << std::string(76, '-').c_str() << "[end-entry]";
    log << "Tarnu-Obl (OpenMP) " << "[end-entry]";
    log << "64-bit Version on Linux " << "[end-entry]";
    log << "Version: " << version << "[end-entry]";
}

void write_usage(DiagnosticsLog& log) {
    log << "FATAL: \nusage: tarnuvz[o]<32|64>|tarnumpi64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
           "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
           "[-closeAfterDump|-repairAfterDump]]\n"
        << "[end-entry]";
    log << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Varivazu approach "
           "only) leave the expected range, a dumpfile is written containing the actual internal registers (can be "
           "used for debugging) "
        << "\n-closeAfterDump: Tarnu stops the program execution immediately (usefull to prevent the hard disk from "
           "being filled up with dumpfiles)"
        << "\n-repairAfterDump: let Tarnu try to repair the unexpected results, e.g. a soil temperature that is "
           "higher or lower than that of both neighboring soil layers will be set to the maxumum/minimum of the "
           "neighboring layers etc. Although the error is repaired it may well happen that the hard disk is "
           "flooded with other dump files."
        << "[end-entry]";
}
