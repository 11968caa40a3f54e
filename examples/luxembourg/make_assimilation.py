#!/usr/bin/env python3
"""Makes the synthetic observations that [data_assimilation] of run.ctl reads.

observed_snow_20230106.asc: the run's own total snow storage at the start of
6 January 2023, 12 o'clock (the run without assimilation, stopped after hour
11), times 1.2 with 3 % of seeded noise per cell; observed_snow.txt lists it.
upper_sure_levels.txt: the water level of the Upper Sure lake at noon of every
day of the half-year ("tarnu" layout): the level the run without assimilation
gives the lake (its row closing at noon of upper_sure_lake.txt), with 2 cm of
seeded noise, as a gauge reads it. So the assimilation corrects the lake by
what a gauge's error makes, and does not drive it; the levels are the run's
own, so they must be made again after every change of the set-up or of the
start state (spinup.sh).

Run it from this folder after building and after spinup.sh (the half-year and
a third of it, side by side):
    python3 make_assimilation.py [path of tarnuvzo64]
"""
import datetime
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


def control_without_assimilation(out, end):
    """run.ctl with its outputs in out, ending at the end of the hour before
    `end` (None: at its own end), without assimilation."""
    text = (HERE / "run.ctl").read_text()
    text = text.replace("$set $out = out/", f"$set $out = {out}/")
    if end is not None:
        end = end - datetime.timedelta(hours=1)
        for comment, value in (("end hour", end.hour), ("end day", end.day), ("end month", end.month),
                               ("end year", end.year)):
            text = line_value(text, comment, str(value))
        # The total snow storage at the end of the run only.
        text, n = re.subn(r"^snow_storage\.asc\n\S+", "snow_storage.asc\n3", text, flags=re.M)
        assert n == 1
    text, n = re.subn(r"^\[data_assimilation\]\n1", "[data_assimilation]\n0", text, flags=re.M)
    assert n == 1
    # no velocity stacks of every step
    text, n = re.subn(r"^(sr_velocity[^\n]*\n)2\b", r"\g<1>0", text, flags=re.M)
    assert n == 1
    control = Path(out) / "run.ctl"
    control.write_text(text)
    return control


def run_without_assimilation(snow_out, lake_out):
    """The run's snow storage before SNOW_DATE and its whole half-year, side by side."""
    runs = [subprocess.Popen([str(PROGRAM), str(control_without_assimilation(out, end))], cwd=HERE,
                             stdout=subprocess.DEVNULL)
            for out, end in ((snow_out, SNOW_DATE), (lake_out, None))]
    for r in runs:
        if r.wait() != 0:
            raise SystemExit(f"{PROGRAM} failed")


def read_ascii_grid(path):
    lines = path.read_text().split("\n")
    header = lines[:6]
    nodata = float(header[5].split()[1])
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return header, nodata, rows


def observed_snow(rng, grid):
    header, nodata, rows = read_ascii_grid(grid)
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


def lake_levels(rng, lake):
    """The run's level at noon of every day, as a gauge with 2 cm of noise reads it."""
    text = lake.read_text().split("\n")
    head = text[0].split()
    lines = []
    for row in (r.split() for r in text[3:]):
        if len(row) != len(head) or int(row[3]) != 12:
            continue
        level = float(row[head.index("W[m]")]) + rng.gauss(0.0, 0.02)
        lines.append(f"{row[0]} {row[1]} {row[2]} 12 {level:.3f}")
    (HERE / "upper_sure_levels.txt").write_text(
        "Upper Sure lake at the dam of Esch-sur-Sure, water level at noon in m a.s.l. (synthetic: the run's own "
        "level with 2 cm of noise, make_assimilation.py)\n"
        f"number of values is {len(lines)}\n"
        f"first value in list {lines[0].split()[-1]}\n"
        f"last value in list {lines[-1].split()[-1]}\n"
        "levels are given as m\n" + "\n".join(lines) + "\n")


def main():
    if not shutil.which(str(PROGRAM)) and not PROGRAM.exists():
        sys.exit(f"{PROGRAM} not found: build first")
    rng = random.Random(SEED)
    with tempfile.TemporaryDirectory() as snow, tempfile.TemporaryDirectory() as lake:
        run_without_assimilation(snow, lake)
        lake_levels(rng, Path(lake) / "upper_sure_lake.txt")
        observed_snow(rng, Path(snow) / "snow_storage.asc")


if __name__ == "__main__":
    main()
