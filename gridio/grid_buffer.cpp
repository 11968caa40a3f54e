/*
 * Closes owned files and reports success, builds directory-prefixed paths, and allocates
 * GridBuffer as one block with 1-based row pointers.
 */
#include "gridio/grid_buffer.h"

#include "core/text_functions.h"

bool close_file(FileHandle& file) {
    std::FILE* f = file.release();
    return f == nullptr || std::fclose(f) == 0;
}

std::string path_with_directory(const std::string& directory, const std::string& fileName) {
    std::string path = fileName;
    prepend_directory(directory.empty() ? nullptr : directory.c_str(), path);
    return path;
}

GridBuffer::GridBuffer(long nrows, long ncols, double fill)
    : nrows_(nrows),
      ncols_(ncols),
      cells_(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols + 1), fill),
      rows_(static_cast<std::size_t>(nrows + 1), nullptr) {
    // Row i begins at (i - 1) * (ncols + 1): for ncols 3, row 2 begins at element 4, and rows_[0]
    // stays null.
    for (long i = 1; i <= nrows; ++i) rows_[i] = cells_.data() + static_cast<std::size_t>(i - 1) * (ncols + 1);
}
