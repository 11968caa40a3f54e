// Station files, regression files and grid lists: header analysis, the start
// search, block-wise reading and the step cycle through them.
#include <cstdio>

#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;

namespace {

// Two stations as {altitude, x, y}: 100 at (50, 50) and 200 at (250, 250).
const std::vector<Station> kTwo = {{100, 50, 50}, {200, 250, 250}};

// A 3 by 3 grid; With writes stations.txt and a control section and makes the input, null on
// failure.
class StationFiles : public MeteoTest {
protected:
    void SetUp() override { Grid(3, 3); }
    InputPtr With(const std::string& file, Section s) {
        Write("stations.txt", file);
        Control(s.Text());
        return Make();
    }
    InputPtr With(const std::string& file) { return With(file, Sec()); }
    // Formats currentDate without zero padding as year-month-day hour:minute, e.g. "2000-1-1
    // 0:30".
    static std::string Date(const meteointerpol& m) {
        const StepDate& d = m.currentDate;
        return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + " " +
               std::to_string(d.hour) + ":" + std::to_string(d.minute);
    }
};

TEST_F(StationFiles, HeaderGivesStationsAndCoordinates) {
    // line 2 ends right after the last altitude, with a carriage return
    Write("stations.txt",
          "free text\r\nYY MM DD HH 100 200 300\r\nYY MM DD HH 1 2 3.5\r\nYY MM DD HH 4 5 -6e3\r\nnames\r\n"
          "2000 1 1 0 7 8 9\r\n");
    Control(Sec().Text());
    InputPtr m = Make();
    ASSERT_TRUE(m);
    // Stations are counted from 1; station 3 takes the third number of each header line and of
    // each row.
    EXPECT_EQ(m->stationCount[0], 3);
    EXPECT_EQ(m->stationAltitude[0][3], 300);
    EXPECT_EQ(m->stationX[0][3], 3.5);
    // "-6e3" is read as -6000.
    EXPECT_EQ(m->stationY[0][3], -6000);
    EXPECT_EQ(m->stationValues[0][3], 9);
    EXPECT_FALSE(m->minuteColumn[0]);
    EXPECT_TRUE(Logged(" (3) Stationen "));
}

TEST_F(StationFiles, ShortHeaderRowIsRefused) {
    Write("stations.txt", "t\nYY MM DD HH 100 200\nYY MM DD HH 1 2\nYY MM DD HH 4\nn\n2000 1 1 0 1 2\n");
    Control(Sec().Text());
    EXPECT_EQ(MakeFails(), 49);
    EXPECT_TRUE(Logged("line 4 holds 5 words, expected 6"));
}

TEST_F(StationFiles, MinuteColumnTakesPartInTheStartSearch) {
    // StepDate fields run minute, hour, day, month, year: 0:30 on 1 January 2000.
    start = StepDate{30, 0, 1, 1, 2000};
    // The rows carry five date words, the fifth the minute; true marks that for station_file.
    const std::string rows = station_file(kTwo, {"2000 1 1 0 0 1 2", "2000 1 1 0 30 3 4", "2000 1 1 1 0 5 6"}, true);
    InputPtr m = With(rows);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->minuteColumn[0]);
    // The start row found is the 0:30 row, whose first value is 3.
    EXPECT_EQ(m->stationValues[0][1], 3);
    EXPECT_EQ(Date(*m), "2000-1-1 0:30");
    m->ReadNextRecord();
    EXPECT_EQ(Date(*m), "2000-1-1 1:0") << "the first record read is the row after the start row";
    EXPECT_EQ(m->stationValues[0][2], 6);
    m.reset();
    // without a minute column every row is at minute 0
    Write("stations.txt", station_file(kTwo, {"2000 1 1 0 1 2", "2000 1 1 1 3 4"}));
    Control(Sec().Text());
    console.str("");
    EXPECT_EQ(MakeFails(), 51);
    EXPECT_TRUE(Logged("\nfile " + Path("stations.txt") + " dosnt contain date  1. 1.2000,  0:30(feof)!"))
        << console.str();
}

TEST_F(StationFiles, TwoDigitYearsAreNineteenHundreds) {
    // 23:00 on 31 December 1999.
    start = StepDate{0, 23, 31, 12, 1999};
    // The year 99 reads as 1999, and 0 0 0 0 is the end marker.
    InputPtr m = With(station_file(kTwo, {"99 12 31 23 1 2", "0 0 0 0 5 6"}));
    ASSERT_TRUE(m);
    EXPECT_EQ(Date(*m), "1999-12-31 23:0");
    m->ReadNextRecord();
    EXPECT_TRUE(m->IsEndOfData()) << "year, month and day 0 mark the end";
}

TEST_F(StationFiles, NodataBoundAndWordsThatAreNoNumbers) {
    Section s = Sec();
    // A nodata bound of 10.
    s.nodata = "10";
    const std::vector<Station> four = {{0, 50, 50}, {0, 150, 50}, {0, 250, 50}, {0, 50, 150}};
    InputPtr m = With(station_file(four, {"2000 1 1 0 10 -10 11 -11", "2000 1 1 1 nan 1.5x -1e400 4"}), s);
    ASSERT_TRUE(m);
    const std::vector<double>& v = m->stationValues[0];
    // 10 and -10 lie on the bound and are kept; 11 and -11 lie beyond it and both become -11.
    EXPECT_EQ(v[1], 10);
    EXPECT_EQ(v[2], -10);
    EXPECT_EQ(v[3], -11) << "beyond the bound: stored as -N-1";
    EXPECT_EQ(v[4], -11);
    // nan, the glued word 1.5x and -1e400, which overflows a double, all become the missing value
    // -11; only 4 is kept.
    m->ReadNextRecord();
    EXPECT_EQ(v[1], -11);
    EXPECT_EQ(v[2], -11);
    EXPECT_EQ(v[3], -11);
    EXPECT_EQ(v[4], 4);
    EXPECT_TRUE(Logged(Path("stations.txt") + ", 1.1.2000 1:0: station column 2 holds no number"))
        << console.str();
    m.reset();
    // a negative bound leaves no value valid: the start row has none, and
    // the first step would have nothing to give the cells
    s.nodata = "-5";
    // With the bound -5 even 0 lies beyond it, so the start row has no valid value and the set-up
    // stops with 51.
    Write("stations.txt", station_file(four, {"2000 1 1 0 0 1 2 3"}));
    Control(s.Text());
    EXPECT_EQ(MakeFails(), 51);
    EXPECT_TRUE(Logged("line 6: the start row of temperature ( 1. 1.2000,  0: 0) holds no valid station value"));
}

TEST_F(StationFiles, DateThatIsNoNumberStopsTheRun) {
    // The first row sets up fine; the damaged date is met on the next read, which throws an int.
    InputPtr m = With(station_file(kTwo, {"2000 1 1 0 1 2", "2000 1 x 1 3 4"}));
    ASSERT_TRUE(m);
    EXPECT_THROW(m->ReadNextRecord(), int);
    EXPECT_TRUE(Logged("file " + Path("stations.txt") + ", line 7: the date columns hold no valid numbers"));
    m.reset();
    // A day of 1.5 or a fourteen-digit year leaves the start row itself unreadable: 51.
    for (const std::string row : {"2000 1 1.5 0 1 2", "99999999999999 1 1 0 1 2"}) {
        SCOPED_TRACE(row);
        Write("stations.txt", station_file(kTwo, {row}));
        EXPECT_EQ(MakeFails(), 51);
    }
}

TEST_F(StationFiles, SmallBlocksRefillAcrossTheEndMarker) {
    std::vector<std::string> rows;
    // Eight hourly rows whose first value is the hour, 0 to 7.
    for (int h = 0; h < 8; ++h) rows.push_back("2000 1 1 " + std::to_string(h) + " " + std::to_string(h) + " 0");
    rows.insert(rows.begin() + 3, "");  // blank lines are skipped like white space
    // Block capacities from one record to more than the file holds put the refill at every place
    // in the file, the end marker included.
    for (long capacity : {1L, 2L, 3L, 7L, 100L}) {
        SCOPED_TRACE(capacity);
        InputPtr m = With(station_file(kTwo, rows));
        ASSERT_TRUE(m);
        // Right after the set-up the capacity can still be changed.
        ASSERT_TRUE(m->SetStationBlockCapacity(0, capacity));
        // Two passes, the second after Rewind, have to read the same values.
        for (int pass = 0; pass < 2; ++pass) {
            // The start row's value comes first, before any ReadNextRecord.
            std::vector<double> seen = {m->stationValues[0][1]};
            for (;;) {
                m->ReadNextRecord();
                if (m->IsEndOfData()) break;
                seen.push_back(m->stationValues[0][1]);
                // Stops an endless loop if the end is never seen.
                ASSERT_LT(seen.size(), 20u);
            }
            EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
            EXPECT_EQ(Date(*m), "0-0-0 0:0") << "a file that ran out leaves the end marker's date";
            m->ReadNextRecord();
            EXPECT_EQ(Date(*m), "0-0-0 0:0") << "after the end nothing more is read";
            m->Rewind();
            m->ReadNextRecord();
            EXPECT_FALSE(m->IsEndOfData());
            EXPECT_EQ(Date(*m), "2000-1-1 0:0") << "rewound to the start row";
        }
        // After the rewind and one read, a block of more than one record still holds unread
        // records, so the capacity may not change.
        if (capacity > 1) {
            EXPECT_FALSE(m->SetStationBlockCapacity(0, 5)) << "records still buffered";
        }
    }
}

TEST_F(StationFiles, EndDateInsideTheFileEndsAfterItsRecord) {
    // Ends at 2:00 on 1 January 2000, inside the file, which goes on to 3:00.
    end = StepDate{0, 2, 1, 1, 2000};
    InputPtr m = With(station_file(kTwo, {"2000 1 1 0 0 0", "2000 1 1 1 1 0", "2000 1 1 2 2 0", "2000 1 1 3 3 0"}));
    ASSERT_TRUE(m);
    // Two reads: 1:00, then 2:00, the end date itself.
    m->ReadNextRecord();
    m->ReadNextRecord();
    EXPECT_FALSE(m->IsEndOfData());
    EXPECT_EQ(Date(*m), "2000-1-1 2:0");
    m->ReadNextRecord();
    EXPECT_TRUE(m->IsEndOfData());
    EXPECT_EQ(Date(*m), "2000-1-1 2:0") << "the record of the end date was the last";
    m->Rewind();
    m->ReadNextRecord();
    EXPECT_EQ(Date(*m), "2000-1-1 0:0");
    // ending at the current record
    m->ReadNextRecord();
    // Makes the 1:00 record just read the last.
    m->EndAtCurrentDate();
    m->ReadNextRecord();
    EXPECT_TRUE(m->IsEndOfData());
    EXPECT_EQ(Date(*m), "2000-1-1 1:0");
}

TEST_F(StationFiles, UniformFlagOfARecord) {
    Section s = Sec();
    // Bound 100, so -500 is a missing value.
    s.nodata = "100";
    const std::vector<Station> three = {{0, 50, 50}, {0, 150, 50}, {0, 250, 50}};
    // After the start row: 4.2 twice around a missing value, then all missing, then 1, 2, 1.
    InputPtr m = With(station_file(three, {"2000 1 1 0 1 1 1", "2000 1 1 1 4.2 -500 4.2", "2000 1 1 2 -500 -500 -500",
                                           "2000 1 1 3 1 2 1"}),
                      s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uniformRecord[0], 0) << "the start row is taken as it is";
    // Equal valid values around a missing one count as uniform, and so does a record of missing
    // values only; 1 2 1 does not.
    const std::vector<short> expected = {1, 1, 0};
    for (short e : expected) {
        m->ReadNextRecord();
        EXPECT_EQ(m->uniformRecord[0], e);
    }
}

TEST_F(StationFiles, StartSearchLogsOneDotPerMonth) {
    std::vector<std::string> rows;
    // Two days in each of January, February and March, all at hour 0.
    for (int month = 1; month <= 3; ++month)
        for (int day = 1; day <= 2; ++day)
            rows.push_back("2000 " + std::to_string(month) + " " + std::to_string(day) + " 0 1 1");
    // Starts on 2 March 2000.
    start = StepDate{0, 0, 2, 3, 2000};
    InputPtr m = With(station_file(kTwo, rows));
    ASSERT_TRUE(m);
    const std::string c = console.str();
    const size_t at = c.find("looking for starting date  2. 3.2000  0: 0 for temperature in ");
    ASSERT_NE(at, std::string::npos) << c;
    const size_t line = c.find('\n', at);
    // The line after the search message holds one dot per month the search passes, three here.
    EXPECT_EQ(c.substr(line + 1, 4), "...\n") << c;
}

TEST_F(StationFiles, TwoStationFilesMoveInLockStep) {
    // The first file has a 1:00 row; the second goes from 0:00 straight to 2:00.
    const std::vector<std::string> rows = {"2000 1 1 0 1 2", "2000 1 1 1 3 4", "2000 1 1 2 5 6"};
    Write("second.txt", station_file(kTwo, {"2000 1 1 0 1 2", "2000 1 1 2 3 4"}));
    Section s = Sec();
    // Method 6 reads a second station file besides the first.
    s.method = 6;
    s.second = Path("second.txt");
    InputPtr m = With(station_file(kTwo, rows), s);
    ASSERT_TRUE(m);
    // The next read meets 1:00 in the first file and 2:00 in the second, so it throws 73 and logs
    // the second file's date.
    try {
        m->ReadNextRecord();
        FAIL() << "the files part";
    } catch (int code) {
        EXPECT_EQ(code, 73);
    }
    EXPECT_TRUE(Logged("error reading date from stationfiles:"));
    EXPECT_TRUE(Logged("file " + Path("second.txt") + ": YYYY=2000, MM=1, DD=1, HH=2 mm=0"));
}

// ------------------------------------------------------------ regression files

class RegressionFiles : public StationFiles {
protected:
    // Three hourly station rows; each test writes the regression file beforehand. Make may report
    // the exit code through code.
    InputPtr Regression(int method, int* code = nullptr) {
        Write("stations.txt", station_file(kTwo, {"2000 1 1 0 1 2", "2000 1 1 1 3 4", "2000 1 1 2 5 6"}));
        Section s = Sec();
        s.method = method;
        Control(s.Text());
        return Make("temperature", code);
    }
};

TEST_F(RegressionFiles, TextFormWithHeader) {
    Write("regression.txt",
          "jr mo header\n1999 12 31 23 9 9 9 9 9 9 9 9 9 9 9\n100 1 1 0 20 -0.006 0 16 -0.002 1000 10 -0.001 -9999 "
          "0 0 tail\n\n2000 1 1 1 21 0 0 0 0 0 0 0 0 0 0\n");
    InputPtr m = Regression(2);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->regressionTextMode[1]);
    EXPECT_EQ(Date(*m), "2000-1-1 0:0") << "a year below 1000 is in the nineteen hundreds";
    EXPECT_EQ(m->regressionParameters[1][1], 20);
    // Parameters are counted from 1: the sixth of the start row is 1000.
    EXPECT_EQ(m->regressionParameters[1][6], 1000);
    m->ReadNextRecord();
    EXPECT_EQ(Date(*m), "2000-1-1 1:0");
    EXPECT_EQ(m->regressionParameters[1][1], 21);
    m->ReadNextRecord();
    EXPECT_TRUE(m->IsEndOfData());
    m->Rewind();
    m->ReadNextRecord();
    EXPECT_EQ(Date(*m), "2000-1-1 0:0");
    EXPECT_EQ(m->regressionParameters[1][1], 20);
}

TEST_F(RegressionFiles, BinaryFormWrittenByNumpy) {
    if (!testsupport::have_tool(testsupport::system_python())) GTEST_SKIP() << "no python3 to write the file";
    const std::string script = Path("write.py");
    // Records of 4 little-endian 64-bit integers and 11 doubles, 120 bytes each, with the values
    // 0.25 to 32.25 in order.
    Write("write.py",
          "import numpy as np, sys\n"
          "rec = np.dtype([('date', '<i8', 4), ('v', '<f8', 11)])\n"
          "a = np.zeros(3, dtype=rec)\n"
          "a['date'] = [[1999, 12, 31, 23], [2000, 1, 1, 0], [2000, 1, 1, 1]]\n"
          "a['v'] = np.arange(33, dtype=float).reshape(3, 11) + 0.25\n"
          "a.tofile(sys.argv[1])\n");
    const testsupport::RunResult r =
        testsupport::run_program({testsupport::system_python(), script, Path("regression.txt")}, dir.path());
    if (r.exitCode != 0) GTEST_SKIP() << "numpy is missing: " << r.output;
    InputPtr m = Regression(3);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->regressionTextMode[1]);
    // The start row is the second record, with the values 11.25 to 21.25.
    EXPECT_EQ(m->regressionParameters[1][1], 11.25);
    EXPECT_EQ(m->regressionParameters[1][11], 21.25);
    m->ReadNextRecord();
    EXPECT_EQ(Date(*m), "2000-1-1 1:0");
    // The third record ends with 32 + 0.25.
    EXPECT_EQ(m->regressionParameters[1][11], 32.25);
    // method 3: the station file has one more hour than the regression file
    try {
        m->ReadNextRecord();
        FAIL() << "the regression file ended before the station file";
    } catch (int code) {
        EXPECT_EQ(code, 52);
    }
    EXPECT_TRUE(Logged("error in date column of temperature for IDW*Regress"));
}

TEST_F(RegressionFiles, FormIsToldByBytesOneTwoFourAndFive) {
    struct Case {
        std::string head;
        bool text;
    };
    // The first two heads differ from "jr mo" only in byte 3 and stay text; "jxxmo" differs in
    // byte 2 and is read as binary.
    for (const Case& c : {Case{"jrXmo", true}, Case{"jr\tmo", true}, Case{"jxxmo", false}}) {
        SCOPED_TRACE(c.head);
        console.str("");
        // Each file holds its head line and one text row for 0:00.
        Write("regression.txt", c.head + "\n2000 1 1 0 1 1 1 1 1 1 1 1 1 1 1\n");
        int code = 0;
        InputPtr m = Regression(2, &code);
        if (c.text) {
            ASSERT_TRUE(m);
            EXPECT_TRUE(m->regressionTextMode[1]);
        } else {
            EXPECT_EQ(code, 51);  // 39 bytes hold no binary record
            EXPECT_TRUE(Logged("EOF reached: " + Path("regression.txt") + ", date 1.1.2000, 0. h not found!"));
        }
    }
}

TEST_F(RegressionFiles, GapInTheRegressionFileStopsIdwRegression) {
    // The regression file has no 1:00 row, where the station file has one.
    Write("regression.txt", "jr mo\n2000 1 1 0 1 1 1 1 1 1 1 1 1 1 1\n2000 1 1 2 1 1 1 1 1 1 1 1 1 1 1\n");
    InputPtr m = Regression(3);
    ASSERT_TRUE(m);
    // With method 3 the two files' dates have to agree at each step; the mismatch at 1:00 throws.
    EXPECT_THROW(m->ReadNextRecord(), int);
    EXPECT_TRUE(Logged("Date from station/regress file " + Path("stations.txt") + ":\n1.1.2000 1 h\n\n"
                       "but date from regres file " + Path("regression.txt") + ":\n1.1.2000 2 h"))
        << console.str();
}

TEST_F(RegressionFiles, AccessorsForTheCorrection) {
    Write("regression.txt", "jr mo\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n");
    InputPtr m = Regression(2);
    ASSERT_TRUE(m);
    double h1, h2, a[4], b[4];
    // h1 and h2 are values 3 and 6, a[1..3] values 1, 4 and 7, and b[1..3] values 2, 5 and 8.
    m->GetRegressionParameters(1, h1, h2, a, b);
    EXPECT_EQ(h1, 3);
    EXPECT_EQ(h2, 6);
    EXPECT_EQ((std::vector<double>{a[1], a[2], a[3], b[1], b[2], b[3]}), (std::vector<double>{1, 4, 7, 2, 5, 8}));
    const double na[4] = {0, 10, 40, 70}, nb[4] = {0, 20, 50, 80};
    // Writes a[1..3], b[1..3] and the upper height.
    m->SetRegressionParameters(1, na, nb, 600);
    m->GetRegressionParameters(1, h1, h2, a, b);
    EXPECT_EQ(h1, 3) << "the lower height is not written";
    EXPECT_EQ(h2, 600);
    EXPECT_EQ(a[3], 70);
    EXPECT_EQ(b[2], 50);
    m.reset();
    // other methods have no regression
    m = Regression(1);
    ASSERT_TRUE(m);
    m->GetRegressionParameters(1, h1, h2, a, b);
    // Method 1 has no regression file: every output, index 0 included, is -1000.
    for (double v : {h1, h2, a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]}) EXPECT_EQ(v, -1000);
}

// -------------------------------------------------------------- grid lists

class GridLists : public StationFiles {
protected:
    void Grids(const std::vector<std::string>& names) {
        // The header of a one-column list: altitude 100, x and y 0; each row names the grid of its
        // hour.
        std::string list = "grids\nYY MM DD HH 100\nYY MM DD HH 0\nYY MM DD HH 0\nfile\n";
        for (size_t i = 0; i < names.size(); ++i)
            list += "2000 1 1 " + std::to_string(i) + " " + names[i] + "\n";
        Write("list.txt", list);
        Section s = Sec();
        s.method = 9;
        s.station = Path("list.txt");
        // The fourth control line and the scaling of method 9; the first and third words come back
        // below as gifMappingFirst[1] and gifThreshold.
        s.line4 = "8.9e-5 0.077 127 6e-6 0.098";
        s.scaling = "2";
        Control(s.Text());
    }
    // A 3 by 3 grid of cell size 100 with its lower left corner at 0, every cell holding the given
    // value.
    void AsciiGrid(const std::string& name, double value) {
        Write(name, "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n" +
                        std::string(3, ' ') + std::to_string(value) + " " + std::to_string(value) + " " +
                        std::to_string(value) + "\n" + std::to_string(value) + " " + std::to_string(value) + " " +
                        std::to_string(value) + "\n" + std::to_string(value) + " " + std::to_string(value) + " " +
                        std::to_string(value) + "\n");
    }
};

TEST_F(GridLists, ReadyMadeGridsAndTheLastValidOne) {
    AsciiGrid("a.asc", 1.5);
    AsciiGrid("b.asc", 4);
    // The middle row "-9999" names no grid.
    Grids({Path("a.asc"), "-9999", Path("b.asc")});
    InputPtr m = Make();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->gifMappingFirst[1], 8.9e-5);
    EXPECT_EQ(m->gifThreshold, 127);
    EXPECT_EQ(m->sourceCellsize, 100);
    std::vector<double> seen;
    // Step, then read until the end: one value of cell [2][2] for each row of the list.
    while (!m->IsEndOfData()) {
        Step(*m);
        seen.push_back(m->resultGrid[2][2]);
        m->ReadNextRecord();
    }
    EXPECT_EQ(seen, (std::vector<double>{3, 3, 8})) << "scaled once; -9999 repeats the last grid";
    EXPECT_EQ(m->gridListFile, nullptr) << "the list is closed at its end";
    // the value at a point is that of its cell, post-processed once more
    double work[2];
    // The point (150, 150) lies in the middle cell, whose 8 is doubled again to 16.
    EXPECT_EQ(m->InterpolateAtPoint(work, 150, 150, 0), 16);
}

TEST_F(GridLists, NoValidGridNameGives1050) {
    // The only row names no grid, so the first step throws.
    Grids({"-9999"});
    InputPtr m = Make();
    ASSERT_TRUE(m);
    EXPECT_THROW(Step(*m), int);
    EXPECT_TRUE(Logged("interpolation method 9 (read from grid) no valid grid name was found"));
}

TEST_F(GridLists, MissingStartDateGives51) {
    // 5:00 on 1 January, but the list has only a 0:00 row.
    start = StepDate{0, 5, 1, 1, 2000};
    Grids({"a.asc"});
    EXPECT_EQ(MakeFails(), 51);
    EXPECT_TRUE(Logged("\nfile " + Path("list.txt") + " dosnt contain date 1.1.2000, hour 5(feof)!"));
}

// ------------------------------------------------------------ damaged rows

// Each damage of a station or regression file stops the run naming the file,
// the line and the value; a blank line between rows is passed over, and a
// value that is no number stays a station's missing value (a WARNING).
TEST_F(RegressionFiles, DamagedRowsStopNamingFileLineAndValue) {
    const std::string stations = Path("stations.txt");
    const std::string regression = Path("regression.txt");
    const std::string r11 = " 20 0 0 0 0 0 0 0 0 0 0";
    struct Case {
        const char* damage;
        std::vector<std::string> stationRows;
        std::string regressionRows;  // empty: method 1 without a regression file
        int code;
        std::string message;
        // Up to three reads after the set-up; a damage may stop the set-up or a later read.
        int steps = 3;
    };
    const std::vector<Case> cases = {
        {"a station row short of a value", {"2000 1 1 0 1 2", "2000 1 1 1 3", "2000 1 1 2 5 6"}, "", 51,
         stations + ", line 7: the row holds 5 words (4 date and further columns, one value per station) where 6 "
                    "are wanted (one or more is missing)"},
        {"station rows out of order", {"2000 1 1 0 1 2", "2000 1 1 2 5 6", "2000 1 1 1 3 4"}, "", 51,
         stations + ", line 8: the date 1.1.2000 1:00 does not come after 1.1.2000 2:00 of line 7: the rows must "
                    "ascend"},
        {"a station row given twice", {"2000 1 1 0 1 2", "2000 1 1 1 3 4", "2000 1 1 1 3 4", "2000 1 1 2 5 6"}, "",
         51, stations + ", line 8: the date 1.1.2000 1:00 does not come after 1.1.2000 1:00 of line 7"},
        {"regression rows out of order, blamed on their file",
         {"2000 1 1 0 1 2", "2000 1 1 1 3 4", "2000 1 1 2 5 6"},
         "jr mo\n2000 1 1 0" + r11 + "\n2000 1 1 2" + r11 + "\n2000 1 1 1" + r11 + "\n", 51,
         regression + ", line 4: the date 1.1.2000 1:00 does not come after 1.1.2000 2:00 of line 3"},
        {"a regression row short of a value", {"2000 1 1 0 1 2", "2000 1 1 1 3 4", "2000 1 1 2 5 6"},
         "jr mo\n2000 1 1 0" + r11 + "\n2000 1 1 1 20 0 0\n", 51,
         regression + ", line 3: the row holds 7 words (4 date columns and 11 values) where 15 are wanted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        console.str("");
        Write("stations.txt", station_file(kTwo, c.stationRows));
        Section s = Sec();
        if (!c.regressionRows.empty()) {
            Write("regression.txt", c.regressionRows);
            s.method = 2;
        }
        Control(s.Text());
        int code = 0;
        InputPtr m = Make("temperature", &code);
        try {
            // A null input skips the reads, and the code is then the one Make reported.
            for (int i = 0; m && i < c.steps; ++i) m->ReadNextRecord();
        } catch (int thrown) {
            code = thrown;
        }
        // Whether the set-up or a read stops, the code is 51 and the message names the damaged
        // file and line.
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Logged(c.message)) << console.str();
    }
}

// What follows a row's values up to the line end is skipped: the values are
// those of the rows without it. A value too many, or a station missing from
// the header, looks the same, so the first such row of a file is named in a
// WARNING, and only the first.
TEST_F(RegressionFiles, WhatFollowsARowsValuesIsSkippedWithAWarning) {
    const std::string stations = Path("stations.txt");
    const std::string regression = Path("regression.txt");
    const std::vector<std::string> plainStations = {"2000 1 1 0 1 2", "2000 1 1 1 3 4", "2000 1 1 2 5 6"};
    const std::string plainRegression = "jr mo\n2000 1 1 0 20 -0.006 0 16 -0.002 1000 10 -0.001 -9999 0 0\n"
                                        "2000 1 1 1 21 -0.006 0 17 -0.002 1000 11 -0.001 -9999 0 0\n"
                                        "2000 1 1 2 22 -0.006 0 18 -0.002 1000 12 -0.001 -9999 0 0\n";
    struct Case {
        const char* what;
        std::vector<std::string> stationRows;
        std::string regressionRows;  // empty: method 1 without a regression file
        std::string warning;
    };
    std::string twelve = plainRegression;
    twelve.replace(twelve.find("\n2000 1 1 1"), 1, " 7\n");
    std::string comment = plainRegression;
    comment.replace(comment.find("\n2000 1 1 2"), 1, "\t# fitted by hand\n");
    comment += "2000 1 1 3 0 0 0 0 0 0 0 0 0 0 0 the rest of the comments\n";
    const std::vector<Case> cases = {
        {"a word after a station row",
         {"2000 1 1 0 1 2", "2000 1 1 1 3 4 checked", "2000 1 1 2 5 6 checked again"}, "",
         stations + ", line 7: 1 word after the value of station 2 (the last) skipped: \"checked\" (so are the words "
                    "after the values of the file's further rows, not named again)"},
        {"a value more on the start row", {"2000 1 1 0 1 2 9", "2000 1 1 1 3 4", "2000 1 1 2 5 6 7 8 9 10 11"}, "",
         stations + ", line 6: 1 word after the value of station 2 (the last) skipped: \"9\""},
        {"a twelfth regression value", plainStations, twelve,
         regression + ", line 2: 1 word after the 11th value skipped: \"7\""},
        {"a comment after regression values", plainStations, comment,
         regression + ", line 3: 4 words after the 11th value skipped: \"# fitted by hand\""},
    };
    // The values of the start row and of the two steps after it.
    const auto values_read = [&](const std::vector<std::string>& rows, const std::string& regressionRows) {
        Write("stations.txt", station_file(kTwo, rows));
        Section s = Sec();
        if (!regressionRows.empty()) {
            Write("regression.txt", regressionRows);
            s.method = 2;
        }
        Control(s.Text());
        InputPtr m = Make("temperature");
        std::vector<double> values;
        for (int step = 0; m && step < 3; ++step) {
            if (step > 0) m->ReadNextRecord();
            if (regressionRows.empty()) {
                values.push_back(m->stationValues[0][1]);
                values.push_back(m->stationValues[0][2]);
            } else {
                for (int i = 1; i <= meteointerpol::kRegressionValues; ++i)
                    values.push_back(m->regressionParameters[1][i]);
            }
        }
        return values;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        // The plain file of the same method gives the values to match, and it may log no
        // "skipped".
        const std::vector<double> plain = values_read(plainStations, c.regressionRows.empty() ? "" : plainRegression);
        EXPECT_EQ(console.str().find("skipped"), std::string::npos) << console.str();
        console.str("");
        const std::vector<double> read = values_read(c.stationRows, c.regressionRows);
        // 3 steps of 2 station values, or of 11 regression values.
        EXPECT_EQ(read.size(), c.regressionRows.empty() ? 6u : 33u);
        EXPECT_EQ(read, plain);
        EXPECT_TRUE(Logged(c.warning)) << console.str();
        // No second "skipped: " may follow the first: one warning per file.
        EXPECT_EQ(console.str().find("skipped: ", console.str().find("skipped: ") + 1), std::string::npos)
            << "named once a file\n"
            << console.str();
    }
}

// A header word that is no number gives 0 (named in a WARNING: a coordinate
// of 0 puts the station far off); nan, inf, a number with text glued to it
// and a line of more words than line 2 stop the set-up with 49.
TEST_F(StationFiles, DamagedHeaderLinesStopWith49AndBlankRowsArePassedOver) {
    const std::string stations = Path("stations.txt");
    const struct {
        const char* what;
        std::string xy;  // lines 3 and 4
        int code;
        std::string message;
        double y2 = 0.0;  // the y coordinate of station 2 taken
    } cases[] = {
        {"a word", "YY MM DD HH 1 2\nYY MM DD HH 4 north\n", 0,
         stations + ", line 4: the y coordinate of station 2 \"north\" is no number: taken as 0", 0.0},
        {"a number", "YY MM DD HH 1 2\nYY MM DD HH 4 -6e3\n", 0, "", -6000.0},
        {"nan", "YY MM DD HH 1 2\nYY MM DD HH 4 nan\n", 49,
         stations + ", line 4: the y coordinate of station 2 \"nan\" is no finite number"},
        {"inf", "YY MM DD HH 1 2\nYY MM DD HH 4 -inf\n", 49,
         stations + ", line 4: the y coordinate of station 2 \"-inf\" is no finite number"},
        {"text glued to a number", "YY MM DD HH 1 2\nYY MM DD HH 4 5m\n", 49,
         stations + ", line 4: the y coordinate of station 2 \"5m\" is no finite number"},
        {"a word more than line 2", "YY MM DD HH 1 2 3\nYY MM DD HH 4 5\n", 49,
         stations + ", line 3: the line holds more than the 6 words of line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        Write("stations.txt", "t\nYY MM DD HH 100 200\n" + c.xy + "n\n2000 1 1 0 1 2\n");
        Control(Sec().Text());
        int code = 0;
        InputPtr m = Make("temperature", &code);
        EXPECT_EQ(code, c.code);
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(c.message)) << console.str();
        }
        // Where the set-up goes on, station 1's y is 4 and station 2's y is the one read, 0 for
        // the word.
        if (c.code == 0 && m) {
            EXPECT_EQ(m->stationY[0][1], 4);
            EXPECT_EQ(m->stationY[0][2], c.y2);
        }
    }

    // An empty line and a line of blanks between the two rows.
    InputPtr m = With(station_file(kTwo, {"2000 1 1 0 1 2", "", "  ", "2000 1 1 1 3 4"}));
    ASSERT_TRUE(m);
    m->ReadNextRecord();
    // The read passes over both to the 1:00 row.
    EXPECT_EQ(Date(*m), "2000-1-1 1:0");
    EXPECT_EQ(m->stationValues[0][2], 4);
}

}  // namespace
