#!/usr/bin/python3
"""The topographic index ln(a / tan b) of the Luxembourg grid from dem.asc.

a: the area draining through a cell per unit contour width (m), the cell's
own area plus that of every cell upstream along the steepest descent (D8,
diagonal distances sqrt 2), divided by the cell size; tan b: the steepest
descent to a neighbour, at least 0.001 (flat cells and outlets). Cells
without elevation stay -9999. Writes topographic_index.asc.

Usage: /usr/bin/python3 topographic_index.py [dem.asc] [topographic_index.asc]
"""
import sys

import numpy as np


def read_ascii_grid(path):
    header = {}
    with open(path) as f:
        for _ in range(6):
            key, value = f.readline().split()
            header[key.lower()] = float(value)
        cells = np.loadtxt(f)
    return header, cells


def topographic_index(dem, cellsize, nodata):
    rows, cols = dem.shape
    valid = dem != nodata
    steps = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]
    target = -np.ones((rows, cols, 2), dtype=int)
    slope = np.full((rows, cols), 0.001)
    for r in range(rows):
        for c in range(cols):
            if not valid[r, c]:
                continue
            best = 0.0
            for dr, dc in steps:
                rr, cc = r + dr, c + dc
                if 0 <= rr < rows and 0 <= cc < cols and valid[rr, cc]:
                    drop = (dem[r, c] - dem[rr, cc]) / (cellsize * np.hypot(dr, dc))
                    if drop > best:
                        best = drop
                        target[r, c] = (rr, cc)
            slope[r, c] = max(best, 0.001)
    # Upslope area: cells from the highest down hand their area on.
    area = np.where(valid, cellsize * cellsize, 0.0)
    order = np.argsort(np.where(valid, dem, -np.inf), axis=None)[::-1]
    for flat in order:
        r, c = divmod(int(flat), cols)
        if not valid[r, c]:
            continue
        rr, cc = target[r, c]
        if rr >= 0:
            area[rr, cc] += area[r, c]
    index = np.full((rows, cols), nodata)
    index[valid] = np.log(area[valid] / cellsize / slope[valid])
    return index


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "dem.asc"
    result = sys.argv[2] if len(sys.argv) > 2 else "topographic_index.asc"
    header, dem = read_ascii_grid(source)
    index = topographic_index(dem, header["cellsize"], header["nodata_value"])
    with open(result, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nNODATA_value -9999\n" % (
            header["ncols"], header["nrows"], header["xllcorner"], header["yllcorner"], header["cellsize"]))
        for row in index:
            f.write(" ".join("%.4f" % v if v != header["nodata_value"] else "-9999" for v in row) + "\n")
    values = index[index != header["nodata_value"]]
    print("%s: %d cells, ln(a/tan b) %.2f to %.2f, mean %.2f" % (result, values.size, values.min(), values.max(),
                                                                   values.mean()))


if __name__ == "__main__":
    main()
