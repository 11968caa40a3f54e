/*
 * Signal-safe pieces of the Ctrl-C handler: a raw write to standard output, and the switch of a
 * resting run's command state to the menu request.
 */
#include "app/shell/signal_plumbing.h"

#include <unistd.h>

#include "core/menu_answers.h"

void write_signal_message(const char* text, size_t length) {
    ssize_t written = ::write(STDOUT_FILENO, text, length);
    (void)written;
}

void ask_for_menu(volatile std::sig_atomic_t* commandState) {
    // Ignored first, so further presses stay harmless until the caller re-arms the handler.
    std::signal(SIGINT, SIG_IGN);
    if (!commandState || *commandState != kRunOn) return;
    *commandState = kCtrlCPressed;
    static const char message[] = "\nCntr-C pressed! please wait...\n\n";
    write_signal_message(message, sizeof message - 1);
}
