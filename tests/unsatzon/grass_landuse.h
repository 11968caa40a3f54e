#pragma once
// One land-use entry with roots evenly spread, for tests that run whole sub-steps.
#include <cstdio>
#include <memory>
#include <string>

#include "tables/parameter_tables.h"
#include "tests/radiation_et/small_catchment.h"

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

}  // namespace unsattest
