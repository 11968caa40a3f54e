#pragma once
// SIGINT handling for file readers and writers: they ignore Ctrl-C while they
// work, then re-arm the application's handler or restore the default action.
// The application registers its handler here so the lower layers need not
// know it.
using SigintAction = void (*)(int);

void set_application_sigint_handler(SigintAction handler);
void ignore_sigint();
void install_sigint_handler();
void restore_default_sigint();

// SIGTERM, SIGHUP (the terminal closed), SIGPIPE (the console's reader gone)
// and SIGXFSZ (the file size limit reached) ask the run to stop where a step
// begins: the run then fails with 128 + the signal's number and keeps what it
// finished. A second SIGTERM or SIGHUP ends the process at once; SIGPIPE and
// SIGXFSZ come again with every further write, which then fails on its own
// (the console stays silent, a file's writer names the reason). SIGHUP,
// SIGPIPE or SIGXFSZ ignored when the program started (nohup) stays ignored.
void install_stop_handlers();
bool termination_requested();
class DiagnosticsLog;
struct StepDate;
// The FATAL entry and 128 + the signal once one came; `date` is the step about to begin.
void stop_if_terminated(DiagnosticsLog& log, const StepDate& date);
// For the end of the program, after its last write: a console or diagnostics
// file that reached the size limit (SIGXFSZ), or a console whose reader left
// (SIGPIPE), lost lines that an exit with 0 would hide. Then a FATAL line on
// standard error and 128 + the signal; otherwise `code`.
int exit_code_after_last_write(int code);

// Ignores SIGINT for its lifetime, then re-arms (or restores the default).
class SigintPause {
public:
    enum class After { Rearm, RestoreDefault };
    explicit SigintPause(After after = After::Rearm) : after_(after) { ignore_sigint(); }
    ~SigintPause() { after_ == After::Rearm ? install_sigint_handler() : restore_default_sigint(); }
    SigintPause(const SigintPause&) = delete;
    SigintPause& operator=(const SigintPause&) = delete;

private:
    After after_;
};
