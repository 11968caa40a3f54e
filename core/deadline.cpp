#include "core/deadline.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void end_process(ErrorCode code) { _exit(code & 255); }

std::atomic<DeadlineEnd> deadline_end{&end_process};

}  // namespace

// The watchdog's state lives in static storage and is never destroyed: its
// thread waits on it until the process ends, and a forked child gets a fresh
// one in place of the copy whose lock and waiter belong to the parent.
struct DeadlineWatch {
    std::mutex mutex;
    std::condition_variable wake;
    Deadline* armed = nullptr;
    bool running = false;
    bool started = false;  // the thread is inside watch()
    // When the thread wakes next on its own; an earlier Deadline wakes it.
    Clock::time_point sleepsUntil = Clock::time_point::max();
    unsigned generation;

    explicit DeadlineWatch(unsigned generation) : generation(generation) {}

    static DeadlineWatch& get();
    static void fork_prepare() { get().mutex.lock(); }
    static void fork_parent() { get().mutex.unlock(); }
    static void fork_child();

    void arm(Deadline& d);
    void disarm(Deadline& d);
    void watch();
    [[noreturn]] void expire(Deadline& d);
};

namespace {

alignas(DeadlineWatch) unsigned char watch_storage[sizeof(DeadlineWatch)];
DeadlineWatch* the_watch = nullptr;

}  // namespace

DeadlineWatch& DeadlineWatch::get() {
    static DeadlineWatch* const w = [] {
        the_watch = new (watch_storage) DeadlineWatch(1);
        pthread_atfork(&DeadlineWatch::fork_prepare, &DeadlineWatch::fork_parent, &DeadlineWatch::fork_child);
        return the_watch;
    }();
    return *w;
}

// The lock was taken by fork_prepare in this very thread; the thread it
// guarded is not in the child.
void DeadlineWatch::fork_child() {
    const unsigned next = the_watch->generation + 1;
    the_watch = new (watch_storage) DeadlineWatch(next);
}

void DeadlineWatch::arm(Deadline& d) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!running) {
        // Signals stay with the program's own threads (the Ctrl-C menu): the
        // watchdog starts with all of them blocked.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread(&DeadlineWatch::watch, this).detach();
            running = true;
        } catch (const std::system_error&) {
            // No thread to be had: the calls go unbounded rather than fail.
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!running) return;
        // A fork while the new thread still starts would give the child the
        // runtime's thread locks held (under the sanitizers, its own watchdog
        // then never starts): return only once the thread runs.
        wake.wait(lock, [this] { return started; });
    }
    d.generation = generation;
    d.next = armed;
    if (armed) armed->previous = &d;
    armed = &d;
    if (d.due < sleepsUntil) wake.notify_one();
}

void DeadlineWatch::disarm(Deadline& d) {
    std::lock_guard<std::mutex> lock(mutex);
    if (d.generation != generation) return;  // armed before a fork, in the parent's list
    if (d.previous)
        d.previous->next = d.next;
    else
        armed = d.next;
    if (d.next) d.next->previous = d.previous;
}

void DeadlineWatch::watch() {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    wake.notify_all();
    for (;;) {
        Deadline* first = armed;
        for (Deadline* d = armed; d; d = d->next)
            if (d->due < first->due) first = d;
        if (first && Clock::now() >= first->due) expire(*first);
        sleepsUntil = first ? first->due : Clock::time_point::max();
        if (first)
            wake.wait_until(lock, sleepsUntil);
        else
            wake.wait(lock);
    }
}

// Holds the lock throughout: the thread stuck in the library cannot return
// past its Deadline and write to the log meanwhile.
void DeadlineWatch::expire(Deadline& d) {
    std::string text;
    try {
        text = d.describe(d.context);
    } catch (...) {
        text = "a library call did not finish in time";
    }
    d.log << "FATAL: " << text << "[end-entry]";
    const DeadlineEnd end = deadline_end.load();
    // _exit runs no destructor: the diagnostics file is ended here. A
    // replaced end goes on, and keeps its log open.
    if (end == &end_process) d.log.Close();
    std::fflush(nullptr);
    end(d.code);
    end_process(d.code);  // an end that returned
}

Deadline::Deadline(DiagnosticsLog& log, ErrorCode code, std::chrono::milliseconds limit, Describe describe,
                   const void* context)
    : log(log), code(code), describe(describe), context(context), due(Clock::now() + limit) {
    DeadlineWatch::get().arm(*this);
}

Deadline::~Deadline() {
    if (generation != 0) DeadlineWatch::get().disarm(*this);
}

void set_deadline_end(DeadlineEnd end) { deadline_end.store(end ? end : &end_process); }
