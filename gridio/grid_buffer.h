#pragma once
// Files and scratch grids owned for the length of one read or write, so that
// a thrown ErrorCode leaks neither.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes the handle and tells whether that worked.
bool close_file(FileHandle& file);

// fileName with directory put in front as prepend_directory does; an empty
// directory stands for none.
std::string path_with_directory(const std::string& directory, const std::string& fileName);

// A temporary grid in the layout of the model's grids: rows 1..nrows of
// ncols + 1 doubles (column 0 unused), one block.
class GridBuffer {
public:
    GridBuffer(long nrows, long ncols, double fill = 0.0);
    GridBuffer(const GridBuffer&) = delete;
    GridBuffer& operator=(const GridBuffer&) = delete;
    double** rows() { return rows_.data(); }
    long nrows() const { return nrows_; }
    long ncols() const { return ncols_; }

private:
    long nrows_;
    long ncols_;
    std::vector<double> cells_;
    std::vector<double*> rows_;
};
