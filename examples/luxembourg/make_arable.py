#!/usr/bin/python3
"""Arable land of the silting-up run: landuse.asc with code 3 on a third of
the catchment's cells, grassland where the terrain drains, -> landuse_arable.asc.
    /usr/bin/python3 make_arable.py [FOLDER]
reads dem.asc, zones.asc, landuse.asc, soil_types.asc, river_depth.asc and
river_width.asc of FOLDER (default: this script's folder) and writes
FOLDER/landuse_arable.asc.

A field is not ploughed in a pond. Surface routing sends the water of a cell
to its steepest lower neighbour in the catchment (the drop over 1 or 1.414
cells); where there is none (a pit or flat of the 1 km terrain) it stands
until the soil takes it, and where a gentle cell collects the water of many
cells above it, it stands for hours. The silting-up runoff of a cell counts
the water standing on it in every hour, so such a cell would show metres of it.
Candidates are therefore grassland cells, not river cells (a stream at least
BROOK_WIDTH wide, which takes the water of other cells; the narrower brook
every cell of the slate holds drains only that cell), whose steepest drop
is at least 1 % (10 m to a side neighbour 1 km away) and through which the
water of at most one other cell flows. They are taken in this order: the
fewest cells draining through them first (the plateaus and divides), then the
Gutland loam (soil type 1) before the Oesling (2), then the steeper drop,
then north before south and west before east. Needs python3-numpy only.
"""
import os
import sys

import numpy as np

MIN_DROP = 0.01       # steepest drop (m/m) of a cell that drains
MAX_UPSLOPE = 2       # cells whose water flows through it, the cell included
BROOK_WIDTH = 3.0     # m, the narrowest stream that collects the water of other cells
# neighbours clockwise from north: row, column offsets
STEPS = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]


def read(path):
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[:6], np.loadtxt(lines[6:], ndmin=2)


def steepest_receivers(dem, inside, river, cell):
    """The steepest drop of every cell and the cell its water goes to (-1:
    none, a river cell hands its water to the channel)."""
    rows, cols = dem.shape
    drop = np.full(dem.shape, -np.inf)
    receiver = np.full(dem.shape, -1, dtype=np.int64)
    for r, c in zip(*np.nonzero(inside & ~river)):
        for k, (dr, dc) in enumerate(STEPS):
            nr, nc = r + dr, c + dc
            if not (0 <= nr < rows and 0 <= nc < cols and inside[nr, nc]):
                continue
            d = (dem[r, c] - dem[nr, nc]) / (cell * (1.414 if k % 2 else 1.0))
            if d > drop[r, c]:
                drop[r, c] = d
                receiver[r, c] = nr * cols + nc
    receiver[drop <= 0.0] = -1
    return drop, receiver


def upslope_cells(dem, inside, receiver):
    """Cells whose water flows through each cell, the cell included."""
    count = inside.astype(np.int64).ravel()
    flat_dem = dem.ravel()
    order = np.flatnonzero(inside.ravel())
    for i in order[np.argsort(-flat_dem[order], kind="stable")]:
        j = receiver.ravel()[i]
        if j >= 0:
            count[j] += count[i]
    return count.reshape(dem.shape)


def main(folder):
    path = lambda name: os.path.join(folder, name)
    header, landuse = read(path("landuse.asc"))
    _, dem = read(path("dem.asc"))
    _, zones = read(path("zones.asc"))
    _, soil = read(path("soil_types.asc"))
    _, depth = read(path("river_depth.asc"))
    _, width = read(path("river_width.asc"))
    cell = float(header[4].split()[1])
    inside = zones > 0
    river = (depth > 0) & (width >= BROOK_WIDTH)
    drop, receiver = steepest_receivers(dem, inside, river, cell)
    upslope = upslope_cells(dem, inside, receiver)

    want = int(round(inside.sum() / 3))
    candidate = inside & ~river & (landuse == 2) & (drop >= MIN_DROP) & (upslope <= MAX_UPSLOPE)
    cells = np.flatnonzero(candidate.ravel())
    if len(cells) < want:
        sys.exit(f"only {len(cells)} draining grassland cells for {want} arable cells")
    # lexsort: the last key decides first
    order = cells[np.lexsort((cells, -drop.ravel()[cells], soil.ravel()[cells], upslope.ravel()[cells]))]
    arable = landuse.copy().ravel()
    arable[order[:want]] = 3
    arable = arable.reshape(landuse.shape)
    with open(path("landuse_arable.asc"), "w") as f:
        f.write("\n".join(header) + "\n")
        for row in arable.astype(int):
            f.write(" " + " ".join(str(v) for v in row) + "\n")
    taken = arable == 3
    print(f"landuse_arable.asc: {want} of {int(inside.sum())} cells arable (3), "
          f"{int((taken & (soil == 1)).sum())} on the Gutland loam, "
          f"{int((taken & (upslope == 1)).sum())} with no inflow; "
          f"{int((arable == 2).sum())} grassland, {int((arable == 1).sum())} forest")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
