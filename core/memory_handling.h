#pragma once
// Root of the model-object tree: the initialised flag, the log, the module name
// and the allocation of row-pointer grids (indexed from 1, rows in blocks that
// stay below 2147480000 bytes) and stacks. No virtual destructor: owners call
// modelobject::Cleanup, then delete.
#include <string>

class DiagnosticsLog;

class memory_handling {
public:
    memory_handling() = default;
    explicit memory_handling(DiagnosticsLog* log) : log(log) {}

    // Stack rows: row r -> col_to + 1 cell pointers into one block of
    // (col_to + 1)*(depth + 1) doubles; every cell holds levels 0..depth.
    virtual double*** matrix_3d(long row_from, long row_to, long col_from, long col_to, long depth,
                                long rows_to_reserve);
    virtual void free_matrix_3d(double*** rows, long row_from, long row_to);
    // Grid rows: row r -> ncols + 1 doubles (column 0 unused), all zero.
    virtual double** matrix(long row_from, long row_to, long first_col, long ncols, long rows_to_reserve);
    virtual void free_matrix(double** rows, long row_from, long row_to, long first_col, long ncols);
    virtual void* calloc_or_fail(int size, int code);
    [[noreturn]] virtual void allocation_error(int code);
    virtual double halving_count(double x);

    int initialised = 0;
    DiagnosticsLog* log = nullptr;
    std::string moduleName;
};
