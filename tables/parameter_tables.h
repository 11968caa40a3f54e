#pragma once
// The land-use, soil and irrigation parameter tables that the set-up owns and
// every module borrows. For now only the presence of their sections is read:
// a table that exists has no entries yet.
//
// control file: [multilayer_landuse] (optional), [landuse_table], [soil_table],
// [irrigation] (Varivazu build) and [irrigation_table] (irrigation on).
#include "tables/irrigation_table.h"
#include "tables/soil_table.h"

class modelobject;

class LanduseTable {
public:
    int count = 0;  // land-use types, entries 1..count
};

class MultilayerLanduseTable {
public:
    int count = 0;
    int layerCount = 0;  // layers of every multilayer type
};

// Each reader seeks its section on the reader's open control file. The
// returned table belongs to the caller (delete it); null when absent.
MultilayerLanduseTable* read_multilayer_landuse_table(modelobject& reader, int modelVariant);
LanduseTable* read_landuse_table(modelobject& reader, int modelVariant);
