#pragma once
// Numbers of the routing block of the state file, read one after another
// across line ends, with the line they stand on for messages.
#include <cstdio>
#include <string>

class DiagnosticsLog;

class StateText {
public:
    // firstLine: the number of the line the file stands on.
    StateText(std::FILE* file, const std::string& name, DiagnosticsLog& log, long firstLine = 1)
        : file_(file), name_(name), log_(log), line_(firstLine) {}

    // The next number; a word that is none stops with 71 naming file and line.
    long Int(const char* what);
    double Double(const char* what);
    // Like Int, false (nothing consumed but white space) when no number comes.
    bool TryInt(long& value);
    // The rest of the current line, its line feed included.
    void SkipLine();
    // The rest of the current line without its line feed.
    std::string RestOfLine();
    // Where the file stands, to come back to it.
    long Position() const { return std::ftell(file_); }
    void Restore(long position, long line);
    long line() const { return line_; }
    const std::string& name() const { return name_; }
    DiagnosticsLog& log() { return log_; }

private:
    bool Word(std::string& word);

    std::FILE* file_;
    std::string name_;
    DiagnosticsLog& log_;
    long line_;
};
