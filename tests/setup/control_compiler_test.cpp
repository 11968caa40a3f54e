/*
 * Checks compile_control_file, which writes a copy of a control file under the same name with
 * ".intern" appended. In that copy, comment text and unindented "$set" lines vanish, each "$name"
 * reference takes the first value defined anywhere in the file, and every "//" is removed.
 * compile_text runs one compilation in a fresh temporary folder and gathers the thrown code, the
 * compiled text, the console echo and the diagnostics file. The parameterised suites feed it
 * tables of control texts. Separate tests cover the target name, replacing an old target, repeated
 * values, undefined symbols and size limits stopping with 17, unopenable files stopping with 28,
 * and user_line tracing compiled lines back to the user's lines.
 */
#include "setup/control_compiler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sstream>
#include <string>
#include <utility>
#include <sys/stat.h>

#include "core/control_lines.h"
#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Everything one compilation leaves behind, so that a test can check the result and the messages
// together.
struct Compiled {
    int code = 0;          // the thrown ErrorCode, 0 when the compilation went through
    std::string text;      // the compiled file
    std::string console;   // everything the log echoed
    std::string diag;      // the diagnostics file
    std::string target;
};

// Writes the control text as run.ctl, compiles it and reads back every output. A failing
// compilation still returns normally, with its code in code and whatever files and console text
// exist by then.
Compiled compile_text(const std::string& control) {
    TempDir dir;
    const std::string source = dir.file("run.ctl");
    write_file(source, control);
    Compiled result;
    std::ostringstream console;
    {
        // The log lives only inside this block, so it is destroyed before diag.xml is read back
        // below.
        DiagnosticsLog log(dir.file("diag.xml"), 4, console);
        try {
            compile_control_file(log, source, result.target);
        } catch (int code) {
            result.code = code;
        }
    }
    // The path is built from the source name, not taken from result.target, so the file is read
    // the same way whether or not the compilation threw.
    result.text = read_file(compiled_control_file_name(source));
    result.console = console.str();
    result.diag = read_file(dir.file("diag.xml"));
    return result;
}

// Counts occurrences, overlapping ones included, because each search restarts one character past
// the last hit: count_of("aaa", "aa") is 2.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct CompileCase {
    const char* name;
    std::string control;
    std::string compiled;
};
// gtest prints a parameter through PrintTo in failure messages. Printing only the name keeps long
// texts such as kLongLine out of the output.
void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.name; }


class CompilesTo : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompilesTo, LinesAsExpected) {
    const CompileCase& c = GetParam();
    const Compiled r = compile_text(c.control);
    // ASSERT rather than EXPECT, so a thrown code ends the test with the console text shown
    // instead of going on to a second, misleading text mismatch.
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.text, c.compiled);
}

// 5000 characters and a line feed. The undefined-symbol report counts this as three lines (see
// LineNumbersCountPieces), yet it must still come out as a single compiled line.
const std::string kLongLine = std::string(5000, 'x') + "\n";

// Rules the table pins down: a hash ends a value even when glued to it, and a line of blanks and a
// comment keeps one blank. "a//b" gives "ab" and "a///b" gives "a/b". A symbol may be used above
// its definition, and the first definition wins everywhere. A reference ends at a blank, tab or
// semicolon but not at "/", yet "$base//_zones.asc" still finds $base and gives
// "/data/catchment_zones.asc". An indented "$set" line defines its symbol and stays in the output
// without its comment. A missing last line feed stays missing unless that line ended in a comment.
INSTANTIATE_TEST_SUITE_P(
    ControlCompiler, CompilesTo,
    ::testing::Values(
        CompileCase{"PlainLinesUnchanged", "[output_list]\n0\n\n[coordinates]\n", "[output_list]\n0\n\n[coordinates]\n"},
        CompileCase{"CommentLinesVanish", "# heading\n[a]\n#$set $x = 1\n1\n", "[a]\n1\n"},
        CompileCase{"BlankBeforeHashKeepsValue", "12 # comment\n", "12\n"},
        CompileCase{"TabBeforeHashKeepsValue", "12\t# comment\n", "12\n"},
        CompileCase{"HashGluedToValueKeepsWholeValue", "12# comment\n", "12\n"},
        CompileCase{"IndentedCommentLineStaysBlankNotEmpty", "  # comment\n[b]\n", " \n[b]\n"},
        CompileCase{"CommentOnLastLineWithoutLineFeed", "1\n60 # minutes", "1\n60\n"},
        CompileCase{"JoiningMarksRemoved", "a//b\na///b\n////\n", "ab\na/b\n\n"},
        CompileCase{"WorkedExample",
                    "$set $base = /data/catchment\n$base//_zones.asc zone grid\n$base///out\n",
                    "/data/catchment_zones.asc zone grid\n/data/catchment/out\n"},
        CompileCase{"SymbolUsedAboveItsDefinition", "$x\n$set $x = 5\n", "5\n"},
        CompileCase{"FirstDefinitionWinsEverywhere", "$a\n$set $a = 1\n$a\n$set $a = 2\n$a\n", "1\n1\n1\n"},
        CompileCase{"ReferenceEndsAtSemicolonAndTab", "$set $v = 7\nk = $v;\n$v\tx\n", "k = 7;\n7\tx\n"},
        CompileCase{"TextBeforeDollarStays", "$set $d = /in/\npre$d//f.asc\n", "pre/in/f.asc\n"},
        CompileCase{"SlashDoesNotEndReference", "$set $dir/file = z\n$dir/file\n", "z\n"},
        CompileCase{"ValueUsesEarlierSymbol", "$set $d = /x\n$set $f = $d//y\n$f\n", "/xy\n"},
        CompileCase{"IndentedSetLineDefinesAndIsKeptVerbatim",
                    " $set $a = 1 # one\n$a//x//y\n", " $set $a = 1\n1xy\n"},
        CompileCase{"ValueStartingWithHashIsKept", "$set $h = #5\nx $h\n", "x #5\n"},
        CompileCase{"LastLineWithoutLineFeed", "a\nb", "a\nb"},
        CompileCase{"LongLineWrittenInPieces", kLongLine, kLongLine}),
    [](const ::testing::TestParamInfo<CompileCase>& info) { return std::string(info.param.name); });

// A "$set" value is its line's fourth word. Words after it are ignored, as
// always, but named in a WARNING; a comment, a CR LF line end or trailing
// blanks are no ignored words, nor are the words of a line that holds
// "$set" other than as its first word.
struct WordsAfterValueCase {
    const char* name;
    std::string control;
    std::string compiled;  // the symbol's use shows the value taken
    std::string warning;   // after "control file <source>, "; empty: no warning
};
void PrintTo(const WordsAfterValueCase& c, std::ostream* os) { *os << c.name; }

class WordsAfterValue : public ::testing::TestWithParam<WordsAfterValueCase> {};

TEST_P(WordsAfterValue, AreNamedInAWarning) {
    const WordsAfterValueCase& c = GetParam();
    const Compiled r = compile_text(c.control);
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.text, c.compiled);
    // An empty warning field means no "are ignored" message may appear at all.
    if (c.warning.empty()) {
        EXPECT_EQ(count_of(r.console, "are ignored"), 0) << r.console;
        return;
    }
    // The warning names the user's file, so the source path is recovered by cutting ".intern" off
    // the target.
    const std::string source = r.target.substr(0, r.target.size() - std::string(".intern").size());
    const std::string line = "control file " + source + ", " + c.warning +
                             " are ignored (a $set value is one word without blanks)";
    // Exactly one such message, whole and ending its line, and exactly one level 2 entry in the
    // diagnostics file.
    EXPECT_EQ(count_of(r.console, line + "\n"), 1) << r.console;
    EXPECT_EQ(count_of(r.diag, "level=\"2\""), 1) << r.diag;
}

// Blanks and tabs between the ignored words collapse to single blanks ("six\tseven" is named as
// "six seven"), and a glued hash ends them ("six#seven" names only "six"). An indented definition
// still warns although its line is copied whole. A value that starts with a hash, or a "$set" that
// is not the line's first word, raises no warning.
INSTANTIATE_TEST_SUITE_P(
    ControlCompiler, WordsAfterValue,
    ::testing::Values(
        WordsAfterValueCase{"PathWithABlank", "# runs\n$set $in = /data/My Runs/\n$in\n", "/data/My\n",
                            "line 2: the words \"Runs/\" after the value \"/data/My\" of $in"},
        WordsAfterValueCase{"SeveralWordsUpToTheComment", "$set $x = 5 six\tseven  # eight\n$x\n", "5\n",
                            "line 1: the words \"six seven\" after the value \"5\" of $x"},
        WordsAfterValueCase{"WordGluedToTheComment", "$set $x = 5 six#seven\r\n$x\n", "5\n",
                            "line 1: the words \"six\" after the value \"5\" of $x"},
        WordsAfterValueCase{"IndentedDefinition", "  $set $x = 5 six\n$x\n", "  $set $x = 5 six\n5\n",
                            "line 1: the words \"six\" after the value \"5\" of $x"},
        WordsAfterValueCase{"CommentAfterTheValue", "$set $x = 5   # the value\n$x\n", "5\n", ""},
        WordsAfterValueCase{"CommentGluedToTheValue", "$set $x = 5#the value\n$x;\n", "5\n;\n", ""},
        WordsAfterValueCase{"CrLfLineEnd", "$set $x = 5\r\n$x\n", "5\n", ""},
        WordsAfterValueCase{"TrailingBlanksAndTabs", "$set $x = 5 \t \n$x\n", "5\n", ""},
        WordsAfterValueCase{"ValueStartingAComment", "$set $h = #5 six\nx $h\n", "x #5\n", ""},
        WordsAfterValueCase{"SetNotTheFirstWord", "note: $set $x = 5 six\n", "note: $set $x = 5 six\n", ""}),
    [](const ::testing::TestParamInfo<WordsAfterValueCase>& info) { return std::string(info.param.name); });

// The target is the source path plus ".intern", its text matches the input here, and the console
// announces both paths.
TEST(ControlCompiler, WritesCompiledFileNextToControlFileAndLogsIt) {
    TempDir dir;
    const std::string source = dir.file("run.ctl");
    write_file(source, "[a]\n");
    std::ostringstream console;
    std::string target;
    {
        DiagnosticsLog log(dir.file("diag.xml"), 4, console);
        compile_control_file(log, source, target);
    }
    EXPECT_EQ(target, source + ".intern");
    EXPECT_EQ(read_file(target), "[a]\n");
    EXPECT_NE(console.str().find("compiling symbols in control file " + source + " to " + source + ".intern\n"),
              std::string::npos);
}

// The old target is longer than the new text, so any of its bytes left past the new end would show
// in the comparison.
TEST(ControlCompiler, ReplacesAnExistingCompiledFile) {
    TempDir dir;
    const std::string source = dir.file("run.ctl");
    write_file(source, "new\n");
    write_file(source + ".intern", "old text that is longer\n");
    std::ostringstream console;
    std::string target;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    compile_control_file(log, source, target);
    EXPECT_EQ(read_file(target), "new\n");
}

struct DuplicateCase {
    const char* name;
    std::string control;
    int warnings;
};
void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }


class DuplicateValues : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateValues, WarnOnlyForRepeatedWords) {
    const Compiled r = compile_text(GetParam().control);
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(count_of(r.console, "possible error in control file!"), GetParam().warnings) << r.console;
}

// Values are compared after replacement, so $e = $d repeats "/x". With three equal values, each
// later symbol warns once for every earlier one: 1 + 2 = 3. Numbers, the words "info" and "Nano",
// empty values and a redefined name raise no warning.
INSTANTIATE_TEST_SUITE_P(
    ControlCompiler, DuplicateValues,
    ::testing::Values(DuplicateCase{"SameWord", "$set $x = wet\n$set $y = wet\n", 1},
                      DuplicateCase{"ThreeTimesWarnsForEachEarlier", "$set $x = a\n$set $y = a\n$set $z = a\n", 3},
                      DuplicateCase{"Numbers", "$set $p = 0.5\n$set $q = 0.5\n", 0},
                      DuplicateCase{"RedefinitionByNumber", "$set $a = 1\n$set $a = 2\n", 0},
                      DuplicateCase{"WordsHoldingInf", "$set $r = info\n$set $s = info\n", 0},
                      DuplicateCase{"WordsHoldingNan", "$set $r = Nano\n$set $s = Nano\n", 0},
                      DuplicateCase{"EmptyValues", "$set $r\n$set $s\n", 0},
                      DuplicateCase{"SameAfterSubstitution", "$set $d = /x\n$set $e = $d\n", 1}),
    [](const ::testing::TestParamInfo<DuplicateCase>& info) { return std::string(info.param.name); });

// The warning names the earlier symbol first, then the later one, then the shared value, all
// inside a dashed WARNING block.
TEST(ControlCompiler, DuplicateWarningNamesEarlierSymbolFirst) {
    const Compiled r = compile_text("$set $x = wet\n$set $y = wet\n");
    EXPECT_NE(r.console.find("\n------------------------ WARNING --------------------------\npossible error in "
                             "control file!\ncontent of symbol $x is the same as symbol $y, \n (which is: wet).\n"
                             "this may lead to collusions!\n"
                             "-----------------------------------------------------------\n\n"),
              std::string::npos)
        << r.console;
}

struct UndefinedCase {
    const char* name;
    std::string control;
    std::string report;  // the text after "undefined symbol at line "
};
void PrintTo(const UndefinedCase& c, std::ostream* os) { *os << c.name; }


class UndefinedSymbol : public ::testing::TestWithParam<UndefinedCase> {};

// The expected text is the whole dashed block, so the line number and the reported text must match
// exactly. One level 0 entry must also reach the diagnostics file.
TEST_P(UndefinedSymbol, StopsWith17AndNamesTheLine) {
    const Compiled r = compile_text(GetParam().control);
    EXPECT_EQ(r.code, 17);
    const std::string expected = "\n-----------------------------------------------------------\npossible error in "
                                 "control file!\nundefined symbol at line " +
                                 GetParam().report + "\n\n-----------------------------------------------------------\n";
    EXPECT_NE(r.console.find(expected), std::string::npos) << r.console;
    EXPECT_EQ(count_of(r.diag, "level=\"0\""), 1) << r.diag;
}

INSTANTIATE_TEST_SUITE_P(
    ControlCompiler, UndefinedSymbol,
    ::testing::Values(
        UndefinedCase{"InLine", "a\nb $nope # c\n", "2:\n b $nope\n"},
        UndefinedCase{"WithoutAnySymbols", "cost 5$\n", "1:\n cost 5$\n"},
        UndefinedCase{"ValueNamingItself", "x\n$set $a = $a\n", "2:\n$a"},
        UndefinedCase{"ValueNamingLaterSymbol", "$set $b = $c\n$set $c = 1\n", "1:\n$c"},
        UndefinedCase{"AfterPartialReplacement", "$set $a = 1\n$a $b\n", "2:\n 1 $b\n"},
        UndefinedCase{"LineNumbersCountPieces", kLongLine + "$z\n", "4:\n $z\n"},
        // Values holding "$set" are kept as they stand, so these would be
        // replaced forever.
        UndefinedCase{"ReferenceGrowingWithoutEnd", "$set $a = $a;$set\nx $a\n", "2:\n x $a;$set\n"},
        UndefinedCase{"ReferenceCycleOfSameLength", "$set $set = $set\n$set $b = $set\n$b\n", "3:\n $set\n"}),
    [](const ::testing::TestParamInfo<UndefinedCase>& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    std::string control;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }


class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, RefusedWith17) {
    const Compiled r = compile_text(GetParam().control);
    EXPECT_EQ(r.code, 17);
    EXPECT_NE(r.console.find("error in control file "), std::string::npos) << r.console.substr(0, 400);
}

// n definitions "$set $s<i> = <i>" for i from 0 to n-1, one per line, each with its own value.
std::string many_symbols(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    return text;
}

// The first three cases exceed by one what LimitsThemselvesAreAccepted accepts: 2001 symbols, a
// 299-character name and a 300-character value. The last two overflow only after replacement:
// "$a//$a" joins to 200 + 200 = 400 characters, and nine 299-character values with eight blanks
// make a 2699-character line.
INSTANTIATE_TEST_SUITE_P(
    ControlCompiler, Limits,
    ::testing::Values(LimitCase{"TooManySymbols", many_symbols(2001)},
                      LimitCase{"LongName", "$set $" + std::string(299, 'n') + " = 1\n"},
                      LimitCase{"LongValue", "$set $v = " + std::string(300, 'v') + "\n"},
                      LimitCase{"ValueTooLongAfterReplacing",
                                "$set $a = " + std::string(200, 'a') + "\n$set $b = $a//$a\n"},
                      LimitCase{"LineTooLongAfterReplacing",
                                "$set $w = " + std::string(299, 'w') + "\n$w $w $w $w $w $w $w $w $w\n"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(ControlCompiler, LimitsThemselvesAreAccepted) {
    // 1999 numbered symbols plus one with a 298-character name and a 299-character value make 2000
    // symbols, each item at its limit. Every "$set" line vanishes, leaving only the replaced
    // "$s1998".
    std::string control = many_symbols(1999) + "$set $" + std::string(298, 'n') + " = " + std::string(299, 'v') + "\n";
    control += "$s1998\n";
    const Compiled r = compile_text(control);
    EXPECT_EQ(r.code, 0) << r.console.substr(0, 400);
    EXPECT_EQ(r.text, "1998\n");
}

// A missing file and a folder alike: nothing is compiled, no ".intern" left behind.
TEST(ControlCompiler, MissingOrFolderControlFileIs28) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    // The expected reasons are the system's error texts for a missing path and for a folder.
    const std::pair<std::string, std::string> sources[] = {{dir.file("absent.ctl"), "No such file or directory"},
                                                           {dir.file("folder"), "Is a directory"}};
    for (const auto& [source, reason] : sources) {
        std::ostringstream console;
        std::string target;
        DiagnosticsLog log(dir.file("diag.xml"), 4, console);
        try {
            compile_control_file(log, source, target);
            // FAIL() returns from the test, so a missing throw ends the loop at this source.
            FAIL() << "no error for " << source;
        } catch (int code) {
            EXPECT_EQ(code, 28);
        }
        EXPECT_NE(console.str().find("error opening " + source + ": " + reason + "\n"), std::string::npos)
            << console.str();
        EXPECT_FALSE(std::filesystem::exists(source + ".intern")) << source;
    }
}

// A folder standing at the target path makes opening it for writing fail, which must also give 28
// and name the target.
TEST(ControlCompiler, UncreatableCompiledFileIs28) {
    TempDir dir;
    const std::string source = dir.file("run.ctl");
    write_file(source, "[a]\n");
    ASSERT_EQ(mkdir((source + ".intern").c_str(), 0755), 0);
    std::ostringstream console;
    std::string target;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    try {
        compile_control_file(log, source, target);
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_NE(console.str().find("error opening " + source + ".intern: Is a directory\n"), std::string::npos)
        << console.str();
}

}  // namespace

// Messages about the compiled file name the line the user wrote: comment and
// "$set" lines are gone from it, and a line too long for one piece stays one line.
TEST(ControlCompiler, CompiledLinesLeadBackToTheUsersLines) {
    TempDir dir;
    const std::string source = dir.file("run.ctl");
    // The user's lines: 1 comment, 2 $set, 3 [first], 4 $a, 5 empty, 6 comment, 7 the
    // 3000-character line, 8 [second] with a comment, 9 "2".
    write_file(source, "# comment\n$set $a = 1\n[first]\n$a\n\n# more\n" + std::string(3000, 'x') +
                           "\n[second]   # after the long line\n2\n");
    std::ostringstream console;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    std::string target;
    compile_control_file(log, source, target);
    const std::string compiled = read_file(target);
    // [first], the replaced "1" and the kept empty line: 7 + 1 + 1 + 1 + 1 = 11 characters.
    ASSERT_EQ(compiled.substr(0, 11), "[first]\n1\n\n");
    // compiled lines: [first], 1, (empty), the long line, [second], 2
    const long expected[] = {3, 4, 5, 7, 8, 9};
    for (long line = 1; line <= 6; ++line) {
        // Each compiled line maps back to the source file and its line there. The long line,
        // although longer than one piece, is one compiled line and maps to 7.
        const UserLine at = user_line(target, line);
        EXPECT_EQ(at.file, source);
        EXPECT_EQ(at.line, expected[line - 1]) << "compiled line " << line;
    }
    // a file the compiler never made names itself
    EXPECT_EQ(user_line(dir.file("other.intern"), 4).line, 4);
    EXPECT_EQ(user_line(dir.file("other.intern"), 4).file, dir.file("other.intern"));
}
