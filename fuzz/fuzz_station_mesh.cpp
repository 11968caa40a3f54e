// Station files of any content under the methods that build on the station
// layout at every step or once: the regression fitted to the stations
// (methods 10, 11) and the splines on the station mesh (methods 7, 8). The
// first byte picks the method.
#include "fuzz/meteo_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kMethods[] = {7, 8, 10, 11};
    const int method = size > 0 ? kMethods[data[0] % 4] : 7;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const size_t length = size > 0 ? size - 1 : 0;
    meteofuzz::write("stations.txt", body, length);
    std::string text = meteofuzz::section(method, method >= 10 ? "150 300 50 0 20 -0.0065" : "none");
    if (method == 8) {  // the second file is the same one
        const std::string file = meteofuzz::folder() + "/stations.txt";
        text.insert(text.find(file) + file.size() + 1, file + "\n");
    }
    meteofuzz::write("run.ctl.intern", text);
    meteofuzz::run_input(8);
    return 0;
}
