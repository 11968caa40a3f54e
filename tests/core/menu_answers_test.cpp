// The TOPMODEL menu answer: one word, its leading base-10 number, 0..3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/menu_answers.h"
#include "tests/support/scratch.h"

namespace {

struct Input {
    explicit Input(const std::string& text) : file(testsupport::scratch_file()) {
        std::fputs(text.c_str(), file);
        std::rewind(file);
    }
    ~Input() { std::fclose(file); }
    std::FILE* file;
};

TEST(MenuWordReader, AnswersOfOneWord) {
    struct Case {
        std::string text;
        std::vector<int> answers;
    };
    const std::vector<Case> cases = {
        {"0\n", {0}},
        {"1\n", {1}},
        {" \t2\n", {2}},
        {"3\n", {3}},
        {"7\n", {0}},
        {"-1\n", {0}},
        {"x\n", {0}},
        {"3x 12 +2\n", {3, 0, 2}},
        // the end of input answers what the buffer held before
        {"3\n", {3, 3, 3}},
        {"", {0}},
        // a long word is cut to 300 characters, its rest consumed with it
        {std::string(400, '1') + " 2\n", {0, 2}},
        {"00000000000000000000000000000000000001\n", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Input in(c.text);
        MenuWordReader reader;
        for (int answer : c.answers) EXPECT_EQ(reader.Read(in.file), answer);
    }
}

}  // namespace
