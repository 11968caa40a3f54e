#include "core/deadline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

std::string describe_text(const void* context) { return *static_cast<const std::string*>(context); }

const std::string kStuck = "reading stuck.nc did not finish";
const std::string kOuter = "reading outer.nc did not finish";

// Stands for a library call that never comes back.
void stuck() { std::this_thread::sleep_for(30s); }

[[noreturn]] void end_with_seven(ErrorCode) { _exit(7); }

struct DeadlineCase {
    const char* name;
    std::function<void(DiagnosticsLog&)> body;  // runs in a child, which exits 0 when it returns
    int exitCode;
    const std::string* entry;  // the FATAL entry expected, none when null
};

const DeadlineCase kDeadlineCases[] = {
    {"stuck past the limit", [](DiagnosticsLog& log) {
         Deadline d(log, 1100, 200ms, &describe_text, &kStuck);
         stuck();
     }, 1100 & 255, &kStuck},
    {"ended in time", [](DiagnosticsLog& log) {
         { Deadline d(log, 26, 100ms, &describe_text, &kStuck); }
         std::this_thread::sleep_for(500ms);
     }, 0, nullptr},
    {"inner one earlier", [](DiagnosticsLog& log) {
         Deadline outer(log, 26, 20s, &describe_text, &kOuter);
         Deadline inner(log, 27, 200ms, &describe_text, &kStuck);
         stuck();
     }, 27, &kStuck},
    {"outer one left after an inner ended", [](DiagnosticsLog& log) {
         Deadline outer(log, 26, 400ms, &describe_text, &kOuter);
         { Deadline inner(log, 27, 20s, &describe_text, &kStuck); }
         stuck();
     }, 26, &kOuter},
    {"end replaced", [](DiagnosticsLog& log) {
         set_deadline_end(&end_with_seven);
         Deadline d(log, 26, 200ms, &describe_text, &kStuck);
         stuck();
     }, 7, &kStuck},
};

}  // namespace

// Each case in a forked child of a process whose watchdog already runs, as in
// the tests that fork readers: the child must start a watchdog of its own.
TEST(DeadlineTest, FiresAtTheEarliestLiveLimitWithFatalEntryAndCode) {
    TempDir dir;
    {
        std::ostringstream console;
        DiagnosticsLog parentLog(dir.file("parent.xml"), 4, console);
        Deadline warm(parentLog, 26, 10ms, &describe_text, &kStuck);
    }
    for (const DeadlineCase& c : kDeadlineCases) {
        SCOPED_TRACE(c.name);
        const std::string diag = dir.file(std::string(c.name) + ".xml");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                std::ostringstream console;
                DiagnosticsLog log(diag, 4, console);
                c.body(log);
                _exit(0);
            },
            ::testing::ExitedWithCode(c.exitCode), "");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        const std::string xml = testsupport::read_file(diag);
        if (c.entry) {
            EXPECT_NE(xml.find("<line level=\"0\" description= \"" + *c.entry + "\"/>"), std::string::npos) << xml;
            // a whole document when the watchdog ended the process itself
            if (c.exitCode != 7) {
                EXPECT_NE(xml.find("</Diag>\n"), std::string::npos) << xml;
            }
        } else {
            EXPECT_EQ(xml.find("level=\"0\""), std::string::npos) << xml;
        }
    }
}
