// The Luxembourg example over two snowy days at the turn of the year. Whatever
// its parameters, its grids (with the monthly soil temperature and frost depth
// made from its soil temperature stacks) open in GDAL on the example's georeference, the
// storages and the potential evapotranspiration never go negative, and the
// canopy, the snow cover and the soil columns close their water balances in
// every subbasin and step, computed from the binary double grids of the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/luxembourg_copy.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// The model time of most tests: 31 December 2022 1:00 to 1 January 2023 24:00
// (48 hourly steps with snowfall, thaw and a month end; short, since the soil
// columns make a step costly). The lines of [model_time].
const char* const kTurnOfTheYear = "1\n31\n12\n2022\n24\n1\n1\n2023\n";

// Copies the example's inputs and its control file, with the model time set;
// the run starts cold unless it is to start from the example's start state.
enum class Start { cold, spunUp };
std::string copy_example(const TempDir& dir, const char* modelTime = kTurnOfTheYear, Start start = Start::cold) {
    std::string text = luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", modelTime);
    if (start == Start::cold && !luxtest::cold_start(text)) return "";
    return text;
}

using luxtest::png_texts;
using luxtest::set_write_code;

// Switches the groundwater model off: for the checks that its exchange with
// the soil columns would confound.
bool groundwater_off(std::string& text) {
    const std::regex on("\\[groundwater_flow\\]\\n1([ \\t]+# flow control)");
    if (!std::regex_search(text, on)) return false;
    text = std::regex_replace(text, on, "[groundwater_flow]\n0$1");
    return true;
}

// A binary double grid: 12 header values, then the rows from the north.
bool read_binary(const std::string& path, long ncols, long nrows, std::vector<double>& cells) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    double header[12];
    const size_t n = static_cast<size_t>(ncols * nrows);
    cells.assign(n, 0.0);
    const bool ok = std::fread(header, sizeof(double), 12, f) == 12 && header[0] == ncols && header[1] == nrows &&
                    std::fread(cells.data(), sizeof(double), n, f) == n && std::fgetc(f) == EOF;
    std::fclose(f);
    return ok;
}

// The dated grids of one stem in out/, in time order: "pet_20221229.0100" ...
std::vector<std::string> dated_grids(const std::string& out, const std::string& stem) {
    const std::regex dated(stem + "_[0-9]{8}\\.[0-9]{4}");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out))
        if (std::regex_match(e.path().filename().string(), dated)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LuxembourgExample, OutputGridsOpenInGdalOnTheExampleGeoreference) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    const std::string python = system_python();
    if (std::system((python + " -c 'from osgeo import gdal' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-gdal is not installed";
    TempDir dir;
    const std::string text = copy_example(dir);
    ASSERT_FALSE(text.empty());
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // the monthly soil temperature and frost depth from the daily temperature stacks
    const RunResult s = run_program({python, "soil_temperature.py", "out"}, dir.path());
    ASSERT_EQ(s.exitCode, 0) << s.output;

    std::vector<std::string> grids;
    for (const auto& e : fs::directory_iterator(dir.file("out")))
        if (e.path().extension() != ".stat" && e.path().filename().string().find(".txt") == std::string::npos &&
            e.path().stem() != "wq_table" && e.path().filename().string().rfind("tsoi", 0) != 0 &&
            e.path().filename().string().rfind("sr_v", 0) != 0)
            grids.push_back(e.path().filename().string());  // not the statistics, state blocks, stacks or channel tables
    std::sort(grids.begin(), grids.end());
    // the monthly outputs of December, one of each kind the README names
    for (const char* name : {"precipitation_202212.sum", "pet_202212.sum", "snowfall_202212.sum", "melt_202212.sum",
                             "snow_storage_202212.mit", "interception_evaporation_202212.sum",
                             "snow_evaporation_202212.sum", "temperature_202212.mit", "global_radiation_202212.sum",
                             "radiation_correction_202212.mit", "soil_temperature_10cm_202212.mit",
                             "frost_depth_202212.max", "qdsu_202212.sum"})
        EXPECT_TRUE(std::binary_search(grids.begin(), grids.end(), name)) << name;

    write_file(dir.file("check.py"),
               "import sys\n"
               "from osgeo import gdal\n"
               "gdal.UseExceptions()\n"
               "ref = gdal.Open(sys.argv[1])\n"
               "want = (ref.GetGeoTransform(), ref.RasterXSize, ref.RasterYSize)\n"
               "for p in sys.argv[2:]:\n"
               "    try:\n"
               "        d = gdal.Open(p)\n"
               "        got = (d.GetGeoTransform(), d.RasterXSize, d.RasterYSize)\n"
               "        if got != want: print(p, 'has', got, 'not', want)\n"
               "    except RuntimeError as e:\n"
               "        print(p, 'does not open:', e)\n"
               "print('checked', len(sys.argv) - 2)\n");
    std::vector<std::string> argv = {python, "check.py", "dem.asc"};
    for (const std::string& g : grids) argv.push_back("out/" + g);
    const RunResult c = run_program(argv, dir.path());
    EXPECT_EQ(c.exitCode, 0) << c.output;
    EXPECT_EQ(c.output, "checked " + std::to_string(grids.size()) + "\n");
}

// soil_temperature.py on two hand-made days: a profile linear in depth (-2 degC
// at the top, +10 K per metre, set at each soil type's layer centres) and one
// warmed above 0 at the top. The 10 cm value is the mean of the two lines
// there; the frost depth is where the first one crosses 0 (0.2 m), while the
// second day, frozen only below its top, counts no frost.
TEST(LuxembourgExample, SoilTemperatureScriptInterpolatesAtTheLayerCentresOfEachSoilType) {
    TempDir dir;
    ASSERT_FALSE(copy_example(dir).empty());
    const AsciiGrid soil = read_ascii_grid(dir.file("soil_types.asc"));
    ASSERT_EQ(soil.cells.size(), static_cast<size_t>(soil.ncols * soil.nrows));
    // the horizons of [soil_table]: 4, 6 and 10 layers
    const std::map<long, std::vector<double>> thickness = {{1, {0.05, 0.1, 0.15}}, {2, {0.05, 0.07, 0.1}}};
    auto stack = [&](double top, double gradient, double warmTop) {
        std::string text = "stack_ncols\t" + std::to_string(soil.ncols) + "\nnrows\t" + std::to_string(soil.nrows) +
                           "\nxll\t49000\nyll\t56000\ncs\t1000\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\n"
                           "average\t0\nnumlevels\t20\n";
        for (double type : soil.cells) {
            text += "9.5\n";
            double depth = 0.0;
            for (int k = 1; k <= 20; ++k) {
                const auto found = thickness.find(static_cast<long>(type));
                if (type == soil.nodata || found == thickness.end()) {
                    text += "-9999\n";
                    continue;
                }
                const double d = found->second[k <= 4 ? 0 : k <= 10 ? 1 : 2];
                const double centre = depth + d / 2;
                depth += d;
                text += std::to_string(k == 1 && warmTop != 0 ? warmTop : top + gradient * centre) + "\n";
            }
        }
        return text;
    };
    fs::create_directory(dir.file("days"));
    write_file(dir.file("days/tsoi_20230115.024"), stack(-2.0, 10.0, 0.0));
    write_file(dir.file("days/tsoi_20230116.024"), stack(-4.0, 20.0, 1.0));  // -2 degC at 10 cm
    const RunResult r = run_program({system_python(), "soil_temperature.py", "days"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const AsciiGrid t10 = read_ascii_grid(dir.file("days/soil_temperature_10cm_202301.mit"));
    const AsciiGrid frost = read_ascii_grid(dir.file("days/frost_depth_202301.max"));
    ASSERT_EQ(t10.cells.size(), soil.cells.size());
    ASSERT_EQ(frost.cells.size(), soil.cells.size());
    size_t checked = 0;
    for (size_t k = 0; k < soil.cells.size(); ++k) {
        if (soil.cells[k] == soil.nodata) {
            EXPECT_EQ(t10.cells[k], t10.nodata) << k;
            EXPECT_EQ(frost.cells[k], frost.nodata) << k;
            continue;
        }
        EXPECT_NEAR(t10.cells[k], (-1.0 + -2.0) / 2, 1e-4) << "cell " << k << " of soil type " << soil.cells[k];
        EXPECT_NEAR(frost.cells[k], 0.2, 1e-4) << "cell " << k << " of soil type " << soil.cells[k];
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// One quantity of the balances: the dated grids of a stem, one per step.
struct Series {
    std::string stem;
    std::vector<std::string> files;
};

// What a balance run met, summed over the subbasins and steps.
struct Seen {
    double snowfall = 0.0, canopyLoad = 0.0, melt = 0.0, interflow = 0.0, baseflow = 0.0, siltingUpRunoff = 0.0;
};

// Runs the example over hourly steps (the lines of [model_time]; the first
// step stamped firstStamp) with every balance term as a binary grid of every step.
// The silting-up grids hold the arable land (code 3 of the land-use grid) to
// what it does: runoff never negative and none elsewhere; the time since
// tillage is expectedTsbb(day, month) there and 0 elsewhere.
void check_storages_and_balances(const char* modelTime, size_t steps, const std::string& firstStamp,
                                 double (*expectedTsbb)(int day, int month), Seen& seen) {
    TempDir dir;
    std::string text = copy_example(dir, modelTime);
    ASSERT_FALSE(text.empty());
    const size_t ascii = text.find("WriteAsciiGrids = 1");
    ASSERT_NE(ascii, std::string::npos);
    text.replace(ascii, 19, "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
    // the soil columns' balance below has no term for their exchange with the aquifer
    ASSERT_TRUE(groundwater_off(text));
    // every balance term as a dated grid of every step
    const std::map<std::string, std::string> files = {
        {"precipitation", "precipitation.asc"},
        {"interception_evaporation", "interception_evaporation.asc"},
        {"interception_storage", "interception_storage.asc"},
        {"throughfall", "throughfall.asc"},
        {"canopy_snow_load", "canopy_snow_load.asc"},
        {"canopy_snow_sublimation", "canopy_snow_sublimation.asc"},
        {"canopy_snow_unload", "canopy_snow_unload.asc"},
        {"snowfall", "snowfall.asc"},
        {"rain", "rain.asc"},
        {"snow_outflow", "snow_outflow.asc"},
        {"snow_storage", "snow_storage.asc"},
        {"snow_evaporation", "snow_evaporation.asc"},
        {"pet", "pet.asc"},
        {"etr_Layer_1", "etr.asc"},  // real transpiration of the land-use layer
        {"etr_soil", "etr_soil.asc"},
        {"soil_water", "soil_water.asc"},
        {"directflow", "directflow.asc"},
        {"interflow", "interflow.asc"},
        {"baseflow", "baseflow.asc"},
        {"ponding", "ponding.asc"},
        {"qdsu", "qdsu.asc"},
        {"tsbb", "tsbb.asc"}};
    for (const auto& [stem, file] : files) ASSERT_TRUE(set_write_code(text, file, 2)) << file;
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const AsciiGrid zones = read_ascii_grid(dir.file("zones.asc"));
    ASSERT_EQ(zones.cells.size(), static_cast<size_t>(zones.ncols * zones.nrows));
    const AsciiGrid landuse = read_ascii_grid(dir.file("landuse_arable.asc"));
    ASSERT_EQ(landuse.cells.size(), zones.cells.size());
    ASSERT_GT(std::count(landuse.cells.begin(), landuse.cells.end(), 3.0), 0);
    std::map<std::string, std::vector<std::string>> dated;
    for (const auto& [stem, file] : files) {
        dated[stem] = dated_grids(dir.file("out"), stem);
        ASSERT_EQ(dated[stem].size(), steps) << stem;
    }
    ASSERT_EQ(dated["snow_storage"].front(), "snow_storage_" + firstStamp);

    // per subbasin code: the sums of the quantities over its cells
    using Sums = std::map<long, double>;
    auto load = [&](const std::string& stem, size_t step, std::vector<double>& cells) {
        ASSERT_TRUE(read_binary(dir.file("out/" + dated[stem][step]), zones.ncols, zones.nrows, cells))
            << dated[stem][step];
    };
    auto sums = [&](const std::vector<double>& cells) {
        Sums s;
        for (size_t k = 0; k < cells.size(); ++k)
            if (zones.cells[k] != zones.nodata) s[static_cast<long>(zones.cells[k])] += cells[k];
        return s;
    };
    std::map<std::string, Sums> previous;  // storages start empty
    for (size_t t = 0; t < steps; ++t) {
        std::map<std::string, Sums> now;
        for (const auto& [stem, file] : files) {
            std::vector<double> cells;
            load(stem, t, cells);
            if (::testing::Test::HasFatalFailure()) return;
            if (stem == "pet" || stem == "snow_storage" || stem == "interception_storage" ||
                stem == "canopy_snow_load" || stem == "soil_water" || stem == "ponding") {
                for (size_t k = 0; k < cells.size(); ++k) {
                    if (zones.cells[k] == zones.nodata) continue;
                    ASSERT_GE(cells[k], 0.0) << stem << " at cell " << k << " in " << dated[stem][t];
                }
            }
            if (stem == "qdsu" || stem == "tsbb") {
                const std::string& name = dated[stem][t];  // stem_YYYYMMDD.HHMM
                const int month = std::stoi(name.substr(stem.size() + 5, 2));
                const int day = std::stoi(name.substr(stem.size() + 7, 2));
                for (size_t k = 0; k < cells.size(); ++k) {
                    if (zones.cells[k] == zones.nodata) continue;
                    const bool arable = landuse.cells[k] == 3.0;
                    if (stem == "qdsu") {
                        ASSERT_GE(cells[k], 0.0) << "cell " << k << " in " << name;
                        if (!arable) {
                            ASSERT_EQ(cells[k], 0.0) << "cell " << k << " in " << name;
                        }
                    } else {
                        ASSERT_EQ(cells[k], arable ? expectedTsbb(day, month) : 0.0) << "cell " << k << " in " << name;
                    }
                }
            }
            now[stem] = sums(cells);
        }
        const std::string step = dated["precipitation"][t].substr(std::string("precipitation_").size());
        for (const auto& [zone, p] : now["precipitation"]) {
            auto delta = [&, z = zone](const std::string& stem) { return now[stem][z] - previous[stem][z]; };
            // the canopy: what it does not hold or evaporate passes as liquid
            // throughfall or as snow falling from it
            const double canopyOut = now["interception_evaporation"][zone] + delta("interception_storage") +
                                     now["throughfall"][zone] + now["canopy_snow_unload"][zone] +
                                     delta("canopy_snow_load") + now["canopy_snow_sublimation"][zone];
            const double canopyScale =
                std::max({p, now["interception_storage"][zone] + now["canopy_snow_load"][zone], 1.0});
            EXPECT_NEAR(p, canopyOut, 1e-9 * canopyScale) << "canopy balance of subbasin " << zone << ", step " << step;
            // the snow cover: its storage grid is written before evaporation
            // takes its share, so the stored water of the step is the grid less
            // that share; silting-up takes its runoff out of the outflow grid
            const double outflow = now["snow_outflow"][zone] + now["qdsu"][zone];
            const double input = now["snowfall"][zone] + now["rain"][zone];
            const double stored = now["snow_storage"][zone] - now["snow_evaporation"][zone];
            const double storedBefore = previous["snow_storage"][zone] - previous["snow_evaporation"][zone];
            const double snowOut = outflow + now["snow_evaporation"][zone] + stored - storedBefore;
            const double snowScale = std::max({input, now["snow_storage"][zone], 1.0});
            EXPECT_NEAR(input, snowOut, 1e-9 * snowScale) << "snow balance of subbasin " << zone << ", step " << step;
            // the soil columns: what leaves the snow cover enters the soil, the
            // silting-up runoff through the pond; the first step has no soil
            // water before it to compare with
            if (t > 0) {
                const double water = outflow;
                const double etr = now["etr_Layer_1"][zone] + now["etr_soil"][zone];
                const double runoff = now["directflow"][zone] + now["interflow"][zone] + now["baseflow"][zone];
                const double soilOut = etr + runoff + delta("soil_water") + delta("ponding");
                EXPECT_NEAR(water, soilOut, 1e-9 * std::max({water, etr + runoff, 1.0}))
                    << "soil balance of subbasin " << zone << ", step " << step << ": evapotranspiration " << etr
                    << ", runoff " << runoff << ", change of soil water " << delta("soil_water") << ", of the pond "
                    << delta("ponding") << ", silting-up runoff " << now["qdsu"][zone];
            }
            seen.interflow += now["interflow"][zone];
            seen.baseflow += now["baseflow"][zone];
            seen.snowfall += now["snowfall"][zone];
            seen.canopyLoad += now["canopy_snow_load"][zone];
            seen.melt += outflow;
            seen.siltingUpRunoff += now["qdsu"][zone];
        }
        if (::testing::Test::HasFailure()) return;
        previous = std::move(now);
    }
}

// Days since the last tillage of the arable land (20 March, day 79, and 15
// November, day 319): the year before the first day counts 366 days.
double tsbb_in_winter(int day, int month) {
    if (month == 12) return 334 + day - 319;
    if (month == 1) return day + 366 - 319;
    return -1;  // not a day of these runs
}

TEST(LuxembourgExample, StoragesNonNegativeAndBalancesCloseInEverySubbasinAndStep) {
    Seen seen;
    check_storages_and_balances(kTurnOfTheYear, 2 * 24, "20221231.0100", tsbb_in_winter, seen);
    if (HasFailure()) return;
    // the period exercises what the balances are about
    EXPECT_GT(seen.snowfall, 0.0);
    EXPECT_GT(seen.canopyLoad, 0.0);
    EXPECT_GT(seen.melt, 0.0);
    EXPECT_GT(seen.interflow, 0.0);
    EXPECT_GT(seen.baseflow, 0.0);
}

// The first heavy showers of 9 December (up to 13 mm/h) run off the silted-up
// arable land, and the water of that runoff stays in the soil's balance. The
// run ends before 17:00, when the ponds overflow and the soil balance of this
// test no longer holds, with or without silting-up.
TEST(LuxembourgExample, SiltingUpRunoffOfTheArableLandKeepsTheBalancesOfAHeavyRain) {
    Seen seen;
    check_storages_and_balances("1\n8\n12\n2022\n16\n9\n12\n2022\n", 24 + 16, "20221208.0100", tsbb_in_winter,
                                seen);
    if (HasFailure()) return;
    EXPECT_GT(seen.siltingUpRunoff, 0.0);
}

// The heavy shower of 9 December 2022 (hours 1 to 18) with surface routing,
// on a Gutland topsoil a hundred times tighter so that most of it runs off
// (every cell of the slate holds a brook, which takes its surface water):
// the routing overwrites "directflow" with what reaches the river cells and
// keeps the rest as surface storage, which the soil columns take back as
// standing water the next step. So, in every step, the soil columns' direct
// runoff (their input less what else they did with it, the standing water
// taken back included) equals the change of the surface storage plus what the
// river cells received; a check that leaves the storage out is hundreds of mm
// off at 17:00. Summed over the country: the steepest neighbour of a cell may
// lie across a subbasin's divide (the subbasins follow the river-burnt
// elevation model), so a subbasin's surface water does not close alone. Land
// cells deliver nothing, river cells end each step dry. The same under
// flowpath method 6 (water-surface heads), whose faces cross the divides too.
void surface_storage_and_river_delivery_close_in_every_step(int method) {
    TempDir dir;
    std::string text = copy_example(dir, "1\n9\n12\n2022\n18\n9\n12\n2022\n");
    ASSERT_FALSE(text.empty());
    const std::string methodLine = "\n2      # method for flowpath-calculation";
    const size_t methodAt = text.find(methodLine);
    ASSERT_NE(methodAt, std::string::npos);
    text[methodAt + 1] = static_cast<char>('0' + method);
    const size_t ascii = text.find("WriteAsciiGrids = 1");
    ASSERT_NE(ascii, std::string::npos);
    text.replace(ascii, 19, "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
    ASSERT_TRUE(groundwater_off(text));
    const std::regex gutlandKsat("(gutland_loam MultipleHorizons \\{[^}]*ksat = )[^;]*;");
    ASSERT_TRUE(std::regex_search(text, gutlandKsat));
    text = std::regex_replace(text, gutlandKsat, "$012.89e-8 7.22e-7 1.94e-7;");
    const std::regex storageCode("(\\nsurface_storage\\.asc SurfStorSiltingUp 0 )(writecode = [0-9]+ )?");
    ASSERT_TRUE(std::regex_search(text, storageCode));
    text = std::regex_replace(text, storageCode, "$1writecode = 2 ");
    const std::vector<std::string> stems = {"snow_outflow", "etr_Layer_1", "etr_soil", "directflow", "interflow",
                                            "baseflow",     "soil_water",  "ponding",  "surface_storage", "qdsu"};
    const std::map<std::string, std::string> files = {
        {"snow_outflow", "snow_outflow.asc"}, {"etr_Layer_1", "etr.asc"},       {"etr_soil", "etr_soil.asc"},
        {"qdsu", "qdsu.asc"},
        {"directflow", "directflow.asc"},     {"interflow", "interflow.asc"},   {"baseflow", "baseflow.asc"},
        {"soil_water", "soil_water.asc"},     {"ponding", "ponding.asc"}};
    for (const auto& [stem, file] : files) ASSERT_TRUE(set_write_code(text, file, 2)) << file;
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const AsciiGrid zones = read_ascii_grid(dir.file("zones.asc"));
    const AsciiGrid depth = read_ascii_grid(dir.file("river_depth.asc")), width = read_ascii_grid(dir.file("river_width.asc"));
    ASSERT_EQ(zones.cells.size(), static_cast<size_t>(zones.ncols * zones.nrows));
    ASSERT_EQ(depth.cells.size(), zones.cells.size());
    ASSERT_EQ(width.cells.size(), zones.cells.size());
    const size_t steps = 18;
    std::map<std::string, std::vector<std::string>> dated;
    for (const std::string& stem : stems) {
        dated[stem] = dated_grids(dir.file("out"), stem);
        ASSERT_EQ(dated[stem].size(), steps) << stem;
    }
    using Sums = std::map<long, double>;
    std::map<std::string, Sums> previous;
    double largestStorageChange = 0.0, delivered = 0.0;
    for (size_t t = 0; t < steps; ++t) {
        std::map<std::string, Sums> now;
        for (const std::string& stem : stems) {
            std::vector<double> cells;
            ASSERT_TRUE(read_binary(dir.file("out/" + dated[stem][t]), zones.ncols, zones.nrows, cells))
                << dated[stem][t];
            for (size_t k = 0; k < cells.size(); ++k) {
                if (zones.cells[k] == zones.nodata) continue;
                now[stem][0] += cells[k];  // the country
                const bool river = depth.cells[k] > 0 && width.cells[k] > 0;
                if (stem == "surface_storage") {
                    ASSERT_GE(cells[k], 0.0) << "cell " << k << " in " << dated[stem][t];
                    if (river) {
                        ASSERT_EQ(cells[k], 0.0) << "river cell " << k << " in " << dated[stem][t];
                    }
                }
                if (stem == "directflow" && !river) {
                    ASSERT_EQ(cells[k], 0.0) << "land cell " << k << " delivers in " << dated[stem][t];
                }
            }
        }
        if (t > 0) {
            {
                const long zone = 0;
                const double water = now["snow_outflow"][zone];
                auto delta = [&, z = zone](const std::string& stem) { return now[stem][z] - previous[stem][z]; };
                // the silting-up model hands the standing water of the last step
                // on: into the water input (the outflow grid) and its runoff
                const double input = water + now["qdsu"][zone];
                const double other = now["etr_Layer_1"][zone] + now["etr_soil"][zone] + now["interflow"][zone] +
                                     now["baseflow"][zone] + delta("soil_water") + now["ponding"][zone] -
                                     previous["ponding"][zone];
                const double directRunoff = input - other;
                const double surface = now["surface_storage"][zone] + now["directflow"][zone];
                // 1e-9 of the input, and the round-off of the change of the country's soil water
                const double tolerance =
                    1e-9 * std::max({input, std::fabs(other), 1.0}) + 1e-12 * now["soil_water"][zone];
                EXPECT_NEAR(surface, directRunoff, tolerance)
                    << "surface balance of the country, " << dated["soil_water"][t]
                    << ": change of surface storage " << delta("surface_storage") << ", delivered to the rivers "
                    << now["directflow"][zone];
                largestStorageChange = std::max(largestStorageChange, std::fabs(delta("surface_storage")));
                delivered += now["directflow"][zone];
            }
        }
        if (::testing::Test::HasFailure()) return;
        previous = std::move(now);
    }
    // the shower fills the surface storage, and water reaches the rivers
    EXPECT_GT(largestStorageChange, 100.0);
    EXPECT_GT(delivered, 0.0);
}

TEST(LuxembourgExample, SurfaceStorageAndRiverDeliveryCloseWithTheSoilsDirectRunoffInEveryStep) {
    surface_storage_and_river_delivery_close_in_every_step(2);
}

TEST(LuxembourgExample, HeadMethodSurfaceStorageAndRiverDeliveryCloseWithTheSoilsDirectRunoffInEveryStep) {
    surface_storage_and_river_delivery_close_in_every_step(6);
}

// The groundwater model under the soil columns, with a well pumping 0.02 m3/s
// from the aquifer at Mersch (the control point): in every step the residuals
// of both layers away from the fixed heads at the outlet add up to the well's
// 1000 q dt (to 1e-9 of the volume the heads moved), every cell but the well's
// closes, the outlet drains the aquifer, and the control point gets a row per
// step with the base flow handed to the soil column.
TEST(LuxembourgExample, GroundwaterBalanceClosesAwayFromTheFixedHeadsInEveryStep) {
    TempDir dir;
    std::string text = copy_example(dir);
    ASSERT_FALSE(text.empty());
    const size_t ascii = text.find("WriteAsciiGrids = 1");
    ASSERT_NE(ascii, std::string::npos);
    text.replace(ascii, 19, "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
    const std::vector<std::string> stems = {"gw_head_1", "gw_head_2", "gw_balance_1", "gw_balance_2"};
    for (const std::string& stem : stems) ASSERT_TRUE(set_write_code(text, stem + ".asc", 2)) << stem;
    const std::regex noWell("\\ngw_boundary_fix_q_2\\.asc gw_boundary_fix_q_2 0 -9999[^\\n]*\\n0\\n0\\n");
    ASSERT_TRUE(std::regex_search(text, noWell));
    text = std::regex_replace(text, noWell, "\ngw_well.asc gw_boundary_fix_q_2 0 -9999\n0\n1\n");
    write_file(dir.file("run.ctl"), text);

    const AsciiGrid fixedHeads = read_ascii_grid(dir.file("gw_fixed_head.asc"));
    const AsciiGrid zones = read_ascii_grid(dir.file("zones.asc"));
    const long ncols = fixedHeads.ncols, nrows = fixedHeads.nrows;
    ASSERT_EQ(fixedHeads.cells.size(), static_cast<size_t>(ncols * nrows));
    ASSERT_EQ(zones.cells.size(), fixedHeads.cells.size());
    const long wellRow = 50, wellCol = 27;
    const size_t well = static_cast<size_t>((wellRow - 1) * ncols + wellCol - 1);
    const double q = -2e-8, dt = 3600.0;  // m/s over the cell: 0.02 m3/s
    {
        const std::string header = read_file(dir.file("gw_fixed_head.asc"));
        std::string grid;
        size_t at = 0;
        for (int i = 0; i < 6; ++i) at = header.find('\n', at) + 1;
        grid = header.substr(0, at);
        for (long r = 1; r <= nrows; ++r)
            for (long c = 1; c <= ncols; ++c)
                grid += (r == wellRow && c == wellCol ? "-2e-8" : "-9999") + std::string(c == ncols ? "\n" : " ");
        write_file(dir.file("gw_well.asc"), grid);
    }
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const size_t steps = 2 * 24;
    std::map<std::string, std::vector<std::string>> dated;
    for (const std::string& stem : stems) {
        dated[stem] = dated_grids(dir.file("out"), stem);
        ASSERT_EQ(dated[stem].size(), steps) << stem;
    }
    // the storage coefficients: layer 1's as the soil columns start it, layer 2's by the geology
    const AsciiGrid aquiferStorage = read_ascii_grid(dir.file("gw_storage.asc"));
    ASSERT_EQ(aquiferStorage.cells.size(), zones.cells.size());
    auto storage = [&](int n, size_t k) { return n == 0 ? 0.1 : aquiferStorage.cells[k]; };
    const double pumped = 1000.0 * q * dt;
    std::vector<double> previousHeads[2];
    double outletDrained = 0.0;
    for (size_t t = 0; t < steps; ++t) {
        double residual = 0.0, moved = 0.0;
        for (int n = 0; n < 2; ++n) {
            std::vector<double> heads, balance;
            const std::string layer = std::to_string(n + 1);
            ASSERT_TRUE(read_binary(dir.file("out/" + dated["gw_head_" + layer][t]), ncols, nrows, heads));
            ASSERT_TRUE(read_binary(dir.file("out/" + dated["gw_balance_" + layer][t]), ncols, nrows, balance));
            for (size_t k = 0; k < balance.size(); ++k) {
                if (zones.cells[k] == zones.nodata) continue;
                if (fixedHeads.cells[k] != fixedHeads.nodata) {
                    outletDrained += balance[k];
                    continue;
                }
                residual += balance[k];
                if (t > 0) moved += 1000.0 * storage(n, k) * std::fabs(heads[k] - previousHeads[n][k]);
                if (n == 1 && k == well) {
                    EXPECT_NEAR(balance[k], pumped, 1e-9 * std::fabs(pumped)) << dated["gw_balance_2"][t];
                } else {
                    ASSERT_LE(std::fabs(balance[k]), 1e-6) << "cell " << k << " in " << dated["gw_balance_" + layer][t];
                }
            }
            previousHeads[n] = std::move(heads);
        }
        // the first step has no heads before it to measure the exchange by
        if (t > 0) {
            EXPECT_NEAR(residual, pumped, 1e-9 * (moved + std::fabs(pumped))) << dated["gw_balance_1"][t];
        }
    }
    EXPECT_LT(outletDrained, 0.0) << "the fixed heads take water out of the aquifer";

    std::istringstream rows(read_file(dir.file("out/gw_point.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1 + steps);
    EXPECT_NE(lines[0].find("control_point_fluxes[50][27]"), std::string::npos) << lines[0];
    bool baseflowSeen = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream values(lines[i]);
        std::vector<double> v;
        for (double x; values >> x;) v.push_back(x);
        ASSERT_EQ(v.size(), 4u + 2u * 6u) << lines[i];  // date; per layer five heads and the base flow
        baseflowSeen = baseflowSeen || v.back() != 0.0;
    }
    EXPECT_TRUE(baseflowSeen);
}

// An ASCII grid of the zones' size as text, `shift` added in the cells whose
// zone `where` picks.
template <typename Pick>
std::string shifted_grid(const std::string& path, const AsciiGrid& zones, Pick where, double shift) {
    const std::string text = read_file(path);
    size_t at = 0;
    for (int i = 0; i < 6; ++i) at = text.find('\n', at) + 1;
    const AsciiGrid g = read_ascii_grid(path);
    EXPECT_EQ(g.cells.size(), zones.cells.size()) << path;
    std::ostringstream out;
    out << text.substr(0, at);
    out.precision(17);
    for (size_t k = 0; k < g.cells.size() && k < zones.cells.size(); ++k)
        out << (where(zones.cells[k]) ? g.cells[k] + shift : g.cells[k])
            << ((k + 1) % static_cast<size_t>(g.ncols) == 0 ? "\n" : " ");
    return out.str();
}

// The second half of a short period, started from the state the first half
// left, gives what the unbroken run gives (the example's restart script): 30
// January to 2 February split at midnight, where a user splits, and at 17:00
// of 31 January, inside the month whose grids the second half then writes
// whole; every file of the whole run agrees within 1e-9 (our runs: bit for
// bit), none skipped. The runs start from the example's start state with 2 mm
// more standing on the ground, so that water still stands in hollows at the
// split and the second half must take it over.
TEST(LuxembourgExample, SecondHalfFromTheFirstHalfsStateEqualsTheWholeRun) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    TempDir dir;
    const std::string text = copy_example(dir, kTurnOfTheYear, Start::spunUp);
    ASSERT_FALSE(text.empty());
    write_file(dir.file("run.ctl"), text);
    const AsciiGrid zones = read_ascii_grid(dir.file("zones.asc"));
    write_file(dir.file("surface_storage.asc"),
               shifted_grid(dir.file("surface_storage.asc"), zones, [&](double zone) { return zone != zones.nodata; }, 2.0));
    for (const char* split : {"SPLIT=2023-02-01 00", "SPLIT=2023-01-31 17"}) {
        SCOPED_TRACE(split);
        const RunResult r = run_program({"/usr/bin/env", "START=2023-01-30", split, "END=2023-02-02", "bash",
                                         "restart.sh", program_path("tarnuvzo64")},
                                        dir.path(), "", 1800);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::smatch summary;
        ASSERT_TRUE(std::regex_search(r.output, summary,
                                      std::regex("\n([0-9]+) files of the whole run compared with the halves, largest "
                                                 "relative difference [0-9.e+-]+: all equal\n")))
            << r.output;
        EXPECT_GE(std::stoi(summary[1]), 80) << "statistics, monthly grids, state grids and stacks, tables";
        EXPECT_EQ(r.output.find("DIFFERENT"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
        // the halves' files are compared one by one, with the largest difference of each
        EXPECT_NE(r.output.find("\ninterception_storage.asc: 4884 values, "), std::string::npos) << r.output;
        // January's sum: the first half's at midnight, the second half's from inside the month
        EXPECT_NE(r.output.find("\nprecipitation_202301.sum: 4884 values, 0 differ"), std::string::npos) << r.output;
        // the soil model handed on its state: the block is among the outputs compared
        EXPECT_TRUE(fs::exists(dir.file("restart/first/unsatzon_state.txt_0")));
        EXPECT_TRUE(fs::exists(dir.file("restart/second/unsatzon_state.txt_0")));
        // and its soil temperatures, which the second half reads in place of a first profile
        EXPECT_TRUE(fs::exists(dir.file("restart/first/tsoi")));
        EXPECT_NE(read_file(dir.file("restart/second.log")).find("reading restart/first/tsoi"), std::string::npos);
        // and the water standing on the ground
        EXPECT_NE(read_file(dir.file("restart/second.log")).find("reading restart/first/surface_storage.asc"),
                  std::string::npos);
        EXPECT_NE(r.output.find("\nsurface_storage.asc: 4884 values, "), std::string::npos) << r.output;
    }
}

// The spin-up's year (spinup.sh, CHECK=1: one more year from the state in
// this folder) runs 1 November 2021 on from the state of 31 October 2022
// 24:00: a state a year younger than the run, whose values tied to the clock
// start afresh. The year cut to 30 November, a day whose end closes the
// month that balance.py takes.
TEST(LuxembourgExample, SpinUpRunsItsYearFromTheStateOfItsEnd) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    TempDir dir;
    ASSERT_FALSE(copy_example(dir, kTurnOfTheYear, Start::spunUp).empty());
    fs::copy(data_dir() + "/../../examples/luxembourg/meteo_year", dir.file("meteo_year"), fs::copy_options::recursive);
    const std::string year = "(1, 1, 11, 2021, 24, 31, 10, 2022)";
    std::string script = read_file(dir.file("spinup.sh"));
    const size_t at = script.find(year);
    ASSERT_NE(at, std::string::npos) << "the year's dates in spinup.sh";
    script.replace(at, year.size(), "(1, 30, 11, 2021, 24, 30, 11, 2021)");
    write_file(dir.file("spinup.sh"), script);
    const RunResult r = run_program({"/usr/bin/env", "CHECK=1", "bash", "spinup.sh", program_path("tarnuvzo64")},
                                    dir.path(), "", 1800);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("one more year from the state in this folder changes the soil water by "),
              std::string::npos)
        << r.output;
    const std::string log = read_file(dir.file("spinup/run.log"));
    for (const char* block : {"[landuse_of_the_day]", "[evapotranspiration_sunshine]", "[canopy_snow_temperatures]"})
        EXPECT_NE(log.find(std::string("the block ") + block +
                           " of the state file unsatzon_state.txt_0 was written by a run that ended 2022-10-31 "
                           "24:00 with steps of 60 minutes; this run starts 2021-11-30 1:00"),
                  std::string::npos)
            << block << "\n" << log;
}

// A field is not ploughed in a pond: the silting-up runoff counts the water
// standing on a cell in every hour, so on a pit of the terrain or a gentle
// cell collecting the water of many cells above it the monthly sums reach
// metres. Every arable cell of landuse_arable.asc was grassland, is no river
// cell (a stream 3 m wide or more; the slate's cells hold narrower brooks that
// drain only themselves), drops at least 1 % toward its steepest neighbour in the catchment (the
// surface routing's direction) and takes the water of at most one other cell;
// a third of the cells are arable, the rest keep landuse.asc; the README's
// split of them (without inflow or with one, Gutland or Oesling) is the
// grid's; make_arable.py gives the same grid.
TEST(LuxembourgExample, ArableLandLiesOnAThirdOfTheCellsWhereTheTerrainDrains) {
    const std::string ex = data_dir() + "/../../examples/luxembourg/";
    const AsciiGrid dem = read_ascii_grid(ex + "dem.asc"), zones = read_ascii_grid(ex + "zones.asc");
    const AsciiGrid landuse = read_ascii_grid(ex + "landuse.asc"), arable = read_ascii_grid(ex + "landuse_arable.asc");
    const AsciiGrid depth = read_ascii_grid(ex + "river_depth.asc"), width = read_ascii_grid(ex + "river_width.asc");
    const size_t n = static_cast<size_t>(dem.ncols * dem.nrows);
    for (const AsciiGrid* g : {&dem, &zones, &landuse, &arable, &depth, &width}) ASSERT_EQ(g->cells.size(), n);
    const long cols = dem.ncols;
    auto inside = [&](long r, long c) {
        return r >= 0 && r < dem.nrows && c >= 0 && c < cols && zones.cells[static_cast<size_t>(r * cols + c)] > 0;
    };
    auto river = [&](size_t k) { return depth.cells[k] > 0 && width.cells[k] >= 3.0; };
    // the steepest lower neighbour of every cell (-1: none), and the cells
    // draining into each
    const int dr[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, dc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    std::vector<long> receiver(n, -1);
    std::vector<double> drop(n, 0.0);
    std::vector<int> inflows(n, 0);
    for (long r = 0; r < dem.nrows; ++r)
        for (long c = 0; c < cols; ++c) {
            const size_t k = static_cast<size_t>(r * cols + c);
            if (!inside(r, c) || river(k)) continue;
            for (int d = 0; d < 8; ++d) {
                if (!inside(r + dr[d], c + dc[d])) continue;
                const long j = (r + dr[d]) * cols + c + dc[d];
                const double s = (dem.cells[k] - dem.cells[static_cast<size_t>(j)]) / (d % 2 ? 1000.0 * 1.414 : 1000.0);
                if (s > drop[k]) {
                    drop[k] = s;
                    receiver[k] = j;
                }
            }
            if (receiver[k] >= 0) ++inflows[static_cast<size_t>(receiver[k])];
        }
    const AsciiGrid soil = read_ascii_grid(ex + "soil_types.asc");
    ASSERT_EQ(soil.cells.size(), n);
    long valid = 0, taken = 0, withoutInflow = 0, withOne = 0, gutland = 0, oesling = 0;
    for (size_t k = 0; k < n; ++k) {
        if (zones.cells[k] <= 0) continue;
        ++valid;
        if (arable.cells[k] != 3.0) {
            EXPECT_EQ(arable.cells[k], landuse.cells[k]) << "cell " << k;
            continue;
        }
        ++taken;
        EXPECT_EQ(landuse.cells[k], 2.0) << "cell " << k;
        EXPECT_FALSE(river(k)) << "cell " << k;
        EXPECT_GE(drop[k], 0.01) << "cell " << k;
        long upslope = 0;
        for (size_t j = 0; j < n; ++j)
            if (receiver[j] == static_cast<long>(k)) upslope += 1 + inflows[j];
        EXPECT_LE(upslope, 1) << "cells draining through cell " << k;
        ++(upslope == 0 ? withoutInflow : withOne);
        if (soil.cells[k] == 1.0) ++gutland;
        if (soil.cells[k] == 2.0) ++oesling;
    }
    EXPECT_EQ(taken, std::lround(valid / 3.0));
    // the README's split of the arable land is this grid's
    std::smatch split;
    std::string readme = read_file(ex + "README.md");
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    ASSERT_TRUE(std::regex_search(readme, split,
                                  std::regex("That gives ([0-9]+) cells without inflow and ([0-9]+) with one, +"
                                             "([0-9]+) on the Gutland loam and ([0-9]+) on the +Oesling plateaus")))
        << "README.md no longer gives the split of the arable land";
    EXPECT_EQ(std::stol(split[1]), withoutInflow);
    EXPECT_EQ(std::stol(split[2]), withOne);
    EXPECT_EQ(std::stol(split[3]), gutland);
    EXPECT_EQ(std::stol(split[4]), oesling);

    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    TempDir dir;
    for (const char* f : {"dem.asc", "zones.asc", "landuse.asc", "soil_types.asc", "river_depth.asc",
                          "river_width.asc", "make_arable.py"})
        fs::copy_file(ex + f, dir.file(f));
    const RunResult r = run_program({system_python(), "make_arable.py", dir.path()}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(read_file(dir.file("landuse_arable.asc")), read_file(ex + "landuse_arable.asc"));
}

// Moves the observed snow grid of 6 January to noon of 28 February 2023.
bool observe_snow_at_noon_of_the_28th(const TempDir& dir) {
    std::string observed = read_file(dir.file("observed_snow.txt"));
    const size_t date = observed.find("2023 1 6 12 ");
    if (date == std::string::npos) return false;
    write_file(dir.file("observed_snow.txt"), observed.replace(date, 11, "2023 2 28 12"));
    return true;
}

// balance.py on two rainy days that end a month (the monthly runoff grids then
// cover the run), as the example runs: from its start state (every storage
// counted from it), groundwater under the soil columns,
// surface routing, silting-up, and the snow grid assimilated at noon of the
// last day. Every subbasin and the country close within 0.001 mm with the
// assimilated snow, the re-infiltration from the rivers, the aquifer's change
// and the groundwater crossing the subbasins' divides as terms; the
// routing closes within 0.1 % of its input with the change of the water in its
// channels and the lake from the start state's. Precipitation, snowfall and
// rain count from their monthly grids: the three decimals of their daily
// statistics leave up to 0.0016 mm over these two days, and over a half-year
// more than 0.01 mm. Every term is well above the check's limit, and the last
// day's rain left out of precipitation.stat (where no monthly grid stands for
// it), or the last hour left out of Q_routed.stat, makes the check fail.
TEST(LuxembourgExample, BalanceScriptClosesTheLandAndRoutingBalancesOfTwoRainyDays) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    std::string text = copy_example(dir, "1\n27\n2\n2023\n24\n28\n2\n2023\n", Start::spunUp);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(std::regex_search(text, std::regex("\\[groundwater_flow\\]\\n1[ \\t]+# flow control")));
    write_file(dir.file("run.ctl"), text);
    ASSERT_TRUE(observe_snow_at_noon_of_the_28th(dir));
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // the subbasins close to 0.0003 mm, the country to 1e-4 mm; the routing to 0.01 %
    const std::vector<std::string> check = {system_python(), "balance.py", "out", "--check", "0.001", "0.1"};
    const RunResult b = run_program(check, dir.path());
    ASSERT_EQ(b.exitCode, 0) << b.output;
    EXPECT_NE(b.output.find("check passed: largest land residual"), std::string::npos) << b.output;
    // the routing's row: the channels' change (from the state the run leaves,
    // less the lake's outflow that filled them before the first step) is
    // larger than the residual it leaves; river water drawn beyond what the
    // columns took in shows as a residual beyond it
    const std::vector<double> row = luxtest::routing_balance_row(b.output);
    ASSERT_EQ(row.size(), 10u) << b.output;
    const double inflow = row[0], dChan = row[7], residual = row[8];
    EXPECT_GT(inflow, 100.0) << "1000 m3 of runoff in";
    EXPECT_GT(dChan, 1.0) << b.output;
    EXPECT_LT(std::fabs(residual), dChan) << b.output;
    EXPECT_LE(std::fabs(residual), 0.001 * inflow) << b.output;
    // a row for every subbasin and the country, with every term
    const luxtest::BalanceTable table = luxtest::land_table(b.output);
    for (const char* term : {"P", "Assim", "RivIn", "GWin", "SRin", "dSoil", "dSnow", "dSurf", "dAquif", "GWout",
                             "resid"})
        EXPECT_NE(std::find(table.columns.begin(), table.columns.end(), term), table.columns.end()) << term;
    for (int code = 1; code <= 42; ++code) EXPECT_EQ(table.rows.count(std::to_string(code)), 1u) << code;
    ASSERT_EQ(table.rows.count("country"), 1u) << b.output;
    std::map<std::string, double> terms = table.rows.at("country");
    EXPECT_GT(terms["P"], 5.0) << "mm of precipitation";
    // every term well above the check's limit, so leaving one out fails it
    EXPECT_GT(terms["Assim"], 5.0) << "mm of snow put in at noon";
    EXPECT_GT(terms["RivIn"], 0.02);
    EXPECT_GT(std::fabs(terms["dAquif"]), 0.05);
    // the groundwater under the divides: a tenth of a mm and more, nothing
    // for the country
    EXPECT_GT(table.largest("GWin"), 0.1) << b.output;
    EXPECT_LT(std::fabs(terms["GWin"]), 0.01) << b.output;

    // The last row of a statistic left out: the land's or the routing's check
    // fails. Without its monthly grid the precipitation counts from its statistic.
    const std::string precipitation = dir.file("out/precipitation_202302.sum");
    ASSERT_TRUE(fs::exists(precipitation));
    fs::rename(precipitation, dir.file("precipitation_202302.sum"));
    struct Cut {
        const char* file;
        const char* failure;
    };
    for (const Cut& cut : {Cut{"out/precipitation.stat", "CHECK FAILED: largest land residual"},
                           Cut{"out/Q_routed.stat", "CHECK FAILED: routing residual"}}) {
        const std::string whole = read_file(dir.file(cut.file));
        ASSERT_GT(whole.size(), 2u) << cut.file;
        std::string shorter = whole;
        shorter.erase(shorter.rfind('\n', shorter.size() - 2) + 1);  // the last row
        write_file(dir.file(cut.file), shorter);
        const RunResult f = run_program(check, dir.path());
        EXPECT_EQ(f.exitCode, 1) << cut.file << ": " << f.output;
        EXPECT_NE(f.output.find(cut.failure), std::string::npos) << cut.file << ": " << f.output;
        write_file(dir.file(cut.file), whole);
    }
    // A NaN passes every comparison with a limit: a statistic holding one fails the check.
    {
        const std::string whole = read_file(dir.file("out/precipitation.stat"));
        std::string broken = whole;
        const size_t last = broken.rfind('\n', broken.size() - 2) + 1;
        const size_t value = broken.find('\t', broken.find('\t', broken.find('\t', broken.find('\t', last) + 1) + 1) + 1);
        broken.replace(value + 1, broken.find('\t', value + 1) - value - 1, "nan");
        write_file(dir.file("out/precipitation.stat"), broken);
        const RunResult f = run_program(check, dir.path());
        EXPECT_EQ(f.exitCode, 1) << f.output;
        EXPECT_NE(f.output.find("CHECK FAILED: terms not finite: P of "), std::string::npos) << f.output;
        write_file(dir.file("out/precipitation.stat"), whole);
    }
    // With its grid back the precipitation counts from it: one cell not a
    // number fails the check as well.
    fs::rename(dir.file("precipitation_202302.sum"), precipitation);
    {
        const AsciiGrid sums = read_ascii_grid(precipitation);
        const std::string whole = read_file(precipitation);
        size_t header = 0;
        for (int line = 0; line < 6; ++line) header = whole.find('\n', header) + 1;
        std::string broken = whole.substr(0, header);
        bool first = true;  // the first valid cell not a number
        for (size_t k = 0; k < sums.cells.size(); ++k) {
            const bool valid = sums.cells[k] != sums.nodata;
            broken += valid && first ? "nan" : std::to_string(sums.cells[k]);
            broken += (k + 1) % static_cast<size_t>(sums.ncols) ? " " : "\n";
            first = first && !valid;
        }
        write_file(precipitation, broken);
        const RunResult f = run_program(check, dir.path());
        EXPECT_EQ(f.exitCode, 1) << f.output;
        EXPECT_NE(f.output.find("CHECK FAILED: terms not finite: P of "), std::string::npos) << f.output;
        write_file(precipitation, whole);
    }

    // The start state without its routing block (the channels' water at the
    // start): a message naming the file, no traceback.
    const std::string state = read_file(dir.file("unsatzon_state.txt_0"));
    const size_t block = state.find("[routing_model_v4]");
    ASSERT_NE(block, std::string::npos);
    write_file(dir.file("unsatzon_state.txt_0"), state.substr(0, block) + "[routing_model]" + state.substr(block + 18));
    const RunResult damaged = run_program(check, dir.path());
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
    EXPECT_NE(damaged.output.find("unsatzon_state.txt_0: no block [routing_model_v4]"), std::string::npos)
        << damaged.output;
    EXPECT_EQ(damaged.output.find("Traceback"), std::string::npos) << damaged.output;
    write_file(dir.file("unsatzon_state.txt_0"), state);
}

// balance.py where the run keeps no snow on the canopy (interception method 1
// writes no canopy_snow_load.asc nor canopy_snow_sublimation.stat) and no pond
// (ponding 0 writes no ponding.asc; the data assimilation, whose lake rule
// works on the pond, off): those terms are 0 and the books still close.
TEST(LuxembourgExample, BalanceScriptClosesWithoutCanopySnowOrPond) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    std::string text = copy_example(dir, "1\n27\n2\n2023\n24\n28\n2\n2023\n", Start::spunUp);
    ASSERT_FALSE(text.empty());
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"60     # time interval in minutes\n21     # method",
                                                                        "60     # time interval in minutes\n1      # method"},
                                   {"1      # ponding\n", "0      # ponding\n"},
                                   {"[data_assimilation]\n1      # flow control parameter",
                                    "[data_assimilation]\n0      # flow control parameter"}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_FALSE(fs::exists(dir.file("out/canopy_snow_load.asc")));
    ASSERT_FALSE(fs::exists(dir.file("out/ponding.asc")));
    const RunResult b = run_program({system_python(), "balance.py", "out", "--check", "0.001", "0.1"}, dir.path());
    ASSERT_EQ(b.exitCode, 0) << b.output;
    const luxtest::BalanceTable table = luxtest::land_table(b.output);
    ASSERT_EQ(table.rows.count("country"), 1u) << b.output;
    EXPECT_EQ(table.largest("E_sub"), 0.0) << b.output;
    EXPECT_EQ(table.largest("dPond"), 0.0) << b.output;
    EXPECT_GT(table.rows.at("country").at("P"), 5.0) << b.output;
}

// balance.py with surface routing: the water still on the surface at the end
// (surface_storage.asc) is a storage of the land. Moving 10 mm of every cell
// of subbasin 5 from the soil to the surface keeps both balances closed;
// putting it on the surface alone breaks subbasin 5's by 10 mm.
TEST(LuxembourgExample, BalanceScriptCountsTheWaterLeftOnTheSurface) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    std::string text = copy_example(dir, "1\n27\n2\n2023\n24\n28\n2\n2023\n");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(groundwater_off(text));
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(fs::exists(dir.file("out/surface_storage.asc"))) << "the end state of the surface routing";
    ASSERT_TRUE(fs::exists(dir.file("out/QGSR.stat")));

    const AsciiGrid zones = read_ascii_grid(dir.file("zones.asc"));
    // The grid with `shift` added in the cells of subbasin 5.
    auto shifted = [&](const std::string& name, double shift) {
        return shifted_grid(dir.file("out/" + name), zones, [](double zone) { return zone == 5.0; }, shift);
    };
    const std::string surface = shifted("surface_storage.asc", 10.0), soil = shifted("soil_water.asc", -10.0);
    const std::vector<std::string> check = {system_python(), "balance.py", "out", "--check", "0.05"};
    auto row5 = [](const std::string& output) {
        std::smatch m;
        std::regex_search(output, m, std::regex("\\n +5 +263 [^\\n]*"));
        return m.str();
    };

    write_file(dir.file("out/surface_storage.asc"), surface);
    write_file(dir.file("out/soil_water.asc"), soil);
    const RunResult moved = run_program(check, dir.path());
    EXPECT_EQ(moved.exitCode, 0) << moved.output;
    EXPECT_TRUE(std::regex_search(moved.output, std::regex("dPond +dSurf +onWay +resid"))) << moved.output;
    EXPECT_TRUE(std::regex_search(row5(moved.output), std::regex(" 10\\.00 +[-0-9.]+ +-?0\\.00[0-9]+$")))
        << row5(moved.output);

    write_file(dir.file("out/soil_water.asc"), shifted("soil_water.asc", 10.0));  // the soil as it was
    const RunResult made = run_program(check, dir.path());
    EXPECT_EQ(made.exitCode, 1) << made.output;
    EXPECT_TRUE(std::regex_search(row5(made.output), std::regex(" -(9\\.99|10\\.00)[0-9]+$"))) << row5(made.output);
}

// The example over 27-28 February 2023 with the water table starting
// shallower (ini_gw_level 3 for 1.3) in run.ctl and a Gutland topsoil a hundred
// times tighter (the slate's cells all hold brooks, which take their surface
// water); false when it could not be made.
bool copy_two_days_with_a_shallow_water_table(const TempDir& dir) {
    const std::string text = copy_example(dir, "1\n27\n2\n2023\n24\n28\n2\n2023\n");
    const std::regex level("\\n1\\.3([ \\t]+# ini_gw_level)");
    const std::regex gutlandKsat("(gutland_loam MultipleHorizons \\{[^}]*ksat = )[^;]*;");
    if (text.empty() || !std::regex_search(text, level) || !std::regex_search(text, gutlandKsat)) return false;
    const std::string shallow = std::regex_replace(text, level, "\n3$1");
    write_file(dir.file("run.ctl"), std::regex_replace(shallow, gutlandKsat, "$012.89e-8 7.22e-7 1.94e-7;"));
    return true;
}

// balance.py where surface water runs over the divides: the same two days
// with the water table starting shallower (ini_gw_level 3: saturated from
// layer 7 of 20), so that the rain and the melt of the snow put in at noon
// stand on the ground and run off over it. Every subbasin closes within
// 0.01 mm with the water that crossed its divide over ground (SRin, up to
// tenths of a mm) and under it (GWin); over the country both come to nothing.
// The columns' direct runoff of the last day left out of QD.stat breaks the
// check.
TEST(LuxembourgExample, BalanceScriptClosesEverySubbasinWithTheSurfaceWaterCrossingItsDivide) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    ASSERT_TRUE(copy_two_days_with_a_shallow_water_table(dir));
    ASSERT_TRUE(observe_snow_at_noon_of_the_28th(dir));
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> check = {system_python(), "balance.py", "out", "--check", "0.01"};
    const RunResult b = run_program(check, dir.path());
    ASSERT_EQ(b.exitCode, 0) << b.output;
    const luxtest::BalanceTable table = luxtest::land_table(b.output);
    ASSERT_EQ(table.rows.count("country"), 1u) << b.output;
    const std::map<std::string, double>& country = table.rows.at("country");
    // (the filled pits hold none of it: under a mm over the country, well above the 0.01 mm checked)
    EXPECT_GT(country.at("dSurf"), 0.5) << "mm standing on the ground at the end";
    EXPECT_GT(table.largest("SRin"), 0.1) << b.output;
    EXPECT_GT(table.largest("GWin"), 0.1) << b.output;
    EXPECT_LT(std::fabs(country.at("SRin")), 0.01) << b.output;
    EXPECT_LT(std::fabs(country.at("GWin")), 0.01) << b.output;

    // A channel table without its sub-channel count (a cold start derives the
    // channels' first water from them): a message naming the file, no traceback.
    const std::string channels = read_file(dir.file("out/wq_table.001"));
    const size_t count = channels.find("number of sub-channels");
    ASSERT_NE(count, std::string::npos) << channels;
    write_file(dir.file("out/wq_table.001"), channels.substr(0, count));
    const RunResult damaged = run_program(check, dir.path());
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
    EXPECT_NE(damaged.output.find("wq_table.001: no line \"number of sub-channels"), std::string::npos)
        << damaged.output;
    EXPECT_EQ(damaged.output.find("Traceback"), std::string::npos) << damaged.output;
    write_file(dir.file("out/wq_table.001"), channels);

    std::string drawn = read_file(dir.file("out/QD.stat"));
    ASSERT_GT(drawn.size(), 2u);
    drawn.erase(drawn.rfind('\n', drawn.size() - 2) + 1);  // the last day's row
    write_file(dir.file("out/QD.stat"), drawn);
    const RunResult f = run_program(check, dir.path());
    EXPECT_EQ(f.exitCode, 1) << f.output;
    EXPECT_NE(f.output.find("CHECK FAILED: largest land residual"), std::string::npos) << f.output;
}

// The example's method-6 variant (make_method6.sh) over the same two days
// with the shallow water table: balance.py closes every subbasin of its
// outputs within 0.01 mm (the lake's table among them), and over the country
// no surface water is made or lost.
TEST(LuxembourgExample, Method6VariantClosesEverySubbasinWithTheSurfaceWaterCrossingItsDivide) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    ASSERT_TRUE(copy_two_days_with_a_shallow_water_table(dir));
    const RunResult made = run_program({"bash", "make_method6.sh"}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    fs::create_directory(dir.file("out_method6"));
    const RunResult r = run_program({program_path("tarnuvzo64"), "run_method6.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const RunResult b = run_program({system_python(), "balance.py", "out_method6", "--check", "0.01"}, dir.path());
    EXPECT_EQ(b.exitCode, 0) << b.output;
    const luxtest::BalanceTable table = luxtest::land_table(b.output);
    ASSERT_EQ(table.rows.count("country"), 1u) << b.output;
    EXPECT_LT(std::fabs(table.rows.at("country").at("SRin")), 0.01) << b.output;
}

// draw_maps.py on made-up grids of the example's quantities: every map gets a
// title with quantity, period and unit and a colour bar with the unit; the
// months of one quantity share their ramp (November's bar reaches December's
// 100 mm) and get a six-month panel; a grid of no known quantity is skipped.
// Each bar reads the grid's own unit or the one it is converted to: radiation
// in Wh/m2 per step as kWh/m2, the groundwater's hand-back (m/s, summed over
// hourly steps) as mm, soil water (mm) as % of the profile's pore volume (977 mm
// for soil type 1: 4 x 0.05 x 0.43 + 6 x 0.1 x 0.41 + 10 x 0.15 x 0.43 m), flow
// times (s) as h; a pit's 6000 mm of direct runoff lies above the bar's top.
TEST(LuxembourgExample, DrawMapsGivesEveryMapATitledColourBarSharedByTheMonthsOfAQuantity) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy, matplotlib; from osgeo import gdal")) GTEST_SKIP() << "python3-matplotlib or -gdal missing";
    TempDir dir;
    ASSERT_FALSE(copy_example(dir).empty());
    const AsciiGrid dem = read_ascii_grid(dir.file("dem.asc"));
    ASSERT_EQ(dem.cells.size(), static_cast<size_t>(dem.ncols * dem.nrows));
    const std::string dems = read_file(dir.file("dem.asc"));
    const std::string header = dems.substr(0, dems.find("NODATA_value"));
    // every valid cell the same value, but one at low and one at high
    auto grid = [&](double low, double high) {
        std::ostringstream text;
        text << header << "NODATA_value -9999\n";
        bool first = true;
        for (double v : dem.cells) {
            double out = v == dem.nodata ? -9999.0 : (first ? low : high);
            if (v != dem.nodata) first = false;
            text << out << " ";
        }
        return text.str() + "\n";
    };
    struct Case {
        const char* file;
        double low, high;
        const char* title;  // words the title holds
        const char* bar;    // the colour bar's label and range
    };
    const Case cases[] = {
        {"precipitation_202211.sum", 0, 10, "Precipitation (corrected) (mm), November 2022, sum",
         "Precipitation (corrected) (mm): 0 to 100"},
        {"precipitation_202212.sum", 0, 100, "Precipitation (corrected) (mm), December 2022, sum",
         "Precipitation (corrected) (mm): 0 to 100"},
        {"temperature_202212.mit", -3, 5, "Mean air temperature", "-3 to 5"},
        {"radiation_correction_202212.mit", 0.24, 0.6, "Radiation correction factor", "0.24 to 0.6"},
        {"global_radiation_202212.sum", 10000, 130000, "Global radiation (kWh/m", "0 to 130"},
        {"frost_depth_202212.max", 0, 0.3, "Deepest frost (at 24:00) (m), December 2022, maximum", "0 to 0.3"},
        {"baseflow_202212.sum", -2e-7, 5e-7, "less what it gives (mm), December 2022, sum", "(mm): -0.72 to 1.8"},
        {"soil_water_202212.mit", 977, 488.5, "(soil water / pore volume) (%), December 2022, mean", "(%): 50 to 100"},
        {"flow_times.asc", 3600, 36000, "Flow time to the subbasin outlet (h)", "(h): 0 to 10"},
        {"directflow_202212.sum", 6000, 10, "(mm), December 2022, sum", "(mm), top colour: the 1 % above: 0 to 10"},
    };
    write_file(dir.file("soil_types.asc"), grid(1, 1));
    fs::create_directory(dir.file("maps"));
    std::vector<std::string> argv = {system_python(), "draw_maps.py"};
    for (const Case& c : cases) {
        write_file(dir.file(std::string("maps/") + c.file), grid(c.low, c.high));
        argv.push_back(std::string("maps/") + c.file);
    }
    write_file(dir.file("maps/unknown_202212.sum"), grid(0, 1));
    argv.push_back("maps/unknown_202212.sum");
    const RunResult r = run_program(argv, dir.path(), "", 300);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("no quantity known for maps/unknown_202212.sum"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.file("maps/unknown_202212.sum.png")));
    for (const Case& c : cases) {
        const auto texts = png_texts(dir.file(std::string("maps/") + c.file + ".png"));
        ASSERT_TRUE(texts.count("Title") && texts.count("Colour bar")) << c.file << ": no title or colour bar";
        EXPECT_NE(texts.at("Title").find(c.title), std::string::npos) << c.file << ": " << texts.at("Title");
        EXPECT_NE(texts.at("Colour bar").find(c.bar), std::string::npos) << c.file << ": " << texts.at("Colour bar");
    }
    const auto panel = png_texts(dir.file("maps/precipitation_months.png"));
    ASSERT_TRUE(panel.count("Colour bar")) << "no six-month panel of the precipitation";
    EXPECT_NE(panel.at("Colour bar").find("(mm): 0 to 100"), std::string::npos) << panel.at("Colour bar");
    EXPECT_NE(panel.at("Title").find("November 2022 to December 2022"), std::string::npos) << panel.at("Title");
}

}  // namespace

// River cells computed in link order (surface water interaction 2) exchange
// nothing without the groundwater model: every output equals interaction 0.
TEST(LuxembourgExample, RiverCellsInLinkOrderEqualInteractionZeroWithoutGroundwater) {
    TempDir dir;
    std::string text = copy_example(dir);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(groundwater_off(text));
    const std::regex interaction("\\n2([ \\t]+# surface water interaction[^\\n]*)");
    ASSERT_TRUE(std::regex_search(text, interaction)) << "the example runs with interaction 2";
    // One day is enough: the river cells are the first to run.
    const std::regex endDay("\\n24\\n1\\n1\\n2023\\n");
    text = std::regex_replace(text, endDay, "\n24\n31\n12\n2022\n");
    for (const char* k : {"0", "2"}) {
        const std::string variant = std::regex_replace(text, interaction, std::string("\n") + k + "$1");
        const std::string out = std::string("out") + k;
        fs::create_directory(dir.file(out));
        write_file(dir.file(std::string("run") + k + ".ctl"),
                   std::regex_replace(variant, std::regex("\\$set \\$out = out/"), "$$set $$out = " + out + "/"));
        const RunResult r = run_program({program_path("tarnuvzo64"), std::string("run") + k + ".ctl"}, dir.path(), "", 900);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    int compared = 0;
    for (const auto& e : fs::directory_iterator(dir.file("out0"))) {
        const std::string name = e.path().filename().string();
        std::string a = read_file(e.path().string()), b = read_file(dir.file("out2/" + name));
        // statistics headers name their control file (a plain search: a regex
        // over every grid took half of this test under the sanitizers)
        auto unnamed = [](std::string& text, const std::string& named) {
            for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 16))
                text.replace(at, named.size(), "control file run");
        };
        unnamed(a, "control file run0");
        unnamed(b, "control file run2");
        EXPECT_TRUE(a == b) << name;
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

// The example starts from the state spinup.sh left on 31 October: the water
// table of the soil columns lies at least 0.5 m below the ground in most cells,
// and on the first day the rivers run, fed by the groundwater: at least 1 m3/s
// at Ettelbruck and at the mouth of the Clerve as the day's mean, base flow
// a fifth to 75 % of the runoff above each gauge, and at most 20 mm of the
// country's water standing on the ground (figures.py).
TEST(LuxembourgExample, StartsFromItsSpunUpStateWithTheRiversFedByTheGroundwater) {
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    TempDir dir;
    std::string text = copy_example(dir, "1\n1\n11\n2022\n24\n1\n11\n2022\n", Start::spunUp);
    ASSERT_FALSE(text.empty());
    const AsciiGrid table = read_ascii_grid(dir.file("gw_distance.asc"));
    std::vector<double> depths;
    for (double d : table.cells)
        if (d != table.nodata) depths.push_back(-d);
    ASSERT_GT(depths.size(), 2000u);
    std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
    EXPECT_GE(depths[depths.size() / 2], 0.5) << "median depth to the table at the start (m)";

    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("is not read by the model"), std::string::npos) << "every key of the example is read";
    const RunResult f = run_program({system_python(), "figures.py", "out"}, dir.path());
    ASSERT_EQ(f.exitCode, 0) << f.output;
    std::smatch m;
    for (const char* gauge : {"Alzette at Ettelbruck", "Clerve at its mouth \\(Kautenbach\\)"}) {
        ASSERT_TRUE(std::regex_search(f.output, m, std::regex(std::string("smallest daily discharge in November ") +
                                                              gauge + " +([0-9.]+) m3/s")))
            << f.output;
        EXPECT_GE(std::stod(m[1]), 1.0) << gauge;
    }
    int gauges = 0;
    const std::regex index("base-flow index ([^\\n]*?) +[0-9.]+ by the Lyne-Hollick filter, ([0-9.]+) the model's");
    for (auto it = std::sregex_iterator(f.output.begin(), f.output.end(), index); it != std::sregex_iterator();
         ++it, ++gauges) {
        EXPECT_GE(std::stod((*it)[2]), 0.2) << (*it)[1];
        EXPECT_LE(std::stod((*it)[2]), 0.75) << (*it)[1];
    }
    EXPECT_EQ(gauges, 4) << f.output;
    ASSERT_TRUE(std::regex_search(f.output, m, std::regex("water standing on the surface at the end: ([0-9.]+) mm")))
        << f.output;
    EXPECT_LE(std::stod(m[1]), 20.0) << "mm over the country";
}

// The README shows the figures of the committed set-up's run as figures.py
// printed them (figures.txt, which tools/example.sh compares with its own run):
// the block after the marker is that file, character for character, and the
// first screen's figures are among its lines.
TEST(LuxembourgExample, ReadmeShowsTheFiguresTheRunOfTheCommittedSetUpPrinted) {
    const std::string ex = data_dir() + "/../../examples/luxembourg/";
    const std::string readme = read_file(ex + "README.md"), figures = read_file(ex + "figures.txt");
    ASSERT_FALSE(figures.empty());
    const std::string marker = "<!-- figures.txt -->\n```text\n";
    const size_t at = readme.find(marker);
    ASSERT_NE(at, std::string::npos) << "README.md has no figures block";
    const size_t end = readme.find("```\n", at + marker.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(at + marker.size(), end - at - marker.size()), figures);
    for (const char* figure : {"runoff / precipitation", "base-flow index", "aquifer below the soil",
                               "soil water on 1 November", "spin-up: year", "transpiration in April",
                               "the lake's level assimilation", "books: every subbasin", "depth to the table"})
        EXPECT_NE(figures.find(figure), std::string::npos) << figure;
    // every number of the first screen's table is one figures.txt prints
    const size_t screen = readme.find("| figure | goal | this run |");
    ASSERT_NE(screen, std::string::npos) << "README.md has no table of the figures on its first screen";
    std::istringstream rows(readme.substr(screen, readme.find("\n\n", screen) - screen));
    std::string row;
    int numbers = 0;
    const std::regex number("`([^`]+)`");
    while (std::getline(rows, row)) {
        const size_t last = row.rfind('|', row.size() - 2);
        if (last == std::string::npos) continue;
        const std::string cell = row.substr(last);
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), number); it != std::sregex_iterator();
             ++it, ++numbers)
            EXPECT_NE(figures.find((*it)[1].str()), std::string::npos) << (*it)[1] << " of " << row;
    }
    EXPECT_GT(numbers, 0) << "the first screen's table quotes figures.txt";
}

// The topographic index the README gives for the TOPMODEL run is that of the
// committed grid, which topographic_index.py makes of dem.asc byte for byte.
TEST(LuxembourgExample, ReadmeGivesTheRangeAndMeanOfTheCommittedTopographicIndex) {
    const std::string ex = data_dir() + "/../../examples/luxembourg/";
    const AsciiGrid index = read_ascii_grid(ex + "topographic_index.asc");
    double low = 1e300, high = -1e300, sum = 0.0;
    long cells = 0;
    for (double v : index.cells) {
        if (v == index.nodata) continue;
        low = std::min(low, v);
        high = std::max(high, v);
        sum += v;
        ++cells;
    }
    ASSERT_GT(cells, 0);
    std::string readme = read_file(ex + "README.md");
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    std::smatch m;
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("into `topographic_index.asc` +\\(([0-9.]+) to ([0-9.]+), "
                                                        "mean ([0-9.]+);")))
        << "README.md no longer gives the range of the topographic index";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", low, high, sum / static_cast<double>(cells));
    EXPECT_EQ(m[1].str() + " " + m[2].str() + " " + m[3].str(), text);

    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    TempDir dir;
    fs::copy_file(ex + "dem.asc", dir.file("dem.asc"));
    fs::copy_file(ex + "topographic_index.py", dir.file("topographic_index.py"));
    const RunResult r = run_program({system_python(), "topographic_index.py", "dem.asc", "index.asc"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(read_file(dir.file("index.asc")), read_file(ex + "topographic_index.asc"));
}

// The README offers no run of the terrain alone: without meteorological inputs
// the example's set-up stops where its first sub-model needs the weather, with
// the code and message the README gives.
TEST(LuxembourgExample, WithoutMeteorologicalInputsTheSetUpStopsWhereTheWeatherIsNeeded) {
    TempDir dir;
    std::string text = copy_example(dir, "1\n1\n11\n2022\n3\n1\n11\n2022\n", Start::spunUp);
    const std::string count = "$set $meteo_inputs = 6\n";
    ASSERT_NE(text.find(count), std::string::npos);
    text.replace(text.find(count), count.size(), "$set $meteo_inputs = 0\n");
    // and no names: a list longer than its count is refused
    const std::size_t names = text.find("[meteo_names]\n");
    ASSERT_NE(names, std::string::npos);
    const std::size_t from = names + std::string("[meteo_names]\n").size();
    text.erase(from, text.find("\n\n", from) - from);
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    EXPECT_EQ(r.exitCode, 33) << r.output;
    std::string readme = read_file(data_dir() + "/../../examples/luxembourg/README.md");
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    std::smatch m;
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("without meteorological inputs \\(0\\) its set-up stops "
                                                        "with code ([0-9]+) \\(\"([^\"]+)\"\\)")))
        << "README.md no longer says what a run without meteorological inputs does";
    EXPECT_EQ(std::stoi(m[1]), 33);
    // the README joins the entry's two lines with a space
    std::string console = r.output;
    std::replace(console.begin(), console.end(), '\n', ' ');
    EXPECT_NE(console.find(m[2].str()), std::string::npos) << r.output;
}

// The README's pictures of a run: show.sh (the soil temperature, the depth to
// the table, the flow velocity, every map, the hydrographs, the runoff
// components and the surface routing) on a run of the last day of November,
// which writes the month's grids; then soil_temperature.py --pack.
TEST(LuxembourgExample, ShowScriptDrawsTheMapsAndPlotsOfARun) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy, matplotlib; from osgeo import gdal"))
        GTEST_SKIP() << "python3-numpy, -matplotlib or -gdal missing";
    TempDir dir;
    const std::string text = copy_example(dir, "1\n30\n11\n2022\n24\n30\n11\n2022\n");
    ASSERT_FALSE(text.empty());
    write_file(dir.file("run.ctl"), text);
    const RunResult run = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 300);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const RunResult show = run_program({"bash", "show.sh"}, dir.path(), "", 600);
    ASSERT_EQ(show.exitCode, 0) << show.output;
    for (const char* picture : {"Q_routed.png", "upper_sure_lake.png", "snow_storage.png", "runoff_components.png",
                                "surface_routing.png", "precipitation_202211.sum.png", "gw_depth_202211.mit.png",
                                "soil_temperature_10cm_202211.mit.png", "flow_velocity_202211.max.png"})
        EXPECT_TRUE(file_exists(dir.file(std::string("out/") + picture))) << picture << "\n" << show.output;
    EXPECT_TRUE(file_exists(dir.file("dem.asc.png")));
    // and the day's soil temperature stack packed into one file, the stack removed
    ASSERT_TRUE(file_exists(dir.file("out/tsoi_20221130.024")));
    const RunResult pack = run_program({system_python(), "soil_temperature.py", "out", "--pack"}, dir.path(), "", 300);
    ASSERT_EQ(pack.exitCode, 0) << pack.output;
    EXPECT_TRUE(file_exists(dir.file("out/tsoi_daily.nc")));
    EXPECT_FALSE(file_exists(dir.file("out/tsoi_20221130.024")));
}

// Channel routing on its own, as the README runs it: make_runoff.py's table
// routed by run_routing.ctl in -mode:routing gives the routed discharge and
// the lake for every hour of the table.
TEST(LuxembourgExample, RoutingAloneRoutesTheTableOfMakeRunoff) {
    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    TempDir dir;
    ASSERT_FALSE(luxtest::copy_example_with(dir, "run_routing.ctl", "meteo", "out", "").empty());
    const RunResult table =
        run_program({system_python(), "make_runoff.py", "subbasins.txt", "out/Qg_routing_only.stat"}, dir.path());
    ASSERT_EQ(table.exitCode, 0) << table.output;
    const RunResult run = run_program({program_path("tarnuvzo64"), "-mode:routing", "run_routing.ctl"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto rows = [&](const std::string& name) {  // the dated rows: date and hour of the first and last, and their count
        std::istringstream lines(read_file(dir.file("out/" + name)));
        std::vector<std::string> dates;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string year, month, day, hour;
            fields >> year >> month >> day >> hour;
            if (year.size() == 4 && std::isdigit(static_cast<unsigned char>(year[0])))
                dates.push_back(year + "-" + month + "-" + day + " " + hour);
        }
        return dates;
    };
    const std::vector<std::string> in = rows("Qg_routing_only.stat");
    ASSERT_EQ(in.size(), 4344u) << "the half-year, hourly";
    EXPECT_EQ(rows("Q_routed_routing_only.stat"), in);
    EXPECT_EQ(rows("upper_sure_lake_routing_only.txt").size(), in.size());
}

// balance.py --topmodel on two days of the TOPMODEL run (cold start, ending
// at hour 24 as its daily statistics need): every subbasin and the country
// close from the stores at the end (the end grids and the state file's
// soil-model block) less those of the cold start. The limit of 0.005 mm
// leaves room for the five decimals of the end grids and daily sums.
// - 8 and 9 December 2022 (35 mm of rain), measured to 0.0009 mm and
//   0.0001 mm: the limit is a hundredth of the direct runoff still in the
//   flow-time queue and the QD store at the end (0.66 mm over the country),
//   which no grid or statistic shows: books without it fail.
// - 5 and 6 January 2023, with the observed snow grid of 6 January at noon:
//   the assimilation sets 25.5 mm of snow over the country, which the snow
//   cover's own fluxes do not explain (Assim); books without it fail by
//   35 mm in a subbasin. Measured to 0.0011 mm and 0.0001 mm.
TEST(LuxembourgExample, BalanceScriptClosesTheTopmodelRunsBooks) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    struct Case {
        const char* days;
        double rain;         // mm over the country at least
        const char* column;  // a term of the country's row that the case needs
        double atLeast;
    };
    for (const Case& c : {Case{"1\n8\n12\n2022\n24\n9\n12\n2022\n", 30.0, "dQD", 0.5},
                          Case{"1\n5\n1\n2023\n24\n6\n1\n2023\n", 5.0, "Assim", 20.0}}) {
        SCOPED_TRACE(c.days);
        TempDir dir;
        const std::string text = luxtest::copy_example_with(dir, "run_topmodel.ctl", "meteo", "out_topmodel", c.days);
        ASSERT_FALSE(text.empty());
        write_file(dir.file("run_topmodel.ctl"), text);
        const RunResult run = run_program({program_path("tarnuvco64"), "run_topmodel.ctl"}, dir.path(), "", 300);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const RunResult b =
            run_program({system_python(), "balance.py", "out_topmodel", "--topmodel", "--check", "0.005"}, dir.path());
        ASSERT_EQ(b.exitCode, 0) << b.output;
        EXPECT_NE(b.output.find("check passed: largest residual"), std::string::npos) << b.output;
        // the country's row
        std::istringstream lines(b.output);
        std::vector<std::string> header, country;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
            if (!w.empty() && w[0] == "subbasin") header = w;
            if (!w.empty() && w[0] == "country") country = w;
        }
        ASSERT_EQ(header.size(), country.size()) << b.output;
        auto column = [&](const std::string& name) {
            const auto at = std::find(header.begin(), header.end(), name);
            return at == header.end() ? std::nan("") : std::stod(country[static_cast<size_t>(at - header.begin())]);
        };
        EXPECT_GT(column("P"), c.rain) << b.output;
        EXPECT_GT(column(c.column), c.atLeast) << b.output;
        EXPECT_LT(std::fabs(column("resid")), 0.001) << b.output;
    }
}

// The TOPMODEL run's half-year as the README gives it (show_topmodel.py's
// sums): the subbasins weighted by their share of the area, from each
// statistic's third line, beside the plain mean of the subbasins that the
// soil model's tot_average is. Six seconds of a run in Release.
TEST(LuxembourgExample, TopmodelHalfYearGivesTheReadmesSumsWeightedByArea) {
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the TOPMODEL half-year";
    if (!python_has("numpy, matplotlib")) GTEST_SKIP() << "python3-numpy or python3-matplotlib missing";
    TempDir dir;
    // the example's own control file, its model time as it is
    ASSERT_FALSE(luxtest::copy_example_with(dir, "run_topmodel.ctl", "meteo", "out_topmodel", "").empty());
    const RunResult run = run_program({program_path("tarnuvco64"), "run_topmodel.ctl"}, dir.path(), "", 300);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // per statistic: the sum over the run of the subbasins weighted by area, and of tot_average
    auto sums = [&](const std::string& name, double& weighted, double& totAverage) {
        std::istringstream lines(read_file(dir.file("out_topmodel/" + name + ".stat")));
        std::string header, label, shares;
        std::getline(lines, header);
        std::getline(lines, label);
        std::getline(lines, shares);
        auto fields = [](const std::string& line) {
            std::vector<std::string> out;
            std::istringstream words(line);
            for (std::string w; words >> w;) out.push_back(w);
            return out;
        };
        const std::vector<std::string> names = fields(header), share = fields(shares);
        ASSERT_EQ(names.back(), "tot_average");
        ASSERT_EQ(share.size(), names.size());
        weighted = totAverage = 0.0;
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> row = fields(line);
            ASSERT_EQ(row.size(), names.size()) << name << ": " << line;
            for (size_t c = 4; c + 1 < row.size(); ++c) weighted += std::stod(share[c]) * std::stod(row[c]);
            totAverage += std::stod(row.back());
        }
    };
    double p = 0, pTot = 0, qg = 0, qgTot = 0, qd = 0, qdTot = 0, qi = 0, qiTot = 0, qb = 0, qbTot = 0;
    sums("precipitation", p, pTot);
    sums("Qg", qg, qgTot);
    sums("QD", qd, qdTot);
    sums("QI", qi, qiTot);  // interflow with the base flow
    sums("QB", qb, qbTot);
    EXPECT_NEAR(qg, qd + qi, 1e-3 * qg) << "Qg is QD + QI + QB + QBB";
    EXPECT_GT(qg - qgTot, 5.0) << "tot_average weighs every subbasin alike";

    const RunResult show = run_program({system_python(), "show_topmodel.py"}, dir.path());
    ASSERT_EQ(show.exitCode, 0) << show.output;
    EXPECT_TRUE(file_exists(dir.file("out_topmodel/runoff_components.png")));
    char line[512];
    std::snprintf(line, sizeof line,
                  "precipitation %.1f mm, runoff Qg %.1f mm: direct runoff %.1f mm, interflow %.1f mm, base flow "
                  "%.1f mm (with the delayed base flow); Qg.stat's tot_average, the plain mean of the 42 subbasins: "
                  "%.1f mm",
                  p, qg, qd, qi - qb, qb, qgTot);
    EXPECT_NE(show.output.find(line), std::string::npos) << show.output << "\nwanted: " << line;

    std::string readme = read_file(data_dir() + "/../../examples/luxembourg/README.md");
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    std::smatch m;
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("Of the ([0-9]+) mm of precipitation of the half-year the "
                                                        "soil model +turns ([0-9]+) mm into runoff: ([0-9]+) mm +"
                                                        "direct runoff, ([0-9]+) mm interflow and ([0-9]+) mm base flow")))
        << "README.md no longer gives the TOPMODEL run's half-year";
    EXPECT_EQ(std::stol(m[1]), std::lround(p));
    EXPECT_EQ(std::stol(m[2]), std::lround(qg));
    EXPECT_EQ(std::stol(m[3]), std::lround(qd));
    EXPECT_EQ(std::stol(m[4]), std::lround(qi - qb));
    EXPECT_EQ(std::stol(m[5]), std::lround(qb));
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("`Qg.stat`'s makes ([0-9.]+) mm of the half-year's runoff, "
                                                        "([0-9.]+) mm weighted by area")))
        << "README.md no longer gives Qg.stat's tot_average";
    std::snprintf(line, sizeof line, "%.1f %.1f", qgTot, qg);
    EXPECT_EQ(m[1].str() + " " + m[2].str(), line);

    // the half-year's books, with the snow the assimilation set on 6 January, as the README gives them
    if (!python_has("numpy; from osgeo import gdal")) return;
    const RunResult b =
        run_program({system_python(), "balance.py", "out_topmodel", "--topmodel", "--check", "0.005"}, dir.path());
    ASSERT_EQ(b.exitCode, 0) << b.output;
    std::smatch books;
    ASSERT_TRUE(std::regex_search(b.output, books, std::regex("largest residual ([0-9.]+) mm"))) << b.output;
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("the half-year closes within ([0-9.]+) mm in every subbasin")))
        << "README.md no longer gives the TOPMODEL half-year's books";
    EXPECT_EQ(m[1].str(), books[1].str()) << b.output;
}

// The rocks and soils follow the geological boundary, not a contour: the
// committed grids are what geology.py, fill_pits.py and make_groundwater.py
// make of the elevation model and the streams, and the slate reaches down its
// valleys below 400 m while the Gutland's heights above it stay loam.
TEST(LuxembourgExample, SlateAndItsBrooksFollowTheGeologicalBoundary) {
    if (!python_has("numpy; from osgeo import osr")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    const std::string ex = data_dir() + "/../../examples/luxembourg/";
    TempDir dir;
    for (const char* f : {"dem.asc", "zones.asc", "river_links.asc", "river_depth.asc", "river_width.asc",
                          "gw_fixed_head.asc", "geology.py", "geology.txt", "fill_pits.py", "make_groundwater.py"})
        fs::copy_file(ex + f, dir.file(f));
    // the streams alone, as step 5 of prepare.sh leaves them for fill_pits.py
    const AsciiGrid links = read_ascii_grid(ex + "river_links.asc");
    for (const char* name : {"river_depth.asc", "river_width.asc"}) {
        std::istringstream in(read_file(ex + name));
        std::string text, line;
        for (int i = 0; i < 6 && std::getline(in, line); ++i) text += line + "\n";
        size_t k = 0;
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string v, out;
            while (row >> v) {
                out += (out.empty() ? "" : " ") + (links.cells[k] > 0 ? v : std::string("-9999"));
                ++k;
            }
            text += out + "\n";
        }
        write_file(dir.file(name), text);
    }
    for (const char* script : {"geology.py", "fill_pits.py", "make_groundwater.py"}) {
        const RunResult r = run_program({system_python(), script, dir.path()}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << script << ": " << r.output;
    }
    for (const char* f : {"soil_types.asc", "dem.asc", "river_depth.asc", "river_width.asc", "gw_k.asc",
                          "gw_thickness.asc", "gw_storage.asc", "gw_leakage.asc", "river_bed.asc"})
        EXPECT_EQ(read_ascii_grid(dir.file(f)).cells, read_ascii_grid(ex + f).cells) << f;

    const AsciiGrid dem = read_ascii_grid(ex + "dem.asc"), soil = read_ascii_grid(ex + "soil_types.asc");
    const AsciiGrid depth = read_ascii_grid(ex + "river_depth.asc");
    bool lowSlate = false, highLoam = false;
    for (size_t k = 0; k < dem.cells.size(); ++k) {
        if (dem.cells[k] == dem.nodata) continue;
        lowSlate = lowSlate || (soil.cells[k] == 2 && dem.cells[k] < 300.0);
        highLoam = highLoam || (soil.cells[k] == 1 && dem.cells[k] > 420.0);
        if (soil.cells[k] == 2) {
            EXPECT_GT(depth.cells[k], 0.0) << "a slate cell without its brook: " << k;
        }
    }
    EXPECT_TRUE(lowSlate) << "the slate's valleys below 300 m";
    EXPECT_TRUE(highLoam) << "the Gutland's heights above 420 m";
}

// extrapolate_heads.py (spinup.sh) carries heads that approach their balance
// geometrically to the limit of the series: 100, 99, 98.5 is 98 + 2 / 2^n, so
// the head goes to 98. A head that turned back stays; a share above 0.8
// counts as 0.8; no head goes below a metre above the layer's bottom; a cell
// outside the country stays without data.
TEST(LuxembourgExample, ExtrapolatedHeadsGoToTheLimitOfAGeometricApproach) {
    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    const std::string ex = data_dir() + "/../../examples/luxembourg/";
    TempDir dir;
    auto grid = [&](const char* name, const std::string& row) {
        write_file(dir.file(name), "ncols 5\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n" +
                                       row + "\n" + row + "\n");  // two rows alike
    };
    // ground 102 m, soil type 1 (2.3 m); the last land cell's layer 5 m thick: its bottom 94.7 m
    grid("dem.asc", "102 102 102 102 -9999");
    grid("soil_types.asc", "1 1 1 1 -9999");
    grid("gw_thickness.asc", "50 50 50 5 -9999");
    grid("first.asc", "100 100 100 100 -9999");
    grid("second.asc", "99 99 99 98 -9999");
    grid("third.asc", "98.5 99.5 98.1 96.5 -9999");
    const RunResult r = run_program(
        {system_python(), ex + "extrapolate_heads.py", "first.asc", "second.asc", "third.asc", dir.path()},
        dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("layer 2's heads moved by"), std::string::npos) << r.output;
    for (const char* name : {"gw_head_2.asc", "gw_head_2_old.asc"}) {
        const AsciiGrid h = read_ascii_grid(dir.file(name));
        ASSERT_EQ(h.cells.size(), 10u) << name;
        for (size_t row = 0; row < 10; row += 5) {
            EXPECT_NEAR(h.cells[row], 98.0, 1e-4) << "the limit of the series";
            EXPECT_NEAR(h.cells[row + 1], 99.5, 1e-4) << "turned back: stays";
            EXPECT_NEAR(h.cells[row + 2], 98.1 - 0.9 * 0.8 / 0.2, 1e-4) << "a share of 0.9 taken as 0.8";
            EXPECT_NEAR(h.cells[row + 3], 95.7, 1e-4) << "a metre above the bottom at the least";
            EXPECT_EQ(h.cells[row + 4], -9999.0) << "outside";
        }
    }
}
