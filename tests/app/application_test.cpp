// A run inside the test process: the time-loop menu after a real SIGINT with
// its answer on standard input, the SIGFPE flags, the routing time step.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/modell_application.h"
#include "app/signal_handlers.h"
#include "core/diagnostics_log.h"
#include "core/signals.h"
#include "processes/gwflowclass.h"
#include "processes/irrigationclass.h"
#include "processes/siltingupclass.h"
#include "radiation_et/expokorrklasse.h"
#include "radiation_et/interzeptionsmodellklasse.h"
#include "radiation_et/verdunstungsmodellklasse.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "tests/app/app_test_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

using namespace testsupport;
using namespace apptest;

namespace {

// One initialised run of the minimal control file, signals pointed at it.
class InProcessRun : public ::testing::Test {
protected:
    // The run is built exactly as the program builds it: the minimal control file is copied into
    // the scratch folder and passed as the second argument. currentApplication is then pointed at
    // this app so that the signal handlers act on it.
    void SetUp() override {
        controlFile = copy_minimal_run(dir);
        args = {"tarnuvzo64", controlFile};
        // argv holds pointers into the strings of args, so args must not change after this loop
        // while the app may still read its arguments.
        for (auto& a : args) argv.push_back(a.data());
        app.init(&log, static_cast<int>(argv.size()), argv.data(), 1);
        currentApplication = &app;
        set_application_sigint_handler(sigint_handler);
    }
    // The SIGINT and SIGFPE dispositions go back to the default, and currentApplication is
    // cleared, so that no handler set by this test reaches an app that no longer exists.
    // ClearMemory runs only while app.defaults is set.
    void TearDown() override {
        if (app.defaults) app.ClearMemory();
        currentApplication = nullptr;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGFPE, SIG_DFL);
        set_application_sigint_handler(nullptr);
    }
    // A null new action only reads the disposition. The handler comes back as a pointer, to
    // compare with SIG_IGN, SIG_DFL or a handler's address.
    static void* disposition(int signalNumber) {
        struct sigaction now;
        sigaction(signalNumber, nullptr, &now);
        return reinterpret_cast<void*>(now.sa_handler);
    }

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::string controlFile;
    std::vector<std::string> args;
    std::vector<char*> argv;
    ModellApplication app;
};

using TimeLoop = InProcessRun;

TEST_F(TimeLoop, CtrlCMenuAnswerBecomesTheCommand) {
    struct Case {
        std::string answer;
        int result;
    };
    // 1: cancel with the next interval; 3: flush and go on; others run on
    const std::vector<Case> cases = {{"1\n", 99}, {"3\n", 0}, {"0\n", 0}, {"7\n", 0}, {"x\n", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The previous case's run() leaves atEnd and commandState changed, so each case resets
        // them before arming the handler again.
        app.atEnd = false;
        app.commandState = kRunOn;
        install_sigint_handler();
        // raise runs the handler before it returns, so commandState can be checked on the next
        // line.
        raise(SIGINT);
        ASSERT_EQ(app.commandState, kCtrlCPressed);
        // further presses are lost until the handler is armed again
        EXPECT_EQ(disposition(SIGINT), reinterpret_cast<void*>(SIG_IGN));
        // run() reads the menu answer from standard input. The empty case gives it end of input at
        // once, and it must also run on with 0.
        StandardInput input(c.answer);
        console.str("");
        EXPECT_EQ(app.run(), c.result);
        EXPECT_NE(console.str().find("Ctrl-C: cancel the model? \n0 = no (continue)"), std::string::npos);
        // Answer 1 ends the run with 99 and arms the SIGINT handler again, unlike the other
        // answers, which leave SIGINT ignored.
        if (c.result == 99) {
            // no meteorological input: the run ends at the date it has
            EXPECT_EQ(app.stepDate.year, -9999);
            EXPECT_EQ(app.routingModel->endDate.year, -9999);
            EXPECT_EQ(disposition(SIGINT), reinterpret_cast<void*>(&sigint_handler));
        }
    }
    app.ClearMemory();
    EXPECT_NE(console.str().find("deleting modules..."), std::string::npos);
}

TEST_F(TimeLoop, AnswerTwoStopsWithoutCleanUp) {
    install_sigint_handler();
    raise(SIGINT);
    StandardInput input("2\n");
    EXPECT_THROW(app.run(), StopWithoutSaving);
    EXPECT_NE(console.str().find("program manually killed by pressing Ctrl-C and selecting 2!"), std::string::npos);
    EXPECT_EQ(console.str().find("reached end of simulation"), std::string::npos);
}

TEST_F(TimeLoop, CtrlCIsIgnoredWhileACommandIsPending) {
    install_sigint_handler();
    app.commandState = kFlushAndGoOn;
    raise(SIGINT);
    EXPECT_EQ(app.commandState, kFlushAndGoOn);
    // The pending command is put back to kRunOn before TearDown clears the app.
    app.commandState = kRunOn;
}

TEST_F(TimeLoop, FloatingPointFaultFlagsTheEightComputingModules) {
    std::signal(SIGFPE, sigfpe_handler);
    // One SIGFPE flags every module in the list, but not the silting-up model. The handler
    // reinstalls itself, so a second fault can reach it.
    raise(SIGFPE);
    teilmodellklasse* flagged[] = {
        app.radiationCorrection, app.evapotranspirationModel, app.snowModel,        app.interceptionModel,
        app.unsatzonModel,       app.irrigationModel,         app.groundwaterModel, app.routingModel};
    for (teilmodellklasse* module : flagged) EXPECT_EQ(module->floatingPointError, 1);
    EXPECT_EQ(app.siltingUpModel->floatingPointError, 0);
    EXPECT_EQ(disposition(SIGFPE), reinterpret_cast<void*>(&sigfpe_handler));
    // a module reports it once, with the first cell that checks
    EXPECT_EQ(app.unsatzonModel->ReportFloatingPointError(1, 2, 3, 4, 0, 0, 0, 0, 0), 2);
    EXPECT_NE(console.str().find("fpe in i1: 1, i2: 2"), std::string::npos);
    // a second fault before any module saw the first cannot be resumed
    app.radiationCorrection->floatingPointError = 0;
    // unsatzonModel still holds the first flag. On this second fault the handler leaves every flag
    // as it is and restores SIG_DFL, so a further SIGFPE would end the process.
    app.unsatzonModel->floatingPointError = 1;
    std::signal(SIGFPE, sigfpe_handler);
    raise(SIGFPE);
    EXPECT_EQ(disposition(SIGFPE), reinterpret_cast<void*>(SIG_DFL));
    EXPECT_EQ(app.radiationCorrection->floatingPointError, 0);
    app.ClearMemory();
}

TEST(RoutingTimeStep, ActiveRoutingNeedsWholeSubSteps) {
    struct Case {
        bool active;
        int modelStep, routingStep;
        bool fails;
    };
    // Active routing needs a positive routing step that divides the model step, for example 1440 /
    // 60 = 24 sub-steps. A step of 45, 120, 0 or -15 fails. With routing off, the routing step is
    // not checked.
    const std::vector<Case> cases = {
        {true, 1440, 60, false}, {true, 60, 60, false}, {true, 60, 0, true},   {true, 60, 45, true},
        {true, 60, 120, true},   {true, 60, -15, true}, {false, 60, 0, false}, {false, 60, 45, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.active << " " << c.modelStep << " " << c.routingStep);
        std::ostringstream console;
        TempDir dir;
        DiagnosticsLog log(dir.file("d.xml"), 4, console);
        // check_routing_time_step reports failure by throwing the int code 17, and it logs the
        // cause. code stays 0 when nothing is thrown.
        int code = 0;
        try {
            check_routing_time_step(log, c.active, c.modelStep, c.routingStep);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.fails ? 17 : 0);
        if (c.fails) {
            EXPECT_NE(console.str().find("error in control file, time interval for [routing_model]: "),
                      std::string::npos);
        }
    }
}

}  // namespace
