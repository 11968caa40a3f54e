#pragma once
// Small pieces the radiation and evapotranspiration modules share: the
// routing-only switch-off, fresh grids that start at 0 on zone cells and
// nodata elsewhere, and layer file names.
#include <string>

#include "framework/owned_grids.h"
#include "framework/teilmodellklasse.h"

// Routing only: the module is off and its section stays unread (the file
// the base constructor left open is closed).
void switch_off_for_routing_only(teilmodellklasse& module);

// Sets a grid of the own rows to 0 where the zone grid has a value and to
// nodata elsewhere; returns it.
double** zero_on_zones(modelobject& owner, double** grid);

// "name.ext" -> "name_Layer_<n>.ext" (the last "." of the file name); without
// one the suffix is appended.
std::string layer_file_name(const std::string& name, int layer);
