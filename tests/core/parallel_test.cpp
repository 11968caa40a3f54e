#include "core/parallel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Cells 300, 700 and 900 of 1000 fail; whatever the thread count and the
// order in which threads reach them, the entry and code are those of cell 300.
TEST(FirstErrorTest, EarliestCellWinsForAnyThreadCount) {
    for (int threads : {1, 2, 8}) {
        TempDir dir;
        std::ostringstream console;
        DiagnosticsLog log(dir.file("diag.xml"), 4, console);
        FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (long cell = 999; cell >= 0; --cell) {
            if (cell == 300 || cell == 700 || cell == 900)
                error.record(cell, static_cast<int>(cell / 100), "bad cell " + std::to_string(cell));
        }
        ASSERT_TRUE(error.any());
        try {
            error.raise(log);
            FAIL() << "raise() must throw";
        } catch (int code) {
            EXPECT_EQ(code, 3) << threads << " threads";
        }
        EXPECT_NE(console.str().find("bad cell 300"), std::string::npos) << console.str();
        EXPECT_EQ(console.str().find("bad cell 700"), std::string::npos);
    }
}

TEST(FirstErrorTest, NothingRecordedRaisesNothing) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    FirstError error;
    EXPECT_FALSE(error.any());
    EXPECT_NO_THROW(error.raise(log));
    EXPECT_TRUE(console.str().empty());
}

// Every row of first, first + step, .. last exactly once; on the team only
// where asked: a loop kept on one thread opens no region at all (an inactive
// region still counts as a level and costs a system call per loop).
TEST(RowLoopTest, VisitsEachRowOnceAndOpensARegionOnlyForTheTeam) {
    omp_set_num_threads(2);
    const struct {
        const char* loop;
        bool team;
        long step;
    } cases[] = {{"static", false, 1}, {"static", true, 1}, {"static", false, 2}, {"static", true, 2},
                 {"dynamic", false, 1}, {"dynamic", true, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.loop) + (k.team ? " on the team" : " alone") + ", step " + std::to_string(k.step));
        std::vector<int> visits(12, 0);
        std::vector<int> levels(12, -1);
        auto body = [&](long r) {
            ++visits[static_cast<std::size_t>(r)];
            levels[static_cast<std::size_t>(r)] = omp_get_level();
        };
        if (k.loop[0] == 's')
            for_rows_on(k.team, 3, 10, k.step, body);
        else
            for_rows_dynamic_on(k.team, 3, 10, body);
        for (long r = 0; r < 12; ++r) {
            const bool visited = r >= 3 && r <= 10 && (r - 3) % k.step == 0;
            EXPECT_EQ(visits[static_cast<std::size_t>(r)], visited ? 1 : 0) << "row " << r;
            if (visited) {
                EXPECT_EQ(levels[static_cast<std::size_t>(r)], k.team ? 1 : 0) << "row " << r;
            }
        }
    }
}

}  // namespace
