// Settings of surface routing that cannot work stop the set-up with their
// code and an entry naming the section, the key and the value. (A negative
// time interval stops the framework's set-up before, with 63.)
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tables/landuse_table.h"
#include "tests/processes/surface_routing_fixture.h"
#include "tests/support/scratch.h"

using namespace surfrout_test;

namespace {

// One land use whose SR_K_ST is `ks`.
std::unique_ptr<LanduseTable> landuse_with_roughness(DiagnosticsLog& log, const std::string& ks) {
    // The text is a land-use table with a count line of 1 and one entry, with `ks` spliced in
    // unquoted as the SR_K_ST value, so the string a test passes is the string its error entry
    // must repeat.
    const std::string text =
        "1\n1 meadow method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
        "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
        "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\nSR_cultivation = other; SR_K_ST = " +
        ks + ";\n}\n";
    std::FILE* f = testsupport::scratch_file();
    std::fputs(text.c_str(), f);
    // fputs leaves the position at the end of the text, so the reader would see nothing without
    // the rewind.
    std::rewind(f);
    std::unique_ptr<LanduseTable> table = read_landuse_section(f, log, 2);
    std::fclose(f);
    return table;
}

}  // namespace

TEST(SurfaceRoutingSettings, ATimeIntervalOfZeroStops) {
    Basin b(3, 3);
    testsupport::WorkingFolder here(b.c.dir.path());
    Section s;
    s.minutes = 0.0;
    // A zero interval gets past the framework, which stops only negative ones with 63, and the
    // module itself stops with 17.
    EXPECT_EQ(b.Make(s), 17);
    const std::string console = b.c.Console();
    EXPECT_TRUE(has(console, "[SurfaceRoutingModel]: time interval for SurfaceRoutingModel = 0")) << console;
}

TEST(SurfaceRoutingSettings, AStricklerRoughnessOfZeroOrBelowStops) {
    // Zero and a negative value under methods 2 and 6 give four set-ups, and each must stop with
    // 29; SCOPED_TRACE tags a failure with its value and method.
    for (const char* ks : {"0", "-5"}) {
        for (int method : {2, 6}) {
            SCOPED_TRACE(std::string(ks) + ", method " + std::to_string(method));
            Basin b(3, 3);
            testsupport::WorkingFolder here(b.c.dir.path());
            const std::unique_ptr<LanduseTable> table = landuse_with_roughness(b.c.log, ks);
            ASSERT_TRUE(table);
            // The settings take only a raw pointer, so `table` keeps ownership for as long as this
            // set-up runs.
            b.c.settings.landuseTable = table.get();
            Section s;
            s.method = method;
            EXPECT_EQ(b.Make(s), 29);
            const std::string console = b.c.Console();
            EXPECT_TRUE(has(console, "[landuse_table]: land use 1 (meadow): SR_K_ST = " + std::string(ks))) << console;
        }
    }
    // A positive roughness with the default section (method 2) must set up with 0, so the stops
    // above come from the value alone.
    Basin b(3, 3);
    testsupport::WorkingFolder here(b.c.dir.path());
    const std::unique_ptr<LanduseTable> table = landuse_with_roughness(b.c.log, "0.5");
    b.c.settings.landuseTable = table.get();
    EXPECT_EQ(b.Make(Section{}), 0) << "a rough surface is fine";
}
