#pragma once
// The part of the programs' signal handlers that does not depend on their
// module lists. Only async-signal-safe calls.
#include <csignal>
#include <cstddef>

// Writes to standard output without stdio.
void write_signal_message(const char* text, size_t length);

// Ctrl-C: ignores further presses until re-armed; when the run is at rest
// (command state 0) asks for the menu and says so. Null: no run to ask.
void ask_for_menu(volatile std::sig_atomic_t* commandState);
