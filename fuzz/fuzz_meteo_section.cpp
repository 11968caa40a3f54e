// The control section of a meteorological input, whatever it holds; its
// station file is a small valid one.
#include "fuzz/meteo_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool stationsWritten = false;
    if (!stationsWritten) {
        meteofuzz::write("stations.txt",
                         "t\nYY MM DD HH 100 300\nYY MM DD HH 50 350\nYY MM DD HH 50 350\nn\n"
                         "2000 1 1 0 1 2\n2000 1 1 1 3 4\n");
        stationsWritten = true;
        // relative names in the section point into the folder
        if (chdir(meteofuzz::folder().c_str()) != 0) return 0;
    }
    std::string text = "[input]\n";
    text.append(reinterpret_cast<const char*>(data), size);
    meteofuzz::write("run.ctl.intern", text);
    meteofuzz::run_input(3);
    return 0;
}
