#pragma once
// The records of the dynamic glacier model: one `Glacier` per glacier code
// with its volume-area state, and its `ElevationBand`s, which point straight
// into the fraction and code grids so that a change of a band cell is a change
// of the grid. Bands are refilled before each use; they hold pointers only
// between a BuildBands and the next.
#include <cstdint>
#include <memory>
#include <vector>

// The smallest area a glacier keeps, km2.
constexpr double kMinimumGlacierArea = 0.0543;

struct ElevationBand {
    double lower = 0.0;
    double upper = 0.0;
    double width = 0.0;
    std::int64_t cellCount = 0;
    std::vector<double*> fractionCells;
    std::vector<double*> codeCells;
    std::vector<std::int32_t> fixed;

    void AddCell(double* fraction, double* code);
    void Clear();
    // Cells that can move in direction d; the others are fixed for this update.
    std::int64_t CountChangeableCells(double direction);
    // Spreads p per free cell; what could not be placed.
    double DistributeChange(double changePerCell);
};

struct Glacier {
    std::int32_t code = 0;
    double cellSize = 100.0;
    std::int64_t cellCount = 0;
    double area = 0.0;    // km2
    double volume = 0.0;  // km2 m
    double oldArea = 0.0;
    double oldVolume = 0.0;
    double vaScaling = 28.5;
    double vaExponent = 1.36;
    double minElevation = 10000.0;
    double maxElevation = -10000.0;
    std::int32_t bandCount = 1;
    double cellsToChange = 0.0;
    double remainder = 0.0;
    std::int64_t bandCellCount = 0;
    std::int32_t extraWeight = 0;
    std::int32_t subbasin = 0;
    double lostBalance = 0.0;
    double oldFractionSum = 0.0;
    double fractionSum = 0.0;
    double balanceShare = 0.0;
    std::vector<std::unique_ptr<ElevationBand>> bands;

    Glacier() = default;
    Glacier(std::int32_t code, std::int32_t bandCount, std::int32_t extraWeight, std::int32_t subbasin,
            double vaScaling, double vaExponent, double cellSize)
        : code(code), cellSize(cellSize), vaScaling(vaScaling), vaExponent(vaExponent), bandCount(bandCount),
          extraWeight(extraWeight), subbasin(subbasin) {}

    void AddCell(bool trackRange, double fraction, double elevation, double cellArea);
    // Zero counts and the elevation sentinels, before a recount.
    void ResetCount();
    double VolumeFromArea();
    double AreaFromVolume();
    double OldAreaFromOldVolume();
    void ComputeCellsToChange();
    void BuildBands();
    void ClearBands();
    void AddCellToBand(double* fraction, double* code, double elevation);
    std::int64_t CountChangeableCells(double direction);
    double ChangePerCell(bool useGiven, double value);
    double ChangePerCell() { return ChangePerCell(false, 0.0); }
    double DistributeChange(int lastBand, double changePerCell);
    void FreeBands() { bands.clear(); }
    double MinimumVolume() const;

    double GetArea() const { return area; }
    void SetArea(double a) { area = a; }
    double GetVolume() const { return volume; }
    void SetVolume(double v) { volume = v; }
    double GetOldArea() const { return oldArea; }
    void SetOldArea(double a) { oldArea = a; }
    double GetOldVolume() const { return oldVolume; }
    void SetOldVolume(double v) { oldVolume = v; }
    std::int32_t GetExtraWeight() const { return extraWeight; }
    void SetExtraWeight(std::int32_t w) { extraWeight = w; }
    double GetCellsToChange() const { return cellsToChange; }
    void AddVolume(double v) { volume += v; }
    void AddOldVolume(double v) { oldVolume += v; }
};

// The line a band writes to the standard error stream when five passes did not place its change.
extern const char* const kGlacierBandErrorLine;
