#pragma once
// The grids and stacks of the state a run hands to the next one of its chain
// are read back value by value: a NaN, an infinity or a value its quantity
// cannot hold is a damaged file, not a state to go on from (the step that
// takes it would spread it, and the next state would carry it on).
#include <string>

#include "core/model_types.h"

class DiagnosticsLog;

// What the values of one state grid or stack may be, the model's nodata aside.
struct StateQuantity {
    const char* name;  // as messages name it
    double low;
    double high;
};

// A value of any grid in one step: no depth, temperature, flux, head or
// cell area of this model comes near it.
inline constexpr StateQuantity kAnyStateValue{"value", -1e12, 1e12};
// A volumetric water content.
inline constexpr StateQuantity kStateWaterContent{"water content", 0.0, 1.0};
// A soil temperature in degrees Celsius.
inline constexpr StateQuantity kStateTemperature{"temperature (degrees Celsius)", -100.0, 100.0};
// A snow or snow surface temperature of the energy balance, in kelvin.
inline constexpr StateQuantity kStateSnowTemperature{"temperature (kelvin)", 0.0, 400.0};

// Every value of rows 1..nrows, columns 1..ncols (of every level 0..levels of
// a stack) is the model's nodata or finite within `quantity`; else the run
// stops with 22 naming the file, the level, the cell and the value.
void check_state_grid(DiagnosticsLog& log, const std::string& path, double** grid, const ModelDomain& domain,
                      const StateQuantity& quantity);
void check_state_stack(DiagnosticsLog& log, const std::string& path, double*** stack, int levels,
                       const ModelDomain& domain, const StateQuantity& quantity);
