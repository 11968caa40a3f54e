#include "core/signals.h"

#include <csignal>
#include <cstdio>

#include "core/error.h"
#include "core/model_types.h"

namespace {
volatile SigintAction g_handler = nullptr;
volatile std::sig_atomic_t g_terminate = 0;

void sigterm_handler(int) {
    g_terminate = 1;
    std::signal(SIGTERM, SIG_DFL);
}
}  // namespace

void install_sigterm_handler() { std::signal(SIGTERM, sigterm_handler); }

bool termination_requested() { return g_terminate != 0; }

void stop_if_terminated(DiagnosticsLog& log, const StepDate& d) {
    if (!g_terminate) return;
    char date[64];
    std::snprintf(date, sizeof date, "%ld.%ld.%ld %02ld:%02ld", d.day, d.month, d.year, d.hour, d.minute);
    fail(log, kExitTerminated, "the run was ended by SIGTERM before the step of ", date,
         "; the statistics keep the rows of the finished steps");
}

void set_application_sigint_handler(SigintAction handler) { g_handler = handler; }

void ignore_sigint() { std::signal(SIGINT, SIG_IGN); }

void install_sigint_handler() {
    SigintAction h = g_handler;
    std::signal(SIGINT, h ? h : SIG_DFL);
}

void restore_default_sigint() { std::signal(SIGINT, SIG_DFL); }
