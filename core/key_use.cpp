/*
 * Records, per thread, which keys the block readers looked up while a KeyUse is open, then checks
 * a block's text against that record to warn about items no reader asked for and keys given twice.
 * Each KeyUse pushes itself onto a thread-local chain when it is made and pops itself when it is
 * destroyed, so the innermost open recorder gets the notes. find_whole_key and note_repeated_items
 * feed that recorder. warn_unasked_keys later reads its asked keys, hit pointers and repeats.
 * Those pointers address the searched text, so that text must stay alive and in place until the
 * warnings are made.
 */
#include "core/key_use.h"

#include <algorithm>
#include <cctype>

#include "core/control_lines.h"
#include "core/error.h"

namespace {

// The innermost open KeyUse of this thread; while it is null, lookups note nothing.
thread_local KeyUse* openRecorder = nullptr;

// These characters end a key when the scan walks back from an "=": item separators, braces and
// line ends.
bool is_separator(char c) { return c == ';' || c == '{' || c == '}' || c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r'; }
bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A match is whole when no key character touches either side; end >= size covers a match at the
// text's end. For example, "SR_K_ST" at offset 1 of "XSR_K_ST" fails because of the 'X'.
bool whole_key_at(std::string_view text, std::size_t at, std::size_t length) {
    const std::size_t end = at + length;
    return (at == 0 || !is_key_char(text[at - 1])) && (end >= text.size() || !is_key_char(text[end]));
}

// The key at `at` begins an item: blanks, then "=".
bool item_at(std::string_view text, std::size_t at, std::size_t length) {
    // Blanks here include line ends. With key "k" at 0 in "k  = 1", p moves from 1 to 3 and stops
    // on '=', so it is an item.
    std::size_t p = at + length;
    while (p < text.size() && is_blank(text[p])) ++p;
    return p < text.size() && text[p] == '=';
}

// Offsets of the items of key in text (whole key, then "=").
std::vector<std::size_t> item_offsets(std::string_view text, std::string_view key) {
    std::vector<std::size_t> items;
    if (key.empty()) return items;
    // Each search resumes one past the last match, so overlapping matches are all tried.
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
        if (whole_key_at(text, at, key.size()) && item_at(text, at, key.size())) items.push_back(at);
    return items;
}

// Close enough to be the key meant: a slip or two in a long key, one in a short one.
bool close_enough(std::size_t distance, std::size_t length) {
    // Distance 1 passes for any key of two or more letters, distance 2 needs a length of 6 (2*3 <=
    // 6), and distance 3 needs 9. A one-letter key never passes.
    return distance * 3 <= length || (distance == 1 && length >= 2);
}

}  // namespace

// Recorders must be destroyed in the reverse order of their making, which scoped objects give.
KeyUse::KeyUse() : previous_(openRecorder) { openRecorder = this; }

KeyUse::~KeyUse() { openRecorder = previous_; }

void KeyUse::Note(std::string_view key, const char* foundAt) {
    // Each key is kept once, in first-asked order; among equally near keys, the earliest is the
    // one suggested.
    if (std::find(asked_.begin(), asked_.end(), key) == asked_.end()) asked_.emplace_back(key);
    if (foundAt) hits_.push_back(foundAt);
}

std::vector<KeyUse::Unasked> KeyUse::UnaskedItems(std::string_view block, std::string_view separators) const {
    auto ends_key = [&](char c) {
        return is_separator(c) || c == '=' || separators.find(c) != std::string_view::npos;
    };
    std::vector<Unasked> unasked;
    // The key of an item is the word right before its "=".
    for (std::size_t equals = block.find('='); equals != std::string_view::npos;
         equals = block.find('=', equals + 1)) {
        std::size_t last = equals;
        while (last > 0 && is_blank(block[last - 1])) --last;
        std::size_t first = last;
        while (first > 0 && !is_blank(block[first - 1]) && !ends_key(block[first - 1])) --first;
        // An "=" with no word before it, as in "{=" or the second "=" of "a==b", is no item.
        if (first == last) continue;
        const std::string_view key = block.substr(first, last - first);
        const char* from = block.data() + first;
        const char* to = block.data() + last;
        const bool found =
            std::any_of(hits_.begin(), hits_.end(), [&](const char* hit) { return hit >= from && hit < to; });
        if (found || std::find(asked_.begin(), asked_.end(), key) != asked_.end()) continue;
        Unasked item{std::string(key), first, {}};
        // best is meaningful only once nearest is set; the strict < keeps the first of two equal
        // distances.
        std::size_t best = 0;
        for (const std::string& candidate : asked_) {
            const std::size_t d = key_distance(key, candidate);
            if (close_enough(d, key.size()) && (item.nearest.empty() || d < best)) {
                item.nearest = candidate;
                best = d;
            }
        }
        unasked.push_back(std::move(item));
    }
    return unasked;
}

void KeyUse::NoteRepeat(std::string_view key, const char* read, const char* ignored) {
    // readIsLater keeps the order of the two items by address, so a block holding a copy of the
    // text can map the repeat onto its own items.
    const Repeat repeat{std::string(key), read, ignored, read > ignored};
    for (Repeat& r : repeats_)
        if (r.key == key) {
            r = repeat;
            return;
        }
    repeats_.push_back(repeat);
}

void note_key_lookup(std::string_view key, const char* foundAt) {
    if (openRecorder) openRecorder->Note(key, foundAt);
}

std::size_t find_whole_key(std::string_view text, std::string_view key, KeyTake take) {
    std::size_t found = std::string_view::npos;
    if (!key.empty()) {
        for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
            if (!whole_key_at(text, at, key.size())) continue;
            found = at;
            // With Last, the scan goes on and keeps the last whole match; First and InTurn stop at
            // the first.
            if (take != KeyTake::Last) break;
        }
    }
    // A miss is noted too, with null, so the key still counts as asked.
    note_key_lookup(key, found == std::string_view::npos ? nullptr : text.data() + found);
    if (found != std::string_view::npos) note_repeated_items(text, key, take);
    return found;
}

void note_repeated_items(std::string_view text, std::string_view key, KeyTake take) {
    // InTurn readers take every item in order, so a second item is no repeat to note.
    if (!openRecorder || take == KeyTake::InTurn) return;
    const std::vector<std::size_t> items = item_offsets(text, key);
    if (items.size() < 2) return;
    const bool first = take == KeyTake::First;
    // With items at offsets 4, 20 and 40, Last reads 40 and ignores 20; First reads 4 and ignores
    // 20.
    const std::size_t read = first ? items[0] : items.back();
    const std::size_t ignored = first ? items[1] : items[items.size() - 2];
    openRecorder->NoteRepeat(key, text.data() + read, text.data() + ignored);
}

void warn_repeated_key(DiagnosticsLog& log, const std::string& file, long readLine, long ignoredLine,
                       const std::string& section, std::string_view keyView, bool readFirst) {
    const std::string key(keyView);
    const char* const read = readFirst ? "first" : "second";
    const char* const ignored = readFirst ? "second" : "first";
    if (readLine == ignoredLine) {
        log_entry(log, "WARNING: ", file, ", line ", readLine, ", ", section, ": the key \"", key,
                  "\" is given twice on this line; the ", read, " value is read and the ", ignored, " is ignored");
        return;
    }
    log_entry(log, "WARNING: ", file, ", line ", readLine, ", ", section, ": the key \"", key,
              "\" is given twice, on line ", std::min(readLine, ignoredLine), " and on line ",
              std::max(readLine, ignoredLine), "; the value of line ", readLine, " is read and that of line ",
              ignoredLine, " is ignored");
}

std::size_t key_distance(std::string_view a, std::string_view b) {
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    // This Levenshtein distance keeps a single row: row[j] is the distance from a's first i
    // letters to b's first j, and diagonal holds the previous row's row[j-1]. "dT" against "Dt"
    // gives 0, and "dt" against "dx" gives 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string_view brace_block(std::string_view entry) {
    const std::size_t brace = entry.find('{');
    return brace == std::string_view::npos ? std::string_view() : entry.substr(brace);
}

BlockPlace brace_place(std::FILE* file, long start, std::string_view entry, const std::string& compiledFile,
                       const std::string& section) {
    // With no "{", npos is clamped to the size, so every newline of the entry is counted.
    const std::size_t brace = std::min(entry.find('{'), entry.size());
    const auto before = std::count(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(brace), '\n');
    return {compiledFile, section, static_cast<long>(before), file, start};
}

void warn_unasked_keys(DiagnosticsLog& log, const KeyUse& use, std::string_view block, const BlockPlace& place,
                       std::string_view separators, std::string_view consequence) {
    const std::vector<KeyUse::Unasked> unasked = use.UnaskedItems(block, separators);
    // Repeats the block shows: the lookup searched the block itself, or a copy
    // of it that holds the key twice as the block does.
    struct Shown {
        const KeyUse::Repeat* repeat;
        std::size_t read, ignored;
    };
    std::vector<Shown> repeats;
    const auto inside = [&](const char* p) { return p >= block.data() && p < block.data() + block.size(); };
    for (const KeyUse::Repeat& r : use.Repeats()) {
        if (inside(r.read) && inside(r.ignored)) {
            repeats.push_back({&r, static_cast<std::size_t>(r.read - block.data()),
                               static_cast<std::size_t>(r.ignored - block.data())});
            continue;
        }
        // A repeat noted in a copy is placed in this block only where the block holds exactly two
        // items of the key.
        const std::vector<std::size_t> items = item_offsets(block, r.key);
        if (items.size() == 2)
            repeats.push_back({&r, r.readIsLater ? items[1] : items[0], r.readIsLater ? items[0] : items[1]});
    }
    if (unasked.empty() && repeats.empty()) return;
    // line_at is called only after the early return, so the file is read only when a warning needs
    // it.
    const long first = place.file ? line_at(place.file, place.at) + place.line : place.line;
    const auto line_of = [&](std::size_t offset) {
        const auto newlines = std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
        // Newlines before the offset are added to the block's first line, and user_line maps the
        // result to the user's own file and line.
        return user_line(place.compiledFile, first + static_cast<long>(newlines));
    };
    for (const Shown& r : repeats) {
        const UserLine read = line_of(r.read);
        // readFirst comes from the offsets: the item read stands before the one ignored.
        warn_repeated_key(log, read.file, read.line, line_of(r.ignored).line, place.section, r.repeat->key,
                          r.read < r.ignored);
    }
    for (const KeyUse::Unasked& item : unasked) {
        const UserLine at = line_of(item.offset);
        const std::string hint = item.nearest.empty() ? std::string() : "; did you mean \"" + item.nearest + "\"?";
        log_entry(log, "WARNING: ", at.file, ", line ", at.line, ", ", place.section, ": the key \"", item.key,
                  "\" is not read by the model and is ignored", hint, std::string(consequence));
    }
}
