#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_line.h"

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

}  // namespace
