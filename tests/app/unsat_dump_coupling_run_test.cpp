// The program with the unsaturated zone switched on under "-dumpmode" and
// under a groundwater table that a coupled partner hands over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;

std::vector<char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A run whose columns behave writes no dump and gives the same results as without the option.
TEST(UnsatDumpRun, DumpModeOnWellBehavedColumnsChangesNothing) {
    testsupport::TempDir plain, dumped;
    apptest::copy_test_case(plain, "unsat_balance");
    apptest::copy_test_case(dumped, "unsat_balance");
    const std::string program = testsupport::program_path("tarnuvzo64");
    const auto a = testsupport::run_program({program, "run.ctl"}, plain.path(), "", 120);
    const auto b =
        testsupport::run_program({program, "run.ctl", "-dumpmode:3", "-repairAfterDump"}, dumped.path(), "", 120);
    ASSERT_EQ(a.exitCode, 0) << a.output;
    ASSERT_EQ(b.exitCode, 0) << b.output;
    for (const char* name : {"sb1_20000101.0500", "qd_20000101.0500", "deltagw_20000101.0500", "pond_20000101.0500"})
        EXPECT_EQ(bytes_of(plain.file(name)), bytes_of(dumped.file(name))) << name;
    for (const auto& entry : std::filesystem::directory_iterator(dumped.path()))
        EXPECT_EQ(entry.path().filename().string().find(".dmp"), std::string::npos) << entry.path();
}

// The partner's table 2 cm below the surface lifts the table of every column
// out of its second layer: water enters the soil, and the base flow is the
// partner's business.
TEST(UnsatDumpRun, ExternalGroundwaterTableMovesTheProfile) {
    testsupport::TempDir dir;
    const std::string ctl = apptest::copy_test_case(dir, "unsat_balance");
    testsupport::write_file(dir.file("gw.asc"),
                            "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n"
                            "319.98 309.98 304.98\n314.98 299.98 -9999\n-9999 294.98 279.98\n");
    testsupport::write_file(dir.file("sem"), "Command=Continue;");
    testsupport::write_file(ctl, read_file(ctl) +
                                     "\n[ExternalCoupling]\n1\nsem\n10\nD\n1440\n"
                                     "1\ngw.asc GWTableExtern 0 0\n"
                                     "1\nbalance.asc Balance current\n"
                                     "0\ninform\nCommand=Continue;\n");
    const auto r = testsupport::run_program({testsupport::program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<double> balance = apptest::binary_grid_cells(dir.file("balance.asc"));
    ASSERT_EQ(balance.size(), 9u);
    for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 7u, 8u}) EXPECT_GT(balance[i], 0.0) << "cell " << i;
    EXPECT_EQ(balance[5], 0.0) << "a nodata table moves nothing";
    EXPECT_EQ(balance[6], -9999.0) << "outside the zones";
    // The base flow is the partner's business now: none by the recession law.
    const std::vector<double> baseflow = apptest::binary_grid_cells(dir.file("deltagw_20000101.0500"));
    ASSERT_EQ(baseflow.size(), 9u);
    for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u}) EXPECT_EQ(baseflow[i], 0.0) << "cell " << i;
}

}  // namespace
