// Glacier and elevation-band records: volume-area scaling and the spreading
// of an area change over the cells of the bands.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "snow/glacier.h"

// Error text that the band spreading writes to stderr when it reaches its fifth pass.
const char* const kGlacierBandErrorLine = "error: could not remove or add the required number of cells for the glacier";

// ------------------------------------------------------------ ElevationBand

void ElevationBand::AddCell(double* fraction, double* code) {
    // The three vectors stay parallel by index. The band stores the caller's pointers, so writes
    // through them change the caller's fraction and code values. A new cell starts with fixed 0,
    // which means it may take a share.
    fractionCells.push_back(fraction);
    codeCells.push_back(code);
    fixed.push_back(0);
    ++cellCount;
}

// cellCount is reset together with the vectors so that it keeps matching their length.
void ElevationBand::Clear() {
    fractionCells.clear();
    codeCells.clear();
    fixed.clear();
    cellCount = 0;
}

// For a loss (d < 0) a cell counts only if it still holds some fraction; for a gain it counts only
// if it is below 1. A cell that cannot change is marked fixed, and only Clear removes that mark,
// so repeated calls add marks. With fractions {0, 0.5, 1} and d = -3, the count is 2 and the first
// cell is marked. A zero d returns 0 and marks nothing.
std::int64_t ElevationBand::CountChangeableCells(double d) {
    if (d == 0.0) return 0;
    std::int64_t n = 0;
    for (size_t i = 0; i < fractionCells.size(); ++i) {
        const double f = *fractionCells[i];
        const bool changeable = d < 0.0 ? f > 0.0 : (d > 0.0 && f < 1.0);  // NaN: neither
        if (changeable)
            ++n;
        else
            fixed[i] = 1;
    }
    return n;
}

// p is the change per free cell, so the total is p times the number of unfixed cells. Each pass
// spreads the total evenly, clips every cell to 0..1 and keeps what was not absorbed. Example with
// p = 0.3 and fractions {0.9, 0.2}: the total is 0.6. The first cell takes only 0.1 to reach 1,
// the second takes 0.3, and 0.2 is left. Pass two gives that 0.2 to the second cell alone, and 0
// is returned.
double ElevationBand::DistributeChange(double p) {
    long free = 0;
    for (std::int32_t flag : fixed)
        if (flag == 0) ++free;
    double total = p * static_cast<double>(free);
    long takers = free;
    double remaining = total;
    for (int pass = 1; pass <= 5; ++pass) {
        const double share = takers > 0 ? total / static_cast<double>(takers) : 0.0;
        remaining = total;
        long full = 0;
        for (size_t i = 0; i < fractionCells.size(); ++i) {
            // Skips fixed cells and cells already emptied, which carry a negative code.
            if (fixed[i] != 0 || *codeCells[i] < 0.0) continue;
            double& f = *fractionCells[i];
            const double e = share + f;
            // An emptied cell absorbs only its own fraction, and code -9999 keeps it out of the
            // later passes.
            if (e < 0.0) {
                remaining += f;
                f = 0.0;
                *codeCells[i] = -9999.0;
            } else if (e > 1.0) {
                // The cell absorbs only 1 - f, which equals share - (e - 1).
                remaining -= share - (e - 1.0);
                f = 1.0;
            } else {
                f = e;
                remaining -= share;
                ++full;
            }
        }
        // The message is written as soon as the fifth pass has run, before the stop test.
        if (pass == 5) std::fprintf(stderr, "%s\n", kGlacierBandErrorLine);
        // The loop stops once the leftover is near zero or the pass absorbed almost nothing (total
        // - remaining within 1e-5).
        if (!(std::fabs(remaining) > 0.00001 && std::fabs(total - remaining) > 0.00001)) break;
        total = remaining;
        // The next pass divides the leftover only over the cells that took their whole share
        // without clipping; if there are none, the share becomes 0.
        takers = full;
    }
    return remaining;
}

// ----------------------------------------------------------------- Glacier

void Glacier::AddCell(bool trackRange, double fraction, double elevation, double cellArea) {
    // The first cell sets both bounds whatever trackRange says, which replaces the sentinels from
    // ResetCount.
    if (cellCount == 0) {
        minElevation = maxElevation = elevation;
    } else if (trackRange) {
        if (elevation > maxElevation)
            maxElevation = elevation;
        else if (elevation < minElevation)
            minElevation = elevation;
    }
    ++cellCount;
    // area is cellArea divided by 1,000,000, the same factor that ComputeCellsToChange multiplies
    // back.
    area += fraction * cellArea / 1000000.0;
}

void Glacier::ResetCount() {
    cellCount = 0;
    area = 0.0;
    minElevation = 10000.0;
    maxElevation = -10000.0;
}

// V = vaScaling * A^vaExponent taken at kMinimumGlacierArea.
double Glacier::MinimumVolume() const { return vaScaling * std::pow(kMinimumGlacierArea, vaExponent); }

double Glacier::VolumeFromArea() {
    // With the area floored at 0.01, a glacier with no area still gets a volume. Example with
    // vaScaling 2 and exponent 2: area 3 gives volume 18.
    if (area <= 0.01) area = 0.01;
    volume = vaScaling * std::pow(area, vaExponent);
    return volume;
}

// This inverts the scaling, A = (V / vaScaling)^(1/vaExponent): with 2 and 2, V = 18 gives A = 3.
// A zero volume is first seeded from the area, or from the minimum area, and copied to oldVolume
// and oldArea. A volume at or below the minimum volume is clamped to the minimum, with the minimum
// area.
double Glacier::AreaFromVolume() {
    const double minimum = MinimumVolume();
    if (volume == 0.0) {
        const double a0 = area > 0.0 ? area : kMinimumGlacierArea;
        volume = oldVolume = vaScaling * std::pow(a0, vaExponent);
        oldArea = area;
    }
    if (minimum >= volume) {
        volume = minimum;
        area = kMinimumGlacierArea;
    } else {
        area = std::pow(std::max(volume, 0.0) / vaScaling, 1.0 / vaExponent);
    }
    return area;
}

// oldVolume is rebuilt from oldArea only when the current volume is zero. The clamp to the minimum
// then works as in AreaFromVolume.
double Glacier::OldAreaFromOldVolume() {
    if (volume == 0.0) oldVolume = vaScaling * std::pow(std::max(oldArea, 0.0), vaExponent);
    const double minimum = MinimumVolume();
    if (minimum >= oldVolume) {
        oldVolume = minimum;
        oldArea = kMinimumGlacierArea;
    } else {
        oldArea = std::pow(std::max(oldVolume, 0.0) / vaScaling, 1.0 / vaExponent);
    }
    return oldArea;
}

void Glacier::ComputeCellsToChange() {
    // The area change measured in grid cells, for example +0.5 area with cellSize 100 gives 0.5 *
    // 1e6 / 1e4 = 50 cells. A shrinking glacier gives a negative count.
    cellsToChange = (area - oldArea) * 1000000.0 / (cellSize * cellSize);
    remainder = 0.0;
}

// The bands have equal width from minElevation upwards, so band 0 is the lowest. Example: 2000 to
// 3000 with 4 bands gives a width of 250, and band 1 covers 2250 to 2500.
void Glacier::BuildBands() {
    bands.clear();
    if (bandCount <= 0) return;
    const double w = (maxElevation - minElevation) / bandCount;
    for (int k = 0; k < bandCount; ++k) {
        auto band = std::make_unique<ElevationBand>();
        band->lower = minElevation + k * w;
        band->upper = minElevation + (k + 1) * w;
        band->width = band->upper - band->lower;
        bands.push_back(std::move(band));
    }
}

void Glacier::ClearBands() {
    // Only the first bandCount bands are cleared, which also removes their fixed marks.
    for (size_t k = 0; k < bands.size() && static_cast<std::int32_t>(k) < bandCount; ++k) bands[k]->Clear();
    bandCellCount = 0;
}

void Glacier::AddCellToBand(double* fraction, double* code, double elevation) {
    const size_t n = bands.size();
    for (size_t k = 0; k < n; ++k) {
        ElevationBand& b = *bands[k];
        // The bands are half-open. An elevation at or above the maximum goes to the last band and
        // one at or below the minimum goes to band 0, which also covers min == max, where every
        // band has zero width. A cell that matches no band is neither stored nor counted.
        if ((b.lower <= elevation && elevation < b.upper) || (elevation >= maxElevation && k + 1 == n) ||
            (elevation <= minElevation && k == 0)) {
            b.AddCell(fraction, code);
            ++bandCellCount;
            return;
        }
    }
}

// As a side effect, every band marks its unchangeable cells as fixed.
std::int64_t Glacier::CountChangeableCells(double d) {
    std::int64_t n = 0;
    for (auto& b : bands) n += b->CountChangeableCells(d);
    return n;
}

// Band i is weighted n - i, so the lowest band counts most, and band 0 gets a further extraWeight
// * n. Example with counts {4, 2, 1} and extraWeight 1: S = 12 + 4 + 1 = 17, plus 12, which gives
// 29, so x = 29 yields 1 per weighted cell. The counting also marks fixed cells.
double Glacier::ChangePerCell(bool useGiven, double value) {
    const double x = useGiven ? value : cellsToChange;
    const double n = static_cast<double>(bands.size());
    double S = 0.0;
    double c0 = 0.0;
    for (size_t i = 0; i < bands.size(); ++i) {
        const double c = static_cast<double>(bands[i]->CountChangeableCells(x));
        if (i == 0) c0 = c;
        S += (n - static_cast<double>(i)) * c;
    }
    return x / (S + extraWeight * c0 * n);
}

// Bands 0..lastBand each spread p once, and band 0 does so extraWeight more times. The sum of
// their leftovers is kept in remainder.
double Glacier::DistributeChange(int lastBand, double p) {
    remainder = 0.0;
    for (int i = 0; i <= lastBand && i < static_cast<int>(bands.size()); ++i) {
        remainder += bands[static_cast<size_t>(i)]->DistributeChange(p);
        if (i == 0)
            for (int extra = 0; extra < extraWeight; ++extra) remainder += bands[0]->DistributeChange(p);
    }
    return remainder;
}
