#pragma once
// The grids a module owns and lists in the grid table: each is registered in
// an entry the table hands out and, at the end, unregistered and freed here,
// so no module keeps its own list of index, rows and row range.
//
//   OwnedGrids own{*this};                                  // a member of the module
//   double** melt = own.Grid({fileName, "snow_melt", code}, fullText...);   // zeroed, first free entry
//   double** all = own.Grid(OwnedGrids::Rows{1, nrows}, {fileName, "name", code}, fullText...);
//   double** fixed = own.GridAt(index, {fileName, "name", code});   // in the entry a Part fixes
//   double** scratch = own.Unlisted();                      // the module's own, in no entry
//   own.Adopt(rows, stack, rowsFirst, rowsLast, {fileName, "name", code, levels}, fullText...);
//   own.ReleaseAll(true);                                   // in Cleanup: unregister and free
#include <algorithm>
#include <string>
#include <vector>

#include "core/error.h"
#include "framework/modelobject.h"

class OwnedGrids {
public:
    // How a grid is listed: RegisterGrid's arguments but the index and rows.
    struct Listing {
        std::string fileName;
        std::string gridName;
        int writeCode = 0;
        int levels = 1;
    };
    struct Entry {
        int index = 0;  // grid table entry; 0 while not registered
        double** grid = nullptr;
        double*** stack = nullptr;
        long firstRow = 0;  // rows allocated (a halo may reach past the registered ones)
        long lastRow = 0;
    };

    explicit OwnedGrids(modelobject& owner) : owner_(owner) {}
    // Frees what is left without unregistering: the table may be gone.
    ~OwnedGrids() { ReleaseAll(false); }
    OwnedGrids(const OwnedGrids&) = delete;
    OwnedGrids& operator=(const OwnedGrids&) = delete;

    // Rows a grid is allocated over (a halo, or all rows of the raster),
    // when they are not the module's own.
    struct Rows {
        long first;
        long last;
    };

    // A zeroed grid over the module's rows, registered in the first free
    // entry; a full table stops with 12 and `fullText`.
    template <typename... Pieces>
    double** Grid(const Listing& listing, const Pieces&... fullText) {
        const ModelDomain& d = owner_.domain;
        return Grid(Rows{d.firstRow, d.lastRow}, listing, fullText...);
    }
    // The same over `rows`; listed over the module's own rows all the same.
    template <typename... Pieces>
    double** Grid(Rows rows, const Listing& listing, const Pieces&... fullText) {
        const ModelDomain& d = owner_.domain;
        double** grid = owner_.matrix(rows.first, rows.last, 1, d.ncols, std::max<long>(rows.last, d.nrows));
        Adopt(grid, nullptr, rows.first, rows.last, listing, fullText...);
        return grid;
    }
    // A zeroed grid over the module's rows, registered in the entry the caller fixes.
    double** GridAt(int index, const Listing& listing) {
        const ModelDomain& d = owner_.domain;
        AdoptAt(index, owner_.matrix(d.firstRow, d.lastRow, 1, d.ncols, d.nrows), nullptr, d.firstRow, d.lastRow,
                listing);
        return entries_.back().grid;
    }
    // A zeroed grid over the module's rows that no other module sees: freed
    // here, never listed.
    double** Unlisted() {
        const ModelDomain& d = owner_.domain;
        entries_.push_back(Entry{0, owner_.matrix(d.firstRow, d.lastRow, 1, d.ncols, d.nrows), nullptr, d.firstRow,
                                 d.lastRow});
        return entries_.back().grid;
    }
    // The index of the entry the last grid was registered in.
    int LastIndex() const { return entries_.empty() ? 0 : entries_.back().index; }
    // Takes over memory the module allocated over rows first..last (freed
    // here from now on, also when the registration fails) and registers it,
    // over the module's own rows, in the first free entry from `from`.
    template <typename... Pieces>
    int Adopt(double** grid, double*** stack, long first, long last, const Listing& listing,
              const Pieces&... fullText) {
        entries_.push_back(Entry{0, grid, stack, first, last});
        const int index = owner_.gridTable ? owner_.gridTable->FreeEntry(from_) : 0;
        if (index == 0) fail(*owner_.log, 12, fullText...);
        Register(index, listing);
        return index;
    }
    // The same in an entry the caller fixes.
    void AdoptAt(int index, double** grid, double*** stack, long first, long last, const Listing& listing) {
        entries_.push_back(Entry{0, grid, stack, first, last});
        Register(index, listing);
    }
    // Later searches start here (a module that fills a block of entries).
    void SearchFrom(int from) { from_ = from; }

    const std::vector<Entry>& entries() const { return entries_; }
    // Entry of a grid or stack held here; 0 when it is not.
    int IndexOf(const void* gridOrStack) const;
    // Unregisters (when asked and registered) and frees one grid or all.
    void Release(const void* gridOrStack, bool unregister);
    void ReleaseAll(bool unregister);
    // The same for the grids taken after the first `kept`, the latest first.
    void ReleaseAfter(std::size_t kept, bool unregister);

private:
    void Register(int index, const Listing& listing);
    void Free(const Entry& e, bool unregister);

    modelobject& owner_;
    std::vector<Entry> entries_;  // in registration order
    int from_ = 1;
};

// Rows first..last of `grid`: `inside` where `zones` has a value, `outside`
// where it holds nodata (everywhere `inside` without a zone grid).
void fill_by_zone(double** grid, double** zones, long first, long last, const ModelDomain& domain, double inside,
                  double outside);
