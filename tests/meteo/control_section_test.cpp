// The control section of a meteorological input and the failures of its set-up.
#include <functional>
#include <memory>

#include "setup/spin_up.h"

#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;

namespace {

// Each station is altitude, x and y: the altitude test below reads 100 back as the first station's
// altitude.
const std::vector<Station> kThree = {{100, 50, 50}, {200, 250, 50}, {300, 150, 250}};
// A record is year, month, day and hour followed by one value per station in station order, so the
// three values of a row belong to the three stations of kThree.
const std::vector<std::string> kRows = {"2000 1 1 0 1.0 2.0 3.0", "2000 1 1 1 4.0 5.0 6.0", "2000 1 1 2 7 8 9"};

// Every test starts from a 3×3 grid and a station file of kThree with the three records of kRows;
// tests that need other stations write their own file over or beside it.
class ControlSection : public MeteoTest {
protected:
    // Grid comes first so the station file and the later control text meet a grid table that
    // already exists.
    void SetUp() override {
        Grid(3, 3);
        Write("stations.txt", station_file(kThree, kRows));
    }
};

// Each item of the section is read by its position in the block, so a value is checked against the
// field its line feeds.
TEST_F(ControlSection, ItemsAreStoredByPosition) {
    Section s = Sec();
    s.lower = "-40";
    s.lowerReplacement = "-41";
    s.upper = "45";
    s.upperReplacement = "46";
    s.weight = "2";
    s.maxDistance = "60";
    s.stat = "stat.txt 0";
    // An unrelated section ahead of [temperature] must be passed over while the reader looks for
    // the section's name.
    Control("[other]\n1\n" + s.Text());
    InputPtr m = Make();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->method, 1);
    EXPECT_EQ(m->lowerLimit, -40);
    EXPECT_EQ(m->lowerReplacement, -41);
    EXPECT_EQ(m->upperLimit, 45);
    EXPECT_EQ(m->upperReplacement, 46);
    // The maximum distance is stored squared when the weight is exactly 2: 60 becomes 60 × 60 =
    // 3600.
    EXPECT_EQ(m->maxDistance, 3600) << "weight exactly 2 keeps the radius squared";
    // Only the last eight characters are compared, because the stored name can carry more in front
    // of stat.txt, and the trailing 0 on the item line is not part of it.
    EXPECT_EQ(m->statisticFileName.substr(m->statisticFileName.size() - 8), "stat.txt");
    // No nodata item is set here, so 999 comes from the section that Sec builds.
    EXPECT_EQ(m->nodataValue, 999);
    // Index 0 is the first station file; three header stations give a count of 3.
    EXPECT_EQ(m->stationCount[0], 3);
    // the window ends one cell beyond the east and north edges
    EXPECT_EQ(m->windowXMin, 0);
    EXPECT_EQ(m->windowXMax, 400);
    EXPECT_EQ(m->windowYMax, 400);
    // the result grid is registered under the name and filled with nodata
    const int e = m->resultGridEntry;
    EXPECT_EQ(*table[e].gridName, "temperature");
    EXPECT_EQ(m->resultGrid[2][2], -9999);
    // the start-date record is loaded
    EXPECT_EQ(m->stationValues[0][3], 3.0);
}

// Keys on the station line are looked up by text anywhere in it, so their order does not matter
// and anything without a key, such as "comment", is passed over.
TEST_F(ControlSection, StationLineKeysAreFoundAnywhere) {
    struct Case {
        std::string line;
        int additional;
        double xmin, xmax, ymin, ymax;
    };
    // The defaults a key can leave in place are a window of 0 to 400 on both axes and no
    // additional columns.
    const std::string f = Path("stations.txt");
    const std::vector<Case> cases = {
        {f + " AdditionalColumns=0 xmin=10 xmax = 620", 0, 10, 620, 0, 400},
        {f + " ymax=77 ymin=-5", 0, 0, 400, -5, 77},
        {f + " xmin= ", 0, 0, 400, 0, 400},           // no number after "=" gives 0
        {f + " xmin", 0, 0, 400, 0, 400},             // no "=" at all: the default stays
        {f + " comment xmax=abc", 0, 0, 0, 0, 400},   // text that is no number: 0
    };
    // SCOPED_TRACE puts the station line into every failure message, so a failing case can be told
    // from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Section s = Sec();
        s.station = c.line;
        Control(s.Text());
        InputPtr m = Make();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->additionalColumns[0], c.additional);
        EXPECT_EQ(m->windowXMin, c.xmin);
        EXPECT_EQ(m->windowXMax, c.xmax);
        EXPECT_EQ(m->windowYMin, c.ymin);
        EXPECT_EQ(m->windowYMax, c.ymax);
    }
    // the file name itself starts a key's search
    Write("xmin=3_stations.txt", station_file(kThree, kRows));
    // The key is found inside the path itself, and reading its number stops at "_", so
    // xmin=3_stations.txt yields a window minimum of 3.
    Section s = Sec();
    s.station = Path("xmin=3_stations.txt");
    Control(s.Text());
    InputPtr m = Make();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->windowXMin, 3);
}

// Two extra columns between the date and the values, here "a b", must be skipped by count before
// the station values begin.
TEST_F(ControlSection, AdditionalColumnsAreSkipped) {
    // The trailing 2 asks station_file for a file laid out with two extra columns to match the
    // data row.
    Write("extra.txt", station_file(kThree, {"2000 1 1 0 a b 1 2 3"}, false, 2));
    Section s = Sec();
    s.station = Path("extra.txt") + " AdditionalColumns=2";
    Control(s.Text());
    InputPtr m = Make();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->stationCount[0], 3);
    EXPECT_EQ(m->stationAltitude[0][1], 100);
    // With "a b" skipped, the second station's value is 2, the second of "1 2 3".
    EXPECT_EQ(m->stationValues[0][2], 2);
}

// A lapse rate alone leaves the inversion height and the fixed upper lapse rate at -9999, and a
// fourth word sets pType to 1 only when it reads P-type.
TEST_F(ControlSection, MethodTwelveLine) {
    struct Case {
        std::string line;
        double lapse, inversion, upper;
        int pType;
    };
    const std::vector<Case> cases = {
        {"-0.0065", -0.0065, -9999, -9999, 0},
        {"-0.0065 1000 0.002 P-type", -0.0065, 1000, 0.002, 1},
        {"-0.0065 1000 0.002 rain", -0.0065, 1000, 0.002, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Section s = Sec();
        s.method = 12;
        s.line4 = c.line;
        Control(s.Text());
        InputPtr m = Make();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->lapseRate, c.lapse);
        EXPECT_EQ(m->upperInversion, c.inversion);
        EXPECT_EQ(m->fixedUpperLapseRate, c.upper);
        EXPECT_EQ(m->pType, c.pType);
    }
}

TEST_F(ControlSection, ScenarioTableMethodThreeStoresFactors) {
    Section s = Sec();
    // Row k of the scenario table starts at 16 × k. Word 1 of a row is stored as it stands, and
    // later words p are stored as factors 1 + p/100: 10 gives 1.1, 120 gives 2.2 and -50 gives
    // 0.5. The trailing "rest" plays no part in the checked entries.
    s.scenarios = "1\n3\n2\n0 0 10 20 30 40 50 60 70 80 90 100 110 120 rest\n1 1 0 0 0 0 0 0 0 0 0 0 0 -50";
    Control(s.Text());
    InputPtr m = Make();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->scenarioCount, 2);
    EXPECT_DOUBLE_EQ(m->scenarioTable[16 + 3], 1.1);
    EXPECT_DOUBLE_EQ(m->scenarioTable[16 + 14], 2.2);
    EXPECT_EQ(m->scenarioTable[32 + 1], 1);
    EXPECT_DOUBLE_EQ(m->scenarioTable[32 + 14], 0.5);
}

// Each failure case edits the default section, then expects a return code and a text in the log.
// timeStep is passed to MakeFails and is 60 unless a case sets it, as the regression case does
// with 30.
struct Failure {
    std::string what;
    std::function<void(Section&)> change;
    int code;
    std::string message;
    int timeStep = 60;
};

TEST_F(ControlSection, FailuresStopWithTheirCodeAndText) {
    const std::string st = Path("stations.txt");
    // The same code can stand for several faults, so the text tells them apart: 49 covers
    // unreadable items and missing files, and 17 covers items or sections that are not found. In
    // the scenario case, method 5 reads one grid name per month, and eleven names leave month 12
    // unfound. Method 2 with a time step of 30 gives 1302 before any regression file is opened.
    const std::vector<Failure> cases = {
        {"section missing", [](Section& s) { s.name = "wind"; }, 17,
         "error in control file, [temperature]; (EOF)not found!"},
        {"blank station line", [](Section& s) { s.station = ""; }, 49,
         "error reading station data file name nr. 0 for interpolation of temperature"},
        {"blank second station line", [st](Section& s) { s.method = 6; s.second = " "; }, 49,
         "error reading station data file name nr. 1 for interpolation of temperature"},
        {"grid mapping short", [](Section& s) { s.method = 9; s.line4 = "1 2 3"; }, 49,
         "error reading the required 5 GIF-Mapping parameters"},
        {"lapse rate with two values", [](Section& s) { s.method = 12; s.line4 = "-0.0065 1000"; }, 49,
         "error reading the required parameter \"lapse rate\""},
        {"lapse rate line blank", [](Section& s) { s.method = 12; s.line4 = ""; }, 49,
         "error reading the required parameter \"lapse rate\""},
        {"nodata no number", [](Section& s) { s.nodata = "abc"; }, 17, "nodata value in ; temperaturenot found!"},
        {"swapped label of the lower replacement", [](Section& s) { s.lowerReplacement = "x"; }, 17,
         "upper limit of results in ; temperature"},
        {"scenario grid missing", [](Section& s) { s.scenarios = "1\n5\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk"; }, 17,
         "error in control file: scenario grid for month 12 in temperature not found!"},
        {"scenario row unreadable", [](Section& s) { s.scenarios = "1\n2\n1\n0 0 x"; }, 48,
         "error! scenario-data row 1, column 3 in temperature: read error!"},
        {"method 13", [](Section& s) { s.method = 13; }, 53,
         "error! interpolation method has to range from 1..12 (here: 13)"},
        {"method 7 on three stations that make no mesh", [](Section& s) { s.method = 7; }, 70,
         "Error converting the station coordinates into a grid:\nThe actual version of Tarnu-Obl accepts only "
         "station meshs\nwith an equal number"},
        {"method 10 line short", [](Section& s) { s.method = 10; s.line4 = "500 1000 100"; }, 49,
         "error reading the required 5 or 6 regression parameters"},
        {"station file missing", [this](Section& s) { s.station = Path("none.txt"); }, 49,
         "\nerror opening " + Path("none.txt")},
        {"ratio zero", [](Section& s) { s.ratio = "0"; }, 54, "ratio of anisotropy has to range from +1 to >0 liegen"},
        {"slope beyond 90", [](Section& s) { s.slope = "91"; s.ratio = "0.5"; }, 54,
         "anisotropy slope has to range from -90 to +90 degree"},
        {"regression under an hour", [](Section& s) { s.method = 2; }, 1302,
         "interpolation method 2 or 3 with externally prepared regression files does not work", 30},
        {"regression file missing", [](Section& s) { s.method = 2; s.line4 = "/no/such/file"; }, 49,
         "\nerror opening file /no/such/file"},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.what);
        // The console is emptied before each case, so the text printed with a failed expectation
        // belongs to that case alone.
        console.str("");
        Section s = Sec();
        c.change(s);
        Control(s.Text());
        // MakeFails is handed the section's name and the case's time step; its result is the code
        // the set-up stopped with.
        const int code = MakeFails("temperature", c.timeStep);
        EXPECT_EQ(code, c.code) << console.str();
        EXPECT_TRUE(Logged(c.message)) << console.str();
    }
}

TEST_F(ControlSection, MethodThatIsNoNumberNamesItsItem) {
    // The method item must be a number, and the message for "idw" lists the methods by number and
    // name.
    Control("[temperature]\nidw\n");
    EXPECT_EQ(MakeFails(), 17);
    EXPECT_TRUE(Logged("1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen]"));
}

TEST_F(ControlSection, ControlFileMissingGives28) {
    // No control text is written in this test, so the set-up fails at opening the internal control
    // file, with code 28.
    EXPECT_EQ(MakeFails(), 28);
    EXPECT_TRUE(Logged("error opening " + Path("run.ctl.intern")));
}

TEST_F(ControlSection, GridsTheSetUpMakesAreRequired) {
    // Table entries 3 and 4 are the ones renamed here; the set-up looks up the relative cell area
    // and CoordX grids by name and stops when either is missing.
    Control(Sec().Text());
    table[3].gridName = "Other";
    table[3].fileName = "Other";
    EXPECT_EQ(MakeFails(), 74);
    EXPECT_TRUE(Logged("Tarnu-Obl no longer works without a RelCellArea-Grid."));
    // Grid(3, 3) builds the table anew, so only the renaming of entry 4 is in effect for the
    // second check.
    Grid(3, 3);
    table[4].gridName = "X";
    EXPECT_EQ(MakeFails(), 33);
    EXPECT_TRUE(Logged("CoordX not found in memory"));
}

TEST_F(ControlSection, TwoStationFilesMustAgree) {
    // The second file has two stations against three in the first, and moved.txt differs from the
    // first file only in station 2's y, 51 against 50.
    Write("second.txt", station_file({{100, 50, 50}, {200, 250, 50}}, kRows));
    Write("moved.txt", station_file({{100, 50, 50}, {200, 250, 51}, {300, 150, 250}}, kRows));
    Section s = Sec();
    // Method 6 reads a second station file, which is compared station by station with the first.
    s.method = 6;
    s.second = Path("second.txt");
    Control(s.Text());
    EXPECT_EQ(MakeFails(), 73);
    EXPECT_TRUE(Logged(" contain a different number of stations \n(2 and 3, resp.)"));
    s.second = Path("moved.txt");
    Control(s.Text());
    EXPECT_EQ(MakeFails(), 73);
    EXPECT_TRUE(Logged("Altitude and/or coordinates of station 2 are different in"));
}

// Each HRU cell must hold a number that indexes a unit in the list. Index 7 is outside a list of
// two entries, which fails with 1030 and names the cell by row and column.
TEST_F(ControlSection, HydrologicResponseUnitOutsideTheListIsRefused) {
    Control(Sec().Text());
    Raster hru, master;
    hru.Make(3, 3, 1.0);
    // The master grid is nodata everywhere except cell (1, 1), the cell that unit 1 points to
    // through masterRow and masterColumn.
    master.Make(3, 3, -9999.0);
    master.at(1, 1) = 1.0;
    hru.at(3, 3) = 7.0;  // names no unit
    Put(6, "HydrologicResponseUnits", "HydrologicResponseUnits", hru.ptr());
    Put(7, "MasterHydrologicResponseUnits", "MasterHydrologicResponseUnits", master.ptr());
    HydrologicResponseUnitList list(2);
    list[1] = std::make_unique<HydrologicResponseUnit>();
    list[1]->masterRow = 1;
    list[1]->masterColumn = 1;
    // units points at a list on this test's stack, so it is set back to nullptr before the list
    // goes out of scope.
    units = &list;
    EXPECT_EQ(MakeFails(), 1030);
    EXPECT_TRUE(Logged("hydrologic response unit 7 of the cell in row 3, column 3"));
    // with every number in the list the cells copy their master
    hru.at(3, 3) = 1.0;
    InputPtr m = Make();
    ASSERT_TRUE(m);
    // After a step every cell of unit 1 takes the value of its master cell (1, 1), which must be a
    // real result rather than nodata.
    Step(*m);
    EXPECT_EQ(m->resultGrid[3][3], m->resultGrid[1][1]);
    EXPECT_NE(m->resultGrid[3][3], -9999);
    units = nullptr;
}

// Slope 91 fails only after the rotated coordinate grids exist, so the test shows that a failed
// set-up removes grids it had already made.
TEST_F(ControlSection, FailedInputLeavesNoGridBehind) {
    Section s = Sec();
    s.slope = "91";
    s.ratio = "0.5";  // the turned coordinate grids are made before the check fails
    Control(s.Text());
    EXPECT_EQ(MakeFails(), 54);
    // Entries 1 to 19 are searched for the result name and the rotated-coordinate name that the
    // set-up would register.
    for (int e = 1; e < 20; ++e) {
        SCOPED_TRACE(e);
        EXPECT_FALSE(table[e].GridNameIs("temperature"));
        EXPECT_FALSE(table[e].GridNameIs("CoordXRot_temperature"));
    }
    EXPECT_FALSE(table[6].HasGridName()) << "the entries are free again";
}

}  // namespace
