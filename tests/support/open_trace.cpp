#include "tests/support/open_trace.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

const char* const kTracedCalls =
    "trace=open,openat,creat,truncate,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat";
const char* const kTracedOpens = "trace=open,openat,creat,truncate";

// One argument of a call as strace writes it.
struct Argument {
    std::string text;    // a quoted string's value, else the text as written
    std::string folder;  // the path -y shows for a descriptor ("3</tmp/x>": "/tmp/x")
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character after a backslash at text[at], strace's (and C's) escapes;
// `at` is left on the escape's last character.
char unescaped(const std::string& text, std::size_t& at) {
    const char c = text[at];
    switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        case 'v': return '\v';
        case 'f': return '\f';
        case 'x': {
            int value = 0;
            for (int i = 0; i < 2 && at + 1 < text.size() && hex_digit(text[at + 1]) >= 0; ++i)
                value = value * 16 + hex_digit(text[++at]);
            return static_cast<char>(value);
        }
        default:
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                for (int i = 0; i < 2 && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '7'; ++i)
                    value = value * 8 + (text[++at] - '0');
                return static_cast<char>(value);
            }
            return c;  // \\ and \" among them
    }
}

// The quoted string that begins at text[at] ('"'); `at` is left after its closing quote.
std::string quoted_string(const std::string& text, std::size_t& at) {
    std::string value;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            ++at;
            value += unescaped(text, at);
        } else {
            value += text[at];
        }
    }
    if (at < text.size()) ++at;
    return value;
}

// The arguments of a call, from just after its '(' to the ')' that closes it.
std::vector<Argument> arguments(const std::string& text, std::size_t at) {
    std::vector<Argument> args;
    Argument arg;
    int depth = 0;  // of brackets and braces (a structure's fields)
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            arg.text += quoted_string(text, at);
            continue;
        }
        if (c == '<') {  // -y: the path of a descriptor, up to the '>' that ends it
            std::string folder;
            for (++at; at < text.size() && text[at] != '>'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) {
                    ++at;
                    folder += unescaped(text, at);
                } else {
                    folder += text[at];
                }
            }
            arg.folder = folder;
            ++at;
            continue;
        }
        if (depth == 0 && (c == ',' || c == ')')) {
            args.push_back(arg);
            arg = Argument();
            if (c == ')') return args;
            ++at;
            while (at < text.size() && text[at] == ' ') ++at;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        arg.text += c;
        ++at;
    }
    args.push_back(arg);  // a line cut short: what it holds
    return args;
}

// Where each call has its names: the descriptor a relative name is taken
// from (-1: the working folder), the name, its flags (-1: none) and the
// second name of a rename or link with its descriptor.
struct CallShape {
    int folder, name, flags, targetFolder, target;
};

const std::map<std::string, CallShape>& call_shapes() {
    static const std::map<std::string, CallShape> shapes = {
        {"open", {-1, 0, 1, -1, -1}},       {"openat", {0, 1, 2, -1, -1}},     {"creat", {-1, 0, -1, -1, -1}},
        {"truncate", {-1, 0, -1, -1, -1}},  {"rename", {-1, 0, -1, -1, 1}},    {"renameat", {0, 1, -1, 2, 3}},
        {"renameat2", {0, 1, -1, 2, 3}},    {"link", {-1, 0, -1, -1, 1}},      {"linkat", {0, 1, -1, 2, 3}},
        {"symlink", {-1, 1, -1, -1, -1}},   {"symlinkat", {1, 2, -1, -1, -1}}, {"unlink", {-1, 0, -1, -1, -1}},
        {"unlinkat", {0, 1, 2, -1, -1}},
    };
    return shapes;
}

std::string resolved(const std::vector<Argument>& args, int folderAt, int nameAt, const std::string& folder) {
    const std::string& name = args[static_cast<std::size_t>(nameAt)].text;
    std::string base = folder;
    if (folderAt >= 0 && !args[static_cast<std::size_t>(folderAt)].folder.empty())
        base = args[static_cast<std::size_t>(folderAt)].folder;
    fs::path path = !name.empty() && name[0] == '/' ? fs::path(name) : fs::path(base) / name;
    std::string normal = path.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// The call of one whole line ("openat(AT_FDCWD</x>, \"a\", O_RDONLY) = 3</x/a>"); false where it is none.
bool parse_call(const std::string& text, const std::string& folder, TracedCall& call) {
    const std::size_t paren = text.find('(');
    if (paren == std::string::npos) return false;
    const auto shape = call_shapes().find(text.substr(0, paren));
    if (shape == call_shapes().end()) return false;
    const CallShape& s = shape->second;
    const std::vector<Argument> args = arguments(text, paren + 1);
    const int needed = std::max({s.folder, s.name, s.flags, s.targetFolder, s.target});
    if (static_cast<int>(args.size()) <= needed) return false;
    call.call = shape->first;
    call.path = resolved(args, s.folder, s.name, folder);
    call.flags = s.flags >= 0 ? args[static_cast<std::size_t>(s.flags)].text : std::string();
    if (call.call == "creat") call.flags = "O_WRONLY|O_CREAT|O_TRUNC";
    call.target = s.target >= 0 ? resolved(args, s.targetFolder, s.target, folder) : std::string();
    return true;
}

std::set<std::string> flag_set(const std::string& flags) {
    std::set<std::string> set;
    std::size_t from = 0;
    while (from <= flags.size()) {
        const std::size_t bar = std::min(flags.find('|', from), flags.size());
        set.insert(flags.substr(from, bar - from));
        from = bar + 1;
    }
    return set;
}

// The signatures of netCDF's classic formats and of HDF5 (netCDF-4), whose
// superblock may follow a user block of 512, 1024 or 2048 bytes.
bool netcdf_or_hdf5(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    if (!in.read(head, 4)) return false;
    if (std::string(head, 3) == "CDF" && (head[3] == 1 || head[3] == 2 || head[3] == 5)) return true;
    for (std::streamoff at : {0, 512, 1024, 2048}) {
        in.clear();
        in.seekg(at);
        if (in.read(head, 8) && std::string(head, 8) == "\x89HDF\r\n\x1a\n") return true;
    }
    return false;
}

// Whether the file opened by calls[k] is a netCDF or HDF5 file, under the
// name the renames after it gave it last.
bool library_file(const std::vector<TracedCall>& calls, std::size_t k) {
    std::string name = calls[k].path;
    for (std::size_t j = k + 1; j < calls.size(); ++j)
        if (calls[j].call.compare(0, 6, "rename") == 0 && calls[j].path == name) name = calls[j].target;
    return netcdf_or_hdf5(name);
}

std::string listed(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return text;
}

}  // namespace

std::vector<std::string> traced_command(const std::string& traceFile, const std::vector<std::string>& argv,
                                        TracedCalls calls) {
    // --seccomp-bpf: the kernel stops the program at the traced calls alone,
    // not at every call for strace to pass over
    std::vector<std::string> command = {"strace", "-f", "-qq", "-y", "--seccomp-bpf", "-e",
                                        calls == TracedCalls::kOpens ? kTracedOpens : kTracedCalls, "-o", traceFile};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

const std::string& why_strace_cannot_trace() {
    static const std::string why = [] {
        if (!have_tool("strace")) return std::string("strace is not installed (Debian package strace)");
        TempDir dir;
        const RunResult r = run_program(traced_command(dir.file("trace"), {"true"}), dir.path(), "", 60);
        if (r.exitCode != 0)
            return "strace cannot trace here (is ptrace permitted?): exit " + std::to_string(r.exitCode) + ", " +
                   r.output;
        // `true` opens its C library at least
        if (read_file(dir.file("trace")).find("openat(") == std::string::npos)
            return std::string("strace wrote no open of a command that opens its C library");
        return std::string();
    }();
    return why;
}

std::vector<TracedCall> traced_calls(const std::string& trace, const std::string& folder) {
    std::vector<TracedCall> calls;
    std::map<std::string, std::string> unfinished;  // by process: the line up to its " <unfinished ...>"
    std::size_t from = 0;
    while (from < trace.size()) {
        std::size_t end = trace.find('\n', from);
        if (end == std::string::npos) end = trace.size();
        std::string line = trace.substr(from, end - from);
        from = end + 1;
        // the process (strace -f), then the call
        std::size_t at = 0;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
        const std::string process = line.substr(0, at);
        while (at < line.size() && line[at] == ' ') ++at;
        std::string text = line.substr(at);
        const std::string cut = " <unfinished ...>";
        if (text.size() >= cut.size() && text.compare(text.size() - cut.size(), cut.size(), cut) == 0) {
            unfinished[process] = text.substr(0, text.size() - cut.size());
            continue;
        }
        if (text.compare(0, 5, "<... ") == 0) {
            const std::size_t resumed = text.find(" resumed>");
            const auto begun = unfinished.find(process);
            if (resumed == std::string::npos || begun == unfinished.end()) continue;
            text = begun->second + text.substr(resumed + 9);
            unfinished.erase(begun);
        }
        TracedCall call;
        if (parse_call(text, folder, call)) calls.push_back(call);
    }
    return calls;
}

std::vector<std::string> raw_opens(const std::string& trace, const std::string& folder) {
    std::vector<std::string> prefixes = {fs::path(folder).lexically_normal().string()};
    std::error_code ec;
    const std::string real = fs::weakly_canonical(folder, ec).string();
    if (!ec && real != prefixes[0]) prefixes.push_back(real);
    for (std::string& p : prefixes) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        p += '/';
    }
    // the path relative to the folder; empty outside it
    const auto within = [&prefixes](const std::string& path) {
        for (const std::string& p : prefixes)
            if (path.compare(0, p.size(), p) == 0 && path.size() > p.size()) return path.substr(p.size());
        return std::string();
    };

    const std::vector<TracedCall> calls = traced_calls(trace, folder);
    std::vector<std::pair<std::string, std::size_t>> faults;  // line and count, in the order of the first
    std::map<std::string, std::size_t> faultAt;
    const auto add = [&](const std::string& fault) {
        const auto [it, added] = faultAt.emplace(fault, faults.size());
        if (added) faults.emplace_back(fault, 0);
        ++faults[it->second].second;
    };
    std::set<std::string> opened, written;  // with the marks; written: to write, with O_NOFOLLOW too
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const TracedCall& c = calls[k];
        const std::string name = within(c.path);
        if (name.empty()) continue;
        if (c.call == "truncate") {
            add(name + " (truncate): cut by its name, through a link that stands there");
            continue;
        }
        if (c.call != "open" && c.call != "openat" && c.call != "creat") continue;
        const std::set<std::string> flags = flag_set(c.flags);
        if (flags.count("O_DIRECTORY")) continue;
        bool writes = false;
        for (const char* w : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"})
            writes = writes || flags.count(w);
        std::vector<std::string> missing;
        for (const char* mark : {"O_CLOEXEC", "O_NOCTTY"})
            if (!flags.count(mark)) missing.push_back(mark);
        if (writes && !flags.count("O_NOFOLLOW")) missing.push_back("O_NOFOLLOW");
        if (missing.empty()) {
            opened.insert(c.path);
            if (writes) written.insert(c.path);
            continue;
        }
        // netCDF (HDF5) opens the file itself once the program has opened it
        if ((writes ? written : opened).count(c.path) && library_file(calls, k)) continue;
        add(name + " (" + c.flags + "): " + (writes ? "a write " : "") + "without " + listed(missing));
    }
    std::vector<std::string> lines;
    for (const auto& [fault, count] : faults)
        lines.push_back(count > 1 ? fault + ", " + std::to_string(count) + " times" : fault);
    return lines;
}

std::vector<std::string> unclaimed_file_warnings(const std::string& console) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < console.size()) {
        std::size_t end = console.find('\n', from);
        if (end == std::string::npos) end = console.size();
        const std::string line = console.substr(from, end - from);
        if (line.find("was not claimed before the first step") != std::string::npos) lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

}  // namespace testsupport
