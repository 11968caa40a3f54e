/*
 * Registers a module's grids through its owner, keeps each entry's allocated rows so freeing
 * matches the allocation, and frees them singly, all together, or back to a kept count.
 */
#include "framework/owned_grids.h"

#include <algorithm>

void OwnedGrids::Register(int index, const Listing& l) {
    const ModelDomain& d = owner_.domain;
    // Always the entry Adopt or AdoptAt just pushed; the index is set only after RegisterGrid
    // returns, so a failed registration leaves 0 and Free will not unregister it.
    Entry& e = entries_.back();
    owner_.RegisterGrid(index, l.fileName, e.grid, e.stack, l.levels, l.gridName, l.writeCode,
                        static_cast<int>(d.firstRow), static_cast<int>(d.lastRow));
    e.index = index;
}

int OwnedGrids::IndexOf(const void* g) const {
    for (const Entry& e : entries_)
        if (static_cast<const void*>(e.grid) == g || (e.stack && static_cast<const void*>(e.stack) == g))
            return e.index;
    return 0;
}

void OwnedGrids::Free(const Entry& e, bool unregister) {
    // Frees over the entry's own allocated rows, which may be a halo wider than the registered
    // range.
    if (unregister && e.index > 0 && owner_.gridTable) owner_.UnregisterGrid(e.index);
    if (e.grid) owner_.free_matrix(e.grid, e.firstRow, e.lastRow, 1, owner_.domain.ncols);
    if (e.stack) owner_.free_matrix_3d(e.stack, e.firstRow, e.lastRow);
}

void OwnedGrids::Release(const void* g, bool unregister) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [g](const Entry& e) {
        return static_cast<const void*>(e.grid) == g || (e.stack && static_cast<const void*>(e.stack) == g);
    });
    if (it == entries_.end()) return;
    // Copied and erased before freeing, so a second Release of the same pointer finds nothing and
    // returns.
    const Entry e = *it;
    entries_.erase(it);
    Free(e, unregister);
}

void OwnedGrids::ReleaseAll(bool unregister) {
    std::vector<Entry> all;
    // Emptied first, so the destructor's later ReleaseAll frees nothing twice.
    all.swap(entries_);
    for (const Entry& e : all) Free(e, unregister);
}

void OwnedGrids::ReleaseAfter(std::size_t kept, bool unregister) {
    while (entries_.size() > kept) {
        const Entry e = entries_.back();
        entries_.pop_back();
        Free(e, unregister);
    }
}

void fill_by_zone(double** grid, double** zones, long first, long last, const ModelDomain& domain, double inside,
                  double outside) {
    for (long r = first; r <= last; ++r)
        for (long c = 1; c <= domain.ncols; ++c)
            grid[r][c] = zones && zones[r][c] == domain.nodata ? outside : inside;
}
