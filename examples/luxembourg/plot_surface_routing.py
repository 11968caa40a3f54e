#!/usr/bin/python3
"""Draws the daily total runoff of surface routing (out/QGSR.stat) against the
soil model's own total runoff of the same days (out/Qg.stat) above the named
gauges of subbasins.txt, each the mean over the gauge's upstream area, in mm
per day.

Usage: plot_surface_routing.py [png] [subbasin codes...]
Defaults: out/surface_routing.png, the subbasins with a gauge name.
"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

from gauges import gauges, read_stat, subbasins

args = sys.argv[1:]
png = args[0] if len(args) > 0 else "out/surface_routing.png"
rows = subbasins()
codes = [int(c) for c in args[1:]] if len(args) > 1 else gauges(rows)


def upstream_mean(values, c):
    up = rows[c]["upstream"]
    return sum(np.array(values[str(u)]) * rows[u]["cells"] for u in up) / sum(rows[u]["cells"] for u in up)


times, routed = read_stat("out/QGSR.stat")[1:]
_t, soil = read_stat("out/Qg.stat")[1:]
fig, axes = plt.subplots(len(codes), 1, figsize=(10, 2.4 * len(codes) + 0.6), sharex=True, squeeze=False)
for ax, c in zip(axes[:, 0], codes):
    qr, qs = upstream_mean(routed, c), upstream_mean(soil, c)
    ax.plot(times, qs, color="#999999", lw=1.0, label="soil model (Qg)")
    ax.plot(times, qr, color="#d95f0e", lw=1.2, label="surface routing (QGSR)")
    ax.set_ylabel("mm per day")
    ax.set_title(f"{rows[c]['name'] or 'subbasin ' + str(c)}, {rows[c]['area']:.0f} km²: "
                 f"surface routing {qr.sum():.1f} mm, soil model {qs.sum():.1f} mm", fontsize=9)
    ax.grid(alpha=0.3)
axes[0, 0].legend(loc="upper left", fontsize=8)
fig.suptitle("Luxembourg, total runoff with and without surface routing, winter 2022/23")
fig.autofmt_xdate()
fig.tight_layout()
fig.savefig(png, dpi=100)
print(png)
