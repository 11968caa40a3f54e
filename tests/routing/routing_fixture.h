#pragma once
// A routing description on its own: five subbasins with codes 10, 20, .. 50
// over 100 km2 in all, a log that keeps the console, and a scratch folder as
// output directory.
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "routing/routingclass.h"
#include "tests/support/test_support.h"

namespace routing_test {

// The discharge limits of a routing table: from qMin to qMax in so many intervals.
inline TableLimits limits(double qMin, double qMax, double intervals) {
    TableLimits l;
    l.qMin = qMin;
    l.qMax = qMax;
    l.intervals = intervals;
    return l;
}

struct DescriptionFixture {
    DescriptionFixture() {
        zones.resize(6);
        zones[0].relativeArea = 100.0;  // km2 of the whole catchment
        const double shares[] = {0.0, 0.1, 0.2, 0.3, 0.15, 0.25};
        for (int i = 1; i <= 5; ++i) {
            zones[i].code = 10.0 * i;
            zones[i].relativeArea = shares[i];
            codeIndex[10 * i] = i;
        }
        abfrel.relativeArea.assign(6, 0.0);
        abfrel.weight.assign(6, 1.0);
        for (int i = 0; i <= 5; ++i) abfrel.relativeArea[i] = zones[i].relativeArea;
        outputDirectory = dir.path() + "/";
        context.settings.zones = zones.data();
        context.settings.zoneIndex = codeIndex.data();
        context.settings.zoneCount = 5;
        context.settings.largestZoneCode = 50;
        context.settings.defaultOutputDirectory = outputDirectory.c_str();
        context.abfrel = &abfrel;
        context.routingStepMinutes = 60.0;
        context.subStepsPerStep = 1.0;
    }

    // The initialiser with the given element counts.
    std::unique_ptr<routingclass> Make(int outletCode, double totalArea, double areaFactor, ElementCounts counts) {
        int error = -1;
        auto d = std::make_unique<routingclass>(error, log, context, outletCode, totalArea, areaFactor, counts);
        EXPECT_EQ(error, 0);
        return d;
    }

    testsupport::TempDir dir;
    std::string outputDirectory;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::vector<ZoneRecord> zones;
    std::vector<int> codeIndex = std::vector<int>(51, 0);
    SubbasinAreas abfrel;
    DescriptionContext context;
};

inline ElementCounts counts_of(int ol, int sumtrib, int ampersand, int zl) {
    ElementCounts c;
    c.OL = ol;
    c.SUMTRIB = sumtrib;
    c.ampersand = ampersand;
    c.ZL = zl;
    return c;
}

}  // namespace routing_test
