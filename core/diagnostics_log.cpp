/*
 * Sends each piece inserted into the log two ways: the plain text to the console, only from
 * process number 0, and an escaped fragment of a PI Diag XML <line> to xml(), which is the held
 * text or the file. OpenEntryAndEscape keeps the per-entry state (atEntryStart, level, suppressed)
 * that decides whether a piece opens a line, continues one or is dropped above the threshold, and
 * "[end-entry]" closes the line. openFile either opens and truncates the file at once, or for
 * WhenClaimed only holds it, and WriteHeldFile later opens it and copies the held text in.
 * takeNameOfOwn picks a name beside a file that another run holds, and Close writes the closing
 * lines and releases the hold.
 */
#include "core/diagnostics_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

const char* const kDefaultFile = "Tarnu_Diag.xml";
const char* const kEndMarker = "[end-entry]";
// Must equal the length of kEndMarker; it is used to cut the marker off the end of a piece.
constexpr size_t kEndMarkerLength = 11;

struct Prefix {
    const char* text;
    size_t length;
    int level;
};
// Each length is the byte count of its text. SKIP has level 5: it opens no line and is suppressed
// at any threshold below 5.
const Prefix kPrefixes[] = {{"FATAL: ", 7, 0},   {"ERROR: ", 7, 1}, {"WARNING: ", 9, 2},
                            {"INFO: ", 6, 3},    {"DEBUG: ", 7, 4}, {"SKIP: ", 6, 5}};

// No prefix here starts another, so the first match is the only one; null when the text starts
// with none.
const Prefix* find_prefix(const std::string& text) {
    for (const Prefix& p : kPrefixes)
        if (text.compare(0, p.length, p.text) == 0) return &p;
    return nullptr;
}

// The first bytes of every diagnostics file this program writes.
const char kXmlHead[] = "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" ";

// Whether the file could be opened for writing, tried without touching it:
// an existing file (no folder) that may be written, or a new one in a folder
// that may be written. False with errno set as an open would set it.
bool could_write(const std::string& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return access(name.c_str(), W_OK) == 0;
        errno = EISDIR;
        return false;
    }
    // stat failed for a reason other than absence, such as EACCES on a folder of the path; its
    // errno is kept.
    if (errno != ENOENT) return false;
    const std::size_t slash = name.find_last_of('/');
    // "diag.xml" gives ".", "/diag.xml" gives "/", "out/diag.xml" gives "out".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0) return false;
    // A new file needs write and search permission on its folder.
    if (S_ISDIR(st.st_mode)) return access(folder.c_str(), W_OK | X_OK) == 0;
    errno = ENOTDIR;
    return false;
}

// Whether writing the log over the file loses nothing: no file, an empty one,
// no regular file (a device), or the diagnostics of an earlier run.
bool holds_nothing_to_lose(const std::string& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
    InputFileStream in(open_for_reading(name));
    // The head is compared without its NUL; a file shorter than the head fails the gcount check.
    std::string head(sizeof kXmlHead - 1, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    return in.gcount() == static_cast<std::streamsize>(head.size()) && head == kXmlHead;
}

std::string time_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // from must not be empty: find would return pos each time and the loop would never advance.
    if (s.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + 16);
    size_t pos = 0;
    // Searching resumes after each match, so a `to` that holds `from` is not rescanned: "a&b" with
    // "&" to "&amp;" gives "a&amp;b".
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out += to;
    }
    out.append(s, pos, std::string::npos);
    s.swap(out);
}

// Length of a well-formed UTF-8 sequence starting at s[i], 0 when malformed.
size_t utf8_length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned int cp;
    // The lead byte sets the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a continuation
    // byte or any other lead is malformed.
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the string.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), UTF-16 surrogates, values above
    // U+10FFFF, and U+FFFE and U+FFFF.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return n;
}

// Outside text (file names, table values) may carry bytes that XML 1.0 cannot
// hold; they become '?' so the diagnostics file stays well-formed.
void make_xml_safe(std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Tab and newline are the only control bytes kept; carriage return becomes '?' too.
        // Newline later becomes ';' in escape.
        if (c < 0x20 && c != '\t' && c != '\n') {
            s[i] = '?';
            ++i;
            continue;
        }
        size_t n = utf8_length(s, i);
        // Only the lead byte becomes '?'; the bytes after it are checked again one by one, so each
        // stray continuation byte becomes '?' as well.
        if (n == 0) {
            s[i] = '?';
            n = 1;
        }
        i += n;
    }
}

std::string escape(std::string s) {
    make_xml_safe(s);
    // '&' goes first so the '&' of the entities added below is not escaped again.
    replace_all(s, "&", "&amp;");
    // A newline becomes ';', so an entry stays on the one attribute.
    replace_all(s, "\n", ";");
    replace_all(s, "<", "&lt;");
    replace_all(s, ">", "&gt;");
    replace_all(s, "'", "&apos;");
    replace_all(s, "\"", "&quot;");
    while (s.find("---") != std::string::npos) replace_all(s, "---", "");
    return s;
}

}  // namespace

DiagnosticsLog::DiagnosticsLog(const std::string& name, int threshold, std::ostream& consoleStream, Opening opening)
    : console(&consoleStream), fileName(name.empty() ? kDefaultFile : name), threshold(threshold) {
    openFile(opening);
}

DiagnosticsLog::DiagnosticsLog(const std::string& name, int threshold, Opening opening)
    : DiagnosticsLog(name, threshold, std::cout, opening) {}

// Unlike openFile, a failed open has no fallback and no throw: the head is skipped, xmlGood stays
// false, and entries reach the console alone.
DiagnosticsLog::DiagnosticsLog() : console(&std::cout), fileName(kDefaultFile), threshold(4) {
    if (openForWriting()) writeHead();
}

bool DiagnosticsLog::openForWriting() {
    // "w" truncates; a file with other names gets a new file under this name (NewFile) rather than
    // being cut.
    const WriteOpening opened = open_for_writing(fileName, "w", OtherNames::NewFile);
    if (!opened.link.empty())
        *console << "(mpi-rank " << std::setw(2) << processNumber << ") " << "the diagnostics file " << fileName
                 << " is " << opened.link << ": no file is written through a link\n"
                 << std::flush;
    openFailure = opened.link.empty() ? open_failure_reason(opened.error) : "a link stands at its name";
    file.Attach(opened.file);
    // A snapshot's file that the name no longer leads to is not this run's to hold.
    if (file.is_open() && hold.held() && !hold.IsAt(fileName)) hold.Release();
    return file.is_open();
}

bool DiagnosticsLog::holdFile() {
    if (written_as_named(fileName)) return true;
    // Made where there is none, so that a run started beside this one sees it held; an
    // empty one the log never goes to is removed again.
    switch (hold.Hold(fileName, true, OtherNames::Refuse, false)) {
        case HeldFile::Outcome::Held: return true;
        // The lock is taken by another run, so a name beside it is tried.
        case HeldFile::Outcome::Elsewhere: return takeNameOfOwn();
        case HeldFile::Outcome::NotHeld: break;
    }
    // A link is refused once the run knows its files; anything else that cannot be written is told now.
    if (could_write(fileName)) return true;
    openFailure = open_failure_reason();
    return false;
}

bool DiagnosticsLog::takeNameOfOwn() {
    const std::string taken = fileName;
    const std::size_t slash = taken.find_last_of('/');
    const std::size_t dot = taken.find_last_of('.');
    // The cut is at the last dot of the base name, unless the dot starts it: "run/diag.xml" gives
    // "run/diag_2.xml", "run/.diag" gives "run/.diag_2", "diag" gives "diag_2".
    const std::size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot
                                                                                                       : taken.size();
    // Tries _2 up to _999.
    for (int n = 2; n < 1000; ++n) {
        const std::string name = taken.substr(0, cut) + "_" + std::to_string(n) + taken.substr(cut);
        struct stat st {};
        // lstat sees a link itself; links and files holding something other than earlier
        // diagnostics are passed over, and a name that is not there is tried.
        if (lstat(name.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !holds_nothing_to_lose(name))) continue;
        const HeldFile::Outcome outcome = hold.Hold(name, true, OtherNames::Refuse, false);
        if (outcome == HeldFile::Outcome::Elsewhere) continue;
        // A failure other than another run's hold ends the search at once.
        if (outcome == HeldFile::Outcome::NotHeld) {
            openFailure = name + ", the first free name beside it, cannot be made: " + open_failure_reason();
            return false;
        }
        fileName = name;
        *console << "(mpi-rank " << std::setw(2) << processNumber << ") " << "the diagnostics file " << taken
                 << " is written by another run at this moment; the log of this run goes to " << fileName << "\n"
                 << std::flush;
        return true;
    }
    openFailure = "other runs write it and every name beside it";
    return false;
}

void DiagnosticsLog::writeHead() {
    // Continues the open <Diag tag begun in kXmlHead. It goes to xml(), so a held log keeps it in
    // memory.
    xml() << kXmlHead << "xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
         << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
         << "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
            "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
         << "\t<line level=\"3\" description= \"Tarnu start at " << time_stamp() << "\"/>\n"
         << std::flush;
}

void DiagnosticsLog::openFile(Opening opening) {
    // Set first: it picks the open path and, through xml(), where the head goes.
    held = opening == Opening::WhenClaimed;
    const auto open = [&] {
        if (held) return holdFile();
        return openForWriting();
    };
    if (!open()) {
        *console << "(mpi-rank " << std::setw(2) << processNumber << ") "
                 << "\n ----- Warning -----\n error opening diagnostics output file " << fileName << ": "
                 << openFailure << "\n"
                 << std::flush;
        *console << "(mpi-rank " << std::setw(2) << processNumber << ") "
                 << "\nusing default name Tarnu_Diag.xml in actual working directory\n -------------------\n\n"
                 << "\n"
                 << std::flush;
        fileName = kDefaultFile;
        // Drops any hold on the first name, removing an empty file that was made for it.
        hold.Release(true);
        if (!open()) {
            *console << "(mpi-rank " << std::setw(2) << processNumber << ") "
                     << "Error opening diagnostics output file " << fileName << ": " << openFailure << "\n"
                     << std::flush;
            // The int code reaches the caller; no head is written.
            throw 320;
        }
    }
    writeHead();
}

DiagnosticsLog::~DiagnosticsLog() { Close(); }

void DiagnosticsLog::WriteHeldFile() {
    // After the text has been written or left, later calls return at once.
    if (!held) return;
    // A file made since the start: held as it is made, or this run's log goes to a name of its own.
    const bool free = hold.held() || written_as_named(fileName) ||
                      hold.Hold(fileName, true, OtherNames::Refuse, false) != HeldFile::Outcome::Elsewhere ||
                      takeNameOfOwn();
    if (!free || !openForWriting()) {
        *console << "(mpi-rank " << std::setw(2) << processNumber << ") "
                 << "Error opening diagnostics output file " << fileName << ": the log goes to the console alone ("
                 << openFailure << ")\n"
                 << std::flush;
        LeaveFile();
        return;
    }
    // Cleared before the copy, so xml() now names the file.
    held = false;
    const std::string text = heldText.str();
    heldText.str(std::string());
    // A fill set while the text was held carries over to the file.
    file.fill(heldText.fill());
    file << text << std::flush;
}

bool DiagnosticsLog::FileHoldsNothingToLose() const { return holds_nothing_to_lose(fileName); }

void DiagnosticsLog::LeaveFile() {
    if (!held) return;
    // left makes xmlGood false for good, so later entries reach the console alone.
    held = false;
    left = true;
    heldText.str(std::string());
}

void DiagnosticsLog::Close() {
    if (held) {
        // Checked at the end, since the file may have changed since the start.
        if (FileHoldsNothingToLose()) {
            WriteHeldFile();
        } else {
            LeaveFile();
            *console << "the diagnostics file " << fileName << " is left as it was: it holds something else than "
                     << "diagnostics, and not every run of the call got as far as to know every file it reads and "
                     << "writes; the log is on the console alone\n"
                     << std::flush;
        }
    }
    // An empty file made for the hold, where the log never went, goes again.
    if (!file.is_open()) {
        hold.Release(true);
        return;
    }
    if (file.good()) {
        // An entry never ended by its marker is closed so the XML stays well-formed; a suppressed
        // entry opened no line.
        if (!atEntryStart && !suppressed) file << "\"/>\n";
        file << "\t<line level=\"3\" description= \"Tarnu finished at " << time_stamp() << "\"/>\n"
             << "</Diag>\n";
    }
    file.Close();
    // Released after the close, so the lock lasts as long as the writing.
    hold.Release(true);
}

void DiagnosticsLog::OpenEntryAndEscape(const std::string& text) {
    std::string f = text;
    // A prefix counts only at the start of each inserted piece; one in mid-entry closes the open
    // line and starts a new one.
    const Prefix* p = find_prefix(f);
    auto openLine = [&](int l) {
        if (xmlGood() && l <= threshold) xml() << "\t<line level=\"" << l << "\" description= \"";
    };
    if (p) {
        // "SKIP: " closes an open line too, or the file would lose its shape.
        if (!atEntryStart && !suppressed && xmlGood()) xml() << "\"/>\n" << std::flush;
        level = p->level;
        // Threshold 2 with "INFO: " (level 3) gives suppressed; the console still gets the text.
        suppressed = threshold < level;
        f.erase(0, p->length);
        if (level < 5) openLine(level);
        atEntryStart = false;
    } else if (atEntryStart) {
        // A first piece without a prefix makes a DEBUG entry.
        level = 4;
        suppressed = threshold < 4;
        openLine(4);
        atEntryStart = false;
    } else {
        // A continuing piece keeps the entry's level.
        suppressed = threshold < level;
    }
    f = escape(f);
    size_t marker = f.find(kEndMarker);
    // escape leaves the marker's characters as they are; the last 11 bytes are replaced:
    // "done[end-entry]" becomes "done\"/>".
    if (marker != std::string::npos && f.size() >= kEndMarkerLength)
        f.replace(f.size() - kEndMarkerLength, kEndMarkerLength, "\"/>");
    fragment = f;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const char* text) {
    std::string t = text ? text : "";
    std::string r = t;
    bool ends = r.find(kEndMarker) != std::string::npos;
    // The console copy loses the marker from its end and the prefix from its start.
    if (ends) r.erase(r.size() >= kEndMarkerLength ? r.size() - kEndMarkerLength : 0);
    if (const Prefix* p = find_prefix(r)) r.erase(0, p->length);
    // An empty remainder, such as a bare "[end-entry]", writes nothing to the console.
    if (processNumber == 0 && !r.empty()) *console << r;
    OpenEntryAndEscape(t);
    if (xmlGood() && !suppressed) xml() << fragment;
    else xml().width(0);
    if (ends) {
        *console << '\n' << std::flush;
        if (!suppressed && xmlGood()) xml() << '\n' << std::flush;
        // The next piece starts a new entry.
        atEntryStart = true;
        suppressed = false;
    }
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& text) {
    // Unlike the const char* form, the console gets the text with its prefix and marker, and a
    // marker does not reset the entry state.
    if (processNumber == 0) *console << text;
    OpenEntryAndEscape(text);
    if (xmlGood() && !suppressed) xml() << fragment;
    else xml().width(0);
    return *this;
}

template <typename T>
DiagnosticsLog& DiagnosticsLog::insertValue(const T& value) {
    if (processNumber == 0) *console << value;
    // Only updates the entry state, opening a DEBUG line at entry start; the value itself is
    // written unescaped.
    OpenEntryAndEscape("");
    fragment.clear();
    if (xmlGood() && !suppressed) xml() << value;
    else xml().width(0);
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(int v) { return insertValue(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(long v) { return insertValue(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(long long v) { return insertValue(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned int v) { return insertValue(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long v) { return insertValue(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(double v) { return insertValue(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(float v) { return insertValue(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(const void* v) { return insertValue(v); }

DiagnosticsLog& DiagnosticsLog::operator<<(char v) {
    char text[2] = {v, 0};
    // Goes through the const char* form; a NUL char gives an empty piece.
    return *this << static_cast<const char*>(text);
}

DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) manip) {
    *console << manip;
    OpenEntryAndEscape("");
    fragment.clear();
    if (xmlGood() && !suppressed) xml() << manip;
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setfill('0')) manip) {
    *console << manip;
    OpenEntryAndEscape("");
    fragment.clear();
    if (xmlGood() && !suppressed) xml() << manip;
    return *this;
}
