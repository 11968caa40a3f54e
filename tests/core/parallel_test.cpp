#include "core/parallel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <sstream>
#include <string>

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

}  // namespace
