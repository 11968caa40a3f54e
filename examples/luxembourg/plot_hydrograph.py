#!/usr/bin/python3
"""Draws routed discharge of chosen subbasins from out/Q_routed.stat as a PNG.

Usage: plot_hydrograph.py [statistics file] [png] [subbasin codes...]
Defaults: out/Q_routed.stat, out/Q_routed.png, 34 19 13 (the Sure where it
leaves the map, the Alzette below Ettelbruck and at Mersch). Values are drawn
as the statistics file holds them: mm per hourly step.
"""
import sys
from datetime import datetime

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

args = sys.argv[1:]
stat = args[0] if len(args) > 0 else "out/Q_routed.stat"
png = args[1] if len(args) > 1 else "out/Q_routed.png"
codes = args[2:] if len(args) > 2 else ["34", "19", "13"]

with open(stat) as f:
    header = f.readline().rstrip("\n").split("\t")
    f.readline()
    f.readline()
    columns = {name.strip('"'): i for i, name in enumerate(header)}
    times, values = [], {c: [] for c in codes}
    for line in f:
        parts = line.split()
        if len(parts) < len(header):
            continue
        y, m, d, h = (int(p) for p in parts[:4])
        times.append(datetime(y, m, d) .replace(hour=h - 1))
        for c in codes:
            values[c].append(float(parts[columns[c]]))

fig, ax = plt.subplots(figsize=(10, 4))
for c in codes:
    ax.plot(times, values[c], linewidth=0.8, label=f"subbasin {c}")
ax.set_ylabel("routed discharge (mm per hour)")
ax.set_title("Luxembourg, routed model runoff, winter 2022/23")
ax.legend()
fig.autofmt_xdate()
fig.tight_layout()
fig.savefig(png, dpi=100)
print(png)

# The Upper Sure lake's volume, from the reservoir's own table (three header
# lines, then one row per step; V[m3] is the seventh column).
lake = "out/upper_sure_lake.txt"
try:
    with open(lake) as f:
        rows = [line.split() for line in f.readlines()[3:]]
except OSError:
    rows = []
if rows:
    t = [datetime(int(r[0]), int(r[1]), int(r[2])).replace(hour=int(r[3]) - 1) for r in rows]
    v = [float(r[6]) / 1e6 for r in rows]
    fig, ax = plt.subplots(figsize=(10, 3))
    ax.plot(t, v, linewidth=0.8)
    ax.set_ylabel("volume (hm3)")
    ax.set_title("Upper Sure lake, winter 2022/23")
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig("out/upper_sure_lake.png", dpi=100)
    print("out/upper_sure_lake.png")
