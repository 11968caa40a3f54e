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

SoilTable* read_soil_table(modelobject& reader, int) {
    reader.SeekSection("[soil_table]", true);
    return new SoilTable();
}

IrrigationTable* read_irrigation_table(modelobject& reader, int modelVariant, int& irrigationSwitch) {
    irrigationSwitch = 0;
    if (modelVariant < 2) return nullptr;
    reader.SeekSection("[irrigation]", true);
    reader.ReadControlValue(reader.controlFile, irrigationSwitch, "irrigation switch in [irrigation] ");
    if (irrigationSwitch == 0) return nullptr;
    reader.SeekSection("[irrigation_table]", true);
    return new IrrigationTable();
}
