#!/usr/bin/python3
"""The monthly mean depth to the water table from the groundwater model's
monthly mean heads, for the maps of show.sh.

    /usr/bin/python3 gw_depth.py [OUT]

For every month with out/gw_head_1_YYYYMM.mit and gw_head_2_YYYYMM.mit (or
their netCDF files, .mit.nc, where the run wrote netCDF grids) it writes
OUT/gw_depth_YYYYMM.mit (ASCII grid, m below the ground of dem.asc):
the table is the head of layer 1 where that stands in the soil profile, at
least SATURATED m above its base (a saturated zone in the soil), else the head
of the aquifer below: where layer 1 has run dry, the soil column holds its
table at its base, a few centimetres of water above field capacity in its
lowest layer, while the aquifer's table may lie tens of metres deeper. The
profile depths are those of [soil_table] in run.ctl: 2.3 m (soil type 1),
1.62 m (soil type 2).
"""
import glob
import os
import re
import sys

import numpy as np
from osgeo import gdal

from run_files import grid_exists, read_grid

gdal.UseExceptions()
PROFILE_DEPTH = {1: 2.3, 2: 1.62}
SATURATED = 0.05  # m of saturated soil above the profile's base that make a table in the soil


def read(path):
    ds = gdal.Open(path)
    return ds, ds.GetRasterBand(1).ReadAsArray().astype(float)


def main(out):
    here = os.path.dirname(os.path.abspath(__file__))
    dem_ds, dem = read(os.path.join(here, "dem.asc"))
    _, soil = read(os.path.join(here, "soil_types.asc"))
    depth = np.full(dem.shape, -9999.0)
    for t, d in PROFILE_DEPTH.items():
        depth[soil == t] = d
    heads = glob.glob(os.path.join(out, "gw_head_1_[0-9]*.mit*"))  # ASCII or netCDF
    months = sorted({re.search(r"_([0-9]{6})\.mit", p)[1] for p in heads})
    for month in months:
        upper, lower = (os.path.join(out, f"gw_head_{n}_{month}.mit") for n in (1, 2))
        if not (grid_exists(upper) and grid_exists(lower)):
            continue
        h1, h2 = read_grid(upper), read_grid(lower)
        valid = (dem > -9999) & (depth > 0) & (h1 > -9999) & (h2 > -9999)
        table = np.where((h1 > dem - depth + SATURATED) | (h2 >= h1), h1, h2)
        result = np.where(valid, dem - table, -9999.0)
        mem = gdal.GetDriverByName("MEM").Create("", dem.shape[1], dem.shape[0], 1, gdal.GDT_Float64)
        mem.SetGeoTransform(dem_ds.GetGeoTransform())
        band = mem.GetRasterBand(1)
        band.SetNoDataValue(-9999.0)
        band.WriteArray(result)
        name = os.path.join(out, f"gw_depth_{month}.mit")
        gdal.GetDriverByName("AAIGrid").CreateCopy(name, mem, options=["DECIMAL_PRECISION=3"])
        if os.path.exists(name + ".aux.xml"):
            os.remove(name + ".aux.xml")
        print(name)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
