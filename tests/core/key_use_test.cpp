/*
 * Checks that a KeyUse, open while a block is read, reports each key = value item that no lookup
 * found or named, together with the nearest looked-up key, and that warn_unasked_keys turns these
 * reports into WARNINGs. Lookups reach the recorder through note_key_lookup, which these tests
 * call after a plain substring search. A KeyUse must be made before those lookups and asked
 * through UnaskedItems while it still lives. key_distance judges nearness without regard to case.
 */
#include "core/key_use.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/control_lines.h"
#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

// A reader of the blocks below: looks keys up by plain substring search, as
// the land-use reader does, and notes each lookup.
void look_up(std::string_view block, std::initializer_list<const char*> keys) {
    // A key absent from the block is still noted, with a null position, so it can serve as the
    // nearest name of an unasked item, as SR_K_ST does in the cases below.
    for (const char* key : keys) {
        const std::size_t at = block.find(key);
        note_key_lookup(key, at == std::string_view::npos ? nullptr : block.data() + at);
    }
}

// A copy of KeyUse::Unasked that gtest can compare and print; an empty nearest means no looked-up
// key was close enough.
struct Unasked {
    std::string key;
    std::string nearest;
    bool operator==(const Unasked& o) const { return key == o.key && nearest == o.nearest; }
};
std::ostream& operator<<(std::ostream& out, const Unasked& u) { return out << u.key << " -> " << u.nearest; }

std::vector<Unasked> unasked(const std::string& block, std::initializer_list<const char*> keys) {
    // The recorder is made before the lookups so that it notes them, and it lives until its items
    // have been read.
    const KeyUse use;
    look_up(block, keys);
    std::vector<Unasked> out;
    for (const KeyUse::Unasked& u : use.UnaskedItems(block)) out.push_back({u.key, u.nearest});
    return out;
}

// Nearness in these cases: SR_KST and Z1 are one edit from SR_K_ST and Z0. albedo is zero edits
// from Albedo, yet the case-sensitive search never found it. XY is two edits from Z0, too far for
// a two-letter key. Foo is near neither key.
TEST(KeyUse, ItemsNoLookupFoundOrNamed) {
    const struct {
        const char* name;
        std::string block;
        std::initializer_list<const char*> keys;
        std::vector<Unasked> expected;
    } cases[] = {
        {"all asked", "{ LAI = 1 2; SR_K_ST = 1.7;\n Z0 = 0.1; }", {"LAI", "SR_K_ST", "Z0"}, {}},
        {"a slip in a long key", "{ SR_cultivation = other; SR_KST = 1.7; }", {"SR_cultivation", "SR_K_ST"},
         {{"SR_KST", "SR_K_ST"}}},
        {"case alone", "{ albedo = 0.2; }", {"Albedo"}, {{"albedo", "Albedo"}}},
        {"nothing near", "{ LAI = 1; Foo = 3; }", {"LAI", "SR_K_ST"}, {{"Foo", ""}}},
        {"a short key is near only one slip away", "{ Z1 = 1; XY = 2; }", {"Z0"}, {{"Z1", "Z0"}, {"XY", ""}}},
        {"items without separators", "file.asc grid 0 writcode = 8 readcode = 0", {"writecode", "readcode"},
         {{"writcode", "writecode"}}},
        {"a key over a line end", "{ ksat\n  = 1e-5; ksatt = 2; }", {"ksat"}, {{"ksatt", "ksat"}}},
        {"nested options", "{ format = tarnu; options = { skiprow = 1; } }", {"format", "options", "skiprows"},
         {{"skiprow", "skiprows"}}},
        // the reader takes the item whose key holds its match, as it reads it
        {"found inside a longer key", "{ xLAI = 1; }", {"LAI"}, {}},
        {"named but found elsewhere", "{ LAI = 1; LAI = 2; }", {"LAI"}, {}},
        {"a value with no key", "{ = 3; }", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unasked(c.block, c.keys), c.expected);
    }
}

// Items wrapped in parentheses: the parenthesis ends a key only where the
// reader says so.
TEST(KeyUse, OtherMarksEndAKeyWhereTheBlockSaysSo) {
    // Without separators the parenthesis stays on the first key, and "(V_0" is two edits from V0,
    // so it gets no nearest; with "()" the key is V_0, one edit away. file is found, and dTmn is
    // one edit from dTmin either way.
    const std::string block = "SP 1 (V_0 = 5 file = a.txt dTmn = 60)";
    const KeyUse use;
    look_up(block, {"file", "V0", "dTmin"});
    std::vector<Unasked> plain, wrapped;
    for (const KeyUse::Unasked& u : use.UnaskedItems(block)) plain.push_back({u.key, u.nearest});
    for (const KeyUse::Unasked& u : use.UnaskedItems(block, "()")) wrapped.push_back({u.key, u.nearest});
    EXPECT_EQ(plain, (std::vector<Unasked>{{"(V_0", ""}, {"dTmn", "dTmin"}}));
    EXPECT_EQ(wrapped, (std::vector<Unasked>{{"V_0", "V0"}, {"dTmn", "dTmin"}}));
}

TEST(KeyUse, NestedRecordersKeepTheirOwnLookups) {
    const std::string outer = "{ a = 1; b = 2; }";
    const KeyUse use;
    look_up(outer, {"a"});
    {
        // The inner recorder sees only the lookup of b made while it is open, so a stays unasked
        // for it; the outer one repeats the lookup of b after the inner closes.
        const KeyUse inner;
        look_up(outer, {"b"});
        EXPECT_TRUE(inner.UnaskedItems(outer).size() == 1);
    }
    look_up(outer, {"b"});
    EXPECT_TRUE(use.UnaskedItems(outer).empty());
    // none open: the lookups of other readers are not kept anywhere
}

// Case-insensitive edit distance: one insertion, zero, three insertions, and three edits from
// kitten to sitting.
TEST(KeyUse, DistanceIgnoresCase) {
    EXPECT_EQ(key_distance("SR_KST", "SR_K_ST"), 1u);
    EXPECT_EQ(key_distance("albedo", "Albedo"), 0u);
    EXPECT_EQ(key_distance("", "abc"), 3u);
    EXPECT_EQ(key_distance("kitten", "sitting"), 3u);
}

// The WARNING names the user's file and line, though the block was read from
// the compiled file, whose comment lines are gone.
TEST(KeyUse, WarningNamesTheUsersFileLineSectionAndKey) {
    testsupport::TempDir dir;
    const std::string compiled = dir.file("run.ctl.intern");
    remember_user_lines(compiled, "run.ctl", {10, 11, 14});
    std::ostringstream console;
    {
        // The log lives in this scope so that it is destroyed before diag.xml is read below.
        DiagnosticsLog log(dir.file("diag.xml"), 4, console);
        const std::string block = "{ LAI = 1;\n SR_KST = 1.7;\n Foo = 2; }";
        const KeyUse use;
        look_up(block, {"LAI", "SR_K_ST"});
        warn_unasked_keys(log, use, block, {compiled, "[landuse_table]", 1});
    }
    const std::string text = console.str();
    EXPECT_NE(text.find("run.ctl, line 11, [landuse_table]: the key \"SR_KST\" is not read by the model and is "
                        "ignored; did you mean \"SR_K_ST\"?"),
              std::string::npos)
        << text;
    // Foo has no near key, so its message ends without a suggestion.
    EXPECT_NE(text.find("run.ctl, line 14, [landuse_table]: the key \"Foo\" is not read by the model and is ignored\n"),
              std::string::npos)
        << text;
    // a WARNING of the diagnostics file
    EXPECT_NE(testsupport::read_file(dir.file("diag.xml")).find("level=\"2\" description= \"run.ctl, line 11"),
              std::string::npos);
}

}  // namespace
