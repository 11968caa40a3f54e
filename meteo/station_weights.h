#pragma once
// Per-cell neighbourhoods of an interpolation that do not change between
// steps: the stations within the search radius with their inverse-distance
// weights, and the nearest station for the set of stations valid now.
// Cells are numbered row by row over each row's valid columns.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/model_types.h"

// The weight rule of inverse distance weighting for a squared distance q.
// mode: floor(1000 p); exponents 1 and 2 use exact formulas. False when the
// station lies beyond the radius.
struct IdwRule {
    int mode = 0;
    double exponent = 0.0;
    double radius = 0.0;         // modes other than 2000
    double radiusSquared = 0.0;  // mode 2000

    bool weight(double q, double& w) const {
        if (mode == 2000) {
            if (q == 0.0) q = 1.0;
            if (!(q <= radiusSquared)) return false;
            w = 1.0 / q;
            return true;
        }
        double d;
        if (mode == 1000) {
            d = q == 0.0 ? 1.0 : std::sqrt(q);
            if (!(d <= radius)) return false;
            w = 1.0 / d;
            return true;
        }
        d = q <= 0.0 ? 1.0 : std::sqrt(q);
        if (!(d <= radius)) return false;
        w = std::pow(d, -exponent);
        return true;
    }
};

// Where the cells are: for every own row its valid columns and the first
// linear index; the coordinates the interpolation uses.
struct CellLayout {
    int firstRow = 0;
    int lastRow = -1;
    const ValidColumnRange* columns = nullptr;
    const long* rowStart = nullptr;  // indexed by row
    long cellCount = 0;
    double** x = nullptr;
    double** y = nullptr;
};

// Stations as the interpolation sees them: coordinates 1..n and the factor on
// x differences (the anisotropy ratio, 1 without).
struct StationLayout {
    int count = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    double xScale = 1.0;
};

class StationWeights {
public:
    // False (and nothing kept) when the table would exceed budgetBytes.
    bool Build(const CellLayout& cells, const StationLayout& stations, const IdwRule& rule, size_t budgetBytes);
    bool built() const { return built_; }
    void Clear();
    size_t bytes() const;
    size_t pairCount() const { return station_.size(); }

    // The weighted mean over the valid stations of the cell, in station order
    // (so it equals the direct evaluation bit for bit); invalid when none.
    double Evaluate(long cell, const double* values, double validFrom, double invalid) const {
        double sum = 0.0;
        double weighted = 0.0;
        for (uint64_t k = start_[static_cast<size_t>(cell)], e = start_[static_cast<size_t>(cell) + 1]; k < e; ++k) {
            const double v = values[station_[k]];
            if (v >= validFrom) {
                sum += weight_[k];
                weighted += weight_[k] * v;
            }
        }
        return sum == 0.0 ? invalid : weighted / sum;
    }

private:
    bool built_ = false;
    std::vector<uint64_t> start_;
    std::vector<int32_t> station_;
    std::vector<double> weight_;
};

// Nearest valid station of every cell, kept while the set of valid stations
// stays the same. lastOfEquals: a station as near as the one found replaces it.
class NearestCache {
public:
    // Rebuilds when the valid set differs from the one of the last call.
    void Update(const CellLayout& cells, const StationLayout& stations, const double* values, double validFrom,
                bool lastOfEquals);
    int Nearest(long cell) const { return nearest_[static_cast<size_t>(cell)]; }
    void Clear();
    long rebuilds() const { return rebuilds_; }

private:
    bool valid_ = false;
    std::vector<unsigned char> validSet_;
    std::vector<int> nearest_;
    long rebuilds_ = 0;
};
