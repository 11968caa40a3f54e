#pragma once
// Dump files of misbehaving soil columns. Each thread keeps the column as it
// was at the start of the inner step; a column that misbehaves after its
// iteration is repaired on the spot, while the files, the count and the log
// entries are settled after the region in row order, so that which triggers
// get a file and what the log says do not depend on the thread count.
#include <cstdint>
#include <string>
#include <vector>

#include "core/model_types.h"

struct SoilColumn;

namespace unsatzon {

// What the heat chain shows the dump of its column: arrays indexed like the
// column (-S..N), the current values after the inner step.
struct ColumnHeatView {
    const double* se = nullptr;
    double* temperature = nullptr;  // the repair writes it
    const double* conductivity = nullptr;
    const double* latentTerm = nullptr;
    const double* heatCapacity = nullptr;
    const double* heatFlux = nullptr;
    const double* nextTemperature = nullptr;
    double heatStepLength = 0.0;  // s
    double heatSteps = 0.0;       // of the whole sub-step
    int heatStepsPerInnerStep = 0;
    double airTemperature = 0.0;
    double upperBoundaryTemperature = 0.0;
    double nFactor = 1.0;
    double lowerBoundaryTemperature = -9999.0;  // the bottom layer's neighbour below; -9999: none
    bool wired() const { return temperature != nullptr; }
};

// What the layered snow shows: the snow stack elements 0..S of the cell.
struct ColumnSnowView {
    const double* solid = nullptr;
    const double* liquid = nullptr;
    const double* density = nullptr;
    const double* thickness = nullptr;
    double upperIndexSnow = 0.0, solidStorage = 0.0, liquidStorage = 0.0, totalStorage = 0.0;
    bool wired() const { return solid != nullptr; }
};

// The faults found in a column; a layer index is meaningful only with its flag.
struct ColumnFaults {
    bool heat = false, theta = false, baseflow = false, snowGap = false;
    int heatLayer = 0, thetaLayer = 0, snowGapLayer = 0;
    bool any() const { return heat || theta || baseflow || snowGap; }
};

// The values the tests compare, for the column now and at the start of the inner step.
struct ColumnState {
    int first = 0, last = 0;  // -S..N
    int upper = 1;            // u, the upper computed layer
    const double* theta = nullptr;
    const double* thetaSat = nullptr;
    const double* temperature = nullptr;  // null without heat transfer
};

// Tests of a column after its iteration: base flow beyond +-10, a content
// out of 0..theta_sat + 0.001, a gap in the snow pack, a temperature out of
// +-70 or beyond every one of its neighbours and its own start value; below
// the bottom layer the lower boundary temperature stands for the neighbour.
ColumnFaults find_column_faults(const ColumnState& now, const ColumnState& start, double baseflow,
                                double upperTemperature, double lowerTemperature = -9999.0);

// Sets what the tests found back into the bounds; the top layer's
// neighbour above is upperTemperature (the n-factor times the air temperature).
void repair_column(const ColumnFaults& faults, int layers, double* theta, const double* thetaSat,
                   double* temperature, const double* startTemperature, double upperTemperature, double& baseflow,
                   double lowerTemperature = -9999.0);

// "MPI_<p>_<faults>dump_row_<r>_col_<c>_substep_<k>_<yyyymmddhh>.dmp".
std::string dump_file_name(int process, const ColumnFaults& faults, long row, long col, int innerStep,
                           const StepDate& date);

}  // namespace unsatzon

// One trigger whose files wait for the row order.
struct ColumnDumpEvent {
    long position = 0;
    std::string name, binary, readable;
};

// The triggers of one sub-step, per row of the region.
struct ColumnDumps {
    bool active = false;
    bool direct = false;  // every trigger gets its files: written at once
    long firstRow = 0;
    long perRow = 0;      // triggers a row keeps for the row order
    struct Row {
        std::vector<ColumnDumpEvent> events;
        long more = 0;  // triggers beyond perRow: counted only
    };
    std::vector<Row> rows;
};

// The per-thread store of the column at the start of an inner step.
struct ColumnDumpWork {
    ColumnDumps* dumps = nullptr;
    unsatzon::ColumnHeatView heat;  // pointed at its arrays by the heat chain
    unsatzon::ColumnSnowView snow;  // and by the layered snow
    int first = 0, last = 0;
    std::size_t span = 0;
    std::vector<double> layers;         // the water arrays, then the heat arrays, span values each
    std::vector<double> transpiration;  // land-use entries 0..L
    std::vector<double> snowLayers;     // four arrays of S + 1 values
    int evaporationLayer = 1, topIndex = 0;
    double meanSuction = 0.0, waterInputRate = 0.0, baseflow = 0.0;
    unsatzon::ColumnHeatView heatStart;  // the scalars at the start
    unsatzon::ColumnSnowView snowStart;

    // Start values of array a at layer index k.
    double* Layer(int a) { return layers.data() + static_cast<std::size_t>(a) * span - first; }
    const double* Layer(int a) const { return layers.data() + static_cast<std::size_t>(a) * span - first; }
};

