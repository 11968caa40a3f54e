// [unsatzon_model] and the sections read after it from arbitrary bytes, over
// a 2 x 2 model with a three-layer soil type and every grid the set-up binds
// (lakes, drainage, ponding and irrigation codes included). A thrown int is a
// normal outcome; a crash, a hang or a read outside a buffer is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::process_file("unsatzon.ctl");
    if (!fuzzing::write_control(path, "[unsatzon_model]\n1\n60\n", data, size)) return 0;
    fuzzing::make_unsatzon(path);
    return 0;
}
