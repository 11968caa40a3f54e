/*
 * Coordinates this program with a partner program through files and reads the dump switches from
 * the command line. command_from_semaphore_line takes the command word from the first line of the
 * partner's semaphore file, which read_first_line supplies. synchronisation_due and exchange_due
 * decide from the step date when to wait and when to write. write_semaphore_file writes a file
 * through a temporary file and a rename. None of these functions share state.
 */
#include "app/external_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/diagnostics_log.h"
#include "core/error.h"
#include "core/file_open.h"

namespace {

// Letters, digits and underscore make up the command word; any other character, such as a space,
// ';' or a kept '\r', ends it.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Loops because write may store fewer bytes than asked. An interrupted call (EINTR) is retried,
// and any other error returns false with errno left for the caller. A length of 0 returns true
// without writing.
bool write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t w = ::write(fd, text, length);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += w;
        length -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int command_from_semaphore_line(const std::string& firstLine, int current) {
    static const char kKey[] = "Command=";
    size_t at = firstLine.find(kKey);
    if (at == std::string::npos) return current;
    // sizeof counts the terminating null, hence the minus 1.
    size_t begin = at + sizeof kKey - 1;
    size_t end = begin;
    while (end < firstLine.size() && is_word_char(firstLine[end])) ++end;
    const std::string word = firstLine.substr(begin, end - begin);
    // These are substring tests in a fixed order, so "SaveAndContinue" is tested before
    // "Continue", which it contains. "Command=SaveAndContinue;" gives kFlushAndGoOn, and "Command=
    // Finish" gives an empty word and returns current.
    if (word.find("SaveAndContinue") != std::string::npos) return kFlushAndGoOn;
    if (word.find("Continue") != std::string::npos) return kRunOn;
    if (word.find("Finish") != std::string::npos) return kCtrlCPressed;
    if (word.find("StopWithoutSaving") != std::string::npos) return kStopNow;
    return current;
}

std::string read_first_line(std::FILE* f) {
    char buffer[2400];
    // fgets stores at most sizeof buffer - 1 characters, so a longer line is cut there. An empty
    // file or a read error gives an empty string.
    if (!std::fgets(buffer, sizeof buffer, f)) return std::string();
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// SyncDate starts at -1, so the first call for 'H', 'D', 'M' or 'Y' is due unless that date field
// is itself -1.
bool synchronisation_due(char letter, const StepDate& date, const SyncDate& last) {
    switch (letter) {
        case 'I': return true;
        case 'H': return date.hour != last.hour;
        case 'D': return date.day != last.day;
        case 'M': return date.month != last.month;
        case 'Y': return date.year != last.year;
        default: return false;
    }
}

bool exchange_due(char letter, const StepDate& date, const SyncDate& last, bool atEnd) {
    // atEnd wins over the letter, so even an unknown letter exchanges after the last step.
    return atEnd || synchronisation_due(letter, date, last);
}

bool write_semaphore_file(DiagnosticsLog& log, const std::string& name, const char* text) {
    // The temporary file lives beside the target so the rename never crosses
    // a file system.
    size_t slash = name.rfind('/');
    // Without a slash the temporary file goes into the current directory, where a bare name also
    // resolves.
    std::string directory = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    std::string path = directory + "Tarnu_Obl_temporary_semaphore.file.XXXXXX";
    int fd = create_new_file(path);
    if (fd < 0) {
        log_entry(log, "ERROR: cannot create a temporary file in the directory of semaphore file ", name, " (",
                  std::strerror(errno), ")");
        return false;
    }
    // A new file is private; the partner must be able to read it.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = text == nullptr || write_all(fd, text, std::strlen(text));
    // errno is saved before close can overwrite it; a close failure replaces it only if writing
    // succeeded, so the first failure is reported.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(path.c_str());
        log_entry(log, "ERROR: cannot write semaphore file ", name, " (", std::strerror(err), ")");
        return false;
    }
    // The name is replaced only after a complete write and close; a failed rename leaves the old
    // target as it was.
    if (std::rename(path.c_str(), name.c_str()) != 0) {
        err = errno;
        std::remove(path.c_str());
        log_entry(log, "ERROR: cannot rename the temporary semaphore file to ", name, " (", std::strerror(err), ")");
        return false;
    }
    return true;
}

// Arguments match by substring, and the count is read after the first colon, so "-dumpmode:5"
// gives 5. Without a colon, dump mode is on and maxDumpFiles stays 0. A later matching argument
// overrides an earlier count.
DumpOptions read_dump_options(DiagnosticsLog& log, int argc, char** argv) {
    DumpOptions options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strstr(arg, "-dumpmode")) {
            options.dumpMode = true;
            const char* colon = std::strchr(arg, ':');
            if (colon) {
                long count = 0;
                if (!leading_long(colon + 1, count))
                    fail(log, 1061, "Error in argument list: invalid number of max dumpfiles given in argument ", arg);
                options.maxDumpFiles = count;
                log_entry(log, "INFO: max dumpfiles given in argument ", arg, " read as ", count,
                          " (Varivazu build: unsaturated zone, snow and surface routing)");
            }
        } else if (std::strstr(arg, "-closeAfterDump")) {
            options.closeAfterDump = true;
        } else if (std::strstr(arg, "-repairAfterDump")) {
            options.repairAfterDump = true;
        }
    }
    return options;
}
