// Input the soil side cannot work with stops the TOPMODEL run at its set-up
// with a FATAL entry that names the grid or key, the subbasin and the cell,
// before any runoff is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/app_test_support.h"

using namespace testsupport;

namespace {

const char kIndexHeader[] = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";

struct BadInput {
    const char* name;
    // edits of the control file (from, to), in order
    std::vector<std::pair<std::string, std::string>> edits;
    std::string index;     // the topographic index cells, or empty: the fixture's
    std::string relCells;  // "RelCellArea" cells, or empty: no such grid
    int code;
    std::vector<std::string> messages;
};

TEST(TopmodelBadInput, StopsAtTheSetUpNamingWhatIsWrong) {
    const std::vector<BadInput> cases = {
        {"NaN in the index", {}, "8 9 10\n10 12 13\n-9999 nan 14\n", "", 6,
         {"topographic_faktor", "row 3, column 2 of subbasin 2"}},
        {"nodata in the index inside a subbasin", {}, "8 9 10\n10 -9999 13\n-9999 11 14\n", "", 6,
         {"topographic_faktor", "row 2, column 2 of subbasin 1"}},
        {"a subbasin without index cells", {}, "-9999 -9999 10\n-9999 -9999 13\n-9999 11 14\n", "", 6,
         {"topographic_faktor", "row 1, column 1 of subbasin 1"}},
        {"cell weights of 0 in a whole subbasin", {}, "", "1 1 0\n1 1 0\n-9999 0 0\n", 6,
         {"the cells of subbasin 2 have no area", "RelCellArea"}},
        {"negative initial deficit", {{"0.5 0.5     SDini", "0.5 -0.5     SDini"}}, "", "", 1,
         {"initial saturation deficit SDini for subbasin 2 is negative! (-0.5)"}},
        {"unknown soil method", {{"2      # Methode fuer", "3      # Methode fuer"}}, "", "", 17,
         {"Methode fuer", "3 is no method"}},
        {"daily soil steps in an hourly run without routing",
         {{"60     # time interval for the soil model in minutes", "1440"}, {"60     # Intervall in minutes", "1440"}},
         "", "", 17,
         {"the time interval of the soil model (1440 minutes) differs from the model time step (60 minutes"}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string control = apptest::copy_test_case(dir, "topmodel_basin");
        for (const auto& [from, to] : c.edits) apptest::replace_text(control, from, to);
        if (!c.index.empty()) write_file(dir.file("topographic_index.asc"), kIndexHeader + c.index);
        if (!c.relCells.empty()) {
            write_file(dir.file("relcell.asc"), kIndexHeader + c.relCells);
            apptest::replace_text(control, "[standard_grids]\n6\n",
                                  "[standard_grids]\n7\n" + dir.file("relcell.asc") + " RelCellArea 0\n");
        }
        const RunResult r = run_program({program_path("tarnuvco64"), "run.ctl"}, dir.path());
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        for (const std::string& m : c.messages) EXPECT_NE(r.output.find(m), std::string::npos) << m << "\n" << r.output;
        // a FATAL entry, and no runoff, let alone NaN or inf, in the statistics
        EXPECT_NE(read_file(dir.file("Tarnu_Diag.xml")).find("<line level=\"0\""), std::string::npos);
        for (const char* stat : {"qg.stat", "qb.stat", "sd.stat"}) {
            const std::string text = file_exists(dir.file(stat)) ? read_file(dir.file(stat)) : "";
            EXPECT_EQ(text.find("nan"), std::string::npos) << stat;
            EXPECT_EQ(text.find("inf"), std::string::npos) << stat;
        }
    }
}

}  // namespace
