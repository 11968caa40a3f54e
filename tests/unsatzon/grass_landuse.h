#pragma once
// One land-use entry with roots evenly spread, for tests that run whole sub-steps.
#include <cstdio>
#include <memory>
#include <string>

#include "tables/parameter_tables.h"
#include "tests/radiation_et/small_catchment.h"
#include "tests/unsatzon/unsatzon_test_support.h"

namespace unsattest {

inline std::unique_ptr<LanduseTable> grass_landuse(radtest::SmallCatchment& c) {
    const std::string path = c.dir.file("landuse.txt");
    testsupport::write_file(path,
                            "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
                            "LimitReduWet = 0.5;\n JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 "
                            "60 70 80; LAI = 1 2 3 4;\n Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = "
                            "1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n}\n");
    std::FILE* f = std::fopen(path.c_str(), "r");
    auto table = read_landuse_section(f, c.log, 2);
    if (f) std::fclose(f);
    return table;
}

// A dry grass catchment whose module came up in the catchment's folder,
// without tracers; `m` is set only when `made` is 0.
struct GrassRun {
    explicit GrassRun(int nrows = 2, int ncols = 3) : u(nrows, ncols) {
        landuse = grass_landuse(u.c);
        u.c.settings.landuseTable = landuse.get();
        u.c.Add("precipitation", 0.0);
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        if (made != 0) return;
        m = u.module.get();
        unsigned int error = 0;
        m->InitTracers(error, 0, nullptr, nullptr, 0);
    }

    UnsatCatchment u;
    std::unique_ptr<LanduseTable> landuse;
    std::unique_ptr<InFolder> here;
    int made = -1;
    unsatzonmodellklasse* m = nullptr;
};

}  // namespace unsattest
