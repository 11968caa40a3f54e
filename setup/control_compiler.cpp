#include "setup/control_compiler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>

#include "core/control_lines.h"
#include "core/error.h"
#include "core/file_open.h"
#include "gridio/output_files.h"

namespace {

using namespace control_compiler;

struct Expansion {
    std::size_t end;     // one past the text that came from the symbol
    std::size_t symbol;  // index into the table
};

[[noreturn]] void undefined_symbol(DiagnosticsLog& log, long lineNumber, const std::string& text) {
    fail(log, 17, "\n-----------------------------------------------------------",
         "\npossible error in control file!\n", "undefined symbol at line ", lineNumber, ":\n", text,
         "\n\n-----------------------------------------------------------\n");
}

// A '#' ends the text: a blank or tab before it becomes the line feed (so a
// comment-only line leaves nothing, and "12 # x" keeps "12"); a '#' glued to
// a word becomes the line feed itself, so the word keeps its last character.
void cut_comment(std::string& text) {
    const std::size_t hash = text.find('#');
    if (hash == std::string::npos || hash == 0) return;
    const char before = text[hash - 1];
    if (before == ' ' || before == '\t') {
        text.resize(hash);
        text[hash - 1] = '\n';
    } else {
        text.resize(hash);
        text.push_back('\n');
    }
}

std::string reference_at(const std::string& text, std::size_t dollar) {
    std::size_t end = text.find_first_of(" \t\n", dollar);
    // A control file written with CR LF line ends: the CR belongs to the line end, not to the name.
    const std::size_t cr = text.find("\r\n", dollar);
    if (cr != std::string::npos && cr < end) end = cr;
    std::string ref = text.substr(dollar, end == std::string::npos ? std::string::npos : end - dollar);
    const std::size_t joint = ref.find("//");
    if (joint != std::string::npos) ref.resize(joint);
    const std::size_t semicolon = ref.find(';');
    if (semicolon != std::string::npos) ref.resize(semicolon);
    return ref;
}

void remove_joining_marks(std::string& text) {
    std::size_t at = text.find("//");
    while (at != std::string::npos) {
        text.erase(at, 2);
        at = text.find("//", at == 0 ? 0 : at - 1);
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first four whitespace-separated words; missing ones stay empty. Returns
// where the fourth ends.
std::size_t first_four_words(const std::string& line, std::string words[4]) {
    std::size_t at = 0;
    for (int w = 0; w < 4; ++w) {
        while (at < line.size() && is_blank(line[at])) ++at;
        const std::size_t begin = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        words[w] = line.substr(begin, at - begin);
    }
    return at;
}

// A "$set" value is one word, so a path with a blank loses its tail without
// a sound; say which words went. A comment is no lost word: it starts at the
// line's first '#', glued to a word or not, as cut_comment has it.
void warn_words_after_value(DiagnosticsLog& log, const std::string& source, long lineNumber,
                            const std::string& line, std::size_t valueEnd, const std::string words[4]) {
    const std::size_t hash = line.find('#');
    if (hash < valueEnd) return;
    const std::string rest = line.substr(valueEnd, hash == std::string::npos ? std::string::npos : hash - valueEnd);
    std::string ignored;
    for (std::size_t at = 0; at < rest.size();) {
        while (at < rest.size() && is_blank(rest[at])) ++at;
        const std::size_t begin = at;
        while (at < rest.size() && !is_blank(rest[at])) ++at;
        if (at == begin) break;
        ignored += (ignored.empty() ? "" : " ") + rest.substr(begin, at - begin);
    }
    if (ignored.empty()) return;
    log_entry(log, "WARNING: control file ", source, ", line ", lineNumber, ": the words \"", ignored,
              "\" after the value \"", words[3], "\" of ", words[1],
              " are ignored (a $set value is one word without blanks)");
}

// Values that are numbers, or that may spell one (inf, nan), are expected to repeat.
bool may_repeat(const std::string& value) {
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (value.find(special) != std::string::npos) return true;
    if (value.empty()) return true;
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return end == value.c_str() + value.size();
}

void warn_duplicates(DiagnosticsLog& log, const std::vector<ControlFileSymbol>& symbols) {
    const ControlFileSymbol& added = symbols.back();
    if (may_repeat(added.value)) return;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
        if (symbols[i].value != added.value) continue;
        log_entry(log, "INFO: \n------------------------ WARNING --------------------------",
                  "\npossible error in control file!\n", "content of symbol ", symbols[i].name,
                  " is the same as symbol ", added.name, ", \n (which is: ", symbols[i].value, ").\n",
                  "this may lead to collusions!", "\n-----------------------------------------------------------\n");
    }
}

// Lines are read in pieces; a comment runs to the end of its physical line,
// so the pieces after the one holding its '#' are comment too.
class CommentRest {
public:
    // True for a piece that continues a comment of the line before it.
    bool Skip(const std::string& piece) {
        const bool skip = inComment_;
        if (!skip && piece.find('#') != std::string::npos) inComment_ = true;
        if (piece.back() == '\n') inComment_ = false;
        return skip;
    }

private:
    bool inComment_ = false;
};

}  // namespace

bool read_line_piece(std::istream& in, std::string& piece, std::size_t maxLength) {
    piece.clear();
    char c;
    while (piece.size() < maxLength && in.get(c)) {
        piece.push_back(c);
        if (c == '\n') break;
    }
    return !piece.empty();
}

std::string compiled_control_file_name(const std::string& controlFile) { return controlFile + ".intern"; }

std::string& substitute_symbols(DiagnosticsLog& log, std::string& text, long lineNumber,
                                const std::vector<ControlFileSymbol>& symbols, std::size_t count,
                                SymbolText kind, const std::string& fileName) {
    cut_comment(text);
    if (text.find("$set") != std::string::npos) return text;

    const std::size_t lead = kind == SymbolText::Line ? 1 : 0;
    const std::size_t limit = kind == SymbolText::Line ? kMaxLinePiece : kMaxSymbolText;
    count = std::min(count, symbols.size());

    // Every replacement lands at the leftmost '$', so the replacements still
    // being scanned form a nested chain; a symbol met again inside its own
    // replacement would be replaced forever.
    std::vector<Expansion> active;
    std::size_t steps = 0;
    for (std::size_t dollar = text.find('$'); dollar != std::string::npos; dollar = text.find('$')) {
        const std::string ref = reference_at(text, dollar);
        std::size_t k = 0;
        while (k < count && symbols[k].name != ref) ++k;
        if (k == count) undefined_symbol(log, lineNumber, text);

        while (!active.empty() && active.back().end <= dollar) active.pop_back();
        const bool recursive = std::any_of(active.begin(), active.end(),
                                           [k](const Expansion& e) { return e.symbol == k; });
        if (recursive || ++steps > kMaxSubstitutions) undefined_symbol(log, lineNumber, text);

        const std::string& name = symbols[k].name;
        const std::string& value = symbols[k].value;
        const std::size_t at = text.find(name);
        text.replace(at, name.size(), value);
        for (Expansion& e : active) {
            // A reference may run past the end of the text it starts in; the
            // replacement then still counts as part of that text.
            const std::size_t shifted = e.end >= at + name.size() ? e.end - name.size() + value.size() : 0;
            e.end = std::max(shifted, at + value.size());
        }
        active.push_back({at + value.size(), k});

        if (text.size() > limit + lead)
            fail(log, 17, "error in control file ", fileName, ", line ", lineNumber,
                 kind == SymbolText::Line ? ": more than " : ": symbol value of more than ", static_cast<long>(limit),
                 " characters after replacing symbols");
    }
    remove_joining_marks(text);
    return text;
}

void compile_control_file(DiagnosticsLog& log, const std::string& source, std::string& target) {
    target = compiled_control_file_name(source);
    log_entry(log, "compiling symbols in control file ", source, " to ", target);
    // Claimed and held before its first byte: a symbolic link, a file the call reads or a run of
    // the same control file at this moment stops here; a hard link (a snapshot) gets a new file.
    claim_own_file(log, target, "the compiled control file " + target, compiled_control_file_model(),
                   OtherNames::NewFile);

    std::FILE* sourceFile = open_input_file(log, source, "the control file " + source);
    const int openError = errno;
    InputFileStream in(sourceFile);
    // A folder opens as a file here but reads as an empty one.
    std::error_code ec;
    if (!in.is_open() || std::filesystem::is_directory(source, ec))
        fail(log, 28, "error opening ", source, ": ", open_failure_reason(in.is_open() ? EISDIR : openError));

    std::vector<ControlFileSymbol> symbols;
    std::string piece;
    long lineNumber = 0;
    CommentRest symbolComments;
    while (read_line_piece(in, piece)) {
        ++lineNumber;
        if (symbolComments.Skip(piece) || piece[0] == '#' || piece.find("$set") == std::string::npos) continue;
        std::string words[4];
        const std::size_t valueEnd = first_four_words(piece, words);
        if (words[1].size() > kMaxSymbolText || words[3].size() > kMaxSymbolText)
            fail(log, 17, "error in control file ", source, ", line ", lineNumber,
                 ": symbol name or value longer than ", static_cast<long>(kMaxSymbolText), " characters");
        if (symbols.size() == kMaxSymbols)
            fail(log, 17, "error in control file ", source, ", line ", lineNumber, ": more than ",
                 static_cast<long>(kMaxSymbols), " symbols");
        // Other lines holding "$set" define a symbol too, but no one wrote them as a definition.
        if (words[0] == "$set") warn_words_after_value(log, source, lineNumber, piece, valueEnd, words);
        // A value sees only the symbols of earlier lines, never itself.
        std::string value = words[3];
        substitute_symbols(log, value, lineNumber, symbols, symbols.size(), SymbolText::Value, source);
        symbols.push_back({words[1], value});
        warn_duplicates(log, symbols);
    }

    in.clear();
    in.seekg(0);
    if (!in) fail(log, 28, "error rewinding ", source);

    OutputFileStream out;
    std::FILE* targetFile = open_file_to_write(log, target, "wb");
    if (!targetFile) fail(log, 28, "error opening ", target, ": ", open_failure_reason());
    out.Attach(targetFile);

    lineNumber = 0;
    std::string text;
    // The user's line of each compiled line, for messages about the compiled file.
    std::vector<long> userLineOf;
    long userLine = 1;
    bool compiledLineOpen = false;
    CommentRest comments;
    while (read_line_piece(in, piece)) {
        ++lineNumber;
        const bool pieceEndsLine = piece.back() == '\n';
        if (comments.Skip(piece)) {
            if (pieceEndsLine) ++userLine;
            continue;
        }
        text.assign(1, ' ');
        text += piece;
        substitute_symbols(log, text, lineNumber, symbols, symbols.size(), SymbolText::Line, source);
        if (!(text.size() > 1 && text[1] == '$') && text.size() > 1) {
            out.write(text.data() + 1, static_cast<std::streamsize>(text.size() - 1));
            if (!compiledLineOpen) userLineOf.push_back(userLine);
            compiledLineOpen = text.back() != '\n';
        }
        if (pieceEndsLine) ++userLine;
    }
    remember_user_lines(target, source, std::move(userLineOf));

    in.clear();
    if (in.fail()) fail(log, 11, "error closing ", source);
    if (!out.Close()) fail(log, 11, "error closing ", target, ": ", system_reason());
}
