#include "core/memory_handling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/diagnostics_log.h"
#include "core/parallel.h"

namespace {

constexpr double kBlockLimit = 2147480000.0;

[[noreturn]] void matrix_fatal(DiagnosticsLog* log, const char* text) {
    if (log) *log << text << "[end-entry]";
    throw 1;
}

// Size of the row-pointer array: a slot for every row of the grid even when
// only part of them is allocated.
long pointer_slots(long row_to, long rows_to_reserve) {
    return rows_to_reserve > 0 ? rows_to_reserve + 1 : row_to + 1;
}

// Walks the blocks of a matrix: calls place(first, count) for each block, in
// order. Both allocation and release use it, so they always agree.
template <typename Place>
void walk_blocks(memory_handling& m, long row_from, long row_to, long ncols, Place place) {
    const double rowbytes = static_cast<double>(ncols + 1) * 8.0;
    const double total = static_cast<double>(row_to - row_from + 2) * rowbytes;
    const long tenth = static_cast<long>(total * 0.1);
    long cur = row_from;
    double rem = total;
    while (cur <= row_to) {
        double n = std::ceil(m.halving_count(rem + 24.0));
        double pow_n = std::ldexp(1.0, static_cast<int>(n));
        double pow_n1 = std::ldexp(1.0, static_cast<int>(n) - 1);
        if ((rem <= static_cast<double>(tenth) && pow_n < kBlockLimit) || rowbytes + 24.0 > pow_n1) {
            place(cur, row_to - cur + 1);
            return;
        }
        long k = static_cast<long>(std::floor(std::min(pow_n1 - 24.0, kBlockLimit) / rowbytes));
        if (k > row_to - cur + 1) k = row_to - cur + 1;
        place(cur, k);
        rem = static_cast<double>(row_to + 1 - k - cur) * rowbytes;
        cur += k;
        if (rem <= 0) return;
    }
}

// Clears `values` doubles from first(r) for every row. The threads that will
// work on a row place its pages by clearing it; a matrix too small for threads
// is cleared without a region, since one that runs serially still costs the
// runtime a set-up and allocations, for every grid a module makes.
template <typename First>
void clear_rows(long row_from, long row_to, long values, long cells, First first) {
    for_each_row(row_from, row_to, cells, [&](long r) { std::fill(first(r), first(r) + values, 0.0); });
}

}  // namespace

double memory_handling::halving_count(double x) {
    if (std::isinf(x)) return x > 0 ? x : 0;  // halving never ends
    double n = 0;
    while (x > 1.0) {
        x /= 2.0;
        n += 1.0;
    }
    return n;
}

double** memory_handling::matrix(long row_from, long row_to, long /*first_col*/, long ncols, long rows_to_reserve) {
    if (ncols < 0 || static_cast<double>(ncols + 1) * 8.0 + 24.0 > kBlockLimit)
        matrix_fatal(log, "FATAL: too long matrix rows");
    long slots = pointer_slots(row_to, rows_to_reserve);
    // Row pointers are stored up to row_to; fewer slots would write past the array.
    if (slots < 1 || row_from < 0 || (row_to >= row_from && row_to >= slots))
        matrix_fatal(log, "FATAL: memory allocation error 1 in matrix()");
    auto rows = static_cast<double**>(std::calloc(static_cast<size_t>(slots), sizeof(double*)));
    if (!rows) matrix_fatal(log, "FATAL: memory allocation error 1 in matrix()");
    if (row_to < row_from) return rows;
    walk_blocks(*this, row_from, row_to, ncols, [&](long first, long count) {
        auto block = static_cast<double*>(
            std::malloc(std::max<size_t>(1, static_cast<size_t>(count) * static_cast<size_t>(ncols + 1)) *
                        sizeof(double)));
        if (!block) matrix_fatal(log, "FATAL: memory allocation error 2 in matrix()");
        for (long r = 0; r < count; ++r) rows[first + r] = block + r * (ncols + 1);
    });
    clear_rows(row_from, row_to, ncols + 1, (row_to - row_from + 1) * ncols, [rows](long r) { return rows[r]; });
    return rows;
}

void memory_handling::free_matrix(double** rows, long row_from, long row_to, long /*first_col*/, long ncols) {
    if (!rows) return;
    if (ncols < 0 || static_cast<double>(ncols + 1) * 8.0 + 24.0 > kBlockLimit)
        matrix_fatal(log, "FATAL: too long matrix rows");
    if (row_to >= row_from) {
        walk_blocks(*this, row_from, row_to, ncols, [&](long first, long) {
            std::free(rows[first]);
            rows[first] = nullptr;
        });
    }
    if (rows[0]) std::free(rows[0]);
    std::free(rows);
}

double*** memory_handling::matrix_3d(long row_from, long row_to, long col_from, long col_to, long depth,
                                     long rows_to_reserve) {
    long slots = rows_to_reserve >= 1 ? rows_to_reserve + 1 : row_to + 1;
    if (slots < 1 || row_from < 0 || col_to < 0 || depth < 0 || (row_to >= row_from && row_to >= slots))
        matrix_fatal(log, "FATAL: memory allocation error (1) in 3_d_matrix()");
    auto rows = static_cast<double***>(std::calloc(static_cast<size_t>(slots), sizeof(double**)));
    if (!rows) matrix_fatal(log, "FATAL: memory allocation error (1) in 3_d_matrix()");
    for (long r = row_from; r <= row_to; ++r) {
        auto cells = static_cast<double**>(std::calloc(static_cast<size_t>(col_to + 1), sizeof(double*)));
        if (!cells) matrix_fatal(log, "FATAL: memory allocation error (2) in 3_d_matrix()");
        auto block = static_cast<double*>(
            std::malloc(static_cast<size_t>(col_to + 1) * static_cast<size_t>(depth + 1) * sizeof(double)));
        if (!block) {
            std::free(cells);
            matrix_fatal(log, "FATAL: memory allocation error (3) in 3_d_matrix()");
        }
        cells[0] = block;
        for (long j = std::max(col_from, 1L); j <= col_to; ++j) cells[j] = block + j * (depth + 1);
        rows[r] = cells;
    }
    const long values = (col_to + 1) * (depth + 1);
    clear_rows(row_from, row_to, values, (row_to - row_from + 1) * values, [rows](long r) { return rows[r][0]; });
    return rows;
}

void memory_handling::free_matrix_3d(double*** rows, long row_from, long row_to) {
    if (!rows) return;
    for (long r = row_from; r <= row_to; ++r) {
        if (!rows[r]) continue;
        std::free(rows[r][0]);
        std::free(rows[r]);
        rows[r] = nullptr;
    }
    std::free(rows);
}

void* memory_handling::calloc_or_fail(int size, int code) {
    // An empty request still gets a buffer of its own; only a negative size is refused.
    void* p = size >= 0 ? std::calloc(static_cast<size_t>(size > 0 ? size : 1), 1) : nullptr;
    if (!p) allocation_error(code);
    return p;
}

void memory_handling::allocation_error(int code) {
    if (log) *log << "FATAL: memory allocation error in " << moduleName << " (" << code << "[end-entry]";
    throw 81;
}
