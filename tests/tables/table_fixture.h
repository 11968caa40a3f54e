#pragma once
// Reading a table section from a small text: the text is written to a file of
// its own and read from its count line on, with the log's console kept.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

class TableText {
public:
    TableText() : log(dir.file("diag.xml"), 4, console) {}

    // Calls read(file, log) on the text; the thrown code, 0 when it went through.
    template <typename Table, typename Reader>
    int Read(const std::string& text, std::unique_ptr<Table>& table, Reader read) {
        const std::string path = dir.file("section.txt");
        testsupport::write_file(path, text);
        std::FILE* file = std::fopen(path.c_str(), "rt");
        if (!file) return -1;
        int code = 0;
        try {
            table = read(file, log);
        } catch (int thrown) {
            code = thrown;
        }
        std::fclose(file);
        return code;
    }
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
    std::string Console() const { return console.str(); }

    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
};
