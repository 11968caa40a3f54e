/*
 * Seeks each section on the reader and returns a new, empty table; a missing multilayer section
 * gives null instead.
 */
#include "tables/parameter_tables.h"

#include "framework/model/modelobject.h"

MultilayerLanduseTable* read_multilayer_landuse_table(modelobject& reader, int) {
    if (!reader.SeekSection("[multilayer_landuse]", false)) return nullptr;
    return new MultilayerLanduseTable();
}

LanduseTable* read_landuse_table(modelobject& reader, int) {
    reader.SeekSection("[landuse_table]", true);
    return new LanduseTable();
}
