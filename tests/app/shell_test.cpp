// What both programs' shells share: the longest control-file name is kept
// whole, and Ctrl-C asks for the menu only from a run at rest.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/program_shell.h"
#include "app/shell/signal_plumbing.h"
#include "core/diagnostics_log.h"
#include "core/menu_answers.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// Checks the bound from both sides: a name of exactly 2400 characters comes back unchanged, while
// 2401 makes checked_control_file_path throw an int, caught here, and write an error to the log's
// console stream.
TEST(ShellControlFileName, LongestNameIsKeptOneMoreStopsWith28) {
    TempDir dir;
    std::ostringstream console;
    // The log writes to console, so the error message of the too-long name can be searched in
    // console.str() afterwards.
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    const std::string longest(2400, 'x');
    EXPECT_EQ(checked_control_file_path(log, longest.c_str(), "modell_0.log"), longest);

    const std::string tooLong(2401, 'x');
    // Stays 0 if nothing is thrown, so a missing throw fails the check below rather than passing.
    int code = 0;
    try {
        checked_control_file_path(log, tooLong.c_str(), "modell_0.log");
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 28);
    EXPECT_NE(console.str().find("error opening " + tooLong + " (a control-file name may hold at most 2400 characters)"),
              std::string::npos);
}

// Only kRunOn turns into kCtrlCPressed and prints the notice; a state already pressed or cancelled
// is left as it was, and nothing is printed.
TEST(ShellCtrlC, OnlyARunAtRestAsksForTheMenu) {
    struct Case {
        int before;
        int after;
        bool said;
    };
    const std::vector<Case> cases = {{kRunOn, kCtrlCPressed, true},
                                     {kCtrlCPressed, kCtrlCPressed, false},
                                     {kCancelled, kCancelled, false}};
    for (const Case& c : cases) {
        volatile std::sig_atomic_t state = c.before;
        testing::internal::CaptureStdout();
        ask_for_menu(&state);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(state, c.after) << c.before;
        EXPECT_EQ(said == "\nCntr-C pressed! please wait...\n\n", c.said) << c.before;
        // std::signal returns the handler it replaces, so this both checks that ask_for_menu left
        // SIGINT ignored and restores the default for the next case.
        EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_IGN) << "further presses wait for the re-arm";
    }
    // With a null state pointer, SIGINT is still left ignored, as the next line checks.
    ask_for_menu(nullptr);  // no run: nothing to ask
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_IGN);
}

}  // namespace
