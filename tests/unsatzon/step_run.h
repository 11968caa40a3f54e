#pragma once
// A small catchment whose unsaturated zone runs whole steps, with a grass land
// use whose roots take water: the frame of the step and balance tests.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tables/parameter_tables.h"
#include "tables/landuse_table.h"
#include "tests/support/test_support.h"
#include "tests/unsatzon/unsatzon_test_support.h"

namespace unsattest {

// Entry 1: roots spread evenly, stress below 3.45 m suction.
inline std::unique_ptr<LanduseTable> root_table(SmallCatchment& c) {
    const std::string body =
        " method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;\n"
        " JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n"
        " Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n}\n";
    const std::string path = c.dir.file("landuse.txt");
    testsupport::write_file(path, "1\n1 grass" + body);
    std::FILE* f = std::fopen(path.c_str(), "r");
    auto table = read_landuse_section(f, c.log, 2);
    std::fclose(f);
    return table;
}

// A catchment whose module runs whole steps.
struct StepRun {
    StepRun(int nrows, int ncols, int layers = 10, double thickness = 0.1,
            const std::function<void(StepRun&)>& before = nullptr)
        : u(nrows, ncols, layers, thickness) {
        landuse = root_table(u.c);
        u.c.settings.landuseTable = landuse.get();
        u.c.Add("precipitation", 0.0);
        u.section.tail = "[unsatzon_tuning]\nmax_error = 1e-6\nmax_iterations = 100\n";
        if (before) before(*this);
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        if (made != 0) return;
        m = u.module.get();
        // As the application does: the flow-time zones and runoff arrays before the first step.
        unsigned int tracerError = 0;
        m->InitTracers(tracerError, 0, nullptr, nullptr, 0);
        double** p = u.Grid("precipitation");
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) p[r][c] = rain;
    }
    void Step(int hour = 1) {
        const StepDate d{0, hour, 1, 6, 2020};
        m->BeginStep(d, 0);
        for (int j = 1; j <= u.subSteps; ++j) m->RunSubStep(d, j);
        m->EndStep(d, 0);
    }
    // Water of the column, mm.
    double Water(int r, int c) {
        const SoilType& t = (*u.soil)[1];
        double s = 0.0;
        for (int k = 1; k <= m->config.maxLayerCount; ++k)
            s += m->outputs.theta[r][c][k] * t.thickness[static_cast<size_t>(k)];
        return 1000.0 * s;
    }
    double** G(const std::string& name) { return u.Grid(name); }

    UnsatCatchment u;
    double rain = 0.0;  // mm per step on every cell
    std::unique_ptr<LanduseTable> landuse;
    std::unique_ptr<InFolder> here;
    int made = -1;
    unsatzonmodellklasse* m = nullptr;
};

}  // namespace unsattest
