#!/usr/bin/python3
"""Arable land of the silting-up run: landuse.asc with code 3 on the flattest
grassland cells, a third of the catchment's cells, -> landuse_arable.asc.

    /usr/bin/python3 make_arable.py [landuse.asc dem.asc landuse_arable.asc]

Fields lie on the open plateaus and gentle slopes (the Gutland's marl and
loess plateaus, the Oesling's flat ridge tops); the steep slopes stay grassland
or forest. Slope as derive_hydrology.py takes it (central differences of the
four neighbours, border cells the mean); ties go to the cell further north,
then west. Needs python3-numpy only.
"""
import sys

import numpy as np

src, dem_path, dst = (sys.argv[1:4] if len(sys.argv) == 4 else ("landuse.asc", "dem.asc", "landuse_arable.asc"))


def read(path):
    lines = open(path).read().splitlines()
    header = lines[:6]
    return header, np.loadtxt(lines[6:], ndmin=2)


header, landuse = read(src)
_, dem = read(dem_path)
nodata = float(header[5].split()[1])
valid = landuse != nodata
cell = float(header[4].split()[1])
slope = np.full(dem.shape, np.nan)
inner = valid.copy()
inner[0, :] = inner[-1, :] = inner[:, 0] = inner[:, -1] = False
inner[1:-1, 1:-1] &= valid[:-2, 1:-1] & valid[2:, 1:-1] & valid[1:-1, :-2] & valid[1:-1, 2:]
dx = (dem[1:-1, 2:] - dem[1:-1, :-2]) / (2 * cell)
dy = (dem[:-2, 1:-1] - dem[2:, 1:-1]) / (2 * cell)
slope[1:-1, 1:-1] = np.hypot(dx, dy)
slope[~inner] = np.nan
slope[valid & ~inner] = np.nanmean(slope[inner])

want = int(round(valid.sum() / 3))
grass = np.flatnonzero((landuse == 2).ravel())
order = grass[np.lexsort((grass, slope.ravel()[grass]))]
if len(order) < want:
    sys.exit(f"only {len(order)} grassland cells for {want} arable cells")
arable = landuse.copy().ravel()
arable[order[:want]] = 3
arable = arable.reshape(landuse.shape)
with open(dst, "w") as f:
    f.write("\n".join(header) + "\n")
    for row in arable.astype(int):
        f.write(" " + " ".join(str(v) for v in row) + "\n")
print(f"{dst}: {want} of {int(valid.sum())} cells arable (3), "
      f"{int((arable == 2).sum())} grassland, {int((arable == 1).sum())} forest; "
      f"arable slopes up to {slope.ravel()[order[want - 1]]:.4f}")
