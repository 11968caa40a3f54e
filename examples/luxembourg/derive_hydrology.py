#!/usr/bin/python3
"""Subbasins, river links, flow times and regions of the Luxembourg example.

Called by prepare.sh inside its work folder, after GRASS r.watershed has
written the single-flow drainage directions, the stream cells and the stream
basins of the 1 km elevation model, and gdal_rasterize the cantons:

  dem.tif     elevation model (m), nodata -9999 outside the country
  dir.tif     r.watershed drainage: 1 NE, 2 N, 3 NW, 4 W, 5 SW, 6 S, 7 SE,
              8 E (counter-clockwise from north-east); negative where the
              water leaves the map
  basin.tif   r.watershed basin of every stream segment, nodata elsewhere
  stream.tif  r.watershed stream cells
  acc.tif     r.watershed flow accumulation (cells; negative where the
              catchment reaches beyond the map)
  cantons.tif canton number ID_2 of lux.shp (1..12), 0 where no canton

Writes zones.tif, river_links.tif, flow_times.tif, regions.tif,
landuse.tif and subbasins.txt. Rules:

- Stream basins smaller than MIN_BASIN km2 join the basin downstream.
- Cells that drain across the border without meeting a stream belong to no
  stream basin; they are grouped by the cell where they leave the country.
  Groups of at least MIN_EDGE km2 become subbasins of their own, smaller
  ones join the neighbouring subbasin they share the longest border with.
- Subbasin codes run from upstream to downstream: a subbasin's code is lower
  than the code of the subbasin it drains into.
- River links: the stream cells, each with the code of its subbasin; 0 on the
  other cells.
- Flow time (s): along the drainage directions from the cell to the last cell
  of its subbasin, plus half a cell from there at 1.0 m/s; each step of length L (1000 m,
  or its diagonal) takes L / v with v = 1.0 m/s on channel cells (at
  least CHANNEL km2 upstream, the cell itself included) and
  v = 0.3 m/s * sqrt(S / 0.01), limited to 0.05..1.0 m/s, on the other cells
  (S the drop to the next cell over L, at least 0.0005).
- Regions: the canton of each cell; cells of the model area that no canton
  polygon covers take the canton of the nearest covered cell.
- Land use: 1 forest on the steepest FOREST_SHARE of the cells (the wooded
  valley sides of the Oesling and the Mullerthal; about a third of the
  country is forest), 2 grassland and fields elsewhere. Slope from central
  differences of the four neighbours; border cells take the mean slope.
"""
import numpy as np
from osgeo import gdal

MIN_BASIN = 10.0
MIN_EDGE = 20.0
CHANNEL = 4.0
FOREST_SHARE = 0.35
NODATA = -9999

STEP = {1: (-1, 1), 2: (-1, 0), 3: (-1, -1), 4: (0, -1), 5: (1, -1), 6: (1, 0), 7: (1, 1), 8: (0, 1)}


def read(name):
    ds = gdal.Open(name)
    return ds.GetRasterBand(1).ReadAsArray().astype(np.float64), ds


def write(name, like, array, gdal_type):
    drv = gdal.GetDriverByName("GTiff")
    out = drv.Create(name, like.RasterXSize, like.RasterYSize, 1, gdal_type)
    out.SetGeoTransform(like.GetGeoTransform())
    out.SetProjection(like.GetProjection())
    band = out.GetRasterBand(1)
    band.SetNoDataValue(NODATA)
    band.WriteArray(array)
    out.FlushCache()


dem, ds = read("dem.tif")
drain, _ = read("dir.tif")
basin, _ = read("basin.tif")
stream, _ = read("stream.tif")
canton, _ = read("cantons.tif")
acc, _ = read("acc.tif")
cell = ds.GetGeoTransform()[1]
cells_per_km2 = 1.0e6 / (cell * cell)
nrows, ncols = dem.shape
valid = dem > NODATA


def downstream(i, j):
    """The next cell along the drainage direction, or None where the water leaves the map."""
    d = int(drain[i, j])
    if d <= 0:
        return None
    di, dj = STEP[d]
    a, b = i + di, j + dj
    if 0 <= a < nrows and 0 <= b < ncols and valid[a, b]:
        return a, b
    return None


cells = [(i, j) for i in range(nrows) for j in range(ncols) if valid[i, j]]
label = np.zeros(dem.shape, dtype=np.int64)
for i, j in cells:
    if basin[i, j] > 0:
        label[i, j] = int(basin[i, j])

# Cells outside every stream basin: group them by the cell where they leave the country.
next_label = int(label.max()) + 1
exit_label = {}
for i, j in cells:
    if label[i, j]:
        continue
    path = [(i, j)]
    while True:
        nxt = downstream(*path[-1])
        if nxt is None or label[nxt] or nxt in path:
            break
        path.append(nxt)
    end = path[-1]
    nxt = downstream(*end)
    if nxt is not None and label[nxt]:
        lab = label[nxt]  # drains into a stream basin after all
    else:
        if end not in exit_label:
            exit_label[end] = next_label
            next_label += 1
        lab = exit_label[end]
    for c in path:
        label[c] = lab
edge_labels = set(exit_label.values())


def sizes():
    u, c = np.unique(label[valid], return_counts=True)
    return dict(zip(u.tolist(), c.tolist()))


def outlet(lab):
    """The cell of the subbasin with the longest path upstream of it that drains out of the subbasin."""
    best, best_cells = None, -1
    for i, j in zip(*np.nonzero(label == lab)):
        nxt = downstream(i, j)
        if nxt is not None and label[nxt] == lab:
            continue
        upstream = count_upstream(i, j, lab)
        if upstream > best_cells:
            best, best_cells = (i, j), upstream
    return best


def count_upstream(i, j, lab):
    todo, seen = [(i, j)], {(i, j)}
    while todo:
        a, b = todo.pop()
        for di in (-1, 0, 1):
            for dj in (-1, 0, 1):
                c = (a + di, b + dj)
                if c in seen or not (0 <= c[0] < nrows and 0 <= c[1] < ncols):
                    continue
                if valid[c] and label[c] == lab and downstream(*c) == (a, b):
                    seen.add(c)
                    todo.append(c)
    return len(seen)


# Small stream basins join the basin downstream of their outlet.
changed = True
while changed:
    changed = False
    size = sizes()
    for lab in sorted(size, key=lambda k: size[k]):
        if lab in edge_labels or size[lab] >= MIN_BASIN * cells_per_km2:
            continue
        o = outlet(lab)
        nxt = downstream(*o)
        if nxt is not None:
            label[label == lab] = label[nxt]
            changed = True
            break


def neighbours(lab):
    """Shared border length (4-neighbour cell faces) with every other subbasin."""
    shared = {}
    mask = label == lab
    for di, dj in ((-1, 0), (1, 0), (0, -1), (0, 1)):
        shifted = np.full(label.shape, 0, dtype=np.int64)
        src = label[max(0, di):nrows + min(0, di), max(0, dj):ncols + min(0, dj)]
        shifted[max(0, -di):nrows + min(0, -di), max(0, -dj):ncols + min(0, -dj)] = src
        for other in shifted[mask & valid & (shifted != lab) & (shifted != 0)]:
            shared[int(other)] = shared.get(int(other), 0) + 1
    return shared


# Small border strips join the neighbour they share the longest border with.
while True:
    size = sizes()
    small = [k for k in size if k in edge_labels and size[k] < MIN_EDGE * cells_per_km2]
    if not small:
        break
    lab = min(small, key=lambda k: (size[k], k))
    shared = neighbours(lab)
    if not shared:
        edge_labels.discard(lab)  # an island: keep it
        continue
    target = max(shared, key=lambda k: (shared[k], -k))
    label[label == lab] = target

# Codes from upstream to downstream.
labs = sorted(sizes())
outlets = {lab: outlet(lab) for lab in labs}
down = {}
for lab in labs:
    nxt = downstream(*outlets[lab])
    down[lab] = int(label[nxt]) if nxt is not None else 0


def depth(lab):
    d = 0
    while down[lab]:
        lab = down[lab]
        d += 1
    return d


order = sorted(labs, key=lambda k: (-depth(k), -dem[outlets[k]], outlets[k]))
code = {lab: n + 1 for n, lab in enumerate(order)}
zones = np.full(dem.shape, NODATA, dtype=np.int32)
for lab in labs:
    zones[label == lab] = code[lab]

links = np.full(dem.shape, NODATA, dtype=np.int32)
links[valid] = 0
on_stream = valid & (stream > 0)
links[on_stream] = zones[on_stream]

# Flow times to the last cell of the subbasin.
times = np.full(dem.shape, NODATA, dtype=np.int32)


channel = valid & (np.abs(acc) >= CHANNEL * cells_per_km2)


def speed(i, j, drop, length):
    if channel[i, j]:
        return 1.0
    s = max(drop / length, 0.0005)
    return min(max(0.3 * np.sqrt(s / 0.01), 0.05), 1.0)


for i, j in cells:
    t, a, b = 0.0, i, j
    while True:
        nxt = downstream(a, b)
        d = int(drain[a, b])
        length = cell * (np.sqrt(2.0) if d % 2 == 1 else 1.0)
        if nxt is None or zones[nxt] != zones[i, j]:
            # The water leaves into a river or across the border: channel
            # speed, so that the outlet cell is reached within an hour.
            t += 0.5 * length / 1.0
            break
        t += length / speed(a, b, dem[a, b] - dem[nxt], length)
        a, b = nxt
    times[i, j] = int(round(t))

# Regions: cantons, gaps at the border from the nearest canton cell.
regions = np.full(dem.shape, NODATA, dtype=np.int32)
covered = [(i, j) for i, j in cells if canton[i, j] > 0]
ci = np.array([c[0] for c in covered])
cj = np.array([c[1] for c in covered])
for i, j in cells:
    if canton[i, j] > 0:
        regions[i, j] = int(canton[i, j])
    else:
        k = np.argmin((ci - i) ** 2 + (cj - j) ** 2)
        regions[i, j] = int(canton[ci[k], cj[k]])

# Land use from slope.
slope = np.full(dem.shape, np.nan)
inner = valid.copy()
inner[0, :] = inner[-1, :] = inner[:, 0] = inner[:, -1] = False
inner[1:-1, 1:-1] &= valid[:-2, 1:-1] & valid[2:, 1:-1] & valid[1:-1, :-2] & valid[1:-1, 2:]
dx = (dem[1:-1, 2:] - dem[1:-1, :-2]) / (2 * cell)
dy = (dem[:-2, 1:-1] - dem[2:, 1:-1]) / (2 * cell)
slope[1:-1, 1:-1] = np.hypot(dx, dy)
slope[~inner] = np.nan
slope[valid & ~inner] = np.nanmean(slope[inner])
landuse = np.full(dem.shape, NODATA, dtype=np.int32)
landuse[valid] = np.where(slope[valid] >= np.quantile(slope[valid], 1.0 - FOREST_SHARE), 1, 2)

write("zones.tif", ds, zones, gdal.GDT_Int32)
write("landuse.tif", ds, landuse, gdal.GDT_Int32)
write("river_links.tif", ds, links, gdal.GDT_Int32)
write("flow_times.tif", ds, times, gdal.GDT_Int32)
write("regions.tif", ds, regions, gdal.GDT_Int32)

# The gauges of the plots, by the outlet (row, column from 1) of their subbasin
# on the 1 km grid.
GAUGES = {(31, 23): "Upper Sûre lake, outflow at the dam (Esch-sur-Sûre)", (30, 23): "Clerve at its mouth (Kautenbach)",
          (40, 26): "Alzette at Ettelbruck", (37, 36): "Sûre at Diekirch"}
with open("subbasins.txt", "w") as f:
    f.write("# Subbasins of zones.asc: code, cells, mean elevation (m), largest flow time (h),\n")
    f.write("# outlet row and column (from 1, top left), the subbasin it drains into (0: leaves the country),\n")
    f.write("# the name of the gauge at its outlet (-: none)\n")
    f.write("code\tcells\tmean_m\tmax_h\trow\tcol\tdown\tname\n")
    for lab in order:
        m = label == lab
        o = outlets[lab]
        f.write("%d\t%d\t%.0f\t%.1f\t%d\t%d\t%d\t%s\n" % (code[lab], m.sum(), dem[m].mean(), times[m].max() / 3600.0,
                                                       o[0] + 1, o[1] + 1, code.get(down[lab], 0),
                                                       GAUGES.get((o[0] + 1, o[1] + 1), "-")))
print("%d subbasins, %d cells, %d river cells, flow times %d..%d s, %.0f %% forest"
      % (len(labs), len(cells), on_stream.sum(), times[valid].min(), times[valid].max(),
         100.0 * np.mean(landuse[valid] == 1)))
