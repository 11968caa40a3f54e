#pragma once
// What the files of the snow model share: physical constants, the vapour
// pressure curves and the two questions it asks of the land-use tables.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/error.h"
#include "gridio/zonalstatistic.h"
#include "snow/schneemodellklasse.h"

class DiagnosticsLog;
class LanduseTable;
class MultilayerLanduseTable;
struct StepDate;

namespace snow {

constexpr double kZeroCelsius = 273.16;        // K
constexpr double kStefanBoltzmann = 5.67e-8;   // W/(m2 K4)
constexpr double kHeatCapacityWater = 4180.0;  // J/(kg K)
constexpr double kHeatCapacityIce = 2100.0;
constexpr double kLatentFusion = 337500.0;        // J/kg
constexpr double kLatentSublimation = 2835500.0;  // J/kg
constexpr double kIceVapourAtZero = 6.1071;       // hPa

// Saturation vapour pressure (hPa) over water and over ice, t in degC. The ice
// curve's denominator is 272.44: with 172.44 the curve runs 41 % low at -10 degC.
inline double saturation_over_water(double t) { return 6.1078 * std::exp(17.08085 * t / (t + 234.175)); }
inline double saturation_over_ice(double t) { return kIceVapourAtZero * std::exp(22.4429 * t / (t + 272.44)); }

// Wet-bulb temperature (degC) of air at T (degC) with vapour pressure `vapour`
// (hPa) at `elevation` (m).
double wet_bulb_temperature(double T, double vapour, double elevation);

}  // namespace snow

// A cell naming a response unit without a master cell.
constexpr ErrorCode kSnowIndexOutsideTable = 1401;

// Land-use layers of the multilayer table, 1 without one.
int snow_landuse_layer_count(const MultilayerLanduseTable* table);
// The albedo of land-use entry `entry` at the date (layer 1, the cell's
// elevation); `fallback` when the table cannot answer for the entry.
double snow_landuse_albedo(const LanduseTable* table, DiagnosticsLog& log, double entry, const StepDate& date,
                           double elevation, int row, int col, double fallback);

struct schneemodellklasse::GlacierItems {
    OutputItem firnGrid, firnMeltStat, iceGrid, iceMeltStat, glacierStat, snowOnIceStat;
    OutputItem firnStack, firnStat, massBalanceGrid, oldMassBalanceGrid, massBalanceStat1, massBalanceStat2;
    OutputItem storageStat, solidGrid, liquidGrid, totalGrid, meltGrid, surfTempGrid, snowTempGrid, evaporationGrid;
};
