#pragma once
// Flow-time zones (isochrones) of surface routing: per row (0 water, 1.. tracers)
// and subbasin, zones 1..maxzeit of what reaches the river and drains
// zone 1 per step. The sums move one zone per step; the zones' flow time and
// share stay where they are. The sums of a subbasin form a ring, so a step's
// shift is one index turn and one cleared record per row and subbasin, not a
// copy of every zone.
#include <cstddef>
#include <vector>

struct FlowTimeZone {
    double n = 0.0;           // contributions (or cells)
    double sx = 0.0;          // sum of the contributions
    double zonenwert = 0.0;   // the zone's flow time
    double rel = 0.0;         // share of the subbasin's cells
    double RelCellSum = 0.0;  // sum of the cell weights of the contributions
};

class FlowTimeZoneSet {
public:
    struct Sums {
        double n = 0.0, sx = 0.0, RelCellSum = 0.0;
    };
    struct Shape {
        double zonenwert = 0.0, rel = 0.0;
    };

    // rows 0..rows-1, subbasins 1..maxzeit.size()-1 with zones 0..maxzeit[s]; all zero.
    void Make(int rows, const std::vector<int>& maxzeit);
    void Clear();
    bool empty() const { return sums_.empty(); }
    int rows() const { return rows_; }
    int zones(int s) const { return zones_[static_cast<std::size_t>(s)]; }

    Sums& At(int r, int s, int k) { return sums_[Slot(r, s, k)]; }
    const Sums& At(int r, int s, int k) const { return sums_[Slot(r, s, k)]; }
    Shape& ShapeAt(int r, int s, int k) { return shapes_[Base(r, s) + static_cast<std::size_t>(k * rows_)]; }
    const Shape& ShapeAt(int r, int s, int k) const {
        return shapes_[Base(r, s) + static_cast<std::size_t>(k * rows_)];
    }
    FlowTimeZone Record(int r, int s, int k) const;
    void SetRecord(int r, int s, int k, const FlowTimeZone& z);

    // Zone k-1 takes the sums of zone k (k = 2..maxzeit); the last zone is emptied.
    void Shift();
    // Asks for zone 1 of subbasin s ahead of its use: one subbasin's zones lie far from the next one's.
    void Prefetch(int s) const {
        if (s < static_cast<int>(zones_.size()) && zones_[static_cast<std::size_t>(s)] > 0)
            __builtin_prefetch(&sums_[Slot(0, s, 1)]);
    }

private:
    // A subbasin's zones lie together, the rows of a zone side by side: a
    // step touches one or two cache lines per subbasin and set.
    std::size_t Base(int r, int s) const { return subBase_[static_cast<std::size_t>(s)] + static_cast<std::size_t>(r); }
    std::size_t Slot(int r, int s, int k) const {
        const std::size_t base = Base(r, s);
        if (k == 0) return base;
        const int m = zones_[static_cast<std::size_t>(s)];
        int p = head_[static_cast<std::size_t>(s)] + k - 1;
        if (p >= m) p -= m;
        return base + static_cast<std::size_t>(p + 1) * static_cast<std::size_t>(rows_);
    }

    int rows_ = 0;
    std::vector<int> zones_;            // maxzeit by subbasin
    std::vector<int> head_;             // ring position of zone 1, by subbasin
    std::vector<std::size_t> subBase_;  // first record of a subbasin
    std::vector<Sums> sums_;
    std::vector<Shape> shapes_;
};
