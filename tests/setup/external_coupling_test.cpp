/*
 * Exercises the external-coupling part of the set-up object: reading the [ExternalCoupling]
 * section, binding the named grids and zonal statistics, accumulating and writing exchange grids
 * and statistics files, and reading the partner's grids. Each fixture extends the one before it.
 * Coupling loads section text, and CouplingBound registers three zero grids and two statistic
 * entries and then binds them. CouplingExchange adds a region grid and moves into the temp folder,
 * while CouplingRead places partner files and a semaphore in an input folder. Failures are checked
 * as a thrown int code together with a console message, and the name helpers are called directly.
 */
#include "setup/external_coupling.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>

#include "tests/setup/tiny_model.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;
using tiny::Cells;
using tiny::N;

// The valid section, read line by line: mode, semaphore file, wait interval, coupling letter,
// partner step, then the read entries (file, entity, fill code, rename code), the write entries
// (file, entity, write code), the statistic entries, and the inform semaphore name and content.
// Each count precedes its entries. Words after the needed ones are skipped, so the trailing
// comments here must not disturb the values.
const std::string kSection =
    "[ExternalCoupling]\n"
    "1 # Coupling mode\n"
    "partner.sem # name of the semaphore file\n"
    "50 # wait interval\n"
    "D coupling letter\n"
    "1440 # the partner's time step\n"
    "2 # grids to read\n"
    "gw.asc GWTableExtern 1 1\n"
    "soil.asc soil_storage 0 0 # rest of the line\n"
    "4 # grids to write\n"
    "out/recharge.asc recharge Mean # one entry per line, comments behind\n"
    "sum.asc recharge Sum\n"
    "out/total.asc recharge SumTotal_DM\n"
    "now.asc soil_storage current\n"
    "2 # statistics to write\n"
    "stat1.txt recharge_in_mm Sum # statistics too\n"
    "stat2.txt runoff Mean\n"
    "inform.sem # informing the partner\n"
    "Command=Continue; and more words\n";

class Coupling : public ::testing::Test {
public:
    tiny::TinyModel m;
    // Bound during construction, so m must be declared before this member; declaring it after
    // would bind to an unconstructed model.
    defaultini& setup = *m.setup;

    // Reads the section as load step 22 does; the thrown code, 0 when it went through.
    int Load(const std::string& text) {
        // The coupling section follows another section, so the reader has to search for its header
        // rather than start at the top of the file.
        m.Control("[model_time]\n0\n" + text);
        int code = 0;
        try {
            // Errors arrive as thrown ints; a zero result means nothing was thrown, not that
            // coupling is on.
            setup.GetCouplingParameters();
        } catch (int c) {
            code = c;
        }
        return code;
    }
};

TEST_F(Coupling, ReadsTheSection) {
    ASSERT_EQ(Load(kSection), 0) << m.console.str();
    EXPECT_TRUE(setup.IsCouplingActive());
    EXPECT_EQ(setup.GetSemaphoreFileName(), "partner.sem");
    EXPECT_EQ(setup.GetWaitInterval(), 50);
    EXPECT_EQ(setup.GetGridCouplingMode(), 'D');
    EXPECT_EQ(setup.GetExternalTimeStep(), 1440);
    EXPECT_EQ(setup.GetInformSemaphoreFileName(), "inform.sem");
    EXPECT_EQ(setup.GetInformSemaphoreContent(), "Command=Continue;");  // one word only
    // The first read entry names GWTableExtern; without read entries (mode 0) this reports false.
    EXPECT_TRUE(setup.HasExternalGroundwaterTable());

    ASSERT_EQ(setup.externalReadGrids.size(), 2u);
    EXPECT_EQ(setup.externalReadGrids[0].fileName, "gw.asc");
    EXPECT_EQ(setup.externalReadGrids[0].entity, "GWTableExtern");
    EXPECT_EQ(setup.externalReadGrids[0].fillCode, 1);
    EXPECT_EQ(setup.externalReadGrids[0].renameCode, 1);
    EXPECT_EQ(setup.externalReadGrids[1].entity, "soil_storage");
    EXPECT_EQ(setup.externalReadGrids[1].renameCode, 0);

    ASSERT_EQ(setup.exchangeGrids.size(), 4u);
    EXPECT_EQ(setup.exchangeGrids[2].fileName, "out/total.asc");
    EXPECT_EQ(setup.exchangeGrids[2].writeCode, "SumTotal_DM");
    // Accumulators: 0 in the zone grid, nodata outside; none for the current grid.
    const Cells start{0, 0, 0, N, 0, N, 0, 0, N, 0, 0, N};
    // Entries 0 to 2 use Mean, Sum and SumTotal_DM and get an accumulator; the "current" entry at
    // index 3 needs none.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(setup.exchangeGrids[static_cast<size_t>(i)].accumulation, nullptr);
        EXPECT_EQ(m.Values(setup.exchangeGrids[static_cast<size_t>(i)].accumulation), start);
    }
    EXPECT_EQ(setup.exchangeGrids[3].accumulation, nullptr);

    ASSERT_EQ(setup.exchangeStatistics.size(), 2u);
    EXPECT_EQ(setup.exchangeStatistics[1].fileName, "stat2.txt");
    EXPECT_EQ(setup.exchangeStatistics[1].entity, "runoff");
    EXPECT_EQ(setup.exchangeStatistics[1].writeCode, "Mean");
}

TEST_F(Coupling, EntriesMaySpanLines) {
    ASSERT_EQ(Load("[ExternalCoupling]\n2\ns\n100\nI\n60\n2\ngw.asc\tGWTableExtern\n1 2 b.asc\n"
                   "soil_storage 0 0 end of entries\n0\n0\ninform\ngo\n"),
              0)
        << m.console.str();
    EXPECT_FALSE(setup.IsCouplingActive());  // mode 2 reads everything but stays off
    ASSERT_EQ(setup.externalReadGrids.size(), 2u);
    EXPECT_EQ(setup.externalReadGrids[0].renameCode, 2);
    EXPECT_EQ(setup.externalReadGrids[1].fileName, "b.asc");
    EXPECT_EQ(setup.GetInformSemaphoreContent(), "go");
}

TEST_F(Coupling, OffWithoutSectionOrWithModeZero) {
    for (const char* text : {"[other]\n1\n", "[ExternalCoupling]\n0\nnothing more is read\n"}) {
        ASSERT_EQ(Load(text), 0) << m.console.str();
        EXPECT_FALSE(setup.IsCouplingActive());
        // These are the defaults when nothing is read: wait interval 100 and letter 'I'.
        EXPECT_EQ(setup.GetWaitInterval(), 100);
        EXPECT_EQ(setup.GetGridCouplingMode(), 'I');
        EXPECT_TRUE(setup.externalReadGrids.empty());
        EXPECT_FALSE(setup.HasExternalGroundwaterTable());
    }
}

// One failure case: the first occurrence of from in kSection becomes to, and the load must throw
// code and log message.
struct SectionFailure {
    const char* name;
    std::string from, to;  // replaced in the good section
    int code;
    std::string message;
};
void PrintTo(const SectionFailure& c, std::ostream* os) { *os << c.name; }

class CouplingSection : public Coupling, public ::testing::WithParamInterface<SectionFailure> {};

TEST_P(CouplingSection, Fails) {
    const SectionFailure& c = GetParam();
    std::string text = kSection;
    // Only the first match is replaced, so each from must occur in the good section.
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    EXPECT_EQ(Load(text), c.code);
    EXPECT_TRUE(m.Logged(c.message)) << m.console.str();
}

const std::string kPossibleReason =
    "defaults\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Code 10 covers a bad letter or a malformed entry; code 17 covers a count, wait interval or
// inform text that cannot be read. The letter must open its line, because a leading blank fails.
// The two "Short" cases cut the text from the last entry to the end, so that entry lacks its final
// words.
INSTANTIATE_TEST_SUITE_P(
    Coupling, CouplingSection,
    ::testing::Values(
        SectionFailure{"LetterAfterABlank", "D coupling", " D coupling", 10,
                       "-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for external "
                       "gw table grid " + kPossibleReason},
        SectionFailure{"OtherLetter", "D coupling", "W coupling", 10, "error reading Coupling Mode"},
        SectionFailure{"EmptyLetterLine", "D coupling letter\n", "\n", 10, "error reading Coupling Mode"},
        SectionFailure{"ReadEntryWithoutCodes", "soil.asc soil_storage 0 0", "soil.asc soil_storage zero 0", 10,
                       "error reading external (read) grid name/entity/fill code/rename code " + kPossibleReason},
        SectionFailure{"NegativeReadCount", "2 # grids to read", "-2", 10, "error reading external (read) grid"},
        SectionFailure{"WriteEntryShort", "now.asc soil_storage current\n2 # statistics to write\nstat1.txt "
                       "recharge_in_mm Sum # statistics too\nstat2.txt runoff Mean\ninform.sem # informing the partner\n"
                       "Command=Continue; and more words\n", "now.asc", 10,
                       "error reading external (write) grid name/entity/Writecode" + kPossibleReason},
        SectionFailure{"StatisticEntryShort", "stat2.txt runoff Mean\ninform.sem # informing the partner\n"
                       "Command=Continue; and more words\n", "stat2.txt runoff", 10,
                       "error reading external (write) Statfile name/entity/writecode"},
        SectionFailure{"CountNotANumber", "4 # grids to write", "four", 17,
                       "error in control file, number external grids (to write); defaults"},
        SectionFailure{"WaitIntervalNotANumber", "50 # wait", "soon", 17, "wait interval for scanning for external grids"},
        SectionFailure{"NoInformText", "Command=Continue; and more words\n", "", 17,
                       "semaphore Content for informing the external model "}),
    [](const ::testing::TestParamInfo<SectionFailure>& info) { return std::string(info.param.name); });

// A control file that cannot be opened throws 14 and logs its path. The first call checks the
// thrown type and the second call checks the value.
TEST_F(Coupling, MissingControlFile) {
    setup.controlFilePath = m.dir.file("none.intern");
    EXPECT_THROW(setup.GetCouplingParameters(), int);
    EXPECT_TRUE(m.Logged("error opening " + m.dir.file("none.intern")));
    try {
        setup.GetCouplingParameters();
    } catch (int code) {
        EXPECT_EQ(code, 14);
    }
}

TEST(CouplingNames, EndOfPeriodCopies) {
    // The prefix goes in front of the base name after the last '/'. The year is padded to four
    // digits (987 becomes 0987) and month and day to two. Month copies drop the day, and year
    // copies drop the month as well.
    EXPECT_EQ(end_of_period_name("out/gw.asc", 'M', 2005, 3, 4), "out/SumTotal_EndOf_Month_2005_03_gw.asc");
    EXPECT_EQ(end_of_period_name("gw.asc", 'D', 2005, 3, 4), "SumTotal_EndOf_Day_2005_03_04_gw.asc");
    EXPECT_EQ(end_of_period_name("/a/b/gw", 'Y', 987, 12, 31), "/a/b/SumTotal_EndOf_Year_0987_gw");
    // Names of 3001 characters come back whole, with no cut.
    const std::string longName = std::string(1500, 'x') + "/" + std::string(1500, 'y');
    EXPECT_EQ(end_of_period_name(longName, 'D', 2005, 3, 4),
              std::string(1500, 'x') + "/SumTotal_EndOf_Day_2005_03_04_" + std::string(1500, 'y'));
    EXPECT_EQ(exchange_mode("Mean"), ExchangeMode::Mean);
    EXPECT_EQ(exchange_mode("Sum"), ExchangeMode::Sum);
    EXPECT_EQ(exchange_mode("SumTotal"), ExchangeMode::SumTotal);
    // Any code that starts with SumTotal maps to SumTotal. Mean and Sum must match exactly and
    // with the same case, otherwise the mode is Current.
    EXPECT_EQ(exchange_mode("SumTotal_DMY"), ExchangeMode::SumTotal);
    EXPECT_EQ(exchange_mode("mean"), ExchangeMode::Current);
    EXPECT_EQ(exchange_mode("Sums"), ExchangeMode::Current);
}

TEST(CouplingNames, RenameNeverReplaces) {
    testsupport::TempDir dir;
    write_file(dir.file("a"), "first");
    write_file(dir.file("b"), "kept");
    write_file(dir.file("b_1"), "kept too");
    // When the target exists, _1, _2 and so on are tried until a free name is found. The path used
    // is returned, and the occupied files keep their content.
    EXPECT_EQ(rename_without_replacing(dir.file("a"), dir.file("b")), dir.file("b_2"));
    EXPECT_EQ(read_file(dir.file("b")), "kept");
    EXPECT_EQ(read_file(dir.file("b_1")), "kept too");
    EXPECT_EQ(read_file(dir.file("b_2")), "first");
    EXPECT_FALSE(file_exists(dir.file("a")));
    write_file(dir.file("c"), "second");
    EXPECT_EQ(rename_without_replacing(dir.file("c"), dir.file("d")), dir.file("d"));
    // A source that does not exist yields an empty string.
    EXPECT_EQ(rename_without_replacing(dir.file("missing"), dir.file("e")), "");
}

// ------------------------------------------------------------ binding

// A statistic of two zones as a zonalstatistic publishes it.
struct Statistic {
    std::string name;
    // Values 8 and 12 in columns 1 and 2 give an average of 0.25*8 + 0.75*12 = 11.
    std::vector<double> values{0, 0, 0, 0};  // columns 1, 2, then the total
    std::vector<double> accumulated{0, 0, 0, 0};
    // Area fractions of the two zones weight the average line of the statistics file.
    std::vector<double> fractions{0, 0.25, 0.75, 0};
    // These codes open each zone line of the statistics file, as in "11\t8".
    std::vector<std::uint64_t> codes{0, 11, 12, 0};
    // The entry points into this object's vectors and name, so it is rebuilt after those change.
    // columnEnd 3 publishes columns 1 and 2, and columnEnd 1 publishes none.
    StatisticTableEntry Entry(long columnEnd = 3) {
        StatisticTableEntry e;
        e.columnEnd = columnEnd;
        e.values = values.data();
        e.accumulated = accumulated.data();
        e.areaFractions = fractions.data();
        e.codes = codes.data();
        e.name = name.c_str();
        return e;
    }
};

class CouplingBound : public Coupling {
public:
    // Each grid added here is registered under its name, so the binding can find it by that name.
    double** gw = m.Add("GWTableExtern", Cells(12, 0));
    double** soil = m.Add("soil_storage", Cells(12, 0));
    double** recharge = m.Add("recharge", Cells(12, 0));
    Statistic runoff{"runoff_submodel:routing"};
    Statistic rechargeStatistic{"recharge in mm_submodel:unsatzon_model"};

    void SetUp() override {
        // The zone count appears in the header of every statistics file, for example "; 2 zones".
        setup.zoneCount = 2;
        // Registered in the reverse order of the list.
        m.statistics[0] = runoff.Entry();
        m.statistics[1] = rechargeStatistic.Entry();
    }
    // Binds every read grid, exchange grid and statistic by name against the table's usable
    // entries, and returns the thrown code or 0.
    int Bind() {
        try {
            setup.BindExchangeStatistics(m.statistics.data(), kStatisticTableUsable);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

TEST_F(CouplingBound, BindsGridsAndStatisticsByName) {
    ASSERT_EQ(Load(kSection), 0);
    ASSERT_EQ(Bind(), 0) << m.console.str();
    EXPECT_EQ(setup.externalReadGrids[0].grid, gw);
    EXPECT_EQ(setup.externalReadGrids[1].grid, soil);
    EXPECT_EQ(setup.exchangeGrids[0].grid, recharge);
    EXPECT_EQ(setup.exchangeGrids[3].grid, soil);
    // The entity recharge_in_mm binds to the entry whose name has blanks, "recharge in mm_...".
    EXPECT_EQ(setup.exchangeStatistics[0].bound.values, rechargeStatistic.values.data());
    EXPECT_EQ(setup.exchangeStatistics[1].bound.values, runoff.values.data());
    // The name matching works without rewriting the blanks in the table entry.
    EXPECT_STREQ(m.statistics[1].name, "recharge in mm_submodel:unsatzon_model");  // the table stays as it was
}

// A part of the name is enough: both "recharge" and "n_mm_sub" find the recharge entry, with its
// blanks compared as underscores.
TEST_F(CouplingBound, PartOfAStatisticNameIsEnough) {
    ASSERT_EQ(Load("[ExternalCoupling]\n1\ns\n1\nI\n60\n0\n0\n2\na.txt recharge Sum\nb.txt n_mm_sub other\ni\nc\n"), 0);
    ASSERT_EQ(Bind(), 0) << m.console.str();
    EXPECT_EQ(setup.exchangeStatistics[0].bound.values, rechargeStatistic.values.data());
    EXPECT_EQ(setup.exchangeStatistics[1].bound.values, rechargeStatistic.values.data());
}

struct BindFailure {
    const char* name;
    std::string from, to;
    int code;
    std::string message;
};
void PrintTo(const BindFailure& c, std::ostream* os) { *os << c.name; }

class CouplingBindFailure : public CouplingBound, public ::testing::WithParamInterface<BindFailure> {};

TEST_P(CouplingBindFailure, Fails) {
    const BindFailure& c = GetParam();
    std::string text = kSection;
    text.replace(text.find(c.from), c.from.size(), c.to);
    ASSERT_EQ(Load(text), 0);
    EXPECT_EQ(Bind(), c.code);
    EXPECT_TRUE(m.Logged(c.message)) << m.console.str();
}

// A read grid that is not found throws 1003, a write grid 1004, and a statistic 1005. Matching is
// case sensitive in all three.
INSTANTIATE_TEST_SUITE_P(
    Coupling, CouplingBindFailure,
    ::testing::Values(
        BindFailure{"ReadGrid", "soil.asc soil_storage", "soil.asc Soil_storage", 1003,
                    "-----------------error------------\nerror looking for internal grid to read from soil.asc, with "
                    "internal name \"Soil_storage\"\npossible reason: internal name of the grid is wrong (case "
                    "sensitive!)"},
        BindFailure{"WriteGrid", "sum.asc recharge Sum", "sum.asc rain Sum", 1004,
                    "error looking for internal grid to write to sum.asc with internal name \"rain\"\npossible "
                    "reason: internal name of the grid is wrong (case sensitive!)"},
        BindFailure{"Statistic", "stat2.txt runoff", "stat2.txt Runoff", 1005,
                    "error looking for zonal statistic with internal name \"Runoff\"\npossible reason: name of the "
                    "statistic entity is wrong (case sensitive!)"}),
    [](const ::testing::TestParamInfo<BindFailure>& info) { return std::string(info.param.name); });

// A default entry at index 0 ends the scan, so the recharge entry at index 1 is never reached and
// binding fails with 1005.
TEST_F(CouplingBound, StatisticsAfterAFreeEntryAreNotSeen) {
    m.statistics[0] = StatisticTableEntry{};
    ASSERT_EQ(Load(kSection), 0);
    EXPECT_EQ(Bind(), 1005);
}

TEST_F(CouplingBound, WriteGridWithFewerRowsIsRefused) {
    // This grid holds rows 1 to 2 only, while the model has three rows.
    double** shortGrid = setup.matrix(1, 2, 1, tiny::kCols, 2);
    // The index is taken before the count is raised, in the same order as the model's Add.
    setup.RegisterGrid(setup.standardGridCount + 3, "short.asc", shortGrid, nullptr, 0, "short", 0, 1, 2);
    ++setup.standardGridCount;
    ASSERT_EQ(Load("[ExternalCoupling]\n1\ns\n1\nI\n60\n0\n1\nx.asc short Mean\n0\ni\nc\n"), 0);
    EXPECT_EQ(Bind(), 1004);
    EXPECT_TRUE(m.Logged("the grid holds rows 1 to 2 only, the exchange needs rows 1 to 3")) << m.console.str();
}

// ------------------------------------------------------------ exchange grids

class CouplingExchange : public CouplingBound {
public:
    // Cell value is value + 10*r + c, so step 1 puts 24 in row 2, column 3.
    void Step(double value) {
        for (int r = 1; r <= tiny::kRows; ++r)
            for (int c = 1; c <= tiny::kCols; ++c) recharge[r][c] = value + r * 10 + c;
    }
    // The expected grid: f of the cell value where the exchange covers the cell.
    static Cells Expect(const std::function<double(int, int)>& f) {
        // Expect gives nodata where the zone grid is N and at row 2, column 4. That cell is in
        // zone 2 but marked 1 in MPIRegions, so this process leaves it alone.
        const Cells zone{1, 1, 1, N, 1, N, 2, 2, N, 2, 2, N};
        Cells cells;
        for (int r = 1; r <= tiny::kRows; ++r)
            for (int c = 1; c <= tiny::kCols; ++c)
                cells.push_back(zone[static_cast<size_t>((r - 1) * 4 + c - 1)] == N || (r == 2 && c == 4) ? N
                                                                                                           : f(r, c));
        return cells;
    }
    void SetUp() override {
        CouplingBound::SetUp();
        // The cell in row 2, column 4 belongs to another process.
        setup.mpiRegions = m.Add("MPIRegions", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
        ASSERT_EQ(Load(kSection), 0);
        ASSERT_EQ(Bind(), 0);
        // Statistics files have relative names. Working in the temp folder keeps them there, and
        // TearDown returns to the previous folder.
        chdir_.emplace(m.dir.path());
    }
    // Statistics files are written where the names say: in the test folder.
    std::optional<testsupport::WorkingFolder> chdir_;
    void TearDown() override { chdir_.reset(); }
};

// Steps 1, 2 and 3 are accumulated, and step 6 arrives with the write. The mean is (1+2+3+6)/4 = 3
// and the sum is 4*cell + 12. The total adds only the grid at the interval end, giving cell + 6.
TEST_F(CouplingExchange, MeanSumAndTotalsOverIntervals) {
    // Interval 1: four steps, three accumulated and one written.
    for (double v : {1.0, 2.0, 3.0}) {
        Step(v);
        setup.AccumulateExchangeGrids();
    }
    Step(6.0);
    // The arguments are hour 6, day 4, month 3 and year 2005. The copies follow the trailing
    // flags, not the date: March 4 receives a month copy because its flag is set.
    setup.WriteExchangeGrids(6, 4, 3, 2005, true, true, true, true);
    const auto cell = [](int r, int c) { return r * 10.0 + c; };
    EXPECT_EQ(m.setup->Find("out/recharge.asc")->cells, Expect([&](int r, int c) { return cell(r, c) + 3.0; }));
    EXPECT_EQ(m.setup->Find("sum.asc")->cells, Expect([&](int r, int c) { return 4 * cell(r, c) + 12.0; }));
    // A running total adds the internal grid only at interval ends.
    EXPECT_EQ(m.setup->Find("out/total.asc")->cells, Expect([&](int r, int c) { return cell(r, c) + 6.0; }));
    EXPECT_EQ(m.setup->Find("now.asc")->cells, m.Values(soil));
    EXPECT_EQ(setup.exchangeStepCount, 0);
    // SumTotal_DM: copies for the day and the month, none for the year.
    EXPECT_NE(m.setup->Find("out/SumTotal_EndOf_Day_2005_03_04_total.asc"), nullptr);
    EXPECT_NE(m.setup->Find("out/SumTotal_EndOf_Month_2005_03_total.asc"), nullptr);
    // Six writes: four exchange grids plus the day and month copies of the total.
    EXPECT_EQ(m.setup->written.size(), 6u);

    // Interval 2 starts from 0 for the mean and the sum, not for the total.
    m.setup->written.clear();
    Step(10.0);
    setup.AccumulateExchangeGrids();
    Step(20.0);
    setup.WriteExchangeGrids(7, 4, 3, 2005, true, false, false, false);
    // Mean is (10+20)/2 = 15 and sum is 2*cell + 30. The total keeps cell + 6 and adds cell + 20,
    // giving 2*cell + 26.
    EXPECT_EQ(m.setup->Find("out/recharge.asc")->cells, Expect([&](int r, int c) { return cell(r, c) + 15.0; }));
    EXPECT_EQ(m.setup->Find("sum.asc")->cells, Expect([&](int r, int c) { return 2 * cell(r, c) + 30.0; }));
    EXPECT_EQ(m.setup->Find("out/total.asc")->cells, Expect([&](int r, int c) { return 2 * cell(r, c) + 26.0; }));
    EXPECT_EQ(m.setup->written.size(), 4u);  // no period ended
}

// Only the letters after SumTotal_ choose copies: DMY writes day, month and year, while MY skips
// the day.
TEST_F(CouplingExchange, YearCopyOnlyForItsCodes) {
    setup.exchangeGrids[2].writeCode = "SumTotal_DMY";
    setup.exchangeGrids[1].writeCode = "SumTotal_MY";
    setup.WriteExchangeGrids(24, 31, 12, 2005, true, true, true, true);
    EXPECT_NE(m.setup->Find("out/SumTotal_EndOf_Day_2005_12_31_total.asc"), nullptr);
    EXPECT_NE(m.setup->Find("out/SumTotal_EndOf_Month_2005_12_total.asc"), nullptr);
    EXPECT_NE(m.setup->Find("out/SumTotal_EndOf_Year_2005_total.asc"), nullptr);
    EXPECT_EQ(m.setup->Find("SumTotal_EndOf_Day_2005_12_31_sum.asc"), nullptr);
    EXPECT_NE(m.setup->Find("SumTotal_EndOf_Month_2005_12_sum.asc"), nullptr);
    EXPECT_NE(m.setup->Find("SumTotal_EndOf_Year_2005_sum.asc"), nullptr);
}

struct StatisticCase {
    const char* name;
    const char* code;
    const char* first;   // file text of the first interval (two steps)
    const char* second;  // of the second interval (one step)
};
void PrintTo(const StatisticCase& c, std::ostream* os) { *os << c.name; }

class ExchangeStatisticFile : public CouplingExchange, public ::testing::WithParamInterface<StatisticCase> {};

// The accumulated values are 2 and 4, and the written values are 6 and 8. Sum gives 8 and 12 and
// mean gives 4 and 6. One further step gives 6 and 8, except that SumTotal carries on to 14 and
// 20.
TEST_P(ExchangeStatisticFile, Values) {
    const StatisticCase& c = GetParam();
    setup.exchangeStatistics[0].writeCode = c.code;
    rechargeStatistic.values = {0, 2, 4, 9};
    m.statistics[1] = rechargeStatistic.Entry();
    // The bound entry is replaced because the values vector was given new content.
    setup.exchangeStatistics[0].bound = m.statistics[1];
    setup.AccumulateExchangeGrids();
    rechargeStatistic.values[1] = 6;
    rechargeStatistic.values[2] = 8;
    setup.WriteExchangeGrids(6, 4, 3, 2005, true, true, true, true);
    const std::string head = "date: 2005-03-04\nhour: 06h\nrecharge in mm_submodel:unsatzon_model; 2 zones\n";
    EXPECT_EQ(read_file(m.dir.file("stat1.txt")), head + c.first);
    // Each write replaces the file, so only the second interval remains.
    setup.WriteExchangeGrids(9, 5, 3, 2005, true, true, false, false);
    EXPECT_EQ(read_file(m.dir.file("stat1.txt")),
              "date: 2005-03-05\nhour: 09h\nrecharge in mm_submodel:unsatzon_model; 2 zones\n" + std::string(c.second));
}

INSTANTIATE_TEST_SUITE_P(
    Coupling, ExchangeStatisticFile,
    ::testing::Values(StatisticCase{"Sum", "Sum", "11\t8\n12\t12\naverage\t11\n", "11\t6\n12\t8\naverage\t7.5\n"},
                      StatisticCase{"Mean", "Mean", "11\t4\n12\t6\naverage\t5.5\n", "11\t6\n12\t8\naverage\t7.5\n"},
                      StatisticCase{"SumTotal", "SumTotal_Y", "11\t8\n12\t12\naverage\t11\n",
                                    "11\t14\n12\t20\naverage\t18.5\n"},
                      StatisticCase{"Current", "now", "11\t6\n12\t8\naverage\t7.5\n", "11\t6\n12\t8\naverage\t7.5\n"}),
    [](const ::testing::TestParamInfo<StatisticCase>& info) { return std::string(info.param.name); });

// A 160-character name is cut to 150 with "..." added. An entry with columnEnd 1 writes only its
// average, 0.
TEST_F(CouplingExchange, StatisticFileEdgeCases) {
    // A long name is cut; a statistic without columns has only its average.
    rechargeStatistic.name = std::string(160, 'r');
    setup.exchangeStatistics[0].bound = rechargeStatistic.Entry(1);
    setup.exchangeStatistics[1].fileName = "missing/folder/stat2.txt";
    setup.WriteExchangeGrids(6, 4, 3, 2005, true, true, true, true);
    EXPECT_EQ(read_file(m.dir.file("stat1.txt")),
              "date: 2005-03-04\nhour: 06h\n" + std::string(150, 'r') + "...; 2 zones\naverage\t0\n");
    // A statistics file that cannot be opened is logged, and also added to diag.xml at level 2.
    // The step count is still reset.
    EXPECT_TRUE(m.Logged("exchange statistics file missing/folder/stat2.txt cannot be opened")) << m.console.str();
    EXPECT_NE(read_file(m.dir.file("diag.xml"))
                  .find("<line level=\"2\" description= \"exchange statistics file missing/folder/stat2.txt"),
              std::string::npos);
    EXPECT_EQ(setup.exchangeStepCount, 0);
}

// ------------------------------------------------------------ partner's grids

class CouplingRead : public CouplingBound {
public:
    // The trailing slash lets file names be appended directly.
    std::string folder = m.dir.path() + "/in/";
    void SetUp() override {
        CouplingBound::SetUp();
        // The temp folder is new, so creating "in" must succeed.
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        // Points into folder's buffer. TearDown clears it so the set-up object keeps no pointer
        // into this fixture.
        setup.initialStateDirectory = folder.c_str();
        m.setup->readHook = [](const std::string&, double** grid) { grid[1][1] = 42.0; };
        ASSERT_EQ(Load(kSection), 0);
        ASSERT_EQ(Bind(), 0);
        write_file(folder + "gw.asc", "partner grid");
        write_file(folder + "soil.asc", "partner grid");
        setup.semaphoreFileName = m.dir.file("partner.sem");
        // The partner's semaphore must exist for a read to succeed, and it is deleted afterwards.
        write_file(setup.semaphoreFileName, "Command=Continue;");
    }
    void TearDown() override { setup.initialStateDirectory = nullptr; }
    int Read() {
        try {
            // The date and hour 2005-03-04 06 reappear in the renamed file name.
            return setup.ReadExternalGrids(2005, 3, 4, 6);
        } catch (int code) {
            return code;
        }
    }
    // Lists the input folder, leaving out "." and "..".
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        DIR* d = opendir(folder.c_str());
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        return names;
    }
};

// Rename code 1 renames gw.asc with the date, hour and a number appended, and code 0 deletes
// soil.asc.
TEST_F(CouplingRead, ReadsRenamesAndDeletesOnePath) {
    ASSERT_EQ(Read(), 0) << m.console.str();
    // The path is resolved once and read as it is: no second directory in front.
    EXPECT_EQ(m.setup->readPaths, (std::vector<std::string>{folder + "gw.asc", folder + "soil.asc"}));
    EXPECT_EQ(m.setup->directoryWhileReading, (std::vector<const char*>{nullptr, nullptr}));
    EXPECT_EQ(setup.initialStateDirectory, folder.c_str());
    EXPECT_EQ(gw[1][1], 42.0);
    EXPECT_EQ(soil[1][1], 42.0);
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u);  // soil.asc deleted, gw.asc renamed
    EXPECT_TRUE(std::regex_match(files[0], std::regex("gw\\.asc_2005_03_04_06_[0-9]+"))) << files[0];
    EXPECT_FALSE(file_exists(setup.semaphoreFileName));
}

// Rename codes other than 0 and 1 leave the partner files in place.
TEST_F(CouplingRead, OtherRenameCodesLeaveTheFile) {
    setup.externalReadGrids[0].renameCode = 2;
    setup.externalReadGrids[1].renameCode = -1;
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(Files().size(), 2u);
    EXPECT_TRUE(file_exists(folder + "gw.asc"));
}

// When the semaphore cannot be deleted, a second try comes only after the wait interval has
// passed, and the read then fails with 1001.
TEST_F(CouplingRead, SemaphoreDeletedOnceMoreAfterAPause) {
    std::remove(setup.semaphoreFileName.c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(), 1001);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(setup.GetWaitInterval()));
}

struct ReadFailure {
    const char* name;
    std::function<void(CouplingRead&)> arrange;
    int code;
    std::string message;
};
void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.name; }

class CouplingReadFailure : public CouplingRead, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(CouplingReadFailure, Fails) {
    const ReadFailure& c = GetParam();
    c.arrange(*this);
    EXPECT_EQ(Read(), c.code);
    std::string message = c.message;
    // Replaces each "<in>" in the expected message with the input folder path.
    for (size_t at = message.find("<in>"); at != std::string::npos; at = message.find("<in>"))
        message.replace(at, 4, folder);
    EXPECT_TRUE(m.Logged(message)) << m.console.str();
}

// A reader that throws a non-int gives 1001, while an int code passes through unchanged. A rename
// or delete of a missing partner file gives 1002. A missing semaphore, or a bound grid shorter
// than the model, gives 1001.
INSTANTIATE_TEST_SUITE_P(
    Coupling, CouplingReadFailure,
    ::testing::Values(
        ReadFailure{"ReaderThrows",
                    [](CouplingRead& t) {
                        t.m.setup->readHook = [](const std::string&, double**) { throw std::runtime_error("x"); };
                    },
                    1001, "error reading external grid <in>gw.asc"},
        ReadFailure{"ReaderCodePassesThrough",
                    [](CouplingRead& t) {
                        t.m.setup->readHook = [](const std::string&, double**) { throw 21; };
                    },
                    21, ""},  // the reader's own code and entry
        ReadFailure{"RenameFails",
                    [](CouplingRead& t) { std::remove((t.folder + "gw.asc").c_str()); },
                    1002, "error renaming external grid <in>gw.asc nach <in>gw.asc_2005_03_04_06_"},
        ReadFailure{"DeleteFails",
                    [](CouplingRead& t) { std::remove((t.folder + "soil.asc").c_str()); },
                    1002, "error deleting external grid <in>soil.asc"},
        ReadFailure{"SemaphoreMissing",
                    [](CouplingRead& t) { std::remove(t.setup.semaphoreFileName.c_str()); },
                    1001, "error deleting semaphore file "},
        ReadFailure{"BoundGridShorterThanTheModel",
                    [](CouplingRead& t) { t.setup.externalReadGrids[1].lastRow = 2; },
                    1001, "error reading external grid <in>soil.asc: the internal grid \"soil_storage\" holds rows 1 "
                          "to 2, the model grid has rows 1 to 3"}),
    [](const ::testing::TestParamInfo<ReadFailure>& info) { return std::string(info.param.name); });

}  // namespace
