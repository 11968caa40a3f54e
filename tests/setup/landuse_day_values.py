"""Land-use parameters of a day, evaluated independently with numpy.

Arguments: the fixture folder (zone.asc, dem.asc, landuse.asc with land-use
codes), a JSON file {"types": {code: {"JulDays": [...], "AltDep": [...],
"root_depth": [...], "leaf_area_index": [...]}}, "grids": [[name, day of
year, path], ...]}. Each type's fixpoint days are shifted by the truncated
product of (elevation - 400) and AltDep; a day after the last shifted
fixpoint interpolates from the unshifted wrap fixpoint (last day - 366) at
day - 366. Root depth is at least 0.01, the leaf area index at least 0.
Prints the largest relative difference of every grid, then "ok" or the
first differing cell.
"""
import json
import sys

import numpy as np


def read_ascii(path):
    with open(path) as f:
        header = [f.readline().split() for _ in range(6)]
        nodata = float(header[5][1])
        values = np.loadtxt(f)
    return values, nodata


def value_at(kind, table, day, elevation):
    days = table["JulDays"]
    n = len(days)
    shifted = [days[i] + np.trunc((elevation - 400.0) * table["AltDep"][i]) for i in range(n)]
    values = table[kind]
    for i in range(n):
        if shifted[i] < 0 or shifted[i] >= day:
            break
    else:
        i, day = n, day - 366
    if i == n or i == 0:
        before, after = days[-1] - 366, shifted[0]
        v0, v1 = values[-1], values[0]
    else:
        before, after = shifted[i - 1], shifted[i]
        v0, v1 = values[i - 1], values[i]
    if after == before:
        result = v0
    else:
        result = v0 * (after - day) / (after - before) + v1 * (day - before) / (after - before)
    return max(result, 0.01) if kind == "root_depth" else max(result, 0.0)


def main():
    folder, spec_path = sys.argv[1], sys.argv[2]
    spec = json.load(open(spec_path))
    zone, nodata = read_ascii(folder + "/zone.asc")
    dem, _ = read_ascii(folder + "/dem.asc")
    codes, _ = read_ascii(folder + "/landuse.asc")
    worst = 0.0
    for kind, day, path in spec["grids"]:
        grid, _ = read_ascii(path)
        for (r, c), z in np.ndenumerate(zone):
            if z == nodata:
                if grid[r, c] != nodata:
                    print("inside value outside the zone at", path, r + 1, c + 1)
                    return
                continue
            expected = value_at(kind, spec["types"][str(int(codes[r, c]))], day, dem[r, c])
            difference = abs(grid[r, c] - expected) / max(abs(expected), 1e-12)
            worst = max(worst, difference)
            if difference > 5e-6:
                print("differs:", path, r + 1, c + 1, grid[r, c], expected)
                return
    print("largest relative difference", worst)
    print("ok")


main()
