// The process models switched off, missing their section or read before the
// zone table: what each reads, what it leaves and what it stops with.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "processes/gwflowclass.h"
#include "processes/irrigationclass.h"
#include "processes/siltingupclass.h"
#include "processes/surfaceroutingclass.h"
#include "routing/abflussmodellklasse.h"
#include "setup/tracer_ini_class.h"
#include "tests/support/test_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

using namespace testsupport;

namespace {

using Make = std::function<std::shared_ptr<teilmodellklasse>(int& error, DiagnosticsLog& log,
                                                             const ModelSettings& settings, GridTable* table)>;

// Cleaned up, then deleted as the class that was made.
template <typename T>
std::shared_ptr<teilmodellklasse> owned(T* made) {
    // The deleter is typed on T, so Cleanup and then delete run on the class that was made, not
    // through the teilmodellklasse pointer the shared_ptr hands out; Cleanup comes first so the
    // model gives up what it holds before it is destroyed.
    return std::shared_ptr<teilmodellklasse>(made, [](T* p) {
        p->Cleanup();
        delete p;
    });
}

// Each Make built here calls the T constructor with the same leading arguments (error, section,
// log, settings, table, a null pointer, 200) and then the extras. The extras' types are deduced
// from the call, which is why the callers cast every null to the pointer type the constructor
// takes: a bare nullptr would deduce std::nullptr_t.
template <typename T, typename... Extra>
Make maker(const std::string& section, Extra... extra) {
    // Section and extras are captured by value, so the returned Make stays usable after maker
    // returns and can be called once for each test.
    return [section, extra...](int& error, DiagnosticsLog& log, const ModelSettings& s, GridTable* table) {
        return owned(new T(error, section, log, s, table, nullptr, 200, extra...));
    };
}

// The section name is used three ways: as the header written into the control file, as the
// SCOPED_TRACE label, and as the moduleName a constructed model must report.
struct ProcessModel {
    std::string section;
    Make make;
};

// The list is rebuilt on every call. The unsatzon model is left out of it, so the loops over
// process_models() never build it; it is reached only by name through process_model.
std::vector<ProcessModel> process_models() {
    return {
        {"SiltingUpModel", maker<siltingupclass>("SiltingUpModel")},
        {"SurfaceRoutingModel", maker<surfaceroutingclass>("SurfaceRoutingModel", 1)},
        {"irrigation", maker<irrigationclass>("irrigation", static_cast<IrrigationTable*>(nullptr))},
        {"groundwater_flow", maker<gwflowclass>("groundwater_flow", 1)},
    };
}

// Its getters are checked here with the others'.
ProcessModel unsatzon_module() {
    // This constructor takes more extras than the others: an irrigation table, a river link list,
    // two link cell lists and the trailing 1. Each null is typed so the deduced parameter types
    // match.
    return {"unsatzon_model", maker<unsatzonmodellklasse>("unsatzon_model", static_cast<IrrigationTable*>(nullptr),
                                    static_cast<const unsatzonmodellklasse::RiverLinkList*>(nullptr),
                                    static_cast<const unsatzonmodellklasse::LinkCellLists*>(nullptr),
                                    static_cast<const unsatzonmodellklasse::LinkCellLists*>(nullptr), 1)};
}

// By section name.
ProcessModel process_model(const std::string& section) {
    // The list is searched first and unsatzon_model second. Any other name throws, so a misspelt
    // section fails the test instead of building a different model.
    for (const ProcessModel& m : process_models())
        if (m.section == section) return m;
    if (section == "unsatzon_model") return unsatzon_module();
    throw std::runtime_error("no process model " + section);
}

// Each TEST_F gets a fresh fixture: its own temporary folder, an empty console stream and a log
// writing to diag.xml there, so console text from one test never reaches another.
class ProcessModels : public ::testing::Test {
protected:
    // Settings with a zone table, as after the set-up has loaded the zone grid.
    ModelSettings Settings() {
        // The control file path is fixed. Each test writes run.ctl.intern before it constructs,
        // and the model reads its section from that file.
        ModelSettings s;
        s.controlFilePath = dir.file("run.ctl.intern");
        // This points into the fixture's own array, so these settings must not outlive the
        // fixture. Whether the pointer is null decides whether a model looks for its section at
        // all (see WithoutZoneTableTheyStayOffUnread).
        s.zoneIndex = zoneIndex;
        s.zoneCount = 1;
        s.largestZoneCode = 1;
        s.ncols = s.nrows = s.lastRow = s.firstRow = 1;
        return s;
    }
    // Returns 0 on success or the int the constructor threw. The error variable starts at -1 so
    // that both checks show the constructor wrote it: 0 on success, the thrown code on failure.
    // Only int exceptions are caught; any other exception escapes and fails the test.
    int Construct(const ProcessModel& m, const ModelSettings& s, std::shared_ptr<teilmodellklasse>& made) {
        int error = -1;
        try {
            made = m.make(error, log, s, &table);
        } catch (int code) {
            EXPECT_EQ(error, code) << "the error out-parameter carries the code";
            return code;
        }
        EXPECT_EQ(error, 0);
        return 0;
    }

    TempDir dir;
    std::ostringstream console;
    // Members are built in declaration order, so dir and console already exist when the log opens
    // its file in dir and takes the console stream.
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    GridTable table;
    int zoneIndex[2] = {0, 1};
};

// Each model's section gets flow control 0 and a 60-minute step. The text after each number, as in
// "0     # flow control", must not stop the number being read.
TEST_F(ProcessModels, SwitchedOffTheyReadTheirStepAndGiveNothing) {
    for (const ProcessModel& m : process_models()) {
        SCOPED_TRACE(m.section);
        // The file is rewritten on every pass, so each model finds only its own section. The made
        // model is cleaned up and deleted through owned when it goes out of scope at the end of
        // the pass.
        write_file(dir.file("run.ctl.intern"), "[" + m.section + "]\n0     # flow control\n60    # minutes\n");
        std::shared_ptr<teilmodellklasse> made;
        ASSERT_EQ(Construct(m, Settings(), made), 0);
        EXPECT_EQ(made->GetFlowControl(), 0);
        EXPECT_EQ(made->GetTimeStep(), 60);
        EXPECT_EQ(made->moduleName, m.section);
        EXPECT_EQ(made->controlFile, nullptr) << "an inactive module leaves no file open";
    }
    // the getters of the wiring are null
    std::shared_ptr<teilmodellklasse> unsat, routing, surface;
    // One file holds all three sections, so each of the three models below finds its own.
    write_file(dir.file("run.ctl.intern"),
               "[unsatzon_model]\n0\n60\n[routing_model]\n0\n60\n"
               "[SurfaceRoutingModel]\n0\n60\n");
    ASSERT_EQ(Construct(process_model("unsatzon_model"), Settings(), unsat), 0);
    // The routing model is not in process_models, so it is built here with its own extras: an
    // empty StepDate, 0.0, 0, a null tracer definition pointer, 0 and 60.
    const ProcessModel routingModel{"routing_model", maker<abflussmodellklasse>("routing_model", StepDate{}, 0.0, 0,
                                                                            static_cast<TracerDefinition*>(nullptr), 0,
                                                                            60)};
    ASSERT_EQ(Construct(routingModel, Settings(), routing), 0);
    ASSERT_EQ(Construct(process_model("SurfaceRoutingModel"), Settings(), surface), 0);
    // These downcasts rely on each pointer having been made by the maker of exactly that class.
    auto* u = static_cast<unsatzonmodellklasse*>(unsat.get());
    auto* r = static_cast<abflussmodellklasse*>(routing.get());
    EXPECT_EQ(u->GetQg(), nullptr);
    EXPECT_EQ(u->GetQBb(), nullptr);
    EXPECT_EQ(u->GetStorageFileName(), nullptr);
    EXPECT_EQ(u->GetRiverExchange(), nullptr);
    EXPECT_EQ(static_cast<surfaceroutingclass*>(surface.get())->GetQg(), nullptr);
    EXPECT_EQ(r->GetMaxIrrigation(), nullptr);
    EXPECT_EQ(r->GetRoutingTargets(), nullptr);
    EXPECT_TRUE(r->IsRoutingOnlyInputAtEnd()) << "no input to run through";
}

TEST_F(ProcessModels, MissingSectionSwitchesOffOrStopsWhenRequired) {
    // Only routing and data assimilation may go without their sections; the
    // real modules of the others pass the required flag.
    const std::set<std::string> optional = {"routing_model", "data_assimilation"};
    // The file has only an unrelated section, so the search for each model's section runs to the
    // end of the file and reports "(EOF)not found!".
    write_file(dir.file("run.ctl.intern"), "[something_else]\n1\n60\n");
    for (const ProcessModel& m : process_models()) {
        SCOPED_TRACE(m.section);
        std::shared_ptr<teilmodellklasse> made;
        if (optional.count(m.section)) {
            ASSERT_EQ(Construct(m, Settings(), made), 0);
            EXPECT_EQ(made->GetFlowControl(), 0);
        } else {
            EXPECT_EQ(Construct(m, Settings(), made), 17);
        }
        // The console stream is never cleared inside the loop, so find searches all output so far.
        // The section name inside the message ties the match to the current model.
        EXPECT_NE(console.str().find("error in control file, [" + m.section + "]; (EOF)not found!"), std::string::npos);
    }
}

TEST_F(ProcessModels, WithoutZoneTableTheyStayOffUnread) {
    // before the set-up loads the zone grid the section is not even looked for
    write_file(dir.file("run.ctl.intern"), "");
    for (const ProcessModel& m : process_models()) {
        SCOPED_TRACE(m.section);
        // Only the zone table is removed; the rest of the settings match the other tests, so the
        // difference comes from the null pointer alone.
        ModelSettings s = Settings();
        s.zoneIndex = nullptr;
        std::shared_ptr<teilmodellklasse> made;
        ASSERT_EQ(Construct(m, s, made), 0);
        EXPECT_EQ(made->GetFlowControl(), 0);
    }
    // This is checked once, after the loop, and covers the output of all four models: an empty
    // control file produced no "not found" message at all.
    EXPECT_EQ(console.str().find("not found"), std::string::npos);
}

TEST_F(ProcessModels, UnreadableSwitchStopsWith17) {
    // "on" is not a number, so reading the switch fails and construction throws 17. The expected
    // message has no space between "; " and the section name.
    write_file(dir.file("run.ctl.intern"), "[SiltingUpModel]\non\n60\n");
    std::shared_ptr<teilmodellklasse> made;
    EXPECT_EQ(Construct(process_model("SiltingUpModel"), Settings(), made), 17);
    EXPECT_NE(console.str().find("flow control parameter for ; SiltingUpModelnot found!"), std::string::npos);
}

TEST_F(ProcessModels, IrrigationSaysItRestsDuringSpinUp) {
    // The switch keeps its value (the setters still ask for routing); the run is told.
    write_file(dir.file("run.ctl.intern"), "[irrigation]\n1\n60\n");
    ModelSettings s = Settings();
    // With the spin-up switch on, the model still keeps flow control 1, as the next check shows,
    // but it writes the notice to the console.
    s.spinUpSwitch = 1;
    std::shared_ptr<teilmodellklasse> made;
    ASSERT_EQ(Construct(process_model("irrigation"), s, made), 0);
    EXPECT_EQ(made->GetFlowControl(), 1);
    // Even with the module switched on, the control file is closed once the constructor returns.
    EXPECT_EQ(made->controlFile, nullptr);
    EXPECT_NE(console.str().find("irrigation is not computed while the spin-up switch is 1"), std::string::npos);
}

// The tracer set-up reads its section itself.
TEST_F(ProcessModels, TracerSetUpHandsOutNoTracer) {
    // Each case pairs control file text with the expected code, where 0 means success. The tracer
    // count written as 2 with only one tracer line gives 56; a missing section gives 17.
    struct Case {
        std::string text;
        unsigned int code;
    };
    const std::vector<Case> cases = {
        {"[substance_transport]\n0   # tracers\n", 0},
        {"[substance_transport]\n2\nNO3 non_radioactive\n", 56},
        {"[substance_transport]\n10\n", 58},
        {"[something]\n0\n", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(dir.file("run.ctl.intern"), c.text);
        // Error, count and definitions start as sentinels (99, -1 and a non-null address that is
        // never dereferenced here), so each check can tell whether the constructor overwrote them.
        unsigned int error = 99;
        int count = -1;
        TracerDefinition* definitions = reinterpret_cast<TracerDefinition*>(&count);
        // A failure is reported in the error argument and thrown as the same code.
        std::unique_ptr<tracer_ini_class> t;
        try {
            // Count and definitions are outputs of the constructor. On success they must be 0 and
            // null; after a throw they keep their sentinels.
            t = std::make_unique<tracer_ini_class>(error, log, Settings(), count, definitions);
        } catch (int code) {
            // This is reached only on a throw, and then t stays null. That is what the check below
            // relies on to tell failure from success.
            EXPECT_EQ(static_cast<unsigned int>(code), error);
        }
        EXPECT_EQ(t == nullptr, c.code != 0);
        if (c.code == 0) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(definitions, nullptr);
        } else {
            EXPECT_EQ(count, -1) << "outputs are not written on failure";
        }
        // This holds for success as well: error must be overwritten from 99 to 0.
        EXPECT_EQ(error, c.code);
        // Cleanup is called here before unique_ptr deletes the object, the same order owned keeps
        // for the models.
        if (t) t->Cleanup();
    }
}

}  // namespace
