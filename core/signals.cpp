/*
 * Turns the stop signals into one recorded signal number that the run polls, and keeps the
 * application's SIGINT handler so file code can pause Ctrl-C and re-arm it. stop_handler stores
 * only the first stop signal in g_stopSignal. stop_if_terminated reads that number where a step
 * begins, and exit_code_after_last_write reads it once the program has written its last output.
 * install_stop_handlers must run before the loop, or neither of them ever sees a signal.
 */
#include "core/signals.h"

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/error.h"
#include "core/model_types.h"

namespace {
// Set outside any handler and read when SIGINT is re-armed; a null value falls back to the default
// action.
volatile SigintAction g_handler = nullptr;
volatile std::sig_atomic_t g_stopSignal = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void set_action(int signalNumber, void (*action)(int)) {
    struct sigaction a {};
    a.sa_handler = action;
    // An empty mask blocks no other signal while the handler runs.
    sigemptyset(&a.sa_mask);
    // A read or write the signal cuts short goes on; the run stops at the next step.
    a.sa_flags = SA_RESTART;
    sigaction(signalNumber, &a, nullptr);
}

void stop_handler(int signalNumber) {
    // Only the first signal is kept, so the message names the one that started the stop even if
    // another follows.
    if (g_stopSignal == 0) g_stopSignal = signalNumber;
    // Each further write to a console without reader, or past the size
    // limit, raises its signal again: those writes fail with their error now.
    const bool repeats = signalNumber == SIGPIPE || signalNumber == SIGXFSZ;
    set_action(signalNumber, repeats ? SIG_IGN : SIG_DFL);
}

// Only queries the current action; if the query fails, the signal counts as not ignored.
bool ignored_from_start(int signalNumber) {
    struct sigaction current {};
    return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

const char* signal_name(int signalNumber) {
    switch (signalNumber) {
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        case SIGXFSZ: return "SIGXFSZ";
        // Only the four stop signals are ever recorded, so the default case stands for SIGTERM.
        default: return "SIGTERM";
    }
}
}  // namespace

void install_stop_handlers() {
    for (int s : kStopSignals)
        if (s == SIGTERM || !ignored_from_start(s)) set_action(s, stop_handler);
}

bool termination_requested() { return g_stopSignal != 0; }

void stop_if_terminated(DiagnosticsLog& log, const StepDate& d) {
    const int s = g_stopSignal;
    if (s == 0) return;
    char date[64];
    // Prints day.month.year and then hour:minute, with hour and minute padded to two digits, so
    // hour 7 and minute 5 show as 07:05.
    std::snprintf(date, sizeof date, "%ld.%ld.%ld %02ld:%02ld", d.day, d.month, d.year, d.hour, d.minute);
    fail(log, 128 + s, "the run was ended by ", signal_name(s), " before the step of ", date,
         "; the statistics keep the rows of the finished steps");
}

int exit_code_after_last_write(int code) {
    // Both the C++ and the C streams are flushed first, so a write that raises SIGPIPE or SIGXFSZ
    // does so before the signal is read.
    std::cout.flush();
    std::fflush(stdout);
    const int s = g_stopSignal;
    // A failing code is kept as it is; only a run that would exit with 0 is turned into 128 + the
    // signal.
    if (code != 0 || (s != SIGXFSZ && s != SIGPIPE)) return code;
    std::fprintf(stderr,
                 "FATAL: %s came after the last step began: the console or the diagnostics file may have "
                 "lost lines written since\n",
                 signal_name(s));
    return 128 + s;
}

void set_application_sigint_handler(SigintAction handler) { g_handler = handler; }

void ignore_sigint() { std::signal(SIGINT, SIG_IGN); }

void install_sigint_handler() {
    // The handler is read once into a local, so the same value is tested and installed.
    SigintAction h = g_handler;
    std::signal(SIGINT, h ? h : SIG_DFL);
}

void restore_default_sigint() { std::signal(SIGINT, SIG_DFL); }
