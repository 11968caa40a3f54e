// [LayeredSnowModel] and [LayeredSnowProperties] from arbitrary bytes, read
// and set up over an unsaturated zone of a valid [unsatzon_model] and
// [heat_transfer] on a 2 x 2 model with a three-layer soil type. The zone is
// made once per process (its set-up was most of an input's time) and the snow
// released after each input. A thrown int is a normal outcome; a crash, a
// hang or a read outside a buffer is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

std::string head() {
    std::string t = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n3\n";
    for (int i = 0; i < 16; ++i) t += "s.stat 0\n";
    for (int i = 0; i < 24; ++i) t += "g.asc\n0\n";
    t += "0 0\nqb.txt\nth.txt\nhh.txt\not.txt\netr.txt\nif.txt\n1\n2\n3\n0.1\n4\n0.5\n0.2\n0\nstorage.txt\n";
    return t + "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
               "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\nt.txt\nt.stat 0\nt.stk\n0\nthaw.asc\n0\nse.stk\n0\n"
               // The harness binds lake codes, so the lake section must be there.
               "[lake_model]\n0\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzing::process_file("unsatzon.ctl");
    static unsatzonmodellklasse* const model = [] {
        const std::string sections = head();
        return fuzzing::write_control(path, sections.c_str(), nullptr, 0) ? fuzzing::kept_unsatzon(path) : nullptr;
    }();
    if (!model) return 0;
    // Only the snow sections are read from here on.
    if (!fuzzing::write_control(path, "", data, size)) return 0;
    fuzzing::process_log();
    try {
        if (model->ReadLayeredSnowModel()) model->SetUpLayeredSnow();
    } catch (int) {
    }
    model->ReleaseLayeredSnow();
    return 0;
}
