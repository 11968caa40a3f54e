// The program with river re-infiltration in link order: without a groundwater
// model the river gives nothing, so gathering the link cells into row 0 and
// back must leave every written file as it is with no river interaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

testsupport::RunResult run_with_interaction(const testsupport::TempDir& dir, int interaction) {
    const std::string source = testsupport::data_dir() + "/unsat_balance";
    for (const auto& entry : std::filesystem::directory_iterator(source))
        std::filesystem::copy_file(entry.path(), dir.file(entry.path().filename().string()));
    std::string control = contents(dir.file("run.ctl"));
    const std::string item = "0      # surface water interaction";
    const std::size_t at = control.find(item);
    if (at == std::string::npos) return testsupport::RunResult{-1, "the fixture lost its interaction item"};
    control.replace(at, 1, std::to_string(interaction));
    testsupport::write_file(dir.file("run.ctl"), control);
    return testsupport::run_program({testsupport::program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
}

TEST(RowZeroRun, InteractionTwoWithoutGroundwaterWritesWhatInteractionZeroWrites) {
    testsupport::TempDir plain, ordered;
    const testsupport::RunResult a = run_with_interaction(plain, 0);
    const testsupport::RunResult b = run_with_interaction(ordered, 2);
    ASSERT_EQ(a.exitCode, 0) << a.output;
    ASSERT_EQ(b.exitCode, 0) << b.output;
    EXPECT_NE(b.output.find("MPI river cells: 4"), std::string::npos) << b.output;
    EXPECT_NE(b.output.find("initializing re-infiltration in-order-processing..."), std::string::npos);
    EXPECT_NE(b.output.find("+srf2,"), std::string::npos) << "the module runs with the interaction on";
    // The control files differ by the item, the logs by the feature text.
    const std::set<std::string> differing = {"run.ctl", "run.ctl.intern", "Tarnu_Diag.xml", "modell_0.log"};
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(plain.path())) {
        const std::string name = entry.path().filename().string();
        if (differing.count(name)) continue;
        ASSERT_TRUE(std::filesystem::exists(ordered.file(name))) << name;
        EXPECT_TRUE(contents(entry.path()) == contents(ordered.file(name))) << name;
        ++compared;
    }
    EXPECT_GT(compared, 60) << "the step grids of six hours";
}

}  // namespace
