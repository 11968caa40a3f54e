#pragma once
// The land-use, soil and irrigation parameter tables that the set-up owns and
// every module borrows; each reader seeks its section on the reader's open
// control file.
//
// control file: [multilayer_landuse] (optional), [landuse_table], [soil_table],
// [GlobalSoilParameters], [irrigation] (Varivazu build) and [irrigation_table]
// (irrigation on).
#include "tables/irrigation_table.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"
