// The interpolation step and its kernels: worked values, post-processing,
// scenarios, the uniform-record rule, warnings, the window, threads.
#include <omp.h>

#include <cstring>
#include <random>

#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;

namespace {

// Every test starts from 3 x 3 cells of 100 m, so cell (r,c) is centred at x = 100c - 50, y = 350
// - 100r: cell (2,2) is at (150,150) and cell (1,1) at (50,250). With rewrites both files on each
// call, so a test can change the section in a loop and get a fresh input each time.
class Interpolation : public MeteoTest {
protected:
    void SetUp() override { Grid(3, 3); }
    InputPtr With(const std::vector<Station>& stations, const std::vector<std::string>& rows, const Section& s) {
        Write("stations.txt", station_file(stations, rows));
        Control(s.Text());
        // Make records a failure and returns a null input when construction throws, which is why
        // every caller asserts before use.
        return Make(s.name);
    }
};

TEST_F(Interpolation, LapseRateWorkedValues) {
    struct Case {
        std::string line;
        double station, value;
    };
    // Stations stand at 500 m and the cell at 1500 m. One rate: 10 - 0.0065 * 1000 = 3.5. With the
    // inversion at 1000 m: 10 - 0.0065 * 500 = 6.75, plus 0.002 * 500 = 7.75. A value of 0 goes
    // the same way: 0 - 3.25 + 1 = -2.25.
    const std::vector<Case> cases = {
        {"-0.0065", 10.0, 3.5},                // no inversion
        {"-0.0065 1000 0.002", 10.0, 7.75},    // cell above, station below the inversion
        {"-0.0065 1000 0.002 P-type", 0.0, 0.0},  // a dry station gives a dry cell
        {"-0.0065 1000 0.002", 0.0, -2.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Section s = Sec();
        s.method = 12;
        s.line4 = c.line;
        dem.at(2, 2) = 1500;
        const std::string v = std::to_string(c.station);
        // The station at (140,160), about 14 m from cell (2,2), is the nearest; the other sits on
        // cell (1,3).
        InputPtr m =
            With({{500, 140, 160}, {500, 250, 250}}, {"2000 1 1 0 " + v + " 99", "2000 1 1 1 " + v + " 99"}, s);
        ASSERT_TRUE(m);
        m->ReadNextRecord();  // the start row is not uniform-checked; this one is not uniform either
        Step(*m);
        EXPECT_NEAR(m->resultGrid[2][2], c.value, 1e-12);
        double work[3];
        // The stepped grid, the point value at the cell centre and the kernel called directly must
        // all agree. The direct call receives the inversion height only when an upper rate above
        // -9998 was read, and -9999 otherwise.
        EXPECT_NEAR(m->InterpolateAtPoint(work, 150, 150, 1500), c.value, 1e-12);
        EXPECT_NEAR(m->NearestStationWithLapseRate(150, 150, 1500, m->lapseRate,
                                                   m->fixedUpperLapseRate > -9998 ? m->upperInversion : -9999,
                                                   m->fixedUpperLapseRate),
                    c.value, 1e-12);
    }
}

TEST_F(Interpolation, AltitudeRegressionSegments) {
    Control(Sec().Text());
    Write("stations.txt", station_file({{0, 50, 50}}, {"2000 1 1 0 1"}));
    InputPtr m = Make();
    ASSERT_TRUE(m);
    double* p = m->regressionParameters[1];
    // The first segment (a1 in p[1], slope p[2]) serves altitudes below p[3], the second (p[4],
    // p[5]) runs up to p[6], and the third (p[7], p[8]) serves altitudes above it. p[9..11] hold a
    // trend intercept and its x and y slopes, and -9999 in p[9] turns the trend off.
    const double set[12] = {0, 20, -0.006, 0, 16, -0.002, 1000, 10, -0.001, -9999, 0, 0};
    std::memcpy(p, set, sizeof set);
    // 16 - 0.002 * 500 = 15; at -10 m, 20 + 0.06 = 20.06; at 2000 m, 10 - 2 = 8.
    EXPECT_NEAR(m->AltitudeRegression(1, 1, 0, 0, 500), 15.0, 1e-12);
    EXPECT_NEAR(m->AltitudeRegression(1, 1, 0, 0, -10), 20.06, 1e-12);
    EXPECT_NEAR(m->AltitudeRegression(1, 1, 0, 0, 2000), 8.0, 1e-12);
    // a valid trend takes the place of the lowest intercept
    p[9] = 5;
    p[10] = 0.001;
    p[11] = 0.002;
    // The trend at (1000,1000) is 5 + 1 + 2 = 8, which replaces a1 = 20. The other intercepts
    // shift by 8 - 20 = -12, so at 500 m the result is 16 - 12 - 1 = 3.
    EXPECT_NEAR(m->AltitudeRegression(1, 1, 1000, 1000, 500), (5 + 1 + 2 - 20 + 16) - 1, 1e-12);
    EXPECT_NEAR(m->AltitudeRegression(1, 1, -9999, 0, 500), 15.0, 1e-12) << "no trend at a point without x";
    p[1] = -1000;
    EXPECT_EQ(m->AltitudeRegression(1, 1, 0, 0, 500), -1000) << "invalid a1";
}

TEST_F(Interpolation, InverseDistanceWeights) {
    Section s = Sec();
    // station 1 on the centre of cell (2,2), station 2 at distance 2 from it
    const std::vector<Station> two = {{0, 150, 150}, {0, 152, 150}};
    struct Case {
        std::string weight, radius;
        double expected;
    };
    // The station values in the row: P for the station on the centre, Q for the one 2 m away.
    const double P = 10, Q = 20;
    // The station on the centre weighs 1 and the other weighs 1 / 2^p: 0.25, 0.5 or 0.125. Since
    // 2^-2.0005 differs from 0.25 by about 9e-5, matching within 1e-12 means an exponent of 2.0005
    // is handled as exactly 2.
    const std::vector<Case> cases = {
        {"2", "100", (P + 0.25 * Q) / 1.25},
        {"2.0005", "100", (P + 0.25 * Q) / 1.25},  // the exact formula, and the radius as a distance
        {"1", "100", (P + 0.5 * Q) / 1.5},
        {"3", "100", (P + 0.125 * Q) / 1.125},
        {"2", "1.5", P},        // the second station lies beyond the radius
        {"2.0005", "1.5", P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight + " " + c.radius);
        s.weight = c.weight;
        s.maxDistance = c.radius;
        InputPtr m = With(two, {"2000 1 1 0 10 20"}, s);
        ASSERT_TRUE(m);
        Step(*m);
        EXPECT_NEAR(m->resultGrid[2][2], c.expected, 1e-12);
        double work[3];
        EXPECT_NEAR(m->InverseDistance(1, work, 150, 150), c.expected, 1e-12);
    }
}

TEST_F(Interpolation, AnisotropyShortensTheMainAxis) {
    Section s = Sec();
    s.ratio = "0.5";
    s.weight = "1";
    // from cell (2,2) at (150,150): station 1 100 m east, station 2 75 m north
    InputPtr m = With({{0, 250, 150}, {0, 150, 225}}, {"2000 1 1 0 10 20"}, s);
    ASSERT_TRUE(m);
    Step(*m);
    // weights 1/50 and 1/75
    EXPECT_NEAR(m->resultGrid[2][2], (10.0 / 50 + 20.0 / 75) / (1.0 / 50 + 1.0 / 75), 1e-12);
    // A ratio below 1 makes the input register rotated coordinate grids in the table; entry [1] is
    // the rotated y grid.
    EXPECT_GT(m->rotatedCoordEntries[0], 0);
    EXPECT_EQ(*table[m->rotatedCoordEntries[1]].gridName, "CoordYRot_temperature");
}

TEST_F(Interpolation, PostProcessingOrder) {
    struct Case {
        std::string scaling, lower, lowerRepl, upper, upperRepl, scenarios;
        double station, expected;
    };
    const std::string table1 = "1\n1\n1\n0 0 1 1 1 1 1 1 1 1 1 1 1 1";  // +1 in every month
    const std::string table2 = "1\n2\n1\n0 0 3 3 3 3 3 3 3 3 3 3 3 3";  // x3
    const std::string table3 = "1\n3\n1\n0 0 50 50 50 50 50 50 50 50 50 50 50 50";  // +50 %
    // The order is scaling, then the limits, then the scenario. In the last case, 4 is below 10
    // and becomes 20, and x3 then gives 60.
    const std::vector<Case> cases = {
        {"2", "-100", "-100", "100", "100", "0", 4, 8},
        {"2", "10", "-1", "100", "100", "0", 4, -1},     // below the lower limit after scaling
        {"2", "0", "-1", "7", "77", "0", 4, 77},         // above the upper limit
        {"1", "-100", "-100", "100", "100", table1, 4, 5},
        {"1", "-100", "-100", "100", "100", table2, 4, 12},
        {"1", "-100", "-100", "100", "100", table3, 4, 6},
        {"1", "10", "20", "100", "100", table2, 4, 60},  // the scenario after the limits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaling + " " + c.scenarios);
        Section s = Sec();
        s.scaling = c.scaling;
        s.lower = c.lower;
        s.lowerReplacement = c.lowerRepl;
        s.upper = c.upper;
        s.upperReplacement = c.upperRepl;
        s.scenarios = c.scenarios;
        const std::string v = std::to_string(c.station);
        // Both stations carry the same value, so the result does not depend on the weights.
        InputPtr m = With({{0, 150, 150}, {0, 160, 150}}, {"2000 1 1 0 " + v + " " + v}, s);
        ASSERT_TRUE(m);
        Step(*m);
        EXPECT_NEAR(m->resultGrid[2][2], c.expected, 1e-12);
    }
    // a scaling grid of another module multiplies last
    Raster scale;
    scale.Make(3, 3, 0.5);
    // Another module's scaling grid of 0.5 at entry 6: the cell gets 4 * 2 * 0.5 = 4, while the
    // point value skips the grid and gives 8.
    Put(6, "sg", "ScalingGrid_temperature", scale.ptr());
    Section s = Sec();
    s.scaling = "2";
    InputPtr m = With({{0, 150, 150}}, {"2000 1 1 0 4"}, s);
    ASSERT_TRUE(m);
    Step(*m);
    EXPECT_EQ(m->resultGrid[2][2], 4);
    double work[2];
    EXPECT_EQ(m->InterpolateAtPoint(work, 150, 150, 0), 8) << "not at points";
}

TEST_F(Interpolation, ScenarioFactorBetweenTheMiddlesOfTheMonths) {
    Section s = Sec();
    // February 2, March 3, April 5; the nearer of two rows at the same place is the last
    s.scenarios = "1\n2\n2\n0 0 1 9 9 9 9 9 9 9 9 9 9 9\n0 0 1 2 3 5 1 1 1 1 1 1 1 1";
    struct Case {
        int day;
        double factor;
    };
    // On 15 March the factor still blends February's 2 at 1/28 with March's 3 at 27/28. On the
    // 16th it has passed March's middle and blends March at 30/31 with April's 5 at 1/31. A
    // station value of 1 makes the cell equal the factor.
    for (const Case& c : {Case{15, 2.0 / 28 + 3 * 27.0 / 28}, Case{16, 3 * 30.0 / 31 + 5.0 / 31}}) {
        SCOPED_TRACE(c.day);
        // Moves the start to the tested day so that the single row is the start row.
        start = StepDate{0, 0, c.day, 3, 2000};
        const std::string d = std::to_string(c.day);
        InputPtr m = With({{0, 150, 150}}, {"2000 3 " + d + " 0 1"}, s);
        ASSERT_TRUE(m);
        Step(*m);
        EXPECT_NEAR(m->resultGrid[1][1], c.factor, 1e-12);
    }
}

TEST_F(Interpolation, UniformRecordGivesItsValueEverywhere) {
    Section s = Sec();
    s.nodata = "100";
    s.maxDistance = "1";  // no cell has a station in range: the uniform rule needs none
    const std::vector<Station> three = {{0, 50, 50}, {0, 250, 50}, {1000, 150, 250}};
    for (int method : {1, 4, 5}) {
        SCOPED_TRACE(method);
        s.method = method;
        console.str("");
        // Hour 0 is the start row; hour 1 has one invalid station and 4.2 at the other two; hours
        // 2, 3 and 5 are all invalid; hour 4 is a uniform 1.
        InputPtr m = With(three,
                          {"2000 1 1 0 0 0 0", "2000 1 1 1 -500 4.2 4.2", "2000 1 1 2 -500 -500 -500",
                           "2000 1 1 3 -500 -500 -500", "2000 1 1 4 1 1 1", "2000 1 1 5 -500 -500 -500"},
                          s);
        ASSERT_TRUE(m);
        // Moves to hour 1 before the first step, so the start row is never stepped.
        m->ReadNextRecord();
        Step(*m);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) EXPECT_EQ(m->resultGrid[r][c], 4.2);
        EXPECT_EQ(m->stationValues[0][1], 4.2) << "station 1 holds the uniform value";
        // All invalid: the cells keep their values, nothing is post-processed,
        // and the outage is reported once, not once per step.
        const std::string outage = "temperature: no valid value from ";
        for (int step = 2; step <= 3; ++step) {
            m->ReadNextRecord();
            Step(*m);
            EXPECT_EQ(m->resultGrid[3][3], 4.2);
        }
        EXPECT_TRUE(Logged(outage + "1.1.2000 2:00 on; every cell keeps its value of 1.1.2000 1:00 until a record "
                                    "holds one again (reported once per outage)"))
            << console.str();
        // A valid step ends the outage; the next outage is reported again.
        m->ReadNextRecord();
        Step(*m);
        m->ReadNextRecord();
        Step(*m);
        EXPECT_EQ(m->resultGrid[3][3], 1.0);
        const std::string text = console.str();
        size_t count = 0;
        // Counting from at + 1 moves past each hit, so every report is counted once.
        for (size_t at = text.find(outage); at != std::string::npos; at = text.find(outage, at + 1)) ++count;
        EXPECT_EQ(count, 2u) << text;
        EXPECT_TRUE(Logged(outage + "1.1.2000 5:00 on; every cell keeps its value of 1.1.2000 4:00")) << text;
    }
    // method 12 still applies its lapse rate
    s.method = 12;
    s.line4 = "-0.01";
    dem.at(1, 1) = 100;
    InputPtr m = With(three, {"2000 1 1 0 0 0 0", "2000 1 1 1 -500 4.2 4.2"}, s);
    ASSERT_TRUE(m);
    m->ReadNextRecord();
    Step(*m);
    // Cell (1,1) at (50,250) is 100 m from station 3 and 200 m from the invalid station 1: 4.2 -
    // 0.01 * (100 - 1000) = 13.2.
    EXPECT_NEAR(m->resultGrid[1][1], 4.2 - 0.01 * (100 - 1000), 1e-12) << "nearest valid station is 3";
}

// Lower and upper inversion at one height: the two groups' lines crossed at
// 1600 m, outside the band, and the grid kept its values with no word of why.
TEST_F(Interpolation, ElevationRegressionWithoutRoomBetweenItsGroupsSaysSo) {
    Section s = Sec();
    s.method = 10;
    s.line4 = "1000 1000 0 0 0";
    // The altitudes 400 and 600 lie at or below 1000 m and 1200 and 1800 above it, which gives the
    // two groups the message names.
    const std::vector<Station> four = {{400, 50, 50}, {600, 250, 50}, {1200, 50, 250}, {1800, 250, 250}};
    InputPtr m = With(four, {"2000 1 1 0 10 9 8 2", "2000 1 1 1 10 9 8 2"}, s);
    ASSERT_TRUE(m);
    m->ReadNextRecord();
    m->PrepareEdrStep(0);
    Step(*m);
    EXPECT_TRUE(Logged("temperature: no valid value from 1.1.2000 1:00 on; every cell keeps the value it had before "
                       "until a record holds one again (reported once per outage); the elevation regression's lower "
                       "and upper inversion are both 1000 m, so no line joins its two groups (stations up to 1000 m "
                       "and above) when their lines cross outside the tolerance of 0 m: give an upper inversion "
                       "above the lower one"))
        << console.str();
}

// The start row is the first step's record: without a valid value there is
// no grid to keep, and the run stops naming the file and the row.
TEST_F(Interpolation, StartRowWithoutValidValueStops) {
    Section s = Sec();
    s.nodata = "100";
    // Hour 0 is the start row and holds only -500 and -9999.
    Write("stations.txt", station_file({{0, 50, 50}, {0, 250, 50}}, {"2000 1 1 0 -500 -9999", "2000 1 1 1 2 3"}));
    Control(s.Text());
    EXPECT_EQ(MakeFails(s.name), 51);
    EXPECT_TRUE(Logged("file " + Path("stations.txt") +
                       ", line 6: the start row of temperature ( 1. 1.2000,  0: 0) holds no valid station value"))
        << console.str();
}

TEST_F(Interpolation, CellsWithoutStationWarnAndGetTheReplacement) {
    Section s = Sec();
    s.maxDistance = "60";
    s.lower = "-50";
    s.lowerReplacement = "-7";
    // Only cell (1,1) has a station within 60 m: 0 m and 10 m away, with weights 1 and 1/100. The
    // other 8 cells have none and end up at the lower replacement -7.
    InputPtr m = With({{0, 50, 250}, {0, 60, 250}}, {"2000 1 1 0 1 2"}, s);
    ASSERT_TRUE(m);
    m->SetWarnings(1);
    Step(*m);
    const double near = (1 + 2 * 0.01) / 1.01;  // a station on the centre weighs 1
    EXPECT_NEAR(m->resultGrid[1][1], near, 1e-12);
    EXPECT_EQ(m->resultGrid[3][3], -7);
    // the console drops "WARNING: "; one blank of the two stays
    EXPECT_TRUE(Logged("\n at x=250, y=50 no station within the specified search radius!\n")) << console.str();
    EXPECT_TRUE(Logged("temperature: 8 cells had no valid station to interpolate from at 1.1.2000 0 h"));
    // method 3 takes the regression where no station is in range, with a one-blank warning
    Write("regression.txt", "jr mo\n2000 1 1 0 30 0 0 30 0 1000 30 0 -9999 0 0\n");
    s.method = 3;
    console.str("");
    m = With({{0, 50, 250}, {0, 60, 250}}, {"2000 1 1 0 1 2"}, s);
    ASSERT_TRUE(m);
    m->SetWarnings(1);
    Step(*m);
    EXPECT_EQ(m->resultGrid[3][3], 30);
    // The fraction 0.5 mixes the station value and the regression evenly wherever a station is in
    // range.
    EXPECT_NEAR(m->resultGrid[1][1], 0.5 * near + 0.5 * 30, 1e-12);
    EXPECT_TRUE(Logged("\nat x=250, y=50 no station")) << console.str();
}

TEST_F(Interpolation, WindowAndStatistic) {
    Section s = Sec();
    // xmax=200 keeps columns 1 and 2 (centres 50 and 150) and drops column 3 (centre 250).
    s.station = Path("stations.txt") + " xmax=200";
    s.stat = Path("temperature.stat") + " 1001";
    InputPtr m = With({{0, 150, 150}}, {"2000 1 1 0 3", "2000 1 1 1 6"}, s);
    ASSERT_TRUE(m);
    Step(*m);
    m->ReadNextRecord();
    Step(*m);
    EXPECT_EQ(m->resultGrid[1][3], -9999) << "outside the window";
    EXPECT_EQ(m->resultGrid[1][2], 6);
    m->FlushBuffers();
    const std::string stat = testsupport::read_file(Path("temperature.stat"));
    // every inside cell counts, -9999 too: (6 * 6 - 9999 * 3) / 9
    EXPECT_NE(stat.find("-3329"), std::string::npos) << stat;
    EXPECT_NE(stat.find("_submodel:"), std::string::npos) << stat;
}

TEST_F(Interpolation, StepDateMustBeTheInputsOwn) {
    InputPtr m = With({{0, 150, 150}}, {"2000 1 1 0 3"}, Sec());
    ASSERT_TRUE(m);
    // The record's time is 0:00 but the step asks for 0:01, so the step throws an int and logs
    // both dates.
    EXPECT_THROW(m->Interpolate(StepDate{1, 0, 1, 1, 2000}), int);
    EXPECT_TRUE(Logged("error in date columns of temperature\n\nfirst Meteo data set (this is the set from which data "
                       "is get:\n1.1.2000 0:1 h\n\nbut in temperature:\n1.1.2000 0:0 h"))
        << console.str();
}

TEST_F(Interpolation, ProgressLineFollowsTheInterval) {
    std::vector<std::string> rows;
    for (int h = 0; h < 9; ++h) rows.push_back("2000 1 1 " + std::to_string(h) + " 1");
    InputPtr m = With({{0, 150, 150}}, rows, Sec());
    ASSERT_TRUE(m);
    m->SetOutputInterval(3);
    m->SetTimeStepHours(1);
    // Each hour is stepped on its own row. With an interval of 3 one-hour steps, the line appears
    // at the third, sixth and ninth steps, hours 2, 5 and 8.
    for (int h = 0; h < 9; ++h) {
        Step(*m);
        m->ReadNextRecord();
    }
    std::string hours;
    for (int h = 0; h < 9; ++h)
        if (Logged("         temperature 1.1.2000 " + std::to_string(h) + ". h \n")) hours += std::to_string(h);
    EXPECT_EQ(hours, "258");
}

TEST_F(Interpolation, MainDirectionOfTheStationLayout) {
    struct Case {
        double angle;
        double slope;
        double ratio;
    };
    for (const Case& c : {Case{30, 30, 0.995}, Case{60, -30, 0.995}, Case{0, 0, 1.0}}) {
        SCOPED_TRACE(c.angle);
        // a rectangular layout: 1000 m along the angle, 2000 m across
        const double a = c.angle * 3.14159265358979 / 180;
        std::vector<Station> st;
        std::string row = "2000 1 1 0";
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) {
                const double u = 1000.0 * i, v = 2000.0 * j;
                st.push_back({0, 5000 + u * std::cos(a) - v * std::sin(a), 5000 + u * std::sin(a) + v * std::cos(a)});
                row += " 1";
            }
        Section s = Sec();
        s.method = 5;
        InputPtr m = With(st, {row}, s);
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->anisotropySlope * 180 / 3.14159265358979, c.slope, 1e-6);
        EXPECT_EQ(m->anisotropyRatio, c.ratio);
        // Rotated coordinate grids are registered exactly when the ratio falls below 1.
        EXPECT_EQ(m->rotatedCoordEntries[0] > 0, c.ratio < 1);
    }
    // a single station has no direction
    Section s = Sec();
    s.method = 5;
    InputPtr m = With({{0, 150, 150}}, {"2000 1 1 0 1"}, s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->anisotropyRatio, 1.0);
    EXPECT_EQ(m->anisotropySlope, 0.0);
}

TEST_F(Interpolation, BilinearCornersAndCentre) {
    Grid(10, 10);
    // a square mesh of 400 m x 600 m from (100,100)
    Section s = Sec();
    s.method = 5;
    s.maxDistance = "1e9";
    // The stations sit at the corners of the mesh: 1 north-west, 2 north-east, 3 south-west, 8
    // south-east.
    InputPtr m = With({{0, 100, 700}, {0, 500, 700}, {0, 100, 100}, {0, 500, 100}}, {"2000 1 1 0 1 2 3 8"}, s);
    ASSERT_TRUE(m);
    double work[5];
    // the look-up stations of a cell inside: north-east 2, north-west 1, south-west 3, south-east 4
    EXPECT_NEAR(m->Bilinear(1, 6, 3, work, 100, 700), 1, 1e-12) << "at the north-west station";
    EXPECT_NEAR(m->Bilinear(1, 6, 3, work, 300, 400), (1 + 2 + 3 + 8) / 4.0, 1e-12) << "at the centre";
    Step(*m);
    // cell (6,3) centre (250, 450): t = 0.375, u = 0.4167
    const double t = 150.0 / 400, u = 250.0 / 600;
    EXPECT_NEAR(m->resultGrid[6][3], (1 - t) * (1 - u) * 1 + t * (1 - u) * 2 + (1 - t) * u * 3 + t * u * 8, 1e-12);
    // a cell west of the mesh has no quadrangle: inverse distance weighting
    EXPECT_NEAR(m->resultGrid[6][1], m->InverseDistanceAnisotropic(1, work, 50, 450), 1e-12);
}

// The cached neighbourhoods give the direct evaluation's values bit for bit,
// for any number of threads.
TEST_F(Interpolation, CachedWeightsThreadsAndDirectEvaluationAgree) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    // 150 x 150 cells of 20 m cover the same 3000 m square as the random coordinates.
    Grid(150, 150, 20.0);
    // A fixed seed makes the layout and the values the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0, 3000), value(-20, 30);
    std::vector<Station> st;
    for (int i = 0; i < 40; ++i) st.push_back({0, coordinate(random), coordinate(random)});
    std::vector<std::string> rows;
    for (int h = 0; h < 3; ++h) {
        std::string row = "2000 1 1 " + std::to_string(h);
        // Stations with i % 7 == h are invalid at hour h, so the set of valid stations changes at
        // each step and the cached neighbourhoods must follow it.
        for (int i = 0; i < 40; ++i) row += (i % 7 == h) ? " -9999" : " " + std::to_string(value(random));
        rows.push_back(row);
    }
    for (const std::string method : {"1", "4", "5"}) {
        for (const std::string weight : {"1", "2", "2.5"}) {
            SCOPED_TRACE(method + " " + weight);
            Section s = Sec();
            s.method = std::stoi(method);
            s.weight = weight;
            s.maxDistance = "800";
            s.ratio = "0.7";
            s.slope = "20";
            std::vector<std::vector<double>> results;
            // The count 0 stands for the direct evaluation on one thread, without the cache.
            for (int threads : {1, 2, 8, 0}) {
                omp_set_num_threads(threads == 0 ? 1 : threads);
                InputPtr m = With(st, rows, s);
                ASSERT_TRUE(m);
                if (threads == 0) m->idwWeights.Clear();  // the direct evaluation
                if (s.method == 1) {
                    // Only method 1 is checked for a built cache.
                    ASSERT_EQ(m->idwWeights.built(), threads != 0);
                }
                std::vector<double> all;
                for (int h = 0; h < 3; ++h) {
                    Step(*m);
                    // Collects columns 1..150 of every row; column 0 is padding.
                    for (int r = 1; r <= 150; ++r) all.insert(all.end(), m->resultGrid[r] + 1, m->resultGrid[r] + 151);
                    m->ReadNextRecord();
                }
                results.push_back(all);
            }
            // Leaves OpenMP at 4 threads for the tests that follow.
            omp_set_num_threads(4);
            for (size_t k = 1; k < results.size(); ++k)
                EXPECT_EQ(std::memcmp(results[0].data(), results[k].data(), results[0].size() * sizeof(double)), 0);
        }
    }
}

TEST_F(Interpolation, PointValuesByMethod) {
    Section s = Sec();
    s.weight = "1";
    s.scaling = "3";
    InputPtr m = With({{0, 100, 100}, {0, 300, 100}}, {"2000 1 1 0 2 4"}, s);
    ASSERT_TRUE(m);
    double work[3];
    // The point is 50 m and 150 m from the stations, so the weights are 1/50 and 1/150, and the
    // scaling of 3 also applies at points.
    EXPECT_NEAR(m->InterpolateAtPoint(work, 150, 100, 0), 3 * (2.0 / 50 + 4.0 / 150) / (1.0 / 50 + 1.0 / 150), 1e-12);
    s.method = 4;
    m = With({{0, 100, 100}, {0, 300, 100}}, {"2000 1 1 0 2 4"}, s);
    ASSERT_TRUE(m);
    // (250,0) lies about 112 m from station 2 and 180 m from station 1, so it takes 4 * 3 = 12.
    // (200,100) lies 100 m from each.
    EXPECT_EQ(m->InterpolateAtPoint(work, 250, 0, 0), 12);
    EXPECT_EQ(m->InterpolateAtPoint(work, 200, 100, 0), 12) << "the last of equally near stations";
}

TEST_F(Interpolation, RegressionWithoutValidInterceptKeepsTheGrid) {
    Write("regression.txt",
          "jr mo\n2000 1 1 0 20 -0.01 0 20 -0.01 5000 20 -0.01 -9999 0 0\n"
          "2000 1 1 1 -9999 0 0 0 0 0 0 0 -9999 0 0\n");
    dem.at(1, 1) = 500;
    Section s = Sec();
    s.method = 2;
    InputPtr m = With({{0, 150, 150}}, {"2000 1 1 0 1"}, s);
    ASSERT_TRUE(m);
    Step(*m);
    EXPECT_NEAR(m->resultGrid[1][1], 15, 1e-12);
    EXPECT_NEAR(m->resultGrid[2][2], 20, 1e-12);
    m->ReadNextRecord();
    Step(*m);
    EXPECT_NEAR(m->resultGrid[1][1], 15, 1e-12) << "an invalid a1 leaves the cells as they were";
}

TEST_F(Interpolation, EquallyNearStationsByMethod) {
    // cell (2,2) at (150,150) lies as near to (100,150) as to (200,150)
    for (int method : {4, 12}) {
        SCOPED_TRACE(method);
        Section s = Sec();
        s.method = method;
        s.line4 = "0";
        // Both stations lie 50 m from the centre of cell (2,2); with a lapse rate of 0 the
        // elevation does not change the value.
        InputPtr m = With({{0, 100, 150}, {0, 200, 150}}, {"2000 1 1 0 1 2"}, s);
        ASSERT_TRUE(m);
        Step(*m);
        EXPECT_EQ(m->resultGrid[2][2], method == 4 ? 2 : 1) << "Thiessen takes the last, method 12 the first";
    }
}

TEST_F(Interpolation, BilinearGradientsAndResiduals) {
    Grid(10, 10);
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 10; ++c) dem.at(r, c) = 100.0 * r + c;
    const std::vector<Station> mesh = {{0, 100, 700}, {0, 500, 700}, {0, 100, 100}, {0, 500, 100}};
    Write("gradients.txt", station_file(mesh, {"2000 1 1 0 0.001 0.002 0.003 0.004"}));
    Section s = Sec();
    s.method = 6;
    s.second = Path("gradients.txt");
    InputPtr m = With(mesh, {"2000 1 1 0 1 2 3 8"}, s);
    ASSERT_TRUE(m);
    Step(*m);
    const double t = 150.0 / 400, u = 250.0 / 600;
    auto mix = [&](double nw, double ne, double sw, double se) {
        return (1 - t) * (1 - u) * nw + t * (1 - u) * ne + (1 - t) * u * sw + t * u * se;
    };
    // Residuals and gradients are both mixed bilinearly, and the mixed gradient is scaled by the
    // cell's 603 m.
    EXPECT_NEAR(m->resultGrid[6][3], mix(1, 2, 3, 8) + mix(0.001, 0.002, 0.003, 0.004) * dem.at(6, 3), 1e-12);
    double work[5];
    EXPECT_NEAR(m->InterpolateAtPoint(work, 250, 450, 0), m->resultGrid[6][3], 1e-12)
        << "at a point the elevation of its cell";
}

TEST_F(Interpolation, MonthlyScenarioGridsReuseTheirEntry) {
    std::string names;
    for (int month = 1; month <= 12; ++month) {
        const std::string file = Path("scenario" + std::to_string(month) + ".asc");
        const std::string v = std::to_string(month);
        // Each month's grid holds the month number in every cell, so the factor equals the month.
        Write("scenario" + std::to_string(month) + ".asc",
              "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n" + v + " " + v + " " +
                  v + "\n" + v + " " + v + " " + v + "\n" + v + " " + v + " " + v + "\n");
        names += file + " month " + v + "\n";
    }
    Section s = Sec();
    s.scenarios = "1\n6\n" + names;
    // Starts on 31 January, so the second row falls on 1 February and the month changes between
    // the two steps.
    start = StepDate{0, 0, 31, 1, 2000};
    InputPtr m = With({{0, 150, 150}}, {"2000 1 31 0 10", "2000 2 1 0 10"}, s);
    ASSERT_TRUE(m);
    const int entry = m->scenarioGridEntry;
    EXPECT_EQ(*table[entry].gridName, "scenariogrid_temperature");
    Step(*m);
    EXPECT_EQ(m->resultGrid[2][2], 10);  // January: x1
    double** rows = m->scenarioGrid;
    m->ReadNextRecord();
    Step(*m);
    EXPECT_EQ(m->resultGrid[2][2], 20) << "February: x2";
    EXPECT_EQ(m->scenarioGridEntry, entry);
    EXPECT_EQ(m->scenarioGrid, rows) << "read into the same rows";
    EXPECT_EQ(*table[entry].fileName, Path("scenario2.asc"));
}

TEST_F(Interpolation, FullGridTableStopsTheRotatedGridsWith12) {
    // Filling entries 6 to 998 after Grid has taken 1 to 5 leaves no free entry for the rotated
    // grids that a ratio of 0.5 needs.
    for (int e = 6; e <= 998; ++e) {
        table[e].fileName = "f";
        table[e].gridName = "g" + std::to_string(e);
    }
    Section s = Sec();
    s.ratio = "0.5";
    Write("stations.txt", station_file({{0, 150, 150}, {0, 250, 150}}, {"2000 1 1 0 1 2"}));
    Control(s.Text());
    EXPECT_EQ(MakeFails(), 12);
    EXPECT_TRUE(Logged("no more free grids in memeory, (max. 1000)!"));
}

}  // namespace
