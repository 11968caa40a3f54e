#!/usr/bin/python3
"""Fills the pits of dem.asc, so that the water of every land cell finds a way
down to a river cell, and makes the border cells where the water leaves the
country river cells.

The surface routing moves the water of a cell to its steepest lower neighbour
until it reaches a river cell (river_depth.asc above 0); a land cell without a
lower neighbour holds all that flows into it. On 1 km cells such a pit is an
artefact of averaging (a valley narrower than a cell, a cell at the border
whose valley lies outside the country), not a lake, and it filled up to 15 m
deep over one winter. The filling is a priority flood from the outlets, the
river cells and the cells on the country's border: the cells are taken from
the lowest reached so far outwards, and a cell lower than the one that reached
it is raised to that cell's elevation plus DROP, so that the filled flats keep
a slope towards their outlet. A border cell that has then no lower neighbour
in the country is where its water leaves (towards the Moselle, the Sure, the
Our or a valley across the border); the surface routing knows no outlet but a
river cell, so it becomes one, with the depth and width of the other river
cells (1 m, 20 m) and no river link: it takes the surface water and the
groundwater of its cell and gives its subbasin what leaves the country.

The streams of river_links.asc drain 40 km2 each; the brooks between them are
narrower than a cell but drain most of the country's groundwater, and without
them the water table of the cells between the rivers rose to the ground over
the winter. So a land cell that collects the water of at least STREAM cells
(itself included; steepest descent on the filled model) becomes a brook: a
river cell 1 m deep and 3 m wide, again without a river link.

A rock that takes little water drains through a dense network of valleys, so
each 1 km cell of the Oesling's slate (soil_types.asc 2, by the geological
boundary: geology.py) is taken to hold a brook (an assumption, not measured
on a map). So every other land cell of the slate becomes a brook too, 1.5 m
wide: it drains its own square kilometre only, a quarter of what the 3 m
brooks drain, and the width of a stream grows about with the square root of
the area it drains. Its bed lies as deep as the valley is cut into the cell:
the cell's lowest edge lies about halfway down to its lowest neighbour, and
the brook runs from the cell's mean level down to that edge, so its bed lies
on average a quarter of the drop to the lowest neighbour below the cell's
mean elevation (a median of 9.8 m), at least 1 m and no deeper than the base of
the weathered slate (SLATE_BROOK_FLOOR below the ground: 1.62 m of soil over
10 m of weathered rock; the tight slate below it passes no water). How much
the brook takes from the ground is make_groundwater.py's. Without them the
slate's groundwater, 10 m of weathered rock (3e-6 m/s), could reach a brook
only across whole cells, and the table stood at the ground.

Usage: /usr/bin/python3 fill_pits.py FOLDER [DROP [STREAM]]
Reads FOLDER/soil_types.asc; rewrites FOLDER/dem.asc (two decimals),
FOLDER/river_depth.asc and FOLDER/river_width.asc; DROP defaults to 0.5 m
(0.05 % over a cell: water on it still moves towards the river within days),
STREAM to 4 cells (4 km2). Prints the number of cells raised, by how much,
and the border cells and brooks made river cells.
"""
import heapq
import sys

import numpy as np

BROOK_WIDTH = 3.0        # m, a brook that drains STREAM cells and more
SLATE_BROOK_WIDTH = 1.5  # m, the brook of a cell of the slate that drains only itself
SLATE = 2                # the soil type of the Oesling
SLATE_BROOK_FLOOR = 11.6  # m below the ground: the base of the weathered slate


def read(path):
    with open(path) as f:
        header = [f.readline() for _ in range(6)]
        return header, np.loadtxt(f)


def fill(z, outlet, valid, drop):
    """The filled elevations: every valid cell reaches an outlet by steps down of at least drop."""
    rows, cols = z.shape
    filled = z.copy()
    done = ~valid
    heap = []
    for r, c in zip(*np.nonzero(outlet & valid)):
        heapq.heappush(heap, (filled[r, c], r, c))
        done[r, c] = True
    while heap:
        level, r, c = heapq.heappop(heap)
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                rr, cc = r + dr, c + dc
                if 0 <= rr < rows and 0 <= cc < cols and not done[rr, cc]:
                    done[rr, cc] = True
                    filled[rr, cc] = max(filled[rr, cc], level + drop)
                    heapq.heappush(heap, (filled[rr, cc], rr, cc))
    return filled


def upslope_cells(z, valid, river):
    """The number of cells whose water passes each cell (itself included), by
    steepest descent; a river cell passes nothing on."""
    rows, cols = z.shape
    count = np.where(valid, 1.0, 0.0)
    for r, c in sorted(zip(*np.nonzero(valid)), key=lambda rc: -z[rc]):
        if river[r, c]:
            continue
        best, steepest = None, 0.0
        for rr, cc, inside in neighbours(r, c, z.shape):
            if inside and valid[rr, cc]:
                slope = (z[r, c] - z[rr, cc]) / (1.4142135623730951 if rr != r and cc != c else 1.0)
                if slope > steepest:
                    best, steepest = (rr, cc), slope
        if best:
            count[best] += count[r, c]
    return count


def neighbours(r, c, shape):
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            if dr or dc:
                yield r + dr, c + dc, 0 <= r + dr < shape[0] and 0 <= c + dc < shape[1]


def incision(z, valid):
    """The depth of a slate brook's bed below the cell's mean elevation (m):
    a quarter of the drop to the lowest neighbour, between 1 m and the
    weathered slate's base."""
    low = np.full(z.shape, np.inf)
    for r, c in zip(*np.nonzero(valid)):
        for rr, cc, inside in neighbours(r, c, z.shape):
            if inside and valid[rr, cc]:
                low[r, c] = min(low[r, c], z[rr, cc])
    drop = np.where(valid & np.isfinite(low), z - low, 0.0)
    return np.clip(np.round(drop / 4.0, 1), 1.0, SLATE_BROOK_FLOOR)


def write(path, header, grid, form):
    with open(path, "w") as f:
        f.writelines(header)
        for row in grid:
            f.write(" ".join("-9999" if v == -9999 else form % v for v in row) + "\n")


def main():
    folder = sys.argv[1]
    drop = float(sys.argv[2]) if len(sys.argv) > 2 else 0.5
    stream = float(sys.argv[3]) if len(sys.argv) > 3 else 4
    header, z = read(f"{folder}/dem.asc")
    width_header, width = read(f"{folder}/river_width.asc")
    depth_header, depth = read(f"{folder}/river_depth.asc")
    valid = z != -9999
    river = valid & (depth > 0)
    border = np.zeros_like(valid)
    for r, c in zip(*np.nonzero(valid)):
        border[r, c] = any(not inside or not valid[rr, cc] for rr, cc, inside in neighbours(r, c, z.shape))
    filled = fill(z, river | border, valid, drop)
    raised = valid & (filled > z)
    outlets = 0
    for r, c in zip(*np.nonzero(border & ~river)):
        if not any(inside and valid[rr, cc] and filled[rr, cc] < filled[r, c]
                   for rr, cc, inside in neighbours(r, c, z.shape)):
            depth[r, c], width[r, c] = 1, 20
            outlets += 1
    river = valid & (depth > 0)
    brooks = valid & ~river & (upslope_cells(filled, valid, river) >= stream)
    depth[brooks], width[brooks] = 1, BROOK_WIDTH
    _, soil = read(f"{folder}/soil_types.asc")
    slate = valid & ~river & ~brooks & (soil == SLATE)
    depth[slate], width[slate] = incision(filled, valid)[slate], SLATE_BROOK_WIDTH
    write(f"{folder}/dem.asc", header, np.where(valid, filled, -9999), "%.2f")
    write(f"{folder}/river_depth.asc", depth_header, depth, "%g")
    write(f"{folder}/river_width.asc", width_header, width, "%g")
    print("%d cells raised, by %.2f m at the most, %.2f m on average; %d border cells, %d brooks and %d cells of "
          "the slate made river cells" % (raised.sum(), (filled - z)[raised].max(initial=0),
                                          (filled - z)[raised].mean() if raised.any() else 0, outlets,
                                          brooks.sum(), slate.sum()))
    if slate.any():
        print("the slate's brooks %.1f m deep in the median (%.1f-%.1f m)" % (
            np.median(depth[slate]), depth[slate].min(), depth[slate].max()))


if __name__ == "__main__":
    main()
