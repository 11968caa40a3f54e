// A coupled run of the program with a second process as the partner.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/setup/partner_process.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;

TEST(CoupledRun, PartnerGridInExchangeGridAndInformOut) {
    testsupport::TempDir dir;
    for (const char* name : {"run.ctl", "zones.asc", "dem.asc"})
        testsupport::write_file(dir.file(name), read_file(testsupport::data_dir() + "/coupling/" + name));
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);

    partner::PartnerProcess partner(dir.path(), 1);
    ASSERT_TRUE(partner.Started());
    const testsupport::RunResult r =
        testsupport::run_program({testsupport::program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(partner.Wait(std::chrono::seconds(30)), 0) << r.output;

    // The partner got the model's last answer and its exchange grid: soil_storage
    // as read from the partner's own grid.
    EXPECT_EQ(read_file(dir.file("partner.log")), "Command=Finish;\n");
    EXPECT_EQ(read_file(dir.file("inform.sem_Done")), "Command=Finish;");
    EXPECT_EQ(testsupport::read_ascii_grid(dir.file("got_1.asc")).cells,
              (std::vector<double>{111, 112, 113, -9999, 121, 122, 123, 124, -9999, 132, 133, -9999}));
    EXPECT_FALSE(file_exists(dir.file("partner.sem")));
    EXPECT_FALSE(file_exists(dir.file("in/soil.asc")));
    // Kept under its name, the step date (-9999 without meteorological input) and a clock value.
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("in")))
        if (entry.path().filename().string().rfind("soil", 0) == 0) kept.push_back(entry.path().filename());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0], std::regex("soil\\.asc_-9999_-9999_-9999_-9999_[0-9]+"))) << kept[0];
}

}  // namespace
