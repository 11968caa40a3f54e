/*
 * Builds what an interzeptionsmodellklasse reads in tests. InterceptionSection renders the
 * section's control text from a few fields. capacity_table writes a two-entry land-use file and
 * reads it back. add_interception_grids and add_canopy_grids register the cell grids.
 * make_interception and interception_failure construct the model. Tests must set the grids and the
 * control text first, since construction reads both. The deleter from make_interception calls
 * Cleanup before delete.
 */
#pragma once
// The "[interception_model]" section, the grids a cell of it reads and a
// land-use table with and without an interception capacity.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "radiation_et/interzeptionsmodellklasse.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tests/radiation_et/small_catchment.h"

namespace radtest {

struct InterceptionSection {
    int on = 1;
    int step = 1440;
    int method = 1;
    int statCode = 0;
    double maxWater = 0.3;
    int readGrids = 0;
    std::string storageName = "si.asc";
    double minLai = 0.5, minZ0 = 0.1, laiScale = 1.0;
    std::string arcVeg;  // a further section, e.g. "[ArcVegIntegration]\n1\n"
    std::string folder;  // put in front of the grid file names

    // Each output grid is written as three lines: its file name, a 0, and a statistics name
    // carrying statCode. `folder` prefixes only the grid file names, so state grids can be read
    // from a chosen directory.
    std::string text() const {
        const std::string code = std::to_string(statCode);
        std::string t = "[interception_model]\n" + std::to_string(on) + "\n" + std::to_string(step) + "\n" +
                        std::to_string(method) + "\ntf.asc\n0\ntf.stat " + code + "\nei.asc\n0\nei.stat " + code +
                        "\n" + folder + storageName + "\n0\nsi.stat " + code + "\n" + std::to_string(maxWater) + "\n" +
                        std::to_string(readGrids) + "\n";
        const char* canopy[] = {"sct", "scrh", "scrad", "scwind", "scload", "scage",
                                "scalb", "scsub", "scsnow", "scliq"};
        // Methods above 20 add the ten canopy grids and the three canopy numbers; methods above 30
        // also add the four energy-balance grids, so method 31 writes fourteen extra grids.
        if (method > 20) {
            for (const char* n : canopy)
                t += folder + n + ".asc\n0\n" + n + ".stat " + code + "\n";
            t += std::to_string(minLai) + "\n" + std::to_string(minZ0) + "\n" + std::to_string(laiScale) + "\n";
        }
        if (method > 30)
            for (const char* n : {"ceb", "cebt", "cebold", "cebdummy"})
                t += folder + n + ".asc\n0\n" + n + ".stat " + code + "\n";
        return t + arcVeg;
    }
};

// Entry 1 with capacity 0.4 mm per unit LAI, entry 2 without one.
inline std::unique_ptr<LanduseTable> capacity_table(SmallCatchment& c) {
    const std::string body =
        " method VariableDayCount {\n RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n JulDays = 60 120 200 300;\n"
        " Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n"
        " Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n";
    const std::string path = c.dir.file("landuse.txt");
    // Both entries share the same body, and only entry 1 (forest) adds IntercepCap 0.4, e.g. a
    // capacity of 2 mm at LAI 5.
    testsupport::write_file(path, "2\n1 forest" + body + " IntercepCap = 0.4;\n}\n2 meadow" + body + "}\n");
    std::FILE* f = std::fopen(path.c_str(), "r");
    auto table = read_landuse_section(f, c.log, 2);
    std::fclose(f);
    return table;
}

// The grids of `layers` land-use layers of entry 1 and the evapotranspiration outputs.
inline void add_interception_grids(SmallCatchment& c, int layers = 1) {
    c.Add("[elevation_model]", 300.0, 2);
    // Land-use inputs are numbered from layer 1, while the evapotranspiration outputs below start
    // at layer 0, one more than the number of layers.
    for (int k = 1; k <= layers; ++k) {
        const std::string s = std::to_string(k);
        c.Add("landuse" + s, 1.0);
        c.Add("leaf_area_index" + s, 5.0);
        c.Add("vegetation_coverage_degree" + s, 0.8);
        c.Add("RoughnessLength" + s, 1.0);
        c.Add("SurfaceCanopyResistance" + s, 70.0);
        c.Add("SurfaceIntercepResistance" + s, 10.0);
    }
    for (int k = 0; k <= layers; ++k) {
        const std::string s = std::to_string(k);
        c.Add("pot_transpiration" + s, 1.0);
        c.Add("potential_InterceptionEvap" + s, 0.5);
        c.Add("real_transpiration" + s, 0.0);
    }
    c.Add("precipitation", 5.0);
}

inline void add_canopy_grids(SmallCatchment& c, bool energyBalance) {
    c.Add("temperature", -2.0);
    c.Add("AspectCorrectedGlobalRadiation", 200.0);
    c.Add("wind_speed", 2.0);
    c.Add("air_humidity", 0.8);
    c.Add("cloudiness", 0.5);
    if (energyBalance) {
        c.Add("albedo", 0.8);
        c.Add("snow_storage_total", 50.0);
        c.Add("surftemp", 270.0);
    }
}

using InterceptionModule =
    std::unique_ptr<interzeptionsmodellklasse, std::function<void(interzeptionsmodellklasse*)>>;

inline InterceptionModule make_interception(SmallCatchment& c) {
    int error = -1;
    auto* m = new interzeptionsmodellklasse(error, "interception_model", c.log, c.settings, c.table.get(),
                                            c.statistics.data(), kStatisticTableUsable);
    // The deleter runs Cleanup before delete, so a module leaving scope releases what Cleanup
    // handles as well as the object itself.
    return InterceptionModule(m, [](interzeptionsmodellklasse* p) {
        p->Cleanup();
        delete p;
    });
}

// The code a construction stops with (the error out-parameter must agree), 0 when it does not.
inline int interception_failure(SmallCatchment& c) {
    int error = -1;
    try {
        // No statistics table is passed here, since only the construction's outcome matters.
        interzeptionsmodellklasse m(error, "interception_model", c.log, c.settings, c.table.get(), nullptr, 0);
        m.Cleanup();
        return 0;
    } catch (int code) {
        // A thrown code that differs from the out-parameter comes back negated; e.g. throw 17 with
        // error 17 gives 17, but with error still -1 it gives -17, so a plain comparison with the
        // code fails.
        return error == code ? code : -code;
    }
}

// A step on day d of January 2020: a whole day by default (hour 24), or the given hour.
inline StepDate day(long d, long hour = 24) { return StepDate{0, hour, d, 1, 2020}; }

}  // namespace radtest
