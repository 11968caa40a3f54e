#!/usr/bin/python3
"""Draws what the surface routing delivers and what it keeps above the named
gauges of subbasins.txt, each the mean over the gauge's upstream area: its
daily total runoff to the channel routing (out/QGSR.stat) with the direct
runoff that reached a river cell (QDSR.stat) and the interflow and base flow
passed on (QISR.stat, QBSR.stat), in mm per day, and on the right axis the
surface water that has not reached a river cell yet (surface_storage.stat,
the daily sum of the hourly values, divided by 24: the daily mean, mm).

The soil model's own Qg is no comparison here: with surface routing its
columns take the standing surface water back in every step and give off again
what they cannot take in, so Qg counts that water anew every step.

Usage: plot_surface_routing.py [png] [subbasin codes...]
Defaults: out/surface_routing.png, the subbasins with a gauge name.
"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

from gauges import gauges, read_stat, subbasins, upstream_mean

args = sys.argv[1:]
png = args[0] if len(args) > 0 else "out/surface_routing.png"
rows = subbasins()
codes = [int(c) for c in args[1:]] if len(args) > 1 else gauges(rows)


times, series = None, {}
for q in ("QGSR", "QDSR", "QISR", "QBSR", "surface_storage"):
    times, series[q] = read_stat(f"out/{q}.stat")[1:]
fig, axes = plt.subplots(len(codes), 1, figsize=(10, 2.7 * len(codes) + 0.6), sharex=True, squeeze=False)
for ax, c in zip(axes[:, 0], codes):
    qg, qd, qi, qb, surf = (upstream_mean(rows, series[q], c) for q in ("QGSR", "QDSR", "QISR", "QBSR", "surface_storage"))
    surf = surf / 24.0  # a storage summed over the day's hourly steps
    ax.fill_between(times, 0, qd, color="#fdae61", lw=0, label="direct runoff at the rivers (QDSR)")
    ax.plot(times, qg, color="#2c7fb8", lw=1.0, label="total to the channels (QGSR)")
    ax.set_ylabel("mm per day")
    ax.grid(alpha=0.3)
    right = ax.twinx()
    right.plot(times, surf, color="#8c2d04", lw=1.2, ls="--", label="surface water (mm)")
    right.set_ylabel("mm", color="#8c2d04")
    right.set_ylim(bottom=0)
    ax.set_title(f"{rows[c]['name'] or 'subbasin ' + str(c)}, {rows[c]['area']:.0f} km²: "
                 f"to the channels {qg.sum():.0f} mm (direct {qd.sum():.0f}, interflow {qi.sum():.0f}, "
                 f"base flow {qb.sum():.0f});\nsurface water at most {surf.max():.0f} mm, "
                 f"at the end {surf[-1]:.0f} mm", fontsize=9)
    if c == codes[0]:
        lines = ax.get_legend_handles_labels()
        more = right.get_legend_handles_labels()
        ax.legend(lines[0] + more[0], lines[1] + more[1], loc="upper left", fontsize=8)
fig.suptitle("Luxembourg, what the surface routing delivers and keeps, synthetic weather of the winter half-year 2022/23")
fig.autofmt_xdate()
fig.tight_layout()
fig.savefig(png, dpi=100)
print(png)
