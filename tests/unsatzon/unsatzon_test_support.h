/*
 * Fixtures for tests of the unsaturated-zone module. UnsatSection renders an editable
 * "[unsatzon_model]" control section as text, and loam_table builds a soil table from a layered
 * soil block. UnsatCatchment adds the grids onto a SmallCatchment and builds the module in Make.
 * Make writes the section text into the control at the moment it is called, so a test must change
 * `section`, `irrigation` or `subSteps` before calling it. The free helpers catch thrown int
 * codes, compare results across OpenMP thread counts, and switch the working folder for the length
 * of a scope.
 */
#pragma once
// A small catchment for the unsaturated zone: the grids the module binds, a
// soil table of one layered type, and the "[unsatzon_model]" section with
// switches for the parts a test changes.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/parameter_tables.h"
#include "tests/radiation_et/small_catchment.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace unsattest {

using radtest::SmallCatchment;

// The fields are the values a test may change. text() writes each field where the section's read
// order expects it, so a field's position in the output is fixed by text(), not by its place in
// the struct.
struct UnsatSection {
    int on = 1;
    int step = 60;
    int method = 2;
    int surfaceWater = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    std::string iniGwLevel = "3";
    std::string statCode = "0";
    std::string controlPoint = "0 0";
    std::string codes = "1";
    std::vector<std::string> parameters = {"2", "3", "0.1", "4", "0.5", "0.2"};
    int readFlag = 0;
    std::string storage = "storage.txt";
    std::string minStep = "30";  // and what follows with method 3
    std::string tail;           // further sections

    std::string text() const {
        // Each value line is "value", three spaces, then the label. For example, on = 1 gives "1
        // flow control parameter for ".
        auto line = [](const std::string& v, const std::string& label) { return v + "   " + label + "\n"; };
        // The clay conductivity is always written as "1e-8"; no field changes it.
        std::string t = "[unsatzon_model]\n" + line(std::to_string(on), "flow control parameter for ") +
                        line(std::to_string(step), "time interval for ") +
                        line(std::to_string(method), "methode of") +
                        line(std::to_string(surfaceWater), "surface water interaction") +
                        line(std::to_string(pond), "pond") + line(std::to_string(drainage), "drainage") +
                        line(std::to_string(clay), "clay") + line("1e-8", "k_sat clay") +
                        line(iniGwLevel, "ini_gw_level");
        const char* stats[] = {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond",
                               "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
        // All 16 statistic files share the one code in statCode.
        for (const char* s : stats) t += std::string(s) + ".stat " + statCode + "\n";
        const char* grids[] = {"sb05", "sb1", "wurz", "theta", "hh",  "hgeo",  "qunten", "gwstand",
                               "gwtheta", "gwn", "gwlevel", "qdrain", "satt", "infex", "qd", "qi",
                               "deltagw", "gwin", "gwex", "pond", "uprise", "percol", "macro", "irrig"};
        // Each of the 24 grid names is followed by a line holding "0".
        for (const char* g : grids) t += std::string(g) + ".asc\n0\n";
        t += line(controlPoint, "control point");
        for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
            t += std::string(f) + "\n";
        t += codes + "\n";
        // Each parameter goes on a line of its own, in vector order.
        for (const std::string& p : parameters) t += p + "\n";
        t += line(std::to_string(readFlag), "read control parameter for storage grids for ");
        t += line(storage, "name of the storage content file ");
        // Only method 3 adds minStep and the substep statistic and grid lines, so minStep has no
        // effect for any other method.
        if (method == 3) t += minStep + "\nsubsteps.stat 0\nsubsteps.asc\n0\n";
        // `tail` goes after everything else, so any further sections follow this one in the
        // control text.
        return t + tail;
    }
};

// One soil type of `layers` layers of `thickness` m (loam).
inline std::unique_ptr<SoilTable> loam_table(DiagnosticsLog& log, int layers = 10, double thickness = 0.1,
                                             const std::string& extra = "") {
    auto table = std::make_unique<SoilTable>();
    // Two entries are made: entry 0 only gets a code and a layer count, while entry 1 is filled by
    // parsing the block text.
    table->entries.resize(2);
    table->entries[0].Code = 1;
    // `extra` is spliced in just before the closing brace, so a test can add settings to the
    // block. With the defaults the text holds "layers = 10" and "thickness = 0.100000", because
    // std::to_string prints six decimals.
    table->entries[1].ReadMultipleHorizonsBlock(
        log, "7 loam MultipleHorizons { layers = " + std::to_string(layers) +
                 "; ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = " +
                 std::to_string(thickness) + "; " + extra + "}");
    // The layer count is copied to entry 0 after the block is parsed.
    table->entries[0].LayerCount = layers;
    return table;
}

// Everything the module binds for a one-layer land use, and its soil table.
struct UnsatCatchment {
    explicit UnsatCatchment(int nrows = 2, int ncols = 3, int layers = 10, double thickness = 0.1)
        : c(nrows, ncols) {
        // The table is owned by `soil`; settings only receives the raw pointer. The table must
        // therefore outlive the module.
        soil = loam_table(c.log, layers, thickness);
        c.settings.soilTable = soil.get();
        c.Add("[elevation_model]", 100.0, 2);
        c.Add("zonegrid_soilmodel", 1.0);
        c.Add("soil_types", 1.0);
        c.Add("slope_angle", 10.0);
        for (const char* name : {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1",
                                 "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1"})
            c.Add(name, 1.0);
        c.Add("root_depth1", 0.25);
        for (const char* name : {"pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                                 "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                                 "potential_evaporation", "real_evaporation"})
            c.Add(name, 0.0);
    }

    // The code thrown, 0 when the module came up (then kept in `module`).
    int Make() {
        // The section text is rendered here, so edits to `section` made after Make do not reach
        // the module.
        Control(section.text());
        // The constructor is expected to write into `error`; if it never does, -1 comes back.
        int error = -1;
        try {
            module.reset(new unsatzonmodellklasse(error, "unsatzon_model", c.log, c.settings, c.table.get(),
                                                  c.statistics.data(), static_cast<int>(c.statistics.size()),
                                                  irrigation, nullptr, nullptr, nullptr, subSteps));
        } catch (int code) {
            // A thrown code that disagrees with the out-parameter is shifted out of range to
            // expose the mismatch. For example, a throw of 17 while `error` is still -1 returns
            // -1017.
            if (error != code) return -1000 - code;  // the out-parameter must carry the code
            return code;
        }
        return error;
    }
    void Control(const std::string& text) { c.Control(text); }
    bool Logged(const std::string& text) const { return c.Console().find(text) != std::string::npos; }
    double** Grid(const std::string& name) { return c.Grid(name); }
    double*** Stack(const std::string& name) {
        // The scan starts at entry 1 and stops at the first entry without a grid name, or at
        // kGridTableLimit. A name not found before then gives nullptr.
        for (int i = 1; i < kGridTableLimit && (*c.table)[i].HasGridName(); ++i)
            if ((*c.table)[i].GridNameIs(name)) return (*c.table)[i].stack;
        return nullptr;
    }

    // The deleter calls Cleanup before delete, so any reset or destruction of `module` runs
    // Cleanup first.
    struct Release {
        void operator()(unsatzonmodellklasse* m) const {
            m->Cleanup();
            delete m;
        }
    };

    SmallCatchment c;
    std::unique_ptr<SoilTable> soil;
    UnsatSection section;
    IrrigationTable* irrigation = nullptr;
    int subSteps = 1;
    // Declared last, so it is destroyed before `section`, `soil` and `c`, whose log, settings and
    // table were handed to its constructor.
    std::unique_ptr<unsatzonmodellklasse, Release> module;
};

// The code `call` throws, 0 when it returns.
inline int thrown_by(const std::function<void()>& call) {
    // Only int exceptions are caught; anything else passes through. A thrown 0 cannot be told
    // apart from a normal return.
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

// run(threads) gives the same values, to the bit, at 1, 2 and 8 threads; the
// thread count is restored afterwards.
template <typename Run>
void expect_same_at_thread_counts(Run run) {
    // The thread count in force before the runs is captured so it can be put back once all three
    // runs are done.
    const int before = omp_get_max_threads();
    const auto one = run(1);
    const auto two = run(2);
    const auto eight = run(8);
    omp_set_num_threads(before);
    // An empty result would make the two equality checks pass without testing anything, so the
    // first run must produce values.
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == two);
    EXPECT_TRUE(one == eight);
}

// Runs the test body inside a scratch folder (the model log goes to the working folder).
class InFolder {
public:
    explicit InFolder(const std::string& path) {
        // A working path longer than this buffer makes getcwd fail. previous_ then stays empty,
        // and the destructor changes nothing.
        char here[4096];
        if (getcwd(here, sizeof here)) previous_ = here;
        // If the folder cannot be entered, previous_ is cleared. The body then runs in the old
        // folder, and the destructor does not move.
        if (chdir(path.c_str()) != 0) previous_.clear();
    }
    ~InFolder() {
        // A failure to change back is not reported; it only clears previous_.
        if (!previous_.empty() && chdir(previous_.c_str()) != 0) previous_.clear();
    }

private:
    std::string previous_;
};

}  // namespace unsattest
