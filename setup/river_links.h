#pragma once
// The river links of the grid "river_links": its cells grouped by link code,
// highest cell first, and the process-partition descriptors every module
// receives. One process here, so every link and cell belongs to process 0.
#include <vector>

struct RiverLinkCell {
    int row = 0;
    int col = 0;
    int link = 0;     // the cell's "river_links" value, truncated
    int region = 0;   // its MPIRegions value
    int process = 0;  // the process its link is assigned to
    double elevation = 0.0;
    int position = 0;  // place in its link, from 0
};

class RiverLink {
public:
    RiverLink(int code, int process) : code(code), process(process) {}
    virtual ~RiverLink() = default;

    virtual void SetCells(std::vector<RiverLinkCell> newCells) {
        cells = std::move(newCells);
        cellCount = static_cast<int>(cells.size());
    }
    virtual std::vector<RiverLinkCell>& GetCells() { return cells; }
    virtual RiverLinkCell& GetLastCell() { return cells.back(); }
    virtual void AddCell(const RiverLinkCell& cell) {
        cells.push_back(cell);
        ++cellCount;
    }

    int code = 0;
    int process = 0;
    int cellCount = 0;
    std::vector<RiverLinkCell> cells;
};

// Descriptor 1 holds the cell count of every process (process count + 1
// entries); descriptors 2 and 3 stay empty in a single process.
struct ProcessPartition {
    std::vector<long> cellCounts;
};
