#!/usr/bin/python3
"""The irrigation summer of the Luxembourg example: run_summer.ctl and irrigation_codes.asc.

run_summer.ctl is run.ctl with these changes, so that a change of run.ctl
reaches the summer run by running this again:
- the model time 1 June 2023 1:00 to 31 August 2023 24:00 (2208 hourly
  steps), the station files of meteo_summer/ (make_meteo.py summer);
- "[irrigation]" on, with the daily subbasin sums of the water taken from
  groundwater and from surface water, and "[irrigation_table]" with two types;
- the grid irrigation_codes.asc among the standard grids, the irrigation sum
  of the run written (irrigation_soil.asc, write code 10), the output in
  out_summer/;
- data assimilation off: the snow grid and the lake levels are winter data;
- a cold start (cold_start.py): the start state of run.ctl is one of 1 November.

irrigation_codes.asc, from zones.asc and landuse_arable.asc (the land use of
run.ctl): the grassland cells
(land use 2, the open land of the example) of two subbasins are irrigated:
- subbasin 31 (the Gutland in the south-west) by soil moisture (type 1,
  method 3) from groundwater: in every hour the root zone is drier than at a
  suction of 4 m, it gets a 24th of what fills it up to the water content at
  1 m, at most the water the saturated part of the column can give (the
  unsaturated zone's Max_Pumping);
- subbasin 11 (the Upper Sure lake) by a date list (type 2, method 1) from
  surface water: 15 mm a day every Monday from 5 June to 28 August, given by
  the Upper Sure reservoir and the river as far as they can.
Every other cell of the subbasins has code 0, outside them nodata.

Usage: /usr/bin/python3 make_summer.py
"""
import datetime
import os
import re

from cold_start import cold_start

here = os.path.dirname(os.path.abspath(__file__))
GROUNDWATER_SUBBASIN = 31
RIVER_SUBBASIN = 11
GRASSLAND = 2


def read_ascii(name):
    with open(os.path.join(here, name)) as f:
        header = [next(f) for _ in range(6)]
        values = [[float(v) for v in line.split()] for line in f if line.strip()]
    return header, values


def irrigation_codes():
    header, zones = read_ascii("zones.asc")
    _, landuse = read_ascii("landuse_arable.asc")  # the land use grid of run.ctl
    rows = []
    for zone_row, use_row in zip(zones, landuse):
        row = []
        for z, u in zip(zone_row, use_row):
            if z == -9999:
                row.append("-9999")
            elif u == GRASSLAND and z == GROUNDWATER_SUBBASIN:
                row.append("1")
            elif u == GRASSLAND and z == RIVER_SUBBASIN:
                row.append("2")
            else:
                row.append("0")
        rows.append(" " + " ".join(row) + "\n")
    with open(os.path.join(here, "irrigation_codes.asc"), "w") as f:
        f.writelines(header + rows)
    return sum(r.split().count("1") for r in rows), sum(r.split().count("2") for r in rows)


def mondays():
    day = datetime.date(2023, 6, 5)
    while day <= datetime.date(2023, 8, 28):
        yield day
        day += datetime.timedelta(days=7)


def section(text, name, body):
    """Replaces the lines of [name] up to the next section (or blank line before a comment) by body."""
    m = re.search(r"^\[" + re.escape(name) + r"\]\n", text, re.M)
    if not m:
        raise SystemExit("run.ctl has no [%s]" % name)
    end = re.search(r"^\[", text[m.end():], re.M)
    stop = m.end() + end.start() if end else len(text)
    rest = text[m.end():stop]
    # keep the comment block that introduces the next section
    tail = re.search(r"\n(#[^\n]*\n)+\Z", "\n" + rest)
    keep = tail.group(0)[1:] if tail else ""
    return text[:m.start()] + "[" + name + "]\n" + body + "\n" + keep + text[stop:]


def summer_control():
    with open(os.path.join(here, "run.ctl")) as f:
        text = f.read()
    head = text[:text.index("# $meteo_inputs")]
    text = text[len(head):]
    head = ("# Luxembourg in summer: the run of run.ctl (made from it by make_summer.py)\n"
            "# from 1 June to 31 August 2023 (2208 hourly steps), driven by the summer\n"
            "# station files of meteo_summer/ (make_meteo.py summer), with irrigation of\n"
            "# the grassland of two subbasins (irrigation_codes.asc): subbasin 31 by soil\n"
            "# moisture from groundwater, subbasin 11 by a date list from the Upper Sure\n"
            "# reservoir and its river. Run it from this folder:\n"
            "#   mkdir -p out_summer && ../../build/app/tarnuvzo64 run_summer.ctl\n"
            "# show.sh summer maps the irrigation sum of the summer.\n#\n")
    text = text.replace("$set $out = out/", "$set $out = out_summer/")
    text = text.replace("$in//meteo/", "$in//meteo_summer/")
    text = section(text, "model_time", "1      # start hour\n1      # start day\n6      # start month\n"
                   "2023   # start year\n24     # end hour\n31     # end day\n8      # end month\n2023   # end year\n")
    m = re.search(r"^\[standard_grids\]\n(\d+)\n", text, re.M)
    count = int(m.group(1))
    text = (text[:m.start(1)] + str(count + 1) + "\n$in//irrigation_codes.asc irrigation_codes 0   "
            "# 1, 2: the irrigation types of [irrigation_table]\n" + text[m.end():])
    events = "\n".join("  %d %d 15.0" % (d.month, d.day) for d in mondays())
    irrigation = ("1      # irrigation on\n60     # time interval in minutes\n"
                  "irrigation_groundwater.stat 4024   # daily sums of the water from groundwater\n"
                  "irrigation_surface_water.stat 4024   # daily sums of the water from rivers and reservoirs\n\n"
                  "# code name method origin, then by method: 3 the suctions (m) where irrigation\n"
                  "# starts and up to which it fills; 1 two suctions (not used) and the dated\n"
                  "# events: month day mm per day. Origin 1 groundwater, 2 surface water.\n"
                  "[irrigation_table]\n2\n"
                  "1 grassland_from_groundwater 3 1 4.0 1.0\n"
                  "2 grassland_from_the_river 1 2 10.0 3.45 %d\n%s\n" % (len(list(mondays())), events))
    text = section(text, "irrigation", irrigation)
    text = re.sub(r"^irrigation_soil\.asc\n0\n", "irrigation_soil.asc\n10     # the sum of the run (show.sh summer)\n",
                  text, flags=re.M)
    text = re.sub(r"^(\[data_assimilation\]\n)1 ", r"\g<1>0 ", text, flags=re.M)
    text = cold_start(text)
    with open(os.path.join(here, "run_summer.ctl"), "w") as f:
        f.write(head + text)


if __name__ == "__main__":
    cells = irrigation_codes()
    summer_control()
    print("irrigation_codes.asc: %d cells from groundwater (subbasin %d), %d from the river (subbasin %d)"
          % (cells[0], GROUNDWATER_SUBBASIN, cells[1], RIVER_SUBBASIN))
