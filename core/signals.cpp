#include "core/signals.h"

#include <csignal>

namespace {
volatile SigintAction g_handler = nullptr;
}

void set_application_sigint_handler(SigintAction handler) { g_handler = handler; }

void ignore_sigint() { std::signal(SIGINT, SIG_IGN); }

void install_sigint_handler() {
    SigintAction h = g_handler;
    std::signal(SIGINT, h ? h : SIG_DFL);
}

void restore_default_sigint() { std::signal(SIGINT, SIG_DFL); }
