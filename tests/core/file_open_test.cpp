#include "core/file_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Each call makes a file of another name, empty, its descriptor the
// program's own (none reaches a program it starts).
TEST(CreateNewFile, MakesAnotherEmptyFileEachTimeClosedOnExec) {
    testsupport::TempDir dir;
    std::string first = dir.file("semaphore.XXXXXX"), second = first;
    const int a = create_new_file(first);
    const int b = create_new_file(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(dir.file("semaphore."), 0), 0u) << first;
    for (int fd : {a, b}) {
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 0);
        close(fd);
    }
    std::string noPlace = dir.file("semaphore");
    EXPECT_EQ(create_new_file(noPlace), -1);
}

}  // namespace
