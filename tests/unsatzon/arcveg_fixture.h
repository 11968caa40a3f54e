/*
 * Builds a small catchment on which the vegetation core can be set up. ArcVegCatchment's
 * constructor installs a soil table with ArcVeg keys, a land-use table written to a file and read
 * back, and one multilayer land-use entry. It also adds each layer's grids plus the temperature,
 * snow, inundation and ice-wedge grids. A test changes `items` or `u.section` after construction
 * and then calls Make, which turns the heat-transfer and ArcVeg sections into text and builds the
 * module.
 */
#pragma once
// A catchment for the vegetation core: five land-use layers with their grids,
// the ArcVeg grids, snow and inundation, heat transfer on and an
// "[ArcVegIntegration]" section whose items a test changes.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tests/unsatzon/unsatzon_test_support.h"

namespace unsattest {

// Builds the heat-transfer section: four switch lines, the 19 values below in order, then file
// names, each followed by a flag line.
inline std::string heat_transfer_on() {
    // LowBoundBase .. NFactorThawing
    const char* const values[] = {"10", "-0.006", "800", "1500", "0.58", "1e-10", "0.56", "2.33", "4187", "1940",
                                  "2090", "334000", "1000", "1.22", "0.5", "60", "1800", "0.9", "1.1"};
    std::string t = "[heat_transfer]\n1\n1\n0\n0\n";
    for (const char* v : values) t += std::string(v) + "\n";
    return t + "temperature.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\nse.stk\n0\n";
}

// The ArcVeg items, with defaults a test may override before Make. The season tests use start and
// end as days of the year.
struct ArcVegItems {
    int start = 10, end = 250, wait = 7;
    int zones = 1, pgps = 5;
    std::string nmin = "0.1 0.05 0.05 0.05 0.05";  // one line per zone
    int climate = 1, landuseLayer = 2, layerCount = 2;
    double dryDensity = 500.0;

    // Builds the lines in a fixed order. With the defaults, the text begins
    // "[ArcVegIntegration]\n1\n10\n250\n7\n1 5\n0.1 0.05 0.05 0.05 0.05\n1\n2\n2\n500.000000\n".
    // Twelve file names follow, each with a "0" line.
    std::string text() const {
        std::string t = "[ArcVegIntegration]\n1\n" + std::to_string(start) + "\n" + std::to_string(end) + "\n" +
                        std::to_string(wait) + "\n" + std::to_string(zones) + " " + std::to_string(pgps) + "\n";
        // The same nmin line is repeated for every zone, so raising `zones` to 8 writes eight
        // identical lines.
        for (int z = 1; z <= zones; ++z) t += nmin + "\n";
        t += std::to_string(climate) + "\n" + std::to_string(landuseLayer) + "\n" + std::to_string(layerCount) +
             "\n" + std::to_string(dryDensity) + "\n";
        for (const char* f : {"ice.stk", "gdd.asc", "inmax.asc", "inhlp.stk", "tdavg.asc", "indavg.asc",
                              "snowfree.asc", "pgp.asc", "inscal.stk", "nmin.stk", "nmintot.asc", "son.asc"})
            t += std::string(f) + "\n0\n";
        return t;
    }
};

// Entry l is the plant type of layer l; bodies[l - 1] holds its ArcVeg keys (none when missing).
inline std::unique_ptr<LanduseTable> arcveg_landuses(SmallCatchment& c, const std::vector<std::string>& bodies,
                                                     int entries) {
    // Every entry gets the same phenology block; the ArcVeg body is appended only while l is
    // within `bodies`.
    std::string text = std::to_string(entries) + "\n";
    for (int l = 1; l <= entries; ++l)
        text += std::to_string(l) + " plant" + std::to_string(l) +
                " method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;\n"
                " JulDays = 60 120 200 300;\n Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n"
                " Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n AltDep = 0 0 0 0;\n" +
                (l <= static_cast<int>(bodies.size()) ? bodies[static_cast<size_t>(l - 1)] : "") + "\n}\n";
    const std::string path = c.dir.file("arcveg_landuse.txt");
    testsupport::write_file(path, text);
    std::FILE* f = std::fopen(path.c_str(), "r");
    // The table is parsed from the written file, and ownership passes to the caller; the file is
    // closed after parsing.
    auto table = read_landuse_section(f, c.log, 2);
    std::fclose(f);
    return table;
}

struct ArcVegCatchment {
    ArcVegCatchment(int nrows = 2, int ncols = 3, int layers = 4, double thickness = 0.1, int landuseLayers = 5,
                    const std::vector<std::string>& landuseBodies = {})
        : u(nrows, ncols, layers, thickness) {
        u.soil = loam_table(u.c.log, layers, thickness, "isArcVegType = 1; DryThermalConduct = 0.3;");
        u.c.settings.soilTable = u.soil.get();
        // At least six entries are written, even for fewer layers, so every entry a test fills
        // through `all` exists.
        landuses = arcveg_landuses(u.c, landuseBodies, std::max(landuseLayers, 6));
        u.c.settings.landuseTable = landuses.get();
        // Only entry 1 is filled; entry 0 stays default.
        layersTable.entries.resize(2);
        MultilayerLanduseType& e = layersTable.entries[1];
        // All four counts follow `landuseLayers`, so a four-layer catchment is one that the set-up
        // refuses with code 1400.
        e.LayerCount = e.FractionCount = e.BiomassCount = e.RetransCount = landuseLayers;
        u.c.settings.multilayerLanduseTable = &layersTable;
        for (int l = 1; l <= landuseLayers; ++l) {
            const std::string n = std::to_string(l);
            // Layer l's land-use grid holds l, so layer l uses table entry l and therefore
            // bodies[l - 1].
            if (l > 1) {  // layer 1 comes with the catchment
                u.c.Add("landuse" + n, static_cast<double>(l));
                for (const char* name : {"vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
                                         "SurfaceIntercepResistance", "RoughnessLength"})
                    u.c.Add(name + n, 1.0);
                u.c.Add("root_depth" + n, 0.25);
                u.c.Add("pot_transpiration" + n, 0.0);
                u.c.Add("real_transpiration" + n, 0.0);
            }
            // Each layer covers 0.2 of a cell, so with five layers the fractions add up to 1.
            u.c.Add("ArcVeg_Fraction_" + n, 0.2);
            u.c.Add("ArcVeg_Biomass_" + n, 0.0);
            u.c.Add("ArcVeg_Retrans_" + n, 0.0);
        }
        u.c.Add("temperature", 0.0);
        u.c.Add("snow_storage_total", 0.0);
        u.c.Add("SurfStorSiltingUp", 0.0);
        u.c.Add("IceWedgeUpperDepth", -9999.0);
        u.c.Add("IceWedgeLowerDepth", -9999.0);
        u.section.iniGwLevel = "100";
    }
    int Make() {
        // The tail is built here rather than in the constructor, so item changes made before Make
        // take effect.
        u.section.tail = heat_transfer_on() + items.text();
        return u.Make();
    }
    double** G(const std::string& name) { return u.Grid(name); }
    // Uses the same grid names the constructor adds, so l must lie between 1 and the layer count.
    double** Biomass(int l) { return u.Grid("ArcVeg_Biomass_" + std::to_string(l)); }
    double** Retrans(int l) { return u.Grid("ArcVeg_Retrans_" + std::to_string(l)); }

    UnsatCatchment u;
    // The settings keep raw pointers to `landuses` and `layersTable`, so both must live as long as
    // the module built from `u`.
    std::unique_ptr<LanduseTable> landuses;
    MultilayerLanduseTable layersTable;
    ArcVegItems items;
};

}  // namespace unsattest
