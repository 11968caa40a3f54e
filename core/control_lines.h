#pragma once
// The run reads the compiled control file, which leaves out the user's
// comment lines and "$set" lines; messages about a place in it name the line
// of the file the user wrote. The compiler leaves here, for each compiled
// file, the user's line of every compiled line.
#include <cstdio>
#include <string>
#include <vector>

// userLineOf[k] is the user's line of compiled line k + 1.
void remember_user_lines(const std::string& compiledPath, const std::string& userPath, std::vector<long> userLineOf);

struct UserLine {
    std::string file;
    long line = 0;
};
// The user's file and line of a compiled line; a file the compiler never
// made (a test's own) names itself and its own line.
UserLine user_line(const std::string& compiledPath, long compiledLine);

// The line (from 1) of file that holds the position `at`; counted only for a
// message, the file's position is kept.
long line_at(std::FILE* file, long at);
