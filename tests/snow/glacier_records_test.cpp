// Glacier records: volume-area scaling, elevation bands and the spreading of
// an area change over band cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "snow/glacier.h"

namespace {

// Bahr, Meier & Peckham (1997): V = c A^1.375 with c = 0.034 km3 for A in
// km2, that is 34 km2 m. Exact arithmetic: the tolerance only covers rounding.
constexpr double kBahrScaling = 34.0;
constexpr double kBahrExponent = 1.375;

Glacier bahr_glacier() {
    Glacier g(7, 1, 0, 1, kBahrScaling, kBahrExponent, 100.0);
    return g;
}

}  // namespace

TEST(GlacierRecords, VolumeAreaScalingAndItsInverse) {
    struct Case {
        double area;
        double volume;  // 34 A^1.375, by hand
    } cases[] = {{1.0, 34.0}, {16.0, 34.0 * 45.254834}, {0.25, 34.0 * 0.14865089}, {3.2, 34.0 * 4.9497267}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.area);
        Glacier g = bahr_glacier();
        g.area = k.area;
        EXPECT_NEAR(g.VolumeFromArea(), k.volume, 1e-6 * k.volume);
        g.area = -1.0;
        EXPECT_NEAR(g.AreaFromVolume(), k.area, 1e-12 * k.area);
    }
}

TEST(GlacierRecords, SmallAreasAndVolumesTakeTheMinimum) {
    const double minimum = kBahrScaling * std::pow(0.0543, kBahrExponent);
    Glacier g = bahr_glacier();
    g.area = 0.0;
    EXPECT_DOUBLE_EQ(g.VolumeFromArea(), kBahrScaling * std::pow(0.01, kBahrExponent));
    EXPECT_EQ(g.area, 0.01);

    g.volume = 0.5 * minimum;
    EXPECT_EQ(g.AreaFromVolume(), 0.0543);
    EXPECT_EQ(g.volume, minimum);

    // A volume of exactly 0 starts from the area: a new glacier of 0.3 km2.
    Glacier fresh = bahr_glacier();
    fresh.area = 0.3;
    fresh.AreaFromVolume();
    EXPECT_NEAR(fresh.area, 0.3, 1e-12);
    EXPECT_EQ(fresh.oldArea, 0.3);
    EXPECT_DOUBLE_EQ(fresh.oldVolume, kBahrScaling * std::pow(0.3, kBahrExponent));
    // Without area it takes the minimum.
    Glacier empty = bahr_glacier();
    empty.AreaFromVolume();
    EXPECT_EQ(empty.area, 0.0543);

    // The old state: no volume yet, an old area of 0.01 is below the minimum.
    Glacier old = bahr_glacier();
    old.oldArea = 0.01;
    EXPECT_EQ(old.OldAreaFromOldVolume(), 0.0543);
    EXPECT_EQ(old.oldVolume, minimum);
    old.volume = 1.0;
    old.oldVolume = 34.0;
    EXPECT_NEAR(old.OldAreaFromOldVolume(), 1.0, 1e-12);
}

TEST(GlacierRecords, BandsOfOneCellHaveNoWidth) {
    Glacier g = bahr_glacier();
    g.bandCount = 3;
    g.AddCell(false, 1.0, 2800.0, 10000.0);
    g.AddCell(false, 1.0, 3100.0, 10000.0);  // without range tracking: ignored
    EXPECT_EQ(g.minElevation, 2800.0);
    EXPECT_EQ(g.maxElevation, 2800.0);
    g.BuildBands();
    ASSERT_EQ(g.bands.size(), 3u);
    for (auto& b : g.bands) EXPECT_EQ(b->width, 0.0);
    double f[3] = {0.5, 0.5, 0.5}, code[3] = {7, 7, 7};
    g.AddCellToBand(&f[0], &code[0], 2700.0);
    g.AddCellToBand(&f[1], &code[1], 2800.0);
    g.AddCellToBand(&f[2], &code[2], 2900.0);
    EXPECT_EQ(g.bands[0]->cellCount, 2);
    EXPECT_EQ(g.bands[2]->cellCount, 1);
    EXPECT_EQ(g.bandCellCount, 3);

    Glacier ranged = bahr_glacier();
    ranged.bandCount = 2;
    ranged.AddCell(true, 1.0, 2000.0, 10000.0);
    ranged.AddCell(true, 1.0, 2400.0, 10000.0);
    ranged.BuildBands();
    EXPECT_EQ(ranged.bands[0]->lower, 2000.0);
    EXPECT_EQ(ranged.bands[0]->upper, 2200.0);
    EXPECT_EQ(ranged.bands[1]->upper, 2400.0);
    double h = 1.0, k = 7.0;
    ranged.AddCellToBand(&h, &k, 2200.0);
    EXPECT_EQ(ranged.bands[1]->cellCount, 1);
}

TEST(GlacierRecords, ShrinkingABandEmptiesACellAndPlacesTheRestInASecondPass) {
    ElevationBand band;
    double f[2] = {0.2, 1.0}, code[2] = {3.0, 3.0};
    band.AddCell(&f[0], &code[0]);
    band.AddCell(&f[1], &code[1]);
    EXPECT_NEAR(band.DistributeChange(-0.3), 0.0, 1e-12);
    EXPECT_EQ(f[0], 0.0);
    EXPECT_EQ(code[0], -9999.0);
    EXPECT_NEAR(f[1], 0.6, 1e-12);
}

// Ten cells cannot give 4.4: five passes, the line on the standard error
// stream, and the rest handed back.
TEST(GlacierRecords, ABandThatCannotPlaceItsChangeWritesTheErrorLine) {
    std::vector<double> f = {0.86, 0.93, 0.81, 0.05, 0.02, 0.58, 0.1, 0.09, 0.87, 0.05};
    std::vector<double> code(f.size(), 1.0);
    ElevationBand band;
    for (size_t i = 0; i < f.size(); ++i) band.AddCell(&f[i], &code[i]);
    testing::internal::CaptureStderr();
    const double rest = band.DistributeChange(-0.44);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "error: could not remove or add the required number of cells for the glacier\n");
    EXPECT_NEAR(rest, -0.04, 1e-9);
    for (double v : f) EXPECT_EQ(v, 0.0);

    ElevationBand easy;
    double g = 0.5, c = 1.0;
    easy.AddCell(&g, &c);
    testing::internal::CaptureStderr();
    easy.DistributeChange(0.25);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GlacierRecords, ChangePerCellWeighsTheLowerBandsMore) {
    Glacier g = bahr_glacier();
    g.bandCount = 2;
    g.minElevation = 1000.0;
    g.maxElevation = 2000.0;
    g.BuildBands();
    std::vector<double> f(8, 0.5), code(8, 7.0);
    for (int i = 0; i < 3; ++i) g.AddCellToBand(&f[static_cast<size_t>(i)], &code[static_cast<size_t>(i)], 1200.0);
    for (int i = 3; i < 8; ++i) g.AddCellToBand(&f[static_cast<size_t>(i)], &code[static_cast<size_t>(i)], 1700.0);
    g.cellsToChange = 11.0;
    EXPECT_DOUBLE_EQ(g.ChangePerCell(), 1.0);
    g.extraWeight = 1;
    EXPECT_DOUBLE_EQ(g.ChangePerCell(true, 17.0), 1.0);  // 2*3 + 5 + 1*3*2

    // A direction that is not a number fixes every cell.
    EXPECT_EQ(g.CountChangeableCells(std::nan("")), 0);
    for (auto& b : g.bands)
        for (int flag : b->fixed) EXPECT_EQ(flag, 1);
}

TEST(GlacierRecords, DistributeChangeGivesBandZeroItsExtraShares) {
    Glacier g = bahr_glacier();
    g.bandCount = 2;
    g.extraWeight = 2;
    g.minElevation = 0.0;
    g.maxElevation = 100.0;
    g.BuildBands();
    double low = 0.0, high = 0.0, c1 = 1.0, c2 = 1.0;
    g.AddCellToBand(&low, &c1, 10.0);
    g.AddCellToBand(&high, &c2, 90.0);
    for (int m = 0; m < 2; ++m) g.DistributeChange(m, 0.1);
    EXPECT_NEAR(low, 0.1 * (2 + 2 * 2), 1e-12);  // once per call as a band, twice more per call as band 0
    EXPECT_NEAR(high, 0.1, 1e-12);
}
