/*
 * Test helpers that split one simulation into a chain of consecutive runs and check that the chain
 * reproduces a single whole run. The weather writers fill the station files with hourly synthetic
 * rows, and the switch_on helpers edit run.ctl to turn on surface routing, groundwater or
 * irrigation. For each link, chain_differences patches the control file with write_chain_control
 * and starts the program with run_chain_link. It appends each link's per-run statistic rows, using
 * per_run_header_lines to cut headers, then compares every output with the whole run's, ignoring
 * goodness-of-fit blocks and comparing netCDF files by their dumped data.
 */
#include "tests/app/chain_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <utility>
#include <sstream>

#include "core/calendar.h"
#include "tests/app/app_test_support.h"
#include "tests/support/open_trace.h"

using namespace testsupport;

namespace chaintest {

// Keeps the first five lines of each of the six station files as the header and replaces the rest
// with kHours hourly rows; n selects both the file and its value formula, so the names array order
// matters.
void write_chain_weather(const TempDir& dir, int firstDay) {
    const char* names[6] = {"temperature", "precipitation", "wind_speed", "humidity", "radiation", "sunshine"};
    for (int n = 0; n < 6; ++n) {
        const std::string path = dir.file(std::string("stations_") + names[n] + ".txt");
        std::istringstream old(read_file(path));
        std::string text, line;
        for (int i = 0; i < 5 && std::getline(old, line); ++i) text += line + "\n";
        for (int h = 0; h < kHours; ++h) {
            const int hour = h % 24;
            const bool daylight = hour >= 8 && hour <= 16;
            // A half sine over daylight hours 8 to 16: hour 8 gives sin(0.5/9·π) ≈ 0.17, hour 12
            // gives sin(π/2) = 1, and hour 16 gives about 0.17 again.
            const double sun = daylight ? std::sin((hour - 7.5) / 9.0 * 3.14159265358979) : 0.0;
            // the humidity stations lie on a mesh of 16
            const int stations = n == 3 ? 16 : 3;
            std::string row = "";
            for (int s = 0; s < stations; ++s) {
                double v = 0.0;
                const double cloud = 0.5 + 0.5 * std::sin(h * 0.37 + s);
                switch (n) {
                    // Temperature base jumps from -3 to +3 at hour 48, with a daily sine of
                    // amplitude 4 on top; each further station is one degree colder.
                    case 0: v = (h < 48 ? -3.0 : 3.0) + 4.0 * std::sin((hour - 9) / 24.0 * 6.2831853) - s; break;
                    case 1:
                        // Precipitation is heavy in hours 36 to 47 and zero in hours 52 to 69.
                        // Elsewhere it is light and falls only when h % 5 < 3, that is three hours
                        // in every five.
                        v = h >= 36 && h <= 47   ? 4.0 + 3.0 * std::fabs(std::sin(h * 0.7 + s))
                               : h >= 52 && h <= 69 ? 0.0
                                                    : 1.5 * std::fabs(std::sin(h * 0.9 + s)) * (h % 5 < 3);
                        break;
                    case 2: v = 2.0 + std::sin(h + s); break;
                    case 3: v = 0.75 + 0.2 * std::sin(h / 3.0 + s); break;
                    // Radiation follows the daylight curve, and cloud cuts it by up to 60 %.
                    case 4: v = 450.0 * sun * (1.0 - 0.6 * cloud); break;
                    default: v = daylight ? 1.0 - cloud : 0.0;
                }
                char value[32];
                std::snprintf(value, sizeof value, " %.3f", v);
                row += value;
            }
            // The day offset is h / 24 from 2000-01-01 plus firstDay; with firstDay 0, h = 30
            // becomes 2000 1 2 at hour 6.
            const CivilDate d = civil_from_days(days_from_civil(2000, 1, 1) + firstDay + h / 24);
            text += std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " " +
                    std::to_string(hour) + row + "\n";
        }
        write_file(path, text);
    }
}

// Shifts every station value after the five header lines by kelvin and rewrites it with three
// decimals; the four date words pass through unchanged.
void warm_stations(const TempDir& dir, double kelvin) {
    std::istringstream in(read_file(dir.file("stations_temperature.txt")));
    std::string text;
    int line = 0;
    for (std::string l; std::getline(in, l); ++line) {
        if (line >= 5) {  // after the header: year, month, day, hour and a value per station
            std::istringstream words(l);
            std::string date[4];
            for (std::string& w : date) words >> w;
            l = date[0] + " " + date[1] + " " + date[2] + " " + date[3];
            for (double t; words >> t;) {
                char value[32];
                std::snprintf(value, sizeof value, " %.3f", t + kelvin);
                l += value;
            }
        }
        text += l + "\n";
    }
    write_file(dir.file("stations_temperature.txt"), text);
}

void replace_every(std::string& s, const std::string& from, const std::string& to) {
    size_t n = 0;
    // The search resumes after the inserted text, so a replacement that contains from cannot loop
    // forever.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()), ++n)
        s.replace(at, from.size(), to);
    // ASSERT fails the test and returns only from this helper, so callers keep running after a
    // missing pattern.
    ASSERT_GT(n, 0u) << from;
}

// Rewrites run.ctl from base so that it covers hours [first, last) of the chain, measured from
// hour 0 of day firstDay.
void write_chain_control(const TempDir& dir, const std::string& base, int first, int last, bool routing,
                         int firstDay) {
    std::string s = base;
    // Gives the hour and a day counted from 1, without touching month or year; it is used only
    // when firstDay is 0.
    const auto date = [](int h) { return std::to_string(h % 24) + "\n" + std::to_string(1 + h / 24) + "\n"; };
    const auto civil = [firstDay](int h) { return civil_from_days(days_from_civil(2000, 1, 1) + firstDay + h / 24); };
    // hour, day, month and year of hour h
    const auto full = [&](int h) {
        const CivilDate d = civil(h);
        return std::to_string(h % 24) + "\n" + std::to_string(d.day) + "\n" + std::to_string(d.month) + "\n" +
               std::to_string(d.year) + "\n";
    };
    // last is exclusive, so the end is hour last - 1. For first 24 and last 48, the run starts at
    // hour 0 of day 2 and ends at hour 23 of day 2.
    if (firstDay == 0) {
        replace_every(s, "0      # start hour\n1      # start day\n", date(first));
        replace_every(s, "23     # end hour\n1      # end day\n", date(last - 1));
    } else {
        replace_every(s, "0      # start hour\n1      # start day\n1      # start month\n2000   # start year\n",
                      full(first));
        replace_every(s, "23     # end hour\n1      # end day\n1      # end month\n2000   # end year\n",
                      full(last - 1));
    }
    // Every link after the first must start from the states the previous link left behind.
    if (first > 0) replace_every(s, "0      # states read", "1      # states read");
    // the groundwater heads travel in their grids, written at the end of each run
    if (first > 0 && s.find("0      # heads read") != std::string::npos)
        replace_every(s, "0      # heads read", "1      # heads read");
    // Turning routing off flips the first value after the [routing_model] header.
    if (!routing) replace_every(s, "[routing_model]\n1 ", "[routing_model]\n0 ");
    write_file(dir.file("run.ctl"), s);
}

RunResult run_chain_link(const char* program, const TempDir& dir, const std::string& trace) {
    // env sets OMP_NUM_THREADS=1 for the program, which runs in the temp directory with run.ctl; a
    // non-empty trace wraps the command in traced_command.
    const std::vector<std::string> command = {"/usr/bin/env", "OMP_NUM_THREADS=1", program_path(program), "run.ctl"};
    return run_program(trace.empty() ? command : traced_command(trace, command), dir.path());
}

// Returns how many header lines each run writes at the top of a per-run output file; 0 means the
// file is compared whole. For example, "QDSR.stat" and "reservoir_1.txt" give 3, and "gwpoint.txt"
// gives 1.
size_t per_run_header_lines(const std::string& name) {
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".stat") return 3;
    // the reservoirs' and abstractions' tables of the method table's routing rows
    const auto starts = [&name](const char* stem) { return name.rfind(stem, 0) == 0; };
    if ((starts("reservoir_") || starts("abstraction_")) && name.size() > 4 && name.substr(name.size() - 4) == ".txt")
        return 3;
    return name == "gwpoint.txt" ? 1 : 0;  // the groundwater control point
}


void switch_on_surface_routing_and_groundwater(const TempDir& dir) {
    const std::string path = dir.file("run.ctl");
    const std::pair<const char*, const char*> grids[] = {
        {"river_depth", "0.5"},          {"river_width", "2"},          {"SurfStorSiltingUp", "0"},
        {"aquifer_thickness_1", "1"},    {"gw_k_x_1", "1e-05"},         {"gw_k_y_1", "1e-05"},
        {"gw_storage_coeff_1", "0.1"},   {"gw_boundary_fix_h_1", "-9999"}, {"gw_boundary_fix_q_1", "-9999"},
        {"aquifer_thickness_2", "20"},   {"gw_k_x_2", "0.0001"},        {"gw_k_y_2", "0.0001"},
        {"gw_storage_coeff_2", "0.01"},  {"gw_boundary_fix_h_2", "-9999"}, {"gw_boundary_fix_q_2", "-9999"},
        {"gw_kolmation_1", "1e-06"},
    };
    // The grid count is the 2 existing grids plus the 16 listed here, so 18.
    std::string added = "[variable_grids]\n" + std::to_string(2 + std::size(grids)) + "\n";
    for (const auto& [name, value] : grids)
        added += std::string("$inputs//") + name + ".asc " + name + " 0 " + value + "\n0\n0\n";
    apptest::replace_text(path, "[variable_grids]\n2\n", added);
    // surface routing asks every land use for its roughness
    apptest::replace_text(path, "21 grassland 0.2 ",
                          "21 grassland method VariableDayCount {\n  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;\n"
                          "  JulDays = 1 100 150 250 300 366;\n  Albedo = 0.2 0.2 0.2 0.2 0.2 0.2;\n"
                          "  rsc = 80 70 50 50 70 80;\n  LAI = 0.5 0.5 3.0 3.5 1.0 0.5;\n"
                          "  Z0 = 0.02 0.02 0.1 0.1 0.02 0.02;\n  VCF = 0.5 0.5 0.9 0.9 0.5 0.5;\n"
                          "  RootDepth = 0.1 0.1 0.3 0.3 0.1 0.1;\n  AltDep = 0 0 0 0 0 0;\n  SR_cultivation = other; SR_K_ST = 3.3;\n}\n"
                          "# 21 grassland 0.2 ");
    // A second land use, identified by its AltDep line, gets its own roughness value.
    apptest::replace_text(path, "  AltDep = 0 0.025 0.025 -0.025 0;\n",
                          "  AltDep = 0 0.025 0.025 -0.025 0;\n  SR_cultivation = other; SR_K_ST = 1.7;\n");
    // Turns surface routing on with a 60-minute step and names its statistic outputs.
    apptest::replace_text(path, "[SurfaceRoutingModel]\n0\n1440\n",
                          "[SurfaceRoutingModel]\n1\n60\n2\nQDSR.stat 2001\nQISR.stat 2001\nQBSR.stat 2001\n"
                          "QGSR.stat 2001\nsr_velocity\n0\nsr_fluxes\n0\n0.001\n10\n0.0001\n10\n60\n600\n0.01\n"
                          "1.0\n0\nsurface_storage.stat 2001\n");
    // Groundwater uses two layers with h, fx, fy and b grids. The "0      # heads read" marker is
    // the one write_chain_control flips to 1 for later links.
    apptest::replace_text(path, "[groundwater_flow]\n0\n1440\n",
                          "[groundwater_flow]\n1\n60\n1\n200\n1e-9\n1\n0\n0      # heads read\n2\n2 2\ngwpoint.txt\n1\n"
                          "h1.asc\n3\nfx1.asc\n0\nfy1.asc\n0\nb1.asc\n4\nh2.asc\n3\nfx2.asc\n0\nfy2.asc\n0\n"
                          "b2.asc\n4\n");
}

void switch_on_irrigation(const TempDir& dir, int code) {
    const std::string path = dir.file("run.ctl");
    // Raises the standard grid count from 8 to 9; the added irrigation_codes grid defaults to code
    // everywhere.
    apptest::replace_text(path, "[standard_grids]\n8\n",
                          "[standard_grids]\n9\nirrigation_codes.asc irrigation_codes 0 readcode = 0 defaultValue = " +
                              std::to_string(code) + "\n");
    // Turns irrigation on with a 60-minute step and a four-entry table covering river,
    // groundwater, scheduled and evaporation-driven irrigation.
    apptest::replace_text(path, "[irrigation]\n0      # irrigation off\n1440   # time interval in minutes\n",
                          "[irrigation]\n1\n60\nirrigation_groundwater.stat 2001\nirrigation_surface_water.stat 2001\n\n"
                          "[irrigation_table]\n4\n1 from_the_river 1 2 10.0 3.45 2\n  1 2 15.0\n  1 3 15.0\n"
                          "2 from_groundwater 3 1 0.5 0.1\n"
                          "3 scheduled 2 1 10.0 3.45 starting from 01 01 with 4 mm 3 times every 1 days\n"
                          "4 by_evaporation 4 1 0.8\n");
}

std::string netcdf_values(const std::string& path) {
    // -p 17,17 prints float and double values with 17 significant digits, so small numeric
    // differences still show up.
    const RunResult r = run_program({"ncdump", "-p", "17,17", path}, "", "", 60);
    EXPECT_EQ(r.exitCode, 0) << path << "\n" << r.output;
    const size_t data = r.output.find("\ndata:\n");
    // Only the text from "data:" onward is returned; without that marker the whole output is
    // compared.
    return data == std::string::npos ? r.output : r.output.substr(data);
}

// The goodness-of-fit block that ends the routed discharge's statistic when
// observed discharge is given covers each run's own steps: a chain's runs
// each append one, so only the rows are compared.
std::string without_fit_blocks(const std::string& text) {
    static const char* const kFitLines[] = {"----------------------", "lin. R-square", "LIN. R-SQUARE",
                                            "log. R-square", "LOG. R-SQUARE", "coeff.var.lin", "COEFF.VAR.LIN",
                                            "coeff.var.log", "COEFF.VAR.LOG"};
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The first field runs up to the first tab, or is the whole line when there is no tab.
        const std::string first = line.substr(0, line.find('\t'));
        bool fit = false;
        for (const char* f : kFitLines) fit = fit || first == f;
        if (!fit) kept += line + "\n";
    }
    return kept;
}

std::vector<std::string> chain_differences(const char* program, const TempDir& whole, const TempDir& chain,
                                           const std::string& base, const std::set<std::string>& inputs,
                                           const std::vector<int>& seams, bool routing, int firstDay, int hours) {
    // Seams split [0, hours) into links: seams {24, 48} with hours 72 give the runs [0,24),
    // [24,48) and [48,72).
    std::vector<int> bounds = {0};
    bounds.insert(bounds.end(), seams.begin(), seams.end());
    bounds.push_back(hours);
    std::vector<std::string> differing;
    std::map<std::string, std::string> statistics;  // the first run's file, then each run's rows
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        write_chain_control(chain, base, bounds[k], bounds[k + 1], routing, firstDay);
        RunResult r = run_chain_link(program, chain);
        // Only the low eight bits of the exit code are checked.
        EXPECT_EQ(r.exitCode & 255, 0) << r.output;
        if ((r.exitCode & 255) != 0) return {"the run from hour " + std::to_string(bounds[k]) + " failed"};
        if (k > 0) {
            // A later link must continue the running values from the state it read, never restart
            // them.
            EXPECT_EQ(r.output.find("starts its running values afresh"), std::string::npos) << r.output;
        }
        for (const std::string& name : apptest::files_in(chain.path())) {
            const size_t header = per_run_header_lines(name);
            if (header == 0) continue;
            const std::string text = read_file(chain.file(name));
            // The first link contributes its whole file including the header; later links add only
            // the rows after their header lines.
            statistics[name] += k == 0 ? text : apptest::rows_after_header(text, header);
        }
    }
    const std::set<std::string> written = apptest::files_in(chain.path());
    for (const std::string& name : apptest::files_in(whole.path())) {
        // the log, the diagnostics and the compiled control file name the run's own dates; the set-up's
        // grids beside the inputs (".intern.fk": the root zone's capacity the soil table gives on a run's
        // first day) are made afresh by each run
        if (inputs.count(name) || name.rfind("modell", 0) == 0 || name.find(".intern") != std::string::npos ||
            name == "Tarnu_Diag.xml")
            continue;
        // each run's netCDF time series holds the steps of that run
        if (name.find("_timeseries.nc") != std::string::npos) continue;
        // A file the whole run wrote but the chain did not is reported as missing.
        if (!written.count(name)) {
            differing.push_back(name + " (missing)");
            continue;
        }
        const bool netcdf = name.size() > 3 && name.compare(name.size() - 3, 3, ".nc") == 0;
        if (netcdf) {
            // netCDF files are compared by their dumped data section, not byte for byte.
            if (netcdf_values(chain.file(name)) != netcdf_values(whole.file(name))) differing.push_back(name);
            continue;
        }
        const std::string expected = read_file(whole.file(name));
        const bool rows = statistics.count(name) > 0;
        const std::string got = rows ? statistics[name] : read_file(chain.file(name));
        // Appended statistic files are compared with fit lines stripped from both sides; all other
        // files must match exactly.
        if (rows ? without_fit_blocks(got) != without_fit_blocks(expected) : got != expected)
            differing.push_back(name);
    }
    return differing;
}

// Finds the [snow_model_v2] block and skips the header line plus two more lines. It then reads
// three lines per subbasin, each holding a subbasin code and a value, and expects the code to
// equal s + 1. Without the block, it returns all zeros.
std::vector<std::array<double, 3>> glacier_runoff_storages(const std::string& state, int subbasins) {
    std::vector<std::array<double, 3>> q(static_cast<size_t>(subbasins));
    const size_t block = state.find("[snow_model_v2]");
    EXPECT_NE(block, std::string::npos) << "no glacier runoff in the state file";
    if (block == std::string::npos) return q;
    std::istringstream in(state.substr(block));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(in, line);
    for (int s = 0; s < subbasins; ++s)
        for (int k = 0; k < 3; ++k) {
            std::getline(in, line);
            std::istringstream words(line);
            int code = 0;
            words >> code >> q[static_cast<size_t>(s)][static_cast<size_t>(k)];
            EXPECT_EQ(code, s + 1) << line;
        }
    return q;
}

}  // namespace chaintest
