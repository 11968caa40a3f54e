#pragma once
// The Luxembourg example copied into a test's folder, and the control-file
// edits its tests make.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <utility>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace luxtest {

// Copies the example's inputs with one control file and its station folder,
// makes the output folder, and returns the control file with the lines of
// [model_time] replaced (empty when it has none).
inline std::string copy_example_with(const testsupport::TempDir& dir, const std::string& controlFile,
                                     const std::string& meteoFolder, const std::string& outFolder,
                                     const char* modelTime) {
    namespace fs = std::filesystem;
    const std::string from = testsupport::data_dir() + "/../../examples/luxembourg";
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), dir.file(e.path().filename().string()));
    fs::copy(from + "/" + meteoFolder, dir.file(meteoFolder), fs::copy_options::recursive);
    fs::create_directory(dir.file(outFolder));
    std::string text = testsupport::read_file(dir.file(controlFile));
    const size_t at = text.find("[model_time]\n");
    if (at == std::string::npos) return "";
    std::istringstream lines(text.substr(at));
    std::string line, block;
    for (int i = 0; i <= 8 && std::getline(lines, line); ++i) block += line + "\n";
    text.replace(at, block.size(), std::string("[model_time]\n") + modelTime);
    return text;
}

// The ten figures of the routing's row of balance.py's output (runoff in,
// outlets out, to soil, irrigation, d lake, lake assim, abstraction, dChan,
// residual, %); empty where the output has no such row.
inline std::vector<double> routing_balance_row(const std::string& balanceOutput) {
    std::smatch routing;
    if (!std::regex_search(balanceOutput, routing,
                           std::regex("runoff in +outlets out +to soil +irrigation +d lake +lake assim +abstraction "
                                      "+dChan +residual +%\\n([^\\n]*)")))
        return {};
    std::istringstream routed(routing[1].str());
    std::vector<double> row;
    for (double v; routed >> v;) row.push_back(v);
    return row;
}

// The land table balance.py prints: its columns, and per subbasin code (and
// "country") the value of each.
struct BalanceTable {
    std::vector<std::string> columns;
    std::map<std::string, std::map<std::string, double>> rows;
    double largest(const std::string& column) const {  // of the subbasins, in magnitude
        double most = 0.0;
        for (const auto& [code, row] : rows)
            if (code != "country") most = std::max(most, std::fabs(row.at(column)));
        return most;
    }
};

inline BalanceTable land_table(const std::string& output) {
    BalanceTable table;
    std::smatch header;
    if (!std::regex_search(output, header, std::regex("\\nsubbasin +km2 ([^\\n]*)"))) return table;
    std::istringstream names(header[1].str());
    for (std::string name; names >> name;) table.columns.push_back(name);
    // the rows follow the header line up to the first empty line
    std::istringstream lines(output.substr(static_cast<size_t>(header.position(0) + header.length(0)) + 1));
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        std::istringstream values(line);
        std::string code;
        double km2 = 0.0;
        values >> code >> km2;
        std::map<std::string, double> row;
        for (const std::string& name : table.columns) values >> row[name];
        if (values) table.rows[code] = row;
    }
    return table;
}

// Starts the run cold instead of from the example's start state (spinup.sh):
// the soil columns in equilibrium with their first table, the aquifer at that
// table, no snow, canopy water or pond. For the checks that count every
// storage from nothing.
inline bool cold_start(std::string& text) {
    const std::pair<const char*, const char*> edits[] = {
        {"\n1([ \t]+# storages) read from the start state[^\n]*", "\n0$1 start empty"},
        {"\n1([ \t]+# read control parameter for storage grids)", "\n0$1"},
        {"\n1([ \t]+# heads) read from the start state[^\n]*", "\n0$1 computed from the soil columns"},
        {"\n(surface_storage\\.asc SurfStorSiltingUp 0 writecode = 3)", "\n$1 readcode = 0 defaultValue = 0"},
        {"\nalbedo\\.asc albedo 0 writecode = 3",
         "\nalbedo.asc albedo 0 readcode = 0 defaultValue = 0.2 writecode = 3"}};
    const int expected[] = {2, 2, 1, 1, 1};
    for (size_t i = 0; i < std::size(edits); ++i) {
        const std::regex e(edits[i].first);
        const auto n = std::distance(std::sregex_iterator(text.begin(), text.end(), e), std::sregex_iterator());
        if (n != expected[i]) return false;
        text = std::regex_replace(text, e, edits[i].second);
    }
    return true;
}

// Sets the write code, the line after the line that starts with the file name.
inline bool set_write_code(std::string& text, const std::string& fileName, int code) {
    const std::regex line("(^|\\n)" + std::regex_replace(fileName, std::regex("\\."), "\\.") +
                          "[ \\t]*(#[^\\n]*)?\\n[0-9]+");
    std::smatch m;
    if (!std::regex_search(text, m, line)) return false;
    const size_t end = static_cast<size_t>(m.position(0) + m.length(0));
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    text.replace(start, end - start, std::to_string(code));
    return true;
}

// The text chunks of a PNG (tEXt, and uncompressed iTXt): keyword -> text.
inline std::map<std::string, std::string> png_texts(const std::string& path) {
    const std::string png = testsupport::read_file(path);
    std::map<std::string, std::string> texts;
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return texts;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(png[at + k]); };
        const size_t length = (size_t{byte(0)} << 24) | (size_t{byte(1)} << 16) | (size_t{byte(2)} << 8) | byte(3);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) break;
        const std::string data = png.substr(at + 8, length);
        const size_t zero = data.find('\0');
        if (type == "tEXt" && zero != std::string::npos) {
            texts[data.substr(0, zero)] = data.substr(zero + 1);
        } else if (type == "iTXt" && zero != std::string::npos && zero + 2 < data.size() && data[zero + 1] == 0) {
            const size_t language = data.find('\0', zero + 3);
            const size_t translated = language == std::string::npos ? language : data.find('\0', language + 1);
            if (translated != std::string::npos) texts[data.substr(0, zero)] = data.substr(translated + 1);
        }
        at += 12 + length;
    }
    return texts;
}

}  // namespace luxtest
