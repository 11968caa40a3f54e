#pragma once
// What every OpenMP loop over cells shares: when threads are worth starting,
// and how a failure inside a parallel region reaches the caller.
#include <climits>
#include <string>

#include "core/error.h"

// Below this many cells a parallel region costs more than it gives: starting
// and joining the team outweighs the work. Use as `if (worth_threads(cells))`.
// Measured with bench/thread_threshold_bench (a light loop, under 1 ns per
// cell): on a quiet 8-core machine 8 threads win from about 4096 cells, but on
// a busy one a region costs up to a quarter of a millisecond, the serial time
// of about 2^18 such cells. Heavier loops lose little by starting late.
constexpr long kMinCellsForThreads = 1L << 18;
// The threshold in force. Only tests lower it (testsupport::ThreadsOnSmallGrids),
// so that their thread-count comparisons see real teams on small grids; never
// changed inside a parallel region.
inline long min_cells_for_threads = kMinCellsForThreads;
inline bool worth_threads(long cells) { return cells >= min_cells_for_threads; }

// Rows first, first + step, .. last: an OpenMP loop over rows (static
// schedule) where `team` says so, a plain loop elsewhere. A region whose
// if-clause keeps it on one thread is not free: it costs the runtime a heap
// allocation or two (its team, a dispatch buffer) and, once a team has run,
// a system call (futex) to the idle threads, about 6 us each, more than a
// small grid's loop; a step runs dozens of them. Rows must not depend on
// each other.
template <typename RowBody>
void for_rows_on(bool team, long first, long last, long step, const RowBody& body) {
    if (team) {
#pragma omp parallel for schedule(static)
        for (long r = first; r <= last; r += step) body(r);
    } else {
        for (long r = first; r <= last; r += step) body(r);
    }
}

// As for_rows_on with a dynamic schedule, for rows whose cost varies a lot.
template <typename RowBody>
void for_rows_dynamic_on(bool team, long first, long last, const RowBody& body) {
    if (team) {
#pragma omp parallel for schedule(dynamic)
        for (long r = first; r <= last; ++r) body(r);
    } else {
        for (long r = first; r <= last; ++r) body(r);
    }
}

// Rows first..last on the team where `cells` make threads worth starting.
template <typename RowBody>
void for_each_row(long first, long last, long cells, const RowBody& body) {
    for_rows_on(worth_threads(cells), first, last, 1, body);
}

// A failure inside a parallel region may neither throw (std::terminate) nor
// log from many threads. Each thread records it with its position in the
// serial order (row-major cell index, say); the earliest position wins, so the
// message and code are the same for any thread count. After the region the
// caller calls raise(), which logs the FATAL entry and throws the code.
class FirstError {
public:
    void record(long position, ErrorCode code, std::string message) {
#pragma omp critical(tarnu_first_error)
        {
            if (position < position_) {
                position_ = position;
                code_ = code;
                message_ = std::move(message);
            }
        }
    }
    bool any() const { return code_ != 0; }
    void raise(DiagnosticsLog& log) const {
        if (code_ != 0) fail(log, code_, message_);
    }

private:
    long position_ = LONG_MAX;
    ErrorCode code_ = 0;
    std::string message_;
};
