// [SiltingUpModel] from its method line on, from arbitrary bytes, over 2 x 2
// arable cells in rain; a model that comes up runs two steps, so the
// statements of method 3 are evaluated too. A thrown int is a normal
// outcome; a crash, a hang or a read outside a buffer is not.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "processes/siltingupclass.h"
#include "tables/landuse_table.h"
#include "tables/soil_table.h"
#include "tests/support/scratch.h"

namespace {

const LanduseTable& arable(DiagnosticsLog& log) {
    static const std::unique_ptr<LanduseTable> table = [&] {
        std::FILE* f = testsupport::scratch_file();
        std::fputs("1\n1 arable method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
                   "JulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1;\n"
                   "Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5; RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\n"
                   "SoilTillage = 14 280; SR_ResidCovrg = 0.2 0.2 0.2 0.2;\n}\n",
                   f);
        std::rewind(f);
        std::unique_ptr<LanduseTable> t = read_landuse_section(f, log, 2);
        std::fclose(f);
        return t;
    }();
    return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiagnosticsLog& log = fuzzing::process_log();
    const std::string path = fuzzing::process_file("siltingup.ctl");
    if (!fuzzing::write_control(path, "[SiltingUpModel]\n1\n60\n", data, size)) return 0;

    fuzzing::SmallModel cells(2, path);
    cells.Add("[zone_grid]", 1.0);
    cells.Add("[elevation_model]", 400.0);
    cells.Add("landuse1", 1.0);
    cells.Add("vegetation_coverage_degree1", 0.1);
    cells.Add("soil_types", 1.0);
    cells.Add("SurfStorSiltingUp", 0.0);
    cells.Add("precipitation", 12.0);
    cells.zones[0].code = cells.zones[1].code = 1.0;
    cells.settings.endDate = StepDate{0, 24, 1, 1, 2001};
    SoilTable soil;
    soil.entries.resize(2);
    cells.settings.soilTable = &soil;
    cells.settings.landuseTable = const_cast<LanduseTable*>(&arable(log));
    const std::string out = fuzzing::process_file("out_");
    cells.settings.defaultOutputDirectory = out.c_str();

    int error = 0;
    try {
        siltingupclass m(error, "SiltingUpModel", log, cells.settings, &cells.table, nullptr, 0);
        try {
            m.SelectWaterInput(false);
            m.RunStep(StepDate{0, 1, 15, 1, 2000});
            m.RunStep(StepDate{0, 2, 15, 1, 2000});
            m.FlushBuffers();
        } catch (int) {
        }
        m.Cleanup();
    } catch (int) {
    }
    std::remove(path.c_str());
    return 0;
}
