#!/usr/bin/python3
"""The Oesling of the Luxembourg example by the geological boundary, and the
soil types that follow it.

The Oesling, the north of the country, is Devonian slate of the Ardennes; the
Gutland south of it Triassic and Jurassic sandstones and marls. The boundary
between them (geology.txt) is a line across the country, not a contour: the
slate's valleys are cut down to 220 m, below the Gutland's plateaus, and the
Gutland rises above 400 m in the south-west. A cell is slate when its centre
lies north of the line (straight between its points, east-west beyond its
ends). Writes soil_types.asc: 2, the shallow stony silt loam over slate, on
the slate; 1, the deep loam of the Gutland, elsewhere.

Usage: /usr/bin/python3 geology.py [FOLDER]   (reads FOLDER/dem.asc)
"""
import os
import sys

import numpy as np
from osgeo import osr

HERE = os.path.dirname(os.path.abspath(__file__))
SLATE, GUTLAND = 2, 1


def read(path):
    with open(path) as f:
        header = [f.readline() for _ in range(6)]
        return header, np.loadtxt(f)


def boundary():
    """The boundary's points on the model grid (LUREF, EPSG:2169), west to east."""
    points = [tuple(float(v) for v in line.split()) for line in open(os.path.join(HERE, "geology.txt"))
              if line.strip() and not line.startswith("#")]
    wgs, luref = osr.SpatialReference(), osr.SpatialReference()
    wgs.ImportFromEPSG(4326)
    luref.ImportFromEPSG(2169)
    for s in (wgs, luref):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_grid = osr.CoordinateTransformation(wgs, luref)
    xy = np.array([to_grid.TransformPoint(lon, lat)[:2] for lon, lat in points])
    return xy[:, 0], xy[:, 1]


def oesling(header, shape):
    """True for the cells of a grid (its ASCII header) whose centre lies north of the boundary."""
    h = {line.split()[0].lower(): float(line.split()[1]) for line in header}
    rows, cols = shape
    x = h["xllcorner"] + h["cellsize"] * (np.arange(cols) + 0.5)
    y = h["yllcorner"] + h["cellsize"] * (rows - np.arange(rows) - 0.5)
    bx, by = boundary()
    return y[:, None] > np.interp(x, bx, by)[None, :]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else HERE
    header, z = read(os.path.join(folder, "dem.asc"))
    valid = z != -9999
    soil = np.where(oesling(header, z.shape), SLATE, GUTLAND)
    with open(os.path.join(folder, "soil_types.asc"), "w") as f:
        f.writelines(header[:5] + ["NODATA_value -9999\n"])
        for row, ok in zip(soil, valid):
            f.write(" ".join(str(v) if k else "-9999" for v, k in zip(row, ok)) + "\n")
    print("slate %d cells (%.0f-%.0f m), Gutland %d cells" % (
        (valid & (soil == SLATE)).sum(), z[valid & (soil == SLATE)].min(), z[valid & (soil == SLATE)].max(),
        (valid & (soil == GUTLAND)).sum()))


if __name__ == "__main__":
    main()
