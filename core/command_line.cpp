/*
 * Sorts the program arguments into diagnostics switches, a routing mode and control-file
 * positions. It also collects repeated diagnostics switches so that a warning can name the one
 * that counts. classify_arguments calls overridden_switches itself, and warn_overridden_switches
 * is called with that result once a log exists. write_banner and write_usage only emit fixed log
 * entries.
 */
#include "core/command_line.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/error.h"

// Unknown names, DEBUG among them, give 4, the same as CommandLine's default threshold; "Warning"
// upper-cases to WARNING and gives 2.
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

// Later switches overwrite earlier ones, so the last -diaglevel: or -diagfile: wins, and -mode:
// sets routingOnly whatever follows its colon. Dump options are matched anywhere inside an
// argument and skipped. Every other argument, counted from 1, is recorded as a control-file
// position.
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
    cl.overridden = overridden_switches(argc, argv);
    return cl;
}

// Each occurrence of a switch is paired with the last one of its kind. With -diagfile: at
// arguments 1, 3 and 5 the entries are (1,5) and (3,5), and argument 5 itself gives none.
std::vector<OverriddenSwitch> overridden_switches(int argc, char** argv) {
    struct Kind {
        const char* prefix;
        const char* gives;
    };
    const Kind kinds[] = {{"-diaglevel:", "the diagnostics level"}, {"-diagfile:", "the diagnostics file"}};
    std::vector<OverriddenSwitch> overridden;
    for (int i = 1; i < argc; ++i)
        for (const Kind& kind : kinds) {
            const std::size_t length = std::strlen(kind.prefix);
            if (std::strncmp(argv[i], kind.prefix, length) != 0) continue;
            int last = i;
            for (int j = i + 1; j < argc; ++j)
                if (std::strncmp(argv[j], kind.prefix, length) == 0) last = j;
            if (last != i) overridden.push_back({kind.prefix, kind.gives, argv[i], argv[last]});
            // An argument matches at most one prefix, so the remaining kinds need not be tried.
            break;
        }
    return overridden;
}

void warn_overridden_switches(DiagnosticsLog& log, const std::vector<OverriddenSwitch>& overridden,
                              bool runAsControlFile) {
    for (const OverriddenSwitch& o : overridden)
        log_entry(log, "WARNING: more than one ", o.kind, " switch: the last, ", o.taken, ", gives ", o.gives, "; ",
                  o.ignored, runAsControlFile ? " is run as a control file" : " is ignored");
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
