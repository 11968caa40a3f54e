#include "core/key_use.h"

#include <algorithm>
#include <cctype>

#include "core/control_lines.h"
#include "core/error.h"

namespace {

thread_local KeyUse* openRecorder = nullptr;

bool is_separator(char c) { return c == ';' || c == '{' || c == '}' || c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r'; }

// Close enough to be the key meant: a slip or two in a long key, one in a short one.
bool close_enough(std::size_t distance, std::size_t length) {
    return distance * 3 <= length || (distance == 1 && length >= 2);
}

}  // namespace

KeyUse::KeyUse() : previous_(openRecorder) { openRecorder = this; }

KeyUse::~KeyUse() { openRecorder = previous_; }

void KeyUse::Note(std::string_view key, const char* foundAt) {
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
        if (first == last) continue;
        const std::string_view key = block.substr(first, last - first);
        const char* from = block.data() + first;
        const char* to = block.data() + last;
        const bool found =
            std::any_of(hits_.begin(), hits_.end(), [&](const char* hit) { return hit >= from && hit < to; });
        if (found || std::find(asked_.begin(), asked_.end(), key) != asked_.end()) continue;
        Unasked item{std::string(key), first, {}};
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

void note_key_lookup(std::string_view key, const char* foundAt) {
    if (openRecorder) openRecorder->Note(key, foundAt);
}

std::size_t key_distance(std::string_view a, std::string_view b) {
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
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
    const std::size_t brace = std::min(entry.find('{'), entry.size());
    const auto before = std::count(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(brace), '\n');
    return {compiledFile, section, static_cast<long>(before), file, start};
}

void warn_unasked_keys(DiagnosticsLog& log, const KeyUse& use, std::string_view block, const BlockPlace& place,
                       std::string_view separators) {
    const std::vector<KeyUse::Unasked> unasked = use.UnaskedItems(block, separators);
    if (unasked.empty()) return;
    const long first = place.file ? line_at(place.file, place.at) + place.line : place.line;
    for (const KeyUse::Unasked& item : unasked) {
        const auto newlines = std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(item.offset), '\n');
        const UserLine at = user_line(place.compiledFile, first + static_cast<long>(newlines));
        const std::string hint = item.nearest.empty() ? std::string() : "; did you mean \"" + item.nearest + "\"?";
        log_entry(log, "WARNING: ", at.file, ", line ", at.line, ", ", place.section, ": the key \"", item.key,
                  "\" is not read by the model and is ignored", hint);
    }
}
