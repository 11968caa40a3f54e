#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_line.h"
#include "tests/support/test_support.h"

namespace {

CommandLine classify(std::vector<std::string> args) {
    args.insert(args.begin(), "tarnuvzo64");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return classify_arguments(static_cast<int>(argv.size()), argv.data());
}

struct Case {
    std::vector<std::string> args;
    int threshold;
    std::string diagFile;
    bool routingOnly;
    std::vector<int> controlFiles;
};

TEST(CommandLine, ClassifiesArguments) {
    const std::vector<Case> cases = {
        {{"a.ctl"}, 4, "", false, {1}},
        {{"-diaglevel:warning"}, 2, "", false, {}},
        {{"-diaglevel:debug", "a.ctl"}, 4, "", false, {2}},
        {{"-diaglevel:verbose"}, 4, "", false, {}},
        {{"-diaglevel:"}, 4, "", false, {}},
        {{"a.ctl", "-diaglevel:INFO"}, 3, "", false, {1}},
        {{"-diaglevel:INFO", "-diaglevel:ERROR", "x.ctl"}, 1, "", false, {3}},
        {{"-diaglevel:fatal"}, 0, "", false, {}},
        {{"a.ctl", "-dumpmode:5", "b.ctl"}, 4, "", false, {1, 3}},
        {{"x-closeAfterDump", "-repairAfterDump", "c.ctl"}, 4, "", false, {3}},
        {{"-diagfile:one.xml", "-diagfile:two.xml"}, 4, "two.xml", false, {}},
        {{"-diagfile:"}, 4, "", false, {}},
        {{"-mode:routing", "r.ctl"}, 4, "", true, {2}},
        {{"-mode:"}, 4, "", true, {}},
        // recognised by the prefix only: these are control files
        {{"-diaglevel", "-mode", "diagfile:x"}, 4, "", false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CommandLine cl = classify(c.args);
        EXPECT_EQ(cl.threshold, c.threshold);
        EXPECT_EQ(cl.diagFile, c.diagFile);
        EXPECT_EQ(cl.routingOnly, c.routingOnly);
        EXPECT_EQ(cl.controlFileArguments, c.controlFiles);
    }
}

// The earlier of two switches of a kind, each named with the last of its kind.
TEST(CommandLine, NamesEachSwitchThatALaterOneOverrides) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> overridden;  // kind, ignored, taken
    };
    const std::vector<Case> cases = {
        {{"a.ctl", "-diagfile:d.xml", "-diaglevel:INFO"}, {}},
        {{"-diagfile:one.xml", "a.ctl", "-diagfile:two.xml"}, {"-diagfile:", "-diagfile:one.xml", "-diagfile:two.xml"}},
        {{"-diaglevel:INFO", "-diagfile:d.xml", "-diaglevel:", "-diaglevel:ERROR"},
         {"-diaglevel:", "-diaglevel:INFO", "-diaglevel:ERROR", "-diaglevel:", "-diaglevel:", "-diaglevel:ERROR"}},
        // the same text twice is two switches all the same
        {{"-diagfile:d.xml", "-diagfile:d.xml"}, {"-diagfile:", "-diagfile:d.xml", "-diagfile:d.xml"}},
        // no switch of either kind: no prefix, or "-mode:" and the dump options
        {{"-diaglevel", "-diaglevel", "-mode:a", "-mode:b", "-dumpmode", "-dumpmode"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> found;
        for (const OverriddenSwitch& o : classify(c.args).overridden)
            found.insert(found.end(), {o.kind, o.ignored, o.taken});
        EXPECT_EQ(found, c.overridden);
    }
}

// Both programs say so in a WARNING entry once the log exists, on the console
// and in the diagnostics file the last -diagfile: gives; the TOPMODEL build
// runs the earlier one as a control file, which it then cannot open.
TEST(CommandLine, BothProgramsWarnOfEachSwitchALaterOneOverrides) {
    struct Case {
        const char* program;
        const char* fate;
        int code;
    };
    const Case cases[] = {{"tarnuvzo64", "ignored", 0}, {"tarnuvco64", "run as a control file", 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        testsupport::TempDir dir;
        const testsupport::RunResult r = testsupport::run_program(
            {testsupport::program_path(c.program), "-diagfile:one.xml", "-diaglevel:INFO", "-diagfile:two.xml",
             "-diaglevel:WARNING"},
            dir.path());
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        const std::string file = "more than one -diagfile: switch: the last, -diagfile:two.xml, gives the diagnostics "
                                 "file; -diagfile:one.xml is " + std::string(c.fate);
        const std::string level = "more than one -diaglevel: switch: the last, -diaglevel:WARNING, gives the "
                                  "diagnostics level; -diaglevel:INFO is " + std::string(c.fate);
        EXPECT_NE(r.output.find(file + "\n" + level + "\n"), std::string::npos) << r.output;
        const std::string xml = testsupport::read_file(dir.file("two.xml"));
        EXPECT_NE(xml.find("<line level=\"2\" description= \"" + file + "\"/>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<line level=\"2\" description= \"" + level + "\"/>"), std::string::npos) << xml;
        EXPECT_FALSE(testsupport::file_exists(dir.file("one.xml")));
    }
}

}  // namespace
