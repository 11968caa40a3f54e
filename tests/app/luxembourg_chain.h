#pragma once
// A cut of one of the example's control files run once unbroken and as a
// chain of runs, each from the state the one before wrote (binary double
// grids, the state grids written at the end, InitialStateDirectory the run
// before), as examples/luxembourg/restart.sh chains them; and every file of
// the chain, its tables' rows run after run, against the unbroken run's.
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

namespace luxtest {

struct ExampleSetUp {
    const char* name;
    const char* program;
    const char* control;
    const char* meteo;
    const char* out;  // the example's output folder, whose name the lake's file carries
    int year, month, day;                  // the cut's first day
    std::vector<const char*> stateGrids;   // written at the end of every run (write code units 3)
    // Edits that make every run write the state grids of the standard and
    // variable grids, and those that make the runs after the first read it.
    std::vector<std::pair<std::string, std::string>> writeState, readState;
};

inline void PrintTo(const ExampleSetUp& s, std::ostream* os) { *os << s.name; }

// run_topmodel.ctl from its own cold start, the cut starting on the day given.
inline ExampleSetUp topmodel_set_up(const char* name, int year, int month, int day) {
    return {name,
            "tarnuvco64",
            "run_topmodel.ctl",
            "meteo",
            "out_topmodel",
            year,
            month,
            day,
            {"snow_solid.asc", "snow_liquid.asc", "snow_storage.asc", "snow_days.asc", "snow_age.asc",
             "interception_storage.asc", "canopy_snow_load.asc", "canopy_snow_age.asc", "canopy_snow_albedo.asc",
             "sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"},
            {{"albedo.asc albedo 0 readcode = 0", "albedo.asc albedo 0 writecode = 3 readcode = 0"},
             {"soil_storage.asc soil_storage 0 0.6   # relative content of the root zone\n3      # at the end of the "
              "run (balance.py)\n0",
              "soil_storage.asc soil_storage 0 0.6\n3\n0"}},
            {{"\n0      # storages start empty", "\n1      # storages start empty"},
             {"\n0      # read control parameter for storage grids",
              "\n1      # read control parameter for storage grids"},
             {" writecode = 3 readcode = 0 defaultValue = 0.2", " writecode = 3"},
             {"soil_storage.asc soil_storage 0 0.6\n3\n0", "soil_storage.asc soil_storage 0 0.6\n3\n1"}}};
}

// The [model_time] lines of steps first..last of the cut (step 1 ends at
// 1:00 of its first day).
inline std::string model_time(const ExampleSetUp& s, int first, int last) {
    const long long day0 = days_from_civil(s.year, s.month, s.day);
    std::string lines;
    for (int step : {first, last}) {
        const CivilDate d = civil_from_days(day0 + (step - 1) / 24);
        lines += std::to_string((step - 1) % 24 + 1) + "\n" + std::to_string(d.day) + "\n" + std::to_string(d.month) +
                 "\n" + std::to_string(d.year) + "\n";
    }
    return lines;
}

// Replaces every occurrence of `from`; false when there is none.
inline bool replace_all(std::string& text, const std::string& from, const std::string& to) {
    size_t n = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++n)
        text.replace(at, from.size(), to);
    return n > 0;
}

// The write code's units digit, on the line after the file name's.
inline bool write_at_end(std::string& text, const std::string& fileName) {
    const std::regex line("(^|\\n)" + std::regex_replace(fileName, std::regex("\\."), "\\.") +
                          "[ \\t]*(#[^\\n]*)?\\n[0-9]*[0-9]");
    std::smatch m;
    if (!std::regex_search(text, m, line)) return false;
    text[static_cast<size_t>(m.position(0) + m.length(0) - 1)] = '3';
    return true;
}

// The control text of the run over steps first..last, reading its inputs
// from the folder `inputs`, writing into `folder` and reading the state from
// `stateFolder` unless that is empty. `base` is the example's control file
// with the cut's model time (copy_example_with). Runs side by side read
// copies of their own: the set-up grids a run derives are written beside its
// inputs, and two runs may not write one file at once.
inline std::string chain_control(const ExampleSetUp& s, const std::string& base, const std::string& inputs,
                                 const std::string& dir, const std::string& folder, const std::string& stateFolder,
                                 int first, int last, std::string& problem) {
    std::string text = base;
    const size_t at = text.find("[model_time]\n");
    if (at == std::string::npos) {
        problem += "no [model_time]\n";
        return text;
    }
    size_t end = at + 13;
    for (int i = 0; i < 8 && end != 0; ++i) end = text.find('\n', end) + 1;
    text.replace(at, end - at, "[model_time]\n" + model_time(s, first, last));
    const std::pair<std::string, std::string> edits[] = {
        {"\n$set $out = " + std::string(s.out) + "/\n", "\n$set $out = " + folder + "/\n"},
        // inputs by path: the initial-state directory goes in front of relative
        // names only
        {"\n$set $in = ./\n", "\n$set $in = " + inputs + "/\n"},
        {"\nWriteAsciiGrids = 1\n", "\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1\n" +
                                        (stateFolder.empty() ? "" : "InitialStateDirectory = " + stateFolder + "/\n")},
        // the initial-state directory goes in front of the lake table's relative name
        {"file = $out//upper_sure_lake.txt", "file = " + dir + "/" + folder + "/upper_sure_lake.txt"},
    };
    for (const auto& [from, to] : edits)
        if (!replace_all(text, from, to)) problem += "not found: " + from + "\n";
    for (const auto& [from, to] : s.writeState)
        if (!replace_all(text, from, to)) problem += "not found: " + from + "\n";
    for (const char* grid : s.stateGrids)
        if (!write_at_end(text, grid)) problem += "no write code of " + std::string(grid) + "\n";
    if (!stateFolder.empty())
        for (const auto& [from, to] : s.readState)
            if (!replace_all(text, from, to)) problem += "not found: " + from + "\n";
    return text;
}

// Tables each run writes anew with the rows of its own steps: the header lines
// before the rows (0: not such a table).
inline size_t table_header_lines(const std::string& name) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".stat") == 0) return 3;
    if (name == "gw_point.txt") return 1;
    // the lake's balance and its abstraction
    return name == "upper_sure_lake.txt" || name == "upper_sure_drinking_water.txt" ? 3 : 0;
}

// Where two files part first: the line of a text, the value of a binary grid.
inline std::string first_difference(const std::string& name, const std::string& chain, const std::string& whole) {
    const bool binary = chain.find('\0') != std::string::npos || whole.find('\0') != std::string::npos;
    if (binary) {
        if (chain.size() != whole.size())
            return name + ": " + std::to_string(chain.size()) + " bytes, the unbroken run's " +
                   std::to_string(whole.size());
        size_t at = 0;
        while (at < chain.size() && chain[at] == whole[at]) ++at;
        const size_t value = at / 8;
        double a = 0.0, b = 0.0;
        std::memcpy(&a, chain.data() + value * 8, 8);
        std::memcpy(&b, whole.data() + value * 8, 8);
        std::ostringstream out;
        out.precision(17);
        out << name << ": value " << value << " (after the header of 12) is " << a << ", the unbroken run's " << b;
        return out.str();
    }
    std::istringstream u(chain), v(whole);
    std::string p, q;
    for (int line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(u, p)), other = static_cast<bool>(std::getline(v, q));
        if (!more && !other) return name + ": equal";
        if (p != q || more != other)
            return name + ": line " + std::to_string(line) + " is\n  " + (more ? p : "(none)") +
                   "\nthe unbroken run's\n  " + (other ? q : "(none)");
    }
}

inline testsupport::RunResult run_example(const ExampleSetUp& s, const std::string& dir) {
    return testsupport::run_program({"/usr/bin/env", "OMP_NUM_THREADS=2", testsupport::program_path(s.program),
                                     s.control},
                                    dir, "", 900);
}

// Every file of the unbroken run's output folder against the chain's, each
// file as the chain left it: its tables' rows run after run (`runs` in
// order), other files from the last run that wrote them. The folders the
// unbroken run and the chain read their inputs from, which the statistics'
// titles name, count as one where given. Where each file that differs parts
// first, and the files only one of them wrote.
inline std::vector<std::string> chain_differences(const std::string& wholeFolder,
                                                  const std::vector<std::string>& runs,
                                                  const std::string& wholeInputs = "",
                                                  const std::string& chainInputs = "") {
    const auto same_inputs = [](std::string text, const std::string& inputs) {
        if (!inputs.empty() && text.find('\0') == std::string::npos) replace_all(text, inputs + "/", "$in/");
        return text;
    };
    std::map<std::string, std::string> chained;
    std::map<std::string, size_t> writer;
    for (size_t run = 0; run < runs.size(); ++run)
        for (const std::string& name : apptest::files_in(runs[run])) {
            const std::string text = testsupport::read_file(runs[run] + "/" + name);
            const size_t header = table_header_lines(name);
            if (header > 0 && chained.count(name))
                chained[name] += apptest::rows_after_header(text, header);
            else
                chained[name] = text;
            writer[name] = run + 1;
        }
    const std::set<std::string> expected = apptest::files_in(wholeFolder);
    std::vector<std::string> differing;
    for (const std::string& name : expected) {
        if (!chained.count(name)) {
            differing.push_back(name + ": not written by the chain");
            continue;
        }
        const std::string unbroken = same_inputs(testsupport::read_file(wholeFolder + "/" + name), wholeInputs);
        const std::string chain = same_inputs(chained[name], chainInputs);
        if (chain != unbroken)
            differing.push_back(first_difference(name, chain, unbroken) + " (run " + std::to_string(writer[name]) +
                                ")");
    }
    for (const auto& [name, text] : chained)
        if (!expected.count(name)) differing.push_back(name + ": not written by the unbroken run");
    return differing;
}

}  // namespace luxtest
