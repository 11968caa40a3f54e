// A run split in two through the state file ends where the whole run ends:
// 48 hourly steps against 24, the "[soil_model]" and "[infiltration_model]"
// blocks and the state grids, then 24 more, bit for bit, with the weather dry
// around the split or in a storm that keeps cells ponded across it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/topmodel/synthetic_basin.h"
#include "tests/topmodel/topmodel_test_support.h"

using namespace testsupport;

namespace {

// The fixture with its state grids written at the end as doubles, running
// from (start day, hour 0) to (end day, hour 23), reading the state or not.
void write_control(const TempDir& dir, const std::string& name, int startDay, int endDay, bool readState) {
    std::string s = read_file(dir.file("run.ctl"));
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    };
    replace("WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
    replace("sd.asc\n2      # write code: every step", "sd.asc\n3");
    for (const char* g : {"suz", "sif", "sbia", "nfkia", "ssp"})
        replace(std::string(g) + ".asc\n0\n", std::string(g) + ".asc\n3\n");
    replace("soil_storage.asc soil_storage 0 0.5\n0      # not written\n0      # made from the default value, "
            "the file is not read",
            std::string("soil_storage.asc soil_storage 0 0.5\n3\n") + (readState ? "1" : "0"));
    replace("0      # read control parameter for storage grids", readState ? "1" : "0");
    replace("0      # start hour\n1      # start day", "0\n" + std::to_string(startDay));
    replace("5      # end hour\n1      # end day", "23\n" + std::to_string(endDay));
    write_file(dir.file(name), s);
}

std::string last_soil_block(const std::string& stateFile) {
    const size_t at = stateFile.rfind("[soil_model]");
    return at == std::string::npos ? std::string() : stateFile.substr(at);
}

class TopmodelRestart : public ::testing::TestWithParam<bool> {};

TEST_P(TopmodelRestart, TwoHalvesEndLikeTheWholeRun) {
    const bool storm = GetParam();
    TempDir whole, halves;
    for (const TempDir* d : {&whole, &halves}) {
        apptest::copy_test_case(*d, "topmodel_basin");
        topmodeltest::write_weather(*d, 48, storm);
    }
    write_control(whole, "a.ctl", 1, 2, false);
    write_control(halves, "b1.ctl", 1, 1, false);
    write_control(halves, "b2.ctl", 2, 2, true);

    const std::string program = program_path("tarnuvco64");
    RunResult a = run_program({program, "a.ctl"}, whole.path());
    ASSERT_EQ(a.exitCode, 0) << a.output;
    RunResult b1 = run_program({program, "b1.ctl"}, halves.path());
    ASSERT_EQ(b1.exitCode, 0) << b1.output;
    const std::string firstBlock = last_soil_block(read_file(halves.file("storage.txt")));
    EXPECT_NE(firstBlock.find("(QBB[2])\n"), std::string::npos) << firstBlock;
    if (storm) {
        // ponded cells at the split, with the water they took in
        const size_t at = firstBlock.find("[infiltration_model]\n");
        ASSERT_NE(at, std::string::npos) << firstBlock;
        EXPECT_GT(std::stol(firstBlock.substr(at + 21)), 0) << firstBlock.substr(at);
        EXPECT_NE(firstBlock.find(" 1\n", at), std::string::npos) << firstBlock.substr(at);
    }
    RunResult b2 = run_program({program, "b2.ctl"}, halves.path());
    ASSERT_EQ(b2.exitCode, 0) << b2.output;

    for (const char* g : {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "soil_storage.asc"}) {
        SCOPED_TRACE(g);
        const std::vector<double> cellsWhole = apptest::binary_grid_cells(whole.file(g));
        ASSERT_EQ(cellsWhole.size(), 9u);
        EXPECT_EQ(cellsWhole, apptest::binary_grid_cells(halves.file(g)));
    }
    EXPECT_EQ(last_soil_block(read_file(whole.file("storage.txt"))),
              last_soil_block(read_file(halves.file("storage.txt"))));
    // the routed runoff of the last day, row by row
    const std::string qgWhole = read_file(whole.file("qg.stat"));
    const std::string qgHalves = read_file(halves.file("qg.stat"));
    EXPECT_EQ(qgWhole.substr(qgWhole.find("2000\t 1\t 2\t 0")), qgHalves.substr(qgHalves.find("2000\t 1\t 2\t 0")));
    const std::string exWhole = read_file(whole.file("infex.stat"));
    const std::string exHalves = read_file(halves.file("infex.stat"));
    EXPECT_EQ(exWhole.substr(exWhole.find("2000\t 1\t 2\t 0")), exHalves.substr(exHalves.find("2000\t 1\t 2\t 0")));
}

INSTANTIATE_TEST_SUITE_P(Weather, TopmodelRestart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Storm" : "DryAtTheSplit"; });

// The block names what does not match the run that reads it, and stops it.
TEST(TopmodelRestartBlock, ABlockOfAnotherRunIsRefused) {
    struct Case {
        std::string from, to;  // edit of the block
        int code;
        std::string message;
        std::string folder;  // of the state file ("": the run's own)
    };
    const std::vector<Case> cases = {
        {"2 (number of subasins)", "3 (number of subasins)", 71, "error in storage file content reading number of subbasins", ""},
        {"(zone 2 and maxzeit)", "", 71, "maxzeit of actual subbasin", ""},
        {"[soil_model]", "[other_model]", 71, "error locking for the section soil_model in storage.txt", ""},
        // The message names the file read, its folder too.
        {"[soil_model]", "[other_model]", 71, "error locking for the section soil_model in state/storage.txt",
         "state"},
    };
    TempDir first;
    apptest::copy_test_case(first, "topmodel_basin");
    topmodeltest::write_weather(first, 48);
    write_control(first, "b1.ctl", 1, 1, false);
    ASSERT_EQ(run_program({program_path("tarnuvco64"), "b1.ctl"}, first.path()).exitCode, 0);
    const std::string block = read_file(first.file("storage.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        TempDir dir;
        apptest::copy_test_case(dir, "topmodel_basin");
        topmodeltest::write_weather(dir, 48);
        write_control(dir, "b2.ctl", 2, 2, true);
        for (const char* g : {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "soil_storage.asc"})
            write_file(dir.file(g), read_file(first.file(g)));
        std::string edited = block;
        if (c.to.empty()) {
            // subbasin 2 with one flow-time zone more than it has
            const size_t at = edited.find("2 2 (zone 2 and maxzeit)");
            ASSERT_NE(at, std::string::npos);
            edited.replace(at, 3, "2 3");
        } else {
            edited.replace(edited.find(c.from), c.from.size(), c.to);
        }
        if (!c.folder.empty()) {
            // the grids read with the state come from its folder too
            std::filesystem::create_directory(dir.file(c.folder));
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                if (e.is_regular_file())
                    std::filesystem::copy_file(e.path(), dir.file(c.folder + "/" + e.path().filename().string()));
            std::string control = read_file(dir.file("b2.ctl"));
            control.replace(control.find("WriteAsciiGrids = 0\n"), 20,
                            "WriteAsciiGrids = 0\nInitialStateDirectory = " + c.folder + "/\n");
            write_file(dir.file("b2.ctl"), control);
        }
        write_file(dir.file(c.folder.empty() ? "storage.txt" : c.folder + "/storage.txt"), edited);
        RunResult r = run_program({program_path("tarnuvco64"), "b2.ctl"}, dir.path());
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    TempDir none;
    apptest::copy_test_case(none, "topmodel_basin");
    topmodeltest::write_weather(none, 48);
    write_control(none, "b2.ctl", 2, 2, true);
    for (const char* g : {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "soil_storage.asc"})
        write_file(none.file(g), read_file(first.file(g)));
    RunResult missing = run_program({program_path("tarnuvco64"), "b2.ctl"}, none.path());
    EXPECT_EQ(missing.exitCode, 64) << missing.output;
    EXPECT_NE(missing.output.find("error opening storage content file storage.txt"), std::string::npos);
}

// A synthetic basin whose soil model writes its state file to state.txt in a
// folder of its own.
std::string made_folder(const TempDir& dir) {
    const std::string folder = dir.file("basin");
    std::filesystem::create_directory(folder);
    return folder;
}
struct BasinWithStateFile {
    TempDir dir;
    std::string folder = made_folder(dir);
    topmodeltest::SyntheticBasin basin{8, 8, 4, 2, folder};
    infiltrationsmodellklasse& soil = *basin.model;
    BasinWithStateFile() {
        soil.storageFileName = folder + "/state.txt";
        soil.initialStateDirectory = nullptr;
    }
};

// Values no soil model can hold stop the reading with 71 and a FATAL entry
// naming the file, the block, the line and the value: a mean deficit far
// below the subbasin's wettest state (its base flow was millions of mm),
// outflows below 0 or beyond a column of 10 km, saturation flags other than 0
// and 1, and a cell given twice.
TEST(TopmodelRestartBlock, ValuesOutsideTheirRangeAreRefused) {
    struct Case {
        const char* name;
        std::string anchor;  // the edited line holds it, or follows it by `below` lines
        int below;
        int word;           // the word replaced by `value`; -1: the whole line
        std::string value;
        std::string message;  // after "(line <n>): "
    };
    const std::string infiltration = "[infiltration_model]";
    const std::vector<Case> cases = {
        {"deficit far below saturation", "(meanDeficit[1])", 0, 0, "-500", "meanDeficit of -500 lies outside"},
        {"outflow beyond any column", "(QD[2])", 0, 0, "1e300", "QD of 1e+300 lies outside 0 to 10000000"},
        {"negative base flow store", "(QBB[1])", 0, 0, "-1", "QBB of -1 lies outside 0 to 10000000"},
        {"zone share above 1", "(zoneFZT.n/", 0, 3, "1.5", "rel of 1.5 lies outside 0 to 1"},
        {"saturation flag 7", infiltration, 2, 3, "7", "saturation flag of 7 lies outside 0 to 1 (whole numbers only)"},
        {"saturation flag -3", infiltration, 2, 3, "-3", "saturation flag of -3 lies outside"},
        {"water taken in 1e300", infiltration, 2, 2, "1e300", "water taken in of 1e+300 lies outside 0 to 10000000"},
        {"cell given twice", infiltration, 3, -1, "1 1 0 1", "cell 1,1 is given a second time"},
    };
    BasinWithStateFile b;
    topmodeltest::SyntheticBasin& basin = b.basin;
    infiltrationsmodellklasse& soil = b.soil;
    const std::string path = soil.storageFileName;
    ASSERT_EQ(soil.bodenmodellklasse::WriteStorageFile(), 0) << basin.quiet_.str();
    const std::string state = read_file(path) + infiltration +
                              "\n2 (cells taking in water: row, column, water taken in (mm), saturated)\n"
                              "1 1 1.5 1\n2 3 0 1\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string edited = state;
        size_t at = edited.find(c.anchor);
        ASSERT_NE(at, std::string::npos) << c.anchor;
        at = edited.rfind('\n', at) + 1;
        for (int i = 0; i < c.below; ++i) at = edited.find('\n', at) + 1;
        const size_t end = edited.find('\n', at);
        std::string line = edited.substr(at, end - at);
        if (c.word < 0) {
            line = c.value;
        } else {
            std::vector<std::pair<size_t, size_t>> words;  // start and length
            for (size_t i = 0; i < line.size();) {
                if (line[i] == ' ' || line[i] == '\t') {
                    ++i;
                    continue;
                }
                const size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
                words.emplace_back(start, i - start);
            }
            ASSERT_LT(static_cast<size_t>(c.word), words.size()) << line;
            line.replace(words[static_cast<size_t>(c.word)].first, words[static_cast<size_t>(c.word)].second, c.value);
        }
        edited.replace(at, end - at, line);
        const long lineNumber =
            1 + static_cast<long>(std::count(edited.begin(), edited.begin() + static_cast<long>(at), '\n'));
        write_file(path, edited);
        int code = 0;
        try {
            if (c.anchor == infiltration)
                soil.ReadPondingState();
            else
                soil.ReadStorageFile();
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 71) << basin.quiet_.str();
        const std::string block = c.anchor == infiltration ? infiltration : "[soil_model]";
        EXPECT_NE(basin.quiet_.str().find(block + " in " + path + " (line " + std::to_string(lineNumber) + "): " +
                                          c.message),
                  std::string::npos)
            << basin.quiet_.str();
    }
}

}  // namespace

namespace {

// The line holding `anchor` of the state file at `path`, its first word replaced by `value`.
void edit_first_word(const std::string& path, const std::string& anchor, const std::string& value) {
    std::string state = read_file(path);
    size_t at = state.find(anchor);
    ASSERT_NE(at, std::string::npos) << anchor;
    at = state.rfind('\n', at) + 1;
    const size_t end = state.find_first_of(" \t", at);
    state.replace(at, end - at, value);
    write_file(path, state);
}

struct ReadBack {
    int code = 0;
    std::string log;
};

ReadBack read_back(topmodeltest::SyntheticBasin& basin) {
    ReadBack r;
    try {
        basin.model->ReadStorageFile();
    } catch (int thrown) {
        r.code = thrown;
    }
    r.log = basin.quiet_.str();
    return r;
}

// Every soil cell of a subbasin is saturated once its local deficit, the
// mean deficit less the cell's topographic term, reaches 0 in the driest
// cell. That state is read back; one deeper than the interflow store holds
// beyond it is refused, as a state whose base flow makes thousands of mm.
TEST(TopmodelRestartBlock, MeanDeficitReachesDownToEveryCellSaturated) {
    BasinWithStateFile b;
    topmodeltest::SyntheticBasin& basin = b.basin;
    infiltrationsmodellklasse& soil = b.soil;
    ASSERT_EQ(soil.bodenmodellklasse::WriteStorageFile(), 0) << basin.quiet_.str();
    double driest = HUGE_VAL;
    for (long r = 1; r <= soil.domain.nrows; ++r)
        for (long c = soil.validColumns[r].first; c <= soil.validColumns[r].last; ++c)
            if (soil.zoneRows[r][c] == 1.0) driest = std::min(driest, soil.topographicTerm[r][c]);
    ASSERT_LT(driest, 0.0);
    struct Case {
        const char* name;
        double deficit;
        bool read;
    };
    const std::vector<Case> cases = {
        {"every cell just saturated", driest, true},
        {"deeper than the interflow store beyond it", driest - soil.p.SHmax[1] - 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char value[32];
        std::snprintf(value, sizeof value, "%.17g", c.deficit);
        edit_first_word(soil.storageFileName, "(meanDeficit[1])", value);
        const ReadBack r = read_back(basin);
        EXPECT_EQ(r.code, c.read ? 0 : 71) << r.log;
        if (c.read) {
            EXPECT_EQ(soil.meanDeficit[1], c.deficit);
        } else {
            EXPECT_NE(r.log.find("[soil_model] in " + soil.storageFileName + " (line "), std::string::npos) << r.log;
            EXPECT_NE(r.log.find("): meanDeficit of -"), std::string::npos) << r.log;
        }
    }
}

// The cell grids the soil model carries besides its state grids (the store
// after the water input, the usable field capacity, the peak flow) come back
// as written, hold their physical ranges, and a state file of an older run
// without them starts them as a new run does.
TEST(TopmodelRestartBlock, RunningGridsAreCheckedAndMayBeMissing) {
    BasinWithStateFile b;
    topmodeltest::SyntheticBasin& basin = b.basin;
    infiltrationsmodellklasse& soil = b.soil;
    soil.soilStorageOld[2][3] = 0.25;
    soil.nFK[2][3] = 140.5;
    soil.peakflow[2][3] = 7.0;
    ASSERT_EQ(soil.bodenmodellklasse::WriteStorageFile(), 0) << basin.quiet_.str();
    const std::string state = read_file(soil.storageFileName);
    soil.soilStorageOld[2][3] = soil.nFK[2][3] = soil.peakflow[2][3] = 0.0;
    ASSERT_EQ(read_back(basin).code, 0) << basin.quiet_.str();
    EXPECT_EQ(soil.soilStorageOld[2][3], 0.25);
    EXPECT_EQ(soil.nFK[2][3], 140.5);
    EXPECT_EQ(soil.peakflow[2][3], 7.0);

    struct Case {
        const char* name;
        std::string anchor;
        std::string value;  // "": the block left out
        std::string message;
    };
    const std::vector<Case> cases = {
        {"store above full", "(soil store after the water input)", "1.5",
         "error reading soil store after the water input of the block [topmodel_running_grids] in file "},
        {"negative capacity", "(usable field capacity of the root zone (mm))", "-1",
         "error reading usable field capacity of the root zone of the block [topmodel_running_grids] in file "},
        {"peak flow beyond any column", "(largest direct runoff of a step (mm))", "1e300",
         "error reading largest direct runoff of a step of the block [topmodel_running_grids] in file "},
        {"grid of another domain", "(rows, columns and cells of the soil model)", "9",
         "error reading rows, columns and cells of the soil model of the block [topmodel_running_grids] in file "},
        {"older state file", "", "", "holds no block [topmodel_running_grids]; soil_model starts its running values afresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anchor.empty())
            write_file(soil.storageFileName, state.substr(0, state.find("[topmodel_running_grids]")));
        else {
            write_file(soil.storageFileName, state);
            edit_first_word(soil.storageFileName, c.anchor, c.value);
        }
        const ReadBack r = read_back(basin);
        EXPECT_EQ(r.code, c.anchor.empty() ? 0 : 71) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

// The ponds of the lake cells come back as written: a lake no reservoir
// gathers has nothing else that holds its water. Every value is checked (a
// pond below 0 or beyond a column of 10 km, a cell that is no lake cell of
// this run, a cell given twice, a cell more than the count), and a state
// file of an older run without the block leaves the ponds as the pond grid
// gives them, with an INFO entry naming the block.
TEST(TopmodelRestartBlock, LakePondsComeBackAndAreChecked) {
    TempDir dir;
    const std::string folder = made_folder(dir);
    topmodeltest::BasinOptions options;
    options.lakes = true;
    options.grids.push_back({"lake_codes", [](int r, int c) { return r == 3 && c <= 3 ? 2.0 : -9999.0; }});
    topmodeltest::SyntheticBasin basin{8, 8, 4, 2, folder, options};
    infiltrationsmodellklasse& soil = *basin.model;
    soil.storageFileName = folder + "/state.txt";
    soil.initialStateDirectory = nullptr;
    double** pond = soil.pondingTop;
    ASSERT_NE(pond, nullptr);
    pond[3][1] = 12.5;
    pond[3][2] = 0.0;
    pond[3][3] = 0.125;
    ASSERT_EQ(soil.bodenmodellklasse::WriteStorageFile(), 0) << basin.quiet_.str();
    const std::string state = read_file(soil.storageFileName);
    ASSERT_NE(state.find("[topmodel_lake_ponds]\n3 (lake cells: row, column, pond (mm))\n3 1 12.5 (lake 2)\n"),
              std::string::npos)
        << state;
    pond[3][1] = pond[3][2] = pond[3][3] = 7.0;
    ASSERT_EQ(read_back(basin).code, 0) << basin.quiet_.str();
    EXPECT_EQ(pond[3][1], 12.5);
    EXPECT_EQ(pond[3][2], 0.0);
    EXPECT_EQ(pond[3][3], 0.125);

    struct Case {
        const char* name;
        std::string from, to;  // the state's text replaced; `to` empty: the block left out
        std::string message;
    };
    const std::vector<Case> cases = {
        {"negative pond", "3 1 12.5 ", "3 1 -1 ", "the pond of a lake cell of -1 lies outside 0 to 10000000"},
        {"pond beyond any column", "3 1 12.5 ", "3 1 1e300 ", "the pond of a lake cell of 1e+300 lies outside"},
        {"no lake cell", "3 3 0.125 ", "4 3 0.125 ",
         "cell 4,3 with a pond of 0.125 mm is no lake cell of this run's lake_codes"},
        {"outside the grid", "3 3 0.125 ", "9 3 0.125 ", "cell 9,3 with a pond of 0.125 mm is no lake cell"},
        {"given twice", "3 3 0.125 ", "3 1 0.125 ", "cell 3,1 is given a second time"},
        {"a cell more than the count", "3 (lake cells", "2 (lake cells",
         "\"3 3 0.125 (lake 2)\" follows the last of its 2 cells, where the block ends"},
        {"older state file", "[topmodel_lake_ponds]", "",
         "the state file " + soil.storageFileName + " holds no block [topmodel_lake_ponds]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string edited = state;
        const size_t at = edited.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        if (c.to.empty())
            edited.erase(at);
        else
            edited.replace(at, c.from.size(), c.to);
        write_file(soil.storageFileName, edited);
        pond[3][1] = 7.0;
        const ReadBack r = read_back(basin);
        EXPECT_EQ(r.code, c.to.empty() ? 0 : 71) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        if (c.to.empty()) {
            EXPECT_EQ(pond[3][1], 7.0) << "the pond grid's value";
        } else {
            EXPECT_NE(r.log.find("reading [topmodel_lake_ponds] in " + soil.storageFileName + " (line "),
                      std::string::npos)
                << r.log;
        }
    }
}

}  // namespace
