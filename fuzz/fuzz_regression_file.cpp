// Regression files of any content, text or binary, under methods 2 and 3.
#include "fuzz/meteo_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool stationsWritten = false;
    // Written once per process; every input reuses the same three hourly records.
    if (!stationsWritten) {
        meteofuzz::write("stations.txt",
                         "t\nYY MM DD HH 100 300\nYY MM DD HH 50 350\nYY MM DD HH 50 350\nn\n"
                         "2000 1 1 0 1 2\n2000 1 1 1 3 4\n2000 1 1 2 5 6\n");
        stationsWritten = true;
    }
    // The lowest bit of the first byte picks the method: 0x41 gives 3, 0x40 or an empty input
    // gives 2.
    const int method = size > 0 && (data[0] & 1) ? 3 : 2;
    meteofuzz::write("regression.txt", data, size);
    meteofuzz::write("run.ctl.intern", meteofuzz::section(method, meteofuzz::folder() + "/regression.txt"));
    meteofuzz::run_input(8);
    return 0;
}
