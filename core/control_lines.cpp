/*
 * Keeps a process-wide map, guarded by a mutex, from each compiled control file to the user's path
 * and per-line mapping. remember_user_lines fills the map and user_line reads it. line_at
 * separately turns a file position into a line number by counting line feeds.
 */
#include "core/control_lines.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct UserLines {
    std::string userPath;
    std::vector<long> userLineOf;
};

std::mutex linesGuard;
std::map<std::string, UserLines>& compiledFiles() {
    static std::map<std::string, UserLines> files;
    return files;
}

}  // namespace

void remember_user_lines(const std::string& compiledPath, const std::string& userPath, std::vector<long> userLineOf) {
    const std::lock_guard<std::mutex> lock(linesGuard);
    compiledFiles()[compiledPath] = UserLines{userPath, std::move(userLineOf)};
}

UserLine user_line(const std::string& compiledPath, long compiledLine) {
    const std::lock_guard<std::mutex> lock(linesGuard);
    const auto found = compiledFiles().find(compiledPath);
    if (found == compiledFiles().end()) return {compiledPath, compiledLine};
    const std::vector<long>& lines = found->second.userLineOf;
    // A line below 1 or an empty mapping keeps the compiled number but still reports the user's
    // path.
    if (compiledLine < 1 || lines.empty()) return {found->second.userPath, compiledLine};
    // Past the last compiled line (the end of the file): the user's last line.
    const std::size_t k = std::min(static_cast<std::size_t>(compiledLine), lines.size()) - 1;
    return {found->second.userPath, lines[k]};
}

long line_at(std::FILE* file, long at) {
    const long here = std::ftell(file);
    // A failing ftell or a negative position gives 0 before the file is touched.
    if (here < 0 || at < 0) return 0;
    std::rewind(file);
    long line = 1;
    for (long p = 0; p < at; ++p) {
        const int c = std::getc(file);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    // The saved position is restored so the caller's reading goes on where it was.
    std::fseek(file, here, SEEK_SET);
    return line;
}
