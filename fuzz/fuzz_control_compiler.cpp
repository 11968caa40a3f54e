// The control-file compiler: symbols, comments, joined lines and line pieces.
#include "fuzz/fuzz_support.h"
#include "setup/control_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source = fuzzing::write_input("run.ctl", data, size);
    DiagnosticsLog& log = fuzzing::quiet_log();
    std::string target;
    try {
        compile_control_file(log, source, target);
    } catch (int) {
    }
    return 0;
}
