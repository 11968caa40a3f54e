/*
 * Sets up routing models for tests on five subbasins with codes 10 to 50, each a share of a 100
 * km2 catchment. FiveSubbasins fills the zone table and its code index and points the model
 * settings at them. It also registers a two-row zone grid in slot 1 of the grid table and sets the
 * start to 1 January 2000, hour 1. RoutingRun adds a runoff buffer that qg exposes as row
 * pointers. A test makes the fixture, calls Write for the control file and then Construct; the
 * destructor runs Cleanup on any model that was built.
 */
#pragma once
// A routing model on five subbasins (codes 10 .. 50 over 100 km2) made from a
// control file, with the runoff Qg it routes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/grid_buffer.h"
#include "gridio/statistic_table.h"
#include "routing/abflussmodellklasse.h"
#include "tests/support/test_support.h"

namespace routing_test {

// The area AE is fixed at 10, and the length L is left as a printf slot for channel() to fill.
constexpr const char* kChannel = "(kh=2 kv=5 bh=5 bv=20 th=1 mh=30 mv=15 I=0.001 L=%s AE=10)";

// A length too long for the 160-char buffer is cut off by snprintf rather than written past the
// end.
inline std::string channel(const std::string& length) {
    char text[160];
    std::snprintf(text, sizeof text, kChannel, length.c_str());
    return text;
}

// Five subbasins, codes 10 .. 50, over 100 km2, on a zone grid of two rows
// and `ncols` columns of `zoneValue`; the control file "run.ctl.intern" and
// the outputs in a folder of the test.
struct FiveSubbasins {
    // Index 0 holds the catchment area in km2. Indexes 1 to 5 hold the subbasins' shares, which
    // sum to 1.0. codeIndex maps a code back to its index, e.g. codeIndex[30] = 3, and its 51
    // entries reach largestZoneCode 50.
    FiveSubbasins(int ncols, double zoneValue) : zoneGrid(2, ncols, zoneValue) {
        zones.resize(6);
        zones[0].relativeArea = 100.0;
        const double shares[] = {0.0, 0.1, 0.2, 0.3, 0.15, 0.25};
        for (int i = 1; i <= 5; ++i) {
            zones[i].code = 10.0 * i;
            zones[i].relativeArea = shares[i];
            codeIndex[10 * i] = i;
        }
        outputDirectory = dir.path() + "/";
        settings.controlFilePath = dir.file("run.ctl.intern");
        settings.zones = zones.data();
        settings.zoneIndex = codeIndex.data();
        settings.zoneCount = 5;
        settings.largestZoneCode = 50;
        settings.ncols = ncols;
        // Rows 1 to 2 as firstRow to lastRow cover both rows of the zone grid.
        settings.nrows = settings.lastRow = 2;
        settings.firstRow = 1;
        settings.defaultOutputDirectory = outputDirectory.c_str();
        // Only slot 1 is filled here; the section tests expect the model to take slot 2 for a grid
        // of its own.
        table[1].gridName = "zonegrid_soilmodel";
        table[1].fileName = "zones.asc";
        table[1].grid = zoneGrid.rows();
        start.year = 2000;
        start.month = 1;
        start.day = 1;
        start.hour = 1;
    }
    // settings and table hold raw pointers into this object's vectors, string and grid, so a copy
    // would point into the original.
    FiveSubbasins(const FiveSubbasins&) = delete;
    FiveSubbasins& operator=(const FiveSubbasins&) = delete;

    testsupport::TempDir dir;
    std::string outputDirectory;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::vector<ZoneRecord> zones;
    std::vector<int> codeIndex = std::vector<int>(51, 0);
    ModelSettings settings;
    GridBuffer zoneGrid;
    GridTable table;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    StepDate start;
};

// The five subbasins on 2 x 2 cells with runoff Qg of two rows.
struct RoutingRun : FiveSubbasins {
    // Each runoff row has six values, one per index 0 to 5 of the zone table.
    RoutingRun() : FiveSubbasins(2, 1.0), runoff(2, std::vector<double>(6, 0.0)) {
        // Initial states are looked for in the same scratch folder the outputs go to.
        settings.initialStateDirectory = outputDirectory.c_str();
        // qg points into runoff's rows, so runoff must not be resized once this has run.
        for (auto& r : runoff) qg.push_back(r.data());
    }

    // flow control, routing step, then lines 3.. of the section.
    void Write(int flowControl, int routingStep, const std::string& body, int unit = 0) {
        // The [output_interval] section carries the discharge unit as its third value, and
        // [special_output] closes the routing section after the body.
        testsupport::write_file(dir.file("run.ctl.intern"), "[output_interval]\n24\n0\n" + std::to_string(unit) +
                                                   "\n0\n[routing_model]\n" + std::to_string(flowControl) + "\n" +
                                                   std::to_string(routingStep) + "\n" + body +
                                                   "\n[special_output]\n0\n60\n");
    }

    // ASSERT_EQ in a void method only ends this method; the calling test goes on with a null
    // model.
    void Construct(int modelStep = 60, int readFlag = 0) {
        int error = -1;
        model = std::make_unique<abflussmodellklasse>(error, "routing_model", log, settings, &table,
                                                      statistics.data(), 200, start, 0.0, 0, nullptr, readFlag,
                                                      modelStep);
        ASSERT_EQ(error, 0);
    }

    // Cleanup runs while the rest of the fixture still exists, before the unique_ptr deletes the
    // model.
    ~RoutingRun() {
        if (model) model->Cleanup();
    }

    std::vector<std::vector<double>> runoff;
    std::vector<double*> qg;
    std::unique_ptr<abflussmodellklasse> model;
};

// The lines after the two switch lines: limits with subint, statistic file and code, observed
// file, descriptor lines and a last 0. For example, head("obs.txt") gives "1.0 1000.0 10
// 1\nQ_routed.stat 2001\nobs.txt\n0\n0\n".
inline std::string head(const std::string& observed, int statcode = 2001, const std::string& descriptors = "0\n",
                        int subint = 1) {
    return "1.0 1000.0 10 " + std::to_string(subint) + "\nQ_routed.stat " + std::to_string(statcode) + "\n" +
           observed + "\n" + descriptors + "0\n";
}

}  // namespace routing_test
