// What the heat chain and the layered snow show the dump of a column: their
// arrays and the scalars of the moment, refreshed before the snapshot and
// before the tests of every inner step.
#include "tables/parameter_tables.h"
#include "unsatzon/column_heat.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzon_dump.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {
constexpr double kNoValue = -9999.0;
}

void unsatzonmodellklasse::ShowColumnToDump(ColumnDumpWork& w, HeatColumn& h, const SoilColumn& col, long r,
                                            long c) const {
    if (config.heatTransferMethod > 0) {
        const int top = col.topIndex;
        // Above the upper layer the work arrays still hold another cell's
        // values: a file must not depend on which cell the thread ran before.
        for (int k = col.first(); k <= top; ++k) {
            h.conductivity[k] = h.slope[k] = h.capacity[k] = kNoValue;
            if (k < top) h.flux[k] = kNoValue;
        }
        // Between heat steps the updated temperature is the current one.
        for (int k = col.first(); k <= col.last(); ++k) h.next[k] = h.temperature[k];
        unsatzon::ColumnHeatView& v = w.heat;
        v.se = col.liquidStore;
        v.temperature = h.temperature;
        v.conductivity = h.conductivity;
        v.latentTerm = h.slope;
        v.heatCapacity = h.capacity;
        v.heatFlux = h.flux;
        v.nextTemperature = h.next;
        v.heatStepLength = col.dt / h.perInnerStep;
        v.heatSteps = h.steps;
        v.heatStepsPerInnerStep = h.perInnerStep;
        v.airTemperature = h.air;
        v.upperBoundaryTemperature = h.surface;
        v.nFactor = h.nFactor;
        v.lowerBoundaryTemperature = h.lowerBoundary;
    }
    if (config.layeredSnowMethod > 0 && outputs.snowLayerSolid) {
        unsatzon::ColumnSnowView& v = w.snow;
        v.solid = outputs.snowLayerSolid[r][c];
        v.liquid = outputs.snowLayerLiquid[r][c];
        v.density = outputs.snowLayerDensity[r][c];
        // The column holds the thickness until the write-back; element e is column index e - S.
        v.thickness = col.thickness + col.first();
        v.upperIndexSnow = outputs.upperIndexSnow[r][c];
        v.solidStorage = inputs.snowStorageSolid ? inputs.snowStorageSolid[r][c] : 0.0;
        v.liquidStorage = inputs.snowStorageLiquid ? inputs.snowStorageLiquid[r][c] : 0.0;
        v.totalStorage = inputs.snowStorageTotal ? inputs.snowStorageTotal[r][c] : 0.0;
    }
}
