/*
 * Builds a small grid catchment and one surface-routing module for tests. The Basin constructor
 * registers each grid the module reads through ModelCatchment, with constant values, and places
 * every cell in a single subbasin. Subbasins and Tracers then resize the zone, baseflow and tracer
 * state; they must run before Make, because Make hands the module pointers into those vectors.
 * Make writes section_text as the control input, constructs the module, wires the tracers,
 * baseflow rows and storage constants, and returns any int thrown on the way. Step drives
 * BeginStep, each sub-step and EndStep, and End or the destructor closes the run.
 */
#pragma once
// A small catchment for the surface routing tests: every grid the module
// reads, registered as the set-up and the unsaturated zone would, the
// unsaturated zone's baseflow and storage constants, and one model made from
// a section whose numbers the test chooses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "processes/surfaceroutingclass.h"
#include "tests/support/model_catchment.h"
#include "tests/support/test_support.h"

namespace surfrout_test {

using testsupport::ModelCatchment;

struct Section {
    int method = 2;
    int flowControl = 1;
    double minutes = 60.0;
    double minSub = 10.0;   // s
    double maxSub = 600.0;  // s
    int maxIterVelocity = 20;
    double maxErrorVelocity = 1e-6;
    double concentration = 1.0;
    std::string tail = "0\nstorage.stat 0\n";  // read flag and the surface-storage statistic
};

// The fields go in the section's fixed order, with constant lines between them. std::to_string
// writes doubles with six decimals, so 1e-6 becomes "0.000001" and anything below 5e-7 would
// become "0.000000".
inline std::string section_text(const Section& s) {
    return "[SurfaceRoutingModel]\n" + std::to_string(s.flowControl) + "\n" + std::to_string(s.minutes) + "\n" +
           std::to_string(s.method) + "\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\nvel\n0\nflux\n0\n" +
           "0.001\n10\n" + std::to_string(s.maxErrorVelocity) + "\n" + std::to_string(s.maxIterVelocity) + "\n" +
           std::to_string(s.minSub) + "\n" + std::to_string(s.maxSub) + "\n0.01\n" + std::to_string(s.concentration) +
           "\n" + s.tail;
}

class Basin {
public:
    Basin(int nrows, int ncols, double cellsize = 10.0) : c(nrows, ncols, cellsize, 10.0) {
        zone = c.Add("[zone_grid]", 1.0, 1);
        dem = c.Add("[elevation_model]", 100.0, 2);
        landuse = c.Add("landuse1", 1.0);
        c.Add("vegetation_coverage_degree1", 0.5);
        c.Add("soil_types", 1.0);
        storage = c.Add("SurfStorSiltingUp", 0.0);
        direct = c.Add("directflow", 0.0);
        inter = c.Add("interflow", 0.0);
        // Depth and width stay at -9999 until River gives a cell a depth of 1 and a width of 2.
        depth = c.Add("river_depth", -9999.0);
        width = c.Add("river_width", -9999.0);
        c.Add("river_links", -9999.0);
        Subbasins({1});
    }
    ~Basin() { End(false); }

    // Subbasin codes in ascending order; every cell starts in the first.
    void Subbasins(const std::vector<int>& codes) {
        // `codes` must not be empty and must end with the largest code, since back() sizes the
        // index and front() fills the cells. Entry 0 of zones is unused. For {1, 2}, zones has 3
        // entries, zoneIndex maps 1 to 1 and 2 to 2, and each relativeArea is 0.5.
        const int n = static_cast<int>(codes.size());
        c.zones.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
        c.zoneIndex.assign(static_cast<std::size_t>(codes.back()) + 1, 0);
        for (int i = 1; i <= n; ++i) {
            c.zones[i].code = codes[static_cast<std::size_t>(i) - 1];
            c.zones[i].relativeArea = 1.0 / n;
            c.zoneIndex[static_cast<std::size_t>(codes[static_cast<std::size_t>(i) - 1])] = i;
        }
        c.settings.zones = c.zones.data();
        c.settings.zoneIndex = c.zoneIndex.data();
        c.settings.zoneCount = n;
        c.settings.largestZoneCode = codes.back();
        // Two rows of n + 1 entries each. Reassigning qbb moves its data, so pointers an earlier
        // model got from qbbRows no longer hold.
        qbb.assign(2 * (static_cast<std::size_t>(n) + 1), 0.0);
        qbbRows = {qbb.data(), qbb.data() + n + 1};
        kelsqd.assign(static_cast<std::size_t>(n) + 1, 1e-9);
        kelsqi.assign(static_cast<std::size_t>(n) + 1, 1e-9);
        for (long r = 1; r <= c.nrows; ++r)
            for (long k = 1; k <= c.ncols; ++k) zone[r][k] = codes.front();
    }
    // Tracers 1..n with the unsaturated zone's concentration grids; the baseflow gets their rows.
    void Tracers(int n) {
        tracers.assign(static_cast<std::size_t>(n) + 1, TracerDefinition{});
        for (int t = 1; t <= n; ++t) {
            tracers[static_cast<std::size_t>(t)].name = "tr" + std::to_string(t);
            tracers[static_cast<std::size_t>(t)].statext = "txt";
            tracers[static_cast<std::size_t>(t)].gridext = "asc";
            c.Add("_CONC_QD_" + std::to_string(t) + "_", 0.0);
            c.Add("_CONC_QI_" + std::to_string(t) + "_", 0.0);
        }
        // The width uses zoneCount, so Subbasins must come first. With n = 1 and one subbasin the
        // width is 2, qbb holds 4 values, and the rows start at 0 and 2.
        const std::size_t width = static_cast<std::size_t>(c.settings.zoneCount) + 1;
        qbb.assign((static_cast<std::size_t>(n) + 1) * width, 0.0);
        qbbRows.clear();
        for (int r = 0; r <= n; ++r) qbbRows.push_back(qbb.data() + static_cast<std::size_t>(r) * width);
    }
    void River(long r, long k) {
        depth[r][k] = 1.0;
        width[r][k] = 2.0;
    }
    // For Plane(100, -0.1, 0), row 3 lies at 99.7 and row 4 at 99.6.
    void Plane(double z0, double perRow, double perCol) {
        for (long r = 1; r <= c.nrows; ++r)
            for (long k = 1; k <= c.ncols; ++k) dem[r][k] = z0 + perRow * r + perCol * k;
    }
    void Fill(double** g, double v) {
        for (long r = 1; r <= c.nrows; ++r)
            for (long k = 1; k <= c.ncols; ++k) g[r][k] = v;
    }
    double Sum(double** g) const {
        double s = 0.0;
        for (long r = 1; r <= c.nrows; ++r)
            for (long k = 1; k <= c.ncols; ++k) s += g[r][k];
        return s;
    }

    // The module from the section, its tracers and wiring; 0 or the code it stopped with.
    int Make(const Section& s, int subSteps = 1, const std::string& storageFile = "", int readFlag = 0) {
        c.Control(section_text(s));
        subStepCount = subSteps;
        // error starts at -1, so the check below fails if the constructor leaves it unset.
        int error = -1;
        // The old module goes before the new one is built on the freshly written control text.
        model.reset();
        try {
            model.reset(new surfaceroutingclass(error, "SurfaceRoutingModel", c.log, c.settings, c.table.get(),
                                                c.statistics.data(), static_cast<int>(c.statistics.size()),
                                                subSteps));
            unsigned int tracerError = 0;
            // With no tracers, or only the unused entry 0, the count is 0 and no array is passed.
            model->InitTracers(tracerError, tracers.empty() ? 0 : static_cast<int>(tracers.size()) - 1,
                               tracers.size() > 1 ? tracers.data() : nullptr, c.statistics.data(),
                               static_cast<int>(c.statistics.size()));
            model->SetQBb(qbbRows.data());
            model->SetKelsqd(kelsqd.data());
            model->SetKelsqi(kelsqi.data());
            if (!storageFile.empty()) model->ReadStorageFile(storageFile.c_str(), readFlag);
        } catch (int code) {
            // If the throw comes after construction, `model` keeps the module, and End or the
            // destructor still calls EndOfRun on it.
            return code;
        }
        EXPECT_EQ(error, 0);
        return 0;
    }
    // One model step: `input` sets "directflow" and "interflow" before each sub-step.
    void Step(const StepDate& date, const std::function<void(int)>& input = {}) {
        // input(k) runs before each sub-step k from 1 to subStepCount, so a test can refill the
        // flow grids every time.
        model->BeginStep(date, 0);
        for (int k = 1; k <= subStepCount; ++k) {
            if (input) input(k);
            model->RunSubStep(date, k);
        }
        model->EndStep(date, 0);
    }
    void End(bool append) {
        if (model) model->EndOfRun(append);
        // Resetting after EndOfRun makes a second End, such as the one in the destructor, do
        // nothing.
        model.reset();
    }

    ModelCatchment c;
    double **zone, **dem, **landuse, **storage, **direct, **inter, **depth, **width;
    std::vector<double> qbb;
    std::vector<double*> qbbRows;
    std::vector<double> kelsqd, kelsqi;
    std::vector<TracerDefinition> tracers;
    int subStepCount = 1;
    std::unique_ptr<surfaceroutingclass> model;
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Hour h maps to hour h % 24 of day 1 + h / 24, so hour(25) gives hour 1 of day 2.
inline StepDate hour(int h) { return StepDate{0, h % 24, 1 + h / 24, 6, 2020}; }

}  // namespace surfrout_test
