// The command line of tarnuvco64: which arguments are options, which name control files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "topmodel/topmodel_options.h"

namespace {

TopmodelOptions scan(std::vector<std::string> args) {
    args.insert(args.begin(), "tarnuvco64");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return scan_topmodel_options(static_cast<int>(argv.size()), argv.data());
}

TEST(TopmodelOptions, LevelWordsAndLastOccurrence) {
    struct Case {
        std::vector<std::string> args;
        int level;
        std::string diagFile;
        std::vector<int> controlFiles;
    };
    const std::vector<Case> cases = {
        {{}, 4, "", {}},
        {{"-diaglevel:info"}, 3, "", {}},
        {{"-diaglevel:Debug"}, 4, "", {}},
        {{"-diaglevel:xyz"}, 4, "", {}},
        {{"-diaglevel:"}, 4, "", {}},
        {{"-diaglevel:fatal", "-diagfile:D.xml"}, 0, "D.xml", {}},
        // an earlier duplicate is a control file; only the last one is skipped
        {{"-diaglevel:ERROR", "a.ctl", "-diaglevel:INFO"}, 3, "", {1, 2}},
        {{"-diagfile:x.xml", "-diagfile:y.xml"}, 4, "y.xml", {1}},
        // the Varivazu options are control-file names here
        {{"-mode:routing", "-dumpmode", "b.ctl"}, 4, "", {1, 2, 3}},
        // a prefix cut short is no option
        {{"-diaglevel", "-diagfil:x"}, 4, "", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const TopmodelOptions o = scan(c.args);
        EXPECT_EQ(o.level, c.level);
        EXPECT_EQ(o.diagFile, c.diagFile);
        EXPECT_EQ(o.controlFileArguments, c.controlFiles);
    }
}

// Each earlier duplicate, named with the last of its kind for the WARNING
// entry that says it is run as a control file.
TEST(TopmodelOptions, NamesEachEarlierDuplicateWithTheLastOfItsKind) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> overridden;  // kind, ignored, taken
    };
    const std::vector<Case> cases = {
        {{"a.ctl", "-diaglevel:INFO", "-diagfile:d.xml"}, {}},
        {{"-diaglevel:ERROR", "a.ctl", "-diaglevel:INFO"}, {"-diaglevel:", "-diaglevel:ERROR", "-diaglevel:INFO"}},
        {{"-diagfile:x.xml", "-diagfile:y.xml", "-diagfile:z.xml"},
         {"-diagfile:", "-diagfile:x.xml", "-diagfile:z.xml", "-diagfile:", "-diagfile:y.xml", "-diagfile:z.xml"}},
        {{"-diaglevel", "-diaglevel", "-diagfil:x", "-diagfil:x"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> found;
        for (const OverriddenSwitch& o : scan(c.args).overridden)
            found.insert(found.end(), {o.kind, o.ignored, o.taken});
        EXPECT_EQ(found, c.overridden);
    }
}

}  // namespace
