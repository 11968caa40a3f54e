#!/usr/bin/python3
"""Draws the routed discharge (m3/s) at the named gauges of subbasins.txt, the
Upper Sure lake's level and volume, and the catchment's snow storage, with the
observations the model took in (data assimilation).

Usage: plot_hydrograph.py [statistics file] [png] [subbasin codes...]
Defaults: out/Q_routed.stat, out/Q_routed.png, the subbasins with a gauge name
in subbasins.txt. The statistics file holds mm per hourly step over the
upstream area of each subbasin; times the upstream area (the subbasin's cells
and those of every subbasin above it, 1 km2 each) that is m3/s.
"""
import sys
from datetime import datetime, timedelta

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

from gauges import gauges, read_stat, subbasins

args = sys.argv[1:]
stat = args[0] if len(args) > 0 else "out/Q_routed.stat"
png = args[1] if len(args) > 1 else "out/Q_routed.png"
rows = subbasins()
codes = [int(c) for c in args[2:]] if len(args) > 2 else gauges(rows)



def assimilation_entries(path):
    """The entries of a data-assimilation list: rows that begin with year, month, day,
    hour, as (date, the row's last value)."""
    entries = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 5 and all(p.isdigit() for p in parts[:4]):
                    y, m, d, h = (int(x) for x in parts[:4])
                    entries.append((datetime(y, m, d) + timedelta(hours=h), parts[-1]))
    except OSError:
        pass
    return entries


_, times, values = read_stat(stat)
step_hours = (times[1] - times[0]).total_seconds() / 3600 if len(times) > 1 else 1.0
fig, ax = plt.subplots(figsize=(10, 4.5))
for c in codes:
    area = rows[c]["area"]
    q = [v * area * 1000.0 / (3600.0 * step_hours) for v in values[str(c)]]  # mm x km2 = 1000 m3
    ax.plot(times, q, linewidth=0.8, label=f"{rows[c]['name'] or 'subbasin ' + str(c)} ({area:.0f} km², subbasin {c})")
ax.set_ylabel("discharge (m³/s)")
ax.set_title("Luxembourg, routed discharge of the model, synthetic weather of the winter half-year 2022/23")
ax.legend(loc="upper left", fontsize=8, title="gauge (upstream area in Luxembourg)", title_fontsize=8)
ax.grid(alpha=0.3)
fig.autofmt_xdate()
fig.tight_layout()
fig.savefig(png, dpi=100)
print(png)

# The Upper Sure lake's level and volume, from the reservoir's own table (three
# header lines, then one row per step), with the observed levels it took in.
lake = "out/upper_sure_lake.txt"
try:
    with open(lake) as f:
        lines = f.readlines()
except OSError:
    lines = []
if len(lines) > 3:
    _, lake_times, lake_values = read_stat(lake)
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(10, 5), sharex=True)
    top.plot(lake_times, lake_values["W[m]"], linewidth=0.8, label="model")
    observed = [(when, float(v)) for when, v in assimilation_entries("upper_sure_levels.txt")]
    if observed:
        top.plot([w for w, _ in observed], [v for _, v in observed], ".", color="tab:red", markersize=3,
                 label="observed level taken in (daily, noon)")
    top.legend(loc="upper left", fontsize=8)
    top.set_ylabel("level (m a.s.l.)")
    top.set_title("Upper Sûre lake, water level and stored volume, synthetic weather of the winter half-year 2022/23")
    top.grid(alpha=0.3)
    bottom.plot(lake_times, [v / 1e6 for v in lake_values["V[m3]"]], linewidth=0.8)
    bottom.set_ylabel("volume (million m³)")
    bottom.grid(alpha=0.3)
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig("out/upper_sure_lake.png", dpi=100)
    print("out/upper_sure_lake.png")

# The catchment's mean snow storage, with the date of the observed snow grid.
try:
    _, snow_times, snow_values = read_stat("out/snow_storage.stat")
except OSError:
    snow_times = []
if snow_times:
    fig, ax = plt.subplots(figsize=(10, 3))
    ax.plot(snow_times, snow_values["tot_average"], linewidth=0.8)
    for i, (when, _) in enumerate(assimilation_entries("observed_snow.txt")):
        ax.axvline(when, color="tab:red", linewidth=0.8, linestyle="--",
                   label="observed snow grid taken in" if i == 0 else None)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="upper left", fontsize=8)
    ax.set_ylabel("snow storage (mm)")
    ax.set_title("Luxembourg, mean snow storage (daily), synthetic weather of the winter half-year 2022/23")
    ax.grid(alpha=0.3)
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig("out/snow_storage.png", dpi=100)
    print("out/snow_storage.png")
