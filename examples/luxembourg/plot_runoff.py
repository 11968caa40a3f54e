#!/usr/bin/python3
"""Draws the daily runoff components of chosen subbasins as a PNG: direct
runoff, interflow and base flow stacked (out/QD.stat, QI.stat, QB.stat), the
total (out/Qg.stat) as a line.

Usage: plot_runoff.py [png] [subbasin codes...]
Defaults: out/runoff_components.png, 5 13 20 (upper Clerve, Alzette at
Mersch, Sure at Diekirch). Values are daily sums in mm.
"""
import sys
from datetime import datetime

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

args = sys.argv[1:]
png = args[0] if len(args) > 0 else "out/runoff_components.png"
codes = args[1:] if len(args) > 1 else ["5", "13", "20"]


def read(stat):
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
            y, m, d = (int(p) for p in parts[:3])
            times.append(datetime(y, m, d))
            for c in codes:
                values[c].append(float(parts[columns[c]]))
    return times, values


times, qd = read("out/QD.stat")
_, qi = read("out/QI.stat")
_, qb = read("out/QB.stat")
_, qg = read("out/Qg.stat")
fig, axes = plt.subplots(len(codes), 1, figsize=(10, 2.6 * len(codes)), sharex=True)
for ax, c in zip(axes if len(codes) > 1 else [axes], codes):
    ax.stackplot(times, qb[c], qi[c], qd[c], labels=["base flow", "interflow", "direct runoff"],
                 colors=["#2c7fb8", "#7fcdbb", "#fdae61"])
    ax.plot(times, qg[c], color="black", linewidth=0.6, label="total")
    ax.set_ylabel("mm per day")
    ax.set_title(f"subbasin {c}", fontsize=9)
axes[0].legend(loc="upper left", fontsize=8) if len(codes) > 1 else axes.legend()
fig.suptitle("Luxembourg, runoff of the soil columns, winter 2022/23")
fig.autofmt_xdate()
fig.tight_layout()
fig.savefig(png, dpi=100)
print(png)
