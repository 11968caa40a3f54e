#!/usr/bin/python3
"""The water balance of the run, per subbasin and for the country, and of the
channel routing, from the outputs in out/.

    /usr/bin/python3 balance.py [OUT] [--control FILE] [--check MM [PERCENT]]
    /usr/bin/python3 balance.py out_topmodel --topmodel [--control FILE] [--check MM]
    /usr/bin/python3 balance.py --help

OUT is the run's output folder (out; out_topmodel with --topmodel). FILE is
the run's control file (run.ctl; run_summer.ctl for out_summer;
run_topmodel.ctl with --topmodel, the TOPMODEL build's books: see
topmodel_balance). The books are those of the run of FILE's [model_time] or,
without --control, of the days most statistics in OUT cover (the last run's,
which replaced them), its sections and start state read from run.ctl
(run_topmodel.ctl): a run ended with November in the folder of the half-year
leaves the grids of December to April there, which are left aside and named.
Statistics or the lake's table with rows beyond the run's days, or
statistics of other days than FILE's, are another run's: the script stops
with a message instead. Grids are read as the run wrote them, ASCII or
netCDF (WriteNetcdfGrids = 1: the name followed by .nc).

Land (mm over the subbasin, from the start of the run to its end):
  P        precipitation after the correction (precipitation.stat)
  E_int    evaporation of intercepted water (interception_evaporation.stat)
  E_sub    sublimation of the snow on the canopy (canopy_snow_sublimation.stat;
           0 with an interception method below 21, which keeps no snow there)
  E_snow   evaporation from the snow cover (snow_evaporation.stat)
  T        transpiration (etr_Layer_1.stat)
  E_soil   evaporation from the soil and the pond (etr_soil.stat)
  QD QI QB direct runoff, interflow, base flow at the subbasin outlet
           (QD.stat, QI.stat, QB.stat; with surface routing QDSR.stat,
           QISR.stat, QBSR.stat, what it hands to the channel routing)
  dSoil    change of the soil water of the profiles (soil_water.asc at the end;
           at the start that of the start state the run reads, spinup.sh's
           soil_water.asc, or on a cold start the columns in equilibrium
           with the water table, computed from [soil_table] and ini_gw_level
           as the model does). dSnow, dCanopy, dPond, dSurf and dAquif
           likewise count from the start state's grids when the run reads one
  dSnow    change of the snow cover (snow_storage.asc at the end)
  dCanopy  change of the interception storage and the canopy snow
           (interception_storage.asc, canopy_snow_load.asc at the end; the
           latter with interception methods 21 and above only)
  dPond    change of the pond (ponding.asc at the end; 0 with ponding off)
  dSurf    with surface routing: the water left on the surface, not yet at a
           river cell (surface_storage.asc at the end)
  onWay    runoff that left the soil columns and has not reached the outlet
           yet: the monthly sums of the soil columns' runoff
           (directflow/interflow/baseflow_YYYYMM.sum; with surface routing
           directflow is what reached the river cells) less QD + QI + QB;
           with groundwater QB is the columns' exfiltration into the river
           cells, which reaches the routing in its step, so baseflow is left out
  Assim    snow the data assimilation put in (taken out where negative): the
           change of the snow cover that its own fluxes do not explain,
           snow_storage.asc less snowfall + rain - snow outflow - QDSU -
           E_snow (snowfall, rain, snow_outflow, QDSU, snow_evaporation.stat
           or the monthly sums, below);
           with surface routing the snow outflow also carries the surface
           water of the step before back to the columns, which
           surface_storage.stat (daily sums of the hourly storage) less
           surface_storage.asc takes out again; 0 when no date of the snow
           grid rules of [data_assimilation] falls in the run (where it does,
           the surface water at the end cancels out of the balance)
  SRin     with surface routing: the surface water that crossed the
           subbasin's divide into it (out of it where negative). Every step
           the surface takes the columns' direct runoff (QD.stat, which with
           surface routing on is the step's own, not delayed), hands the river
           cells what reaches them (directflow_YYYYMM.sum) and keeps the rest
           on the ground (surface_storage.stat); what the river cells got and
           the ground kept beyond what the columns gave ran over the divide
With the groundwater model ([groundwater_flow] on):
  RivIn    re-infiltration from the river cells into the soil columns
           (gwin.stat), an input of the land that the routing gives up
  dAquif   change of the water in the aquifer layers below the soil (layer 2
           on), where the head is not fixed: from the head at the start (the
           start state's gw_head_N.asc, or on a cold start the ground plus the
           columns' first table depth) to the head at the end
           (gw_head_N.asc), with the layer's storage coefficient above its top
           and, below it, with layer 1's as the model counts it there: the
           soil columns change that every step and the model stores each
           step's change of the head with the step's coefficient, so both ends
           take the mean of the start's and the end's (gw_storage_coeff_1.asc);
           where a layer stood below its top this is close, not exact. Layer
           1 is the soil columns' own saturated zone, in dSoil.
  GWout    outflow through the fixed heads: less the sum of the layers'
           balance grids (gw_balance_N_YYYYMM.sum), whose cell residual is the
           water the fixed head took in; elsewhere it is the solver's residual
  GWdue    the groundwater's hand-back of the last sub-step, which the
           columns give in the next one: baseflow.asc at the end (m/s) x the
           sub-step, less that of the start state, which the columns gave in
           the first
  GWin     the groundwater that crossed the subbasin's divide into it (out of
           it where negative), the water its layers gained and let out
           through the fixed heads beyond what layer 1 lost in the solutions:
           dAquif + GWout - the hand-back to the columns (the monthly sums of
           baseflow, m/s every step, x the sub-step). The flow grids give no
           volumes: they are Darcy velocities from the cell's conductivity,
           not the solver's transmissivity of the face. Where layer 2 fell
           below its top GWin holds the error of dAquif, which then cancels
           out of the residual; for the country it is that error alone.
With irrigation ([irrigation] on):
  IrrSW    the water irrigation took from rivers and reservoirs, an input of
           the land (irrigation_surface_water.stat); the routing gives it up
  IrrGW    the water irrigation took from the soil columns' saturated zone,
           an input of the land on top of P and one of the losses of dSoil
           (irrigation_groundwater.stat)
With a lake of cells ([lake_model] on, the lake grid of [standard_grids]
giving cells the code 1, reservoir SP 1's number):
  Lake     on the lake's subbasin, the water the lake's cells got from the
           routing, its table's Qin - Qout - Abstr - Irrig (its ponds are
           the lake's water), with the lake's start volume less the ponds of
           its cells in the start state and the volume the level assimilation
           set (the change of V that dV and Err do not explain); dPond counts
           the lake's volume at the end on its cells (ponding.asc holds their
           ponds before the routing of the last step), and a cold start the
           lake's columns saturated, as the soil model starts them
  resid    P + Assim + RivIn + GWdue + GWin + SRin + IrrSW + IrrGW + Lake - all
           of the others; the storages start empty but the soil (and the aquifer).
Where the run writes a quantity's monthly sums too (precipitation, snowfall,
rain, snow_outflow, qdsu _YYYYMM.sum of every month), they stand for its
statistic: the statistics of precipitation, snowfall and rain keep three
decimals a day, whose rounding adds up to several thousandths of a mm over a
half-year; the grids keep six digits. The other daily sums keep four to six
decimals, so a residual of a few ten-thousandths of a mm is rounding. etr.stat is E_int + E_snow + T + E_soil,
without E_sub: the last line compares them.

Routing (1000 m3): the subbasins' runoff Qg (Qg.stat, with surface routing
QGSR.stat) in, the discharge of the
subbasins that leave the country (Q_routed.stat, mm over the upstream area)
out, with groundwater the re-infiltration into the soil columns (RivIn) out,
with irrigation the water it took from rivers and the lake (IrrSW, less what
they still owe at the end beyond what they owed at the start: the routing
block of the state file) out,
the change of the Upper Sure lake and the drinking water taken from it
(upper_sure_lake.txt), the lake's volume that the level assimilation set
(the change of V that the lake's own dV does not explain; with a lake of
cells "d lake" is what the routing gave its cells, Lake above, and "lake
assim" 0), dChan, the change
of the water in the channels, and the residual. dChan is the water in the
channels at the end, from the routing's block of the state file the run
writes (out/<name of the state file of [unsatzon_model]>_0: the delay lines
behind their wave fronts, the linear storages of main channel and flood plain,
the water set aside where waves overlapped), less that at the start: the
routing fills its channels before the first step by routing the reservoirs'
outflow at their start volume over and over, which balance.py repeats pass by
pass with the delays of out/wq_table.NNN (the water set aside while the waves
of that filling overlapped stays in the channels); the runoff starts with the
first step.

The run must end at 24:00 of the last day of a month (the monthly runoff
grids then cover it), start cold or from a state (this folder's start state
or that of its InitialStateDirectory) and have one soil, surface and
groundwater sub-step per step. --check MM [PERCENT] exits with 1 when a
subbasin's or the country's residual exceeds MM mm or, when PERCENT is given,
the routing's exceeds PERCENT % of its input.
"""
import math
import os
import re
import sys
from datetime import datetime, timedelta

import numpy as np
from osgeo import gdal

from gauges import HERE, subbasins
from run_files import RunFiles, grid_exists, read_grid

gdal.UseExceptions()
RUNOFF_STEMS = ["directflow", "interflow", "baseflow"]  # the soil columns' monthly runoff grids
SNOW_COVER_STEMS = ["snowfall", "rain", "snow_outflow"]
SATURATED_SHARE = 0.9995  # a layer this close to its pore volume counts as saturated
SUCTION_POINTS = [0, 0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
                  0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150]


def print_books(title, terms, area, codes):
    """Prints the books per subbasin and for the country (area-weighted); returns the country's."""
    country = {k: sum(v[c] * area[c] for c in codes) / sum(area.values()) for k, v in terms.items()}
    print(title)
    print(f"{'subbasin':>8} {'km2':>5} " + " ".join(f"{k:>7}" for k in terms))
    for c in codes:
        print(f"{c:>8} {area[c]:5.0f} " + " ".join(f"{terms[k][c]:7.2f}" if k != "resid" else
                                                     f"{terms[k][c]:7.4f}" for k in terms))
    print(f"{'country':>8} {sum(area.values()):5.0f} " + " ".join(f"{country[k]:7.2f}" if k != "resid" else
                                                                  f"{country[k]:7.4f}" for k in terms))
    return country


def grid(path):
    return read_grid(path)


def section(text, name):
    at = re.search(r"^\[" + re.escape(name) + r"\]", text, re.M).start()  # not a mention in a comment
    end = text.find("\n[", at + 1)
    return text[at:end if end > 0 else len(text)]


def soil_types(control):
    """code -> per layer: thickness, theta_sat, theta_res, alpha, n (block form of [soil_table])."""
    types = {}
    body = section(control, "soil_table")
    for code, block in re.findall(r"^\s*([0-9]+)\s+\S+\s+MultipleHorizons\s*\{(.*?)\}", body, re.M | re.S):
        block = re.sub(r"#[^\n]*", "", block)
        f = {k: [float(x) for x in v.split()] for k, v in re.findall(r"(\w+)\s*=\s*([^;]*);", block)}
        counts = [int(x) for x in f["layers"]]
        types[int(code)] = {k: np.repeat(f[k], counts) for k in ("thickness", "theta_sat", "theta_res", "alpha",
                                                                 "Par_n")}
    return types


def theta_from_suction(t, k, suction):
    """The water content of layer k at a suction (m), from the model's table of
    30 suctions, linear between them."""
    ts, tr, a, n = t["theta_sat"][k], t["theta_res"][k], t["alpha"][k], t["Par_n"][k]
    m = 1.0 - 1.0 / n
    col = [ts] + [tr + (ts - tr) * (1.0 / (1.0 + (a * s) ** n)) ** m for s in SUCTION_POINTS[1:-1]] + [tr]
    if suction >= SUCTION_POINTS[-1]:
        return tr
    if suction <= 0:
        return ts
    j = max(i for i in range(1, len(SUCTION_POINTS) - 1) if SUCTION_POINTS[i] <= suction)
    s0, s1 = SUCTION_POINTS[j], SUCTION_POINTS[j + 1]
    if s1 - s0 < 0.001:
        return col[j]
    w = (suction - s0) / (s1 - s0)
    return (1.0 - w) * col[j] + w * col[j + 1]


def initial_profiles(control, types):
    """code -> (water contents of the layers, depth of the table below the
    ground in m) at the start: the layers above the table in equilibrium with
    it, the layers from the table down saturated. The table is the top of the
    lowest saturated stretch of the same horizon, as the soil model finds it."""
    found = re.search(r"^\s*(\S+)\s+#\s*ini_gw_level", section(control, "unsatzon_model"), re.M)
    if not found:
        sys.exit("run.ctl: no line \"VALUE  # ini_gw_level\" in [unsatzon_model]")
    ini_gw_level = float(found[1])
    start = {}
    for code, t in types.items():
        m = len(t["thickness"])
        j = min(int(np.floor((m - 1) / ini_gw_level)) + 1, m - 1)
        bottoms = -np.cumsum(t["thickness"])  # below the surface
        centres = bottoms + 0.5 * t["thickness"]
        theta = [theta_from_suction(t, k, centres[k] - centres[j]) if k < j else t["theta_sat"][k] for k in range(m)]
        tops = np.concatenate([[0.0], bottoms[:-1]])
        depth, found_table, state = -tops[m - 1], False, 0
        for k in range(m - 2, -1, -1):  # from the last but one layer up
            saturated = theta[k] > SATURATED_SHARE * t["theta_sat"][k]
            if saturated and state != 2:
                depth, found_table, state = -tops[k], True, 1
            elif not saturated and state == 1:
                state = 2
            elif t["theta_sat"][k] != theta[m - 1]:
                state = 2
        start[code] = (np.array(theta), depth if found_table else -tops[m - 1])
    return start


def start_state(control):
    """The folder of the state the run starts from (run.ctl reads the soil
    columns' storages: spinup.sh wrote it into this folder, or the
    InitialStateDirectory), or None for a cold start."""
    if not re.search(r"^\s*1\s+#\s*read control parameter for storage grids", section(control, "unsatzon_model"),
                     re.M):
        return None
    found = re.search(r"^\s*InitialStateDirectory\s*=\s*(\S+)", control, re.M)
    return os.path.join(HERE, found[1]) if found else HERE


def start_grid(control, name, shape):
    """A storage at the start (mm or m, as written at the end of a run): 0 on a cold start."""
    folder = start_state(control)
    return grid(os.path.join(folder, name)) if folder else np.zeros(shape)


def initial_soil_water(control, types):
    """Soil water (mm) at the start of every soil type."""
    return {code: 1000.0 * float(np.sum(theta * types[code]["thickness"]))
            for code, (theta, _) in initial_profiles(control, types).items()}


def section_values(control, name):
    """The value lines of a section, without comments and blank lines."""
    body = section(control, name).split("\n")[1:]
    return [v for v in (re.sub(r"#.*", "", line).strip() for line in body) if v]


def switched_value(control, name, index):
    """The value line `index` of a section when its first (the switch) is
    not 0, else None."""
    if not re.search(r"^\[" + re.escape(name) + r"\]", control, re.M):
        return None
    values = section_values(control, name)
    if not values or int(values[0].split()[0]) == 0 or len(values) <= index:
        return None
    return int(values[index].split()[0])


def canopy_snow(control):
    """Whether interception keeps snow on the canopy (methods 21 and above
    write its load and sublimation; below 21 there is none)."""
    method = switched_value(control, "interception_model", 2)
    return method is not None and method >= 21


def ponding(control):
    """Whether the soil columns keep a pond (the ponding line of [unsatzon_model])."""
    return switched_value(control, "unsatzon_model", 4) == 1


def variable_grid(control, name, shape):
    """A grid of [variable_grids]: read from its file when its read flag is 1,
    else its default value everywhere."""
    found = re.search(r"^\s*(\S+)\s+" + name + r"\s+\S+\s+(\S+)[^\n]*\n\s*[0-9]+[^\n]*\n\s*([0-9]+)",
                      section(control, "variable_grids"), re.M)
    if not found:
        sys.exit(f"run.ctl: no grid {name} in [variable_grids]")
    if found[3] == "1":
        return grid(os.path.join(HERE, re.sub(r"^\$in/*", "", found[1])))
    return np.full(shape, float(found[2]))


def groundwater_balance_stems(control):
    """The stems of the groundwater layers' monthly balance grids (none with the model off)."""
    values = section_values(control, "groundwater_flow")
    if int(values[0].split()[0]) == 0:
        return []
    layers = int(values[8].split()[0])
    files = [v.split()[0] for v in values[12:12 + 8 * layers]]
    return [os.path.basename(files[8 * n + 6]).split(".")[0] for n in range(layers)]


def book_stems(control):
    """The monthly grids the books read, by their stems."""
    return RUNOFF_STEMS + SNOW_COVER_STEMS + ["precipitation", "qdsu"] + groundwater_balance_stems(control)


def groundwater(control, run, zones, soil, types):
    """Per cell, mm: the change of the aquifer layers below the soil and the
    sum of the layers' balance grids; None when the groundwater model is off."""
    out = run.folder
    values = section_values(control, "groundwater_flow")
    if int(values[0].split()[0]) == 0:
        return None
    layers = int(values[8].split()[0])
    files = [v.split()[0] for v in values[12:12 + 8 * layers]]
    valid = zones > 0
    dem = grid(os.path.join(HERE, "dem.asc"))
    depth = np.zeros(zones.shape)
    for code, (_, d) in initial_profiles(control, types).items():
        depth[soil == code] = d
    cold = dem - depth  # on a cold start every layer starts at the columns' table
    profile = np.zeros(zones.shape)
    for code, ty in types.items():
        profile[soil == code] = float(np.sum(ty["thickness"]))
    # Below its top a layer stores with layer 1's coefficient, as the soil
    # columns set it every step.
    if not grid_exists(os.path.join(out, "gw_storage_coeff_1.asc")):
        sys.exit(f"{out}: no gw_storage_coeff_1.asc at the end of the run (write code 3 in [variable_grids])")
    drainable = grid(os.path.join(out, "gw_storage_coeff_1.asc"))
    top = dem - profile  # layer 1 is the soil profile
    # The columns give the hand-back of a sub-step in the next one: that of the
    # last is still due at the end.
    minutes = float(values[1].split()[0])
    found = re.search(r"^\[soil_surface_groundwater_substeps\]\s*\n\s*([0-9]+)", control, re.M)
    substeps = int(found[1]) if found else 1
    if substeps != 1:
        sys.exit("run.ctl: balance.py needs one soil, surface and groundwater sub-step per step (the outputs of a "
                 "step hold its last sub-step's hand-back)")
    if not grid_exists(os.path.join(out, "baseflow.asc")):
        sys.exit(f"{out}: no baseflow.asc at the end of the run (write code 33 in [unsatzon_model])")
    due = np.where(valid, grid(os.path.join(out, "baseflow.asc")) * 60.0 * minutes / substeps * 1000.0, 0.0)
    # a start state brings the hand-back of its last sub-step, due in the first
    due -= np.where(valid, start_grid(control, "baseflow.asc", zones.shape) * 60.0 * minutes / substeps * 1000.0, 0.0)
    change, residual = np.zeros(zones.shape), np.zeros(zones.shape)
    for n in range(1, layers + 1):
        head, balance = files[8 * (n - 1)], files[8 * (n - 1) + 6]
        stem = os.path.basename(balance).split(".")[0]
        months = run.monthly(stem)
        if len(months) != len(run.months):
            sys.exit(f"{out}: no monthly sums {stem}_YYYYMM.sum of the groundwater balance of every month of the "
                     f"run, {', '.join(run.months)} (write code 30)")
        residual += sum(np.where(valid, grid(f), 0.0) for f in months)
        if n == 1:
            continue  # the soil columns' saturated zone
        if not grid_exists(os.path.join(out, head)):
            sys.exit(f"{out}: no {head} at the end of the run (write code 3 or 73 in [groundwater_flow])")
        free = valid & (variable_grid(control, f"gw_boundary_fix_h_{n}", zones.shape) == -9999)
        storage = variable_grid(control, f"gw_storage_coeff_{n}", zones.shape)

        def stored(h):
            return np.where(h >= top, storage * (h - top), below * (h - top))

        if start_state(control):
            # Each step's change of a head below the top is stored with that
            # step's coefficient: the water below the top is no volume at one
            # coefficient, so both ends take the mean of the start's and the end's.
            start = start_grid(control, head, zones.shape)
            below = 0.5 * (start_grid(control, "gw_storage_coeff_1.asc", zones.shape) + drainable)
        else:
            start, below = cold, drainable
        change += np.where(free, 1000.0 * (stored(grid(os.path.join(out, head))) - stored(start)), 0.0)
        top = top - variable_grid(control, f"aquifer_thickness_{n}", zones.shape)
    return change, residual, due, 60.0 * minutes / substeps


def lake_of(control, zones):
    """The lake of reservoir SP 1 when [lake_model] switches lakes on and the
    lake grid of [standard_grids] gives cells the code 1: (the subbasin of
    its TG, a boolean mask of its cells, one of the cells of every lake (code
    0 or more), the cell area in m2, the readgrids flag of [lake_model]);
    None without one."""
    if switched_value(control, "lake_model", 0) != 1:
        return None
    found = re.search(r"^\s*(\S+)\s+lake_codes\s[^\n]*", section(control, "standard_grids"), re.M)
    if not found or re.search(r"readcode\s*=\s*0\b", found[0]):
        return None
    codes = grid(os.path.join(HERE, re.sub(r"^\$in/*", "", found[1])))
    cells = (codes == 1) & (zones > 0)
    tg = [d[0] for d in routing_descriptions(control) if d[3] and d[3][0] == 1]
    if not cells.any() or not tg:
        return None
    transform = gdal.Open(os.path.join(HERE, "zones.asc")).GetGeoTransform()
    return (tg[0], cells, (codes >= 0) & (zones > 0), transform[1] * transform[1],
            switched_value(control, "lake_model", 4) or 0)


def owed_irrigation(control, folder, area):
    """Irrigation the rivers and reservoirs still owe, 1000 m3: the cells got
    it, the routing gives it in the next sub-steps (the routing's block of the
    state file in `folder`, mm over each subbasin in the order of the codes;
    0 without the line or the file)."""
    found = re.search(r"read control parameter for storage grids[^\n]*\n\s*(\S+)", section(control, "unsatzon_model"))
    path = os.path.join(folder, found[1] + "_0") if found else ""
    if not os.path.exists(path):
        return 0.0
    owed = re.search(r"^(\d+((?: \S+)+)) \(irrigation owed by the rivers", open(path).read(), re.M)
    if not owed:
        return 0.0
    values = [float(v) for v in owed[2].split()]
    return sum(v * area[c] for v, c in zip(values, sorted(area)))


def channel_storage(control, out, rows):
    """(water in the channels, of it set aside where waves overlapped) at the
    end of the run, 1000 m3, from the routing's block of the state file the
    run leaves. Per sub-channel: its delay line behind the wave front; its two
    linear storages, each holding its last outflow times c / (1 - c)
    (c = exp(-1 / k), k = kh of the main channel, kv of the flood plain); and
    what it set aside where a faster wave ran into the old one, less what it
    made filling the gap behind a slower one. Values are mm per routing step
    over the area the channel drains; a sub-interval holds 1 / subint of it."""
    found = re.search(r"read control parameter for storage grids[^\n]*\n\s*(\S+)", section(control, "unsatzon_model"))
    if not found:
        sys.exit("run.ctl: no name of the state file below the read control parameter of [unsatzon_model]")
    path = os.path.join(out, found[1] + "_0")
    if not os.path.exists(path):
        sys.exit(f"{out}: no {found[1]}_0, the state the routing writes at the end of a run")
    text = open(path).read()
    at = text.find("[routing_model_v4]")
    if at < 0:
        sys.exit(f"{path}: no block [routing_model_v4]")
    end = text.find("\n[", at + 1)
    lines = text[at:end if end > 0 else len(text)].split("\n")

    # per description its channels' (kh, kv, area): OL, then SUMTRIB, then ZL
    channels = {}
    for tg, body in re.findall(r"^TG\s+([0-9]+)[^\n]*\n((?:[ \t]+[A-Z]+\b[^\n]*\n)*)",
                               section(control, "routing_model"), re.M):
        kinds = {k: [] for k in ("OL", "SUMTRIB", "ZL")}
        for kind, values in re.findall(r"^\s+(OL|SUMTRIB|ZL)\b[^(]*\(([^)]*)\)", body, re.M):
            v = dict(re.findall(r"(\w+)\s*=\s*([0-9.eE+-]+)", values))
            kinds[kind].append((float(v.get("kh", 0.01)), float(v.get("kv", 0.01)), float(v.get("AE", 0.0))))
        channels[int(tg)] = (kinds["OL"] + kinds["SUMTRIB"] + kinds["ZL"], len(kinds["ZL"]))
    codes = sorted(rows)
    total = aside = 0.0
    outlet = index = None
    buffer, subint, length = [], 1, 1
    n = 0
    while n < len(lines):
        line = lines[n]
        head = re.match(r"([0-9]+) \(routing subbasin with tributaries", line)
        if head:
            outlet = int(head[1])
        head = re.match(r"0 ([0-9]+) ([0-9]+) ([0-9]+) [0-9]+ \(tracer/flow index", line)
        if head:  # the water row of a delay line; its sub-channels follow the channel's last one
            index, subint, length = int(head[1]), int(head[2]), int(head[2]) + int(head[3])
            n += 1
            buffer = [0.0]
            while n < len(lines) and lines[n].strip() and "(" not in lines[n]:
                buffer += [float(x) for x in lines[n].split()]
                n += 1
            continue
        sub = re.search(r"\(wqtab\[(local tributary|inflow) ([0-9]+)\]\.Qaus\[subchannel ([0-9]+)\]", line)
        if sub:
            chans, inflows = channels[outlet]
            k = int(sub[2]) - 1 if sub[1] == "local tributary" else len(chans) - inflows + int(sub[2]) - 1
            kh, kv, area = chans[k]
            if sub[1] == "local tributary":
                area = rows[codes[index - 1]]["area"]  # what the subbasin drains
            j = int(sub[3])
            flows = [float(x) for x in line.split("(")[0].split()]
            flood = [float(x) for x in lines[n + 2].split("(")[0].split()]
            front = int(lines[n + 3].split()[0])
            set_aside = float(lines[n + 4].split()[0])
            cm, cf = np.exp(-1.0 / kh), np.exp(-1.0 / kv)
            delayed = sum(buffer[(j - 1) * length + subint + 1:front + 1])
            stored = sum(cm / (1.0 - cm) * (q - f) + cf / (1.0 - cf) * f for q, f in zip(flows, flood))
            total += (delayed + stored + set_aside) / subint * area  # mm x km2 = 1000 m3
            aside += set_aside / subint * area
            n += 5
            continue
        n += 1
    return total, aside


def routing_descriptions(control):
    """The descriptions of [routing_model] in their order: (TG code, area
    factor, [(channel code, kh, kv)] of the OL channels, (SP number, V0, dTmin)
    of the last reservoir or None)."""
    found = []
    for tg, head, body in re.findall(r"^TG\s+([0-9]+)([^\n]*)\n((?:[ \t]+[A-Z]+\b[^\n]*\n)*)",
                                     section(control, "routing_model"), re.M):
        factor = re.search(r"AF\s*=\s*([0-9.eE+-]+)", head)
        channels, reservoir = [], None
        for kind, number, values in re.findall(r"^\s+([A-Z]+)\s+([0-9]+)\s*\(([^)]*)\)", body, re.M):
            v = dict(re.findall(r"(\w+)\s*=\s*([0-9.eE+-]+)", values))
            if kind == "OL":
                # a constant not above 0 takes the model's 0.01 h
                channels.append((int(number), float(v.get("kh", 0)) if float(v.get("kh", 0)) > 0 else 0.01,
                                 float(v.get("kv", 0)) if float(v.get("kv", 0)) > 0 else 0.01))
            elif kind == "SP":
                reservoir = (int(number), float(v["V0"]), float(v.get("dTmin", 60)))
        found.append((int(tg), float(factor[1]) if factor else 1.0, channels, reservoir))
    return found


def start_outflow(control, reservoir, tg, step_minutes):
    """m3/s the reservoir lets out before the first step: its rule at the start
    volume, as the model evaluates it then (no inflow, the volume its own
    running mean, the mean of its internal steps of dTmin seconds). A rule with
    seasons or keyword lines is not evaluated here: the outflow of the first
    step stands in for it, which differs from it by that step's change."""
    number, volume, seconds = reservoir
    name = f"abstraction_rule_reservoir_{number}"
    values = section_values(control, name) if re.search(r"^\[" + name + r"\]", control, re.M) else []
    m = int(float(values[0].split()[0])) if values else 0
    if m >= 1 and len(values[0].split()) == 1 and len(values) == m + 1:
        index, flow = zip(*[[float(x) for x in v.split()[:2]] for v in values[1:]])
        q = 0.0  # at or below the first volume, and above the last (the inflow, none yet)
        for l in range(m - 2, -1, -1):
            if volume > index[l] and volume <= index[m - 1]:
                d = index[l + 1] - index[l]
                q = flow[l] + ((flow[l + 1] - flow[l]) / d if d != 0 else 0.0) * (volume - index[l])
                break
        steps = max(1, int(step_minutes * 60.0 / seconds))
        mean = 0.0
        for _ in range(steps):  # the same sum as the model's
            mean += max(q, 0.0) / steps
        return mean
    found = re.search(r"file\s*=\s*(\S+)", re.search(r"^TG\s+" + str(tg) + r"\b(?:[^\n]*\n)*?[ \t]+SP\s+" +
                                                     str(number) + r"\s*\([^)]*", control, re.M)[0])
    text = open(os.path.join(HERE, found[1])).read().split("\n")
    head = text[0].split()
    first = [l.split() for l in text[3:] if l.strip()][0]
    return float(first[head.index("Qout[m3s]")])


def table_of(out, index):
    """Of out/wq_table.NNN: (sub-channels, [delay in sub-intervals], [flood-plain
    share], [travel time, h]) per row from 1, row 0 empty."""
    path = os.path.join(out, f"wq_table.{index:03d}")
    if not os.path.exists(path):
        sys.exit(f"{out}: no wq_table.{index:03d}, the table the routing writes of every channel")
    table = open(path).read()
    found = re.search(r"number of sub-channels[^:]*:\s*([0-9.]+)", table)
    if not found:
        sys.exit(f"{path}: no line \"number of sub-channels ...: N\", as the routing writes it")
    count = int(float(found[1]))
    rows = re.findall(r"^\s*[0-9]+\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S+)\s+"
                      r"([0-9]+)\s+([0-9.]+)\s*$", table, re.M)
    return (count, [0] + [int(d) for _, d, _ in rows], [0.0] + [float(s) for _, _, s in rows],
            [0.0] + [float(h) for h, _, _ in rows])


def initial_channel_storage(control, out, rows):
    """(water in the channels, of it set aside where waves overlapped) at the
    start, 1000 m3. Before the first step
    the routing routes, as many times as the channels' longest travel times
    add up to in routing steps, what the subbasins give then (nothing: their
    runoff starts with the first step) and what the reservoirs let out at their
    start volume, which those passes leave as it is; this does the same with
    the same arithmetic, sub-channel by sub-channel. The channels start empty
    and their wave fronts at the delay of no flow; as the water arrives the
    delay shortens and the faster wave runs into the slower one: what it sets
    aside then is in the channels at the start too, and with the delay lines
    and the linear storages makes what the state file would hold. The delays
    come from out/wq_table.NNN; its flood-plain share has three decimals,
    which is exact while the start flows stay in the main channel. SUMTRIB and
    ZL channels are taken to start empty."""
    values = section_values(control, "routing_model")
    step_minutes = float(values[1].split()[0])
    q_min, q_max, intervals, subint = (float(x) for x in values[2].split()[:4])
    subint = int(subint)
    grain = np.log(q_max / q_min) / intervals
    codes = sorted(rows)
    descriptions = routing_descriptions(control)
    tables = {code: table_of(out, codes.index(code) + 1) for _, _, chans, _ in descriptions for code, _, _ in chans}

    def row(q):  # the table row of a flow, mm per routing step
        position = np.ceil(np.log(max(16666.668 / step_minutes * q, 1e-7) / q_min) / grain)
        return int(intervals) + 1 if not position < intervals + 1 else 1 if not position > 1 else int(position)

    # per channel: the delay line, and per sub-channel the wave front, the
    # outflow of each sub-interval (all, of the flood plain) and the set-aside
    state = {}
    for code, (count, delta, _, _) in tables.items():
        length = subint + max(delta)
        state[code] = {"line": [0.0] * (subint + length * count + 1),
                       "front": [0] + [subint + length * (j - 1) + delta[row(0.0)] for j in range(1, count + 1)],
                       "out": [[0.0] * (subint + 1) for _ in range(count + 1)],
                       "flood": [[0.0] * (subint + 1) for _ in range(count + 1)],
                       "aside": [0.0] * (count + 1)}

    def route(code, kh, kv, inflow):
        count, delta, share, _ = tables[code]
        s = state[code]
        line, length = s["line"], subint + max(delta)
        cm, cf = np.exp(-1.0 / kh), np.exp(-1.0 / kv)
        for j in range(count, 0, -1):
            base = (j - 1) * length
            at = delta[row(max(inflow[1:]))] + subint + 1 + base
            front = s["front"][j]
            if front + 1 < at:  # a slower wave: the gap behind the old front is filled
                fill = line[front] if line[front] <= inflow[1] else inflow[1]
                for e in range(front + 1, at):
                    line[e] = fill
                s["aside"][j] -= (at - front - 1) * fill
            for q in range(1, subint + 1):
                e = at + q - 1
                if e <= front:  # a faster wave runs into the old one, which is set aside
                    s["aside"][j] += line[e]
                line[e] = inflow[q]
            line[base + 1:base + length + 1] = line[base + 1 + subint:base + length + 1 + subint]
            s["front"][j] = at - 1
            f = share[row(max(line[base + 1:base + subint + 1]))]
            out_all, out_flood = s["out"][j], s["flood"][j]
            for q in range(1, subint + 1):
                x = line[base + q]
                main = (1.0 - f) * (1.0 - cm) * x + cm * (out_all[q] - out_flood[q])
                flood = f * (1.0 - cf) * x + cf * out_flood[q]
                out_all[q], out_flood[q] = main + flood, flood
            inflow = [0.0] + out_all[1:]
        return inflow

    outflow = {}
    for tg, factor, chans, reservoir in descriptions:
        if reservoir:
            q = start_outflow(control, reservoir, tg, step_minutes)
            outflow[tg] = q * 0.06 * step_minutes / (rows[tg]["area"] / factor)  # mm per step
    hours = sum(max([np.floor(tables[c][3][1]) for c, _, _ in chans] or [0.0]) for _, _, chans, _ in descriptions)
    passes = max(1, int(np.ceil(hours / step_minutes * 60.0)))
    for _ in range(passes):
        given = {}  # the outlets' water in this pass, mm per step per sub-interval
        for tg, factor, chans, _ in descriptions:
            water = [0.0] * (subint + 1)
            for code, kh, kv in chans:
                routed = route(code, kh, kv, given.get(code, [0.0] * (subint + 1)))
                weight = next((f for t, f, _, _ in descriptions if t == code), 1.0)
                for q in range(1, subint + 1):
                    water[q] += rows[code]["area"] / rows[tg]["area"] * factor / weight * routed[q]
            given[tg] = [0.0] + [outflow[tg]] * subint if tg in outflow else water

    total = aside = 0.0
    for _, _, chans, _ in descriptions:
        for code, kh, kv in chans:
            count, delta, _, _ = tables[code]
            s, length = state[code], subint + max(delta)
            cm, cf = np.exp(-1.0 / kh), np.exp(-1.0 / kv)
            for j in range(1, count + 1):
                delayed = sum(s["line"][(j - 1) * length + subint + 1:s["front"][j] + 1])
                stored = sum(cm / (1.0 - cm) * (q - f) + cf / (1.0 - cf) * f
                             for q, f in zip(s["out"][j][1:], s["flood"][j][1:]))
                total += (delayed + stored + s["aside"][j]) / subint * rows[code]["area"]
                aside += s["aside"][j] / subint * rows[code]["area"]
    return total, aside


def snow_assimilated(control, run):
    """Whether a grid rule of [data_assimilation] lists a date of the run."""
    if not re.search(r"^\[data_assimilation\]", control, re.M):
        return False
    values = section_values(control, "data_assimilation")
    if not values or int(values[0].split()[0]) == 0:
        return False
    # the hours of the run's days, 1:00 of the first to 24:00 of the last
    start = datetime(run.first.year, run.first.month, run.first.day) + timedelta(hours=1)
    end = datetime(run.last.year, run.last.month, run.last.day) + timedelta(hours=24)
    body = section(control, "data_assimilation")
    for rule in re.findall(r"^grid\s*\{.*?listfilename\s*=\s*([^;]+);", body, re.M | re.S):
        path = os.path.join(HERE, re.sub(r"^\$in/*", "", rule.strip()))
        for y, m, d, h in re.findall(r"^\s*([0-9]{4})\s+([0-9]+)\s+([0-9]+)\s+([0-9]+)\s+\S+", open(path).read(), re.M):
            if start <= datetime(int(y), int(m), int(d)) + timedelta(hours=int(h)) <= end:
                return True
    return False


def assimilated_snow(codes, d_snow, e_snow, snow, silting):
    """Subbasin code -> the snow the data assimilation put in (mm, taken out
    where negative): the change of the snow cover that its own fluxes leave
    unexplained. `snow` holds the run's snowfall, rain and snow outflow,
    `silting` the silting-up's direct runoff (keys: codes as text)."""
    return {c: d_snow[c] - snow["snowfall"][str(c)] - snow["rain"][str(c)] + snow["snow_outflow"][str(c)] +
            silting.get(str(c), 0.0) + e_snow[c] for c in codes}


def totals(run, name):
    """Column -> sum over the rows of one of the run's statistics."""
    _, _, values = run.statistic(name)
    return {k: float(np.sum(v)) for k, v in values.items()}


def monthly_totals(run, stem, cells):
    """Subbasin code (as text) -> the mean over its cells of the monthly sum
    grids stem_YYYYMM.sum of the run's months, or None when they do not cover
    the run (one missing, or a run that does not end with a month)."""
    paths = run.monthly(stem)
    if not run.months or len(paths) != len(run.months) or run.months[-1] != f"{run.last:%Y%m}":
        return None
    total = sum(grid(p) for p in paths)
    return {str(c): float(total[m].mean()) for c, m in cells.items()}


def topmodel_state(path):
    """The TOPMODEL block of the state file: per subbasin (in its order) the
    direct runoff still in the flow-time queue (mm over the subbasin), QD and
    QBB (mm per step) and the mean saturation deficit (mm); and the usable
    field capacity of the root zone (mm) of every cell, in row order."""
    lines = open(path).read().split("\n")
    at = lines.index("[soil_model]")
    count = int(lines[at + 1].split()[0])
    codes = [int(float(v)) for v in lines[at + 2].split()[:count]]
    i = at + 14  # past the codes and the eleven parameter rows
    zones = []
    for _ in codes:
        zone_count = int(lines[i].split()[1])
        queue = [[float(v) for v in lines[i + 1 + z].split()[:5]] for z in range(zone_count)]
        i += 1 + zone_count
        qd, qbb, deficit = (float(lines[i + j].split()[0]) for j in range(3))
        i += 3
        # zone 1 has gone to the QD store this step; its weight is that of
        # the whole subbasin, by which every zone's sum is divided on arrival
        weight = queue[0][4] if queue else 0.0
        queued = sum(q[1] for q in queue[1:]) / weight if weight > 0 else 0.0
        zones.append({"queue": queued, "QD": qd, "QBB": qbb, "deficit": deficit})
    at = lines.index("[topmodel_running_grids]", i)
    rows = int(lines[at + 1].split()[0])
    # the second of the three grids of the block, one line per row
    nfk = [float(v) for line in lines[at + 2 + rows:at + 2 + 2 * rows] for v in line.split()
           if not v.startswith("(") and re.fullmatch(r"[-+0-9.eE]+", v)]
    return dict(zip(codes, zones)), np.array(nfk)


def topmodel_parameter(control, name, codes):
    """A per-subbasin row of [soil_model] by its comment name (codes 2..41 take that of 1)."""
    text = section(control, "soil_model")
    row_codes = [int(v) for v in re.search(r"^([0-9 ]+)#\s*subbasin codes", text, re.M)[1].split()]
    values = [float(v) for v in re.search(r"^([0-9eE.+\- ]+)#\s*" + re.escape(name) + r"\b", text, re.M)[1].split()]
    return {c: values[max(j for j, rc in enumerate(row_codes) if rc <= c or j == 0)] for c in codes}


def topmodel_balance(run, control, check):
    """Books of the TOPMODEL build's run from its cold start to its end (at
    hour 24: the statistics are daily sums). Out: real evapotranspiration with
    the snow's (etr.stat), the canopy snow's sublimation, the runoff at the
    outlet. Stored: snow, canopy water and snow, root zone (its filling times
    the usable field capacity of the state file; the start takes the end's
    capacity too, for the filling of [variable_grids] and the deficit of
    SDini times it: where both are alike, as in the example (0.6), a change
    of the capacity by the root depth cancels between them), inactive zone, drainage and
    interflow stores, the saturated zone (less the mean deficit), the direct
    runoff in the flow-time queue and the QD store, QD e / (1 - e),
    e = exp(-dt / k_ELS_QD), and the delayed base flow's store alike. In
    beside P: the snow the data assimilation set (Assim, as in the land's
    books). P and the snow cover's fluxes come from their monthly grids where
    the run wrote them all."""
    if re.search(r"^\s*1\s+#\s*read control parameter for storage grids", section(control, "soil_model"), re.M):
        sys.exit("the TOPMODEL books count from a cold start; this run reads its stores")
    out = run.folder
    rows = subbasins()
    codes = sorted(rows)
    zones = grid(os.path.join(HERE, "zones.asc"))
    cells = {c: zones == c for c in codes}
    area = {c: float(cells[c].sum()) for c in codes}
    names = ("snow_storage", "interception_storage", "canopy_snow_load", "soil_storage", "sbia", "nfkia", "suz", "sif")
    for name in names:
        if not grid_exists(os.path.join(out, name + ".asc")):
            sys.exit(f"{out}: no {name}.asc (written at the end of the run, write code 3)")
    end = {name: grid(os.path.join(out, name + ".asc")) for name in names}
    state_file = re.search(r"read control parameter for storage grids[^\n]*\n\s*(\S+)", section(control, "soil_model"))[1]
    state, nfk_cells = topmodel_state(os.path.join(out, state_file))
    nfk = np.zeros(zones.shape)
    nfk[np.isin(zones, codes)] = nfk_cells
    nfk0 = nfk
    sb0 = float(re.search(r"soil_storage\s+0\s+([0-9.]+)", section(control, "variable_grids"))[1])

    def stat(name):
        if not os.path.exists(os.path.join(out, name)):
            sys.exit(f"{out}: no {name} (its statistic in the control file: daily sums, 4024)")
        t = totals(run, name)
        return {c: t[str(c)] for c in codes}

    def mean(g):
        return {c: float(g[cells[c]].mean()) for c in codes}

    dt = 1.0  # hours: the soil model's step of 60 minutes
    k_qd = topmodel_parameter(control, "k_ELS_QD", codes)
    k_qbb = topmodel_parameter(control, "k_ELS_QBB", codes)
    qbb0 = topmodel_parameter(control, "QBBini", codes)
    sif0 = topmodel_parameter(control, "SUZini", codes)
    sd0 = topmodel_parameter(control, "SDini", codes)
    delayed = re.search(r"^\s*2\s+#\s*Methode", section(control, "soil_model"), re.M) is not None

    def store(q, k):
        e = math.exp(-dt / k)
        return q * e / (1.0 - e)
    # QI.stat holds the interflow with the base flow, QB.stat QB with QBB
    stacked, base = stat("QI.stat"), stat("QB.stat")

    def summed(stem):
        """Of snowfall, rain, snow outflow and precipitation: the monthly grids
        where the run wrote them, which keep more digits than the daily sums."""
        return {int(c): v for c, v in (monthly_totals(run, stem, cells) or
                                       {str(c): v for c, v in stat(f"{stem}.stat").items()}).items()}
    terms = {"P": summed("precipitation"), "ET": stat("etr.stat"), "E_sub": stat("canopy_snow_sublimation.stat"),
             "QD": stat("QD.stat"), "QI": {c: stacked[c] - base[c] for c in codes}, "QB": base}
    terms["dSnow"] = mean(end["snow_storage"])
    terms["dCanopy"] = mean(end["interception_storage"] + end["canopy_snow_load"])
    # the root zone at the start: the relative store of [variable_grids] times the capacity
    terms["dRoot"] = mean(end["soil_storage"] * nfk - sb0 * nfk0)
    terms["dInact"] = mean(end["sbia"] * end["nfkia"])
    terms["dSUZ"] = mean(end["suz"])
    terms["dSIF"] = {c: v - sif0[c] for c, v in mean(end["sif"]).items()}
    # the saturated zone: less the mean deficit, at the start SDini times the capacity
    start_deficit = {c: sd0[c] * float(nfk0[cells[c]].mean()) for c in codes}
    terms["dSat"] = {c: -(state[c]["deficit"] - start_deficit[c]) for c in codes}
    terms["dQD"] = {c: state[c]["queue"] + store(state[c]["QD"], k_qd[c]) for c in codes}
    terms["dQBB"] = {c: (store(state[c]["QBB"], k_qbb[c]) - store(qbb0[c], k_qbb[c])) if delayed else 0.0
                     for c in codes}
    outs = [k for k in terms if k != "P"]
    assim = {c: 0.0 for c in codes}
    if snow_assimilated(control, run):
        snow = {k: {str(c): v for c, v in summed(k).items()} for k in ("snowfall", "rain", "snow_outflow")}
        assim = assimilated_snow(codes, terms["dSnow"], stat("snow_evaporation.stat"), snow, {})
    terms = {"P": terms["P"], "Assim": assim, **{k: terms[k] for k in outs}}
    terms["resid"] = {c: terms["P"][c] + assim[c] - sum(terms[k][c] for k in outs) for c in codes}
    run.note_left_aside(SNOW_COVER_STEMS + ["precipitation"])
    country = print_books("Water balance of the TOPMODEL run, mm over the subbasin, from its start to its end",
                          terms, area, codes)
    if check:
        # NaN passes every comparison with a limit: a term that is not a number fails on its own
        worst = max(abs(v) for v in [country["resid"]] + list(terms["resid"].values()))
        if not all(math.isfinite(v) for row in terms.values() for v in row.values()) or worst > check[0]:
            print(f"CHECK FAILED: largest residual {worst:.4f} mm (limit {check[0]})")
            return 1
        print(f"check passed: largest residual {worst:.4f} mm (country {country['resid']:.4f} mm)")
    return 0


def usage_error(text):
    print(f"balance.py: {text}", file=sys.stderr)
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    sys.exit(2)


def arguments(argv):
    """(output folder or None, control file or None, check limits or None,
    TOPMODEL books) from the command line; --help prints the usage."""
    out, control, check, topmodel = None, None, None, False
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("-h", "--help"):
            print(__doc__)
            sys.exit(0)
        if a == "--check":
            limits = []
            while i + 1 < len(argv) and len(limits) < 2 and re.fullmatch(r"[0-9.]+", argv[i + 1]):
                i += 1
                limits.append(float(argv[i]))
            if not limits:
                usage_error("--check wants a limit in mm (and one in %)")
            check = (limits[0], limits[1] if len(limits) > 1 else float("inf"))
        elif a == "--control":
            if i + 1 >= len(argv):
                usage_error("--control wants the run's control file")
            i += 1
            control = argv[i]
        elif a == "--topmodel":
            topmodel = True
        elif a.startswith("-"):
            usage_error(f"unknown option {a}")
        elif out is None:
            out = a
        else:
            usage_error(f"one output folder, not {out} and {a}")
        i += 1
    return out, control, check, topmodel


def main(argv):
    out, given, check, topmodel = arguments(argv)
    control_name = given or ("run_topmodel.ctl" if topmodel else "run.ctl")
    out = out or os.path.join(HERE, "out_topmodel" if topmodel else "out")
    for path, what in ((out, "output folder"), (os.path.join(HERE, control_name), "control file")):
        if not os.path.exists(path):
            sys.exit(f"balance.py: no {what} {path}")
    control = open(os.path.join(HERE, control_name)).read()
    run = RunFiles(out, control if given else None, control_name)
    if topmodel:
        return topmodel_balance(run, control, check)

    def stat(name):
        if not os.path.exists(os.path.join(out, name)):
            sys.exit(f"{out}: no {name} (its statistic in run.ctl: daily sums, 4024)")
        return totals(run, name)

    if run.last.month == (run.last + timedelta(days=1)).month:
        sys.exit(f"{out}: the run of {run.days()} ({run.source}) does not end on the last day of a month: its "
                 "monthly runoff grids (directflow/interflow/baseflow_YYYYMM.sum, written at a month's end) cannot "
                 "cover it")
    rows = subbasins()
    codes = sorted(rows)
    zones = grid(os.path.join(HERE, "zones.asc"))
    soil = grid(os.path.join(HERE, "soil_types.asc"))
    cells = {c: zones == c for c in codes}

    def mean(g):
        return {c: float(g[cells[c]].mean()) for c in codes}

    # With surface routing on, it hands the channel routing its own runoff and
    # the soil model's QD counts again, every step, the standing water the
    # columns take back from the surface.
    routed = os.path.exists(os.path.join(out, "QGSR.stat"))
    sr = "SR" if routed else ""
    types = soil_types(control)
    lake_cells = lake_of(control, zones)
    if start_state(control):
        soil_start = start_grid(control, "soil_water.asc", zones.shape)
    else:
        soil_start = np.zeros(zones.shape)
        for code, s in initial_soil_water(control, types).items():
            soil_start[soil == code] = s
        if lake_cells:
            # a lake's columns start saturated
            for code, t in types.items():
                soil_start[lake_cells[2] & (soil == code)] = 1000.0 * float(np.sum(t["theta_sat"] * t["thickness"]))
    # the canopy's snow and the pond where the run keeps them (none else)
    stores = ["soil_water", "snow_storage", "interception_storage"] + \
        (["canopy_snow_load"] if canopy_snow(control) else []) + (["ponding"] if ponding(control) else [])
    if routed:
        if not grid_exists(os.path.join(out, "surface_storage.asc")):
            sys.exit(f"{out}: surface routing ran but left no surface_storage.asc (write code 3 in [standard_grids])")
        stores.append("surface_storage")
    # each storage as its change from the start
    end = {name: grid(os.path.join(out, name + ".asc")) for name in stores}
    end["soil_water"] -= soil_start
    for name in stores[1:]:
        end[name] -= start_grid(control, name + ".asc", zones.shape)
    for name in ("canopy_snow_load", "ponding"):
        end.setdefault(name, np.zeros(zones.shape))
    months = {stem: [grid(p) for p in run.monthly(stem)] for stem in RUNOFF_STEMS}
    months = {stem: grids for stem, grids in months.items() if grids}
    if not months or any(len(grids) != len(run.months) for grids in months.values()):
        sys.exit(f"{out}: no monthly runoff grids (directflow/interflow/baseflow_YYYYMM.sum) of every month of the "
                 f"run, {', '.join(run.months)}")

    def summed(name, stem):
        """The run's sum of a quantity: its monthly grids where the run wrote
        them, which keep more digits than its daily statistic."""
        return monthly_totals(run, stem, cells) or stat(name)
    aquifer = groundwater(control, run, zones, soil, types)
    if aquifer:
        # the groundwater's hand-back to the columns, m/s at the end of each step
        handed = months.pop("baseflow", None)
    column_runoff = mean(sum(sum(v) for v in months.values()))

    terms = {"P": summed("precipitation.stat", "precipitation"), "E_int": stat("interception_evaporation.stat"),
             "E_sub": stat("canopy_snow_sublimation.stat") if canopy_snow(control) else
             {str(c): 0.0 for c in codes}, "E_snow": stat("snow_evaporation.stat"),
             "T": stat("etr_Layer_1.stat"), "E_soil": stat("etr_soil.stat"), "QD": stat(f"QD{sr}.stat"),
             "QI": stat(f"QI{sr}.stat"), "QB": stat(f"QB{sr}.stat")}
    terms = {k: {c: v[str(c)] for c in codes} for k, v in terms.items()}
    terms["dSoil"] = mean(end["soil_water"])
    terms["dSnow"] = mean(end["snow_storage"])
    terms["dCanopy"] = mean(end["interception_storage"] + end["canopy_snow_load"])
    terms["dPond"] = mean(end["ponding"])
    terms["dSurf"] = mean(end["surface_storage"]) if routed else {c: 0.0 for c in codes}
    terms["onWay"] = {c: column_runoff[c] - terms["QD"][c] - terms["QI"][c] - (0.0 if aquifer else terms["QB"][c])
                      for c in codes}
    # Without an assimilated date in the run the snow cover's own balance
    # closes (and the surface water at the end must not cancel out).
    inputs = {"Assim": {c: 0.0 for c in codes}}
    if snow_assimilated(control, run):
        snow = {k: summed(f"{k}.stat", k) for k in ("snowfall", "rain", "snow_outflow")}
        silting = summed("QDSU.stat", "qdsu") if os.path.exists(os.path.join(out, "QDSU.stat")) else {}
        if routed:
            # the surface water of a step comes back to the columns with the next
            # step's snow outflow: that of the last step is still on the surface
            surface = stat("surface_storage.stat")
            for c in codes:
                snow["snow_outflow"][str(c)] -= surface[str(c)] - terms["dSurf"][c]
        inputs["Assim"] = assimilated_snow(codes, terms["dSnow"], terms["E_snow"], snow, silting)
    if aquifer:
        river = stat("gwin.stat")
        inputs["RivIn"] = {c: river[str(c)] for c in codes}
        terms["dAquif"] = mean(aquifer[0])
        terms["GWout"] = {c: -v for c, v in mean(aquifer[1]).items()}
        inputs["GWdue"] = mean(aquifer[2])
        # what crosses the divide under ground: the layers' gain and the fixed
        # heads' outflow less what the top layer lost in the solutions, which
        # it handed back to the columns
        back = mean(sum(handed) * aquifer[3] * 1000.0)
        inputs["GWin"] = {c: terms["dAquif"][c] + terms["GWout"][c] - back[c] for c in codes}
    if routed:
        # what crosses the divide over ground: the surface of a step takes the
        # columns' direct runoff (QD.stat, undelayed with surface routing on),
        # hands the river cells theirs (directflow, the monthly sums) and keeps
        # the rest (surface_storage.stat)
        surface = stat("surface_storage.stat")
        drawn = stat("QD.stat")
        delivered = mean(sum(months["directflow"]))
        inputs["SRin"] = {c: delivered[c] + surface[str(c)] - drawn[str(c)] for c in codes}
    if os.path.exists(os.path.join(out, "irrigation_surface_water.stat")):
        for k, name in (("IrrSW", "irrigation_surface_water.stat"), ("IrrGW", "irrigation_groundwater.stat")):
            given = stat(name)
            inputs[k] = {c: given[str(c)] for c in codes}
    # the Upper Sure lake's table, and its volume at the start
    if not os.path.exists(os.path.join(out, "upper_sure_lake.txt")):
        sys.exit(f"{out}: no upper_sure_lake.txt, the lake's table (file = $out//upper_sure_lake.txt of SP 1 in "
                 "[routing_model])")
    run.table_days("upper_sure_lake.txt")
    lake = [l.split() for l in open(os.path.join(out, "upper_sure_lake.txt")).read().split("\n")[3:] if l.strip()]
    head = open(os.path.join(out, "upper_sure_lake.txt")).readline().split()
    col = {h: i for i, h in enumerate(head)}
    folder = start_state(control)
    if folder:
        # the lake's volume and the channels' water come from the state the run starts from
        found = re.search(r"read control parameter for storage grids[^\n]*\n\s*(\S+)",
                          section(control, "unsatzon_model"))
        volume0 = float(re.search(r"^(\S+)\s+\(reservoir 1\)", open(os.path.join(folder, found[1] + "_0")).read(),
                                  re.M)[1])
    else:
        volume0 = float(re.search(r"SP 1 \(.*?V0 = ([0-9.eE+-]+)", control)[1])

    def lake_sum(name):
        return sum(float(r[col[name]]) for r in lake)
    d_lake = (float(lake[-1][col["V[m3]"]]) - volume0) / 1000.0
    # dV is the lake's change by its inflow, outflow and abstraction
    assimilated = d_lake - lake_sum("dV[m3]") / 1000.0
    if lake_cells:
        # A lake of cells keeps its water in their ponds, the land's: the
        # routing gives them what the lake takes in and lets out, and the
        # lake's start volume and the levels assimilated are put into them.
        code, where, _, cell_m2, readgrids = lake_cells
        ponds0 = float(np.sum(start_grid(control, "ponding.asc", zones.shape)[where])) * cell_m2 / 1000.0
        if not folder and readgrids:
            volume0 = ponds0  # the lake starts from the water its cells hold
            d_lake = (float(lake[-1][col["V[m3]"]]) - volume0) / 1000.0
        given = (lake_sum("Qin[m3]") - lake_sum("Qout[m3]") - lake_sum("Abstr[m3]") - lake_sum("Irrig[m3]")) / 1000.0
        assimilated = d_lake - (lake_sum("dV[m3]") + lake_sum("Err[m3]")) / 1000.0
        km2 = float(cells[code].sum()) * cell_m2 / 1.0e6
        inputs["Lake"] = {c: 0.0 for c in codes}
        inputs["Lake"][code] = ((volume0 / 1000.0 - ponds0 / 1000.0) + given + assimilated) / km2
        # ponding.asc holds the ponds before the routing of the last step; the
        # lake's cells hold its volume after it
        ponds1 = float(np.sum(grid(os.path.join(out, "ponding.asc"))[where])) * cell_m2 / 1000.0
        terms["dPond"][code] += (float(lake[-1][col["V[m3]"]]) - ponds1) / 1000.0 / km2
        d_lake, assimilated = given, 0.0
    names = list(terms)
    terms = {"P": terms["P"], **inputs, **{k: terms[k] for k in names[1:]}}
    terms["resid"] = {c: terms["P"][c] + sum(inputs[k][c] for k in inputs) - sum(terms[k][c] for k in names[1:])
                      for c in codes}
    area = {c: float(cells[c].sum()) for c in codes}
    run.note_left_aside(book_stems(control))
    country = print_books("Water balance of the land, mm over the subbasin, from the start of the run to its end",
                          terms, area, codes)
    etr = stat("etr.stat")
    etr_country = sum(etr[str(c)] * area[c] for c in codes) / sum(area.values())
    print(f"etr.stat, country: {etr_country:.3f} mm; E_int + E_snow + T + E_soil: "
          f"{country['E_int'] + country['E_snow'] + country['T'] + country['E_soil']:.3f} mm "
          f"(without E_sub, {country['E_sub']:.3f} mm)")

    # the routing, in 1000 m3
    qg = stat("QGSR.stat" if routed else "Qg.stat")
    inflow = sum(qg[str(c)] * area[c] for c in codes)  # mm x km2 = 1000 m3
    _, _, routed = run.statistic("Q_routed.stat")
    outlets = [c for c in codes if rows[c]["down"] == 0]
    outflow = sum(float(np.sum(routed[str(c)])) * rows[c]["area"] for c in outlets)
    abstraction = lake_sum("Abstr[m3]") / 1000.0
    to_soil = sum(terms["RivIn"][c] * area[c] for c in codes) if "RivIn" in terms else 0.0
    irrigated = sum(terms["IrrSW"][c] * area[c] for c in codes) if "IrrSW" in terms else 0.0
    # what the rivers still owe the cells the routing has not given yet
    d_owed = owed_irrigation(control, out, area) - (owed_irrigation(control, folder, area) if folder else 0.0)
    irrigated -= d_owed
    chan, aside = channel_storage(control, out, rows)
    chan0, aside0 = channel_storage(control, folder, rows) if folder else initial_channel_storage(control, out, rows)
    d_chan = chan - chan0
    residual = inflow - outflow - to_soil - irrigated - d_lake + assimilated - abstraction - d_chan
    share = 100.0 * residual / inflow if inflow else 0.0
    print()
    print("Water balance of the channel routing, 1000 m3")
    print(f"{'runoff in':>12} {'outlets out':>12} {'to soil':>12} {'irrigation':>12} {'d lake':>12} "
          f"{'lake assim':>12} {'abstraction':>12} {'dChan':>12} {'residual':>12} {'%':>7}")
    print(f"{inflow:12.1f} {outflow:12.1f} {to_soil:12.1f} {irrigated:12.1f} {d_lake:12.1f} {assimilated:12.1f} "
          f"{abstraction:12.1f} {d_chan:12.1f} {residual:12.1f} {share:7.3f}")
    print(f"(outlets: subbasins {', '.join(str(c) for c in outlets)}; dChan holds {aside - aside0:.1f} set aside where "
          "waves overlapped, less what filled the gaps behind slower ones)")
    if d_owed:
        print(f"(irrigation: the rivers gave the cells {irrigated:.1f}, {d_owed:.1f} more of what they got is still "
              "owed at the end, in the state file)")

    if check:
        # NaN passes every comparison with a limit: a term that is not a number fails on its own
        numbers = {f"{k} of {c}": v for k, row in terms.items() for c, v in row.items()}
        numbers.update({"runoff in": inflow, "outlets out": outflow, "d lake": d_lake, "lake assim": assimilated,
                        "abstraction": abstraction, "dChan": d_chan})
        broken = [name for name, v in numbers.items() if not math.isfinite(v)]
        worst = max(abs(v) for v in [country["resid"]] + list(terms["resid"].values()))
        failed = ([f"terms not finite: {', '.join(broken[:6])}" + (" ..." if len(broken) > 6 else "")]
                  if broken else []) + \
                 ([f"largest land residual {worst:.4f} mm (limit {check[0]})"] if worst > check[0] else []) + \
                 ([f"routing residual {share:.3f} % (limit {check[1]})"] if abs(share) > check[1] else [])
        if failed:
            print("CHECK FAILED: " + "; ".join(failed))
            return 1
        print(f"check passed: largest land residual {worst:.4f} mm, routing {share:.3f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
