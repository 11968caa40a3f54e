/*
 * Takes the diagnostic level and file from the command line and lists every other argv position as
 * a control-file argument.
 */
#include "topmodel/topmodel_options.h"

#include <cstring>

#include "core/command_line.h"

TopmodelOptions scan_topmodel_options(int argc, char** argv) {
    TopmodelOptions o;
    int levelAt = 0;
    int fileAt = 0;
    for (int i = 1; i < argc; ++i) {
        // Each match overwrites the saved position, and the second loop excludes only that saved
        // index.
        if (std::strncmp(argv[i], "-diaglevel:", 11) == 0) {
            o.level = diag_level_from_name(argv[i] + 11);
            levelAt = i;
        } else if (std::strncmp(argv[i], "-diagfile:", 10) == 0) {
            o.diagFile = argv[i] + 10;
            fileAt = i;
        }
    }
    for (int i = 1; i < argc; ++i)
        if (i != levelAt && i != fileAt) o.controlFileArguments.push_back(i);
    o.overridden = overridden_switches(argc, argv);
    return o;
}
