#include "tables/parameter_tables.h"

#include "framework/model/modelobject.h"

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
