#pragma once
// The land-use, soil and irrigation parameter tables that the set-up owns and
// every module borrows. For now only the presence of their sections is read:
// a table that exists has no entries yet.
//
// control file: [multilayer_landuse] (optional), [landuse_table], [soil_table],
// [irrigation] (Varivazu build) and [irrigation_table] (irrigation on).
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"

class modelobject;

class SoilTable {
public:
    int count = 0;
};

class IrrigationTable {
public:
    int count = 0;
};

// Each reader seeks its section on the reader's open control file. The
// returned table belongs to the caller (delete it); null when absent.
SoilTable* read_soil_table(modelobject& reader, int modelVariant);
// Sets the irrigation switch from [irrigation]; below variant 2 nothing is read.
IrrigationTable* read_irrigation_table(modelobject& reader, int modelVariant, int& irrigationSwitch);
