#!/usr/bin/env python3
"""Makes the synthetic observations that [data_assimilation] of run.ctl reads.

observed_snow_20230106.asc: the run's own total snow storage at the start of
6 January 2023, 12 o'clock (the run without assimilation, stopped after hour
11), times 1.2 with 3 % of seeded noise per cell; observed_snow.txt lists it.
upper_sure_levels.txt: the water level of the Upper Sure lake at noon of every
day of the half-year ("tarnu" layout): held about 0.6 m below the reservoir's
start level of 319 m for flood protection from December to February, refilled
in March and April, with a few centimetres of seeded noise.

Run it from this folder after building (about a third of the run's time):
    python3 make_assimilation.py [path of tarnuvzo64]
"""
import datetime
import math
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROGRAM = Path(sys.argv[1]) if len(sys.argv) > 1 else HERE / "../../build/app/tarnuvzo64"
SNOW_DATE = datetime.datetime(2023, 1, 6, 12)
SEED = 49


def line_value(text, comment, value):
    """Replaces the value of the line whose comment is `comment`."""
    new, n = re.subn(r"^\S+(\s+#\s*" + re.escape(comment) + r")", value + r"\1", text, count=1, flags=re.M)
    assert n == 1, comment
    return new


def snow_storage_before(date, out):
    """The run's total snow storage grid at the end of the hour before `date`."""
    text = (HERE / "run.ctl").read_text()
    text = text.replace("$set $out = out/", f"$set $out = {out}/")
    text = text.replace("file = out/upper_sure_lake.txt", f"file = {out}/upper_sure_lake.txt")
    end = date - datetime.timedelta(hours=1)
    for comment, value in (("end hour", end.hour), ("end day", end.day), ("end month", end.month),
                           ("end year", end.year)):
        text = line_value(text, comment, str(value))
    # The total snow storage at the end of the run only; no assimilation.
    text, n = re.subn(r"^snow_storage\.asc\n\S+", "snow_storage.asc\n3", text, flags=re.M)
    assert n == 1
    text, n = re.subn(r"^\[data_assimilation\]\n1", "[data_assimilation]\n0", text, flags=re.M)
    assert n == 1
    control = Path(out) / "run.ctl"
    control.write_text(text)
    subprocess.run([str(PROGRAM), str(control)], cwd=HERE, check=True, stdout=subprocess.DEVNULL)
    return Path(out) / "snow_storage.asc"


def read_ascii_grid(path):
    lines = path.read_text().split("\n")
    header = lines[:6]
    nodata = float(header[5].split()[1])
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return header, nodata, rows


def observed_snow(rng):
    with tempfile.TemporaryDirectory() as out:
        header, nodata, rows = read_ascii_grid(snow_storage_before(SNOW_DATE, out))
    observed = [[v if v == nodata else max(0.0, 1.2 * v * (1.0 + rng.gauss(0.0, 0.03))) for v in row]
                for row in rows]
    name = f"observed_snow_{SNOW_DATE:%Y%m%d}.asc"
    body = "\n".join(" ".join("%g" % v if v == nodata else "%.3f" % v for v in row) for row in observed)
    (HERE / name).write_text("\n".join(header) + "\n" + body + "\n")
    (HERE / "observed_snow.txt").write_text(
        "synthetic snow water equivalent: the run's own total snow storage x 1.2 (make_assimilation.py)\n"
        "number of grids is 1\n"
        "first value in list 1\n"
        "last value in list 1\n"
        "values are given as mm\n"
        f"{SNOW_DATE.year} {SNOW_DATE.month} {SNOW_DATE.day} {SNOW_DATE.hour} {name}\n")


def lake_levels(rng):
    start, end = datetime.date(2022, 11, 1), datetime.date(2023, 4, 30)
    days = (end - start).days + 1
    lines = []
    for k in range(days):
        day = start + datetime.timedelta(days=k)
        # Drawn down through November, held in winter, refilled from March.
        if day < datetime.date(2022, 12, 1):
            target = 319.0 - 0.6 * k / 30.0
        elif day < datetime.date(2023, 3, 1):
            target = 318.4
        else:
            share = (day - datetime.date(2023, 3, 1)).days / 60.0
            target = 318.4 + 1.0 * (0.5 - 0.5 * math.cos(math.pi * min(share, 1.0)))
        lines.append(f"{day.year} {day.month} {day.day} 12 {target + rng.gauss(0.0, 0.02):.3f}")
    (HERE / "upper_sure_levels.txt").write_text(
        "Upper Sure lake at the dam of Esch-sur-Sure, water level at noon in m a.s.l. (synthetic, make_assimilation.py)\n"
        f"number of values is {days}\n"
        f"first value in list {lines[0].split()[-1]}\n"
        f"last value in list {lines[-1].split()[-1]}\n"
        "levels are given as m\n" + "\n".join(lines) + "\n")


def main():
    if not shutil.which(str(PROGRAM)) and not PROGRAM.exists():
        sys.exit(f"{PROGRAM} not found: build first")
    rng = random.Random(SEED)
    lake_levels(rng)
    observed_snow(rng)


if __name__ == "__main__":
    main()
