#!/usr/bin/python3
"""Labelled PNG maps of the grids of the Luxembourg example, in one process.

    /usr/bin/python3 draw_maps.py                 the terrain inputs and every
                                                  period grid in out/
    /usr/bin/python3 draw_maps.py GRID [GRID...]  the named grids

Each map goes next to its grid as GRID.png (the maps of the example's inputs,
drawn when no grid is named, to out/): a title with the quantity, the
period and the unit, a colour bar with the unit, and a ramp chosen for the
quantity. The months of one quantity share one ramp, so they compare; for
every quantity with monthly grids a six-month panel <quantity>_months.png is
drawn beside them. The quantity comes from the grid's name (QUANTITIES below);
a grid whose name matches none is skipped with a message. GDAL reads the
grids (ASCII or any format it opens); matplotlib draws them, on two worker
processes. The PNG's text chunks "Title" and "Colour bar" say what was drawn.
"""
import calendar
import glob
import os
import re
import sys
from multiprocessing import Pool

import numpy as np
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
from matplotlib import colors
from osgeo import gdal

gdal.UseExceptions()

# name pattern -> quantity, unit, colour map, kind of ramp, scale of the values.
# Kinds: "amount" 0 to the largest value; "robust" 0 to the 99th percentile of
# the cells (a few cells far above the rest, such as the river cells that
# gather a subbasin's surface water, drawn in the top colour; the colour bar
# says so); "signed" centred on 0 when the values span it; "range" the smallest
# to the largest value; "codes" one colour per code; "log" 0 to the largest
# value, linear up to 1 and logarithmic above. The scale turns the grid's unit
# into the one named: "saturation" divides the soil water by the pore volume
# of the cell's profile (from [soil_table] of run.ctl).
QUANTITIES = [
    (r"dem", "Elevation", "m", "terrain", "range", 1),
    (r"zones", "Subbasin", "code", "tab20", "codes", 1),
    (r"regions", "Canton (region)", "code", "tab20", "codes", 1),
    (r"landuse", "Land use: 1 forest, 2 grassland", "code", "Set2", "codes", 1),
    (r"landuse_arable", "Land use: 1 forest, 2 grassland, 3 arable", "code", "Set2", "codes", 1),
    (r"soil_types", "Soil type: 1 Gutland loam, 2 Oesling silt loam over slate", "code", "Set2", "codes", 1),
    (r"precipitation", "Precipitation (corrected)", "mm", "YlGnBu", "amount", 1),
    (r"temperature", "Mean air temperature", "°C", "RdBu_r", "signed", 1),
    (r"global_radiation", "Global radiation", "kWh/m²", "inferno", "amount", 0.001),
    (r"radiation_correction", "Radiation correction factor (slope, aspect, shade)", "–", "cividis", "range", 1),
    (r"pet_Layer_1", "Potential evapotranspiration of the vegetation layer", "mm", "YlOrBr", "amount", 1),
    (r"pet", "Potential evapotranspiration (Penman-Monteith)", "mm", "YlOrBr", "amount", 1),
    (r"interception_evaporation_Layer_1", "Interception evaporation of the vegetation layer", "mm", "Greens",
     "amount", 1),
    (r"interception_evaporation", "Interception evaporation", "mm", "Greens", "amount", 1),
    (r"interception_storage(_Layer_1)?", "Interception storage", "mm", "Greens", "amount", 1),
    (r"canopy_snow_load", "Snow held on the canopy", "mm", "PuBu", "amount", 1),
    (r"snowfall", "Snowfall", "mm", "PuBu", "amount", 1),
    (r"rain", "Rain", "mm", "YlGnBu", "amount", 1),
    # with surface routing it carries the surface water back to the soil every step
    (r"snow_outflow", "Water leaving the snow cover and the surface for the soil", "mm", "YlGnBu", "robust", 1),
    (r"melt", "Snow melt", "mm", "PuBuGn", "amount", 1),
    (r"snow_storage", "Snow storage (water equivalent)", "mm", "BuPu", "amount", 1),
    (r"snow_evaporation", "Snow evaporation (negative: condensation)", "mm", "PuOr_r", "signed", 1),
    (r"soil_water", "Relative saturation of the profile (soil water / pore volume)", "%", "YlGnBu", "range",
     "saturation"),
    (r"ponding", "Pond on the soil", "mm", "Blues", "robust", 1),
    (r"directflow", "Direct runoff reaching the rivers (surface routing)", "mm", "YlOrRd", "robust", 1),
    (r"qdsu", "Direct runoff of the silted-up soil surface (QDSU)", "mm", "YlOrRd", "log", 1),
    (r"interflow", "Interflow", "mm", "YlOrRd", "robust", 1),
    # with the groundwater model the grid holds the rate (m/s) at which the
    # groundwater takes water from the soil column, summed over the hourly
    # steps: times 3600 s and 1000 mm/m it is mm
    (r"baseflow", "Water the groundwater takes from the soil, less what it gives", "mm", "PuOr_r", "signed",
     3.6e6),
    (r"gw_head_1", "Groundwater head in the soil profile (layer 1)", "m", "terrain", "range", 1),
    (r"gw_head_2", "Groundwater head in the aquifer (layer 2)", "m", "terrain", "range", 1),
    (r"gw_depth", "Depth to the water table (below the ground)", "m", "YlGnBu_r", "log", 1),
    (r"gw_balance_1", "Groundwater balance residual of the soil profile (layer 1)", "mm", "PuOr", "signed", 1),
    (r"gw_balance_2", "Groundwater balance residual of the aquifer (layer 2)", "mm", "PuOr", "signed", 1),
    (r"soil_temperature_10cm", "Soil temperature at 10 cm, mean of the nights (24:00)", "°C", "RdBu_r",
     "signed", 1),
    (r"frost_depth", "Deepest frost (at 24:00)", "m", "Blues", "amount", 1),
    (r"flow_times", "Flow time to the subbasin outlet", "h", "viridis", "amount", 1 / 3600),
    (r"flow_velocity", "Flow velocity of the surface water over all steps", "m/s", "YlOrRd", "amount", 1),
    # level 1 of the velocity stack (sr_velocity.max of the method-6 run): the
    # velocity across the cell's northern face, positive where the water moves
    # south, into the cell
    (r"sr_velocity", "Velocity across the northern face, southward positive", "m/s", "PuOr",
     "signed", 1),
    (r"irrigation_codes", "Irrigation: 1 by soil moisture from groundwater, 2 by dates from the river", "code",
     "Set2", "codes", 1),
    (r"irrigation_soil", "Irrigation (from groundwater and surface water)", "mm", "GnBu", "amount", 1),
]
MONTHLY = re.compile(r"^(?P<stem>.+)_(?P<year>[0-9]{4})(?P<month>[0-9]{2})\.(?P<kind>sum|mit|max|min)$")
PERIOD_WORD = {"sum": "sum", "mit": "mean", "max": "maximum", "min": "minimum"}


def quantity(path):
    """(stem, quantity row, year, month, kind) of a grid file, or None."""
    name = os.path.basename(path)
    m = MONTHLY.match(name)
    if m:
        stem, year, month, kind = m["stem"], int(m["year"]), int(m["month"]), m["kind"]
    else:
        stem, year, month, kind = name.split(".")[0], None, None, name.split(".", 1)[-1]
    for row in QUANTITIES:
        if re.fullmatch(row[0], stem):
            return stem, row, year, month, kind
    return None


def pore_volume(shape):
    """The pore volume (mm) of every cell's soil profile, by soil_types.asc and
    [soil_table] of run.ctl."""
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    import balance
    types = balance.soil_types(open(os.path.join(here, "run.ctl")).read())
    ds = gdal.Open(os.path.join(here, "soil_types.asc"))
    soil = ds.GetRasterBand(1).ReadAsArray()
    volume = np.full(shape, np.nan)
    for code, t in types.items():
        volume[soil == code] = 1000.0 * float(np.sum(t["thickness"] * t["theta_sat"]))
    return volume


def read(path, scale):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    a = band.ReadAsArray().astype(float)
    nodata = band.GetNoDataValue()
    mask = ~np.isfinite(a) | (a <= -9999.0)
    if nodata is not None:
        mask |= a == nodata
    x0, dx, _, y0, _, dy = ds.GetGeoTransform()
    extent = (x0 / 1000, (x0 + dx * ds.RasterXSize) / 1000, (y0 + dy * ds.RasterYSize) / 1000, y0 / 1000)
    if scale == "saturation":
        volume = pore_volume(a.shape)
        mask |= ~np.isfinite(volume)
        return np.ma.masked_array(100.0 * a / np.where(np.isfinite(volume), volume, 1.0), mask), extent
    return np.ma.masked_array(a * scale, mask), extent


def period(path, year, month, kind):
    if year is not None:
        return f"{calendar.month_name[month]} {year}, {PERIOD_WORD.get(kind, kind)}"
    if kind in PERIOD_WORD:
        return f"whole run, {PERIOD_WORD[kind]}"
    # an ASCII grid of the model's output folder is a state written at the end
    return "at the end of the run" if os.path.basename(os.path.dirname(os.path.abspath(path))) == "out" \
        else "input grid"


def ramp(row, grids):
    """Colour map and norm shared by all grids of one quantity."""
    _, _, unit, cmap, kind, _ = row
    values = np.ma.concatenate([g.compressed() for g in grids]) if grids else np.array([0.0])
    lo, hi = (float(values.min()), float(values.max())) if values.size else (0.0, 1.0)
    if kind == "codes":
        codes = np.unique(values).astype(int)
        base = plt.get_cmap(cmap)
        cm = colors.ListedColormap([base(i % base.N) for i in range(len(codes))])
        bounds = np.concatenate([codes - 0.5, [codes[-1] + 0.5]]) if codes.size else np.array([0.5, 1.5])
        return cm, colors.BoundaryNorm(bounds, cm.N), codes if len(codes) <= 15 else codes[codes % 5 == 0]
    if kind == "log":
        return plt.get_cmap(cmap), colors.SymLogNorm(1.0, vmin=0.0, vmax=max(hi, 1.0), base=10), None
    if kind == "robust" and values.size:
        hi = float(np.percentile(np.asarray(values), 99))
    if kind in ("amount", "robust"):
        lo = min(lo, 0.0)
    if hi <= lo:
        hi = lo + 1.0
    if kind == "signed":
        # white at 0: both sides of the ramp when the values span 0, else the side they lie on
        base = plt.get_cmap(cmap)
        if lo < 0 < hi:
            return base, colors.TwoSlopeNorm(0.0, lo, hi), None
        half = np.linspace(0.5, 1.0, 128) if lo >= 0 else np.linspace(0.0, 0.5, 128)
        side = colors.LinearSegmentedColormap.from_list(cmap + "_half", base(half))
        return side, colors.Normalize(0.0, hi) if lo >= 0 else colors.Normalize(lo, 0.0), None
    return plt.get_cmap(cmap), colors.Normalize(lo, hi), None


def colour_bar(fig, image, axes, row, ticks):
    robust = row[4] == "robust"
    bar = fig.colorbar(image, ax=axes, shrink=0.85, ticks=ticks, extend="max" if robust else "neither")
    bar.set_label(f"{row[1].split(':')[0]} ({row[2]})" + (", top colour: the 1 % above" if robust else ""))
    return bar


def save(fig, png, title, bar):
    lo, hi = bar.norm.vmin, bar.norm.vmax
    fig.savefig(png, dpi=90, metadata={"Title": title, "Colour bar": f"{bar.ax.get_ylabel()}: {lo:.6g} to {hi:.6g}",
                                       "Software": "draw_maps.py"})
    plt.close(fig)


def draw_one(job):
    path, row, year, month, kind, shared, png = job
    data, extent = read(path, row[5])
    cm, norm, ticks = shared
    title = f"{row[1]} ({row[2]})\n{period(path, year, month, kind)}"
    fig, ax = plt.subplots(figsize=(5.2, 6.0))
    image = ax.imshow(data, cmap=cm, norm=norm, extent=extent, interpolation="nearest")
    ax.set_title(title, fontsize=10)
    ax.set_xlabel("x (km, LUREF)")
    ax.set_ylabel("y (km, LUREF)")
    bar = colour_bar(fig, image, ax, row, ticks)
    save(fig, png, title.replace("\n", ", "), bar)
    return png


def draw_panel(job):
    stem, row, months, shared = job  # months: (year, month, kind, path) in time order, at most six
    cm, norm, ticks = shared
    fig, axes = plt.subplots(2, 3, figsize=(10.5, 7.6))
    image = None
    for ax, (year, month, kind, path) in zip(axes.flat, months):
        data, extent = read(path, row[5])
        image = ax.imshow(data, cmap=cm, norm=norm, extent=extent, interpolation="nearest")
        ax.set_title(f"{calendar.month_name[month]} {year}", fontsize=10)
        ax.set_xticks([])
        ax.set_yticks([])
    for ax in list(axes.flat)[len(months):]:
        ax.axis("off")
    first, last = months[0], months[-1]
    title = (f"{row[1]}, monthly {PERIOD_WORD.get(first[2], first[2])} ({row[2]}), "
             f"{calendar.month_name[first[1]]} {first[0]} to {calendar.month_name[last[1]]} {last[0]}")
    fig.suptitle(title, fontsize=11)
    bar = colour_bar(fig, image, axes, row, ticks)
    png = os.path.join(os.path.dirname(months[0][3]), f"{stem}_months.png")
    save(fig, png, title, bar)
    return png


def main(args):
    here = os.path.dirname(os.path.abspath(__file__))
    inputs = []
    if not args:
        os.chdir(here)
        # the maps of the committed inputs go to out/, so that a run leaves the folder as it was
        inputs = ["dem.asc", "zones.asc", "regions.asc", "landuse.asc", "landuse_arable.asc", "soil_types.asc"]
        os.makedirs("out", exist_ok=True)
        args = list(inputs)
        for pattern in ("out/*.sum", "out/*.mit", "out/*.max", "out/*.asc"):
            # the heads repeat the elevation model: gw_depth.py turns them into the depth to the table;
            # baseflow.asc at the end is the last step's rate, the rain and the snow outflow (mostly the
            # surface water going round every step) are summed for balance.py
            args += sorted(g for g in glob.glob(pattern)
                           if not os.path.basename(g).startswith(("gw_head_", "rain_", "snow_outflow_"))
                           and os.path.basename(g) != "baseflow.asc")
    groups = {}
    for path in args:
        q = quantity(path)
        if q is None:
            print(f"no quantity known for {path} (name it after its quantity), skipped", file=sys.stderr)
            continue
        stem, row, year, month, kind = q
        # the months of one quantity and kind share a ramp; other grids have their own
        key = (os.path.dirname(path), stem, kind) if year is not None else (path,)
        groups.setdefault(key, []).append((path, row, year, month, kind))
    jobs, panels = [], []
    for key, members in groups.items():
        row = members[0][1]
        shared = ramp(row, [read(m[0], row[5])[0] for m in members])
        jobs += [m + (shared, os.path.join("out", m[0]) + ".png" if m[0] in inputs else m[0] + ".png")
                 for m in members]
        months = sorted((m[2], m[3], m[4], m[0]) for m in members if m[2] is not None)
        if len(months) > 1:
            panels.append((key[1], row, months[-6:], shared))  # the last six months
    with Pool(2) as pool:
        for png in pool.imap_unordered(draw_one, jobs):
            print(png)
        for png in pool.imap_unordered(draw_panel, panels):
            print(png)


if __name__ == "__main__":
    main(sys.argv[1:])
