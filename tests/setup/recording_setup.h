#pragma once
// The set-up with its grid output recorded: which entry was written with
// which units digit, in order. Files are written only when asked for.
#include <vector>

#include "setup/defaultini.h"

class RecordingSetup : public defaultini {
public:
    using defaultini::defaultini;

    struct Output {
        int entry;
        int units;
    };
    std::vector<Output> outputs;
    bool writeFiles = false;

    void WriteGridOutput(int index, int regionMask, int suppressPeriods) override {
        outputs.push_back({index, (*gridTable)[index].units});
        if (writeFiles) defaultini::WriteGridOutput(index, regionMask, suppressPeriods);
    }
};
