/*
 * When the table is destroyed, the seven owned grids of every entry are freed, with each entry's
 * recorded bounds.
 */
#include "framework/grid_table.h"

#include "core/memory_handling.h"

GridTable::~GridTable() {
    memory_handling allocator;
    // Each grid is released with the row range and width stored when it was allocated.
    for (GridEntry& e : entries_)
        for (double** owned : {e.accumulator, e.validSteps, e.minimum, e.maximum, e.vegetationGrid, e.vegetationHeld,
                                 e.vegetationGaps})
            allocator.free_matrix(owned, e.firstRow, e.lastRow, 1, e.columns);
}
