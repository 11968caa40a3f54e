#!/usr/bin/python3
"""Draws the daily runoff components above the named gauges of subbasins.txt:
direct runoff, interflow and base flow stacked (out/QD.stat, QI.stat, QB.stat;
with surface routing its QDSR.stat, QISR.stat, QBSR.stat, what the channel
routing gets), each the mean over the gauge's upstream area (the subbasins above it weighted
by their cells), in mm per day.

Usage: plot_runoff.py [png] [subbasin codes...]
Defaults: out/runoff_components.png, the subbasins with a gauge name.
"""
import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

from gauges import gauges, read_stat, subbasins, upstream_mean

args = sys.argv[1:]
png = args[0] if len(args) > 0 else "out/runoff_components.png"
rows = subbasins()
codes = [int(c) for c in args[1:]] if len(args) > 1 else gauges(rows)


# The soil model's QD counts the standing water its columns take back from the
# surface routing again in every step: with surface routing, take its own.
sr = "SR" if os.path.exists("out/QGSR.stat") else ""
times, series = None, {}
for q in ("QD", "QI", "QB"):
    times, _v = read_stat(f"out/{q}{sr}.stat")[1:]
    series[q] = _v
fig, axes = plt.subplots(len(codes), 1, figsize=(10, 2.4 * len(codes) + 0.6), sharex=True, squeeze=False)
for ax, c in zip(axes[:, 0], codes):
    qd, qi, qb = (upstream_mean(rows, series[q], c) for q in ("QD", "QI", "QB"))
    ax.stackplot(times, qb, qi, qd, labels=["base flow", "interflow", "direct runoff"],
                 colors=["#2c7fb8", "#7fcdbb", "#fdae61"])
    total = qd.sum() + qi.sum() + qb.sum()
    ax.set_ylabel("mm per day")
    ax.set_title(f"{rows[c]['name'] or 'subbasin ' + str(c)}, {rows[c]['area']:.0f} km²: "
                 f"direct {qd.sum():.0f} mm, interflow {qi.sum():.0f} mm, base flow {qb.sum():.0f} mm "
                 f"(of {total:.0f} mm)", fontsize=9)
    ax.grid(alpha=0.3)
axes[0, 0].legend(loc="upper left", fontsize=8)
fig.suptitle("Luxembourg, runoff of the soil columns above the gauges, synthetic weather of the winter half-year 2022/23")
fig.autofmt_xdate()
fig.tight_layout()
fig.savefig(png, dpi=100)
print(png)
