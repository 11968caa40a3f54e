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

// SIGTERM asks the run to stop where a step begins: the run then fails with
// kExitTerminated and keeps what it finished. A second SIGTERM ends the
// process at once.
constexpr int kExitTerminated = 143;
void install_sigterm_handler();
bool termination_requested();
class DiagnosticsLog;
struct StepDate;
// The FATAL entry and kExitTerminated once SIGTERM came; `date` is the step about to begin.
void stop_if_terminated(DiagnosticsLog& log, const StepDate& date);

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
