"""The example's grids on finer (or coarser) cells, for scale.sh.

Usage: /usr/bin/python3 scale_grids.py FROM TO CELLSIZE

Every grid keeps the extent of dem.asc. The elevation model and the other
continuous fields are resampled bilinearly, the class grids (subbasins,
regions, land use, soil types, link numbers) and the flow times by the
nearest cell; the cells of the country are those of the subbasin grid.
A river stays one cell wide: a fine cell is a river cell where its coarse
cell is one and it lies on that cell's middle row or column, so the rivers
keep a tenth of the cells at 50 m rather than all of the coarse river cells.
The groundwater's grids follow the finer grids by make_groundwater.py
(step 9 of prepare.sh).

Needs python3-gdal and python3-numpy (Debian 12).
"""
import contextlib
import io
import math
import os
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
NODATA = -9999.0

# name -> (resampling, integer grid)
NEAREST_INT = ("zones", "regions", "landuse", "landuse_arable", "soil_types", "irrigation_codes", "river_links")
BILINEAR = ("topographic_index", "observed_snow_20230106")


def warp(source, bounds, cell, algorithm):
    ds = gdal.Warp("", source, format="MEM", outputBounds=bounds, xRes=cell, yRes=cell,
                   resampleAlg=algorithm, srcNodata=NODATA, dstNodata=NODATA,
                   outputType=gdal.GDT_Float64)
    return ds.GetRasterBand(1).ReadAsArray()


def write(path, grid, geo, integer, precision=6):
    """ASCII grid; the no-data value always written as -9999, whatever the precision."""
    rows, cols = grid.shape
    form = "%d" if integer else f"%.{precision}g"
    with open(path, "w") as f:
        f.write(f"ncols        {cols}\nnrows        {rows}\nxllcorner    {geo[0]:.12f}\n"
                f"yllcorner    {geo[3] + rows * geo[5]:.12f}\ncellsize     {geo[1]:.12f}\nNODATA_value -9999\n")
        for row in grid:
            f.write(" ".join("-9999" if v == NODATA else form % v for v in row.tolist()) + "\n")


def keep_shortest_flow_times(src, zones, times):
    """Every subbasin keeps a cell of its shortest flow time (the model wants
    its first flow-time zone filled), which coarser cells may miss."""
    def read(name):
        ds = gdal.Open(f"{src}/{name}.asc")
        return ds.GetRasterBand(1).ReadAsArray().astype(float)

    source_zones, source_times = read("zones"), read("flow_times")
    for zone in np.unique(zones[zones != NODATA]):
        cells = np.flatnonzero((zones == zone) & (times != NODATA))
        shortest = source_times[(source_zones == zone) & (source_times != NODATA)]
        if cells.size and shortest.size:
            times.flat[cells[np.argmin(times.flat[cells])]] = shortest.min()


def main():
    src, dst, cell = sys.argv[1], sys.argv[2], float(sys.argv[3])
    os.makedirs(dst, exist_ok=True)
    dem_ds = gdal.Open(f"{src}/dem.asc")
    x0, dx, _, y1, _, dy = dem_ds.GetGeoTransform()
    cols = max(1, math.ceil(dem_ds.RasterXSize * dx / cell - 1e-9))
    rows = max(1, math.ceil(dem_ds.RasterYSize * -dy / cell - 1e-9))
    bounds = (x0, y1 - rows * cell, x0 + cols * cell, y1)
    geo = (x0, cell, 0.0, y1, 0.0, -cell)

    def grid(name, algorithm):
        return warp(f"{src}/{name}.asc", bounds, cell, algorithm)

    zones = grid("zones", "near")
    inside = zones != NODATA
    # Bilinear where the neighbours allow it, the nearest value at the border.
    dem = grid("dem", "bilinear")
    dem = np.where(dem == NODATA, grid("dem", "near"), dem)
    dem = np.where(inside, dem, NODATA)
    inside &= dem != NODATA
    write(f"{dst}/dem.asc", np.where(inside, dem, NODATA), geo, False, 5)

    for name in NEAREST_INT + ("flow_times",):
        values = zones if name == "zones" else grid(name, "near")
        values = np.where(inside & (values != NODATA), values, NODATA)
        if name == "river_links":
            links = values
            continue
        if name == "flow_times":
            keep_shortest_flow_times(src, zones, values)
        write(f"{dst}/{name}.asc", values, geo, name != "flow_times")
    for name in BILINEAR:
        values = grid(name, "bilinear")
        values = np.where(values == NODATA, grid(name, "near"), values)
        write(f"{dst}/{name}.asc", np.where(inside, values, NODATA), geo, False)

    # One cell wide rivers: the middle row and column of each coarse river cell.
    centre_x = x0 + (np.arange(cols) + 0.5) * cell
    centre_y = y1 - (np.arange(rows) + 0.5) * cell
    on_col = np.floor(((centre_x - x0) % dx) / cell) == math.floor(dx / 2 / cell)
    on_row = np.floor(((y1 - centre_y) % -dy) / cell) == math.floor(-dy / 2 / cell)
    middle = on_row[:, None] | on_col[None, :]
    if cell >= min(dx, -dy) / 2:
        middle[:] = True
    river = inside & (links > 0) & middle
    write(f"{dst}/river_links.asc", np.where(inside, np.where(river, links, 0), NODATA), geo, True)
    write(f"{dst}/river_depth.asc", np.where(river, 1.0, NODATA), geo, True)
    write(f"{dst}/river_width.asc", np.where(river, 20.0, NODATA), geo, True)

    # the groundwater's grids by the geology, as for the 1 km cells
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from make_groundwater import make
    with contextlib.redirect_stdout(io.StringIO()):
        make(dst)
    print(f"{dst}: {rows} x {cols} cells of {cell:g} m, {int(inside.sum())} in the country, "
          f"{int(river.sum())} river cells")


if __name__ == "__main__":
    main()
