#pragma once
// The command line of the TOPMODEL build: only "-diaglevel:" and "-diagfile:"
// are options, and only the last of each is skipped; an earlier duplicate and
// every other argument ("-mode:routing" included) name control files.
#include <string>
#include <vector>

#include "core/command_line.h"

struct TopmodelOptions {
    int level = 4;                          // DEBUG, empty or unknown: 4
    std::string diagFile;                   // empty: the log's default name
    std::vector<int> controlFileArguments;  // argv positions, in order
    std::vector<OverriddenSwitch> overridden;  // the earlier duplicates, in order
};

TopmodelOptions scan_topmodel_options(int argc, char** argv);
