// Control files that read as something else than the user wrote: keys no
// reader asks for, and the failures whose messages pointed elsewhere. Through
// the whole program: the exit code and the entry naming the user's file, line,
// section and the cause.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/app/app_test_support.h"

using namespace testsupport;

namespace {

struct ControlCase {
    const char* name;
    const char* fixture;
    std::vector<std::pair<std::string, std::string>> edits;  // from, to (first occurrence each)
    int code;
    std::vector<std::string> logged;
};

std::string long_expression() {
    std::string text = "  Z = 0.01";
    while (text.size() < (64u << 10)) text += " + 0";
    return text + ";\n";
}
std::string deep_expression() { return "  Z = " + std::string(3000, '(') + "0.01" + std::string(3000, ')') + ";\n"; }

}  // namespace

TEST(BadInputControl, MessagesNameTheUsersLineAndTheCause) {
    const std::vector<ControlCase> cases = {
        // The run goes on; each key that nothing reads is named once, with the key meant.
        {"misspelled keys",
         "siltingup",
         {{"  SoilTillage = 100 280;", "  SoilTillage = 100 280; SR_KST = 3;"},
          {"WriteAsciiGrids = 1", "WriteAsciGrids = 1"},
          {"$inputs//soil_types.asc soil_types 0", "$inputs//soil_types.asc soil_types 0 writcode = 3"}},
         0,
         {"WARNING: run.ctl, line 13, [output_interval]: the key \"WriteAsciGrids\" is not read by the model and is "
          "ignored; did you mean \"WriteAsciiGrids\"?",
          "WARNING: run.ctl, line 72, [standard_grids]: the key \"writcode\" is not read by the model and is "
          "ignored; did you mean \"writecode\"?",
          "WARNING: run.ctl, line 102, [landuse_table]: the key \"SR_KST\" is not read by the model and is ignored; "
          "did you mean \"SR_K_ST\"?"}},
        // It was shown as one expression made of the rest of the file.
        {"silting-up block without its \"}\"",
         "siltingup",
         {{"  V = (Y + (X-Y) * EXP(-Z*Q)) * R/60;\n}\n", "  V = (Y + (X-Y) * EXP(-Z*Q)) * R/60;\n"}},
         401,
         {"FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file "
          "\"run.ctl.intern\"; the block of run.ctl, line 164 reaches the section [unsatzon_model] (line 171) "
          "without a \"}\""}},
        // It was reported under the next section sought, in the compiled file.
        {"an expression longer than a line",
         "siltingup",
         {{"  Z = 0.01;\n", deep_expression()}},
         17,
         {"FATAL: error in control file run.ctl, line 168 (in [SiltingUpModel]): a word longer than 2399 characters"}},
        // A parser failure named the module only.
        {"an expression of 64 kB",
         "siltingup",
         {{"  Z = 0.01;\n", long_expression()}},
         403,
         {"\n-----------------error------------\nin instance SiltingUpModel\nexpression Z=0.01+0+0",
          "Too long expression, maximum number of characters exceeded (col 256)\nthe statement stands in run.ctl, "
          "line 168, [SiltingUpModel]"}},
        // It said "an item of layer 2" or that a word of the next section is no number.
        {"a layer the groundwater section does not hold",
         "groundwater_run",
         {{"2      # number of layers", "3      # number of layers"}},
         17,
         {"FATAL: error in control file, [groundwater_flow]: 3 layers are given, but the section ends after the "
          "items of layer 2: run.ctl, line 190 begins the section [routing_model]"}},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string control = apptest::copy_test_case(dir, c.fixture);
        const std::string before = read_file(control);
        for (const auto& [from, to] : c.edits) apptest::replace_text(control, from, to);
        ASSERT_NE(read_file(control), before);
        const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl", "-diaglevel:WARNING"}, dir.path(), "", 120);
        EXPECT_EQ(r.exitCode, c.code & 255) << r.output;
        const std::string diag = read_file(dir.file("Tarnu_Diag.xml"));
        for (const std::string& m : c.logged) {
            // the console drops the level's prefix; the diagnostics file keeps the level of an entry's start
            const bool entry = m.rfind("FATAL: ", 0) == 0 || m.rfind("WARNING: ", 0) == 0;
            const std::string text = entry ? m.substr(m.find(": ") + 2) : m;
            EXPECT_TRUE(apptest::contains(r.output, text)) << text << "\n" << r.output.substr(0, 20000);
            if (!entry) continue;
            const std::string level = m.rfind("WARNING", 0) == 0 ? "level=\"2\"" : "level=\"0\"";
            std::string escaped;
            for (char ch : text.substr(0, 60)) escaped += ch == '"' ? std::string("&quot;") : std::string(1, ch);
            EXPECT_TRUE(apptest::contains(diag, level + " description= \"" + escaped)) << level << " " << escaped;
        }
        EXPECT_EQ(apptest::count_of(r.output, "is not read by the model"), c.code == 0 ? c.logged.size() : 0u)
            << r.output;
    }
}

// A file of one long line (no control file at all, or one whose lines end in
// a carriage return alone; 1 MB here, 10 MB fare the same) said "output
// control not found" or named the compiled file.
TEST(BadInputControl, OneLineFileNamesItsLongLine) {
    TempDir dir;
    std::string line;
    line.reserve(1u << 20);
    while (line.size() < (1u << 20)) line += "WriteAsciiGrids = 1\r";
    write_file(dir.file("run.ctl"), line);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    EXPECT_EQ(r.exitCode, 17) << r.output;
    EXPECT_TRUE(apptest::contains(r.output, "error in control file, [output_interval]; (EOF)not found! run.ctl, line 1 "
                                            "(before the first section) is longer than 2399 characters, the longest a "
                                            "control-file line may be (do its lines end in a carriage return alone?)"))
        << r.output.substr(0, 4000);
}
