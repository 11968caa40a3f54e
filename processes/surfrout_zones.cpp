/*
 * Holds FlowTimeZoneSet's flow-time sums in one ring per subbasin. Make sizes a block for each
 * subbasin, and Record and SetRecord join or split the separate Sums and Shape stores. Shift
 * advances the ring of each subbasin that has zones by one position.
 */
#include "processes/surfrout_zones.h"

void FlowTimeZoneSet::Make(int rows, const std::vector<int>& maxzeit) {
    rows_ = rows > 0 ? rows : 0;
    zones_ = maxzeit;
    if (zones_.empty()) zones_.push_back(0);
    // Index 0 stands for no subbasin and gets no records, so the loop below starts at 1.
    zones_[0] = 0;
    head_.assign(zones_.size(), 0);
    subBase_.assign(zones_.size(), 0);
    std::size_t records = 0;
    for (std::size_t s = 1; s < zones_.size(); ++s) {
        if (zones_[s] < 0) zones_[s] = 0;
        subBase_[s] = records;
        // Subbasin s takes (maxzeit[s]+1)·rows records, zone 0 included: with 3 rows and maxzeit 4
        // that is 15 records from subBase_[s] on.
        records += (static_cast<std::size_t>(zones_[s]) + 1) * static_cast<std::size_t>(rows_);
    }
    sums_.assign(records, Sums{});
    shapes_.assign(records, Shape{});
}

void FlowTimeZoneSet::Clear() {
    rows_ = 0;
    std::vector<int>().swap(zones_);
    std::vector<int>().swap(head_);
    std::vector<std::size_t>().swap(subBase_);
    std::vector<Sums>().swap(sums_);
    std::vector<Shape>().swap(shapes_);
}

FlowTimeZone FlowTimeZoneSet::Record(int r, int s, int k) const {
    const Sums& a = At(r, s, k);
    const Shape& b = ShapeAt(r, s, k);
    return FlowTimeZone{a.n, a.sx, b.zonenwert, b.rel, a.RelCellSum};
}

void FlowTimeZoneSet::SetRecord(int r, int s, int k, const FlowTimeZone& z) {
    At(r, s, k) = Sums{z.n, z.sx, z.RelCellSum};
    ShapeAt(r, s, k) = Shape{z.zonenwert, z.rel};
}

void FlowTimeZoneSet::Shift() {
    const int subbasins = static_cast<int>(zones_.size()) - 1;
    for (int s = 1; s <= subbasins; ++s) {
        Prefetch(s + 8);
        const int m = zones_[static_cast<std::size_t>(s)];
        if (m < 1) continue;
        int& h = head_[static_cast<std::size_t>(s)];
        // Turning head by one makes zone k address what zone k+1 held, and the slot that was zone
        // 1 becomes zone m, which is cleared below; with m = 3 a head of 2 wraps to 0.
        h = h + 1 == m ? 0 : h + 1;
        for (int r = 0; r < rows_; ++r) At(r, s, m) = Sums{};
    }
}
