/*
 * Tests the routing statistic through the Routing helper, which builds a routstatistic over five
 * subbasins as channel routing does. Each test runs the same order: construct, WriteHeader (which
 * registers a routed and an observed entry in the statistic table), per-step sums with
 * StoreStepWithObserved, optionally WriteFitStatistics, then Release before the file is read back
 * and compared line by line. The fit test computes its own comparison sums and raw pairs in
 * Comparison and checks every written measure against a Nash-Sutcliffe value recomputed from those
 * pairs. The last test fills the table to check what happens when no entry is free.
 */
#include "gridio/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Keeps the console text so tests can search the log for messages; the diagnostics file goes into
// the temporary folder.
struct LogCapture {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::string text() const { return console.str(); }
};

// std::getline drops the final newline, so "a\nb\n" gives two lines, not three with an empty last
// one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A trailing tab yields no empty last field, so field counts match the columns actually written.
std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

constexpr int kSubbasins = 5;
// Indexed by subbasin code, so slot 0 is unused; 0.123456789 shows header rounding to seven
// decimals (0.1234568).
const double kAreas[kSubbasins + 1] = {0.0, 10.5, 20.25, 30.0, 0.123456789, 5.0};

// The routing model's view: one zone record per subbasin (codes 1 .. 5), its
// area array, and the statistic built as channel routing builds it.
struct Routing {
    // Sized kSubbasins + 1 so zones[k] is subbasin code k; zones[0] stays default.
    std::vector<ZoneRecord> zones;
    // A leading 0 makes the array 1-based; the count passed to routstatistic is
    // listedCodes.size(), which excludes that 0.
    std::vector<int> listed;
    std::string path;
    // -1 until the routstatistic constructor reports; tests expect 0 after a successful setup.
    int error = -1;
    std::unique_ptr<routstatistic> stat;

    Routing(DiagnosticsLog& log, std::vector<StatisticTableEntry>& table, int statcode, int precision,
            const std::string& file, const std::vector<int>& listedCodes = {}, bool minutes = false)
        : zones(kSubbasins + 1), path(file) {
        for (int k = 1; k <= kSubbasins; ++k) zones[k].code = k;
        listed = {0};
        listed.insert(listed.end(), listedCodes.begin(), listedCodes.end());
        // The table, its usable count and the listed array are borrowed by pointer, so table,
        // zones and listed must outlive stat.
        stat = std::make_unique<routstatistic>(error, log, table.data(), kStatisticTableUsable, nullptr, 1, 1,
                                               zones.data(), kAreas, kSubbasins, statcode, precision, path, nullptr,
                                               static_cast<int>(listedCodes.size()), listed.data(), minutes);
    }

    // Returns the observed entry's index (1 when the routed entry is 0), -1 when no observed entry
    // could be registered, 0 when the statcode writes nothing.
    int header(std::vector<StatisticTableEntry>& table) {
        return stat->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", table.data(),
                                 kStatisticTableUsable);
    }

    // Each zone gets one unit of weight and area plus its routed value, so the step's value for
    // subbasin k is routed[k].
    void step(const std::vector<double>& routed, long hour) {
        stat->ResetSums();
        for (int k = 1; k <= kSubbasins; ++k) {
            zones[k].weightSum += 1.0;
            zones[k].areaSum += 1.0;
            zones[k].valueSum += routed[k];
        }
        // Every step is dated 15 July 2001 with minute 0; only the hour varies.
        stat->StoreStepWithObserved(2001, 7, 15, hour, 0);
    }
};

// columnEnd, codes and areas are what both registered entries must hold; areas are the raw kAreas
// values, not normalised.
struct HeaderCase {
    const char* name;
    int statcode;
    std::vector<int> listed;
    bool minutes;
    const char* expected;
    long columnEnd;
    std::vector<std::uint64_t> codes;
    std::vector<double> areas;
};

// Makes gtest print a failing case by its name instead of raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class RoutingHeader : public ::testing::TestWithParam<HeaderCase> {};

// Precision 5 does not shorten the header's area row, which is written with seven decimals.
TEST_P(RoutingHeader, WritesSubbasinColumnsAndRegistersTwoEntries) {
    const HeaderCase& c = GetParam();
    LogCapture capture;
    auto table = make_statistic_table();
    Routing r(capture.log, table, c.statcode, 5, capture.dir.file("q.txt"), c.listed, c.minutes);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.header(table), 1);  // the routed entry is entry 0
    EXPECT_EQ(testsupport::read_file(r.path), c.expected);

    const StatisticTableEntry& routed = table[0];
    const StatisticTableEntry& observed = table[1];
    EXPECT_STREQ(routed.name, "routed discharge [ m3 per sec ] _submodel:routing_model");
    EXPECT_STREQ(observed.name, "observed Runoff");
    EXPECT_EQ(routed.columnEnd, c.columnEnd);
    EXPECT_EQ(observed.columnEnd, c.columnEnd);
    // Both entries share column layout but must own separate value arrays.
    EXPECT_NE(observed.values, routed.values);
    for (size_t k = 0; k < c.codes.size(); ++k) {
        EXPECT_EQ(routed.codes[k + 1], c.codes[k]);
        EXPECT_EQ(observed.codes[k + 1], c.codes[k]);
        EXPECT_DOUBLE_EQ(routed.areaFractions[k + 1], c.areas[k]);
        EXPECT_DOUBLE_EQ(observed.areaFractions[k + 1], c.areas[k]);
    }
    // Exactly two entries are taken; the third stays free.
    EXPECT_TRUE(is_free(table[2]));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RoutingHeader,
    ::testing::Values(HeaderCase{"AllSubbasins",
                                 2001,
                                 {},
                                 false,
                                 "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\t\"4\"\t\"5\"\n"
                                 "routed discharge [ m3 per sec ] _submodel:routing_model\n"
                                 "--\t--\t--\t--\t10.5000000\t20.2500000\t30.0000000\t0.1234568\t5.0000000\n",
                                 5,
                                 {1, 2, 3, 4, 5},
                                 {10.5, 20.25, 30.0, 0.123456789, 5.0}},
                      HeaderCase{"ListedWithMinutes",
                                 5001,
                                 {2, 5},
                                 true,
                                 "YY\tMM\tDD\tHH\tmm\t\"2\"\t\"5\"\n"
                                 "routed discharge [ m3 per sec ] _submodel:routing_model\n"
                                 "--\t--\t--\t--\t--\t20.2500000\t5.0000000\n",
                                 2,
                                 {2, 5},
                                 {20.25, 5.0}},
                      HeaderCase{"NoColumns",
                                 1001,
                                 {},
                                 false,
                                 "YY\tMM\tDD\tHH\n"
                                 "routed discharge [ m3 per sec ] _submodel:routing_model\n"
                                 "--\t--\t--\t--\n",
                                 1,
                                 {},
                                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// rows are the expected data lines after the three header lines; statcode selects aggregation and
// columns.
struct RowCase {
    const char* name;
    int statcode;
    std::vector<int> listed;
    std::vector<std::string> rows;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class RoutingRows : public ::testing::TestWithParam<RowCase> {};

// Subbasin k routes k + hour / 10 in each step.
TEST_P(RoutingRows, HoldSubbasinColumnsWithoutTotal) {
    const RowCase& c = GetParam();
    LogCapture capture;
    auto table = make_statistic_table();
    Routing r(capture.log, table, c.statcode, 2, capture.dir.file("q.txt"), c.listed);
    const int observedIndex = r.header(table);
    for (long hour = 1; hour <= 4; ++hour) {
        std::vector<double> q(kSubbasins + 1);
        for (int k = 1; k <= kSubbasins; ++k) q[k] = k + hour / 10.0;
        // Observed values of 100 + hour are stored each step but must not appear in the rows,
        // which hold routed columns only.
        for (long col = 1; col < table[observedIndex].columnEnd; ++col) table[observedIndex].values[col] = 100.0 + hour;
        r.step(q, hour);
    }
    // The observed record carries the hour of the last stored step.
    EXPECT_EQ(r.stat->observed().hour, 4);
    // The file is read only after Release, which must come first for all rows to be checked.
    r.stat->Release();
    const auto lines = lines_of(testsupport::read_file(r.path));
    ASSERT_EQ(lines.size(), 3 + c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(lines[3 + i], c.rows[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RoutingRows,
    ::testing::Values(
        RowCase{"EveryStep",
                2001,
                {},
                {"2001\t 7\t15\t 1\t1.10\t2.10\t3.10\t4.10\t5.10", "2001\t 7\t15\t 2\t1.20\t2.20\t3.20\t4.20\t5.20",
                 "2001\t 7\t15\t 3\t1.30\t2.30\t3.30\t4.30\t5.30", "2001\t 7\t15\t 4\t1.40\t2.40\t3.40\t4.40\t5.40"}},
        RowCase{"MeanOfTwo",
                2002,
                {},
                {"2001\t 7\t15\t 2\t1.15\t2.15\t3.15\t4.15\t5.15", "2001\t 7\t15\t 4\t1.35\t2.35\t3.35\t4.35\t5.35"}},
        RowCase{"SumOfTwo",
                4002,
                {},
                {"2001\t 7\t15\t 2\t2.30\t4.30\t6.30\t8.30\t10.30", "2001\t 7\t15\t 4\t2.70\t4.70\t6.70\t8.70\t10.70"}},
        RowCase{"Listed", 6002, {2, 5}, {"2001\t 7\t15\t 2\t4.30\t10.30", "2001\t 7\t15\t 4\t4.70\t10.70"}},
        RowCase{"DateOnly", 1002, {}, {"2001\t 7\t15\t 2", "2001\t 7\t15\t 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Comparison sums kept as channel routing keeps them, and the pairs behind them.
struct Comparison {
    // Indexed [shift][subbasin], matching the per-shift pointers that tables() hands to
    // WriteFitStatistics.
    std::vector<std::vector<ComparisonSums>> linear, logarithmic;  // [shift][subbasin]
    std::vector<std::vector<std::vector<std::pair<double, double>>>> linearPairs, logPairs;

    // Routed at step t is paired with observed at t + shift; pairs that run off either end, or
    // whose observed value is not positive, are skipped, and log pairs also need positive routed
    // values.
    Comparison(const std::vector<std::vector<double>>& routed, const std::vector<std::vector<double>>& observed)
        : linear(kFitShiftCount, std::vector<ComparisonSums>(kSubbasins + 1)),
          logarithmic(kFitShiftCount, std::vector<ComparisonSums>(kSubbasins + 1)),
          linearPairs(kFitShiftCount, std::vector<std::vector<std::pair<double, double>>>(kSubbasins + 1)),
          logPairs(kFitShiftCount, std::vector<std::vector<std::pair<double, double>>>(kSubbasins + 1)) {
        const int steps = static_cast<int>(routed.size());
        for (int i = 0; i < kFitShiftCount; ++i) {
            const int shift = i + kFitShiftFirst;
            for (int t = 0; t < steps; ++t) {
                if (t + shift < 0 || t + shift >= steps) continue;
                for (int j = 1; j <= kSubbasins; ++j) {
                    const double r = routed[t][j], o = observed[t + shift][j];
                    if (o <= 0) continue;
                    add(linear[i][j], r, o);
                    linearPairs[i][j].push_back({r, o});
                    if (r > 0) {
                        add(logarithmic[i][j], std::log(r), std::log(o));
                        logPairs[i][j].push_back({std::log(r), std::log(o)});
                    }
                }
            }
        }
    }
    // Counts and sums rise together, so pairCount and observedCount stay equal here.
    static void add(ComparisonSums& s, double r, double o) {
        s.pairCount += 1;
        s.differenceSum += r - o;
        s.differenceSquares += (r - o) * (r - o);
        s.observedCount += 1;
        s.observedSum += o;
        s.observedSquares += o * o;
    }
    // One pointer per shift to that shift's per-subbasin row; valid only while sums lives.
    std::vector<const ComparisonSums*> tables(const std::vector<std::vector<ComparisonSums>>& sums) const {
        std::vector<const ComparisonSums*> t;
        for (const auto& s : sums) t.push_back(s.data());
        return t;
    }
};

// Nash-Sutcliffe efficiency from the pairs, with the mean taken first;
// without the mean error when `centred`. -9999 when it cannot be taken.
double expected_measure(const std::vector<std::pair<double, double>>& pairs, bool centred) {
    const double n = static_cast<double>(pairs.size());
    if (pairs.size() <= 2) return -9999.0;
    double meanO = 0, meanD = 0;
    for (auto [r, o] : pairs) {
        meanO += o / n;
        meanD += (r - o) / n;
    }
    double spreadO = 0, spreadD = 0;
    for (auto [r, o] : pairs) {
        spreadO += (o - meanO) * (o - meanO);
        const double d = centred ? r - o - meanD : r - o;
        spreadD += d * d;
    }
    if (spreadO < 1e-9) return -9999.0;
    return 1.0 - spreadD / spreadO;
}

struct FitCase {
    const char* name;
    int statcode;
    std::vector<int> listed;
    // Field 2 + k of each fit line is subbasin subbasins[k].
    std::vector<int> subbasins;  // those of the fit lines
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class RoutingFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(RoutingFit, FitBlockMatchesMeasuresComputedFromThePairs) {
    const FitCase& c = GetParam();
    // 1: a noisy fit; 2: constant observed 0.7 (its sums leave rounding noise); 3: only two positive observed
    // values; 4: routed equals observed; 5: a constant offset.
    const int steps = 40;
    // Subbasin 3's observed series is positive only at t = 5 and t = 9, so at shift 0 it has two
    // pairs and yields -9999.
    std::vector<std::vector<double>> routed(steps, std::vector<double>(kSubbasins + 1)), observed = routed;
    for (int t = 0; t < steps; ++t) {
        const double wave = 2.0 + std::sin(0.3 * t) + 0.4 * std::cos(1.7 * t);
        observed[t][1] = wave;
        routed[t][1] = 0.9 * wave + 0.15 * std::sin(2.3 * t + 1.0);
        observed[t][2] = 0.7;
        routed[t][2] = 0.7 + 0.01 * t;
        observed[t][3] = (t == 5 || t == 9) ? 1.0 + t : (t % 2 ? 0.0 : -1.0);
        routed[t][3] = 1.0;
        observed[t][4] = routed[t][4] = wave * 3.0;
        observed[t][5] = wave;
        routed[t][5] = wave + 0.5;
    }
    const Comparison comparison(routed, observed);

    LogCapture capture;
    auto table = make_statistic_table();
    Routing r(capture.log, table, c.statcode, 5, capture.dir.file("q.txt"), c.listed);
    r.header(table);
    // Hours wrap at 24 so the 40 steps stay valid hours of one day.
    for (int t = 0; t < steps; ++t) r.step(routed[t], t % 24);
    const auto linear = comparison.tables(comparison.linear);
    const auto logarithmic = comparison.tables(comparison.logarithmic);
    r.stat->WriteFitStatistics(linear.data(), logarithmic.data());
    r.stat->Release();

    const auto lines = lines_of(testsupport::read_file(r.path));
    // Three header lines, 40 data lines, then a dashed line, 21 linear R-square lines, a dashed
    // line, three blocks of 21 lines and a final dashed line; so each block holds one line per
    // shift.
    ASSERT_EQ(lines.size(), 3u + steps + 1 + 21 + 1 + 63 + 1);
    size_t at = 3 + steps;
    const std::string dashes(22, '-');
    EXPECT_EQ(lines[at], dashes);
    EXPECT_EQ(lines[at + 22], dashes);
    EXPECT_EQ(lines.back(), dashes);

    struct Block {
        const char* title;
        const char* zeroTitle;
        bool logarithmic;
        bool centred;
        size_t first;
    };
    // Block starts follow from that layout: at + 1, after the dashed line at + 23, then every 21
    // lines.
    const Block blocks[] = {{"lin. R-square", "LIN. R-SQUARE", false, false, at + 1},
                            {"log. R-square", "LOG. R-SQUARE", true, false, at + 23},
                            {"coeff.var.lin", "COEFF.VAR.LIN", false, true, at + 44},
                            {"coeff.var.log", "COEFF.VAR.LOG", true, true, at + 65}};
    for (const Block& b : blocks) {
        for (int i = 0; i < kFitShiftCount; ++i) {
            const int shift = i + kFitShiftFirst;
            const auto fields = tab_fields(lines[b.first + i]);
            ASSERT_EQ(fields.size(), 2 + c.subbasins.size()) << lines[b.first + i];
            // The shift-0 line carries its title in capitals.
            EXPECT_EQ(fields[0], shift == 0 ? b.zeroTitle : b.title);
            EXPECT_EQ(fields[1], std::to_string(shift));
            for (size_t k = 0; k < c.subbasins.size(); ++k) {
                const int j = c.subbasins[k];
                const auto& pairs = b.logarithmic ? comparison.logPairs[i][j] : comparison.linearPairs[i][j];
                const double expected = expected_measure(pairs, b.centred);
                const std::string& written = fields[2 + k];
                // Every value must show exactly four decimals, so the distance from the point to
                // the end is 5.
                ASSERT_EQ(written.size() - written.find('.'), 5u) << "4 decimals: " << written;
                if (expected == -9999.0)
                    EXPECT_EQ(written, "-9999.0000") << b.title << " " << shift << " subbasin " << j;
                else
                    EXPECT_NEAR(std::stod(written), expected, 0.5e-4 + 1e-9)
                        << b.title << " " << shift << " subbasin " << j;
            }
        }
    }
    // Only this case lists all subbasins in order, so field 2 + k is subbasin k + 1.
    if (c.statcode == 2001) {
        // Shift 0: identical series fit perfectly, an offset is perfect only without its mean.
        const auto r2 = tab_fields(lines[at + 11]);
        const auto cv = tab_fields(lines[at + 44 + 10]);
        EXPECT_EQ(r2[2 + 3], "1.0000");
        EXPECT_LT(std::stod(r2[2 + 4]), 0.9);
        EXPECT_EQ(cv[2 + 4], "1.0000");
        EXPECT_EQ(r2[2 + 1], "-9999.0000");  // constant observed series
        EXPECT_EQ(r2[2 + 2], "-9999.0000");  // two observed values
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RoutingFit,
                         ::testing::Values(FitCase{"AllSubbasins", 2001, {}, {1, 2, 3, 4, 5}},
                                           FitCase{"Listed", 5001, {2, 5}, {2, 5}},
                                           FitCase{"TitlesOnly", 3001, {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoutingStatistic, NashSutcliffeOfAHandSeries) {
    // observed 1 2 3 4, routed 1 2 3 5: NSE = 1 - 1 / 5 = 0.8.
    ComparisonSums s;
    const double r[] = {1, 2, 3, 5}, o[] = {1, 2, 3, 4};
    // Reuses Comparison::add so the sums are laid out as the fit test lays them out.
    for (int t = 0; t < 4; ++t) Comparison::add(s, r[t], o[t]);
    EXPECT_NEAR(fit_r_square(s), 0.8, 1e-12);
    // differences 0 0 0 1: variance 0.25, observed variance 5/3.
    EXPECT_NEAR(fit_variation_measure(s), 1.0 - 0.25 / (5.0 / 3.0), 1e-12);
}

TEST(RoutingStatistic, ObservedEntryWithoutRoomIsNotRegistered) {
    LogCapture capture;
    auto table = make_statistic_table();
    std::vector<double> other(2, 0.0);
    // Gives every usable entry but the last a value array, so only one entry remains free.
    for (int k = 0; k < kStatisticTableUsable - 1; ++k) table[k].values = other.data();
    Routing last(capture.log, table, 2001, 5, capture.dir.file("q.txt"));
    // Entry 199 takes the routed discharge; 200 is beyond the usable count.
    EXPECT_EQ(last.header(table), -1);
    // The routed entry takes the last usable slot; published() exposes its values.
    EXPECT_EQ(table[kStatisticTableUsable - 1].values, last.stat->published().values);
    EXPECT_TRUE(is_free(table[kStatisticTableUsable]));
    EXPECT_NE(capture.text().find("no free entry in the statistic table for the observed discharge"), std::string::npos)
        << capture.text();

    // With the table now full, neither entry is registered and no existing entry is changed.
    Routing none(capture.log, table, 2001, 5, capture.dir.file("q2.txt"));
    EXPECT_EQ(none.header(table), -1);
    for (int k = 0; k < kStatisticTableUsable - 1; ++k) EXPECT_EQ(table[k].values, other.data()) << k;

    // In this case statcode 1000 returns 0 from the header and creates no file.
    Routing off(capture.log, table, 1000, 5, capture.dir.file("q3.txt"));
    EXPECT_EQ(off.header(table), 0);
    EXPECT_FALSE(testsupport::file_exists(off.path));
}

}  // namespace
