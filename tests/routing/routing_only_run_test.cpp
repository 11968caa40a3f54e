// The real program routing alone: the minimal catchment (subbasins 1 and 2)
// with subbasin 1 flowing into 2, the runoff of a former run as input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

void replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

}  // namespace

TEST(RoutingOnlyRun, TheProgramRoutesAFormerRunsRunoff) {
    TempDir dir;
    for (const auto& e : std::filesystem::directory_iterator(data_dir() + "/app/minimal"))
        std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    std::string control = read_file(dir.file("run.ctl"));
    // The soil model is on, but routing alone leaves it off.
    std::string unsatzon = "[unsatzon_model]\n1\n1440\n";
    for (int i = 3; i <= 20; ++i) unsatzon += "x\n";
    replace(control, "[unsatzon_model]\n0\n1440\n", unsatzon + "Qg.stat 2001\n");
    replace(control, "[routing_model]\n0      # flow control parameter\n60     # time interval in minutes\n",
            "[routing_model]\n1\n60\n1.0 1000.0 10 4\nQ_routed.stat 2001\nobserved.txt\n0\n0\n"
            "TG 2 (AE=0.05, AF=1)\nOL 1 (kh=2 kv=5 bh=5 bv=20 th=1 mh=30 mv=15 I=0.001 L=800 AE=0.04)\nend\n");
    write_file(dir.file("run.ctl"), control);
    write_file(dir.file("Qg.stat"), "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\nQg\n--\n"
                                    "2000\t1\t1\t0\t2.4\t4.8\t3.0\n2000\t1\t1\t24\t1.2\t2.4\t1.5\n");

    RunResult r = run_program({program_path("tarnuvzo64"), "-mode:routing", "run.ctl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string routed = read_file(dir.file("Q_routed.stat"));
    EXPECT_NE(routed.find("routed discharge [mm per subbasin] _submodel:routing_model\n"), std::string::npos);
    // 24 routing sub-steps per daily step: subbasin 1 keeps its own runoff, a 24th of the day's.
    EXPECT_NE(routed.find("2000\t 1\t 1\t 1\t0.10000\t"), std::string::npos) << routed;
    EXPECT_EQ(read_file(dir.file("storage.ftz")).substr(0, 19), "[routing_model_v4]\n");
    EXPECT_TRUE(file_exists(dir.file("wq_table.001")));
}
