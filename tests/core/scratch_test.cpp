// Where the tests put their scratch: below $TMPDIR (/tmp where it is unset or
// empty), under names of their own, so that the test command can give each
// pass a folder of its own and two passes at once share nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::scratch_root_for;
using testsupport::TempDir;

// The root is absolute and without links: tests change their working folder,
// and strace names a descriptor's folder with its links resolved.
TEST(Scratch, RootIsTmpdirAbsoluteWithoutLinks) {
    const TempDir here;
    const std::string real = here.file("real"), link = here.file("link");
    fs::create_directory(real);
    fs::create_directory_symlink(real, link);
    testsupport::write_file(here.file("plain"), "");
    const std::string tmp = fs::canonical("/tmp").string();
    const testsupport::WorkingFolder inside(here.path());
    const struct {
        const char* tmpdir;
        std::string root;
    } cases[] = {
        {nullptr, tmp}, {"", tmp}, {"real", real}, {link.c_str(), real}, {"link/", real}, {"./real/../link", real},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        EXPECT_EQ(scratch_root_for(c.tmpdir), c.root);
    }
    for (const std::string& wrong : {here.file("missing"), here.file("plain")}) {
        try {
            scratch_root_for(wrong.c_str());
            ADD_FAILURE() << wrong << " taken as the scratch root";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("$TMPDIR = \"" + wrong + "\" is no folder"), std::string::npos)
                << e.what();
        }
    }
}

// Folders and nameless files of their own, below the root of this process.
TEST(Scratch, FoldersAndFilesAreBelowTheRootUnderNamesOfTheirOwn) {
    const std::string root = testsupport::scratch_root();
    const TempDir one, two;
    EXPECT_NE(one.path(), two.path());
    for (const TempDir* dir : {&one, &two}) {
        EXPECT_EQ(fs::path(dir->path()).parent_path().string(), root);
        EXPECT_EQ(fs::path(dir->path()).filename().string().rfind("tarnu_test_", 0), 0u) << dir->path();
    }
    std::FILE* f = testsupport::scratch_file();
    ASSERT_NE(f, nullptr);
    std::fputs("kept", f);
    std::rewind(f);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, 4, f), 4u);
    EXPECT_EQ(std::string(text), "kept");
    struct stat st;
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "no name left behind";
    char seen[PATH_MAX] = {};
    const std::string fd = "/proc/self/fd/" + std::to_string(fileno(f));
    ASSERT_GT(readlink(fd.c_str(), seen, sizeof seen - 1), 0);
    EXPECT_EQ(std::string(seen).rfind(root + "/tarnu_file_", 0), 0u) << seen;
    std::fclose(f);
}
