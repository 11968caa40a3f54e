// The set-up's whole load on a control file next to the grids of the minimal
// example: every section reader of the load, the grids and tables they name.
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gridio/statistic_table.h"
#include "setup/defaultini.h"

namespace {

// Grid output is the grid writer's business, fuzzed elsewhere.
class QuietSetup : public defaultini {
public:
    using defaultini::defaultini;
    void WriteGridOutput(int, int, int) override {}
};

// The example's grids in the scratch folder, which becomes the working folder.
void prepare_folder() {
    static bool done = false;
    if (done) return;
    done = true;
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(std::string(TARNU_SOURCE_DIR) + "/examples/minimal"))
        if (entry.path().extension() == ".asc")
            fs::copy_file(entry.path(), fuzzing::scratch_file(entry.path().filename().string()),
                          fs::copy_options::overwrite_existing);
    if (chdir(fuzzing::scratch_dir().c_str()) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Names in the control file decide where files are written: only plain
    // names, so everything stays in the scratch folder.
    if (text.find_first_of("/~") != std::string::npos) return -1;
    prepare_folder();
    const std::string controlFile = fuzzing::write_input("run.ctl", data, size);
    DiagnosticsLog& log = fuzzing::quiet_log();
    auto grids = make_grid_table();
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    int status = 0;
    std::unique_ptr<QuietSetup> setup;
    try {
        setup = std::make_unique<QuietSetup>(status, log, controlFile, statistics.data(), kStatisticTableUsable, 2,
                                             grids.get());
    } catch (int) {
        return 0;
    }
    bool done = false;
    try {
        for (int step = 0; !done && step < 40; ++step) setup->LoadStep(done);
    } catch (int) {
    }
    try {
        setup->Cleanup();
    } catch (int) {
    }
    return 0;
}
