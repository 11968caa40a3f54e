#!/usr/bin/python3
"""Routing descriptions of the Luxembourg subbasins for [routing_model].

Reads subbasins.txt, river_links.asc and dem.asc of this folder (made by
prepare.sh) and writes one routing description per subbasin that others
drain into: its TG line, then one OL line per subbasin draining into it.
Subbasin codes grow downstream, so descriptions in ascending TG order come
upstream first, as routing needs them.

Usage: routing_descriptions.py [output]   (default routing_descriptions.txt)

Rules, per tributary channel (the main stream of the subbasin that drains):
- catchment area A (km2): the subbasin with everything upstream of it (cells
  of subbasins.txt times the cell area); the TG line carries the same sum for
  the receiving subbasin and the area factor 1;
- length L (m): its stream cells in river_links.asc times the cell size, at
  least one cell;
- slope I: drop between the highest and the lowest of those stream cells in
  dem.asc over L, at least 0.0005;
- main channel width 1.5 * sqrt(A) m (2 .. 40 m), flood plain ten times as
  wide, bankfull depth 0.25 * A^0.3 m (0.3 .. 3 m);
- Strickler coefficients 30 (channel) and 15 (flood plain) m^(1/3)/s,
  storage constants 1 h (channel) and 6 h (flood plain).
"""
import sys

import numpy as np


def read_grid(path):
    header = {}
    with open(path) as f:
        for _ in range(6):
            key, value = f.readline().split()
            header[key.lower()] = float(value)
        values = np.loadtxt(f)
    return values, header


def read_subbasins(path):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("code"):
                continue
            p = line.split()
            rows[int(p[0])] = {"cells": int(p[1]), "down": int(p[6])}
    return rows


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "routing_descriptions.txt"
    subbasins = read_subbasins("subbasins.txt")
    links, header = read_grid("river_links.asc")
    dem, _ = read_grid("dem.asc")
    cell = header["cellsize"]
    cell_km2 = cell * cell / 1e6

    area = {}
    for code in sorted(subbasins):  # upstream first: everything above is summed already
        area[code] = area.get(code, 0.0) + subbasins[code]["cells"] * cell_km2
        down = subbasins[code]["down"]
        if down > 0:
            area[down] = area.get(down, 0.0) + area[code]

    tributaries = {}
    for code in sorted(subbasins):
        down = subbasins[code]["down"]
        if down > 0:
            tributaries.setdefault(down, []).append(code)

    lines = []
    for tg in sorted(tributaries):
        lines.append("TG %d (AE=%.1f, AF=1)" % (tg, area[tg]))
        for code in tributaries[tg]:
            stream = links == code
            n = max(int(stream.sum()), 1)
            length = n * cell
            heights = dem[stream & (dem > -9999)]
            drop = float(heights.max() - heights.min()) if heights.size else 0.0
            slope = max(drop / length, 0.0005)
            a = area[code]
            width = min(max(1.5 * a ** 0.5, 2.0), 40.0)
            depth = min(max(0.25 * a ** 0.3, 0.3), 3.0)
            lines.append("  OL %d (kh=1 kv=6 bh=%.1f bv=%.1f th=%.2f mh=30 mv=15 I=%.4f L=%.0f AE=%.1f)"
                         % (code, width, 10 * width, depth, slope, length, a))
    with open(target, "w") as out:
        out.write("\n".join(lines) + "\n")


main()
