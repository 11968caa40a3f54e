#!/usr/bin/python3
"""The groundwater model's grids of the Luxembourg example, by the country's
geology.

The Oesling is the slate north of the geological boundary (geology.txt; its
cells have soil type 2, geology.py), valleys included. In the Gutland the
Luxembourg Sandstone forms the plateaus and the valleys are cut into the
marls below and above it; no geological map of the Gutland is among the
example's sources, so a Gutland cell from SANDSTONE_FROM m up counts as
sandstone, one below as marl. The values are chosen by reasoning, not taken
from a survey of the country:

- Luxembourg Sandstone, the Gutland's aquifer: a fissured, partly calcareous
  sandstone some tens of metres thick. Layer 2 is 50 m of it, conductivity
  3e-5 m/s (a fissured sandstone's conductivity lies between that of the
  intact rock, about 1e-7, and of clean sand, about 1e-4; the fissures make
  it the upper part), specific yield 0.08 (fissures and the larger pores of a
  sandstone drain, its fine pores do not; within 0.05-0.15).
- The marls (Keuper and Lias): an aquitard. 20 m of weathered, fissured marl
  in layer 2, conductivity 5e-7 m/s, specific yield 0.03, and a tenfold
  weaker leakage between the soil and the marl below it (1e-7 1/s): water
  seeps through them slowly.
- The Oesling slate: tight rock under a weathered, fractured zone of some
  metres; layer 2 is 10 m of that zone, conductivity 3e-6 m/s, specific
  yield 0.02 (fractures only).
- The rivers (the river cells 20 m wide: the streams, and the border cells
  through which the water leaves the country, fill_pits.py): the gravel and
  sand of the valley floor, conductivity 1e-4 m/s, specific yield 0.1, over
  the unit's thickness. The brooks (3 m wide, and the 1.5 m brook of every
  other cell of the slate, fill_pits.py) keep the unit they cut into.

Layer 1, the soil profile, takes the conductivity of the unit below it (its
water moves sideways through the soil and the top of the rock together). The
river bed's leakage coefficient (kolmation, 1/s) of the river cells is 1e-4:
a bed of 1 m of sand (conductivity about 1e-4 m/s) between the river and the
groundwater; the soil columns of the river cells give the rivers water
through it at up to kolmation * head * width / cell size: with the table 1 m
above the bed about 26 mm a day over the cell of a 3 m wide brook, 170 mm
under a 20 m wide river (as far as the column holds water above field
capacity; the groundwater refills it from below).
The slate's brooks (1.5 m wide, their beds incised into the cell, fill_pits.py)
take what the weathered rock brings them, not what a bed lets through: the
water of a hillslope reaches its brook across half the distance between two
brooks, Lh, and a hillslope of transmissivity T whose table stands a mean
height dh above the brook gives q = 3 T dh / Lh^2 per square metre (the
Dupuit hillslope under a steady recharge, whose mean height is two thirds of
its highest). With SLATE_CHANNEL_LENGTH of brook in every square kilometre
(2 km, the dense network of the slate's valleys; an assumption of the set-up,
not measured on a map), Lh = 250 m, and with T of the weathered slate (10 m
at 3e-6 m/s), q = 1.4e-9 dh 1/s: about 1 mm a day with the table 8 m above
the bed. Its kolmation is that conductance times the cell size over the
brook's width.
Heads stay fixed 1 m below the ground (the depth of river_depth.asc) at the
river cells of subbasin 34, where the Sure leaves the country: the outlet of
the routed network.

Writes gw_k.asc (m/s, both layers), gw_thickness.asc (layer 2, m),
gw_storage.asc (layer 2), gw_leakage.asc (1/s, between the soil and layer 2),
river_bed.asc (1/s, the river cells' kolmation, 0 elsewhere) and
gw_fixed_head.asc.
Usage: /usr/bin/python3 make_groundwater.py [FOLDER]
"""
import sys

import numpy as np

SANDSTONE_FROM = 300.0  # m
#              k (m/s), thickness (m), specific yield, soil-aquifer leakage (1/s)
UNITS = {"slate": (3e-6, 10.0, 0.02, 1e-6),
         "sandstone": (3e-5, 50.0, 0.08, 1e-6),
         "marl": (5e-7, 20.0, 0.03, 1e-7)}
RIVER_K, RIVER_YIELD, RIVER_BED = 1e-4, 0.1, 1e-4
RIVER_WIDTH = 20.0  # m: narrower river cells are brooks
SLATE_BROOK_WIDTH = 1.5  # m (fill_pits.py)
SLATE_CHANNEL_LENGTH = 2000.0  # m of the slate's brooks in a square kilometre


def read(path):
    with open(path) as f:
        header = [f.readline() for _ in range(6)]
        return header, np.loadtxt(f)


def make(here):
    """Writes the grids into the folder here from its dem.asc, soil_types.asc,
    zones.asc, river_links.asc, river_depth.asc and river_width.asc."""
    header, z = read(f"{here}/dem.asc")
    _, soil = read(f"{here}/soil_types.asc")
    _, zones = read(f"{here}/zones.asc")
    _, links = read(f"{here}/river_links.asc")
    _, depth = read(f"{here}/river_depth.asc")
    _, width = read(f"{here}/river_width.asc")
    valid = z != -9999
    river = valid & (depth > 0)
    gravel = river & (width >= RIVER_WIDTH)
    unit = np.where(soil == 2, "slate", np.where(z >= SANDSTONE_FROM, "sandstone", "marl"))
    grids = {name: np.array([[UNITS[u][i] for u in row] for row in unit])
             for i, name in enumerate(("k", "thickness", "yield", "leakage"))}
    grids["k"][gravel] = RIVER_K
    grids["yield"][gravel] = RIVER_YIELD
    bed = np.where(river, RIVER_BED, 0.0)
    slate_brook = river & (unit == "slate") & (width == SLATE_BROOK_WIDTH)
    cellsize = float(header[4].split()[1])
    half = cellsize * cellsize / (2.0 * SLATE_CHANNEL_LENGTH)
    transmissivity = UNITS["slate"][0] * UNITS["slate"][1]
    bed[slate_brook] = 3.0 * transmissivity / half ** 2 * cellsize / SLATE_BROOK_WIDTH
    head = np.where(valid & (zones == 34) & (links > 0), z - 1.0, -9999)
    for name, grid, form in (("gw_k.asc", grids["k"], "%.3g"), ("gw_thickness.asc", grids["thickness"], "%g"),
                             ("gw_storage.asc", grids["yield"], "%g"), ("gw_leakage.asc", grids["leakage"], "%.3g"),
                             ("river_bed.asc", bed, "%.3g"), ("gw_fixed_head.asc", head, "%.2f")):
        with open(f"{here}/{name}", "w") as f:
            f.writelines(header)
            for row, ok in zip(grid, valid):
                f.write(" ".join(form % v if k and v != -9999 else "-9999" for v, k in zip(row, ok)) + "\n")
    for u in UNITS:
        print("%-9s %4d cells (%d of them brooks)" % (u, (valid & (unit == u) & ~gravel).sum(),
                                                     (valid & (unit == u) & river & ~gravel).sum()))
    print("rivers    %4d cells" % gravel.sum())
    print("the slate's brooks take %.3g 1/s per metre of the table above their beds (kolmation %.3g 1/s)" % (
        3.0 * transmissivity / half ** 2, bed[slate_brook][0] if slate_brook.any() else 0.0))


def main():
    make(sys.argv[1] if len(sys.argv) > 1 else ".")


if __name__ == "__main__":
    main()
