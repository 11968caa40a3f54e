// Grid and stack file operations of modelobject: thin wrappers that hand the
// object's geometry, directories, zone grid and hooks to the file layer, and
// keep the header of the last file in the object's header record.
#include <cstring>

#include "framework/model/modelobject.h"
#include "gridio/grid_format.h"
#include "gridio/grid_reader.h"
#include "gridio/grid_writer.h"
#include "gridio/stack_files.h"

namespace {

// The context gets the object's domain, log, valid column ranges and relative cell areas; a null
// output directory is passed on as an empty string.
GridWriteContext write_context(modelobject& o) {
    GridWriteContext w(o.domain, *o.log, o.outputDirectory ? o.outputDirectory : "");
    w.validColumns = o.validColumns;
    w.relCellArea = o.relCellArea;
    return w;
}

// Entry 1 of the grid table serves as the zone grid when a table exists, with an empty file name
// if that entry has none; process 3, for example, names its model log "modell_3.log".
GridReadContext read_context(modelobject& o) {
    GridReadContext r(o.domain, *o.log, o, o.initialStateDirectory ? o.initialStateDirectory : "");
    r.moduleName = o.moduleName;
    if (o.gridTable) {
        const GridEntry& zones = (*o.gridTable)[1];
        r.zoneGrid = zones.grid;
        r.zoneGridFileName = zones.fileName.value_or(std::string());
    }
    r.sourceMask = o.sourceMask;
    r.modelLogName = "modell_" + std::to_string(o.processNumber) + ".log";
    return r;
}

// The control file's fill mode: anything but 1 and 2 fills nothing.
HoleFill hole_fill(int fillMode) {
    return fillMode == 1 ? HoleFill::FromNeighbours : fillMode == 2 ? HoleFill::WithValue : HoleFill::None;
}

// Copies exactly 12 doubles, so the header's values() must offer at least that many.
void keep_header(double (&record)[12], const BinaryGridHeader& h) { std::memcpy(record, h.values(), sizeof record); }

}  // namespace

void modelobject::CreateNetcdfHandlers() {}

// Only the pointers are cleared; nothing is released here, and the matching create call does
// nothing.
void modelobject::DeleteNetcdfHandlers() {
    netcdfWriter = nullptr;
    netcdfReader = nullptr;
}

// Returns the level count the file layer reports; a null stack address reads into a local null
// pointer, and the trailing flag is ignored.
int modelobject::ReadStack(const std::string& fileName, double**** stack, bool) {
    GridReadContext r = read_context(*this);
    BinaryGridHeader h;
    double*** unused = nullptr;
    const int levels = read_stack_file(r, fileName, stack ? *stack : unused, h);
    keep_header(gridHeader, h);
    return levels;
}

// The unnamed parameters are ignored; the remaining flags are packed into the read options in the
// order the reader expects.
void modelobject::ReadGrid(const std::string& fileName, double*** grid, int fillMode, bool allocate, bool verbose,
                           double fillValue, bool reportHoles, bool, int, bool, bool byDate) {
    GridReadContext r = read_context(*this);
    const GridReadOptions o{hole_fill(fillMode), allocate, verbose, fillValue, reportHoles, byDate};
    BinaryGridHeader h;
    double** unused = nullptr;  // a missing address reads like a null grid
    read_grid_file(r, fileName, grid ? *grid : unused, o, h);
    keep_header(gridHeader, h);
}

void modelobject::WriteStack(const std::string& fileName, double*** stack, int levels, bool ascii,
                             bool doublePrecision, bool netcdf) {
    GridWriteContext w = write_context(*this);
    BinaryGridHeader h;
    // The output format follows from the three flags; the header of the written file replaces the
    // one kept before.
    write_stack_file(w, fileName, stack, levels, choose_stack_format(ascii, doublePrecision, netcdf), h);
    keep_header(gridHeader, h);
}

void modelobject::WriteGrid(const std::string& fileName, double** grid, bool ascii, bool doublePrecision,
                            bool netcdf, double, int, int, int, int, int) {
    GridWriteContext w = write_context(*this);
    BinaryGridHeader h;
    // Plain mode writes the grid as given; the trailing numeric parameters are ignored.
    write_grid_file(w, fileName, grid, choose_grid_format(ascii, doublePrecision, netcdf), h, GridWriteMode::Plain);
    keep_header(gridHeader, h);
}

void modelobject::WriteDomainGrid(const std::string& fileName, double** grid, bool ascii, bool doublePrecision,
                                  bool netcdf) {
    GridWriteContext w = write_context(*this);
    BinaryGridHeader h;
    // Differs from WriteGrid only in passing Domain as the write mode.
    write_grid_file(w, fileName, grid, choose_grid_format(ascii, doublePrecision, netcdf), h, GridWriteMode::Domain);
    keep_header(gridHeader, h);
}
