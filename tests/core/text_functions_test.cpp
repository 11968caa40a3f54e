/*
 * Checks the text helpers that take brace blocks, read key = value; entries, split text into
 * tokens, cut substrings, prefix paths and upper-case text. The scalar key readers match a key
 * only as a whole word, parse its value as stream extraction would, leave the target alone on a
 * blank value and throw std::out_of_range for a missing key. The list readers append to a vector
 * and return its new size, or 0 for a missing key. Most tests are case tables that set each edge
 * case beside its expected result.
 */
#include "core/text_functions.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(TakeBraceBlock, WalksThroughConsecutiveBlocks) {
    std::string text = "{a = 1; b = 2;} {a = 3;}";
    std::string block;
    // The block starts after the first "{" and keeps its "}", while the text loses everything up
    // to and including that "}", so each call moves on to the next block.
    EXPECT_EQ(take_brace_block(block, text), "a = 1; b = 2;}");
    EXPECT_EQ(text, " {a = 3;}");
    take_brace_block(block, text);
    EXPECT_EQ(block, "a = 3;}");
    EXPECT_EQ(text, "");
    EXPECT_THROW(take_brace_block(block, text), std::out_of_range);
    EXPECT_EQ(block, "a = 3;}");
}

TEST(TakeBraceBlock, UnclosedBlockRunsToEndAndLeavesText) {
    std::string text = "x {a = 1;";
    std::string block;
    take_brace_block(block, text);
    EXPECT_EQ(block, "a = 1;");
    EXPECT_EQ(text, "x {a = 1;");
}

TEST(TakeBraceBlock, TextLosesUpToItsFirstClosingBrace) {
    // A stray "}" in front of the block is where the text is cut.
    std::string text = "} {a = 1;} {b = 2;}";
    std::string block;
    // The block is taken from the first "{", but the text is cut at the first "}" anywhere, here
    // the stray one, so the block just read stays in the text.
    take_brace_block(block, text);
    EXPECT_EQ(block, "a = 1;}");
    EXPECT_EQ(text, " {a = 1;} {b = 2;}");
}

struct IntCase {
    const char* text;
    const char* key;
    int expected;  // the target starts as 7
};

TEST(ReadKeyInt, ExtractsLikeAStream) {
    // Extraction follows the standard stream rules: a fraction or a unit stops the digits ("1.5"
    // gives 1), text that is no number gives 0, and a value beyond int saturates to INT_MAX or
    // INT_MIN. A blank value leaves the 7 untouched.
    const IntCase cases[] = {
        {"a = 12;", "a", 12}, {"a=\n\t 12 mm; b = 3;", "a", 12}, {"b = 3; a = -4;", "a", -4},
        {"a = 1.5;", "a", 1}, {"a = +8;", "a", 8}, {"a = mm 12;", "a", 0}, {"a = ;", "a", 7},
        {"a =  \n ;", "a", 7}, {"a = 99999999999;", "a", INT_MAX}, {"a = -99999999999;", "a", INT_MIN},
        // a key is never found inside a longer one
        {"MaxLevel = 5; Level = 2;", "Level", 2},
        // first ";" before the "=": the value runs to the end
        {"a; b = 4;", "a", 4},
        // no ";" at all
        {"a = 3", "a", 3},
        // no "=": the value starts at the key itself
        {"a 5;", "a", 0},
    };
    for (const IntCase& c : cases) {
        int value = 7;
        read_key_int(c.text, c.key, value);
        EXPECT_EQ(value, c.expected) << "[" << c.text << "] key " << c.key;
    }
}

struct DoubleCase {
    const char* text;
    double expected;  // the target starts as 7
};

TEST(ReadKeyDouble, ExtractsFloatingPoint) {
    const DoubleCase cases[] = {{"x = 1e-3;", 1e-3}, {"x = 2.5;", 2.5}, {"x = -7 m;", -7},
                                {"x = .5;", 0.5},     {"x = abc;", 0},   {"x = ;", 7}};
    for (const DoubleCase& c : cases) {
        double value = 7;
        read_key_double(c.text, "x", value);
        EXPECT_DOUBLE_EQ(value, c.expected) << "[" << c.text << "]";
    }
}

TEST(ReadKeyString, TakesTheFirstWordOrLeavesTargetWhenEmpty) {
    std::string value = "old";
    // Only the first word is taken, so a path with a space is cut there.
    read_key_string("file = out/gauge 2.txt; x = 1;", "file", value);
    EXPECT_EQ(value, "out/gauge");
    read_key_string("file = \n ;", "file", value);
    EXPECT_EQ(value, "out/gauge");
}

TEST(ReadKeyScalars, MissingKeyThrowsAndLeavesTarget) {
    const std::string text = "{a = 1; b = 2;}";
    int i = 3;
    double d = 4;
    std::string s = "s";
    EXPECT_THROW(read_key_int(text, "c", i), std::out_of_range);
    EXPECT_THROW(read_key_double(text, "c", d), std::out_of_range);
    EXPECT_THROW(read_key_string(text, "c", s), std::out_of_range);
    EXPECT_THROW(read_key_int(text, "A", i), std::out_of_range);  // keys are case-sensitive
    EXPECT_EQ(i, 3);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(s, "s");
}

TEST(ReadKeyDoubles, ValueEndsAtFirstSemicolon) {
    std::vector<double> v;
    // Spaces and commas both separate values, and the first ";" ends the list, so the 4 after it
    // is not read.
    EXPECT_EQ(read_key_doubles("Xcoords = 1 2,3;4;", "Xcoords", v), 3);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
}

TEST(ReadKeyDoubles, ReadsTheLastOccurrence) {
    std::vector<double> v;
    // The later occurrence wins; the first one's 1 2 is not read.
    EXPECT_EQ(read_key_doubles("{x = 1 2; y = 0; x = 5,\t6.5 , 1e2;}", "x", v), 3);
    EXPECT_EQ(v, (std::vector<double>{5, 6.5, 100}));
}

TEST(ReadKeyDoubles, AppendsAndCountsOldElements) {
    std::vector<double> v{9};
    // A word that is no number adds a 0 rather than being skipped, and the return counts the old 9
    // too.
    EXPECT_EQ(read_key_doubles("x = 1 abc 3;", "x", v), 4);
    EXPECT_EQ(v, (std::vector<double>{9, 1, 0, 3}));
}

TEST(ReadKeyDoubles, MissingKeyReturnsZeroAndAppendsNothing) {
    std::vector<double> v{9};
    // A missing key returns 0, not the vector's size, and throws nothing.
    EXPECT_EQ(read_key_doubles("y = 1;", "x", v), 0);
    EXPECT_EQ(v, (std::vector<double>{9}));
}

TEST(ReadKeyDoubles, LineEndAtEndOfValueAddsNoElement) {
    std::vector<double> v;
    EXPECT_EQ(read_key_doubles("x = 1 2 \r\n", "x", v), 2);
    EXPECT_EQ(v, (std::vector<double>{1, 2}));
}

TEST(ReadKeyInts, TokensReadAsInts) {
    std::vector<int> v{4};
    EXPECT_EQ(read_key_ints("ids = 1.5, x;-3;", "ids", v), 3);
    EXPECT_EQ(v, (std::vector<int>{4, 1, 0}));
    EXPECT_EQ(read_key_ints("other = 1;", "ids", v), 0);
    EXPECT_EQ(v.size(), 3u);
}

struct SplitCase {
    std::string text;
    std::string delimiters;
    bool keepEmpty;
    Strings expected;
};

// keepEmpty adds empty tokens only in some places: trailing blanks give one empty token, an
// all-blank text two, an empty text one. Leading and inner runs give none.
TEST(SplitString, Tokens) {
    const SplitCase cases[] = {
        {"  a  b ", " ", false, {"a", "b"}},
        {"  a  b ", " ", true, {"a", "b", ""}},
        {"a b", " ", true, {"a", "b"}},
        {"a,b;;c", ",;", false, {"a", "b", "c"}},
        {"   ", " ", false, {}},
        {"   ", " ", true, {"", ""}},
        {"", " ", false, {}},
        {"", " ", true, {""}},
        // quoted tokens keep their quotes, backslashes and the delimiters inside
        {"x \"a b\" y", " ", false, {"x", "\"a b\"", "y"}},
        {"\"a\\\" b\" c", " ", false, {"\"a\\\" b\"", "c"}},
        {"\"a\\\\\" b", " ", false, {"\"a\\\\\"", "b"}},
        {"\"a\"b c", " ", false, {"\"a\"", "b", "c"}},
        {"x \"never closed y", " ", false, {"x", "\"never closed y"}},
        // a quote that is a delimiter opens nothing
        {"a\"b c\"", "\"", false, {"a", "b c"}},
    };
    // In the quoted cases, a backslash keeps a quote from closing its token, and a closing quote
    // ends the token even with no delimiter after it. A quote never closed runs to the end of the
    // text.
    for (const SplitCase& c : cases) {
        Strings tokens;
        EXPECT_EQ(split_string(c.text, c.delimiters, tokens, c.keepEmpty), static_cast<int>(c.expected.size()))
            << "[" << c.text << "]";
        EXPECT_EQ(tokens, c.expected) << "[" << c.text << "] keep_empty " << c.keepEmpty;
    }
}

TEST(SplitString, AppendsToExistingTokens) {
    Strings tokens{"old"};
    EXPECT_EQ(split_string("a b", " ", tokens, false), 3);
    EXPECT_EQ(tokens, (Strings{"old", "a", "b"}));
}

struct IndexCase {
    const char* text;
    const char* pattern;
    int expected;
};

TEST(SubstringIndex, FirstOffsetOrZero) {
    const IndexCase cases[] = {{"abc", "a", 0},      {"abc", "c", 2},   {"abc", "x", 0},
                               {"abcabc", "ca", 2}, {"ab", "abc", 0}, {"", "a", 0}};
    for (const IndexCase& c : cases)
        EXPECT_EQ(substring_index(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
}

struct CutCase {
    const char* text;
    int start;
    int length;
    const char* expected;
};

TEST(CutSubstring, KeepsLengthPlusOneCharacters) {
    // length + 1 characters are kept from start, up to the end of the text: start 1 with length 2
    // keeps "bcd". A start past the end empties the buffer; a negative start or length leaves it
    // unchanged.
    const CutCase cases[] = {{"abcdef", 1, 2, "bcd"},       {"abcdef", 0, 0, "a"},   {"abcdef", 0, 2, "abc"},
                             {"abcdef", 3, 10, "def"},      {"abcdef", 3, INT_MAX, "def"},
                             {"abcdef", 9, 1, ""},          {"abcdef", -1, 2, "abcdef"},
                             {"abcdef", 1, -1, "abcdef"}};
    for (const CutCase& c : cases) {
        std::string buffer = c.text;
        EXPECT_EQ(&cut_substring(buffer, c.start, c.length), &buffer);
        EXPECT_EQ(buffer, c.expected) << "start " << c.start << " length " << c.length;
    }
}

TEST(CutSubstring, LongTextsDoNotOverflow) {
    std::string buffer(5000, 'x');
    buffer += "tail";
    // Only 14 characters lie from 4990 to the end, fewer than the 3001 asked for, leaving the last
    // 10 x's and "tail".
    cut_substring(buffer, 4990, 3000);
    EXPECT_EQ(buffer, std::string(10, 'x') + "tail");
}

struct PrependCase {
    const char* directory;
    const char* path;
    const char* expected;
};

TEST(PrependDirectory, OnlyRelativePathsWithoutSeparator) {
    // The directory goes in front only when the path begins with neither "/" nor "~", and no
    // separator is added: "out" and "x.asc" give "outx.asc". A null directory changes nothing.
    const PrependCase cases[] = {{"out/", "/data/x.asc", "/data/x.asc"}, {"out/", "~/x.asc", "~/x.asc"},
                                 {"out/", "x.asc", "out/x.asc"},         {"out", "x.asc", "outx.asc"},
                                 {"out/", "./x.asc", "out/./x.asc"},     {nullptr, "x.asc", "x.asc"},
                                 {nullptr, "/data/x.asc", "/data/x.asc"}};
    for (const PrependCase& c : cases) {
        std::string path = c.path;
        prepend_directory(c.directory, path);
        EXPECT_EQ(path, c.expected) << (c.directory ? c.directory : "(null)") << " + " << c.path;
    }
}

TEST(UpperCaseCopy, ChangesOnlyAsciiLowerCaseLetters) {
    const std::string text = "Warning_level-1 z\xc3\xa4\xc3\x9f";
    // The non-ASCII bytes pass through as they are, and the input string is not changed.
    EXPECT_EQ(upper_case_copy(text), "WARNING_LEVEL-1 Z\xc3\xa4\xc3\x9f");
    EXPECT_EQ(text, "Warning_level-1 z\xc3\xa4\xc3\x9f");
}

}  // namespace
