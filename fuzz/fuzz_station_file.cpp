// Station files of any content, read by every station method and by the grid
// list of ready-made grids; the first byte picks the method.
#include "fuzz/meteo_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kMethods[] = {1, 4, 5, 6, 9, 12};
    const int method = size > 0 ? kMethods[data[0] % 6] : 1;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const size_t length = size > 0 ? size - 1 : 0;
    meteofuzz::write("stations.txt", body, length);
    std::string text = meteofuzz::section(method, method == 9    ? "8.9e-5 0.077 127 6e-6 0.098"
                                                  : method == 12 ? "-0.0065 1000 0.002 P-type"
                                                                 : "none");
    if (method == 6) {  // the second file is the same one
        const std::string file = meteofuzz::folder() + "/stations.txt";
        text.insert(text.find(file) + file.size() + 1, file + "\n");
    }
    meteofuzz::write("run.ctl.intern", text);
    meteofuzz::run_input(8);
    return 0;
}
