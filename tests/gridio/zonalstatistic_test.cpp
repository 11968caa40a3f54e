#include "gridio/zonalstatistic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "gridio/time_series_reader.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Four zones (codes 1, 3, 7, 9; zone 9 has no cell) on a 3 x 4 grid with a
// relative-area grid, one cell of which is nodata and so counts with its
// plain weight.
struct ZoneFixture {
    static constexpr int kRows = 3;
    static constexpr int kCols = 4;
    static constexpr int kZones = 4;
    // Zone index per cell, 0 = outside.
    const int zoneOf[kRows + 1][kCols + 1] = {{}, {0, 1, 1, 2, 2}, {0, 1, 2, 2, 3}, {0, 0, 2, 3, 3}};
    const double cellWeight[kRows + 1][kCols + 1] = {
        {}, {0, 0.8, 1.1, 0.9, 1.3}, {0, 1.05, 0.7, 1.2, -9999.0}, {0, 1.0, 0.95, 0.6, 1.4}};
    // Weight the owner passes: 2.0 for one cell, 1.0 elsewhere.
    static double passedWeight(int r, int c) { return r == 2 && c == 2 ? 2.0 : 1.0; }
    static double value(int r, int c, int step) { return 0.37 * r - 0.21 * c + 0.45 * step + 0.013 * r * c * step; }

    std::vector<std::vector<double>> gridRows;
    std::vector<double*> grid;
    std::vector<ZoneRecord> zones;

    ZoneFixture() : gridRows(kRows + 1, std::vector<double>(kCols + 1, 0.0)), grid(kRows + 1, nullptr) {
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) gridRows[r][c] = cellWeight[r][c];
            grid[r] = gridRows[r].data();
        }
        const double codes[] = {0, 1, 3, 7, 9};
        const double areas[] = {1.0, 0.25, 0.1234567891, 0.6265432109, 0.0};
        for (int k = 0; k <= kZones; ++k) {
            ZoneRecord z;
            z.code = codes[k];
            z.relativeArea = areas[k];
            zones.push_back(z);
        }
    }
    double** weights() { return grid.data(); }
    // The cell weight a statistic must use.
    double effectiveWeight(int r, int c) const {
        return passedWeight(r, c) * (cellWeight[r][c] > -9999.0 ? cellWeight[r][c] : 1.0);
    }
};

// One run's log, its console side kept for the checks.
struct ZonalLogCapture {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::string text() const { return console.str(); }
};

std::vector<std::string> zonal_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<double> fields_of(const std::string& line) {
    std::vector<double> fields;
    std::istringstream in(line);
    for (double v; in >> v;) fields.push_back(v);
    return fields;
}

struct Statistic {
    int error = -1;
    std::string path;
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> stat;
    Statistic(DiagnosticsLog& log, std::vector<StatisticTableEntry>& table, ZoneFixture& f, int statcode, int precision,
              const std::string& file, const std::vector<int>& listed = {}, bool minutes = false,
              const char* directory = nullptr)
        : path(file), zones(f.zones) {
        std::vector<int> codes = {0};
        codes.insert(codes.end(), listed.begin(), listed.end());
        stat = std::make_unique<zonalstatistic>(error, log, table.data(), kStatisticTableUsable, f.weights(),
                                                ZoneFixture::kRows, ZoneFixture::kCols, zones.data(),
                                                ZoneFixture::kZones, statcode, precision, path, directory,
                                                static_cast<int>(listed.size()), listedCodes(codes), minutes);
    }
    // The listed codes must outlive the constructor: the statistic keeps the pointer.
    const int* listedCodes(const std::vector<int>& codes) {
        listed = codes;
        return listed.data();
    }
    std::vector<int> listed;

    // One model step of the fixture, as an owner runs it.
    void step(ZoneFixture& f, int t, long year, long month, long day, long hour, long minute) {
        stat->ResetSums();
        for (int r = 1; r <= ZoneFixture::kRows; ++r)
            for (int c = 1; c <= ZoneFixture::kCols; ++c)
                if (f.zoneOf[r][c] > 0)
                    stat->AddValue(r, c, f.zoneOf[r][c], ZoneFixture::value(r, c, t), f.passedWeight(r, c));
        stat->StoreStep(year, month, day, hour, minute);
    }
};

struct ZonalHeaderCase {
    const char* name;
    int statcode;
    std::vector<int> listed;
    bool minutes;
    const char* expected;
    long columnEnd;
    std::vector<std::uint64_t> codes;  // 1 .. columnEnd - 1, then the total position
    std::vector<double> areaFractions;
};

void PrintTo(const ZonalHeaderCase& c, std::ostream* out) { *out << c.name; }

class ZonalHeader : public ::testing::TestWithParam<ZonalHeaderCase> {};

TEST_P(ZonalHeader, WritesThreeLinesAndRegistersInFirstFreeEntry) {
    const ZonalHeaderCase& c = GetParam();
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    std::vector<double> taken(2, 0.0);
    table[0].values = taken.data();  // entry 0 is taken, entry 1 is the first free one
    Statistic s(capture.log, table, f, c.statcode, 3, capture.dir.file("stat.txt"), c.listed, c.minutes);
    ASSERT_EQ(s.error, 0);
    EXPECT_EQ(s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable), 1);
    EXPECT_EQ(testsupport::read_file(s.path), c.expected);

    const StatisticTableEntry& e = table[1];
    EXPECT_EQ(e.values, s.stat->published().values);
    EXPECT_STREQ(e.name, "runoff_submodel:soil_model");
    EXPECT_EQ(e.columnEnd, c.columnEnd);
    for (size_t k = 0; k < c.codes.size(); ++k) {
        EXPECT_EQ(e.codes[k + 1], c.codes[k]) << "column " << k + 1;
        EXPECT_DOUBLE_EQ(e.areaFractions[k + 1], c.areaFractions[k]) << "column " << k + 1;
        EXPECT_EQ(e.values[k + 1], 0.0);
        EXPECT_EQ(e.accumulated[k + 1], 0.0);
    }
    EXPECT_TRUE(is_free(table[2]));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ZonalHeader,
    ::testing::Values(ZonalHeaderCase{"AllZones",
                                 2001,
                                 {},
                                 false,
                                 "YY\tMM\tDD\tHH\t\"1\"\t\"3\"\t\"7\"\t\"9\"\ttot_average\n"
                                 "runoff_submodel:soil_model\n"
                                 "--\t--\t--\t--\t0.2500000\t0.1234568\t0.6265432\t0.0000000\t1.0000\n",
                                 5,
                                 {1, 3, 7, 9, 0},
                                 {0.25, 0.1234567891, 0.6265432109, 0.0, 1.0}},
                      ZonalHeaderCase{"ListedZonesWithMinutes",
                                 5024,
                                 {3, 9},
                                 true,
                                 "YY\tMM\tDD\tHH\tmm\t\"3\"\t\"9\"\ttot_average\n"
                                 "runoff_submodel:soil_model\n"
                                 "--\t--\t--\t--\t--\t0.1234568\t0.0000000\t1.0000\n",
                                 3,
                                 {3, 9, 0},
                                 {0.1234567891, 0.0, 1.0}},
                      ZonalHeaderCase{"TotalOnly",
                                 1024,
                                 {},
                                 false,
                                 "YY\tMM\tDD\tHH\ttot_average\n"
                                 "runoff_submodel:soil_model\n"
                                 "--\t--\t--\t--\t1.0000\n",
                                 2,
                                 {0},
                                 {1.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected rows computed straight from the fixture: per zone the weighted mean
// over all cells and steps of a row (mean modes), or the sum over the steps of
// each step's weighted mean (sum modes); the total over all cells likewise.
std::vector<std::vector<double>> expected_rows(const ZoneFixture& f, int statcode, const std::vector<int>& listedZones,
                                               int steps) {
    const int mode = statcode / 1000, perRow = statcode % 1000;
    const bool mean = mode == 1 || mode == 2 || mode == 5;
    std::vector<int> columns;
    if (mode == 2 || mode == 4)
        columns = {1, 2, 3, 4};
    else if (mode == 5 || mode == 6)
        columns = listedZones;
    std::vector<std::vector<double>> rows;
    for (int first = 1; first + perRow - 1 <= steps; first += perRow) {
        std::vector<double> row;
        auto zoneResult = [&](int zone) {  // zone 0: every zone
            double num = 0, den = 0, sumOfMeans = 0;
            for (int t = first; t < first + perRow; ++t) {
                double n = 0, d = 0;
                for (int r = 1; r <= ZoneFixture::kRows; ++r)
                    for (int c = 1; c <= ZoneFixture::kCols; ++c)
                        if (f.zoneOf[r][c] > 0 && (zone == 0 || f.zoneOf[r][c] == zone)) {
                            n += f.effectiveWeight(r, c) * ZoneFixture::value(r, c, t);
                            d += f.effectiveWeight(r, c);
                        }
                num += n;
                den += d;
                if (d > 0) sumOfMeans += n / d;
            }
            if (den <= 0) return 0.0;
            return mean ? num / den : sumOfMeans;
        };
        for (int z : columns) row.push_back(zoneResult(z));
        row.push_back(zoneResult(0));
        rows.push_back(row);
    }
    return rows;
}

struct ModeCase {
    int statcode;
    std::vector<int> listedCodes;
    std::vector<int> listedZones;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.statcode; }

class ZonalModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ZonalModes, RowsMatchWeightedZoneMeansAndSums) {
    const ModeCase& c = GetParam();
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    Statistic s(capture.log, table, f, c.statcode, 10, capture.dir.file("stat.txt"), c.listedCodes);
    ASSERT_EQ(s.error, 0);
    s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable);
    const int steps = 7;
    for (int t = 1; t <= steps; ++t) s.step(f, t, 2001, 3, 4, t, 0);
    s.stat->Release();

    const auto expected = expected_rows(f, c.statcode, c.listedZones, steps);
    const auto lines = zonal_lines_of(testsupport::read_file(s.path));
    ASSERT_EQ(lines.size(), 3 + expected.size());
    const int perRow = c.statcode % 1000;
    for (size_t r = 0; r < expected.size(); ++r) {
        const auto fields = fields_of(lines[3 + r]);
        ASSERT_EQ(fields.size(), 4 + expected[r].size()) << lines[3 + r];
        EXPECT_EQ(fields[3], static_cast<double>(perRow * (r + 1))) << "row dated with its last step";
        for (size_t k = 0; k < expected[r].size(); ++k)
            EXPECT_NEAR(fields[4 + k], expected[r][k], 1e-9) << "row " << r << " column " << k + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Statcodes, ZonalModes,
                         ::testing::Values(ModeCase{1003, {}, {}}, ModeCase{2003, {}, {}}, ModeCase{3003, {}, {}},
                                           ModeCase{4003, {}, {}}, ModeCase{5003, {3, 9}, {2, 4}},
                                           ModeCase{6002, {1, 7}, {1, 3}}, ModeCase{7003, {3}, {}},
                                           ModeCase{2001, {}, {}}, ModeCase{4001, {}, {}}),
                         [](const auto& info) { return std::to_string(info.param.statcode); });

struct RowFormatCase {
    const char* name;
    int precision;
    bool minutes;
    const char* row;
};

void PrintTo(const RowFormatCase& c, std::ostream* out) { *out << c.name; }

class ZonalRowFormat : public ::testing::TestWithParam<RowFormatCase> {};

// Mode 4 over two steps of 1.0 in every cell: 2 in every zone with cells and in the total.
TEST_P(ZonalRowFormat, FormatsDateAndValuesByPrecision) {
    const RowFormatCase& c = GetParam();
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    Statistic s(capture.log, table, f, 4002, c.precision, capture.dir.file("stat.txt"), {}, c.minutes);
    s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable);
    for (int t = 0; t < 2; ++t) {
        s.stat->ResetSums();
        for (int r = 1; r <= ZoneFixture::kRows; ++r)
            for (int col = 1; col <= ZoneFixture::kCols; ++col)
                if (f.zoneOf[r][col] > 0) s.stat->AddValue(r, col, f.zoneOf[r][col], 1.0, 1.0);
        s.stat->StoreStep(2001, 3, 4, 5, 7);
    }
    s.stat->WriteBuffer();
    const auto lines = zonal_lines_of(testsupport::read_file(s.path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3] + "\n", c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Precisions, ZonalRowFormat,
    ::testing::Values(RowFormatCase{"ThreeDecimals", 3, false, "2001\t 3\t 4\t 5\t2.000\t2.000\t2.000\t0.000\t2.000\n"},
                      RowFormatCase{"SignificantDigits", 99, false, "2001\t 3\t 4\t 5\t2\t2\t2\t0\t2\n"},
                      RowFormatCase{"WithMinutes", 1, true, "2001\t 3\t 4\t 5\t 7\t2.0\t2.0\t2.0\t0.0\t2.0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZonalStatistic, WriteBufferAppendsRowsAndLogsItsByteBudget) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    Statistic s(capture.log, table, f, 2001, 2, capture.dir.file("stat.txt"));
    s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable);
    s.step(f, 1, 2001, 1, 1, 1, 0);
    s.step(f, 2, 2001, 1, 1, 2, 0);
    s.stat->WriteBuffer();
    // 4 zones and the total: (5 + 4) x 2 rows x 8 bytes.
    EXPECT_NE(capture.text().find("write " + s.path + "(144 of 2097152 buffer-bytes)"), std::string::npos)
        << capture.text();
    EXPECT_EQ(s.stat->rowCount(), 0u);
    s.step(f, 3, 2001, 1, 1, 3, 0);
    s.stat->WriteBuffer();
    s.stat->WriteBuffer();  // nothing buffered: no write, no entry
    EXPECT_NE(capture.text().find("(72 of 2097152 buffer-bytes)"), std::string::npos);
    const auto lines = zonal_lines_of(testsupport::read_file(s.path));
    ASSERT_EQ(lines.size(), 6u);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(fields_of(lines[3 + r])[3], r + 1.0);
    EXPECT_EQ(table[0].year, 0);                                     // the entry is a copy made at the header
    EXPECT_EQ(s.stat->published().hour, 3);                          // the statistic's own block follows the rows
    EXPECT_NEAR(table[0].values[5], fields_of(lines[5])[8], 0.005);  // live latest total
}

TEST(ZonalStatistic, CapacityFollowsTheColumnsAndAFullBufferIsWrittenAtOnce) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    struct {
        int statcode;
        std::vector<int> listed;
        unsigned long capacity;
    } cases[] = {{1001, {}, 43690},
                 {3005, {1, 3}, 43690},
                 {2001, {}, 2097152 / (8 * 4 + 40)},
                 {5001, {1, 3}, 2097152 / (8 * 2 + 40)},
                 {7001, {1, 3}, 2097152 / (8 * 2 + 40)}};
    for (const auto& c : cases) {
        Statistic s(capture.log, table, f, c.statcode, 3, capture.dir.file("cap.txt"), c.listed);
        EXPECT_EQ(s.stat->capacity(), c.capacity) << c.statcode;
    }

    Statistic s(capture.log, table, f, 1001, 3, capture.dir.file("full.txt"));
    s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable);
    for (unsigned long i = 1; i <= s.stat->capacity(); ++i) {
        s.stat->ResetSums();
        s.stat->AddValue(1, 1, 1, 1.0, 1.0);
        s.stat->StoreStep(2001, 1, 1, 0, 0);
    }
    EXPECT_EQ(s.stat->rowCount(), 0u);
    EXPECT_EQ(zonal_lines_of(testsupport::read_file(s.path)).size(), 3u + 43690u);
    EXPECT_NE(capture.text().find("(" + std::to_string(5 * 43690 * 8) + " of 2097152 buffer-bytes)"),
              std::string::npos);
}

TEST(ZonalStatistic, FailedOpenOrCloseKeepsTheRows) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    {
        Statistic s(capture.log, table, f, 2001, 2, capture.dir.file("missing/stat.txt"));
        try {
            s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable);
            FAIL() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 15);
        }
        EXPECT_NE(capture.text().find("error opening \n" + s.path), std::string::npos) << capture.text();
        // One entry of level 0, not an empty one followed by the message.
        const std::string xml = testsupport::read_file(capture.dir.file("diag.xml"));
        EXPECT_NE(xml.find("<line level=\"0\" description= \"error opening ;" + s.path), std::string::npos) << xml;
        EXPECT_EQ(xml.find("description= \"\"/>"), std::string::npos) << xml;
        EXPECT_TRUE(is_free(table[0]));
    }

    Statistic s(capture.log, table, f, 2001, 2, capture.dir.file("stat.txt"));
    s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable);
    const std::string header = testsupport::read_file(s.path);
    s.step(f, 1, 2001, 1, 1, 1, 0);
    s.step(f, 2, 2001, 1, 1, 2, 0);

    // A folder in the file's place cannot be opened.
    std::filesystem::rename(s.path, capture.dir.file("saved.txt"));
    std::filesystem::create_directory(s.path);
    try {
        s.stat->WriteBuffer();
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 15);
    }
    EXPECT_EQ(s.stat->rowCount(), 2u);
    std::filesystem::remove(s.path);

    // A device without space fails at the close.
    if (testsupport::file_exists("/dev/full")) {
        std::filesystem::create_symlink("/dev/full", s.path);
        try {
            s.stat->WriteBuffer();
            FAIL() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 16);
        }
        EXPECT_NE(capture.text().find("cannot close " + s.path), std::string::npos);
        EXPECT_EQ(s.stat->rowCount(), 2u);
        std::filesystem::remove(s.path);
    }

    std::filesystem::rename(capture.dir.file("saved.txt"), s.path);
    s.stat->Release();
    const auto lines = zonal_lines_of(testsupport::read_file(s.path));
    ASSERT_EQ(lines.size(), 5u);  // the two rows arrive once
    EXPECT_EQ(fields_of(lines[4])[3], 2.0);
}

TEST(ZonalStatistic, FullTableLeavesTheStatisticUnregistered) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    std::vector<double> other(2, 0.0);
    for (int k = 0; k < kStatisticTableUsable; ++k) table[k].values = other.data();
    const auto before = table;
    Statistic s(capture.log, table, f, 2001, 2, capture.dir.file("stat.txt"));
    EXPECT_EQ(s.stat->WriteHeader("runoff", "soil_model", table.data(), kStatisticTableUsable), -1);
    for (int k = 0; k < kStatisticTableEntries; ++k) EXPECT_EQ(table[k].values, before[k].values) << k;
    EXPECT_NE(capture.text().find("no free entry in the statistic table"), std::string::npos) << capture.text();
    // The statistic still writes its file.
    s.step(f, 1, 2001, 1, 1, 1, 0);
    s.stat->Release();
    EXPECT_EQ(zonal_lines_of(testsupport::read_file(s.path)).size(), 4u);
}

TEST(ZonalStatistic, EntriesFillInHeaderOrderAndOffStatisticsTakeNone) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    Statistic a(capture.log, table, f, 2001, 2, capture.dir.file("a.txt"));
    Statistic off(capture.log, table, f, 1000, 2, capture.dir.file("off.txt"));
    Statistic b(capture.log, table, f, 1001, 2, capture.dir.file("b.txt"));
    EXPECT_EQ(a.stat->WriteHeader("a", "m", table.data(), kStatisticTableUsable), 0);
    EXPECT_EQ(off.stat->WriteHeader("off", "m", table.data(), kStatisticTableUsable), -1);
    EXPECT_EQ(b.stat->WriteHeader("b", "m", table.data(), kStatisticTableUsable), 1);
    EXPECT_STREQ(table[1].name, "b_submodel:m");
    EXPECT_TRUE(is_free(table[2]));
}

TEST(ZonalStatistic, StatcodeOfThousandOrLessSwitchesItOff) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    for (int statcode : {1000, 0, -2001}) {
        Statistic s(capture.log, table, f, statcode, 2, capture.dir.file("off.txt"));
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.stat->constructed(), 1);
        EXPECT_FALSE(s.stat->isOn());
        s.zones[1].valueSum = 5.0;
        s.step(f, 1, 2001, 1, 1, 1, 0);
        EXPECT_EQ(s.zones[1].valueSum, 5.0) << "an off statistic touches no sum";
        EXPECT_EQ(s.stat->WriteHeader("off", "m", table.data(), kStatisticTableUsable), -1);
        s.stat->Release();
        EXPECT_FALSE(testsupport::file_exists(s.path));
    }
    EXPECT_TRUE(is_free(table[0]));

    // 0 steps per row: the header and never a row.
    Statistic never(capture.log, table, f, 2000, 2, capture.dir.file("never.txt"));
    never.stat->WriteHeader("never", "m", table.data(), kStatisticTableUsable);
    for (int t = 1; t <= 5; ++t) never.step(f, t, 2001, 1, 1, t, 0);
    never.stat->Release();
    EXPECT_EQ(zonal_lines_of(testsupport::read_file(never.path)).size(), 3u);
}

TEST(ZonalStatistic, ListedCodeWithoutZoneFailsTheConstructor) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    Statistic s(capture.log, table, f, 5001, 2, capture.dir.file("stat.txt"), {3, 5});
    EXPECT_EQ(s.error, 1);
    EXPECT_EQ(s.stat->constructed(), 0);
    EXPECT_NE(capture.text().find("there is a code in the output list which no zone exists for (5)"), std::string::npos)
        << capture.text();
}

TEST(ZonalStatistic, RelativeFileNamesGetTheOutputDirectory) {
    ZonalLogCapture capture;
    ZoneFixture f;
    auto table = make_statistic_table();
    const struct {
        const char* name;
        const char* directory;
        const char* path;
    } cases[] = {{"stat/x.txt", "/run/", "/run/stat/x.txt"},
                 {"/abs/x.txt", "/run/", "/abs/x.txt"},
                 {"~/x.txt", "/run/", "~/x.txt"},
                 {"stat/x.txt", nullptr, "stat/x.txt"}};
    for (const auto& c : cases) {
        Statistic s(capture.log, table, f, 2001, 2, c.name, {}, false, c.directory);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.stat->path(), c.path);
    }
}

// 450 zones make title and area lines of several thousand characters.
TEST(ZonalStatistic, FileOf450ColumnsReadsBackThroughTheTableReader) {
    ZonalLogCapture capture;
    auto table = make_statistic_table();
    const int n = 450;
    std::vector<ZoneRecord> zones(n + 1);
    for (int k = 1; k <= n; ++k) {
        zones[k].code = 1000 + k;
        zones[k].relativeArea = 1.0 / n;
    }
    std::string path = capture.dir.file("runoff.txt");
    int error = -1;
    zonalstatistic stat(error, capture.log, table.data(), kStatisticTableUsable, nullptr, 1, 1, zones.data(), n, 2001,
                        4, path, nullptr, 0, nullptr, true);
    ASSERT_EQ(error, 0);
    stat.WriteHeader("total_runoff", "unsatzon_model", table.data(), kStatisticTableUsable);
    const int steps = 5;
    for (int t = 1; t <= steps; ++t) {
        stat.ResetSums();
        for (int k = 1; k <= n; ++k) stat.AddValue(1, 1, k, 0.01 * k + t, 1.0);
        stat.StoreStep(2001, 6, 30, 23, 10 * t);
    }
    stat.Release();
    ASSERT_GT(zonal_lines_of(testsupport::read_file(path))[2].size(), 4096u);

    TimeSeriesReader reader(path, 1000000);
    ASSERT_EQ(reader.state(), TimeSeriesReader::kFileEnded) << reader.message();
    ASSERT_TRUE(reader.hasMinuteColumn());
    ASSERT_EQ(reader.columnCount(), n + 1);
    ASSERT_EQ(reader.rowCount(), steps);
    reader.SetRow(-1);
    for (int t = 1; t <= steps; ++t) {
        reader.NextRow();
        int y, mo, d, h, mi;
        reader.GetDate(y, mo, d, h, mi);
        EXPECT_EQ(mi, 10 * t);
        for (int k = 1; k <= n; ++k) ASSERT_NEAR(reader.GetValue(k - 1), 0.01 * k + t, 1e-9) << "zone " << k;
        EXPECT_NEAR(reader.GetValue(n), 0.01 * (n + 1) / 2.0 + t, 0.5e-4);
    }
    reader.NextRow();
    EXPECT_EQ(reader.state(), TimeSeriesReader::kExhausted);
}

}  // namespace

namespace {

// One step in which cell (row, col) of the fixture holds `bad`.
void step_with(Statistic& s, ZoneFixture& f, int badRow, int badCol, double bad, long hour) {
    s.stat->ResetSums();
    for (int r = 1; r <= ZoneFixture::kRows; ++r)
        for (int c = 1; c <= ZoneFixture::kCols; ++c)
            if (f.zoneOf[r][c] > 0)
                s.stat->AddValue(r, c, f.zoneOf[r][c], r == badRow && c == badCol ? bad : ZoneFixture::value(r, c, 1),
                                 1.0);
    s.stat->StoreStep(2001, 3, 4, hour, 0);
}

}  // namespace

// A NaN or an infinity in any cell stops the step with 199 naming the
// quantity, the module, the cell and the date; the row is not stored, and a
// failing run writes only the rows of the steps it marked finished.
TEST(ZonalStatistic, NonFiniteCellStopsTheStepAndFailedRunsKeepFinishedRows) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    for (double bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        ZonalLogCapture capture;
        ZoneFixture f;
        auto table = make_statistic_table();
        Statistic s(capture.log, table, f, 2001, 3, capture.dir.file("stat.txt"));
        s.stat->WriteHeader("snow_storage", "snow_model", table.data(), kStatisticTableUsable);
        step_with(s, f, 0, 0, 0.0, 1);
        zonalstatistic::MarkFinishedSteps();
        step_with(s, f, 0, 0, 0.0, 2);  // stored, not yet marked finished
        int code = 0;
        try {
            // Zone 3's cells (2, 4) and (3, 3): the first in row order is named, whatever the order of the adds.
            s.stat->ResetSums();
            s.stat->AddValue(3, 3, 3, bad, 1.0);
            s.stat->AddValue(2, 4, 3, bad, 1.0);
            s.stat->StoreStep(2001, 3, 4, 3, 0);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 199);
        EXPECT_NE(capture.text().find("the module snow_model computed a non-finite value"), std::string::npos)
            << capture.text();
        EXPECT_NE(capture.text().find("of \"snow_storage\" in the cell at row 2, column 4 on 4.3.2001 03:00"),
                  std::string::npos)
            << capture.text();
        EXPECT_EQ(s.stat->rowCount(), 2u);
        zonalstatistic::WriteFinishedRows();
        const auto lines = zonal_lines_of(testsupport::read_file(s.path));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(fields_of(lines[3])[3], 1.0) << "the row of hour 1";
    }
}
