/*
 * Checks memory_handling's row tables. matrix and matrix_3d return tables indexed from 0 up to the
 * reserved slot, or up to the last row when that is 0; slots outside the asked rows are null, and
 * the rows lie in a few zeroed blocks that the free functions give back. Failures write a line
 * through the diagnostics log's console and throw an int code, which the fixture reads back
 * through console().
 */
#include "core/memory_handling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// A memory_handling whose log writes into a scratch folder; console() holds
// what the failures said.
class MemoryHandlingTest : public ::testing::Test {
protected:
    std::string console() const { return console_.str(); }

    // The declaration order is the construction order: the log needs the folder and the console,
    // and memory_ needs the log.
    TempDir dir_;
    std::ostringstream console_;
    DiagnosticsLog log_{dir_.file("diag.xml"), 4, console_};
    memory_handling memory_{&log_};
};

// Rows of one block lie ncols + 1 doubles apart; any other distance means a
// new allocation starts there.
std::vector<long> block_starts(double** rows, long row_from, long row_to, long ncols) {
    // Each row holds columns 0 through ncols, hence ncols + 1 doubles; the first row of the range
    // always starts a block.
    std::vector<long> starts;
    for (long r = row_from; r <= row_to; ++r) {
        const auto here = reinterpret_cast<std::uintptr_t>(rows[r]);
        const auto before = r > row_from ? reinterpret_cast<std::uintptr_t>(rows[r - 1]) : 0;
        if (r == row_from || here - before != static_cast<std::uintptr_t>(ncols + 1) * sizeof(double))
            starts.push_back(r);
    }
    return starts;
}

TEST_F(MemoryHandlingTest, MatrixBlocksFollowPowersOfTwo) {
    struct Case {
        long rowFrom, rowTo, ncols;
        std::vector<long> starts;
    };
    // Traced: rows 5..20 come as blocks of 15 and 1 rows, rows 1..10 as 5, 2, 2 and 1, rows
    // 1..1000 as 524, 262, 131 and 83, and four rows of width 2 as one block.
    const Case cases[] = {
        {5, 20, 3, {5, 20}},
        {1, 10, 10, {1, 6, 8, 10}},
        {1, 1000, 999, {1, 525, 787, 918}},
        {1, 1, 1, {1}},
        {0, 3, 2, {0}},
    };
    for (const Case& c : cases) {
        double** rows = memory_.matrix(c.rowFrom, c.rowTo, 1, c.ncols, 0);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(block_starts(rows, c.rowFrom, c.rowTo, c.ncols), c.starts)
            << "rows " << c.rowFrom << ".." << c.rowTo << " x " << c.ncols;
        for (long r = 0; r < c.rowFrom; ++r) EXPECT_EQ(rows[r], nullptr) << r;
        memory_.free_matrix(rows, c.rowFrom, c.rowTo, 1, c.ncols);
    }
}

TEST_F(MemoryHandlingTest, MatrixStartsAtZeroAndReservesRowSlots) {
    const long ncols = 4;
    // Reserving 9 gives slots 0..9, of which only rows 2..5 are allocated.
    double** rows = memory_.matrix(2, 5, 1, ncols, 9);
    for (long r = 0; r <= 9; ++r) {
        if (r < 2 || r > 5) {
            EXPECT_EQ(rows[r], nullptr) << r;
            continue;
        }
        for (long c = 0; c <= ncols; ++c) {
            EXPECT_EQ(rows[r][c], 0.0) << r << "," << c;
            rows[r][c] = r * 10.0 + c;  // the whole row, column 0 too, is ours
        }
    }
    EXPECT_EQ(rows[5][4], 54.0);
    memory_.free_matrix(rows, 2, 5, 1, ncols);
}

TEST_F(MemoryHandlingTest, MatrixRefusesRowsThatReachTheBlockLimit) {
    // (ncols + 1)*8 + 24 just above 2147480000 bytes
    for (long ncols : {268434997L, 400000000L}) {
        // For 268434997 columns: 268434998 * 8 + 24 = 2147480008 bytes, which is over the limit.
        try {
            memory_.matrix(1, 2, 1, ncols, 0);
            ADD_FAILURE() << "no throw for " << ncols;
        } catch (int code) {
            EXPECT_EQ(code, 1);
        }
    }
    EXPECT_EQ(console(), "too long matrix rows\ntoo long matrix rows\n");
    double* fake[3] = {nullptr, nullptr, nullptr};
    // free_matrix throws for the same row length.
    EXPECT_THROW(memory_.free_matrix(fake, 1, 2, 1, 268434997L), int);
}

TEST_F(MemoryHandlingTest, MatrixRefusesRowsBeyondTheReservedSlots) {
    try {
        // Rows up to 10 do not fit in five reserved slots; both calls throw code 1, and each
        // message names its function.
        memory_.matrix(1, 10, 1, 3, 5);
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, 1);
    }
    try {
        memory_.matrix_3d(1, 10, 1, 3, 2, 5);
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, 1);
    }
    EXPECT_EQ(console(), "memory allocation error 1 in matrix()\nmemory allocation error (1) in 3_d_matrix()\n");
}

TEST_F(MemoryHandlingTest, HalvingCount) {
    const struct {
        double x, n;
    } cases[] = {{-3, 0}, {0.5, 0}, {1, 0}, {1.5, 1}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}, {2147483648.0, 31}};
    for (const auto& c : cases) EXPECT_EQ(memory_.halving_count(c.x), c.n) << c.x;
}

TEST_F(MemoryHandlingTest, HalvingCountEndsForInfinity) {
    // Infinity never reaches 1 by halving; the call still returns, with infinity as its result.
    EXPECT_EQ(memory_.halving_count(HUGE_VAL), HUGE_VAL);
}

TEST_F(MemoryHandlingTest, Matrix3dCellsShareOneBlockPerRow) {
    // Rows 1..2, cells 1..3, depths 0..4: each row gets one block of 4 * 5 = 20 doubles, with cell
    // j starting at j * 5 and stack[r][0] at the block's start.
    double*** stack = memory_.matrix_3d(1, 2, 1, 3, 4, 0);
    EXPECT_EQ(stack[0], nullptr);
    for (long r = 1; r <= 2; ++r) {
        ASSERT_NE(stack[r], nullptr);
        double* block = stack[r][0];
        for (long j = 1; j <= 3; ++j) EXPECT_EQ(stack[r][j] - block, j * 5) << r << "," << j;
        for (long k = 0; k < 20; ++k) {
            EXPECT_EQ(block[k], 0.0);
            block[k] = static_cast<double>(k);
        }
        // Cell 3 starts at element 15, and its depth 4 is element 19, the block's last.
        EXPECT_EQ(stack[r][3][0], 15.0);
        EXPECT_EQ(stack[r][3][4], 19.0);
    }
    EXPECT_NE(stack[1][0], stack[2][0]);
    memory_.free_matrix_3d(stack, 1, 2);
}

TEST_F(MemoryHandlingTest, Matrix3dReservesRowSlots) {
    // Slots 3..6 are reserved beyond the two rows and stay null.
    double*** stack = memory_.matrix_3d(1, 2, 1, 1, 0, 6);
    for (long r = 3; r <= 6; ++r) EXPECT_EQ(stack[r], nullptr) << r;
    memory_.free_matrix_3d(stack, 1, 2);
}

TEST_F(MemoryHandlingTest, FreeingNullDoesNothing) {
    // A null table is skipped without a message, whatever the bounds.
    memory_.free_matrix(nullptr, 1, 10, 1, 10);
    memory_.free_matrix_3d(nullptr, 1, 10);
    EXPECT_EQ(console(), "");
}

TEST_F(MemoryHandlingTest, CallocOrFailGivesZeroedBuffers) {
    // Size 0 still gives a non-null buffer; the buffers are handed back through free().
    for (int size : {0, 1, 101, 2401}) {
        auto* buffer = static_cast<unsigned char*>(memory_.calloc_or_fail(size, 1));
        ASSERT_NE(buffer, nullptr) << size;
        for (int i = 0; i < size; ++i) EXPECT_EQ(buffer[i], 0) << size << " at " << i;
        free(buffer);
    }
}

TEST_F(MemoryHandlingTest, AllocationFailureNamesTheModuleAndThrows81) {
    // The module name and the second argument, 7, both appear in the message; the negative size
    // makes the call fail and throw 81.
    memory_.moduleName = "snowmodel";
    try {
        memory_.calloc_or_fail(-1, 7);
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, 81);
    }
    EXPECT_EQ(console(), "memory allocation error in snowmodel (7\n");
}

TEST(MemoryHandlingWithoutLog, FailuresStillThrow) {
    // Built without a log, memory_handling still throws on an allocation error and on rows that
    // are too long.
    memory_handling memory;
    EXPECT_THROW(memory.allocation_error(1), int);
    EXPECT_THROW(memory.matrix(1, 2, 1, 268434997L, 0), int);
}

}  // namespace
