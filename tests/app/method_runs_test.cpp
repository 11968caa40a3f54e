// Every method and switch in a full run of the program: one row a method
// number or a switch value (or methods that work together, such as the
// canopy's snow stage with a snow method) on the four days of
// tests/data/varivazu_chain (3 x 3 cells in two subbasins, snow on the first
// two days, a storm on the second, a dry spell on the third). Each row is run
// unbroken and checked for
// - a clean end;
// - no NaN or Inf in any file it writes (tables as text, grids as doubles);
// - the water books of every subbasin and step: precipitation less real
//   evapotranspiration (and the canopy snow's sublimation), the soil columns'
//   direct flow, interflow and base flow, and the change of the soil water,
//   the snow cover, the canopy's water and snow and the pond, from the double
//   grids every step writes;
// - where the row's method carries state, a chain of two runs split at an odd
//   hour, each from the state the one before wrote, ends where the unbroken
//   run ends, file by file.
// The sanitizer pass runs a sample of rows; the Release pass runs them all,
// one CTest entry each, side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/open_trace.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

using Edit = std::function<void(const TempDir&)>;

// The control file's lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The index of the line `n` lines after the header of `section` (1: the line after it).
size_t item_line(const std::vector<std::string>& lines, const std::string& section, int n) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == section) {
            EXPECT_LT(i + n, lines.size()) << section;
            return std::min(i + n, lines.size() - 1);
        }
    ADD_FAILURE() << "no section " << section;
    return 0;
}

// Replaces item n of the section (its whole line).
void set_item(const TempDir& dir, const std::string& section, int n, const std::string& value) {
    std::vector<std::string> lines = lines_of(read_file(dir.file("run.ctl")));
    lines[item_line(lines, section, n)] = value;
    write_file(dir.file("run.ctl"), joined(lines));
}

// Puts text (whole lines) after item n of the section.
void insert_after_item(const TempDir& dir, const std::string& section, int n, const std::string& text) {
    std::vector<std::string> lines = lines_of(read_file(dir.file("run.ctl")));
    const size_t at = item_line(lines, section, n);
    const std::vector<std::string> added = lines_of(text);
    lines.insert(lines.begin() + static_cast<long>(at) + 1, added.begin(), added.end());
    write_file(dir.file("run.ctl"), joined(lines));
}

// Leaves out the section's lines after item n, up to the empty line that ends it.
void cut_after_item(const TempDir& dir, const std::string& section, int n) {
    std::vector<std::string> lines = lines_of(read_file(dir.file("run.ctl")));
    const size_t at = item_line(lines, section, n) + 1;
    size_t end = at;
    while (end < lines.size() && !lines[end].empty()) ++end;
    lines.erase(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(end));
    write_file(dir.file("run.ctl"), joined(lines));
}

// A standard grid of the control file's line.
void add_standard_grid_line(const TempDir& dir, const std::string& line) {
    std::vector<std::string> lines = lines_of(read_file(dir.file("run.ctl")));
    const size_t count = item_line(lines, "[standard_grids]", 1);
    lines[count] = std::to_string(std::stoi(lines[count]) + 1);
    lines.insert(lines.begin() + static_cast<long>(count) + 1, line);
    write_file(dir.file("run.ctl"), joined(lines));
}

// A standard grid made from one value in every cell (not read from a file).
void add_standard_grid(const TempDir& dir, const std::string& name, const std::string& value) {
    add_standard_grid_line(dir, name + ".asc " + name + " 0 readcode = 0 defaultValue = " + value);
}

// Sets the write code (the line after the first line that `names` picks) of `what`.
void set_code_after(const TempDir& dir, const std::function<bool(const std::string&)>& names, int code,
                    const std::string& what) {
    std::vector<std::string> lines = lines_of(read_file(dir.file("run.ctl")));
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (names(lines[i])) {
            lines[i + 1] = std::to_string(code);
            write_file(dir.file("run.ctl"), joined(lines));
            return;
        }
    ADD_FAILURE() << "no " << what;
}

// Sets the write code of an output grid (the line after its file name).
void set_write_code(const TempDir& dir, const std::string& file, int code) {
    set_code_after(dir, [&](const std::string& line) { return line == file; }, code, "output grid " + file);
}

// ---------------------------------------------------------------- the edits

Edit snow_method(int method) {
    return [method](const TempDir& d) {
        set_item(d, "[snow_model]", 3, std::to_string(method));
        const bool energy = method == 5 || method == 6 || method == 7 || method == 11;
        const bool slides = method == 6 || method == 7 || method == 8 || method == 9 || method == 12 || method == 14;
        const bool deposition = method == 7 || method == 9 || method == 10 || method == 11 || method == 13 ||
                                method == 14;
        (void)energy;  // its cloudiness comes from the evapotranspiration model
        if (method == 4) add_standard_grid(d, "vapor_pressure", "5.5");
        if (slides) {
            for (int k = 1; k <= 4; ++k) add_standard_grid(d, "slidefraction" + std::to_string(k), "0.25");
            add_standard_grid(d, "slope_angle", "35");
        }
        // an index that adds snow where the wind leaves it and takes it where it
        // blows it away; its gain is no precipitation, so the books of the
        // fixture hold with none
        if (deposition) add_standard_grid(d, "deposition_index", "0");
        if (method >= 5)  // the temperatures, the slides' masses and the deposition, the bounds, the scaling
            insert_after_item(d, "[snow_model]", 43,
                              "snowtemp.asc\n3\nsnowtemp.stat 2001\nsurftemp.asc\n3\nsurftemp.stat 0\n"
                              "input_mass.asc\n0\ninput_mass.stat 0\nmobile_mass.asc\n3\nmobile_mass.stat 0\n"
                              "deposition.asc\n0\ndeposition.stat 0\n55\n1\n30\n0.01\n1\n1\n1.0");
    };
}

// Interception methods below 21 have no canopy snow: the section ends with its states switch.
Edit interception_method(int method) {
    return [method](const TempDir& d) {
        set_item(d, "[interception_model]", 3, std::to_string(method));
        if (method < 21) cut_after_item(d, "[interception_model]", 14);
        if (method > 30)  // after the canopy snow's three parameters
            apptest::replace_text(d.file("run.ctl"), "canopy_liquid_output.stat 0\n0.5\n0.3\n1.0\n",
                                  "canopy_liquid_output.stat 0\n0.5\n0.3\n1.0\n"
                                  "canopy_energy.asc\n3\ncanopy_energy.stat 0\ncanopy_t.asc\n3\ncanopy_t.stat 0\n"
                                  "canopy_t_old.asc\n3\ncanopy_t_old.stat 0\ncanopy_dummy.asc\n3\n"
                                  "canopy_dummy.stat 0\n");
    };
}

Edit evapotranspiration_method(int method) {
    return [method](const TempDir& d) {
        set_item(d, "[evapotranspiration]", 3, std::to_string(method));
        if (method == 4) {  // the temperature and humidity at 14:00
            add_standard_grid(d, "temperature_14", "2.5");
            add_standard_grid(d, "air_humidity_14", "0.7");
        }
    };
}

Edit radiation_correction(int method) {
    return [method](const TempDir& d) {
        apptest::replace_text(d.file("run.ctl"),
                              "[radiation_correction]\n0      # no correction of radiation by slope and aspect\n"
                              "1440   # time interval in minutes\n",
                              "[radiation_correction]\n1\n60\n" + std::to_string(method) +
                                  "\ncorr_temperature.asc\n0\n2.0\nradiation_correction.asc\n0\nshadow.asc\n0\n1\n4\n");
    };
}

// The altitude regression of every hour for methods 2 and 3: one line a1 +
// b1 z up to 1000 m, no horizontal trend (c0 not valid); a1 follows the
// stations' daily cycle.
void write_temperature_regression(const TempDir& dir) {
    std::string text = "jr mo dy hr a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n";
    for (int h = 0; h < chaintest::kHours; ++h) {
        const double a1 = (h < 48 ? -1.5 : 4.5) + 4.0 * std::sin((h % 24 - 9) / 24.0 * 6.2831853);
        char line[160];
        std::snprintf(line, sizeof line, "2000 1 %d %d %.3f -0.0065 1000 %.3f -0.0065 1500 %.3f -0.0065 -9999 0 0\n",
                      1 + h / 24, h % 24, a1, a1, a1);
        text += line;
    }
    write_file(dir.file("temperature_regression.txt"), text);
}

// Method 9: a ready-made temperature grid for every hour, in the fixture's
// geometry (cell size, then the lower left corner, in the list's header).
void write_temperature_grids(const TempDir& dir) {
    std::string list =
        "ready-made temperature grids\nYY MM DD HH 100\nYY MM DD HH 0\nYY MM DD HH 0\nYY MM DD HH grid\n";
    for (int h = 0; h < chaintest::kHours; ++h) {
        const double t = (h < 48 ? -3.0 : 3.0) + 4.0 * std::sin((h % 24 - 9) / 24.0 * 6.2831853);
        char name[40], values[200];
        std::snprintf(name, sizeof name, "temperature_%02d.asc", h);
        std::snprintf(values, sizeof values, "%.2f %.2f %.2f\n%.2f %.2f %.2f\n-9999 %.2f %.2f\n", t, t - 0.1, t - 0.2,
                      t + 0.1, t, t - 0.1, t + 0.2, t + 0.1);
        write_file(dir.file(name),
                   std::string("ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n") +
                       values);
        list += "2000 1 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " " + name + "\n";
    }
    write_file(dir.file("temperature_grids.txt"), list);
}

// The temperature's interpolation: methods 2 and 3 from the regression file,
// 6 from the stations as both the gradients' and the residuals' file, 9 from
// grids. The splines of method 8 need a mesh of stations: the humidity's,
// its gradients and residuals from the same file.
Edit temperature_interpolation(int method) {
    return [method](const TempDir& d) {
        if (method == 8) {
            set_item(d, "[air_humidity]", 1, "8");
            insert_after_item(d, "[air_humidity]", 2, "$inputs//stations_humidity.txt");
            return;
        }
        set_item(d, "[temperature]", 1, std::to_string(method));
        if (method <= 8) set_item(d, "[temperature]", 3, "temperature_regression.txt");
        if (method == 2 || method == 3) write_temperature_regression(d);
        if (method == 6) insert_after_item(d, "[temperature]", 2, "$inputs//stations_temperature.txt");
        if (method == 9) {
            write_temperature_grids(d);
            set_item(d, "[temperature]", 2, "temperature_grids.txt");
        }
    };
}

// Item n of [unsatzon_model] (3 method, 4 surface-water interaction, 5 pond, 6 drainage, 7 clay layer).
Edit soil_item(int n, const std::string& value) {
    return [n, value](const TempDir& d) { set_item(d, "[unsatzon_model]", n, value); };
}

// Soil method 3: its shortest inner step and the statistic and grid of the inner steps.
void dynamic_time_step(const TempDir& d) {
    apptest::replace_text(d.file("run.ctl"), "0      # states read\nstorage.txt\n",
                          "0      # states read\nstorage.txt\n1\nsubsteps.stat 2001\nsubsteps.asc\n0\n");
}

Edit heat_transfer(int method) {
    return [method](const TempDir& d) {
        apptest::append_text(d.file("run.ctl"),
                             "\n[heat_transfer]\n1\n" + std::to_string(method) +
                                 "\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n"
                                 "1000\n1.22\n0.5\n60\n1800\n1\n1\ntemperature.txt\ntemper.stat 2001\ntemper.stk\n3\n"
                                 "thaw.asc\n3\nse.stk\n3\n");
    };
}

// Surface routing and two groundwater layers (the chain tests' set-up), with
// item n of [groundwater_flow] or of [SurfaceRoutingModel] set; the water on
// the surface written every step for the books.
Edit flows(const std::string& section = "", int n = 0, const std::string& value = "") {
    return [section, n, value](const TempDir& d) {
        chaintest::switch_on_surface_routing_and_groundwater(d);
        apptest::replace_text(d.file("run.ctl"), "SurfStorSiltingUp.asc SurfStorSiltingUp 0 0\n0\n",
                              "SurfStorSiltingUp.asc SurfStorSiltingUp 0 0\n2\n");
        if (n > 0) set_item(d, section, n, value);
    };
}

void groundwater_off(const TempDir& d) { set_item(d, "[groundwater_flow]", 1, "0"); }

// One aquifer layer: the soil columns' own.
void one_aquifer_layer(const TempDir& d) {
    apptest::replace_text(d.file("run.ctl"), "# heads read\n2\n", "# heads read\n1\n");
    apptest::replace_text(d.file("run.ctl"), "h2.asc\n3\nfx2.asc\n0\nfy2.asc\n0\nb2.asc\n4\n", "");
}

// A third layer under the second, of its own grids.
void three_aquifer_layers(const TempDir& d) {
    const std::string path = d.file("run.ctl");
    apptest::replace_text(path, "# heads read\n2\n", "# heads read\n3\n");
    apptest::replace_text(path, "b2.asc\n4\n", "b2.asc\n4\nh3.asc\n3\nfx3.asc\n0\nfy3.asc\n0\nb3.asc\n4\n");
    const std::pair<const char*, const char*> grids[] = {
        {"aquifer_thickness_3", "30"},      {"gw_k_x_3", "5e-05"},
        {"gw_k_y_3", "5e-05"},             {"gw_storage_coeff_3", "0.005"},
        {"gw_boundary_fix_h_3", "-9999"},  {"gw_boundary_fix_q_3", "-9999"},
        {"gw_kolmation_2", "1e-06"},
    };
    std::vector<std::string> lines = lines_of(read_file(path));
    const size_t count = item_line(lines, "[variable_grids]", 1);
    lines[count] = std::to_string(std::stoi(lines[count]) + static_cast<int>(std::size(grids)));
    std::string added;
    for (const auto& [name, value] : grids)
        added += std::string("$inputs//") + name + ".asc " + name + " 0 " + value + "\n0\n0\n";
    const std::vector<std::string> more = lines_of(added);
    lines.insert(lines.begin() + static_cast<long>(count) + 1, more.begin(), more.end());
    write_file(path, joined(lines));
}

// Sets the write code of a variable grid of the control file (the line after its "file name fill value").
void set_variable_grid_write_code(const TempDir& dir, const std::string& name, int code) {
    const auto names = [&](const std::string& line) {
        std::istringstream words(line);
        std::string file, id;
        return words >> file >> id && id == name && file.find(name + ".asc") != std::string::npos;
    };
    set_code_after(dir, names, code, "variable grid " + name);
}

// What the aquifer's books read: the heads of the layers under layer 1 and
// layer 1's storage coefficient (the soil columns set it anew every step, and
// a lower layer drains by it below its upper limit) every step; layer 1's
// thickness, which the set-up takes from the soil profiles, at the end.
Edit aquifer_grids_every_step(int layers) {
    return [layers](const TempDir& d) {
        if (layers < 2) return;
        for (int n = 2; n <= layers; ++n) set_write_code(d, "h" + std::to_string(n) + ".asc", 2);
        set_variable_grid_write_code(d, "gw_storage_coeff_1", 2);
        set_variable_grid_write_code(d, "aquifer_thickness_1", 3);
    };
}

// A well in every cell of layer n pumping q (m/s, negative: out of the layer).
Edit wells(int n, const std::string& q) {
    return [n, q](const TempDir& d) {
        const std::string grid = "gw_boundary_fix_q_" + std::to_string(n) + " 0 ";
        const std::string text = read_file(d.file("run.ctl"));
        EXPECT_NE(text.find(grid + "-9999\n"), std::string::npos) << grid;
        apptest::replace_text(d.file("run.ctl"), grid + "-9999\n", grid + q + "\n");
    };
}

// The soil columns of the river cells exchange water with their rivers
// through the river bed (interaction 2), what they take and give written
// every step.
void river_exchange(const TempDir& d) {
    set_item(d, "[unsatzon_model]", 4, "2");
    add_standard_grid(d, "kolmation", "1e-5");
    set_write_code(d, "gwin.asc", 2);
    set_write_code(d, "gwex.asc", 2);
}


// Silting-up of the soil surface (method 1 or 2) under the surface routing;
// its grids written at the end of a run are its state.
Edit silting_up(int method) {
    return [method](const TempDir& d) {
        apptest::replace_text(d.file("run.ctl"), "[SiltingUpModel]\n0\n1440\n",
                              "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
                                  "\nsdisp.stat 2001\nqdsu.stat 2001\nsdisp.asc\n3\nrainpause.asc\n3\nekin.asc\n3\n"
                                  "tsbb.asc\n3\nqdsu.asc\n2\n1 2\n0.1 0.1\n0      # states read\n" +
                                  (method == 2 ? "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n" : ""));
    };
}

// Permafrost under the snow: the thaw depth grows with the days free of snow,
// and the soil columns take the reduced conductivity where it is frozen.
void permafrost(const TempDir& d) {
    add_standard_grid(d, "ThawCoeffPermaFrost", "0.05");
    apptest::append_text(d.file("run.ctl"),
                         "\n[permafrost]\n1      # alpha sqrt(time)\n5      # days of snow before refreezing\n"
                         "10     # most snow (mm) of a day free of snow\nthaw_depth.stat 2001\n"
                         "1e-7   # reduced k_sat (in m/s)\n");
}

// A static glacier under a third of every cell (method 1: degree-day factors
// of ice, firn and snow; 2: with radiation factors), its melt running off
// through three linear storages per subbasin; 101 and 102 give the
// parameters per subbasin.
Edit static_glacier(int method) {
    return [method](const TempDir& d) {
        add_standard_grid(d, "ice_firn", "0.3");
        const std::string parameters =
            method > 100 ? "1 2\n6 7\n5 5\n4 4\n1 1\n0.1 0.1\n0.3 0.3\n0.1 0.1\n0.3 0.3\n24 24\n48 48\n12 12\n"
                           "0 0\n0 0\n0 0\n3000 3000\n0 0\n"
                         : "6.0\n5.0\n4.0\n1.0\n0.1\n0.3\n0.1\n0.3\n24\n48\n12\n0\n0\n0\n";
        apptest::append_text(d.file("run.ctl"), "\n[ice_firn]\n" + std::to_string(method) + "\n" + parameters +
                                                     "firn.asc\n0\nqfirn.stat 0\nice.asc\n0\nqice.stat 0\n"
                                                     "qglac.stat 2001\n");
    };
}

// A dynamic glacier (11, 12, 13) in each subbasin under a third of every cell: its
// firn in three levels, the yearly mass balance on 30 September, the area
// from its volume in five elevation bands; the snow on it and the firn stack
// are its state.
Edit dynamic_glacier(int method) {
    return [method](const TempDir& d) {
        add_standard_grid(d, "GlacierizedCells", "0.3");
        add_standard_grid_line(d, "$inputs//zones.asc GlacierCodes 0");  // a glacier in each subbasin
        apptest::append_text(
            d.file("run.ctl"),
            "\n[ice_firn]\n" + std::to_string(method) +
                "\n6.0\n5.0\n4.0\n1.0\n0.1\n0.3\n0.1\n0.3\n24\n48\n12\n0\n0\n0\n"
                "firn.asc\n0\nqfirn.stat 0\nice.asc\n0\nqice.stat 0\nqglac.stat 2001\nqsnowonglac.stat 0\n"
                "0      # states read\n3 3000 0\n30 9\n0.033 1.36 5 1\nfirn.stk\n3\nfirn.stat 0\n"
                "massbalance.asc\n3\nmassbalance_old.asc\n3\nmassbalance1.stat 0\nmassbalance2.stat 0\n1.0\n"
                "snowonglac.stat 0\nglacier_solid.asc\n3\nglacier_liquid.asc\n3\nglacier_total.asc\n3\n"
                "glacier_melt.asc\n0\nglacier_surftemp.asc\n3\nglacier_snowtemp.asc\n3\nglacier_evaporation.asc\n0\n"
                "1000 0.25\n");
    };
}

// The glacier's stores and flows of every step for the books: the melt of
// its ice and firn, its firn (a stack, whose dated files take four letters
// of its name: named apart from the firn's melt), and the snow on its part
// of the cell with that snow's outflow and evaporation.
void glacier_every_step(const TempDir& d) {
    apptest::replace_text(d.file("run.ctl"), "firn.stk\n3\n", "wefirn.stk\n3\n");
    for (const char* grid : {"ice.asc", "firn.asc", "wefirn.stk", "glacier_solid.asc", "glacier_liquid.asc",
                             "glacier_melt.asc", "glacier_evaporation.asc"})
        set_write_code(d, grid, 2);
}

// The glacier's part of the cells from a grid: all of a cell, none, and
// parts between, in both subbasins.
void glacier_fractions(const TempDir& d) {
    write_file(d.file("glacier_fraction.asc"), "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                               "nodata_value -9999\n0.3 1 0.3\n0 0.6 0.3\n-9999 0.3 1\n");
    apptest::replace_text(d.file("run.ctl"),
                          "GlacierizedCells.asc GlacierizedCells 0 readcode = 0 defaultValue = 0.3\n",
                          "$inputs//glacier_fraction.asc GlacierizedCells 0\n");
}

// A static glacier's codes in the cells: ice (1) in both subbasins, firn (2)
// in the first (each a whole cell); the grids of its melt and of the snow's
// outflow every step.
void static_glacier_codes(const TempDir& d) {
    write_file(d.file("glacier_fraction.asc"), "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                               "nodata_value -9999\n0 1 0\n0 2 0\n-9999 0 1\n");
    apptest::replace_text(d.file("run.ctl"), "ice_firn.asc ice_firn 0 readcode = 0 defaultValue = 0.3\n",
                          "$inputs//glacier_fraction.asc ice_firn 0\n");
    for (const char* grid : {"ice.asc", "firn.asc", "snow_outflow.asc"}) set_write_code(d, grid, 2);
}

// A static glacier over part of some cells as well (a third, three fifths),
// most of them under the snowy canopy of land use 12, which unloads onto the
// part without glacier.
void static_glacier_in_part_of_cells(const TempDir& d) {
    static_glacier_codes(d);
    write_file(d.file("glacier_fraction.asc"), "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                               "nodata_value -9999\n0.3 1 0.3\n0 2 0.6\n-9999 0.3 1\n");
}

// A thaw on the glacier: the stations `kelvin` warmer (by 6 K: snow in the
// nights, melt in the days, rain in the storm), and three levels of firn of
// 0.02 mm for each metre above 250 m (0.6 to 1.3 mm), which the first warm
// hours use up before the ice.
Edit glacier_thaw(double kelvin) {
    return [kelvin](const TempDir& d) {
        chaintest::warm_stations(d, kelvin);
        apptest::replace_text(d.file("run.ctl"), "0      # states read\n3 3000 0\n",
                              "0      # states read\n3 250 0.02\n");
    };
}

// The routing description of the fixture with its channel written as
// `element` (OL, SUMTRIB) and, with `inflow`, a constant inflow of 0.05 m3/s
// through a channel of its own.
Edit routing_elements(const std::string& element, bool inflow) {
    return [element, inflow](const TempDir& d) {
        const std::string channel = "(kh=1 kv=6 bh=2 bv=20 th=0.5 mh=30 mv=15 I=0.01 L=300 AE=0.04)";
        apptest::replace_text(d.file("run.ctl"), "  OL 1 " + channel + "\n",
                              "  " + element + " 1 " + channel + "\n" +
                                  (inflow ? "  ZL 1 (modus = constant 0.05 kh=1 kv=6 bh=2 bv=20 th=0.5 mh=30 mv=15 "
                                            "I=0.01 L=300 AE=0.04)\n"
                                          : ""));
    };
}

// The snow cover's total set at noon of 1 January to an observed grid of
// 12 mm (18 mm in the lowest cell), split into its solid and liquid parts or
// not, weighted by the glacierized part of the cell or not.
Edit snow_assimilation(bool split, bool glacierWeights) {
    return [split, glacierWeights](const TempDir& d) {
        write_file(d.file("observed_snow.asc"), "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                                "nodata_value -9999\n12 12 12\n12 12 12\n-9999 12 18\n");
        write_file(d.file("observed_snow.txt"), "observed snow water equivalent\nnumber of grids is 1\n"
                                                "first value in list 1\nlast value in list 1\nvalues are given as mm\n"
                                                "2000 1 1 12 observed_snow.asc\n");
        const char* onOff[] = {"false", "true"};
        apptest::replace_text(d.file("run.ctl"), "[data_assimilation]\n0\n1440\n",
                              std::string("[data_assimilation]\n1\n60\n1\ngrid {\n  grid-ID = snow_storage_total;\n"
                                          "  listfilename = observed_snow.txt;\n  options = {\n"
                                          "    split-into-liquid-and-solid = ") +
                                  onOff[split] + ";\n    weighing-by-glacierized-fraction = " + onOff[glacierWeights] +
                                  ";\n    default-liquid-percentage = 10;\n  }\n}\n");
    };
}

// ------------------------------------------ reservoirs, lakes, abstractions
// The fixture's one routing description (TG 2, subbasin 1 running in through
// OL 1) given its elements: `tg1` a description of its own for subbasin 1
// (written before TG 2, so that TG 2's tributary carries what leaves it),
// `tg2` elements added to TG 2; `sections` appended to the control file.
const char* const kChannel = "(kh=1 kv=6 bh=2 bv=20 th=0.5 mh=30 mv=15 I=0.01 L=300 AE=0.04)";

Edit routing_set_up(const std::string& tg1, const std::string& tg2, const std::string& sections) {
    return [tg1, tg2, sections](const TempDir& d) {
        apptest::replace_text(d.file("run.ctl"), std::string("TG 2 (AE=0.09, AF=1)\n  OL 1 ") + kChannel + "\n",
                              (tg1.empty() ? "" : "TG 1 (AE=0.04, AF=1)\n" + tg1) + "TG 2 (AE=0.09, AF=1)\n  OL 1 " +
                                  kChannel + "\n" + tg2);
        apptest::append_text(d.file("run.ctl"), "\n" + sections + "\n");
    };
}

// A reservoir element of number n writing reservoir_<n>.txt, starting from V0 m3.
std::string reservoir(int n, const std::string& V0, const std::string& W0 = "0") {
    return "  SP " + std::to_string(n) + " (file = reservoir_" + std::to_string(n) + ".txt V0 = " + V0 +
           " A0 = 5000 W0 = " + W0 + " C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60 UseRunningAvg = 3)\n";
}

// The outflow (m3/s) from the stored volume (m3), on 1 January and on
// 1 July: the days between take the line between the two (a seasonal rule).
std::string seasonal_rule(int n) {
    return "[abstraction_rule_reservoir_" + std::to_string(n) + "]\n3 1 182\n0 0 0\n500 0.01 0.005\n5000 0.1 0.05\n\n";
}

// An abstraction rule (m3/s taken from the available discharge, m3/s) on
// every day and hour; an internal one fed to a description with a
// tributary takes nothing without a cap on that tributary's discharge.
std::string abstraction_rule(int n) {
    return "[abstraction_rule_abstraction_" + std::to_string(n) +
           "]\n3 1 182\n0 0 0\n0.01 0.002 0.001\n1 0.2 0.1\nWeekDays = 1234567 1234567\nstart_hour = 0 0\n"
           "stop_hour = 23 23\nTargetCap = 100 100\n\n";
}

// The abstractions' amounts of a table file, one row a routing step, dated
// as the routing dates its steps (the step of hour 0 as hour 24 of its day).
void write_abstraction_table(const TempDir& d) {
    std::string text = "abstraction in m3/s\nYY MM DD HH 1\nYY MM DD HH 1\nYY MM DD HH 1\nYY MM DD HH wells\n";
    for (int h = 0; h <= chaintest::kHours; ++h) {
        char line[80];
        std::snprintf(line, sizeof line, "2000 1 %d %d %.4f\n", 1 + h / 24, h % 24 == 0 ? 24 : h % 24,
                      0.002 + 0.001 * (h % 5));
        text += line;
    }
    write_file(d.file("abstraction_table.txt"), text);
}

// The observed discharge (mm per routing step) of subbasin 2 in column 1,
// and the routing section told to read it.
void observed_discharge(const TempDir& d) {
    std::string text = "observed discharge in mm\nYY MM DD HH 1\nYY MM DD HH 1\nYY MM DD HH 1\nYY MM DD HH outlet\n";
    for (int h = 0; h <= chaintest::kHours + 24; ++h) {
        char line[80];
        std::snprintf(line, sizeof line, "2000 1 %d %d %.3f\n", 1 + h / 24, h % 24 == 0 ? 24 : h % 24,
                      0.05 + 0.01 * (h % 7));
        text += line;
    }
    write_file(d.file("observed_q.txt"), text);
    std::vector<std::string> lines = lines_of(read_file(d.file("run.ctl")));
    lines[item_line(lines, "[routing_model]", 5)] = "observed_q.txt";
    lines[item_line(lines, "[routing_model]", 6)] = "1\n2 1";
    write_file(d.file("run.ctl"), joined(lines));
}

// A lake of two cells of subbasin 2 (290 m and 280 m, ponds up to 2 m and
// 12 m: one level at the top, 292 m) tied to reservoir SP 1 of TG 2; the
// lake model initialised by method `init` (2: from the lake's surface).
Edit lake(int init) {
    return [init](const TempDir& d) {
        write_file(d.file("lake_codes.asc"), "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                             "nodata_value -9999\n-9999 -9999 -9999\n-9999 -9999 1\n-9999 -9999 1\n");
        write_file(d.file("max_ponding_storage.asc"), "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                                      "nodata_value -9999\n0.003 0.003 0.003\n0.003 0.003 2\n"
                                                      "-9999 0.003 12\n");
        // method 2 takes the elevations of the lake's cells as its surface and lowers them by the ponds
        if (init == 2)
            apptest::replace_text(d.file("dem.asc"), "315 300 290\n-9999 295 280\n", "315 300 292\n-9999 295 292\n");
        add_standard_grid_line(d, "$inputs//lake_codes.asc lake_codes 0");
        apptest::append_text(d.file("run.ctl"), "\n[lake_model]\n1\n" + std::to_string(init) +
                                                    "\n0.08   # albedo of open water\n0.001  # z0 of open water\n"
                                                    "0      # readgrids\n");
    };
}

// A second lake beside lake 1, lake code 2 on the highest cell of subbasin 1,
// which no reservoir gathers: its pond keeps what falls on it less what it
// evaporates.
void lake_without_reservoir(const TempDir& d) {
    apptest::replace_text(d.file("lake_codes.asc"), "nodata_value -9999\n-9999 -9999 -9999\n",
                          "nodata_value -9999\n2 -9999 -9999\n");
}

// The lake's grids the TOPMODEL build's fixture lacks: the depths its cells
// fill up to, and their ponds (the lake's water), written every step.
void topmodel_lake_grids(const TempDir& d) {
    add_standard_grid_line(d, "$inputs//max_ponding_storage.asc max_ponding_storage 0");
    add_standard_grid_line(d, "pond.asc ponding_storage_top 0 readcode = 0 defaultValue = 0 writecode = 2");
}

// Summer weather over the fixture: every station's temperature raised by
// 18 K and its radiation 2.5 times as strong, so that the snow melts at once
// and the lake, open, evaporates more than its cells' canopy holds.
void summer_weather(const TempDir& d) {
    for (const auto& [name, add, times] : {std::tuple<const char*, double, double>{"temperature", 18.0, 1.0},
                                           {"radiation", 0.0, 2.5}}) {
        const std::string path = d.file(std::string("stations_") + name + ".txt");
        std::istringstream in(read_file(path));
        std::string text, line;
        for (int i = 0; i < 5 && std::getline(in, line); ++i) text += line + "\n";
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string row, word;
            for (int i = 0; i < 4 && words >> word; ++i) row += (i ? " " : "") + word;
            for (double v; words >> v;) {
                char value[32];
                std::snprintf(value, sizeof value, " %.3f", v * times + add);
                row += value;
            }
            text += row + "\n";
        }
        write_file(path, text);
    }
}

// The largest step residual of a reservoir's books (dV against Qin - Qout -
// Abstr + PREC - ETR + QGW + Irrig, and against the change of V), relative to
// the step's largest term, and its hour; the rows read.
struct ReservoirBooks {
    double largest = 0.0;
    std::string where;
    size_t rows = 0;
    double moved = 0.0;  // m3 in and out over the run
    double evaporated = 0.0;  // m3 of ETR over the run
};

// The words of a line: a table's column names.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The index of the column `name` of the table at `path` (a missing one fails the test).
size_t column_of(const std::vector<std::string>& columns, const std::string& name, const std::string& path) {
    const size_t i = static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    EXPECT_LT(i, columns.size()) << name << " in " << path;
    return std::min(i, columns.size() - 1);
}

// A reservoir's table: its column names (the first line) and the rows that
// hold a number for every column (not the reservoir's name nor the header
// repeated below it), with their lines.
struct ReservoirTable {
    std::string path;
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    std::vector<std::string> lines;
    size_t at(const std::string& name) const { return column_of(columns, name, path); }
};

ReservoirTable reservoir_table(const std::string& path) {
    ReservoirTable t;
    t.path = path;
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);
    t.columns = words_of(line);
    while (std::getline(in, line)) {
        std::istringstream values(line);
        std::vector<double> r;
        for (double v; values >> v;) r.push_back(v);
        if (r.size() != t.columns.size()) continue;
        t.rows.push_back(r);
        t.lines.push_back(line);
    }
    return t;
}

ReservoirBooks reservoir_books(const std::string& path) {
    ReservoirBooks b;
    const ReservoirTable t = reservoir_table(path);
    const size_t V = t.at("V[m3]"), dV = t.at("dV[m3]"), qin = t.at("Qin[m3]"), qout = t.at("Qout[m3]"),
                 abstraction = t.at("Abstr[m3]"), prec = t.at("PREC[m3]"), etr = t.at("ETR[m3]"),
                 gw = t.at("QGW[m3]"), irrig = t.at("Irrig[m3]");
    double before = 0.0;
    for (size_t k = 0; k < t.rows.size(); ++k) {
        const std::vector<double>& r = t.rows[k];
        const std::string& line = t.lines[k];
        const double terms = r[qin] - r[qout] - r[abstraction] + r[prec] - r[etr] + r[gw] + r[irrig];
        const double scale = std::max({std::fabs(r[qin]), std::fabs(r[qout]), std::fabs(r[abstraction]),
                                       std::fabs(r[prec]), std::fabs(r[etr]), std::fabs(r[V]), 1.0});
        double residual = std::fabs(r[dV] - terms) / scale;
        if (b.rows > 0) residual = std::max(residual, std::fabs(r[V] - before - r[dV]) / scale);
        if (residual > b.largest) {
            b.largest = residual;
            b.where = "row " + std::to_string(b.rows + 1) + ": " + line;
        }
        b.moved += std::fabs(r[qin]) + std::fabs(r[qout]);
        b.evaporated += r[etr];
        before = r[V];
        ++b.rows;
    }
    return b;
}

// The ArcVeg vegetation on the soil's heat transfer: a multilayer land-use
// table of the five layers its core takes (grass, or forest over four layers
// of grass), with the initial fraction, biomass and retranslocation of each
// layer, and the vegetation's season from the first day of the year.
void arcveg(const TempDir& d) {
    // grids of no value, which the table's initial values fill
    for (int l = 1; l <= 5; ++l)
        for (const char* family : {"ArcVeg_Fraction_", "ArcVeg_Biomass_", "ArcVeg_Retrans_"})
            add_standard_grid(d, family + std::to_string(l), "-9999");
    // the inundation it counts: no water on the surface, whose routing is off
    add_standard_grid(d, "SurfStorSiltingUp", "0");
    // no ice wedges under the cells
    for (const char* grid : {"IceWedgeUpperDepth", "IceWedgeLowerDepth"}) add_standard_grid(d, grid, "-9999");
    const std::string initial = "ArcVeg_Initial_Fractions = 0.4, 0.2, 0.2, 0.1, 0.1; "
                                "ArcVeg_Initial_Biomass = 150, 80, 60, 40, 20; "
                                "ArcVeg_Initial_Retrans = 5, 4, 3, 2, 1; }\n";
    apptest::replace_text(d.file("run.ctl"), "[landuse_table]\n",
                          "[multilayer_landuse]\n2\n21 grass_layers { Landuse_Layers = 21, 21, 21, 21, 21; " +
                              initial + "12 forest_layers { Landuse_Layers = 12, 21, 21, 21, 21; " + initial +
                              "\n[landuse_table]\n");
    apptest::append_text(d.file("run.ctl"),
                         "\n[ArcVegIntegration]\n1\n1\n250\n7\n2 3\n0.1 0.2 0.3\n0.4 0.5 0.6\n1\n1\n2\n500\n"
                         "ice.stk\n3\ngdd.asc\n3\ninmax.asc\n3\ninhlp.stk\n3\ntdavg.asc\n3\nindavg.asc\n3\n"
                         "snowfree.asc\n3\npgp.asc\n3\ninscal.stk\n3\nnmin.stk\n3\nnmintot.asc\n3\nson.asc\n3\n");
}

// ArcVeg's layers with no share of the cell at all: the side-by-side layers
// stand on their fractions relative to the sum, and a sum of 0 shares the cell
// evenly, so the precipitation is never lost.
void no_arcveg_fractions(const TempDir& d) {
    const std::string from = "ArcVeg_Initial_Fractions = 0.4, 0.2, 0.2, 0.1, 0.1; ";
    for (int n = 0; n < 2; ++n)
        apptest::replace_text(d.file("run.ctl"), from, "ArcVeg_Initial_Fractions = 0, 0, 0, 0, 0; ");
}

// Each row's books close per subbasin and step: the land's (water_books), or
// the books of their own of the TOPMODEL build, the groundwater model and the
// glaciers (topmodel_books, aquifer_books, glacier_books).
struct MethodRow {
    std::string name;
    std::vector<Edit> edits;
    int seam = 41;                      // the first hour of the chain's second run (0: no chain)
    bool sample = false;                // also run under the sanitizers
    int glacier = 0;                    // a glacier's stores in the books (glacier_books): 1 static, 11 dynamic
    int assimilatedHour = 0;            // the hour data assimilation sets the snow (glacier_books)
    bool snowTotalAtTheEnd = false;     // a snow method that takes its own sublimation or slides
    const char* program = "tarnuvzo64";
    const char* fixture = "varivazu_chain";
    std::vector<std::string> reservoirs{};  // the reservoirs' files whose books close
    int lakeZone = 0;                       // the subbasin of the lake of reservoir_1.txt (0: none)
    bool topmodel = false;              // the TOPMODEL build's soil: books of its own
    int aquiferLayers = 0;              // layers under the soil columns with books of their own (aquifer_books)
    bool lakeEvaporates = false;        // the lake of reservoir_1.txt lies open and evaporates
    int pondWithoutReservoir = -1;      // a cell (row by row) of a lake no reservoir gathers (lake_cell_books)
};

void PrintTo(const MethodRow& r, std::ostream* os) { *os << r.name; }

// Every grid every step, so that the books close step by step.
void write_every_step(const TempDir& dir) {
    for (const char* grid : {"etr.asc", "snow_storage.asc", "snow_evaporation.asc", "interception_storage.asc",
                             "canopy_snow_load.asc", "canopy_snow_sublimation.asc", "sb1.asc", "pond.asc"})
        set_write_code(dir, grid, 2);
}

// The TOPMODEL build's grids every step: the soil model's stores and flows,
// the water input, evapotranspiration, snow and canopy.
void topmodel_every_step(const TempDir& dir) {
    for (const char* grid : {"etr.asc", "snow_storage.asc", "snow_evaporation.asc", "interception_storage.asc",
                             "canopy_snow_load.asc", "canopy_snow_sublimation.asc", "sd.asc", "suz.asc", "sif.asc",
                             "sbia.asc", "nfkia.asc", "qd.asc", "qi.asc", "infex.asc"})
        set_write_code(dir, grid, 2);
    apptest::replace_text(dir.file("run.ctl"), "precipitation.grd  # result grid\n0      # not written\n",
                          "precipitation.grd  # result grid\n2\n");
    apptest::replace_text(dir.file("run.ctl"), "$inputs//soil_storage.asc soil_storage 0 0.5\n3\n",
                          "$inputs//soil_storage.asc soil_storage 0 0.5\n2\n");
}

// ------------------------------------------------------------ the checks

// A file of binary doubles (a grid or a stack) rather than text.
bool is_binary(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

// "nan" or "inf" standing as a value among the words of a text.
bool holds_not_finite_text(const std::string& text) {
    static const std::regex word(R"((^|[\s,;=(])[-+]?(nan|inf|infinity)([\s,;)]|$))", std::regex::icase);
    return std::regex_search(text, word);
}

// The names of the files in dir that hold a value that is not finite.
std::vector<std::string> files_not_finite(const TempDir& dir, const std::set<std::string>& inputs) {
    std::vector<std::string> found;
    for (const std::string& name : apptest::files_in(dir.path())) {
        if (inputs.count(name)) continue;
        const std::string bytes = read_file(dir.file(name));
        bool bad = false;
        if (is_binary(bytes)) {
            for (size_t at = 0; at + sizeof(double) <= bytes.size() && !bad; at += sizeof(double)) {
                double v;
                std::memcpy(&v, bytes.data() + at, sizeof v);
                bad = !std::isfinite(v);
            }
        } else {
            bad = holds_not_finite_text(bytes);
        }
        if (bad) found.push_back(name);
    }
    return found;
}

constexpr int kRunHours = 48;  // the snow of the first two days and the storm that ends them

// The dated grid a run writes with write code 2 at the end of step `hour` of 2000.
std::vector<double> step_grid(const TempDir& dir, const std::string& stem, int hour) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_200001%02d.%02d00", 1 + hour / 24, hour % 24);
    const std::string path = dir.file(stem + stamp);
    if (!file_exists(path)) return {};
    return apptest::binary_grid_cells(path);
}

// The water a lake's routing puts into its cells' ponds, m3 per step (Qin -
// Qout - Abstr - Irrig of the lake's table): an input of the land, which the
// ponds show from the step after.
std::vector<double> lake_exchange(const std::string& path) {
    const ReservoirTable t = reservoir_table(path);
    const size_t qin = t.at("Qin[m3]"), qout = t.at("Qout[m3]"), abstraction = t.at("Abstr[m3]"),
                 irrig = t.at("Irrig[m3]");
    std::vector<double> m3;
    for (const std::vector<double>& r : t.rows) m3.push_back(r[qin] - r[qout] - r[abstraction] - r[irrig]);
    return m3;
}

// The most a step of lake_exchange can be off by its table's six digits, mm
// over a cell of 100 m: half a unit of the last digit of each of its terms.
double lake_exchange_rounding(const std::string& path) {
    const ReservoirTable t = reservoir_table(path);
    const size_t terms[] = {t.at("Qin[m3]"), t.at("Qout[m3]"), t.at("Abstr[m3]"), t.at("Irrig[m3]")};
    double most = 0.0;
    for (const std::vector<double>& r : t.rows) {
        double m3 = 0.0;
        for (size_t t : terms)
            if (r[t] != 0.0) m3 += 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(r[t]))) - 5.0);
        most = std::max(most, m3);
    }
    return most / 1.0e4 * 1000.0;
}

// The largest residual of the water books, mm over a subbasin and step, of
// steps 1 to hours - 1 (step 0 gives the storages the books start from), and
// the precipitation counted.
struct Books {
    double largest = 0.0;
    std::string where;
    double precipitation = 0.0;
    std::string missing;  // a grid the books need and the run did not write
};

// The snow evaporation of the temperature-index methods is taken from the
// solid snow after the snow model wrote the step's total: the snow cover at
// the end of a step is the total less that evaporation. The energy-balance
// methods (5, 6, 7, 11) take their sublimation inside the snow model, and
// the slides (6, 7, 8, 9, 12, 14) sum the total anew at the end of the step.
Books water_books(const TempDir& dir, int hours, bool snowTotalAtTheEnd, int lakeZone) {
    Books b;
    const std::vector<double> lake = lakeZone > 0 ? lake_exchange(dir.file("reservoir_1.txt")) : std::vector<double>{};
    const std::vector<double> zones = ascii_grid_values(read_file(dir.file("zones.asc")));
    // per term: its grids and their signs (an input +1, an output or a store -1)
    struct Term {
        std::vector<std::pair<const char*, double>> grids;
        bool store;
        bool optional;
    };
    const std::vector<Term> terms = {
        {{{"precipitation", 1.0}}, false, false},
        {{{"irrig", 1.0}}, false, true},  // the water irrigation gives
        {{{"etr", -1.0}}, false, false},
        {{{"canopy_snow_sublimation", -1.0}}, false, true},
        {{{"qd", -1.0}}, false, false},
        {{{"qi", -1.0}}, false, false},
        {{{"deltagw", -1.0}}, false, false},
        {{{"qdsu", -1.0}}, false, true},  // the direct runoff of a silted-up surface
        {{{"sb1", -1.0}}, true, false},
        {{{"snow_storage", -1.0}, {"snow_evaporation", snowTotalAtTheEnd ? 0.0 : 1.0}}, true, false},
        {{{"interception_storage", -1.0}}, true, false},
        {{{"canopy_snow_load", -1.0}}, true, true},
        {{{"pond", -1.0}}, true, true},
        {{{"SurfStorSiltingUp", -1.0}}, true, true},  // the water on the surface (surface routing)
    };
    // the term's value per subbasin at the end of step h (empty when a grid is missing)
    auto value = [&](const Term& t, int h) {
        std::map<int, double> v;
        for (const auto& [stem, sign] : t.grids) {
            if (sign == 0.0) continue;
            const std::vector<double> g = step_grid(dir, stem, h);
            if (g.size() != zones.size()) return std::map<int, double>{};
            for (size_t i = 0; i < g.size(); ++i)
                if (zones[i] > 0) v[static_cast<int>(zones[i])] += sign * g[i];
        }
        return v;
    };
    for (int h = 1; h < hours; ++h) {
        std::map<int, double> residual;
        for (const Term& t : terms) {
            const std::map<int, double> now = value(t, h);
            if (now.empty()) {
                if (!t.optional && b.missing.empty())
                    b.missing = std::string(t.grids[0].first) + " of hour " + std::to_string(h);
                continue;
            }
            if (t.store) {
                const std::map<int, double> before = value(t, h - 1);
                for (const auto& [zone, v] : now) residual[zone] += v - (before.count(zone) ? before.at(zone) : v);
            } else {
                for (const auto& [zone, v] : now) residual[zone] += v;
            }
            if (std::string(t.grids[0].first) == "precipitation")
                for (const auto& [zone, v] : now) b.precipitation += v;
        }
        // the lake's water of the step before, in mm over the fixture's cells of 100 m
        if (lakeZone > 0 && static_cast<size_t>(h) <= lake.size())
            residual[lakeZone] += lake[static_cast<size_t>(h) - 1] / 1.0e4 * 1000.0;
        for (const auto& [zone, r] : residual)
            if (std::fabs(r) > b.largest) {
                b.largest = std::fabs(r);
                b.where = ("subbasin " + std::to_string(zone)) + " hour " +
                          std::to_string(h);
            }
    }
    return b;
}

// The books of a step close to what the soil columns' iteration leaves: at
// most 8e-8 mm over a subbasin and step in every row (summed over its cells,
// soil stores of some 1000 mm). The tolerance is ten times that, and a
// thousandth of the smallest fault a row found (0.2 mm of snow given back by
// the slides) or of an hour's evaporation on a winter's day.
constexpr double kBooksTolerance = 1e-6;

// The books of the soil columns with aquifer layers under them. The
// groundwater model takes layer 1's head from each soil column at the start
// of a step and hands back, in the base flow grid (deltagw, m/s), what layer
// 1 gave up in the step to its neighbours and to the layer below; the column
// pays it in the next step. The fixture's step is an hour of one sub-step.
// - The land, per subbasin and step: as water_books, the column's exchange
//   being the rate handed back at the end of the step before; the river
//   cells' columns take water from their rivers and give them water
//   (gwin, gwex) where they exchange with them, and irrigation gives them
//   water (irrig).
// - The aquifer, over the catchment (its flows cross the divides): what
//   layer 1 gave up in a step the layers below gained (with one layer,
//   nothing: its cells' neighbours took it), each cell A S (h - h0), S the
//   layer's own coefficient where the step began at or above the layer's
//   upper limit and layer 1's below it (the soil columns' of that step; the
//   row-wise solver takes the layer's own throughout), and what the
//   layer's wells took. The fixture has no fixed head. What is left is the
//   point-iterative solver's convergence (maxerror 1e-9 m): 2.8e-7 mm at
//   most in the rows.
// - Between layers: the bottom layer exchanges water with the layer above
//   only, and gains (besides its wells' water) what the leakage gives from
//   the heads at the step's start: lambda (h_above - h_bottom), the drive
//   at most 1 m, none while an unconfined bottom layer's upper limit lies
//   above the head over it.
struct AquiferBooks {
    Books land;
    double aquifer = 0.0, leakage = 0.0;  // the largest residuals, mm over the catchment
    std::string aquiferWhere, leakageWhere;
    double given = 0.0, leaked = 0.0;  // mm that layer 1 gave up and the bottom layer took, |.| summed
    double moved = 0.0;                // mm the cells of layer 1 gave up or took, |.| summed
};

// The value a variable grid of the control file gives every cell ("file name fill value").
double variable_grid_value(const TempDir& dir, const std::string& name) {
    for (const std::string& line : lines_of(read_file(dir.file("run.ctl")))) {
        const std::vector<std::string> w = words_of(line);
        if (w.size() == 4 && w[1] == name) return std::stod(w[3]);
    }
    ADD_FAILURE() << "no variable grid " << name;
    return 0.0;
}

AquiferBooks aquifer_books(const TempDir& dir, int hours, int layers) {
    constexpr double kStep = 3600.0;  // s
    AquiferBooks b;
    const std::vector<double> zones = ascii_grid_values(read_file(dir.file("zones.asc")));
    const std::vector<double> dem = ascii_grid_values(read_file(dir.file("dem.asc")));
    const size_t cells = zones.size();
    // the upper limits: layer 2's under the soil profile, each further one a layer's thickness lower
    std::vector<std::vector<double>> top(static_cast<size_t>(layers) + 1);
    if (layers > 1) {
        top[2] = apptest::binary_grid_cells(dir.file("aquifer_thickness_1.asc"));
        if (dem.size() != cells || top[2].size() != cells) {
            b.land.missing = "dem.asc or aquifer_thickness_1.asc";
            return b;
        }
        for (size_t i = 0; i < cells; ++i) top[2][i] = dem[i] - top[2][i];
    }
    std::vector<double> storage(static_cast<size_t>(layers) + 1);
    for (int n = 2; n <= layers; ++n) {
        storage[static_cast<size_t>(n)] = variable_grid_value(dir, "gw_storage_coeff_" + std::to_string(n));
        if (n < layers) {
            top[static_cast<size_t>(n) + 1] = top[static_cast<size_t>(n)];
            for (double& t : top[static_cast<size_t>(n) + 1])
                t -= variable_grid_value(dir, "aquifer_thickness_" + std::to_string(n));
        }
    }
    // the row-wise solver (method 2) drains every layer by its own coefficient
    const std::vector<std::string> control = lines_of(read_file(dir.file("run.ctl")));
    const bool rowWise = std::stoi(control[item_line(control, "[groundwater_flow]", 3)]) == 2;
    // the wells of the layers below layer 1 (m/s, the same in every cell; -9999: none)
    std::vector<double> well(static_cast<size_t>(layers) + 1, 0.0);
    for (int n = 2; n <= layers; ++n) {
        const double q = variable_grid_value(dir, "gw_boundary_fix_q_" + std::to_string(n));
        well[static_cast<size_t>(n)] = q > -9999.0 ? q : 0.0;
    }
    const double lambda = layers > 2 ? variable_grid_value(dir, "gw_kolmation_" + std::to_string(layers - 1)) : 0.0;
    // the grid of step h (empty, and named missing, when the run did not write it)
    auto grid = [&](const std::string& stem, int h) {
        std::vector<double> g = step_grid(dir, stem, h);
        if (g.size() != cells) {
            if (b.land.missing.empty()) b.land.missing = stem + " of hour " + std::to_string(h);
            g.clear();
        }
        return g;
    };
    const std::pair<const char*, double> flows[] = {
        {"precipitation", 1.0}, {"etr", -1.0}, {"canopy_snow_sublimation", -1.0}, {"qd", -1.0}, {"qi", -1.0}};
    // written where the row has them: what the columns take from their rivers and give them, and the
    // water irrigation gives
    const std::pair<const char*, double> optional[] = {{"gwin", 1.0}, {"gwex", -1.0}, {"irrig", 1.0}};
    // the snow cover's total less the evaporation taken from it after it was written
    const std::pair<const char*, double> stores[] = {{"sb1", 1.0},  {"snow_storage", 1.0},
                                                     {"snow_evaporation", -1.0}, {"interception_storage", 1.0},
                                                     {"canopy_snow_load", 1.0}, {"pond", 1.0},
                                                     {"SurfStorSiltingUp", 1.0}};
    for (int h = 1; h < hours; ++h) {
        std::map<int, double> land;
        const auto add = [&](const std::vector<double>& g, double factor) {
            for (size_t i = 0; i < g.size(); ++i)
                if (zones[i] > 0) land[static_cast<int>(zones[i])] += factor * g[i];
        };
        for (const auto& [stem, sign] : flows) {
            const std::vector<double> g = grid(stem, h);
            add(g, sign);
            if (sign > 0.0)
                for (size_t i = 0; i < g.size(); ++i)
                    if (zones[i] > 0) b.land.precipitation += g[i];
        }
        for (const auto& [stem, sign] : optional) add(step_grid(dir, stem, h), sign);
        for (const auto& [stem, sign] : stores) {
            add(grid(stem, h), -sign);
            add(grid(stem, h - 1), sign);
        }
        add(grid("deltagw", h - 1), -1000.0 * kStep);
        const std::vector<double> handedBack = grid("deltagw", h);
        const std::vector<double> coefficientTop = layers > 1 ? grid("gw_storage_coeff_1", h) : std::vector<double>{};
        std::vector<std::vector<double>> now(static_cast<size_t>(layers) + 1), before(now.size());
        for (int n = 2; n <= layers; ++n) {
            now[static_cast<size_t>(n)] = grid("h" + std::to_string(n), h);
            before[static_cast<size_t>(n)] = grid("h" + std::to_string(n), h - 1);
        }
        if (!b.land.missing.empty()) return b;
        for (const auto& [zone, r] : land)
            if (std::fabs(r) > b.land.largest) {
                b.land.largest = std::fabs(r);
                b.land.where = "subbasin " + std::to_string(zone) + " hour " + std::to_string(h);
            }
        double given = 0.0, gained = 0.0, gainedBottom = 0.0, leaked = 0.0;
        for (size_t i = 0; i < cells; ++i) {
            if (!(zones[i] > 0)) continue;
            given += 1000.0 * kStep * handedBack[i];
            b.moved += 1000.0 * kStep * std::fabs(handedBack[i]);
            for (int n = 2; n <= layers; ++n) {
                const size_t k = static_cast<size_t>(n);
                const double h0 = before[k][i];
                const double s = rowWise || h0 >= top[k][i] ? storage[k] : coefficientTop[i];
                // what the layer gained from the other layers: its change and what its wells took
                const double gain = 1000.0 * s * (now[k][i] - h0) - 1000.0 * kStep * well[k];
                gained += gain;
                if (n == layers) gainedBottom += gain;
            }
            if (layers > 2) {
                const size_t k = static_cast<size_t>(layers);
                const double above = before[k - 1][i], bottom = before[k][i];
                double drive = std::clamp(above - bottom, -1.0, 1.0);
                if (above >= bottom && top[k][i] > bottom) drive = std::clamp(above - top[k][i], 0.0, 1.0);
                leaked += 1000.0 * kStep * lambda * drive;
            }
        }
        if (std::fabs(given - gained) > b.aquifer) {
            b.aquifer = std::fabs(given - gained);
            b.aquiferWhere = "hour " + std::to_string(h) + ": layer 1 gave up " + std::to_string(given) +
                             " mm, the layers below gained " + std::to_string(gained);
        }
        if (layers > 2 && std::fabs(leaked - gainedBottom) > b.leakage) {
            b.leakage = std::fabs(leaked - gainedBottom);
            b.leakageWhere = "hour " + std::to_string(h) + ": leaked " + std::to_string(leaked) +
                             " mm, the bottom layer gained " + std::to_string(gainedBottom);
        }
        b.given += std::fabs(given);
        b.leaked += std::fabs(leaked);
    }
    return b;
}

// The TOPMODEL build's books, per subbasin and step: precipitation less real
// evapotranspiration (the snow's evaporation in it; the canopy snow's
// sublimation beside it), the cells' direct runoff and interflow before they
// reach the outlet (the grids of a step), the base flow of the subbasin (QB
// and the delayed QBB, whose statistic is the subbasin's), and the change of
// the snow cover (written after its evaporation), the canopy's water and
// snow, the root zone (its filling times the available soil moisture of the
// set-up), the inactive zone, the drainage and interflow stores, the
// saturated zone (less the mean saturation deficit) and the delayed base
// flow's linear store. That store holds QBB e / (1 - e), e = exp(-dt / k):
// with the recession QBB' = QBB e + r (1 - e) its recharge r less QBB' is
// its change. Every cell weighs 1 in the fixture, as in its statistics.
// With a lake in subbasin `lakeZone` its cells are no soil (the saturated
// zone lies under the others), their ponds are a store of the land, and the
// water the lake's routing puts into them in a step (Qin - Qout - Abstr -
// Irrig of its table) an input of that step: the pond grid is written after
// the routing.
struct TopmodelBooks {
    Books step;
    bool delayedBaseFlow = false;
};

// The per-subbasin columns of a statistic (rows from the first step on), by zone code.
std::map<int, std::vector<double>> statistic_columns(const TempDir& dir, const std::string& file) {
    std::map<int, std::vector<double>> columns;
    if (!file_exists(dir.file(file))) return columns;
    std::istringstream lines(read_file(dir.file(file)));
    std::string header, skip;
    std::getline(lines, header);
    std::getline(lines, skip);
    std::getline(lines, skip);
    std::vector<int> codes;
    {
        std::istringstream words(header);
        for (std::string w; words >> w;)
            if (w.size() > 2 && w.front() == '"') codes.push_back(std::stoi(w.substr(1)));
    }
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<double> row;
        for (double v; words >> v;) row.push_back(v);
        for (size_t c = 0; c < codes.size() && c + 4 < row.size(); ++c) columns[codes[c]].push_back(row[c + 4]);
    }
    return columns;
}

TopmodelBooks topmodel_books(const TempDir& dir, int hours, int lakeZone = 0) {
    TopmodelBooks b;
    const std::vector<double> zones = ascii_grid_values(read_file(dir.file("zones.asc")));
    const std::vector<double> nFK = apptest::binary_grid_cells(dir.file("soil_types.intern.fk"));
    const std::vector<double> lakeCodes =
        lakeZone > 0 ? ascii_grid_values(read_file(dir.file("lake_codes.asc"))) : std::vector<double>{};
    const std::vector<double> lake = lakeZone > 0 ? lake_exchange(dir.file("reservoir_1.txt")) : std::vector<double>{};
    std::map<int, double> cells, soilCells;
    for (size_t i = 0; i < zones.size(); ++i)
        if (zones[i] > 0) {
            cells[static_cast<int>(zones[i])] += 1.0;
            if (i >= lakeCodes.size() || lakeCodes[i] == -9999.0) soilCells[static_cast<int>(zones[i])] += 1.0;
        }
    const std::map<int, std::vector<double>> deficit = statistic_columns(dir, "sd.stat"),
                                             baseflow = statistic_columns(dir, "qb.stat"),  // QB + QBB
        delayed = statistic_columns(dir, "qbb.stat");
    b.delayedBaseFlow = !delayed.empty();
    double k = 0.0;  // k_ELS_QBB of the fixture, hours (every subbasin alike)
    for (const std::string& l : lines_of(read_file(dir.file("run.ctl"))))
        if (l.find("k_ELS_QBB") != std::string::npos) k = std::stod(l);
    const double e = std::exp(-1.0 / k), qbbStore = e / (1.0 - e);
    // per subbasin: the sum over its cells of the grids at the end of step h, each with its factor
    auto sum = [&](int h, const std::vector<std::pair<const char*, const char*>>& products) {
        std::map<int, double> v;
        for (const auto& [stem, factor] : products) {
            const std::vector<double> g = step_grid(dir, stem, h);
            const std::vector<double> f = factor ? step_grid(dir, factor, h) : std::vector<double>{};
            if (g.size() != zones.size() || (factor && f.size() != zones.size())) {
                if (b.step.missing.empty()) b.step.missing = std::string(stem) + " of hour " + std::to_string(h);
                return std::map<int, double>{};
            }
            for (size_t i = 0; i < g.size(); ++i)
                if (zones[i] > 0) v[static_cast<int>(zones[i])] += g[i] * (factor ? f[i] : 1.0);
        }
        return v;
    };
    auto stored = [&](int h) {
        std::map<int, double> s = sum(h, {{"snow_storage", nullptr}, {"interception_storage", nullptr},
                                          {"canopy_snow_load", nullptr}, {"sbia", "nfkia"}, {"suz", nullptr},
                                          {"sif", nullptr}});
        if (lakeZone > 0)
            for (const auto& [zone, v] : sum(h, {{"pond", nullptr}})) s[zone] += v;
        const std::vector<double> sb = step_grid(dir, "soil_storage", h);
        if (sb.size() != zones.size() || nFK.size() != zones.size()) {
            if (b.step.missing.empty()) b.step.missing = "soil_storage of hour " + std::to_string(h);
            return std::map<int, double>{};
        }
        for (size_t i = 0; i < sb.size(); ++i)
            if (zones[i] > 0) s[static_cast<int>(zones[i])] += sb[i] * nFK[i];
        for (const auto& [zone, n] : cells) {
            s[zone] -= (soilCells.count(zone) ? soilCells.at(zone) : 0.0) * deficit.at(zone).at(h);
            if (b.delayedBaseFlow) s[zone] += n * delayed.at(zone).at(h) * qbbStore;
        }
        return s;
    };
    for (const auto& [zone, n] : cells) {
        (void)n;
        const bool written = deficit.count(zone) && baseflow.count(zone) &&
                             deficit.at(zone).size() >= static_cast<size_t>(hours) &&
                             baseflow.at(zone).size() >= static_cast<size_t>(hours) &&
                             (!b.delayedBaseFlow || (delayed.count(zone) && delayed.at(zone).size() >= static_cast<size_t>(hours)));
        if (!written) {
            b.step.missing = "a subbasin's sd.stat, qb.stat or qbb.stat";
            return b;
        }
    }
    for (int h = 1; h < hours; ++h) {
        const std::map<int, double> in = sum(h, {{"precipitation", nullptr}}),
                                    out = sum(h, {{"etr", nullptr}, {"canopy_snow_sublimation", nullptr},
                                                  {"qd", nullptr}, {"qi", nullptr}}),
                                    now = stored(h), before = stored(h - 1);
        if (in.empty() || out.empty() || now.empty() || before.empty()) return b;
        for (const auto& [zone, n] : cells) {
            double r = in.at(zone) - out.at(zone) - n * baseflow.at(zone).at(h) - (now.at(zone) - before.at(zone));
            // m3 into the ponds of the fixture's cells of 100 m, in mm
            if (zone == lakeZone && static_cast<size_t>(h) < lake.size())
                r += lake[static_cast<size_t>(h)] / 1.0e4 * 1000.0;
            b.step.precipitation += in.at(zone);
            if (std::fabs(r) > b.step.largest) {
                b.step.largest = std::fabs(r);
                b.step.where = "subbasin " + std::to_string(zone) + " hour " + std::to_string(h);
            }
        }
    }
    return b;
}

// The books of a cell of a lake no reservoir gathers, per step: the
// precipitation on it less its evapotranspiration (from its pond and its
// canopy) and its canopy snow's sublimation is what its pond, its canopy and
// its snow gained; the lake's water goes nowhere else. With the pond the
// cell holds at the end of hour `hour`.
struct LakeCellBooks {
    double largest = 0.0;
    std::string where;
    double pond = 0.0;
    std::string missing;
};

LakeCellBooks lake_cell_books(const TempDir& dir, int hours, size_t cell, int hour) {
    LakeCellBooks b;
    const auto value = [&](const char* stem, int h) {
        const std::vector<double> g = step_grid(dir, stem, h);
        if (cell >= g.size() && b.missing.empty()) b.missing = std::string(stem) + " of hour " + std::to_string(h);
        return cell < g.size() ? g[cell] : 0.0;
    };
    const auto stored = [&](int h) {
        double s = 0.0;
        for (const char* stem : {"pond", "snow_storage", "interception_storage", "canopy_snow_load"})
            s += value(stem, h);
        return s;
    };
    for (int h = 1; h < hours; ++h) {
        const double r = value("precipitation", h) - value("etr", h) - value("canopy_snow_sublimation", h) -
                         (stored(h) - stored(h - 1));
        if (std::fabs(r) > b.largest) {
            b.largest = std::fabs(r);
            b.where = "hour " + std::to_string(h);
        }
    }
    b.pond = value("pond", hour);
    return b;
}

// The TOPMODEL build's statistics keep five decimals: the mean deficit and
// the base flow of a subbasin of four cells, at both ends of a step, round
// by up to 6e-5 mm (measured 4e-5). The delayed base flow's store is 99.5
// times its rounded statistic: up to 4e-3 mm a step over four cells
// (measured 3.3e-3). Without the store the books of the fixture's first
// day would miss 0.1 mm an hour of each cell's recharge.
constexpr double kTopmodelStepTolerance = 1e-4;
constexpr double kTopmodelStepToleranceWithQbb = 5e-3;

// The constants of a glacier's three runoff storages (static_glacier, dynamic_glacier), hours.
constexpr double kGlacierStorageHours[3] = {24.0, 48.0, 12.0};  // ice, firn, snow

// The books of the subbasins of a glacier, per step, summed over the cells:
// each cell's part without glacier (1 - g) keeps the land's books of
// water_books; its glacier part g those of the snow on the glacier, with the
// precipitation in, that snow's evaporation and its outflow out, its solid
// and liquid water and the dynamic glacier's firn stored (a static glacier
// has no snow of its own: the cell's lies on it, and its firn is, as its
// ice, without end). The melt of the ice is an input
// (water from the glacier's ice, which no grid holds) and, with the melt of
// the firn and the snow's outflow, leaves in the same step into the glacier's
// three runoff storages. Those keep books of their own over the run, per
// subbasin: what the melt grids put in is what the statistic of the
// glacier's runoff gave the rivers plus what they hold at the end (the state
// file). Data assimilation at `assimilatedHour` is an input of both parts:
// the observed total less the snow each held before.
struct GlacierBooks {
    Books step;
    double runoffResidual = 0.0;  // the runoff storages, mm over a subbasin, the largest
    std::string runoffWhere;
    double ice = 0.0, firn = 0.0, snowOutflow = 0.0;  // mm over the cells, the run's
    // mm of the glacier's snow run off over the run, a cell's mean: of the cells wholly glacierized, and in part
    double outflowOfWholeCells = 0.0, outflowOfPartCells = 0.0;
    double assimilated = 0.0;                         // mm over the cells (absolute)
};

// The step's books close as the land's do (measured at most 2.7e-8 mm over a
// subbasin and step in the glacier rows). The runoff storages' books take the
// glacier's runoff from its statistic of five decimals: half a unit in each of
// the 48 rows, 2.4e-4 mm (measured 7e-6 to 3.4e-5 mm, of 27 to 1790 mm put in).
constexpr double kGlacierBooksTolerance = kBooksTolerance;
constexpr double kGlacierRunoffTolerance = 2.4e-4;

GlacierBooks glacier_books(const TempDir& dir, int hours, bool snowTotalAtTheEnd, int assimilatedHour, bool dynamic) {
    GlacierBooks b;
    const std::vector<double> zones = ascii_grid_values(read_file(dir.file("zones.asc")));
    // the glacier's part of each cell (glacier_fractions, static_glacier_codes)
    std::vector<double> share = ascii_grid_values(read_file(dir.file("glacier_fraction.asc")));
    for (double& f : share) f = std::clamp(f, 0.0, 1.0);
    if (share.size() != zones.size()) b.step.missing = "glacier_fraction.asc";
    share.resize(zones.size(), 0.0);
    // per cell at the end of step h: the grid, empty when it was not written
    const auto cells = [&](const char* stem, int h) {
        std::vector<double> v = step_grid(dir, stem, h);
        if (v.size() != zones.size()) {
            if (b.step.missing.empty()) b.step.missing = std::string(stem) + " of hour " + std::to_string(h);
            v.assign(zones.size(), 0.0);
        }
        return v;
    };
    const auto optional = [&](const char* stem, int h) {
        std::vector<double> v = step_grid(dir, stem, h);
        if (v.size() != zones.size()) v.assign(zones.size(), 0.0);
        return v;
    };
    // the snow cover (after its evaporation), the stores of the part without
    // glacier and of the glacier part
    const auto snowStore = [&](int h) {
        std::vector<double> s = cells("snow_storage", h);
        if (!snowTotalAtTheEnd) {
            const std::vector<double> evaporated = cells("snow_evaporation", h);
            for (size_t i = 0; i < s.size(); ++i) s[i] -= evaporated[i];
        }
        return s;
    };
    const auto land = [&](int h) {
        std::vector<double> s = cells("sb1", h);
        const std::vector<double> snow = cells("snow_storage", h), evaporated = cells("snow_evaporation", h),
                                  intercepted = cells("interception_storage", h),
                                  canopy = optional("canopy_snow_load", h), pond = optional("pond", h);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += snow[i] - (snowTotalAtTheEnd ? 0.0 : evaporated[i]) + intercepted[i] + canopy[i] + pond[i];
        return s;
    };
    // the snow and the firn of the glacier part: the firn's total is level 0 of
    // its stack, dated by three digits of the hour; a static glacier's snow is the cell's
    const auto onGlacier = [&](int h) {
        if (!dynamic) return snowStore(h);
        std::vector<double> s = cells("glacier_solid", h);
        const std::vector<double> liquid = cells("glacier_liquid", h);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "wefi_200001%02d.%03d", 1 + h / 24, h % 24);
        const std::vector<double> stack =
            file_exists(dir.file(stamp)) ? apptest::binary_grid_cells(dir.file(stamp)) : std::vector<double>{};
        const size_t levels = zones.empty() ? 0 : stack.size() / zones.size();
        if (levels < 2 || stack.size() != levels * zones.size()) {
            if (b.step.missing.empty()) b.step.missing = std::string(stamp);
            return s;
        }
        for (size_t i = 0; i < s.size(); ++i) s[i] += liquid[i] + (zones[i] > 0 ? stack[i * levels] : 0.0);
        return s;
    };
    const std::vector<double> observed =
        assimilatedHour > 0 ? ascii_grid_values(read_file(dir.file("observed_snow.asc"))) : std::vector<double>{};
    std::map<int, double> intoStorages, cellCount, glacierized;  // mm and cells summed over the subbasin
    double wholeCells = 0.0, partCells = 0.0;
    for (size_t i = 0; i < zones.size(); ++i)
        if (zones[i] > 0) {
            cellCount[static_cast<int>(zones[i])] += 1.0;
            glacierized[static_cast<int>(zones[i])] += share[i];
            wholeCells += share[i] >= 1.0 ? 1.0 : 0.0;
            partCells += share[i] > 0.0 && share[i] < 1.0 ? 1.0 : 0.0;
        }
    for (int h = 0; h < hours; ++h) {
        const std::vector<double> ice = cells("ice", h), firn = cells("firn", h),
                                  outflow = cells(dynamic ? "glacier_melt" : "snow_outflow", h);
        for (size_t i = 0; i < zones.size(); ++i)
            if (zones[i] > 0) {
                intoStorages[static_cast<int>(zones[i])] += share[i] * (ice[i] + firn[i] + outflow[i]);
                b.ice += share[i] * ice[i];
                if (share[i] >= 1.0 && wholeCells > 0.0) b.outflowOfWholeCells += outflow[i] / wholeCells;
                if (share[i] > 0.0 && share[i] < 1.0) b.outflowOfPartCells += outflow[i] / partCells;
                b.firn += share[i] * firn[i];
                b.snowOutflow += share[i] * outflow[i];
            }
        if (h == 0) continue;  // the stores the books start from
        const std::vector<double> P = cells("precipitation", h), etr = cells("etr", h), qd = cells("qd", h),
                                  qi = cells("qi", h), deltagw = cells("deltagw", h),
                                  sublimated = optional("canopy_snow_sublimation", h),
                                  evaporated = cells(dynamic ? "glacier_evaporation" : "snow_evaporation", h),
                                  now = land(h), before = land(h - 1),
                                  nowOn = onGlacier(h), beforeOn = onGlacier(h - 1);
        const std::vector<double> solidBefore = optional("glacier_solid", h - 1),
                                  liquidBefore = optional("glacier_liquid", h - 1);
        const std::vector<double> snowBefore = snowStore(h - 1);
        std::map<int, double> residual;
        for (size_t i = 0; i < zones.size(); ++i) {
            if (!(zones[i] > 0)) continue;
            const double g = share[i];
            double soil = P[i] - etr[i] - sublimated[i] - qd[i] - qi[i] - deltagw[i] - (now[i] - before[i]);
            double glacier = P[i] + ice[i] + (dynamic ? 0.0 : firn[i]) - evaporated[i] -
                             (ice[i] + firn[i] + outflow[i]) - (nowOn[i] - beforeOn[i]);
            if (h == assimilatedHour && observed.size() == zones.size()) {
                const double onBefore = solidBefore[i] + liquidBefore[i];
                const double set = (1.0 - g) * (observed[i] - snowBefore[i]) + g * (observed[i] - onBefore);
                soil += observed[i] - snowBefore[i];
                glacier += observed[i] - onBefore;
                b.assimilated += std::fabs(set);
            }
            residual[static_cast<int>(zones[i])] += (1.0 - g) * soil + g * glacier;
            b.step.precipitation += P[i];
        }
        for (const auto& [zone, r] : residual)
            if (std::fabs(r) > b.step.largest) {
                b.step.largest = std::fabs(r);
                b.step.where = "subbasin " + std::to_string(zone) + " hour " + std::to_string(h);
            }
    }
    const std::map<int, std::vector<double>> runoff = statistic_columns(dir, "qglac.stat");
    const std::vector<std::array<double, 3>> storages =
        chaintest::glacier_runoff_storages(read_file(dir.file("storage.txt_0")), static_cast<int>(cellCount.size()));
    for (const auto& [zone, n] : cellCount) {
        double given = 0.0, held = 0.0;
        if (runoff.count(zone)) {
            EXPECT_EQ(runoff.at(zone).size(), static_cast<size_t>(hours)) << "qglac.stat of subbasin " << zone;
            for (double q : runoff.at(zone)) given += q;
        }
        for (int j = 0; j < 3; ++j) {
            const double x = std::exp(-1.0 / kGlacierStorageHours[j]);
            held += x / (1.0 - x) * storages[static_cast<size_t>(zone - 1)][static_cast<size_t>(j)] *
                    glacierized[zone] / n;
        }
        const double r = intoStorages[zone] / n - given - held;
        if (std::fabs(r) >= b.runoffResidual) {
            b.runoffResidual = std::fabs(r);
            b.runoffWhere = "subbasin " + std::to_string(zone) + ": in " + std::to_string(intoStorages[zone] / n) +
                            " mm, to the rivers " + std::to_string(given) + " mm, held " + std::to_string(held) +
                            " mm";
        }
    }
    return b;
}

class MethodRun : public ::testing::TestWithParam<MethodRow> {};

TEST_P(MethodRun, EndsCleanlyWritesNoNanClosesItsBooksAndChains) {
    const MethodRow& row = GetParam();
    TempDir whole, chain;
    for (const TempDir* d : {&whole, &chain}) {
        apptest::copy_test_case(*d, row.fixture);
        chaintest::write_chain_weather(*d);
        if (row.topmodel) topmodel_every_step(*d);
        else write_every_step(*d);
        for (const Edit& e : row.edits) e(*d);
    }
    const std::string base = read_file(whole.file("run.ctl"));
    const std::set<std::string> inputs = apptest::files_in(whole.path());
    chaintest::write_chain_control(whole, base, 0, kRunHours, true);
    // The unbroken run under strace: every file it opens in its folder is
    // opened as the run's own (tests/support/open_trace.h). Not under the
    // sanitizers: LeakSanitizer stops the threads by ptrace at the end, which
    // strace holds already. No row writes a netCDF file, so the opens alone
    // are traced: the renames of the grids written every step doubled the
    // stops and find no fault.
    const std::string noTrace = apptest::kSanitized ? std::string() : why_strace_cannot_trace();
    TempDir traced;
    const std::string trace = apptest::kSanitized || !noTrace.empty() ? std::string() : traced.file("run.trace");
    // chaintest::run_chain_link's command
    const std::vector<std::string> link = {"/usr/bin/env", "OMP_NUM_THREADS=1", program_path(row.program), "run.ctl"};
    const RunResult r = trace.empty() ? chaintest::run_chain_link(row.program, whole)
                                      : run_program(traced_command(trace, link, TracedCalls::kOpens), whole.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(unclaimed_file_warnings(r.output), std::vector<std::string>{});
    if (!trace.empty()) {
        EXPECT_EQ(raw_opens(read_file(trace), whole.path()), std::vector<std::string>{});
    }

    EXPECT_EQ(files_not_finite(whole, inputs), std::vector<std::string>{});

    if (row.topmodel) {
        const TopmodelBooks b = topmodel_books(whole, kRunHours, row.lakeZone);
        EXPECT_EQ(b.step.missing, "");
        EXPECT_GT(b.step.precipitation, 10.0) << "mm of precipitation over the cells";
        EXPECT_LE(b.step.largest, b.delayedBaseFlow ? kTopmodelStepToleranceWithQbb : kTopmodelStepTolerance)
            << b.step.where;
        if (row.pondWithoutReservoir >= 0) {
            const LakeCellBooks c =
                lake_cell_books(whole, kRunHours, static_cast<size_t>(row.pondWithoutReservoir), row.seam - 1);
            EXPECT_EQ(c.missing, "");
            EXPECT_LE(c.largest, kBooksTolerance) << c.where;
            EXPECT_GT(c.pond, 0.5) << "mm in the pond as the chain's second run begins";
        }
    } else if (row.aquiferLayers > 0) {
        const AquiferBooks b = aquifer_books(whole, kRunHours, row.aquiferLayers);
        EXPECT_EQ(b.land.missing, "");
        EXPECT_GT(b.land.precipitation, 10.0) << "mm of precipitation over the cells";
        EXPECT_LE(b.land.largest, kBooksTolerance) << b.land.where;
        EXPECT_GT(b.moved, 1.0) << "mm layer 1's cells gave up or took over the run";
        if (row.aquiferLayers > 1) {
            EXPECT_GT(b.given, 10.0) << "mm layer 1 gave up over the run";
        }
        EXPECT_LE(b.aquifer, kBooksTolerance) << b.aquiferWhere;
        if (row.aquiferLayers > 2) {
            EXPECT_GT(b.leaked, 1.0) << "mm the bottom layer exchanged";
            EXPECT_LE(b.leakage, kBooksTolerance) << b.leakageWhere;
        }
    } else if (row.glacier) {
        const GlacierBooks b =
            glacier_books(whole, kRunHours, row.snowTotalAtTheEnd, row.assimilatedHour, row.glacier > 10);
        EXPECT_EQ(b.step.missing, "");
        EXPECT_GT(b.step.precipitation, 10.0) << "mm of precipitation over the cells";
        // the firn gives its last in the first warm hours; the ice then melts where no snow lies on
        // it, which the snow set at noon keeps from melting in the assimilation's row
        EXPECT_GT(b.firn, 0.5) << "mm of firn melt over the cells";
        if (row.assimilatedHour == 0) {
            EXPECT_GT(b.ice, 1.0) << "mm of ice melt over the cells";
        }
        // the snow's climate over a cell wholly glacierized, which has no canopy, is the air's: its
        // snow runs off as on the cells glacierized in part (not a fifth of it, kept at 0 degrees)
        EXPECT_GT(b.outflowOfWholeCells, 0.5 * b.outflowOfPartCells)
            << "mm of the glacier's snow run off, a cell's mean, from the cells glacierized wholly and in part";
        EXPECT_GT(b.outflowOfWholeCells, 10.0);
        EXPECT_GT(b.snowOutflow, 1.0) << "mm of the glacier's snow run off over the cells";
        if (row.assimilatedHour > 0) {
            EXPECT_GT(b.assimilated, 1.0) << "mm the assimilation set or took";
        }
        EXPECT_LE(b.step.largest, kGlacierBooksTolerance) << b.step.where;
        EXPECT_LE(b.runoffResidual, kGlacierRunoffTolerance) << b.runoffWhere;
    } else {
        const Books b = water_books(whole, kRunHours, row.snowTotalAtTheEnd, row.lakeZone);
        EXPECT_EQ(b.missing, "");
        EXPECT_GT(b.precipitation, 10.0) << "mm of precipitation over the cells";
        // A lake's exchange comes from its table's six digits: half a unit of
        // the last of Qin and of Qout (below 100 m3 in the winter rows) is
        // 5e-5 m3 each, 1e-5 mm over the lake's cell of 100 m.
        const double rounding = row.lakeZone > 0 ? lake_exchange_rounding(whole.file("reservoir_1.txt")) : 0.0;
        EXPECT_LE(b.largest, kBooksTolerance + rounding) << b.where;
    }

    for (const std::string& file : row.reservoirs) {
        const ReservoirBooks b = reservoir_books(whole.file(file));
        EXPECT_EQ(b.rows, static_cast<size_t>(kRunHours)) << file;
        EXPECT_GT(b.moved, 1.0) << file << ": m3 in and out";
        // the file keeps six digits
        EXPECT_LE(b.largest, 2e-5) << file << " " << b.where;
        // the open lake's cell of 100 m x 100 m loses more than 0.5 mm to the air in two days
        if (row.lakeEvaporates && file == "reservoir_1.txt") {
            EXPECT_GT(b.evaporated, 5.0) << file << ": m3 of ETR";
        }
    }

    if (row.seam > 0) {
        EXPECT_EQ(chaintest::chain_differences(row.program, whole, chain, base, inputs, {row.seam}, true, 0,
                                               kRunHours),
                  std::vector<std::string>{});
    }
    if (!noTrace.empty()) GTEST_SKIP() << "the rest was checked, not the files the run opened: " << noTrace;
}

std::vector<MethodRow> method_rows() {
    std::vector<MethodRow> t;
    for (int m = 1; m <= 14; ++m) {
        t.push_back({"Snow" + std::to_string(m), {snow_method(m)}});
        t.back().snowTotalAtTheEnd = m == 5 || m == 6 || m == 7 || m == 8 || m == 9 || m == 11 || m == 12 || m == 14;
    }
    for (int m : {1, 2, 11, 12, 22, 31, 32}) {
        MethodRow row{"Interception" + std::to_string(m), {interception_method(m)}};
        // the canopy's energy balance takes the snow surface's temperature of the energy-balance snow methods
        if (m > 30) {
            row.edits.push_back(snow_method(5));
            row.snowTotalAtTheEnd = true;
        }
        t.push_back(row);
    }
    for (int m : {2, 3, 4}) t.push_back({"Evapotranspiration" + std::to_string(m), {evapotranspiration_method(m)}});
    for (int m : {3, 4}) t.push_back({"RadiationCorrection" + std::to_string(m), {radiation_correction(m)}});
    for (int m : {2, 3, 5, 6, 8, 9, 10, 12})
        t.push_back({"Interpolation" + std::to_string(m), {temperature_interpolation(m)}});
    t.push_back({"SoilMethod3", {soil_item(3, "3"), dynamic_time_step}});
    t.push_back({"SurfaceWaterInteraction1", {soil_item(4, "1")}});
    t.push_back({"Ponding0", {soil_item(5, "0")}});
    t.push_back({"Drainage1", {soil_item(6, "1"), [](const TempDir& d) {
                                    add_standard_grid(d, "drainage_depth", "0.8");
                                    add_standard_grid(d, "drainage_distance", "10");
                                }}});
    t.push_back({"ClayLayer1",
                 {soil_item(7, "1"), [](const TempDir& d) { add_standard_grid(d, "clay_depth", "0.6"); }}});
    t.push_back({"PermafrostInTheSoil", {permafrost}});
    for (int m : {1, 2, 101, 102}) {
        t.push_back({"Glacier" + std::to_string(m), {static_glacier(m), static_glacier_codes, glacier_thaw(6.0)}});
        t.back().glacier = 1;
    }
    for (int m : {1, 2}) {
        t.push_back({"Glacier" + std::to_string(m) + "InPartOfTheCells",
                     {static_glacier(m), static_glacier_in_part_of_cells, glacier_thaw(6.0)}});
        t.back().glacier = 1;
    }
    for (int m : {11, 12, 13}) {
        t.push_back({"Glacier" + std::to_string(m),
                     {dynamic_glacier(m), glacier_fractions, glacier_every_step, glacier_thaw(6.0)}});
        t.back().glacier = 11;
    }
    // method 13 melts the glacier's snow by the snow model's method: its energy balance, whose
    // snow lasts longer on the glacier
    t.push_back({"Glacier13EnergyBalanceSnow",
                 {snow_method(5), dynamic_glacier(13), glacier_fractions, glacier_every_step, glacier_thaw(12.0)}});
    t.back().glacier = 11;
    t.back().snowTotalAtTheEnd = true;
    for (int m : {0, 1, 10, 11, 12}) t.push_back({"HeatTransfer" + std::to_string(m), {heat_transfer(m)}});
    for (int m : {1, 2, 3, 4, 5})
        t.push_back({"SurfaceRouting" + std::to_string(m),
                     {flows("[SurfaceRoutingModel]", 3, std::to_string(m)), groundwater_off}});
    // the solver's switches on the soil columns' own layer
    for (const auto& [name, item, value] : {std::tuple<const char*, int, const char*>{"GroundwaterMethod2", 3, "2"},
                                            {"GroundwaterTimeWeightHalf", 6, "0.5"},
                                            {"GroundwaterFixedSor", 7, "1.3"},
                                            {"GroundwaterOneLayer", 0, ""}}) {
        t.push_back({name, {flows("[groundwater_flow]", item, value), one_aquifer_layer}});
        t.back().aquiferLayers = 1;
    }
    for (int m : {2, 4}) {
        t.push_back({"IrrigationMethod" + std::to_string(m),
                     {flows(), one_aquifer_layer, [m](const TempDir& d) {
                          chaintest::switch_on_irrigation(d, m == 2 ? 3 : 4);
                          set_write_code(d, "irrig.asc", 2);
                      }}});
        t.back().aquiferLayers = 1;
    }
    // The TOPMODEL build: its soil methods and the infiltration model off.
    for (const auto& [name, section, item, value] :
         {std::tuple<const char*, const char*, int, const char*>{"TopmodelSoil1", "[soil_model]", 3, "1"},
          {"TopmodelSoil2", "[soil_model]", 3, "2"},
          {"TopmodelInfiltrationOff", "[infiltration_model]", 1, "0"}}) {
        const std::string sec = section, val = value;
        const int n = item;
        t.push_back({name, {[sec, n, val](const TempDir& d) { set_item(d, sec, n, val); }}});
        t.back().program = "tarnuvco64";
        t.back().fixture = "topmodel_chain";
        t.back().topmodel = true;
    }
    // The TOPMODEL build's energy-balance snow, alone and under the canopy's
    // energy balance, and a lake of its cells in summer: the lower cell
    // floods, the upper stays dry and gives the lake its rain.
    {
        const auto topmodel = [&t](const std::string& name, std::vector<Edit> edits) {
            t.push_back({name, std::move(edits)});
            t.back().program = "tarnuvco64";
            t.back().fixture = "topmodel_chain";
            t.back().topmodel = true;
        };
        for (int m : {5, 11}) topmodel("TopmodelSnow" + std::to_string(m), {snow_method(m)});
        for (int m : {31, 32})
            topmodel("TopmodelInterception" + std::to_string(m), {interception_method(m), snow_method(5)});
        topmodel("TopmodelLakeSummer", {lake(1), topmodel_lake_grids,
                                        routing_set_up("", reservoir(1, "0", "280"), seasonal_rule(1)),
                                        summer_weather});
        t.back().reservoirs = {"reservoir_1.txt"};
        t.back().lakeZone = 2;
        t.back().lakeEvaporates = true;
        // the same with a lake of code 2 no reservoir gathers: its pond goes on over the seam
        topmodel("TopmodelLakeWithoutReservoirSummer",
                 {lake(1), lake_without_reservoir, topmodel_lake_grids,
                  routing_set_up("", reservoir(1, "0", "280"), seasonal_rule(1)), summer_weather});
        t.back().reservoirs = {"reservoir_1.txt"};
        t.back().lakeZone = 2;
        t.back().lakeEvaporates = true;
        t.back().pondWithoutReservoir = 0;
    }
    for (int m : {1, 2})
        t.push_back({"SiltingUp" + std::to_string(m), {flows(), groundwater_off, silting_up(m)}});
    // The channel routing's elements: its books are the example's (balance.py)
    t.push_back({"RoutingSumtrib", {routing_elements("SUMTRIB", false)}});
    t.push_back({"RoutingInflowZL", {routing_elements("OL", true)}});
    // Reservoirs, lakes and abstractions in the channel routing: the books of
    // each reservoir (its file's rows) besides those of the land.
    {
        const std::string rule1 = seasonal_rule(1);
        const auto add = [&t](const std::string& name, std::vector<Edit> edits, std::vector<std::string> files) {
            t.push_back({name, std::move(edits)});
            t.back().reservoirs = std::move(files);
        };
        add("ReservoirSeasonalRule", {routing_set_up("", reservoir(1, "1000"), rule1)}, {"reservoir_1.txt"});
        add("ReservoirAbstractionExtern",
            {routing_set_up("", reservoir(1, "1000") + "  AL 1 (modus = extern abstraction_1.txt 0 0.5 0.01 m3/s)\n",
                            rule1)},
            {"reservoir_1.txt"});
        add("AbstractionFromFile",
            {write_abstraction_table,
             routing_set_up("", "  AL 1 (modus = from_file input_file = abstraction_table.txt column = 1 output = "
                                "abstraction_1.txt)\n", "")},
            {});
        add("AbstractionExternWithRule",
            {routing_set_up("", "  AL 1 (modus = extern_with_rule abstraction_1.txt)\n", abstraction_rule(1))}, {});
        const std::string zl = "  ZL 1 (modus = intern " + std::string(kChannel).substr(1) + "\n";
        add("AbstractionIntern",
            {routing_set_up("  AL 1 (modus = intern 0 0.5 100 mm)\n", zl, "")}, {});
        add("AbstractionInternWithRule",
            {routing_set_up("  AL 1 (modus = intern_with_rule)\n", zl, abstraction_rule(1))}, {});
        add("AbstractionInternWithRuleFromReservoir",
            {routing_set_up(reservoir(1, "1000") + "  AL 1 (modus = intern_with_rule_from_reservoir)\n", zl,
                            rule1 + abstraction_rule(1))},
            {"reservoir_1.txt"});
        add("AbstractionInternFromFileFromReservoir",
            {write_abstraction_table,
             routing_set_up(reservoir(1, "1000") + "  AL 1 (modus = intern 0 0.5 100 mm)\n"
                                                   "  AL 2 (modus = intern_from_file_from_reservoir "
                                                   "externalAbstractionFile = abstraction_table.txt 1 "
                                                   "replaced_Abstractions = { 1 })\n",
                            zl, rule1)},
            {"reservoir_1.txt"});
        add("ReservoirHydraulicConnection",
            {routing_set_up(reservoir(1, "1000", "300"), reservoir(2, "2000", "299"),
                            "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\nTargetReservoir = 2; "
                            "ChannelWidth = 3; ChannelBottom = 298; ChannelLength = 200; RoughnessCoeff = 30;\n}\n\n" +
                                seasonal_rule(2))},
            {"reservoir_1.txt", "reservoir_2.txt"});
        for (int init : {1, 2}) {
            add("LakeInit" + std::to_string(init), {lake(init), routing_set_up("", reservoir(1, "0", "280"), rule1)},
                {"reservoir_1.txt"});
            // the lake's routing puts its inflow into its cells' ponds
            t.back().lakeZone = 2;
        }
        // the lake free of snow, evaporating from its open pond
        add("LakeInit1Summer", {lake(1), routing_set_up("", reservoir(1, "0", "280"), rule1), summer_weather},
            {"reservoir_1.txt"});
        t.back().lakeZone = 2;
        t.back().lakeEvaporates = true;
        // each run's fit to the observed discharge covers its own hours, as documented: the chain
        // compares the routed rows
        add("RoutingObservedDischarge", {observed_discharge}, {});
    }
    // Without the split the observed total is set alone, and the snow model sums
    // it anew from its solid and liquid parts: no water is put in, the books
    // close in every step. With the split and the glacier's weights the observed
    // total is set on both parts of the cell: an input of the books.
    t.push_back({"AssimilationWithoutSplit", {snow_assimilation(false, false)}});
    t.push_back({"AssimilationSplitWithGlacierWeights",
                 {dynamic_glacier(11), glacier_fractions, glacier_every_step, glacier_thaw(6.0),
                  snow_assimilation(true, true)}});
    t.back().glacier = 11;
    t.back().assimilatedHour = 12;
    t.push_back({"ArcVeg", {heat_transfer(1), arcveg}});
    t.push_back({"ArcVegNoFractions", {heat_transfer(1), arcveg, no_arcveg_fractions}});
    t.push_back({"GroundwaterTwoLayers", {flows(), wells(2, "-2e-8"), aquifer_grids_every_step(2)}});
    for (MethodRow& row : t)  // the sanitizers' sample: a row of each kind of set-up
        for (const char* name : {"Snow1", "Snow8", "Interception31", "SurfaceRouting2", "IrrigationMethod2",
                                 "TopmodelSoil1", "TopmodelLakeSummer"})
            row.sample = row.sample || row.name == name;
    t.back().aquiferLayers = 2;
    t.push_back(
        {"GroundwaterThreeLayers", {flows(), three_aquifer_layers, wells(3, "-2e-8"), aquifer_grids_every_step(3)}});
    t.back().aquiferLayers = 3;
    // the row-wise solver drains the layers by their own coefficients
    t.push_back({"GroundwaterMethod2ThreeLayers",
                 {flows("[groundwater_flow]", 3, "2"), three_aquifer_layers, wells(2, "-2e-8"),
                  aquifer_grids_every_step(3)}});
    t.back().aquiferLayers = 3;
    t.push_back({"GroundwaterRiverExchange", {flows(), river_exchange, aquifer_grids_every_step(2)}});
    t.back().aquiferLayers = 2;
    return t;
}

// The Release pass runs every row; the sanitizers a sample. The rows they
// leave out are not made at all: a test program under them takes a fifth of
// a second to start and to check its leaks, even for a test it skips.
std::vector<MethodRow> rows_of_this_pass() {
    std::vector<MethodRow> rows = method_rows();
    if (apptest::kSanitized)
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const MethodRow& r) { return !r.sample; }), rows.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodRun, ::testing::ValuesIn(rows_of_this_pass()),
                         [](const ::testing::TestParamInfo<MethodRow>& i) { return i.param.name; });

// ArcVeg's side-by-side layers stand on their fractions relative to their
// sum, in the interception and in the evapotranspiration alike: fractions
// scaled by any factor give the run of the fractions as given, every file
// byte for byte (the scaled weights are the given ones to the last bit here).
// The evapotranspiration once took the fractions as they stood: twice the
// fractions asked twice the potential evapotranspiration of the cell.
TEST(ArcVegShares, FractionsScaledByAnyFactorGiveTheRunOfTheirShares) {
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the full runs of ArcVeg";
    const auto run = [](TempDir& d, const std::string& fractions) {
        apptest::copy_test_case(d, "varivazu_chain");
        chaintest::write_chain_weather(d);
        write_every_step(d);
        heat_transfer(1)(d);
        arcveg(d);
        const std::string from = "ArcVeg_Initial_Fractions = 0.4, 0.2, 0.2, 0.1, 0.1; ";
        for (int n = 0; n < 2 && fractions != from; ++n) apptest::replace_text(d.file("run.ctl"), from, fractions);
        const std::set<std::string> inputs = apptest::files_in(d.path());
        chaintest::write_chain_control(d, read_file(d.file("run.ctl")), 0, kRunHours, true);
        const RunResult r = chaintest::run_chain_link("tarnuvzo64", d);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return inputs;
    };
    TempDir given;
    const std::set<std::string> inputs = run(given, "ArcVeg_Initial_Fractions = 0.4, 0.2, 0.2, 0.1, 0.1; ");
    double etr = 0.0;
    const std::vector<double> zones = ascii_grid_values(read_file(given.file("zones.asc")));
    for (int h = 1; h < kRunHours; ++h) {
        const std::vector<double> g = step_grid(given, "etr", h);
        for (size_t i = 0; i < g.size() && i < zones.size(); ++i)
            if (zones[i] > 0) etr += g[i];
    }
    EXPECT_GT(etr, 1.0) << "mm the cells evaporate";
    for (const auto& [what, fractions] :
         {std::pair<const char*, const char*>{"twice", "ArcVeg_Initial_Fractions = 0.8, 0.4, 0.4, 0.2, 0.2; "},
          {"half", "ArcVeg_Initial_Fractions = 0.2, 0.1, 0.1, 0.05, 0.05; "}}) {
        SCOPED_TRACE(what);
        TempDir scaled;
        run(scaled, fractions);
        std::vector<std::string> differing;
        // the control text and the fractions as read differ, and the run's diagnostics
        const auto own = [](const std::string& name) {
            return name.rfind("run.ctl", 0) == 0 || name == "Tarnu_Diag.xml" ||
                   (name.size() > 7 && name.compare(name.size() - 7, 7, ".filled") == 0);
        };
        for (const std::string& name : apptest::files_in(given.path()))
            if (!inputs.count(name) && !own(name) &&
                (!file_exists(scaled.file(name)) || read_file(scaled.file(name)) != read_file(given.file(name))))
                differing.push_back(name);
        EXPECT_EQ(differing, std::vector<std::string>{});
    }
}

// The levels of the Upper Sure lake in the fixed columns of the "bafu"
// layout (a header and two lines skipped, then year, month, day, hour and
// level at columns 23, 28, 31, 34 and 40), from the example's table of the
// "tarnu" layout, each level raised by `raise` metres.
std::string bafu_levels(const std::string& tarnu, double raise) {
    std::string text = "Upper Sure lake, Esch-sur-Sure\nstation  date  level\n---\n";
    std::istringstream lines(tarnu);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        int year, month, day, hour;
        double level;
        if (!(words >> year >> month >> day >> hour >> level) || year < 1900) continue;
        char row[80];
        std::snprintf(row, sizeof row, "%-22s%04d %02d %02d %02d    %-10.3f", "Esch-sur-Sure", year, month, day, hour,
                      level + raise);
        text += std::string(row) + "\n";
    }
    return text;
}

// Data assimilation of the lake's level from the "bafu" layout: three days
// of the example's TOPMODEL run (a level set at noon of each) give every
// output byte for byte as the run from the same levels in the "tarnu"
// layout; levels half a metre higher change them, so the rule acts.
TEST(LakeLevelAssimilation, BafuLayoutGivesTheRunOfTheTarnuLayout) {
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the example";
    TempDir tarnu, bafu, raised;
    std::map<std::string, std::string> outputs[3];
    const TempDir* dirs[] = {&tarnu, &bafu, &raised};
    for (int k = 0; k < 3; ++k) {
        const TempDir& d = *dirs[k];
        std::string text = luxtest::copy_example_with(d, "run_topmodel.ctl", "meteo", "out_topmodel",
                                                      "1\n1\n11\n2022\n24\n3\n11\n2022\n");
        ASSERT_FALSE(text.empty());
        if (k > 0) {
            const std::string from = "    format = tarnu;\n    skiprows = 1;\n";
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, from.size(), "    format = bafu;\n");
            write_file(d.file("upper_sure_levels.txt"),
                       bafu_levels(read_file(d.file("upper_sure_levels.txt")), k == 2 ? 0.5 : 0.0));
        }
        write_file(d.file("run_topmodel.ctl"), text);
        const RunResult r = run_program({program_path("tarnuvco64"), "run_topmodel.ctl"}, d.path(), "", 300);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const std::string& name : apptest::files_in(d.file("out_topmodel")))
            outputs[k][name] = read_file(d.file("out_topmodel/" + name));
    }
    ASSERT_GT(outputs[0].size(), 10u);
    std::vector<std::string> differ;
    for (const auto& [name, bytes] : outputs[0])
        if (!outputs[1].count(name) || outputs[1].at(name) != bytes) differ.push_back(name);
    EXPECT_EQ(differ, std::vector<std::string>{});
    EXPECT_EQ(outputs[1].size(), outputs[0].size());
    EXPECT_NE(outputs[2], outputs[1]) << "the levels half a metre higher";
}

}  // namespace

namespace {

// The example's routing-only run as its README gives it: make_runoff.py
// writes the runoff table and run_routing.ctl routes it through the rivers
// and the Upper Sure lake over the half-year. Both end cleanly, write the
// routed discharge and the lake's balance of every hour, and write no NaN;
// every hour the lake's change of volume is its inflow less its outflow and
// its abstraction (the terms of the step, to the six digits the file keeps),
// and over the half-year the volumes add up to those changes.
TEST(RoutingOnlyExample, RoutesTheRunoffTableThroughTheRiversAndTheLake) {
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the example";
    TempDir dir;
    const std::string text = luxtest::copy_example_with(dir, "run_routing.ctl", "meteo", "out",
                                                         "1\n1\n11\n2022\n24\n30\n4\n2023\n");
    ASSERT_FALSE(text.empty());
    write_file(dir.file("run_routing.ctl"), text);
    const RunResult made = run_program({system_python(), "make_runoff.py", "subbasins.txt", "out/Qg_routing_only.stat"},
                                       dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::set<std::string> inputs = apptest::files_in(dir.file("out"));
    const RunResult r =
        run_program({program_path("tarnuvzo64"), "-mode:routing", "run_routing.ctl"}, dir.path(), "", 300);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    constexpr size_t kSteps = 4344;  // 1 November 2022 1:00 to 30 April 2023 24:00
    const std::string routed = read_file(dir.file("out/Q_routed_routing_only.stat"));
    EXPECT_EQ(count_of(apptest::rows_after_header(routed, 3), "\n"), kSteps);
    std::istringstream lake(read_file(dir.file("out/upper_sure_lake_routing_only.txt")));
    std::string line;
    std::getline(lake, line);
    std::vector<std::string> columns;
    {
        std::istringstream words(line);
        for (std::string w; words >> w;) columns.push_back(w);
    }
    const auto column = [&](const std::string& name) {
        return static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    const size_t V = column("V[m3]"), dV = column("dV[m3]"), in = column("Qin[m3]"), out = column("Qout[m3]"),
                 abstraction = column("Abstr[m3]");
    ASSERT_LT(abstraction, columns.size()) << line;
    std::getline(lake, line);  // the reservoir's name
    std::getline(lake, line);  // the header once more
    std::vector<std::vector<double>> rows;
    while (std::getline(lake, line)) {
        std::istringstream values(line);
        std::vector<double> row;
        for (double v; values >> v;) row.push_back(v);
        if (row.size() == columns.size()) rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), kSteps);
    double changes = 0.0;
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::vector<double>& row = rows[k];
        const double scale = std::max({std::fabs(row[in]), std::fabs(row[out]), std::fabs(row[abstraction]), 1.0});
        ASSERT_NEAR(row[dV], row[in] - row[out] - row[abstraction], 2e-5 * scale) << "hour " << k + 1;
        if (k > 0) changes += row[dV];
    }
    // the volumes keep six digits: 50 m3 of rounding at each end
    EXPECT_NEAR(rows.back()[V] - rows.front()[V], changes, 100.0);
    EXPECT_GT(std::fabs(changes), 1e5) << "m3 the lake gained or lost";

    std::vector<std::string> bad;
    for (const std::string& name : apptest::files_in(dir.file("out"))) {
        if (inputs.count(name)) continue;
        const std::string bytes = read_file(dir.file("out/" + name));
        if (!is_binary(bytes) && holds_not_finite_text(bytes)) bad.push_back(name);
    }
    EXPECT_EQ(bad, std::vector<std::string>{});
}

}  // namespace

// Values that a table of rows may hold and that mean something, though a
// neighbour of theirs would be a slip: each runs as its meaning says, its
// outputs checked, and where it may hide a slip the run warns, naming the
// file and line and what it took. Never a refusal.
struct MeaningRow {
    std::string name;
    std::vector<Edit> edits;
    std::string warning;  // a text the run's console must hold (empty: none asked for)
    std::function<void(const TempDir&, const std::string& console)> check{};
    std::vector<std::string> reservoirs{};  // the reservoirs' files whose books close
};

void PrintTo(const MeaningRow& r, std::ostream* os) { *os << r.name; }

class MeaningfulValue : public ::testing::TestWithParam<MeaningRow> {};

TEST_P(MeaningfulValue, RunsAsItsMeaningSaysAndWarnsWhereItMayHideASlip) {
    const MeaningRow& row = GetParam();
    TempDir dir;
    apptest::copy_test_case(dir, "varivazu_chain");
    chaintest::write_chain_weather(dir);
    write_every_step(dir);
    chaintest::write_chain_control(dir, read_file(dir.file("run.ctl")), 0, kRunHours, true);
    for (const Edit& e : row.edits) e(dir);
    // What the edits wrote is input too (a "nan" in it is the row's subject).
    const std::set<std::string> inputs = apptest::files_in(dir.path());
    const RunResult r = chaintest::run_chain_link("tarnuvzo64", dir);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    if (!row.warning.empty()) {
        EXPECT_TRUE(apptest::contains(r.output, row.warning)) << r.output;
    }
    EXPECT_EQ(files_not_finite(dir, inputs), std::vector<std::string>{});
    const Books b = water_books(dir, kRunHours, false, 0);
    EXPECT_EQ(b.missing, "");
    EXPECT_LE(b.largest, kBooksTolerance) << b.where;
    for (const std::string& file : row.reservoirs) {
        const ReservoirBooks rb = reservoir_books(dir.file(file));
        EXPECT_EQ(rb.rows, static_cast<size_t>(kRunHours)) << file;
        EXPECT_LE(rb.largest, 2e-5) << file << " " << rb.where;
    }
    if (row.check) row.check(dir, r.output);
}

std::vector<MeaningRow> meaning_rows() {
    std::vector<MeaningRow> t;

    // ---- the channel routing's tables: channels, reservoirs, abstractions and their rules
    {
        // The routed discharge of a run of the fixture given `edits` (the
        // same set-up as the row's own run).
        const auto routed_with = [](const std::vector<Edit>& edits) {
            TempDir d;
            apptest::copy_test_case(d, "varivazu_chain");
            chaintest::write_chain_weather(d);
            write_every_step(d);
            chaintest::write_chain_control(d, read_file(d.file("run.ctl")), 0, kRunHours, true);
            for (const Edit& e : edits) e(d);
            const RunResult r = chaintest::run_chain_link("tarnuvzo64", d);
            EXPECT_EQ(r.exitCode, 0) << r.output;
            return read_file(d.file("out/Q_routed.stat"));
        };
        // The line of the channel's table file that shows one of its values.
        const auto table_line = [](const TempDir& d, const std::string& start) {
            for (const std::string& line : lines_of(read_file(d.file("wq_table.001"))))
                if (line.rfind(start, 0) == 0) return line;
            return std::string("no line \"" + start + "\" in wq_table.001");
        };
        // The fixture's channel with one of its values written anew.
        const auto channel = [](const std::string& from, const std::string& to) -> Edit {
            std::string written = kChannel;
            written.replace(written.find(from), from.size(), to);
            return [written](const TempDir& d) {
                apptest::replace_text(d.file("run.ctl"), std::string("  OL 1 ") + kChannel, "  OL 1 " + written);
            };
        };
        // A channel value below 0 or left out takes its default: the
        // channel's table shows it, and the discharge is that of the
        // default written.
        t.push_back({"ChannelValueBelowZero",
                     {channel("kv=6", "kv=-1")},
                     "OL element 1: kv = -1 is below 0: its default 0.01 h taken",
                     [=](const TempDir& d, const std::string&) {
                         EXPECT_EQ(table_line(d, "storage constant flood plain"),
                                   "storage constant flood plain [h]  :    0.01");
                         EXPECT_EQ(read_file(d.file("out/Q_routed.stat")), routed_with({channel("kv=6", "kv=0.01")}));
                     }});
        t.push_back({"ChannelValueLeftOut",
                     {channel(" AE=0.04", "")},
                     "OL element 1: the element holds 9 values where 10 are wanted: the defaults taken for those left "
                     "out (AE 0.000001 km2)",
                     [=](const TempDir& d, const std::string&) {
                         EXPECT_EQ(table_line(d, "catchment area"), "catchment area         [km^2]     :    0.00");
                         EXPECT_EQ(read_file(d.file("out/Q_routed.stat")),
                                   routed_with({channel("AE=0.04", "AE=0.000001")}));
                     }});
        // The window of a timed rule closes with the hour that ends at
        // midnight: the abstraction from the reservoir runs in the steps
        // ending at 22, 23 and 24 alone.
        const std::string zl = "  ZL 1 (modus = intern " + std::string(kChannel).substr(1) + "\n";
        t.push_back({"RuleStopHour24",
                     {routing_set_up(reservoir(1, "1000") + "  AL 1 (modus = intern_with_rule_from_reservoir)\n", zl,
                                     seasonal_rule(1) +
                                         "[abstraction_rule_abstraction_1]\n3 1 182\n0 0 0\n0.01 0.002 0.001\n"
                                         "1 0.2 0.1\nWeekDays = 1234567 1234567\nstart_hour = 22 22\n"
                                         "stop_hour = 24 24\nTargetCap = 100 100\n\n")},
                     "",
                     [=](const TempDir& d, const std::string&) {
                         const ReservoirTable r = reservoir_table(d.file("reservoir_1.txt"));
                         int hour24 = 0;
                         for (size_t k = 0; k < r.rows.size(); ++k) {
                             const double hour = r.rows[k][r.at("HH")];
                             EXPECT_EQ(r.rows[k][r.at("Abstr[m3]")] > 0.0, hour >= 22.0) << r.lines[k];
                             hour24 += hour == 24.0;
                         }
                         EXPECT_GT(hour24, 0) << "the run holds steps that end at midnight";
                     },
                     {"reservoir_1.txt"}});
        // WeekDays -1 opens a reservoir rule's window on every day and hour,
        // whatever its hours: the rule releases water in every step.
        t.push_back({"RuleWeekDaysMinusOne",
                     {routing_set_up("", reservoir(1, "1000"),
                                     "[abstraction_rule_reservoir_1]\n3 1 182\n0 0 0\n500 0.01 0.005\n"
                                     "5000 0.1 0.05\nWeekDays = -1 -1\nstart_hour = 5 5\nstop_hour = 5 5\n\n")},
                     "",
                     [=](const TempDir& d, const std::string&) {
                         const ReservoirTable r = reservoir_table(d.file("reservoir_1.txt"));
                         for (size_t k = 0; k < r.rows.size(); ++k)
                             EXPECT_GT(r.rows[k][r.at("Qout[m3]")], 1.0) << r.lines[k];
                     },
                     {"reservoir_1.txt"}});
        // A count of rows too small: the row after it is passed over, and the
        // table tops at 500 m3. A reservoir above a table's top releases its
        // inflow: it keeps its 1000 m3.
        t.push_back({"RuleCountTooSmall",
                     {routing_set_up("", reservoir(1, "1000"),
                                     "[abstraction_rule_reservoir_1]\n2 1 182\n0 0 0\n500 0.01 0.005\n"
                                     "5000 0.1 0.05\n\n")},
                     "[abstraction_rule_reservoir_1]: 2 table rows announced, but 1 row of numbers follows them from "
                     "this line: not read as rows",
                     [=](const TempDir& d, const std::string&) {
                         const ReservoirTable r = reservoir_table(d.file("reservoir_1.txt"));
                         for (size_t k = 0; k < r.rows.size(); ++k) {
                             EXPECT_DOUBLE_EQ(r.rows[k][r.at("Qout[m3]")], r.rows[k][r.at("Qin[m3]")]) << r.lines[k];
                             EXPECT_DOUBLE_EQ(r.rows[k][r.at("V[m3]")], 1000.0) << r.lines[k];
                         }
                     },
                     {"reservoir_1.txt"}});
        // A keyword misspelt makes a line of no keyword: passed over as the
        // rules have it, so the rule runs as without the line; each such line
        // is named, its file and line with the keyword it may have meant.
        const auto rule_lines = [](const std::string& lines) {
            return routing_set_up("", reservoir(1, "1000"),
                                  "[abstraction_rule_reservoir_1]\n3 1 182\n0 0 0\n500 0.01 0.005\n5000 0.1 0.05\n" +
                                      lines + "\n");
        };
        t.push_back({"RuleKeywordMisspelt",
                     {rule_lines("Weekdays = 12345 12345\nStop_hour = 12 12\nstop hour = 12 12\nsta_hour = 3 3\n"
                                 "closed on holidays\n")},
                     "[abstraction_rule_reservoir_1]: the line holds no keyword and is passed over: \"Weekdays\" may be "
                     "meant as WeekDays (keywords are matched as written, case too)",
                     [=](const TempDir& d, const std::string& console) {
                         const std::vector<std::string> lines = lines_of(read_file(d.file("run.ctl")));
                         const auto line_of = [&](const std::string& text) {
                             return std::to_string(std::find(lines.begin(), lines.end(), text) - lines.begin() + 1);
                         };
                         const std::string place = ", [abstraction_rule_reservoir_1]: the line ";
                         for (const std::string& named :
                              {"run.ctl, line " + line_of("Weekdays = 12345 12345") + place +
                                   "holds no keyword and is passed over: \"Weekdays\" may be meant as WeekDays",
                               "run.ctl, line " + line_of("Stop_hour = 12 12") + place +
                                   "holds no keyword and is passed over: \"Stop_hour\" may be meant as stop_hour",
                               "run.ctl, line " + line_of("stop hour = 12 12") + place +
                                   "holds no keyword and is passed over: \"stop hour\" may be meant as stop_hour",
                               "run.ctl, line " + line_of("sta_hour = 3 3") + place +
                                   "holds no keyword and is passed over: \"sta_hour\" may be meant as start_hour or "
                                   "stop_hour",
                               "run.ctl, line " + line_of("closed on holidays") + place +
                                   "holds none of the keywords TargetCap, WeekDays, start_hour, stop_hour, TableIndex: "
                                   "passed over"})
                             EXPECT_TRUE(apptest::contains(console, named)) << named;
                         TempDir plain;
                         apptest::copy_test_case(plain, "varivazu_chain");
                         chaintest::write_chain_weather(plain);
                         write_every_step(plain);
                         chaintest::write_chain_control(plain, read_file(plain.file("run.ctl")), 0, kRunHours, true);
                         rule_lines("")(plain);
                         ASSERT_EQ(chaintest::run_chain_link("tarnuvzo64", plain).exitCode, 0);
                         EXPECT_EQ(read_file(d.file("reservoir_1.txt")), read_file(plain.file("reservoir_1.txt")));
                     },
                     {"reservoir_1.txt"}});
        // An abstraction table's value below 0 returns water: the reservoir
        // the abstractions are charged to gains it, and its books close.
        const auto return_flows = [](const TempDir& d) {
            std::string text = "abstraction in m3/s\nYY MM DD HH 1\nYY MM DD HH 1\nYY MM DD HH 1\nYY MM DD HH wells\n";
            for (int h = 0; h <= chaintest::kHours; ++h) {
                char line[80];
                std::snprintf(line, sizeof line, "2000 1 %d %d %.4f\n", 1 + h / 24, h % 24 == 0 ? 24 : h % 24,
                              h % 2 == 1 ? -0.004 - 0.001 * (h % 5) : 0.001);
                text += line;
            }
            write_file(d.file("abstraction_table.txt"), text);
        };
        t.push_back({"AbstractionReturnFlow",
                     {return_flows,
                      routing_set_up("", reservoir(1, "1000") +
                                             "  AL 1 (modus = from_file input_file = abstraction_table.txt column = 1 "
                                             "output = abstraction_1.txt)\n",
                                     seasonal_rule(1))},
                     "abstraction_table.txt, line 7: abstraction 1 takes -0.005 m3/s of column 1: a value below 0 is "
                     "taken as water returned to the outlet",
                     [=](const TempDir& d, const std::string&) {
                         const ReservoirTable r = reservoir_table(d.file("reservoir_1.txt"));
                         for (size_t k = 0; k < r.rows.size(); ++k) {
                             const double taken = r.rows[k][r.at("Abstr[m3]")];
                             if (k % 2 == 1)
                                 EXPECT_NEAR(taken, -3600.0 * (0.004 + 0.001 * static_cast<double>(k % 5)), 1e-9)
                                     << r.lines[k];
                             else
                                 EXPECT_GE(taken, 0.0) << r.lines[k];
                         }
                     },
                     {"reservoir_1.txt"}});
    }

    // ---- the weather's files and tables: time series, stations, regressions, corrections, superposition
    {
        // The fixture run as the rows run it, with `edits`: the other side of a comparison.
        const auto run_with = [](const TempDir& d, const std::vector<Edit>& edits) {
            apptest::copy_test_case(d, "varivazu_chain");
            chaintest::write_chain_weather(d);
            write_every_step(d);
            chaintest::write_chain_control(d, read_file(d.file("run.ctl")), 0, kRunHours, true);
            for (const Edit& e : edits) e(d);
            const RunResult r = chaintest::run_chain_link("tarnuvzo64", d);
            EXPECT_EQ(r.exitCode, 0) << r.output;
        };
        // Line n (from 1) of a file, changed by `change`.
        const auto change_line = [](const std::string& file, int n, std::function<std::string(const std::string&)> change) {
            return [=](const TempDir& d) {
                std::vector<std::string> lines = lines_of(read_file(d.file(file)));
                ASSERT_LT(static_cast<size_t>(n - 1), lines.size()) << file;
                lines[static_cast<size_t>(n - 1)] = change(lines[static_cast<size_t>(n - 1)]);
                write_file(d.file(file), joined(lines));
            };
        };
        // The dated grids `stem` of every hour of two runs, cell by cell: b = factor a (within the doubles' rounding).
        const auto scaled_grids = [](const TempDir& a, const TempDir& b, const std::string& stem, double factor) {
            int compared = 0;
            for (int h = 0; h < kRunHours; ++h) {
                const std::vector<double> x = step_grid(a, stem, h), y = step_grid(b, stem, h);
                ASSERT_FALSE(x.empty()) << stem << " of hour " << h;
                ASSERT_EQ(x.size(), y.size()) << stem << " of hour " << h;
                for (size_t i = 0; i < x.size(); ++i) {
                    if (x[i] == -9999) {
                        EXPECT_EQ(y[i], -9999) << stem << " of hour " << h << ", cell " << i;
                        continue;
                    }
                    EXPECT_NEAR(y[i], factor * x[i], 1e-12 * std::max(1.0, std::fabs(factor * x[i])))
                        << stem << " of hour " << h << ", cell " << i;
                    compared += x[i] != 0.0;
                }
            }
            EXPECT_GT(compared, kRunHours) << stem << ": cells of a value";
        };

        // The rows of a time-series table are a stream of numbers: a row
        // broken over two lines is read as the unbroken one.
        const Edit brokenRow = change_line("observed_q.txt", 5 + 30, [](const std::string& l) {
            const size_t value = l.rfind(' ');
            return l.substr(0, value) + "\n" + l.substr(value + 1);
        });
        t.push_back({"TimeSeriesRowBrokenOverTwoLines", {observed_discharge, brokenRow}, "",
                     [=](const TempDir& dir, const std::string&) {
                         TempDir whole;
                         run_with(whole, {observed_discharge});
                         const std::string routed = read_file(dir.file("Q_routed.stat"));
                         EXPECT_EQ(routed, read_file(whole.file("Q_routed.stat")));
                         const std::string table = read_file(dir.file("observed_q.txt"));
                         EXPECT_NE(table.find("\n2000 1 2 5\n0.060\n"), std::string::npos) << "the row broken";
                         // the goodness of fit against the observed discharge, every row of the run's hours in it
                         EXPECT_NE(routed.find("LIN. R-SQUARE\t0"), std::string::npos) << routed;
                     }});

        // What follows a station row's values up to the line end is skipped:
        // the grids are those of the row without it; the row is named.
        t.push_back({"StationRowWithAWordAfterItsValues",
                     {change_line("stations_precipitation.txt", 6 + 39, [](const std::string& l) { return l + " checked"; })},
                     "stations_precipitation.txt, line 45: 1 word after the value of station 3 (the last) skipped: "
                     "\"checked\"",
                     [=](const TempDir& dir, const std::string&) {
                         TempDir plain;
                         run_with(plain, {});
                         scaled_grids(plain, dir, "precipitation", 1.0);
                     }});

        // "nan" in a station row is taken as missing, as a value beyond the
        // nodata bound is: the grids are those of -9999 in its place. It may
        // stand for a value lost on the way, so it is named, once a file and
        // station (a station off for months would fill the log).
        const auto station_value = [=](int line, int station, const std::string& value) {
            return change_line("stations_precipitation.txt", line, [=](const std::string& l) {
                std::vector<std::string> words = words_of(l);
                words.at(static_cast<size_t>(3 + station)) = value;
                std::string row;
                for (const std::string& w : words) row += (row.empty() ? "" : " ") + w;
                return row;
            });
        };
        t.push_back({"StationValueNan",
                     {station_value(6 + 39, 2, "nan"), station_value(6 + 41, 2, "nan"), station_value(6 + 42, 3, "-nan")},
                     "stations_precipitation.txt, line 45: station 2 holds \"nan\": taken as missing (so are its "
                     "further such values in this file, not named again)",
                     [=](const TempDir& dir, const std::string& console) {
                         EXPECT_TRUE(apptest::contains(console, "stations_precipitation.txt, line 48: station 3 holds "
                                                                "\"-nan\": taken as missing"))
                             << console;
                         EXPECT_EQ(count_of(console, "nan\": taken as missing"), 2u) << console;
                         TempDir missing;
                         run_with(missing, {station_value(6 + 39, 2, "-9999"), station_value(6 + 41, 2, "-9999"),
                                            station_value(6 + 42, 3, "-9999")});
                         scaled_grids(missing, dir, "precipitation", 1.0);
                     }});

        // ... and so after a regression row's 11th value.
        t.push_back({"RegressionRowWithATwelfthValue",
                     {temperature_interpolation(2),
                      change_line("temperature_regression.txt", 2 + 15, [](const std::string& l) { return l + " 7"; })},
                     "temperature_regression.txt, line 17: 1 word after the 11th value skipped: \"7\"",
                     [=](const TempDir& dir, const std::string&) {
                         TempDir plain;
                         run_with(plain, {temperature_interpolation(2)});
                         scaled_grids(plain, dir, "temperature", 1.0);
                     }});

        // "nan" in a regression row is no number, as a word there is: taken as
        // missing, never carried into the grid.
        const auto second_value = [change_line](const char* word) -> Edit {
            return change_line("temperature_regression.txt", 2 + 15, [word](const std::string& l) {
                std::istringstream in(l);
                std::string w, out;
                for (int i = 0; in >> w; ++i) out += (i ? " " : "") + (i == 5 ? std::string(word) : w);
                return out;
            });
        };
        t.push_back({"RegressionValueNan",
                     {temperature_interpolation(2), second_value("nan")},
                     "temperature_regression.txt, 1.1.2000 15: regression value 2 holds no number; taken as missing",
                     [=](const TempDir& dir, const std::string&) {
                         TempDir word;
                         run_with(word, {temperature_interpolation(2), second_value("x")});
                         scaled_grids(word, dir, "temperature", 1.0);
                     }});

        // A superposition is the sum of input x weight: weights of 1000 times
        // the fixture's give 1000 times its grid (a unit change) ...
        t.push_back({"SuperpositionWeightsOf1000",
                     {[](const TempDir& d) {
                         apptest::replace_text(d.file("run.ctl"), "weights = 1.3, 0.8;", "weights = 1300, 800;");
                     }},
                     "",
                     [=](const TempDir& dir, const std::string&) {
                         TempDir plain;
                         run_with(plain, {});
                         scaled_grids(plain, dir, "wind_speed_exposed", 1000.0);
                     }});

        // ... and weights of -1 a difference of two grids: here the wind
        // speed less its exposed part, below 0 in region 1 (weight 1.3).
        t.push_back({"SuperpositionWeightsOfMinusOne",
                     {[](const TempDir& d) {
                         apptest::replace_text(d.file("run.ctl"),
                                               "entityinputgrid = wind_speed; regions = 1 2; weights = 0.5 0.5;\n"
                                               "  entityinputgrid = wind_speed_exposed; regions = 1 2; weights = 0.5 0.5;",
                                               "entityinputgrid = wind_speed; regions = 1 2; weights = 1 1;\n"
                                               "  entityinputgrid = wind_speed_exposed; regions = 1 2; weights = -1 -1;");
                     }},
                     "",
                     [](const TempDir& dir, const std::string&) {
                         int below = 0;
                         for (int h = 0; h < kRunHours; ++h) {
                             const std::vector<double> wind = step_grid(dir, "wind_speed", h),
                                                       exposed = step_grid(dir, "wind_speed_exposed", h),
                                                       mean = step_grid(dir, "wind_speed_mean", h);
                             ASSERT_FALSE(wind.empty()) << h;
                             ASSERT_EQ(exposed.size(), wind.size()) << h;
                             ASSERT_EQ(mean.size(), wind.size()) << h;
                             for (size_t i = 0; i < wind.size(); ++i) {
                                 if (wind[i] == -9999) continue;
                                 EXPECT_NEAR(mean[i], wind[i] - exposed[i], 1e-12) << "hour " << h << ", cell " << i;
                                 below += mean[i] < 0.0;
                             }
                         }
                         EXPECT_GT(below, kRunHours) << "cells of region 1 below 0";
                     }});

        // A threshold of 99 degC no air reaches: every cell's precipitation
        // is corrected as snow, P (1.2 + 0.1 u), also in the hours above the
        // fixture's threshold of 0.5 degC.
        t.push_back({"PrecipitationCorrectionThresholdOf99",
                     {[](const TempDir& d) {
                         apptest::replace_text(d.file("run.ctl"),
                                               "0.5    # threshold temperature between rain and snow",
                                               "99     # threshold temperature: every precipitation is snow");
                     }},
                     "",
                     [=](const TempDir& dir, const std::string&) {
                         TempDir uncorrected;
                         run_with(uncorrected, {[](const TempDir& d) {
                                      apptest::replace_text(d.file("run.ctl"),
                                                            "[precipitation_correction]\n1      # switch",
                                                            "[precipitation_correction]\n0      # switch");
                                  }});
                         int warmWet = 0;
                         for (int h = 0; h < kRunHours; ++h) {
                             const std::vector<double> p = step_grid(uncorrected, "precipitation", h),
                                                       corrected = step_grid(dir, "precipitation", h),
                                                       u = step_grid(dir, "wind_speed", h),
                                                       temperature = step_grid(dir, "temperature", h);
                             ASSERT_FALSE(p.empty()) << h;
                             ASSERT_EQ(corrected.size(), p.size()) << h;
                             ASSERT_EQ(u.size(), p.size()) << h;
                             ASSERT_EQ(temperature.size(), p.size()) << h;
                             for (size_t i = 0; i < p.size(); ++i) {
                                 if (p[i] == -9999) continue;
                                 EXPECT_NEAR(corrected[i], p[i] * (1.2 + 0.1 * u[i]), 1e-12 * std::max(1.0, p[i]))
                                     << "hour " << h << ", cell " << i;
                                 warmWet += p[i] > 0.0 && temperature[i] > 0.5;
                             }
                         }
                         EXPECT_GT(warmWet, 0) << "no wet cell above 0.5 degC: the row would show nothing";
                     }});

        // The blocks after NumberOfEntities are not read: lowering the count
        // switches the second entity off, and the run says so.
        t.push_back({"SuperpositionCountBelowItsBlocks",
                     {[](const TempDir& d) {
                         apptest::replace_text(d.file("run.ctl"), "NumberOfEntities = 2;", "NumberOfEntities = 1;");
                     }},
                     "[RegionalSuperposition]: NumberOfEntities = 1: the 1 entity block from here on "
                     "(wind_speed_mean) not read; the run goes on without it",
                     [](const TempDir& dir, const std::string&) {
                         EXPECT_FALSE(step_grid(dir, "wind_speed_exposed", 10).empty());
                         for (const std::string& name : apptest::files_in(dir.path()))
                             EXPECT_EQ(name.find("wind_speed_mean"), std::string::npos) << name;
                     }});
    }

    // ---- the set-up's, the soils' and the snow's tables: output list, horizons, glaciers, snow lines
    {
        // The run of the fixture with `edits` instead: every file it writes
        // is the row's (but for the control text and the diagnostics).
        const auto same_run_as = [](std::vector<Edit> edits) {
            return [edits](const TempDir& dir, const std::string&) {
                TempDir reference;
                apptest::copy_test_case(reference, "varivazu_chain");
                chaintest::write_chain_weather(reference);
                write_every_step(reference);
                chaintest::write_chain_control(reference, read_file(reference.file("run.ctl")), 0, kRunHours, true);
                for (const Edit& e : edits) e(reference);
                const RunResult r = chaintest::run_chain_link("tarnuvzo64", reference);
                ASSERT_EQ(r.exitCode, 0) << r.output;
                const auto own = [](const std::string& name) {
                    return name.rfind("run.ctl", 0) == 0 || name == "Tarnu_Diag.xml" ||
                           (name.size() > 7 && name.compare(name.size() - 7, 7, ".filled") == 0);
                };
                std::vector<std::string> differing;
                for (const std::string& name : apptest::files_in(reference.path()))
                    if (!own(name) && (!file_exists(dir.file(name)) ||
                                       read_file(dir.file(name)) != read_file(reference.file(name))))
                        differing.push_back(name);
                EXPECT_EQ(differing, std::vector<std::string>{});
            };
        };
        // The second soil's two horizons split in three, every list but ksat's with three values.
        const auto three_horizons = [](const std::string& ksat) {
            return [ksat](const TempDir& d) {
                apptest::replace_text(d.file("run.ctl"),
                                      "layers = 2 2;                # numerical layers per horizon\n"
                                      "  thickness = 0.1 0.3;         # m, per layer of each horizon\n"
                                      "  ksat = 1e-4 5e-6;            # m/s\n"
                                      "  theta_sat = 0.43 0.38;\n  theta_res = 0.045 0.068;\n"
                                      "  alpha = 14.5 0.8;            # 1/m\n  Par_n = 2.68 1.09;\n"
                                      "  k_recession = 0.9 0.8;",
                                      "layers = 2 1 1;\n  thickness = 0.1 0.3 0.3;\n  ksat = " + ksat +
                                          ";\n  theta_sat = 0.43 0.38 0.38;\n  theta_res = 0.045 0.068 0.068;\n"
                                          "  alpha = 14.5 0.8 0.8;\n  Par_n = 2.68 1.09 1.09;\n"
                                          "  k_recession = 0.9 0.8 0.8;");
            };
        };
        t.push_back({"TwoKsatValuesForThreeHorizons",
                     {three_horizons("1e-4 5e-6")},
                     "soil type 3: key \"ksat\" holds 2 values for the 3 horizons of \"layers\": the horizons from 3 "
                     "on take its last value, 5e-6",
                     same_run_as({three_horizons("1e-4 5e-6 5e-6")})});

        // (A glacier table whose codes line starts at the second subbasin runs in
        // tests/snow/glacier_table_run_test.cpp: these books have no glacier in them.)

        // Two numbers on the line of the degree-day factors: the first for every month.
        const auto ddf_line = [](const std::string& line) {
            return [line](const TempDir& d) {
                apptest::replace_text(d.file("run.ctl"), "2.5 2.5 3.0 3.5 4.0 4.0 4.0 4.0 3.5 3.0 2.5 2.5\n", line + "\n");
            };
        };
        const auto sameSnowRun = same_run_as({ddf_line("3.0 3.0 3.0 3.0 3.0 3.0 3.0 3.0 3.0 3.0 3.0 3.0")});
        t.push_back({"SnowLineOfTwoMonthlyValues",
                     {ddf_line("3.0 4.0")},
                     "[snow_model]: the line of the degree-day factors holds 2 values, not twelve: the first, 3, is "
                     "taken for every month",
                     [sameSnowRun](const TempDir& dir, const std::string& console) {
                         // the snow melts: its degree-day factor counts
                         double melt = 0.0;
                         const std::map<int, std::vector<double>> columns = statistic_columns(dir, "melt.stat");
                         for (double v : columns.at(1)) melt += v;
                         EXPECT_GT(melt, 0.01) << "mm of snow melt in subbasin 1";
                         sameSnowRun(dir, console);
                     }});

        // A count of 0 before the output list's codes: the list is empty, and
        // a statistic of the listed subbasins writes the total alone.
        t.push_back({"OutputListCountZeroWithItsCodesLeft",
                     {[](const TempDir& d) {
                         set_item(d, "[output_list]", 1, "0");
                         apptest::replace_text(d.file("run.ctl"), "precipitation.stat 2001", "precipitation.stat 6001");
                     }},
                     "[output_list]: 0 subbasins (the count of the list) announced, and 2 rows follow up to the next "
                     "section: they are not read",
                     [](const TempDir& dir, const std::string&) {
                         std::istringstream lines(read_file(dir.file("precipitation.stat")));
                         std::string header;
                         std::getline(lines, header);
                         EXPECT_EQ(header.find("\"1"), std::string::npos) << header;
                         EXPECT_EQ(header.find("\"2"), std::string::npos) << header;
                         // a row every step: the date and the total
                         std::vector<std::string> rows;
                         for (std::string line; std::getline(lines, line);) rows.push_back(line);
                         ASSERT_GE(rows.size(), static_cast<size_t>(kRunHours));
                         EXPECT_EQ(words_of(rows.back()).size(), 5u) << rows.back();
                     }});
    }

    return t;
}

// The Release pass runs the full runs; the sanitizers none of them.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MeaningfulValue);
INSTANTIATE_TEST_SUITE_P(Values, MeaningfulValue,
                         ::testing::ValuesIn(apptest::kSanitized ? std::vector<MeaningRow>{} : meaning_rows()),
                         [](const ::testing::TestParamInfo<MeaningRow>& i) { return i.param.name; });
