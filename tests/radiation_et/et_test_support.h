/*
 * Builds the text of the "[evapotranspiration]" section from fields that a test may change, fills
 * a catchment with the grids a cell with one or more layers reads, and constructs the module.
 * make_et hands the module to an owner that runs Cleanup before delete. et_failure builds it
 * inside a try block and returns the thrown int, or 0. Both pass the catchment's log, settings and
 * table to the constructor, so the section and the grids must be in place first.
 */
#pragma once
// The "[evapotranspiration]" section and the grids of a one-layer cell, with
// switches for the parts a test changes.
#include <functional>
#include <memory>
#include <string>

#include "radiation_et/verdunstungsmodellklasse.h"
#include "tables/multilayer_landuse.h"
#include "tests/radiation_et/small_catchment.h"

namespace radtest {

struct EtSection {
    int on = 1;
    int step = 1440;
    int method = 1;
    std::string pec = "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2";
    std::string fh = "0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2";
    std::string fk = "1.0";
    std::string etpName = "etp.asc";
    std::string radiationPolynomial = "0.23 0.33 0.34 0.10";
    std::string sunshinePolynomial = "0.072 -0.808 1.749 -0.239";
    std::string transmissivity = "0.7 0.1";
    std::string heightScale = "1000";
    std::string amplitudes = "8 8 8 8 8 8 8 8 8 8 8 8";
    std::string split = "0.6 0.1";
    std::string cloudinessLine = "cloud.stat 0";
    std::string hamonLine = "HamonCorrectionOpenWater = 1.0";
    std::string tail;  // further sections

    // Lines come out in a fixed order; the output file names and their flags between etpName and
    // the radiation polynomial cannot be changed, and tail follows the Hamon line.
    std::string text() const {
        return "[evapotranspiration]\n" + std::to_string(on) + "  # flow control\n" + std::to_string(step) +
               "  # minutes\n" + std::to_string(method) + "  # method\n" + pec + "\n" + fh + "\n" + fk +
               "\n" + etpName + "\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\nevr.asc\n0\n"
               "evr.stat 0\nesnow.asc\n0\nesnow.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n" +
               radiationPolynomial + "  # a0..a3\n" + sunshinePolynomial + "  # CS0..CS3\n" + transmissivity +
               "\n" + heightScale + "\n" + amplitudes + "\n" + split + "  # day share\n" + cloudinessLine + "\n" +
               hamonLine + "\n" + tail;
    }
};

// Everything a one-layer Penman-Monteith cell may read.
// A multilayer table of one type with the given number of layers.
inline MultilayerLanduseTable layered_table(int layers) {
    MultilayerLanduseTable t;
    // Two entries, so that land-use code 1 can be indexed directly.
    t.entries.resize(2);
    t.entries[1].LayerCount = layers;
    return t;
}

// Layer grids carry the layer number 1..layers as a suffix; an unsuffixed "landuse" grid is added
// only when there is more than one layer.
inline void add_cell_grids(SmallCatchment& c, int layers = 1) {
    c.Add("[elevation_model]", 0.0, 2);
    c.Add("temperature", 15.0);
    c.Add("temperature_night", 10.0);
    if (layers > 1) c.Add("landuse", 1.0);
    for (int n = 1; n <= layers; ++n) {
        const std::string k = std::to_string(n);
        c.Add("landuse" + k, 1.0);
        c.Add("leaf_area_index" + k, 3.0);
        c.Add("root_depth" + k, 0.5);
        c.Add("vegetation_coverage_degree" + k, 0.6);
        c.Add("SurfaceCanopyResistance" + k, 70.0);
        c.Add("SurfaceIntercepResistance" + k, 10.0);
        c.Add("RoughnessLength" + k, 0.1);
    }
    c.Add("wind_speed", 2.0);
    c.Add("SurfaceEvaporationResistance", 100.0);
    c.Add("albedo", 0.2);
    c.Add("global_radiation", 5000.0);
    c.Add("sunshine_duration", 0.5);
    c.Add("air_humidity", 0.6);
    c.Add("temperature_14", 20.0);
    c.Add("air_humidity_14", 0.5);
}

using EtModule = std::unique_ptr<verdunstungsmodellklasse, std::function<void(verdunstungsmodellklasse*)>>;

inline EtModule make_et(SmallCatchment& c) {
    int error = -1;
    auto* m = new verdunstungsmodellklasse(error, "evapotranspiration", c.log, c.settings, c.table.get(),
                                           c.statistics.data(), kStatisticTableUsable);
    // The deleter runs Cleanup before delete, so the module's grids are released on every path out
    // of a test.
    return EtModule(m, [](verdunstungsmodellklasse* p) {
        p->Cleanup();
        delete p;
    });
}

// The code a construction stops with, 0 when it does not.
inline int et_failure(SmallCatchment& c) {
    int error = -1;
    try {
        // No statistics table is given here; ReadLakeSection is also called, so a stop while
        // reading the lake section is returned too.
        verdunstungsmodellklasse m(error, "evapotranspiration", c.log, c.settings, c.table.get(), nullptr, 0);
        m.ReadLakeSection("[lake_model]");
        m.Cleanup();
        return 0;
    } catch (int code) {
        return code;
    }
}

}  // namespace radtest
