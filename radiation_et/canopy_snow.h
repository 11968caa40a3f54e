#pragma once
// Snow held in a forest canopy and the climate below it: the air
// temperatures of the last day (GridStack), the rain/snow split, incoming
// long-wave radiation, and one cell's canopy snow and canopy energy balance
// (CanopySnowState). Pure per-cell arithmetic; no grid lookups.
#include <deque>

#include "framework/modelobject.h"

// Snapshots of the air temperature grid, oldest first, at most `capacity`.
class GridStack : public virtual modelobject {
public:
    GridStack(int capacity, int firstRow, int lastRow, int rowCount, int columnCount);
    ~GridStack();
    GridStack(const GridStack&) = delete;
    GridStack& operator=(const GridStack&) = delete;

    // Takes ownership of `grid` (allocated with the stack's rows and columns).
    int Push(double** grid);
    double CellMean(long row, long column) const;
    // A grid of the stack's size to fill and push.
    double** NewGrid();

    int count = 0;
    std::deque<double**> grids;
    int firstRow = 0, lastRow = 0, rowCount = 0, columnCount = 0;
    int capacity = 1;
};

void split_rain_snow(double& snow, double& rain, double temperatureC, double T0R, double transzone,
                     double precipitation);
// W/m2 from air temperature (K), relative humidity (%), precipitation and cloudiness (0..1).
double incoming_longwave(double temperatureK, double relativeHumidity, double precipitation, double cloudiness);

// One cell and one step; lives on the stack of the cell loop.
struct CanopySnowState {
    double airTemperature = 273.16;
    double airDensity = 1.257;
    double heatCapacityAir = 1005.0;
    double dailyMeanTemperature = 273.16;
    double temperatureOffset = 0.0;
    double relativeHumidity = 90.0;
    double precipitation = 0.0;
    double snowfall = 0.0;
    double rainfall = 0.0;
    double shortwave = 0.0;
    double windSpeed = 0.0;
    double longwave = 316.0;
    double cloudiness = 0.0;
    double timeStep = 3600.0;
    double minAlbedo = 0.1;
    double freshAlbedoIncrement = 0.7;
    double albedoDecayWarm = 0.3;
    double albedoDecayCold = 0.1;
    double leafAreaIndex = 4.0;
    double canopyHeight = 10.0;
    double meltFactorTemperature = 0.025;
    double meltFactorRadiation = 0.005;
    double snowAlbedo = 0.2;
    double canopyLoad = 0.0;
    double previousLoad = 0.0;
    double meltDrip = 0.0;
    double unloadedSnow = 0.0;
    double sublimation = 0.0;
    double snowAge = 0.0;
    double canopySnowAlbedo = 0.1;
    double groundAlbedo = 0.75;
    double groundTemperature = 273.16;
    double canopyTemperature = 273.16;
    double previousCanopyTemperature = 273.15;
    double shortwaveAbove = 0.0;
    double aboveCanopyTemperature = 273.16;
    double aboveCanopyHumidity = 90.0;
    double aboveCanopyWind = 0.0;
    double energyBalanceResidual = -2000.0;
    double canopyAirTemperatureDifference = 0.0;

    void InterceptSnow();
    double EnergyBalanceResidual();
    double SolveCanopyTemperature();
};

namespace canopy {
constexpr double kMeltingPoint = 273.16;   // inside the canopy model
constexpr double kZeroCelsius = 273.15;    // vapour pressure and the bare-cell temperatures
constexpr double kStefanBoltzmann = 5.67e-8;
constexpr double kLowerBound = 240.0;      // bracket of the canopy temperature, K
constexpr double kUpperBound = 350.0;
constexpr double kNoSignChange = 666.0;    // residual reported when the bracket holds no root
constexpr int kMaxBisections = 300;
}  // namespace canopy
