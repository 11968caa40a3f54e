// Precipitation correction: the station pass worked by hand, the grid pass
// against gdal_calc, the regression pass against numpy.polyfit, the choice of
// mode and the failures.
#include <iomanip>

#include "meteo/precicorrclass.h"
#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;

namespace {

using CorrectionPtr = std::unique_ptr<precicorrclass, void (*)(precicorrclass*)>;

// Deleter for CorrectionPtr. It returns on null so that Correction can hand back an empty pointer
// when construction throws, and it runs Cleanup before the delete.
void destroy_correction(precicorrclass* p) {
    if (!p) return;
    p->Cleanup();
    delete p;
}

// T0 0.5, rain a + b u = 1.1 + 0.02 u, snow 1.3 + 0.05 u.
const std::string kCorrection = "[precipitation_correction]\n1 switch\n0.5\n1.1\n0.02\n1.3\n0.05\n";

// Each test starts from a 4 x 4 grid. pointers and names hold a placeholder at index 0, so the
// first section passed to MakeInputs becomes input 1. The constructor is given the count without
// that placeholder.
class PrecipitationCorrection : public MeteoTest {
protected:
    void SetUp() override { Grid(4, 4); }

    // Derives all three file paths from the name. For example, "temperature" reads
    // temperature_stations.txt and temperature_regression.txt and writes temperature.asc.
    Section Input(const std::string& name, int method) {
        Section s = Sec();
        s.name = name;
        s.method = method;
        s.station = Path(name + "_stations.txt");
        s.line4 = Path(name + "_regression.txt");
        s.result = Path(name + ".asc");
        return s;
    }
    // The inputs in this order, then the correction with `correction` as its section.
    void MakeInputs(const std::vector<Section>& sections, const std::string& correction = kCorrection) {
        // Writes one control file holding every section and then the correction section. It resets
        // names and pointers to the placeholder but leaves inputs alone, so looping tests clear
        // inputs themselves. A failed ASSERT_TRUE only returns from this helper, leaving the test
        // to fail later on ASSERT_TRUE(p).
        std::string text;
        for (const Section& s : sections) text += s.Text();
        Control(text + correction);
        names.assign(1, "");
        pointers.assign(1, nullptr);
        for (const Section& s : sections) {
            inputs.push_back(Make(s.name));
            ASSERT_TRUE(inputs.back()) << s.name;
            pointers.push_back(inputs.back().get());
            names.push_back(s.name);
        }
    }
    // The constructor reports failure both by throwing an int and through its error out-parameter,
    // and the catch checks that the two agree. Pass code to expect a failure and read its number.
    // Without code, any throw is a test failure and the console is printed.
    CorrectionPtr Correction(int* code = nullptr, bool routingOnly = false, int sets = 1) {
        ModelSettings s = Settings();
        s.routingOnly = routingOnly;
        int error = -1;
        try {
            CorrectionPtr p(new precicorrclass(error, log, s, pointers.data(), static_cast<int>(pointers.size()) - 1,
                                               names, sets, &table),
                            destroy_correction);
            EXPECT_EQ(error, 0);
            if (code) *code = 0;
            // Taken from the fixture field rather than the settings, so a test that sets
            // maxElevation before calling Correction changes the top of the regression's upper
            // range.
            p->SetMaxElevation(maxElevation);
            return p;
        } catch (int thrown) {
            EXPECT_EQ(error, thrown) << "the error out-parameter carries the code";
            if (code) {
                *code = thrown;
            } else {
                ADD_FAILURE() << "construction failed with " << thrown << "\n" << console.str();
            }
            // An empty pointer still needs the deleter because the unique_ptr type carries it;
            // destroy_correction ignores null.
            return CorrectionPtr(nullptr, destroy_correction);
        }
    }
    // A grid no input made, registered under name.
    void Standard(int entry, const std::string& name, Raster& grid) { Put(entry, name + ".asc", name, grid.ptr()); }
    // Advances every input by one record; the station files here hold at most two records.
    void NextRecord() {
        for (auto& m : inputs) m->ReadNextRecord();
    }

    // Owns the inputs; pointers holds the same objects without ownership, so clearing inputs
    // leaves pointers dangling until MakeInputs reassigns them.
    std::vector<InputPtr> inputs;
    std::vector<meteointerpol*> pointers{nullptr};
    std::vector<std::string> names{""};
    // Top elevation passed to SetMaxElevation; 2500 unless a test changes it.
    double maxElevation = 2500.0;
};

// Three stations. As the uniform-readings test shows, the first lies in cell [1][1] and the second
// in cell [1][3].
const std::vector<Station> kPoints = {{100, 50, 350}, {200, 250, 350}, {300, 50, 150}};

TEST_F(PrecipitationCorrection, StationPassWorkedByHand) {
    std::vector<Station> precipitationStations = kPoints;
    precipitationStations.push_back({400, 350, 50});
    Write("precipitation_stations.txt",
          station_file(precipitationStations, {"2000 1 1 0 10 20 30 -9999", "2000 1 1 1 10 20 30 -9999"}));
    // T above T0, at T0 and below; then no temperature and no wind at all
    Write("temperature_stations.txt", station_file(kPoints, {"2000 1 1 0 2 0.5 -3", "2000 1 1 1 -9999 -9999 -9999"}));
    Write("wind_speed_stations.txt", station_file(kPoints, {"2000 1 1 0 3 0 5", "2000 1 1 1 -9999 -9999 -9999"}));
    MakeInputs({Input("temperature", 4), Input("precipitation", 4), Input("wind_speed", 4)});
    CorrectionPtr p = Correction();
    ASSERT_TRUE(p);
    // Every input is a station input, so the station pass corrects. stationCount counts the four
    // precipitation stations, not the three temperature ones.
    EXPECT_EQ(p->gridMode, 0);
    EXPECT_EQ(p->stationCount, 4);
    // Precipitation is the second section, hence pointers[2]. values refers to its station vector,
    // which CorrectStations changes in place (1-based).
    meteointerpol& P = *pointers[2];
    const std::vector<double>& values = P.stationValues[0];

    p->CorrectStations();
    EXPECT_NEAR(values[1], 10 * (1.1 + 0.02 * 3), 1e-12) << "rain above T0";
    EXPECT_NEAR(values[2], 20 * (1.3 + 0.05 * 0), 1e-12) << "T = T0 is snow";
    EXPECT_NEAR(values[3], 30 * (1.3 + 0.05 * 5), 1e-12) << "snow";
    // The reading of -9999 is held as -1000 after it is read, and the correction leaves it there.
    EXPECT_EQ(values[4], -1000) << "a missing value stays missing";
    EXPECT_EQ(p->stationTemperatures[3], -3);
    // the interpolation works on the corrected values
    Step(P);
    // Method 4 takes the nearest station, so the first station's cell shows its corrected 11.6,
    // not the raw 10.
    EXPECT_NEAR(P.resultGrid[1][1], 11.6, 1e-12);

    NextRecord();
    p->CorrectStations();
    // With no temperature and no wind, every station gets the calm rain factor 1.1, giving 11, 22
    // and 33.
    EXPECT_NEAR(values[1], 10 * 1.1, 1e-12) << "no temperature counts as rain, no wind as calm";
    EXPECT_NEAR(values[2], 20 * 1.1, 1e-12);
    EXPECT_NEAR(values[3], 30 * 1.1, 1e-12);
    // A missing temperature is stored as T0 + 1 = 1.5, which lies strictly above T0 and so on the
    // rain side. A missing wind is stored as 0.
    EXPECT_EQ(p->stationTemperatures[1], 0.5 + 1);
    EXPECT_EQ(p->stationWindSpeeds[3], 0);
}

// Two stations with equal readings, one in rain and one in snow: after the
// correction they differ, and each cell must see that, in either order.
TEST_F(PrecipitationCorrection, EqualReadingsCorrectedApartAreNoLongerUniform) {
    const std::vector<Station> points = {kPoints[0], kPoints[1]};
    struct Case {
        const char* name;
        const char* temperatures;
        double first, second;
    };
    // With no wind input both factors are calm: 2 * 1.1 = 2.2 at +5 degC and 2 * 1.3 = 2.6 at -5
    // degC.
    for (const Case& c : {Case{"warm station first", " 5 -5", 2.2, 2.6}, Case{"cold station first", " -5 5", 2.6, 2.2}}) {
        SCOPED_TRACE(c.name);
        inputs.clear();
        Write("precipitation_stations.txt", station_file(points, {"2000 1 1 0 1 3", "2000 1 1 1 2 2"}));
        Write("temperature_stations.txt", station_file(points, {std::string("2000 1 1 0") + c.temperatures,
                                                                std::string("2000 1 1 1") + c.temperatures}));
        MakeInputs({Input("temperature", 4), Input("precipitation", 4)});
        CorrectionPtr p = Correction();
        ASSERT_TRUE(p);
        meteointerpol& P = *pointers[2];
        // Moves to the second record, whose readings 2 and 2 are equal and so mark the record
        // uniform before the correction.
        NextRecord();
        ASSERT_EQ(P.uniformRecord[0], 1) << "the readings are equal";
        p->CorrectStations();
        EXPECT_NEAR(P.stationValues[0][1], c.first, 1e-12);
        EXPECT_NEAR(P.stationValues[0][2], c.second, 1e-12);
        Step(P);
        // The cells of the two stations.
        EXPECT_NEAR(P.resultGrid[1][1], c.first, 1e-12);
        EXPECT_NEAR(P.resultGrid[1][3], c.second, 1e-12);
    }
}

// Constants that make the factor negative in strong wind: the corrected
// precipitation is 0 there, never negative, and the set-up says so once.
TEST_F(PrecipitationCorrection, NegativeFactorsGiveNoPrecipitation) {
    // The wind speeds are 15, 5 and 15 m/s with temperatures 5, 5 and -5 degC: rain at 1.1 - 1.5 <
    // 0 gives 0, rain at 1.1 - 0.5 = 0.6 gives 1.2, and snow at -0.2 + 0.75 = 0.55 gives 1.1.
    Write("precipitation_stations.txt", station_file(kPoints, {"2000 1 1 0 2 2 2"}));
    Write("temperature_stations.txt", station_file(kPoints, {"2000 1 1 0 5 5 -5"}));
    Write("wind_speed_stations.txt", station_file(kPoints, {"2000 1 1 0 15 5 15"}));
    MakeInputs({Input("temperature", 4), Input("precipitation", 4), Input("wind_speed", 4)},
               "[precipitation_correction]\n1 switch\n0.5\n1.1\n-0.1\n-0.2\n0.05\n");
    CorrectionPtr p = Correction();
    ASSERT_TRUE(p);
    // The rain crossing is where 1.1 - 0.1 u = 0, at u = 11. The snow crossing is where -0.2 +
    // 0.05 u = 0, at u = 4, below which the snow factor is negative.
    EXPECT_TRUE(Logged("[precipitation_correction]: the rain factor a + b u with a = 1.1 and b = -0.1 is "
                       "negative at wind speeds above 11.000000 m/s; the corrected precipitation is 0 there"))
        << console.str();
    EXPECT_TRUE(Logged("the snow factor a + b u with a = -0.2 and b = 0.05 is negative at wind speeds below "
                       "4.000000 m/s"))
        << console.str();
    p->CorrectStations();
    const std::vector<double>& values = pointers[2]->stationValues[0];
    EXPECT_EQ(values[1], 0.0) << "rain in 15 m/s";
    EXPECT_NEAR(values[2], 2 * (1.1 - 0.5), 1e-12);
    EXPECT_NEAR(values[3], 2 * (-0.2 + 0.75), 1e-12) << "snow in 15 m/s";
    // The grid pass floors alike.
    EXPECT_EQ(p->Factor(5, 15), 0.0);
    EXPECT_EQ(p->Factor(-5, 1), 0.0);
}

// Only precipitation, with method 1, is configured; the flags record that temperature and wind are
// absent, and the station pass still runs.
TEST_F(PrecipitationCorrection, WithoutTemperatureAndWindEverythingIsCalmRain) {
    Write("precipitation_stations.txt", station_file(kPoints, {"2000 1 1 0 10 20 30"}));
    MakeInputs({Input("precipitation", 1)});
    CorrectionPtr p = Correction();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->gridMode, 0);
    EXPECT_EQ(p->temperatureMissing, 1);
    EXPECT_EQ(p->windMissing, 1);
    p->CorrectStations();
    // Station 3: 30 * 1.1 = 33.
    EXPECT_NEAR(pointers[1]->stationValues[0][3], 33, 1e-12);
    p->CorrectGrid();  // the application calls it only in grid mode; here it finds the same factor
}

TEST_F(PrecipitationCorrection, SwitchedOffOrRoutingOnlyNothingIsCorrected) {
    Write("precipitation_stations.txt", station_file(kPoints, {"2000 1 1 0 10 20 30"}));
    // Two ways to disable: switch 0 in the control file, or switch 1 under routingOnly. Both must
    // leave correctionSwitch at 0.
    for (const bool routingOnly : {false, true}) {
        SCOPED_TRACE(routingOnly);
        inputs.clear();
        MakeInputs({Input("precipitation", 1)},
                   routingOnly ? kCorrection : "[precipitation_correction]\n0\n0.5\n1.1\n0.02\n1.3\n0.05\n");
        CorrectionPtr p = Correction(nullptr, routingOnly);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->correctionSwitch, 0);
        // When the correction is off, neither the station arrays nor the height arrays are
        // allocated.
        EXPECT_TRUE(p->stationTemperatures.empty());
        EXPECT_TRUE(p->lowerHeights.empty());
        // The rain constant sits at index 3 of parameters.
        EXPECT_DOUBLE_EQ(p->parameters[3], 1.1) << "the values are read all the same";
        p->CorrectStations();
        p->CorrectGrid();
        // Both passes return without touching anything, so station 3 keeps its raw 30.
        EXPECT_EQ(pointers[1]->stationValues[0][3], 30);
    }
}

// Which pass corrects: grid mode when precipitation is no input, temperature
// or wind exist only as grids, or one of the three is read from grid files.
TEST_F(PrecipitationCorrection, ModeFollowsWhatTheInputsAre) {
    Write("precipitation_stations.txt", station_file(kPoints, {"2000 1 1 0 10 20 30"}));
    Write("temperature_stations.txt", station_file(kPoints, {"2000 1 1 0 1 2 3"}));
    Write("precipitation_regression.txt", "jr mo\n2000 1 1 0 1 0.001 0 2 0.001 1000 3 0.001 -9999 0 0\n");
    // A list of grid files for the method-9 temperature input, naming t.asc for the only record.
    Write("grids.txt", "grids\nYY MM DD HH 100\nYY MM DD HH 0\nYY MM DD HH 0\nfile\n2000 1 1 0 " + Path("t.asc") + "\n");
    Write("t.asc", "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n" +
                       std::string("1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n"));
    Raster standard;
    standard.Make(4, 4, 1.0);
    struct Case {
        std::string what;
        std::vector<Section> sections;
        std::vector<std::string> standardGrids;
        int gridMode;
        int stationCount;
    };
    // Method 9 reads its temperatures from the files listed in grids.txt instead of from stations.
    Section gridTemperature = Input("temperature", 9);
    gridTemperature.station = Path("grids.txt");
    gridTemperature.line4 = "8.9e-5 0.077 127 6e-6 0.098";
    const std::vector<Case> cases = {
        {"station inputs", {Input("precipitation", 1), Input("temperature", 4)}, {}, 0, 3},
        {"regression only", {Input("precipitation", 2), Input("temperature", 4)}, {}, 0, 1},
        {"precipitation a grid", {Input("temperature", 4)}, {"precipitation"}, 1, 0},
        {"temperature a grid", {Input("precipitation", 1)}, {"temperature"}, 1, 0},
        {"wind a grid", {Input("precipitation", 1)}, {"wind_speed"}, 1, 0},
        {"temperature from grid files", {Input("precipitation", 1), gridTemperature}, {}, 1, 0},
    };
    // A grid registered by Standard stands for a quantity that no input makes, which forces grid
    // mode. The regression-only case stays in station mode, with a stationCount of 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inputs.clear();
        // Rebuilt for each case before that case's standard grids are registered at entries 6
        // upward.
        Grid(4, 4);
        int entry = 6;
        for (const std::string& name : c.standardGrids) Standard(entry++, name, standard);
        MakeInputs(c.sections);
        CorrectionPtr p = Correction();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->gridMode, c.gridMode);
        EXPECT_EQ(p->stationCount, c.stationCount);
    }
}

// ------------------------------------------------------------------ grid pass

std::string ascii_grid(const std::vector<double>& cells, int ncols) {
    // Seventeen significant digits, so each double written is read back unchanged. nrows is size /
    // ncols, so a trailing partial row is counted in no row.
    std::ostringstream s;
    s << std::setprecision(17) << "ncols " << ncols << "\nnrows " << cells.size() / ncols
      << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    // Breaks the line after every ncols values.
    for (size_t i = 0; i < cells.size(); ++i) s << cells[i] << ((i + 1) % ncols == 0 ? "\n" : " ");
    return s.str();
}

TEST_F(PrecipitationCorrection, GridPassMatchesGdalCalc) {
    if (!testsupport::have_tool("gdal_calc.py") || !testsupport::have_tool("gdal_translate"))
        GTEST_SKIP() << "gdal_calc.py is not installed";
    // Standard grids only, which puts the correction in grid mode with no input at all. P is
    // corrected in place.
    Raster P, T, U;
    P.Make(4, 4, 0.0);
    T.Make(4, 4, 0.0);
    U.Make(4, 4, 0.0);
    // row 1: rain, at T0 (snow), below; row 2: no temperature, no wind, neither;
    // row 3: no precipitation, zero, a big value; row 4 mixed
    const std::vector<double> p = {4, 4, 4, 4, 2.5, 2.5, 2.5, 2.5, -9999, 0, 120, 7.25, 1, 3, 5, 9};
    // 0.50000095367431641 is 0.5 + 2^-20. It survives single precision, so GDAL also sees it above
    // T0, as rain: 4 * (1.1 + 0.04) = 4.56.
    const std::vector<double> t = {3, 0.5, -2, 0.50000095367431641, -9999, 1, -9999, -4, 2, 2, -1, 0.5, -9999, -10, 10, 0};
    const std::vector<double> u = {2, 2, 2, 2, 3, -9999, -9999, -9999, 1, 1, 6.5, 0, -9999, 4, 0.5, 12};
    // Cell i goes to row i / 4 + 1 and column i % 4 + 1, because the grids are 1-based.
    for (int i = 0; i < 16; ++i) {
        P.at(i / 4 + 1, i % 4 + 1) = p[static_cast<size_t>(i)];
        T.at(i / 4 + 1, i % 4 + 1) = t[static_cast<size_t>(i)];
        U.at(i / 4 + 1, i % 4 + 1) = u[static_cast<size_t>(i)];
    }
    Standard(6, "precipitation", P);
    Standard(7, "temperature", T);
    Standard(8, "wind_speed", U);
    Control(kCorrection);
    CorrectionPtr c = Correction();  // no meteorological input at all
    ASSERT_TRUE(c);
    EXPECT_EQ(c->gridMode, 1);
    c->CorrectGrid();

    Write("p.asc", ascii_grid(p, 4));
    Write("t.asc", ascii_grid(t, 4));
    Write("u.asc", ascii_grid(u, 4));
    // A missing temperature counts as rain, a missing wind speed as calm.
    const std::string calc =
        "where(P>-9999,P*where((T>0.5)|(T==-9999),1.1+0.02*where(U==-9999,0,U),1.3+0.05*where(U==-9999,0,U)),-9999)";
    auto r = testsupport::run_program({"gdal_calc.py", "--quiet", "--hideNoData", "-P", Path("p.asc"), "-T",
                                       Path("t.asc"), "-U", Path("u.asc"), "--type=Float64", "--format=GTiff",
                                       "--outfile=" + Path("ref.tif"), "--calc=" + calc},
                                      dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = testsupport::run_program({"gdal_translate", "-q", "-of", "AAIGrid", Path("ref.tif"), Path("ref.asc")}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<double> ref = testsupport::ascii_grid_values(testsupport::read_file(Path("ref.asc")));
    ASSERT_EQ(ref.size(), 16u);
    // GDAL reads the ASCII grids and computes in single precision.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(P.at(i / 4 + 1, i % 4 + 1), ref[static_cast<size_t>(i)], 1e-6 * std::fabs(ref[static_cast<size_t>(i)]))
            << "cell " << i;
    // Cell (1,2) has T exactly 0.5 and u 2, giving 4 * 1.4. No tolerance is needed because the
    // code computes the same double expression.
    EXPECT_EQ(P.at(1, 2), 4 * (1.3 + 0.05 * 2)) << "T = T0 is snow";
    EXPECT_EQ(P.at(2, 1), 2.5 * (1.1 + 0.02 * 3)) << "no temperature is rain";
    // A missing grid cell keeps the grid's own -9999; only station values use -1000.
    EXPECT_EQ(P.at(3, 1), -9999);
}

// ------------------------------------------------------------ regression pass

TEST_F(PrecipitationCorrection, RegressionPassMatchesPolyfit) {
    const std::string python = testsupport::system_python();
    if (!testsupport::have_tool(python)) GTEST_SKIP() << "no python3 with numpy";
    // Temperature falls 6 K per km from 10 degrees, crossing T0 = 0.5 at 1583 m;
    // one wind station of 4 m/s.
    Write("temperature_regression.txt", "jr mo\n2000 1 1 0 10 -0.006 0 10 -0.006 0 10 -0.006 -9999 0 0\n");
    // Wind is a constant 4 m/s, so the factor is 1.1 + 0.08 = 1.18 in rain and 1.3 + 0.2 = 1.5 in
    // snow.
    Write("wind_speed_stations.txt", station_file({{300, 50, 50}}, {"2000 1 1 0 4"}));
    struct Case {
        std::string what;
        double a1, b1, h1, a2, b2, h2, a3, b3, maxElevation;
    };
    // Case 1: range 1 is refitted over 0..400 m, all rain there. Range 3 uses d = 1300 / 10 = 130
    // and top = max(2500, 2400) = 2500, so 11 samples. Case 3: top = 2 * 1500 = 3000 and d = 100,
    // so 16 samples from 1500 to 3000. Cases 4 and 5 leave range 3 alone, since the top lies below
    // h2. Case 5 keeps h2 because b3 - b2 = 0.
    const std::vector<Case> cases = {
        {"ranges 1 and 3, joined", 0.5, 0.002, 400, 1.0, 0.001, 1200, 0.2, 0.003, 2500},
        {"range 2 and 3 meet at a new h2", 0.5, 0.002, 0, 1.0, 0.001, 1200, 0.2, 0.003, 2500},
        {"range 3 sampled up to 2 h2", 0.5, 0.0, 300, 1.0, 0.001, 1500, 0.2, 0.003, 2500},
        {"maximum elevation below h2", 0.5, 0.002, 400, 1.0, 0.001, 1200, 0.2, 0.003, 1100},
        {"nearly parallel lines keep h2", 0.5, 0.002, 0, 1.0, 0.001, 1200, 0.2, 0.001, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream record;
        record << std::setprecision(17) << "jr mo\n2000 1 1 0 " << c.a1 << " " << c.b1 << " " << c.h1 << " " << c.a2
               << " " << c.b2 << " " << c.h2 << " " << c.a3 << " " << c.b3 << " -9999 0 0\n";
        Write("precipitation_regression.txt", record.str());
        inputs.clear();
        MakeInputs({Input("precipitation", 2), Input("temperature", 2), Input("wind_speed", 4)});
        // Must be set before Correction, which passes it to SetMaxElevation.
        maxElevation = c.maxElevation;
        CorrectionPtr p = Correction();
        ASSERT_TRUE(p);
        p->CorrectStations();
        double h1, h2, a[4], b[4];
        // Reads back the corrected lines of the precipitation input, with a and b 1-based per
        // range.
        pointers[1]->GetRegressionParameters(1, h1, h2, a, b);
        EXPECT_EQ(h1, c.h1) << "h1 is never written back";

        std::ostringstream script;
        script << std::setprecision(17) << "import numpy as np\n"
               << "a1,b1,h1,a2,b2,h2,a3,b3,zmax=" << c.a1 << "," << c.b1 << "," << c.h1 << "," << c.a2 << "," << c.b2
               << "," << c.h2 << "," << c.a3 << "," << c.b3 << "," << c.maxElevation << "\n"
               << "def fit(a,b,z):\n"
                  "    t=10-0.006*z\n"
                  "    f=np.where(t>0.5,1.1+0.02*4,1.3+0.05*4)\n"
                  "    s,i=np.polyfit(z,(a+b*z)*f,1)\n"
                  "    return i,s\n"
                  "if h1>0 and b1!=0: a1,b1=fit(a1,b1,np.linspace(0,h1,11))\n"
                  "elif h2>0: a2,b2=fit(a2,b2,np.linspace(0,h2,11))\n"
                  "if b3!=0 and zmax>h2:\n"
                  "    d=(zmax-h2)/10; top=max(zmax,2*h2); n=int(np.floor((top-h2)/d+1e-9))+1\n"
                  "    a3,b3=fit(a3,b3,h2+d*np.arange(n))\n"
                  "if h1>0:\n"
                  "    if h2!=h1: b2=((a3+b3*h2)-(a1+b1*h1))/(h2-h1); a2=a1+(b1-b2)*h1\n"
                  "elif abs(b3-b2)>1e-4: h2=(a2-a3)/(b3-b2)\n"
                  "print(repr(a1),repr(b1),repr(a2),repr(b2),repr(a3),repr(b3),repr(h2))\n";
        Write("fit.py", script.str());
        auto r = testsupport::run_program({python, Path("fit.py")}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::istringstream out(r.output);
        double ref[7];
        for (double& v : ref) out >> v;
        const double got[7] = {a[1], b[1], a[2], b[2], a[3], b[3], h2};
        // The order matches the script's print: a1, b1, a2, b2, a3, b3, h2.
        for (int i = 0; i < 7; ++i) EXPECT_NEAR(got[i], ref[i], 1e-9 * (1 + std::fabs(ref[i]))) << "value " << i;
    }
}

// The upper range of a model whose top lies a few units of the last place
// above h2 is sampled a bounded number of times.
TEST_F(PrecipitationCorrection, TinyUpperRangeEnds) {
    Write("precipitation_regression.txt", "jr mo\n2000 1 1 0 0.5 0 0 1 0.001 1200 0.2 0.003 -9999 0 0\n");
    MakeInputs({Input("precipitation", 2)});
    // The top is one double above h2 = 1200, so the upper range spans the smallest possible width.
    maxElevation = std::nextafter(1200.0, 2000.0);
    CorrectionPtr p = Correction();
    ASSERT_TRUE(p);
    p->CorrectStations();
    double h1, h2, a[4], b[4];
    pointers[1]->GetRegressionParameters(1, h1, h2, a, b);
    // With no temperature or wind input, every sample gets the factor 1.1, so the refit line is
    // the original slope scaled by it.
    EXPECT_NEAR(b[3], 0.003 * 1.1, 1e-9) << "all rain: the line is scaled by the rain constant";
}

// ---------------------------------------------------------------- failures

TEST_F(PrecipitationCorrection, FailuresNameTheirCause) {
    struct Case {
        std::string control;
        bool precipitationGrid;
        int code;
        std::string text;
    };
    // The first three cases fail on the section: absent, cut short before the rain slope, or a
    // switch that is no number. The fourth has neither a precipitation input nor a grid and fails
    // with 33. The fifth shows that the snow slope is required even when the switch is 0.
    const std::vector<Case> cases = {
        {"[other]\n1\n", true, 17, "error in control file, [precipitation_correction]; "},
        {"[precipitation_correction]\n1\n0.5\n1.1\n", true, 17,
         "error in control file, Anstieg Regen fuer ; precipitation_correctionnot found!"},
        {"[precipitation_correction]\nx\n", true, 17, "error in control file, do_it fuer ; precipitation_correctionnot found!"},
        {kCorrection, false, 33, "precipitation not found in memory,\nThese data are needed within precipitation_correction"},
        {"[precipitation_correction]\n0\n0.5\n1.1\n0.02\n1.3\n", true, 17, "error in control file, Anstieg Schnee fuer "},
    };
    Raster P;
    P.Make(4, 4, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Grid(4, 4);
        if (c.precipitationGrid) Standard(6, "precipitation", P);
        Control(c.control);
        // Empties the captured console before each case, so a message from an earlier case cannot
        // match.
        console.str("");
        int code = 0;
        Correction(&code);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Logged(c.text)) << console.str();
    }
    // no control file
    std::remove(Path("run.ctl.intern").c_str());
    int code = 0;
    Correction(&code);
    EXPECT_EQ(code, 28);
    EXPECT_TRUE(Logged("error opening " + Path("run.ctl.intern"))) << console.str();
}


// No value has a range limit: a threshold no air reaches makes every
// station's precipitation snow, one below every temperature all of it rain,
// a constant of 1000 turns mm into micrometres. What is no finite number
// stops the set-up with 17.
TEST_F(PrecipitationCorrection, NoValueHasARangeLimit) {
    const struct {
        const char* what;
        std::string values;  // threshold, rain constant and slope, snow constant and slope
        int code;
        std::vector<double> corrected;  // of the stations at 2, 0.5 and -3 degC, wind 3, 0 and 5 m/s
        std::string message = "";
    } cases[] = {
        {"a threshold of 99 degC", "99\n1.1\n0.02\n1.3\n0.05\n", 0,
         {10 * (1.3 + 0.05 * 3), 20 * 1.3, 30 * (1.3 + 0.05 * 5)}},
        {"a threshold of -99 degC", "-99\n1.1\n0.02\n1.3\n0.05\n", 0,
         {10 * (1.1 + 0.02 * 3), 20 * 1.1, 30 * (1.1 + 0.02 * 5)}},
        {"a rain constant of 1000", "0.5\n1000\n0.02\n1.3\n0.05\n", 0,
         {10 * (1000 + 0.02 * 3), 20 * 1.3, 30 * (1.3 + 0.05 * 5)}},
        {"a snow slope of 1e400", "0.5\n1.1\n0.02\n1.3\n1e400\n", 17, {},
         "Anstieg Schnee fuer ; precipitation_correction: 1e400 is beyond the range of numbers"},
        {"a threshold of nan", "nan\n1.1\n0.02\n1.3\n0.05\n", 17, {}, "Grenztemperatur fuer "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        inputs.clear();
        // Reset here as well as in MakeInputs, so a case whose construction failed leaves no stale
        // pointer.
        pointers.assign(1, nullptr);
        Write("precipitation_stations.txt", station_file(kPoints, {"2000 1 1 0 10 20 30"}));
        Write("temperature_stations.txt", station_file(kPoints, {"2000 1 1 0 2 0.5 -3"}));
        Write("wind_speed_stations.txt", station_file(kPoints, {"2000 1 1 0 3 0 5"}));
        MakeInputs({Input("temperature", 4), Input("precipitation", 4), Input("wind_speed", 4)},
                   "[precipitation_correction]\n1 switch\n" + c.values);
        int code = 0;
        CorrectionPtr p = Correction(&code);
        EXPECT_EQ(code, c.code);
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(c.message)) << console.str();
        }
        // Failed set-ups have no object and nothing to correct.
        if (!p) continue;
        p->CorrectStations();
        const std::vector<double>& values = pointers[2]->stationValues[0];
        for (size_t i = 0; i < c.corrected.size(); ++i) EXPECT_NEAR(values[i + 1], c.corrected[i], 1e-9) << i + 1;
    }
}

}  // namespace
