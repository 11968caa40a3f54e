#pragma once
// Small pieces the radiation and evapotranspiration modules share: the
// control file opened for a stretch of reading, the first free grid-table
// entry, and fresh grids that start at 0 on zone cells and nodata elsewhere.
#include <cstdio>
#include <string>

#include "framework/modelobject.h"

// Makes the module's control file the open one and closes it on every way
// out; Close() reports a failed close with 11 and the given text.
class ControlFileStretch {
public:
    ControlFileStretch(modelobject& owner, const std::string& openingText);
    // Takes over a file the base constructor left open.
    explicit ControlFileStretch(modelobject& owner);
    ~ControlFileStretch();
    void Close(const std::string& closingText);
    ControlFileStretch(const ControlFileStretch&) = delete;
    ControlFileStretch& operator=(const ControlFileStretch&) = delete;

private:
    modelobject& owner_;
};

// First entry 1..999 without a grid name; 1000 when none is free.
int first_free_entry(const GridTable& table);

// A grid of the own rows, 0 where the zone grid has a value, nodata elsewhere.
double** new_zone_grid(modelobject& owner);

// "name.ext" -> "name_Layer_<n>.ext" (the last "." of the file name); without
// one the suffix is appended.
std::string layer_file_name(const std::string& name, int layer);
