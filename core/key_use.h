#pragma once
// Which items of a key = value block its readers asked for. A block reader
// opens a KeyUse for the stretch in which it reads one block; while one is
// open, every lookup of the shared key readers notes the key it looked for
// and where it found it. Afterwards the items no lookup touched are the
// user's misspellings and leftovers: the reader warns about them, naming the
// nearest key that was asked for.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;

class KeyUse {
public:
    // Becomes the thread's open recorder; the one open before comes back at the end.
    KeyUse();
    ~KeyUse();
    KeyUse(const KeyUse&) = delete;
    KeyUse& operator=(const KeyUse&) = delete;

    // A lookup of key; foundAt points at the match in the block text (null
    // when the key is not there).
    void Note(std::string_view key, const char* foundAt);
    // The key stands twice as an item of the text a lookup searched: read
    // points at the item the reader took, ignored at the other.
    void NoteRepeat(std::string_view key, const char* read, const char* ignored);
    // Keys of the readers that cannot look (a reader of its own shape).
    void Accept(std::string_view key) { Note(key, nullptr); }

    struct Unasked {
        std::string key;
        std::size_t offset = 0;  // of the key in the block
        std::string nearest;     // the asked key it is close to, or empty
    };
    // The items "key = value" of block whose key (the word right before
    // the "=") no lookup found and no lookup named. Characters of
    // separators end a key as ";" does, for blocks that wrap their items
    // in other marks.
    std::vector<Unasked> UnaskedItems(std::string_view block, std::string_view separators = {}) const;

    struct Repeat {
        std::string key;
        const char* read = nullptr;
        const char* ignored = nullptr;
        bool readIsLater = false;  // for a block that holds a copy of the text searched
    };
    const std::vector<Repeat>& Repeats() const { return repeats_; }

private:
    std::vector<Repeat> repeats_;
    std::vector<std::string> asked_;
    std::vector<const char*> hits_;
    KeyUse* previous_;
};

// Notes a lookup with the thread's open recorder; nothing when none is open.
void note_key_lookup(std::string_view key, const char* foundAt);

// Which item a reader takes when its key is given twice in one block.
// InTurn: the first, in a text whose items the reader takes one after another.
enum class KeyTake { First, Last, InTurn };

// Offset of the first (or last) occurrence of key in text that stands as a
// whole key (no letter, digit or '_' right before or after it), npos when
// none: "SR_K_ST" is never found inside "XSR_K_ST". The lookup is noted with
// the open recorder, and so is a second item of the same key (the key followed
// by "="), with the one taken.
std::size_t find_whole_key(std::string_view text, std::string_view key, KeyTake take = KeyTake::First);
// Notes a second item of key in text with the open recorder, for readers that find keys their own way.
void note_repeated_items(std::string_view text, std::string_view key, KeyTake take);

// The one warning for a key given twice in a block or a section: both of the
// user's lines, the one whose value is read and the one ignored (readFirst:
// the one read comes first).
void warn_repeated_key(DiagnosticsLog& log, const std::string& file, long readLine, long ignoredLine,
                       const std::string& section, std::string_view key, bool readFirst);

// Levenshtein distance, letters compared without case.
std::size_t key_distance(std::string_view a, std::string_view b);

// Where a block stands: the compiled control file, the section, the
// compiled line of the block's first character. Warnings name the user's
// file and line. With file set, line counts the lines after position at of
// file, and that position's own line is counted only when a warning needs it
// (counting reads the file from its start).
struct BlockPlace {
    std::string compiledFile;
    std::string section;
    long line = 0;
    std::FILE* file = nullptr;
    long at = 0;
};

// The block of an entry: from its first "{" on (empty without one).
std::string_view brace_block(std::string_view entry);
// The place of that "{" for an entry read from file position start.
BlockPlace brace_place(std::FILE* file, long start, std::string_view entry, const std::string& compiledFile,
                       const std::string& section);

// One WARNING per unasked item of block, naming file, line, section and key
// (and what follows from it, `consequence`, when the reader gives one), and
// one per key given twice in it (warn_repeated_key).
void warn_unasked_keys(DiagnosticsLog& log, const KeyUse& use, std::string_view block, const BlockPlace& place,
                       std::string_view separators = {}, std::string_view consequence = {});
