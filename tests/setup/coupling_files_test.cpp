// Response units and the partner's grids through the real grid files, and a
// whole handshake with a second process acting as the partner program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "setup/spin_up.h"
#include "tests/setup/partner_process.h"
#include "tests/setup/tiny_model.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;
using tiny::Cells;
using tiny::N;

// Builds ASCII grid text: six header pairs, then nrows rows of ncols values taken from values at
// index r * ncols + c. values therefore needs at least ncols * nrows entries.
std::string ascii_grid(int ncols, int nrows, double xll, double yll, double cellsize, const Cells& values) {
    std::ostringstream s;
    s << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner " << xll << "\nyllcorner " << yll
      << "\ncellsize " << cellsize << "\nnodata_value -9999\n";
    for (int r = 0; r < nrows; ++r) {
        for (int c = 0; c < ncols; ++c) s << values[static_cast<size_t>(r * ncols + c)] << ' ';
        s << '\n';
    }
    return s.str();
}

// The cell values of an ASCII grid file (after its six header pairs).
Cells ascii_cells(const std::string& path) {
    std::istringstream in(read_file(path));
    std::string word;
    // The first twelve words are the six header keys with their values. Every number after them is
    // a cell, top row first.
    for (int i = 0; i < 12; ++i) in >> word;
    Cells cells;
    double v;
    while (in >> v) cells.push_back(v);
    return cells;
}

// Each test gets a TinyModel whose setup finds partner grids in in/ and writes its own grids to
// out/, both made under the model's temporary folder.
class CouplingFiles : public ::testing::Test {
public:
    tiny::TinyModel m;
    defaultini& setup = *m.setup;
    std::string in = m.dir.path() + "/in/";
    std::string out = m.dir.path() + "/out/";

    void SetUp() override {
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        m.setup->recordWrites = false;
        setup.writeAscii = true;
        setup.initialStateDirectory = in.c_str();
        setup.outputDirectory = out.c_str();
    }
    // The two settings point into the in and out strings of this fixture, so they are cleared
    // before those strings are destroyed.
    void TearDown() override { setup.initialStateDirectory = setup.outputDirectory = nullptr; }
};

TEST_F(CouplingFiles, ResponseUnitGridsAreWrittenToTheOutputFolder) {
    m.Add("landuse", {37, 37, 12, N, 37, 5, 12, 12, N, 37, 37, N});
    m.Control("[SpinUp]\n1\n0\n1\n1\nlanduse 10 linear\n");
    SpinUpSettings settings;
    HydrologicResponseUnitList units;
    setup.ReadSpinUp(settings, units);
    // Classes 37 and 12 become units 1 and 2 in order of first appearance, and the single class 5
    // cell ends up as nodata. The master grid keeps only each unit's first cell.
    EXPECT_EQ(ascii_cells(out + "All_HydrologicResponseUnits"), (Cells{1, 1, 2, N, 1, N, 2, 2, N, 1, 1, N}));
    EXPECT_EQ(ascii_cells(out + "Master_HydrologicResponseUnits"), (Cells{1, N, 2, N, N, N, N, N, N, N, N, N}));
    release_hydrologic_response_units(units);
}

TEST_F(CouplingFiles, ReadyGridKeepsItsInputFile) {
    const std::string input = ascii_grid(4, 3, 1000, 2000, 100, {7, 7, 3, N, 3, N, 9, 7, N, 9, 7, N});
    write_file(in + "HydrologicResponseUnits", input);
    m.Add("HydrologicResponseUnits", {7, 7, 3, N, 3, N, 9, 7, N, 9, 7, N}, "HydrologicResponseUnits");
    m.Control("[SpinUp]\n1\n0\n1\n0\n");
    SpinUpSettings settings;
    HydrologicResponseUnitList units;
    setup.ReadSpinUp(settings, units);
    // The input grid file stays byte for byte; only the renumbered copies go to out/.
    EXPECT_EQ(read_file(in + "HydrologicResponseUnits"), input);
    EXPECT_EQ(ascii_cells(out + "HydrologicResponseUnits"), (Cells{1, 1, 2, N, 2, 3, 4, 1, N, 4, 1, N}));
    EXPECT_EQ(ascii_cells(out + "MasterHydrologicResponseUnits"), (Cells{1, N, 2, N, N, 3, 4, N, N, N, N, N}));
    release_hydrologic_response_units(units);
}

// The partner's grid of the model's geometry goes straight into the bound
// grid; one of another geometry is mapped onto it, never past its rows.
TEST_F(CouplingFiles, PartnerGridsOfAnyGeometry) {
    double** soil = m.Add("soil_storage", Cells(12, 0));
    const std::string text =
        "[ExternalCoupling]\n1\n" + m.dir.file("partner.sem") +
        "\n10\nI\n60\n3\nsame.asc soil_storage 0 2\nfine.asc soil_storage 0 2\ntall.asc soil_storage 0 2\n0\n0\ni\nc\n";
    m.Control(text);
    setup.GetCouplingParameters();
    setup.BindExchangeStatistics(m.statistics.data(), kStatisticTableUsable);

    // same.asc matches the model's 4 by 3 grid of 100 m cells at (1000, 2000), so its values
    // arrive cell for cell.
    write_file(in + "same.asc", ascii_grid(4, 3, 1000, 2000, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // fine.asc covers the same 400 by 300 m with 50 m cells. tall.asc starts 600 m lower with nine
    // rows, and its top at 1400 + 900 = 2300 meets the model's top. Both grids are uniform, so any
    // mapping must give 7 or 5 in every cell.
    write_file(in + "fine.asc", ascii_grid(8, 6, 1000, 2000, 50, Cells(48, 7)));
    write_file(in + "tall.asc", ascii_grid(4, 9, 1000, 1400, 100, Cells(36, 5)));
    // Keeps only the first grid entry; the loop below switches its file name to the other
    // geometries.
    setup.externalReadGrids.resize(1);
    // Each read consumes the semaphore file (the handshake test expects it gone afterwards), so it
    // is written again before every call.
    write_file(m.dir.file("partner.sem"), "");
    ASSERT_EQ(setup.ReadExternalGrids(2005, 3, 4, 6), 0);
    EXPECT_EQ(m.Values(soil), (Cells{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    for (const char* name : {"fine.asc", "tall.asc"}) {
        SCOPED_TRACE(name);
        setup.externalReadGrids[0].fileName = name;
        write_file(m.dir.file("partner.sem"), "");
        ASSERT_EQ(setup.ReadExternalGrids(2005, 3, 4, 6), 0) << m.console.str();
        const double value = std::string(name) == "fine.asc" ? 7 : 5;
        EXPECT_EQ(m.Values(soil), Cells(12, value));
    }
}

using partner::inform;
using partner::PartnerProcess;
using partner::wait_for;

// A second process plays the partner for kSteps steps. In each step the model waits for the
// semaphore, reads the partner's grids, writes its exchange grids and answers through the inform
// file. The partner's log then records every answer.
TEST_F(CouplingFiles, HandshakeWithAPartnerProcess) {
    const std::string folder = m.dir.path();
    double** soil = m.Add("soil_storage", Cells(12, 0));
    double** gw = m.Add("GWTableExtern", Cells(12, 0));
    double** recharge = m.Add("recharge", Cells(12, 0));
    std::string name = "recharge in mm_submodel:unsatzon_model";
    std::vector<double> values{0, 1, 2, 3}, accumulated{0, 0, 0, 0}, fractions{0, 0.5, 0.5, 0};
    std::vector<std::uint64_t> codes{0, 1, 2, 0};
    m.statistics[0] = StatisticTableEntry{0,     0,     0, 0, 0, 3, values.data(), accumulated.data(), fractions.data(),
                                          name.c_str(), codes.data()};
    setup.zoneCount = 2;
    m.Control("[ExternalCoupling]\n1\n" + folder + "/partner.sem\n5\nI\n60\n"
              "2\ngw.asc GWTableExtern 0 0\nsoil.asc soil_storage 0 1\n"
              "2\nexchange_soil.asc soil_storage current\nrecharge_mean.asc recharge Mean\n"
              "1\n" + folder + "/exchange_stat.txt recharge Sum\n" + folder + "/inform.sem\nCommand=Continue;\n");
    bool done = false;
    setup.loadStep = 22;
    setup.LoadStep(done);  // reads the section and leaves the control file open
    setup.LoadStep(done);  // closes it
    ASSERT_TRUE(done);
    ASSERT_TRUE(setup.IsCouplingActive());
    setup.BindExchangeStatistics(m.statistics.data(), kStatisticTableUsable);

    constexpr int kSteps = 3;
    PartnerProcess partner(folder, kSteps);
    ASSERT_TRUE(partner.Started());
    for (int step = 1; step <= kSteps; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(wait_for(setup.GetSemaphoreFileName(), std::chrono::seconds(20)));
        ASSERT_EQ(setup.ReadExternalGrids(2005, 3, 4, step), 0) << m.console.str();
        const double b = step * 100;
        // Step s delivers soil values of s * 100 plus a per-cell offset, for example 211 in the
        // first cell at step 2, with nodata where the model has none.
        EXPECT_EQ(m.Values(soil), (Cells{b + 11, b + 12, b + 13, N, b + 21, b + 22, b + 23, b + 24, N, b + 32, b + 33, N}));
        EXPECT_EQ(m.Values(gw), Cells(12, step));
        EXPECT_FALSE(file_exists(setup.GetSemaphoreFileName()));
        EXPECT_FALSE(file_exists(in + "gw.asc"));

        // Rows and columns run from 1 here, so this fills the whole recharge grid with the step
        // number.
        for (int r = 1; r <= tiny::kRows; ++r)
            for (int c = 1; c <= tiny::kCols; ++c) recharge[r][c] = step;
        values[1] = step;
        setup.WriteExchangeGrids(step, 4, 3, 2005, true, false, false, false);
        // The last answer is "Command=Finish;" instead of the setup's own content, after which the
        // partner must exit with 0. partner.log below shows two Continues and one Finish.
        ASSERT_TRUE(inform(folder, setup.GetInformSemaphoreFileName(),
                           step < kSteps ? setup.GetInformSemaphoreContent() : "Command=Finish;"));
    }
    ASSERT_EQ(partner.Wait(std::chrono::seconds(30)), 0);

    EXPECT_EQ(read_file(folder + "/partner.log"), "Command=Continue;\nCommand=Continue;\nCommand=Finish;\n");
    for (int step = 1; step <= kSteps; ++step) {
        const double b = step * 100;
        EXPECT_EQ(ascii_cells(folder + "/got_" + std::to_string(step) + ".asc"),
                  (Cells{b + 11, b + 12, b + 13, N, b + 21, b + 22, b + 23, b + 24, N, b + 32, b + 33, N}));
    }
    EXPECT_EQ(ascii_cells(out + "recharge_mean.asc"), (Cells{3, 3, 3, N, 3, N, 3, 3, N, 3, 3, N}));
    // The average 2.5 is the mean of the two zone lines, 3 and 2; "2 zones" follows zoneCount.
    EXPECT_EQ(read_file(folder + "/exchange_stat.txt"),
              "date: 2005-03-04\nhour: 03h\nrecharge in mm_submodel:unsatzon_model; 2 zones\n1\t3\n2\t2\naverage\t2.5\n");

    // Every partner grid of soil_storage was kept under a new name, the others removed.
    int renamed = 0;
    for (int step = 1; step <= kSteps; ++step) {
        // Kept partner grids carry the date and the step as hour, for example
        // soil.asc_2005_03_04_02_<digits> at step 2, with an optional second digit group.
        const std::regex pattern("soil\\.asc_2005_03_04_0" + std::to_string(step) + "_[0-9]+(_[0-9]+)?");
        for (const auto& entry : std::filesystem::directory_iterator(in))
            if (std::regex_match(entry.path().filename().string(), pattern)) ++renamed;
    }
    EXPECT_EQ(renamed, kSteps);
    EXPECT_FALSE(file_exists(in + "soil.asc"));
    EXPECT_FALSE(file_exists(in + "gw.asc"));
}

}  // namespace
