#include "radiation_et/module_grids.h"

ControlFileStretch::ControlFileStretch(modelobject& owner, const std::string& openingText) : owner_(owner) {
    if (owner_.controlFile) std::fclose(owner_.controlFile);
    owner_.controlFile = std::fopen(owner_.controlFilePath.c_str(), "r");
    if (!owner_.controlFile) fail(*owner_.log, 28, openingText, owner_.controlFilePath);
}

ControlFileStretch::ControlFileStretch(modelobject& owner) : owner_(owner) {}

ControlFileStretch::~ControlFileStretch() {
    if (owner_.controlFile) std::fclose(owner_.controlFile);
    owner_.controlFile = nullptr;
}

void ControlFileStretch::Close(const std::string& closingText) {
    FILE* file = owner_.controlFile;
    owner_.controlFile = nullptr;
    if (file && std::fclose(file) != 0) fail(*owner_.log, 11, closingText);
}

int first_free_entry(const GridTable& table) {
    for (int i = 1; i < kGridTableLimit; ++i)
        if (!table[i].HasGridName()) return i;
    return kGridTableLimit;
}

double** new_zone_grid(modelobject& o) {
    const ModelDomain& d = o.domain;
    double** grid = o.matrix(d.firstRow, d.lastRow, 1, d.ncols, d.nrows);
    double** zone = (*o.gridTable)[1].grid;
    for (long r = d.firstRow; r <= d.lastRow; ++r)
        for (long c = 1; c <= d.ncols; ++c) grid[r][c] = zone && zone[r][c] == d.nodata ? d.nodata : 0.0;
    return grid;
}

std::string layer_file_name(const std::string& name, int layer) {
    const std::string tag = "_Layer_" + std::to_string(layer);
    // The extension's dot: one in a folder name is not.
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}
