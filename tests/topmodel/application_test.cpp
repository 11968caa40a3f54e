// A TOPMODEL run inside the test process: the Ctrl-C menu after a real
// SIGINT with its answer on standard input, the wiring of init.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/signals.h"
#include "gridio/output_files.h"
#include "meteo/meteointerpol.h"
#include "radiation_et/interzeptionsmodellklasse.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "tests/topmodel/topmodel_test_support.h"
#include "topmodel/infiltrationsmodellklasse.h"
#include "topmodel/modell_application.h"
#include "topmodel/sigint_handler.h"

using namespace testsupport;
using topmodeltest::StandardInput;

namespace {

class TopmodelRun {
public:
    TopmodelRun() {
        apptest::copy_test_case(dir, "topmodel_basin");
        args = {"tarnuvco64", "run.ctl"};
        for (auto& a : args) argv.push_back(a.data());
    }
    ~TopmodelRun() {
        if (inited && app.defaults) {
            WorkingFolder here(dir.path());
            app.ClearMemory();
        }
        currentApplication = nullptr;
        std::signal(SIGINT, SIG_DFL);
        set_application_sigint_handler(nullptr);
    }
    void Init() {
        WorkingFolder here(dir.path());
        app.init(&log, static_cast<int>(argv.size()), argv.data(), 1);
        inited = true;
        currentApplication = &app;
        set_application_sigint_handler(sigint_handler);
        install_sigint_handler();
    }
    int Run() {
        WorkingFolder here(dir.path());
        return app.run();
    }
    static void* disposition(int signalNumber) {
        struct sigaction now;
        sigaction(signalNumber, nullptr, &now);
        return reinterpret_cast<void*>(now.sa_handler);
    }
    size_t Count(const std::string& text) const {
        const std::string all = console.str();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::vector<std::string> args;
    std::vector<char*> argv;
    ModellApplication app;
    bool inited = false;
};

long count_rows(const std::string& statistic) {
    long n = 0;
    for (size_t at = statistic.find("\n2000\t"); at != std::string::npos; at = statistic.find("\n2000\t", at + 1)) ++n;
    return n;
}

const char kMenuHead[] = "Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval";

TEST(TopmodelMenu, AnswerDecidesHowTheRunGoesOn) {
    struct Case {
        std::string answer;
        int result;
        long steps;  // precipitation rows stored: the steps run
    };
    // 1 ends the run after the current step, 3 flushes and goes on, others go on
    const std::vector<Case> cases = {{"0\n", 0, 6}, {"1\n", 99, 1}, {"3\n", 0, 6},
                                     {"7\n", 0, 6}, {"x\n", 0, 6},  {"", 0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        TopmodelRun run;
        run.Init();
        raise(SIGINT);
        ASSERT_EQ(run.app.commandState, kCtrlCPressed);
        // a second press before the menu is lost: the handler waits to be armed again
        EXPECT_EQ(TopmodelRun::disposition(SIGINT), reinterpret_cast<void*>(SIG_IGN));
        raise(SIGINT);
        StandardInput input(c.answer);
        EXPECT_EQ(run.Run(), c.result);
        EXPECT_EQ(run.Count(kMenuHead), 1u);
        EXPECT_EQ(run.Count("3 = flush buffers and go on with simulation"), 1u);
        EXPECT_EQ(TopmodelRun::disposition(SIGINT), reinterpret_cast<void*>(&sigint_handler));
        if (c.result == 99) {
            // every listed module ends with the first step's date
            EXPECT_EQ(run.app.stepDate.hour, 0);
            EXPECT_EQ(run.app.routingModel->endDate.hour, 0);
            EXPECT_EQ(run.app.infiltrationModel->endDate.day, 1);
            EXPECT_EQ(run.app.snowModel->endDate.year, 2000);
            // further presses change nothing
            raise(SIGINT);
            EXPECT_EQ(run.app.commandState, kCancelled);
        }
        {
            WorkingFolder here(run.dir.path());
            run.app.ClearMemory();
        }
        EXPECT_EQ(count_rows(read_file(run.dir.file("qg.stat"))), c.steps);
        EXPECT_NE(read_file(run.dir.file("storage.txt")).find("[soil_model]"), std::string::npos);
    }
}

TEST(TopmodelMenu, AnswerTwoStopsWithoutSaving) {
    TopmodelRun run;
    run.Init();
    raise(SIGINT);
    StandardInput input("2\n");
    try {
        run.Run();
        FAIL() << "the run went on";
    } catch (int code) {
        EXPECT_EQ(code, 98);
    }
    EXPECT_EQ(run.Count("program manually killed by pressing Ctrl-C and selecting 2!"), 1u);
    EXPECT_EQ(run.Count("Exception in Modellapplication::run() caught!"), 1u);
    run.inited = false;  // the process would end here: no flush, no state
    EXPECT_FALSE(file_exists(run.dir.file("storage.txt")));
}

// The end test asks every input; an input's end comes from the model's end
// (or the menu's answer 1, which ends all of them at once). Station files
// reaching past the end by different lengths end together there. An input
// ending alone cannot outlive the step: the next step's date check stops the
// run with 52 before the end test could let the others go on.
TEST(TopmodelEndTest, InputsEndTogetherOrTheRunStops) {
    struct Case {
        std::vector<int> endedFirst;  // inputs made to end at the first date
        int code;
        long steps;
        std::string stopped;  // the input the date check names
    };
    const std::vector<Case> cases = {{{}, 0, 6, ""},
                                     {{1, 2, 3, 4}, 0, 1, ""},
                                     {{4}, 52, 0, "air_humidity"},
                                     {{1}, 52, 0, "precipitation"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.endedFirst));
        TopmodelRun run;
        // two days of weather, but the humidity file ends with the model
        topmodeltest::write_weather(run.dir, 48);
        std::istringstream humidity(read_file(run.dir.file("stations_humidity.txt")));
        std::string text, line;
        for (int i = 0; i < 5 + 6 && std::getline(humidity, line); ++i) text += line + "\n";
        write_file(run.dir.file("stations_humidity.txt"), text);
        run.Init();
        ASSERT_EQ(run.app.meteoInputCount, 4);
        for (int i : c.endedFirst) run.app.meteoInputs[i]->EndAtCurrentDate();
        if (c.code != 0) {
            try {
                run.Run();
                ADD_FAILURE() << "the run went on";
            } catch (int code) {
                EXPECT_EQ(code, c.code);
            }
            EXPECT_EQ(run.Count("error in date columns of " + c.stopped + "\n"), 1u) << run.console.str();
            EXPECT_EQ(run.Count("Exception in Modellapplication::run() caught!"), 1u);
            run.inited = false;  // the process would end here
            continue;
        }
        EXPECT_EQ(run.Run(), 0);
        {
            WorkingFolder here(run.dir.path());
            run.app.ClearMemory();
        }
        EXPECT_EQ(count_rows(read_file(run.dir.file("qg.stat"))), c.steps);
    }
}

// The humidity file ends after `rows` of its records.
void cut_humidity(const TempDir& dir, int rows) {
    std::istringstream humidity(read_file(dir.file("stations_humidity.txt")));
    std::string text, line;
    for (int i = 0; i < 5 + rows && std::getline(humidity, line); ++i) text += line + "\n";
    write_file(dir.file("stations_humidity.txt"), text);
}

using Spoil = std::function<void(const TempDir&)>;

// A run inside this process, driven as the program drives it; the code it
// stopped with, 0 for none. The application goes before the folder is left.
int run_in_process(const TempDir& dir, DiagnosticsLog& log, const Spoil& beforeClearMemory) {
    return testsupport::run_application_in_process<ModellApplication>(dir.path(), "tarnuvco64", log, [&] {
        if (beforeClearMemory) beforeClearMemory(dir);
    });
}

// Wherever a run stops, it gives back all it took: of two equal runs the
// second leaves the heap as it found it, but for the allocator's own keep
// (the first makes what lasts as long as the process, such as the threads).
TEST(TopmodelFailedRun, GivesBackAllItTook) {
    struct Case {
        const char* where;
        Spoil beforeInit;
        Spoil beforeClearMemory;
        int code;
        int rows = 0;  // each statistic's rows: those of the steps the run finished
    };
    const std::vector<Case> cases = {
        {"set-up", [](const TempDir& d) { std::remove(d.file("topographic_index.asc").c_str()); }, nullptr, 21},
        {"step",
         [](const TempDir& d) {
             topmodeltest::write_weather(d, 6);
             cut_humidity(d, 3);
         },
         nullptr, 52, 3},
        // The statistic's last rows find a folder where their file was.
        {"end of the run", nullptr,
         [](const TempDir& d) {
             const std::string working = d.file("qg.stat") + kUnfinishedSuffix;
             std::remove(working.c_str());
             mkdir(working.c_str(), 0755);
         },
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TempDir first, second;
        for (const TempDir* d : {&first, &second}) {
            apptest::copy_test_case(*d, "topmodel_basin");
            if (c.beforeInit) c.beforeInit(*d);
        }
        std::ostream nowhere(nullptr);
        DiagnosticsLog log(first.file("diag.xml"), 4, nowhere);
        ASSERT_EQ(run_in_process(first, log, c.beforeClearMemory), c.code);
        const std::size_t before = heap_in_use();
        ASSERT_EQ(run_in_process(second, log, c.beforeClearMemory), c.code);
        // Freed pieces the allocator keeps per thread still count as taken:
        // well below one module object.
        const long taken = static_cast<long>(heap_in_use()) - static_cast<long>(before);
        EXPECT_LT(taken, 16384);
        if (c.beforeClearMemory) continue;
        // On the way out only the rows of the finished steps are written:
        // each file keeps its three head lines and those rows.
        // They keep the working names of a run that did not end.
        const std::vector<std::string> files = statistics_files(second.path(), false);
        if (c.rows > 0) {
            EXPECT_FALSE(files.empty());
        }
        for (const std::string& f : files) {
            const std::string text = read_file(f);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + c.rows) << f;
        }
    }
}

}  // namespace
