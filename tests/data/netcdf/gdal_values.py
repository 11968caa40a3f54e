#!/usr/bin/python3
# Prints a raster as GDAL reads it, for the netCDF and GIF tests:
# "nrows ncols bands", then every band row by row from the north, packed values
# unpacked with the band's scale and offset, nodata cells as the given value;
# with a third argument "raw", the stored values (picture indices) as they are.
# Further sources after the third argument follow, each printed the same way.
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
nodata = float(sys.argv[2])
raw_only = len(sys.argv) > 3 and sys.argv[3] == "raw"
for source in sys.argv[1:2] + sys.argv[4:]:
    ds = gdal.Open(source)
    print(ds.RasterYSize, ds.RasterXSize, ds.RasterCount)
    for k in range(1, ds.RasterCount + 1):
        band = ds.GetRasterBand(k)
        raw = band.ReadAsArray().astype(np.float64)
        if raw_only:
            for row in raw:
                print(" ".join(repr(float(v)) for v in row))
            continue
        scale = band.GetScale() or 1.0
        offset = band.GetOffset() or 0.0
        values = raw * scale + offset
        nd = band.GetNoDataValue()
        if nd is not None:
            values[raw == nd] = nodata
        for row in values:
            print(" ".join(repr(float(v)) for v in row))
