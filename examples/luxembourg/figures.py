#!/usr/bin/python3
"""The figures a hydrologist checks first, from the outputs of a run, each
with the goal it is held to.

    /usr/bin/python3 figures.py [OUT] [--control FILE]
    /usr/bin/python3 figures.py --help

OUT is the run's output folder (out), FILE its control file (run.ctl). The
figures are those of the run of FILE's [model_time] or, without --control,
of the days most statistics in OUT cover (the last run's), as balance.py
takes them: monthly grids of other months, another run's, are left aside and
named; the books and the evaporation are called the half-year's only when
the run is one. A figure left out says why (an output missing, a month not
in the run, balance.py failing with its message).

- runoff over precipitation at each gauge, over the run and month by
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
"""
import os
import re
import subprocess
import sys
from datetime import timedelta

import numpy as np

from gauges import gauges, subbasins, upstream_mean
from run_files import OtherRun, RunFiles, grid_exists, grid_path, read_grid

HERE = os.path.dirname(os.path.abspath(__file__))
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def grid(path):
    a = read_grid(path)
    return np.where(a <= -9999.0, np.nan, a)


def left_out(figure, why):
    print(f"{figure}: not shown, {why}")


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


def gauge_figures(run, rows, names):
    missing = [n for n in ("Q_routed.stat", "precipitation.stat") if not os.path.exists(run.path(n))]
    if missing:
        left_out("runoff / precipitation, base-flow index and smallest daily discharge at the gauges",
                 f"no {' or '.join(missing)} in {run.folder}")
        return
    parts = {k: f"{k}SR.stat" for k in ("QD", "QI", "QB")}  # what the surface routing hands the channels
    try:
        _, times, values = run.statistic("Q_routed.stat")
        _, ptimes, pvalues = run.statistic("precipitation.stat")
        sums = ({k: {c: np.sum(v) for c, v in run.statistic(n)[2].items()} for k, n in parts.items()}
                if all(os.path.exists(run.path(n)) for n in parts.values()) else None)
    except OtherRun as e:
        left_out("runoff / precipitation, base-flow index and smallest daily discharge at the gauges", str(e))
        return
    pdays = [(t - timedelta(hours=1)).date() for t in ptimes]
    shares = {}
    if sums:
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
        if not november:
            left_out("smallest daily discharge in November", "the run has no day of November")
            break
        print("smallest daily discharge in November %-22s %.2f m3/s" % (name, min(november)))


def books(run, control_name):
    """The country's row of balance.py's land table, the largest subbasin
    residual and the routing's; or why there are none (text)."""
    if not grid_exists(run.path("soil_water.asc")):
        return f"no soil_water.asc in {run.folder} (the soil water at the end, write code 3 in [unsatzon_model])"
    command = [sys.executable, os.path.join(HERE, "balance.py"), run.folder] + \
        (["--control", control_name] if control_name else [])
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        said = (done.stderr.strip() or done.stdout.strip() or f"exit code {done.returncode}").split("\n")[-1]
        return f"balance.py failed: {said}"
    lines = done.stdout.split("\n")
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


def share(part, whole):
    return part / whole if whole else float("nan")


def print_books(run, control_name):
    found = books(run, control_name)
    if isinstance(found, str):
        left_out("the country's books, its evaporation and the lake's level assimilation", found)
        return
    c, worst, routing = found
    period = run.name()
    evaporation = c["E_int"] + c["E_sub"] + c["E_snow"] + c["T"] + c["E_soil"]
    print("country, %s: P %.1f mm, runoff %.1f mm (%.2f of P), evaporation %.1f mm, soil water %+.1f mm, "
          "aquifer below the soil %+.1f mm [goal >= -10], surface and snow %+.1f mm" % (
              period, c["P"], c["QD"] + c["QI"] + c["QB"], share(c["QD"] + c["QI"] + c["QB"], c["P"]), evaporation,
              c["dSoil"], c.get("dAquif", 0.0), c["dSnow"] + c["dCanopy"] + c["dPond"] + c.get("dSurf", 0.0)))
    print("evaporation, %s: transpiration %.1f mm (%.0f %%), soil %.1f mm (%.0f %%), intercepted water %.1f mm "
          "(%.0f %%), snow %.1f mm (%.0f %%)" % (
              period, c["T"], 100 * share(c["T"], evaporation), c["E_soil"], 100 * share(c["E_soil"], evaporation),
              c["E_int"], 100 * share(c["E_int"], evaporation), c["E_snow"] + c["E_sub"],
              100 * share(c["E_snow"] + c["E_sub"], evaporation)))
    line = "books: every subbasin within %.4f mm [goal 0.01]" % worst
    if routing:
        line += ", the routing within %.3f %% [goal 0.1]" % abs(routing["%"])
    print(line)
    lake = run.path("upper_sure_lake.txt")
    if not routing or not os.path.exists(lake):
        left_out("the lake's level assimilation", f"no routing books or no upper_sure_lake.txt in {run.folder}")
        return
    rows = [l.split() for l in open(lake).read().split("\n")[3:] if l.strip()]
    head = open(lake).readline().split()
    inflow = sum(float(r[head.index("Qin[m3]")]) for r in rows if len(r) == len(head)) / 1000.0
    print("the lake's level assimilation: %+.1f thousand m3, %.1f %% of the lake's inflow of %.0f thousand m3 "
          "[goal < 5 %%]" % (routing["lake assim"], 100 * share(abs(routing["lake assim"]), inflow), inflow))


def april_transpiration(run, rows):
    figure = "transpiration in April"
    names = ("etr_Layer_1.stat", "etr.stat", "canopy_snow_sublimation.stat", "etr_soil.stat",
             "interception_evaporation.stat")
    missing = [n for n in names if not os.path.exists(run.path(n))]
    if missing:
        left_out(figure, f"no {', '.join(missing)} in {run.folder}")
        return
    if not run.has_month(4):
        left_out(figure, "the run has no day of April")
        return
    total = {}
    try:
        for n in names:
            _, times, values = run.statistic(n)
            codes = [c for c in rows if str(c) in values]
            mean = sum(np.array(values[str(c)]) * rows[c]["cells"] for c in codes) / \
                sum(rows[c]["cells"] for c in codes)
            total[n] = sum(v for t, v in zip(times, mean) if (t - timedelta(hours=1)).month == 4)
    except OtherRun as e:
        left_out(figure, str(e))
        return
    evaporation = total["etr.stat"] + total["canopy_snow_sublimation.stat"]
    if evaporation > 0:
        line = ("transpiration in April: %.1f of %.1f mm of evaporation, %.0f %% [goal at least 50 %%]; soil %.1f mm, "
                "intercepted water %.1f mm" % (total["etr_Layer_1.stat"], evaporation,
                                              100 * total["etr_Layer_1.stat"] / evaporation, total["etr_soil.stat"],
                                              total["interception_evaporation.stat"]))
        pet = [[p for p in run.monthly(n) if p.endswith(("04.sum", "04.sum.nc"))] for n in ("pet", "pet_Layer_1")]
        if all(len(p) == 1 for p in pet):
            cell, vegetation = (float(np.nanmean(grid(p[0]))) for p in pet)
            line += "; potential: %.1f mm of the cell's %.1f mm the vegetation's" % (vegetation, cell)
        print(line)
    else:
        left_out(figure, "no evaporation in April")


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


def table_depth(run):
    figure = "depth to the table"
    depths = run.monthly("gw_depth", "mit")
    if not depths:
        left_out(figure, f"no gw_depth_YYYYMM.mit of the run's months ({', '.join(run.months) or 'none ended'}) in "
                 f"{run.folder} (gw_depth.py makes them from the monthly heads)")
        return
    z = grid(os.path.join(HERE, "dem.asc"))
    zones = grid(os.path.join(HERE, "zones.asc"))
    river = np.nan_to_num(grid(os.path.join(HERE, "river_depth.asc"))) > 0
    height = np.full(z.shape, np.nan)  # within the subbasin's relief, 0 at its lowest cell, 1 at its highest
    for code in np.unique(zones[np.isfinite(zones)]):
        cells = zones == code
        low, high = np.nanmin(z[cells]), np.nanmax(z[cells])
        height[cells] = (z[cells] - low) / max(high - low, 1.0)
    valley = height < 1.0 / 3.0
    for path in depths:
        month = re.search(r"_([0-9]{6})\.mit(\.nc)?$", path)[1]
        heads = run.path(f"gw_head_1_{month}.mit")
        if grid_exists(heads) and os.path.getmtime(grid_path(heads)) > os.path.getmtime(path):
            left_out(f"{figure} {month}", f"{os.path.basename(path)} is older than the month's heads "
                     f"{os.path.basename(grid_path(heads))}: run gw_depth.py again")
            continue
        d = grid(path)
        ok = np.isfinite(d) & np.isfinite(z) & ~river
        shallow = ok & (d < 0.5)
        print("depth to the table %s, land cells that are not river cells (%d): median %.2f m, < 0.5 m in %.0f %% "
              "of the valley cells, %.0f %% of the cells above them [goal median >= 0.5 m November to January, "
              "shallow tables more often in the valleys]" % (
                  month, ok.sum(), np.median(d[ok]),
                  100 * (shallow & valley).sum() / max((ok & valley).sum(), 1),
                  100 * (shallow & ~valley).sum() / max((ok & ~valley).sum(), 1)))


def standing_water(run):
    figure = "water standing on the surface at the end"
    standing = [run.path(f) for f in ("ponding.asc", "surface_storage.asc")]
    missing = [os.path.basename(p) for p in standing if not grid_exists(p)]
    if missing:
        left_out(figure, f"no {' or '.join(missing)} in {run.folder} (write code 3)")
        return
    z = grid(os.path.join(HERE, "dem.asc"))
    water = sum(np.nan_to_num(grid(p)) for p in standing)
    print("water standing on the surface at the end: %.1f mm over the country (pond and surface storage) "
          "[goal at most 20 mm]" % (np.sum(water[np.isfinite(z)]) / np.isfinite(z).sum()))


def spring_pet(run):
    figure = "potential evapotranspiration March + April"
    spring = [p for p in run.monthly("pet") if re.search(r"_[0-9]{4}0[34]\.sum(\.nc)?$", p)]
    if len(spring) != 2:
        left_out(figure, f"no pet_YYYYMM.sum of March and April in {run.folder}" if
                 run.has_month(3) and run.has_month(4) else "the run does not hold March and April")
        return
    print("potential evapotranspiration March + April: %.1f mm [goal 60-120 mm]" %
          sum(np.nanmean(grid(p)) for p in spring))


def arguments(argv):
    """(output folder, control file or None) from the command line; --help prints the usage."""
    out, control = None, None
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("-h", "--help"):
            print(__doc__)
            sys.exit(0)
        if a == "--control" and i + 1 < len(argv):
            i += 1
            control = argv[i]
        elif a.startswith("-") or out is not None:
            print(f"figures.py: {'unknown option ' + a if a.startswith('-') else 'one output folder, not ' + a}",
                  file=sys.stderr)
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            sys.exit(2)
        else:
            out = a
        i += 1
    return out or "out", control


def main(argv):
    out, control_name = arguments(argv)
    control_path = os.path.join(HERE, control_name or "run.ctl")
    for path, what in ((out, "output folder"), (control_path, "control file")):
        if not os.path.exists(path):
            sys.exit(f"figures.py: no {what} {path}")
    control = open(control_path).read()
    run = RunFiles(out, control if control_name else None, control_name)
    sys.path.insert(0, HERE)
    from balance import book_stems
    run.note_left_aside(book_stems(control) + [("gw_depth", "mit"), "pet", "pet_Layer_1"])
    rows = subbasins()
    names = {c: rows[c]["name"] for c in gauges(rows)}
    gauge_figures(run, rows, names)
    print_books(run, control_name)
    april_transpiration(run, rows)
    start_saturation()
    spinup_year()
    table_depth(run)
    standing_water(run)
    spring_pet(run)


if __name__ == "__main__":
    main(sys.argv[1:])
