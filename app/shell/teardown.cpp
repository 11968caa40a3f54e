/*
 * Tears down the meteorological inputs from count down to 1, cleanups before deletions, each
 * guarded against a list shorter than count. Index 0 is never cleaned up or deleted, only dropped
 * when the lists are emptied.
 */
#include "app/shell/teardown.h"

#include "meteo/meteointerpol.h"

void cleanup_meteo_inputs(std::vector<meteointerpol*>& inputs, std::vector<std::string>& names, int count) {
    for (int i = count; i >= 1; --i) {
        if (static_cast<size_t>(i) < inputs.size()) shell::cleanup(inputs[i]);
        if (static_cast<size_t>(i) < names.size()) names[i].clear();
    }
    names.clear();
}

void delete_meteo_inputs(std::vector<meteointerpol*>& inputs, int& count) {
    for (int i = count; i >= 1; --i)
        if (static_cast<size_t>(i) < inputs.size()) shell::destroy(inputs[i]);
    inputs.clear();
    count = 0;
}
