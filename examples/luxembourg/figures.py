#!/usr/bin/python3
"""The figures a hydrologist checks first, from the outputs of a run, each
with the goal it is held to.

    /usr/bin/python3 figures.py [OUT]

- runoff over precipitation at each gauge, over the half-year and month by
  month: the routed discharge (Q_routed.stat) over the precipitation of the
  subbasins above it (precipitation.stat), both mm over the upstream area;
- base-flow index at each gauge by the Lyne-Hollick filter (alpha 0.925,
  three passes: forward, backward, forward; no padding) on the daily mean
  routed discharge, beside the model's own component share
  QB / (QD + QI + QB) over the subbasins above it (QDSR, QISR, QBSR, what
  the surface routing hands to the channels);
- the smallest daily mean discharge (m3/s) at each gauge in November;
- the country's books (balance.py): the change of the soil water and of the
  aquifer below the soil, the evaporation and its split, the largest
  residual of a subbasin and of the routing, and the share of the Upper
  Sure lake's inflow that the level assimilation took out or put in;
- transpiration's share of the evaporation in April (etr_Layer_1.stat of
  etr.stat plus canopy_snow_sublimation.stat);
- the soil water of the start state on 1 November as a share of the
  profile's pore volume (soil_water.asc of this folder);
- the last year of the spin-up (spinup_years.txt, spinup.sh);
- the depth to the water table (gw_depth_YYYYMM.mit, gw_depth.py) on the
  land cells that are not river cells: the median of every month and the
  share of cells with the table less than 0.5 m deep in the valleys, the
  lowest third of each subbasin's relief, and above them;
- the country's water standing on the surface at the end (pond and surface
  routing's storage, mm over the country);
- potential evapotranspiration of March and April (pet_YYYYMM.sum, country
  mean, mm).
A figure whose outputs are missing is left out.
"""
import glob
import os
import re
import subprocess
import sys
from datetime import timedelta

import numpy as np
from osgeo import gdal

from gauges import gauges, read_stat, subbasins, upstream_mean

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def grid(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    a = band.ReadAsArray().astype(float)
    return np.where(a <= -9999.0, np.nan, a)


def lyne_hollick(flow, alpha=0.925, passes=3):
    """The base flow of a daily series by the Lyne-Hollick filter: passes
    alternate forward and backward, each filtering the base flow of the one
    before; the quick flow stays between 0 and the flow."""
    base = np.asarray(flow, dtype=float)
    for p in range(passes):
        x = base if p % 2 == 0 else base[::-1]
        quick = np.zeros_like(x)
        for t in range(1, len(x)):
            quick[t] = min(max(alpha * quick[t - 1] + (1.0 + alpha) / 2.0 * (x[t] - x[t - 1]), 0.0), x[t])
        y = x - quick
        base = y if p % 2 == 0 else y[::-1]
    return base


def daily(times, values):
    """Daily means of hourly rows, keyed by the date of the hour each row closes."""
    days = {}
    for t, v in zip(times, values):
        days.setdefault((t - timedelta(hours=1)).date(), []).append(v)
    return {d: float(np.mean(v)) for d, v in sorted(days.items())}


def gauge_figures(out, rows, names):
    routed = os.path.join(out, "Q_routed.stat")
    rain = os.path.join(out, "precipitation.stat")
    if not (os.path.exists(routed) and os.path.exists(rain)):
        return
    _, times, values = read_stat(routed)
    _, ptimes, pvalues = read_stat(rain)
    pdays = [(t - timedelta(hours=1)).date() for t in ptimes]
    shares = {}
    if all(os.path.exists(os.path.join(out, f"{k}SR.stat")) for k in ("QD", "QI", "QB")):
        sums = {k: {c: np.sum(v) for c, v in read_stat(os.path.join(out, f"{k}SR.stat"))[2].items()}
                for k in ("QD", "QI", "QB")}
        for code in names:
            part = {k: sum(sums[k][str(u)] * rows[u]["cells"] for u in rows[code]["upstream"]) for k in sums}
            total = sum(part.values())
            shares[code] = part["QB"] / total if total else float("nan")
    for code, name in names.items():
        q = daily(times, values[str(code)])  # mm per hour over the upstream area, daily means
        p = upstream_mean(rows, pvalues, code)
        months = sorted({(d.year, d.month) for d in q})
        ratio = []
        for y, m in months:
            qm = 24.0 * sum(v for d, v in q.items() if (d.year, d.month) == (y, m))
            pm = sum(v for d, v in zip(pdays, p) if (d.year, d.month) == (y, m))
            ratio.append("%s %.2f" % (MONTHS[m - 1], qm / pm if pm else float("nan")))
        qsum, psum = 24.0 * sum(q.values()), float(np.sum(p))
        print("runoff / precipitation %-36s %.2f (%.0f of %.0f mm; %s) [goal 0.4-0.75, November < 0.5]" % (
            name, qsum / psum if psum else float("nan"), qsum, psum, ", ".join(ratio)))
    for code, name in names.items():
        flow = np.array(list(daily(times, values[str(code)]).values()))
        bfi = lyne_hollick(flow).sum() / flow.sum() if flow.sum() else float("nan")
        print("base-flow index %-43s %.2f by the Lyne-Hollick filter, %.2f the model's base flow share "
              "[goal 0.4-0.75]" % (name, bfi, shares.get(code, float("nan"))))
    for code, name in names.items():
        q = np.array(values[str(code)]) * rows[code]["area"] * 1e3 / 3600.0  # mm per hour -> m3/s
        november = [v for d, v in daily(times, q).items() if d.month == 11]
        if november:
            print("smallest daily discharge in November %-22s %.2f m3/s" % (name, min(november)))


def books(out):
    """The country's row of balance.py's land table, the largest subbasin
    residual and the routing's; None without the outputs it needs."""
    if not os.path.exists(os.path.join(out, "soil_water.asc")):
        return None
    run = subprocess.run([sys.executable, os.path.join(HERE, "balance.py"), out], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    lines = run.stdout.split("\n")
    at = next(i for i, l in enumerate(lines) if l.split()[:2] == ["subbasin", "km2"])
    columns = lines[at].split()[2:]
    residuals, country = [], None
    for line in lines[at + 1:]:
        cells = line.split()
        if len(cells) != len(columns) + 2:
            break
        row = dict(zip(columns, (float(v) for v in cells[2:])))
        if cells[0] == "country":
            country = row
        else:
            residuals.append(abs(row["resid"]))
    routing = {}
    for i, line in enumerate(lines):
        if "lake assim" in line and i + 1 < len(lines):
            routing = dict(zip([n.strip() for n in re.split(r"\s{2,}", line.strip())],
                               (float(v) for v in lines[i + 1].split())))
    return country, max(residuals), routing


def print_books(out):
    found = books(out)
    if not found:
        return
    c, worst, routing = found
    evaporation = c["E_int"] + c["E_sub"] + c["E_snow"] + c["T"] + c["E_soil"]
    print("country, half-year: P %.1f mm, runoff %.1f mm (%.2f of P), evaporation %.1f mm, soil water %+.1f mm, "
          "aquifer below the soil %+.1f mm [goal >= -10], surface and snow %+.1f mm" % (
              c["P"], c["QD"] + c["QI"] + c["QB"], (c["QD"] + c["QI"] + c["QB"]) / c["P"], evaporation, c["dSoil"],
              c.get("dAquif", 0.0), c["dSnow"] + c["dCanopy"] + c["dPond"] + c.get("dSurf", 0.0)))
    print("evaporation, half-year: transpiration %.1f mm (%.0f %%), soil %.1f mm (%.0f %%), intercepted water %.1f mm "
          "(%.0f %%), snow %.1f mm (%.0f %%)" % (
              c["T"], 100 * c["T"] / evaporation, c["E_soil"], 100 * c["E_soil"] / evaporation, c["E_int"],
              100 * c["E_int"] / evaporation, c["E_snow"] + c["E_sub"], 100 * (c["E_snow"] + c["E_sub"]) / evaporation))
    line = "books: every subbasin within %.4f mm [goal 0.01]" % worst
    if routing:
        line += ", the routing within %.3f %% [goal 0.1]" % abs(routing["%"])
    print(line)
    lake = os.path.join(out, "upper_sure_lake.txt")
    if routing and os.path.exists(lake):
        rows = [l.split() for l in open(lake).read().split("\n")[3:] if l.strip()]
        head = open(lake).readline().split()
        inflow = sum(float(r[head.index("Qin[m3]")]) for r in rows if len(r) == len(head)) / 1000.0
        print("the lake's level assimilation: %+.1f thousand m3, %.1f %% of the lake's inflow of %.0f thousand m3 "
              "[goal < 5 %%]" % (routing["lake assim"], 100 * abs(routing["lake assim"]) / inflow, inflow))


def april_transpiration(out, rows):
    names = ("etr_Layer_1.stat", "etr.stat", "canopy_snow_sublimation.stat", "etr_soil.stat",
             "interception_evaporation.stat")
    if not all(os.path.exists(os.path.join(out, n)) for n in names):
        return
    total = {}
    for n in names:
        _, times, values = read_stat(os.path.join(out, n))
        codes = [c for c in rows if str(c) in values]
        mean = sum(np.array(values[str(c)]) * rows[c]["cells"] for c in codes) / sum(rows[c]["cells"] for c in codes)
        total[n] = sum(v for t, v in zip(times, mean) if (t - timedelta(hours=1)).month == 4)
    evaporation = total["etr.stat"] + total["canopy_snow_sublimation.stat"]
    if evaporation > 0:
        line = ("transpiration in April: %.1f of %.1f mm of evaporation, %.0f %% [goal at least 50 %%]; soil %.1f mm, "
                "intercepted water %.1f mm" % (total["etr_Layer_1.stat"], evaporation,
                                              100 * total["etr_Layer_1.stat"] / evaporation, total["etr_soil.stat"],
                                              total["interception_evaporation.stat"]))
        pet = [glob.glob(os.path.join(out, f"{n}_[0-9][0-9][0-9][0-9]04.sum")) for n in ("pet", "pet_Layer_1")]
        if all(len(p) == 1 for p in pet):
            cell, vegetation = (float(np.nanmean(grid(p[0]))) for p in pet)
            line += "; potential: %.1f mm of the cell's %.1f mm the vegetation's" % (vegetation, cell)
        print(line)


def start_saturation():
    path = os.path.join(HERE, "soil_water.asc")
    if not os.path.exists(path):
        return
    sys.path.insert(0, HERE)
    from draw_maps import pore_volume
    water = grid(path)
    share = 100.0 * water / pore_volume(water.shape)
    soil = grid(os.path.join(HERE, "soil_types.asc"))
    ok = np.isfinite(share)
    print("soil water on 1 November (the start state): median %.0f %% of the pore volume (Gutland %.0f %%, Oesling "
          "%.0f %%) [goal at most 85 %%]" % (np.median(share[ok]), np.median(share[ok & (soil == 1)]),
                                             np.median(share[ok & (soil == 2)])))


def spinup_year():
    path = os.path.join(HERE, "spinup_years.txt")
    if not os.path.exists(path):
        return
    rows = [l.split() for l in open(path) if l.strip() and l.split()[0].isdigit()]
    if rows:
        year, soil, aquifer = rows[-1][:3]
        print("spin-up: year %s of the weather changed the soil water by %+.1f mm and the aquifer by %+.1f mm "
              "[goal each < 10 mm]" % (year, float(soil), float(aquifer)))


def table_depth(out):
    z = grid(os.path.join(HERE, "dem.asc"))
    zones = grid(os.path.join(HERE, "zones.asc"))
    river = np.nan_to_num(grid(os.path.join(HERE, "river_depth.asc"))) > 0
    height = np.full(z.shape, np.nan)  # within the subbasin's relief, 0 at its lowest cell, 1 at its highest
    for code in np.unique(zones[np.isfinite(zones)]):
        cells = zones == code
        low, high = np.nanmin(z[cells]), np.nanmax(z[cells])
        height[cells] = (z[cells] - low) / max(high - low, 1.0)
    valley = height < 1.0 / 3.0
    for path in sorted(glob.glob(os.path.join(out, "gw_depth_[0-9]*.mit"))):
        d = grid(path)
        ok = np.isfinite(d) & np.isfinite(z) & ~river
        shallow = ok & (d < 0.5)
        print("depth to the table %s, land cells that are not river cells (%d): median %.2f m, < 0.5 m in %.0f %% "
              "of the valley cells, %.0f %% of the cells above them [goal median >= 0.5 m November to January, "
              "shallow tables more often in the valleys]" % (
                  re.search(r"_([0-9]{6})\.mit$", path)[1], ok.sum(), np.median(d[ok]),
                  100 * (shallow & valley).sum() / max((ok & valley).sum(), 1),
                  100 * (shallow & ~valley).sum() / max((ok & ~valley).sum(), 1)))


def main(out):
    rows = subbasins()
    names = {c: rows[c]["name"] for c in gauges(rows)}
    gauge_figures(out, rows, names)
    print_books(out)
    april_transpiration(out, rows)
    start_saturation()
    spinup_year()
    table_depth(out)
    standing = [os.path.join(out, f) for f in ("ponding.asc", "surface_storage.asc")]
    z = grid(os.path.join(HERE, "dem.asc"))
    if all(os.path.exists(p) for p in standing):
        water = sum(np.nan_to_num(grid(p)) for p in standing)
        print("water standing on the surface at the end: %.1f mm over the country (pond and surface storage) "
              "[goal at most 20 mm]" % (np.sum(water[np.isfinite(z)]) / np.isfinite(z).sum()))
    spring = [p for p in glob.glob(os.path.join(out, "pet_[0-9]*.sum")) if re.search(r"_[0-9]{4}0[34]\.sum$", p)]
    if len(spring) == 2:
        print("potential evapotranspiration March + April: %.1f mm [goal 60-120 mm]" %
              sum(np.nanmean(grid(p)) for p in spring))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
