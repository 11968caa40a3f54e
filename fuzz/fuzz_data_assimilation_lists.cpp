// The data-assimilation readers: the first byte picks what the rest is:
// 0 a grid rule's list file, 1 a "tarnu" and 2 a "bafu" water-level file,
// 3 the rule texts of "[data_assimilation]" (with valid lists). The module is
// built and stepped hourly through two days; a thrown int is a normal outcome.
#include <memory>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "processes/data_assimilation.h"
#include "routing/SP_class.h"

namespace {

// Written once per process: a 2 x 2 grid with one nodata cell, which every grid rule is pointed
// at.
const std::string& grid_file() {
    static const std::string path = [] {
        const std::string p = fuzzing::scratch_file("g.asc");
        std::ofstream(p) << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
                            "10 20\n30 -9999\n";
        return p;
    }();
    return path;
}

void write_text(const std::string& path, const std::string& text) {
    // Opened binary and truncated, so each run's file holds exactly this text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string header() {
    // This is the head of a two-entry list file; the valid lists add their two dated rows after
    // it.
    return "list\nnumber of entries is 2\nfirst value in list 0\nlast value in list 0\nvalues are given as mm\n";
}

// Builds a grid rule that reads grids and a reservoir rule on lake 1 that reads levels in tarnu
// format, skipping one row.
std::string rules(const std::string& grids, const std::string& levels) {
    return "grid {\n grid-ID = snow_storage_total;\n listfilename = " + grids +
           ";\n options = { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = true; "
           "default-liquid-percentage = 10; }\n}\n"
           "reservoir {\n lake-ID = 1;\n AverageWaterTable = 1;\n listfilename = " +
           levels + ";\n options = { format = tarnu; skiprows = 1; }\n}\n";
}

// Only the observed grid of the scratch folder is read: a listed name could
// name a device or a missing file (whose retries take seconds).
void keep_to_the_grid(data_assimilation& model) {
    // Runs before every step, because a rule may name another grid file each time. Names of 1024
    // characters or more are left as they are.
    for (auto& rule : model.rules)
        if (auto* g = dynamic_cast<data_assimilation_grid_entity*>(rule.get()))
            if (g->gridFileName.size() < 1024) g->gridFileName = grid_file();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Byte 0 only picks the mode; the rest of the input is the text under test.
    const int mode = data[0] % 4;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string list = fuzzing::scratch_file("list.txt");
    const std::string gridList = fuzzing::scratch_file("grids.txt");
    const std::string levelList = fuzzing::scratch_file("levels.txt");
    // The valid lists are written afresh on every run, with dates in January 2015.
    write_text(gridList, header() + "2015 1 1 3 " + grid_file() + "\n2015 1 2 0 " + grid_file() + "\n");
    write_text(levelList, header() + "2015 1 1 2 300.5\n2015 1 1 3 -9999\n2015 1 1 4 301\n");

    std::string section = "[data_assimilation]\n1\n60\n";
    if (mode == 0) {
        write_text(list, input);
        // Keeps only the grid rule, cutting the text where "reservoir" begins.
        section += "1\n" + rules(list, levelList).substr(0, rules(list, levelList).find("reservoir"));
    } else if (mode == 1 || mode == 2) {
        write_text(list, input);
        section += "1\nreservoir {\n lake-ID = 1;\n AverageWaterTable = 1;\n listfilename = " + list +
                   ";\n options = { format = " + (mode == 1 ? "tarnu; skiprows = 2;" : "bafu;") + " }\n}\n";
    } else {
        // The seeds name the valid lists by these words.
        std::string text = input;
        for (const auto& [word, path] : {std::pair<std::string, std::string>{"GRIDS", gridList}, {"LEVELS", levelList}})
            for (std::size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + path.size()))
                text.replace(p, word.size(), path);
        section += "3\n" + text;
    }
    const std::string control = fuzzing::scratch_file("run.ctl");
    write_text(control, section + "\n[end]\n");

    fuzzing::SmallModel cells(2, control);
    for (const char* name : {"zone_grid", "MPIRegions", "snow_storage_total", "snowstorage_liquid",
                             "snowstorage_solid", "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
                             "LiquidSnowStorage_onGlacier", "GlacierizedCells", "ponding_storage", "lake_codes"})
        cells.Add(name, std::string(name) == "zone_grid" ? 1.0 : 0.5);
    SP_class lake;
    lake.lakesOn = 1;
    lake.lakeCode = 1;
    lake.levelTable = {310.0, 300.0, 290.0};
    lake.volumeTable = {3e6, 2e6, 1e6};
    // A storage of 2e6 matches level 300 in these tables.
    lake.storage = {2e6};
    std::vector<SP_class*> reservoirs = {&lake};

    DiagnosticsLog& log = fuzzing::quiet_log();
    int error = 0;
    std::unique_ptr<data_assimilation> model;
    try {
        model.reset(new data_assimilation(error, "data_assimilation", log, cells.settings, &cells.table, nullptr, 0,
                                          StepDate{0, 0, 1, 1, 2015}, &reservoirs, nullptr, 1));
        // h % 24 and 1 + h / 24 give 48 hourly steps across two days.
        for (int h = 0; h < 48; ++h) {
            keep_to_the_grid(*model);
            model->RunStep(StepDate{0, h % 24, 1 + h / 24, 1, 2015});
        }
    } catch (int) {
    }
    // Cleanup also runs when a step threw, as long as the constructor returned.
    if (model) model->Cleanup();
    return 0;
}
