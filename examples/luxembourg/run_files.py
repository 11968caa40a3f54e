"""The files of one run in an output folder, as balance.py and figures.py read
them.

A run replaces the files it writes and leaves the others where they are:
after the half-year in out/, a run of November alone into out/ writes
November's grids and every statistic anew, and the monthly grids of December
to April stay beside them. So the scripts read the run by its days: those of
the control file given ([model_time]) or, without one, the days most of the
folder's statistics cover (the last run's, which replaced them). A monthly
grid of a month the run did not end is another run's: it is left aside and
named. A statistic or table with rows outside the run's days, or statistics
that cover other days than the control file given, are another run's too:
the books stop there rather than mix two runs.

Grids are read with GDAL from the file of their name or, where the run wrote
netCDF grids in their place (WriteNetcdfGrids = 1), from that name followed
by ".nc".
"""
import calendar
import os
import re
import sys
from collections import Counter
from datetime import datetime, timedelta

import numpy as np
from osgeo import gdal

from gauges import read_stat

gdal.UseExceptions()


class OtherRun(SystemExit):
    """A file of the folder that another run wrote: uncaught, it ends the
    script with its message and exit code 1."""


MONTHLY = re.compile(r"(?P<stem>.+)_(?P<month>[0-9]{6})\.(?P<kind>sum|mit|max|min)(?:\.nc)?")


def day_of(t):
    """The day whose hour ends at t (24:00 closes its day)."""
    return (t - timedelta(hours=1)).date()


def model_period(control):
    """(first day, last day) of the [model_time] of a control file's text."""
    found = re.search(r"^\[model_time\][^\n]*\n", control, re.M)
    if not found:
        return None
    values = []
    for line in control[found.end():].split("\n"):
        value = re.sub(r"#.*", "", line).strip()
        if value.startswith("["):
            break
        if value:
            values.append(int(value.split()[0]))
        if len(values) == 8:
            start = datetime(values[3], values[2], values[1]) + timedelta(hours=values[0])
            end = datetime(values[7], values[6], values[5]) + timedelta(hours=values[4])
            return day_of(start), day_of(end)
    return None


def days_text(first, last):
    return f"{first.isoformat()} to {last.isoformat()}"


def period_name(first, last):
    """What the figures call the run's days: the half-year of the example, a
    month, months, or the days themselves."""
    whole = first.day == 1 and last.day == calendar.monthrange(last.year, last.month)[1]
    months = (last.year - first.year) * 12 + last.month - first.month + 1
    if whole and months == 6:
        return "half-year"
    if whole:
        start = f"{calendar.month_name[first.month]} {first.year}"
        return start if months == 1 else f"{start} to {calendar.month_name[last.month]} {last.year}"
    if first == last:
        return f"{first.day} {calendar.month_name[first.month]} {first.year}"
    return f"{first.day} {calendar.month_name[first.month]} {first.year} to " \
           f"{last.day} {calendar.month_name[last.month]} {last.year}"


def grid_path(path):
    """The file of a grid: its name, or the netCDF file the run wrote in its place."""
    return path if os.path.exists(path) or not os.path.exists(path + ".nc") else path + ".nc"


def grid_exists(path):
    return os.path.exists(grid_path(path))


def read_grid(path):
    """A grid's cells, rows from the north, as written (nodata as its value)."""
    path = grid_path(path)
    if path.endswith(".nc"):
        return netcdf_grid(path)
    ds = gdal.Open(path)
    return ds.GetRasterBand(1).ReadAsArray().astype(float)


def netcdf_grid(path):
    """The first level of the model's netCDF grid: its one variable on (x, y),
    x before y in the file, turned to rows from the north."""
    ds = gdal.OpenEx(path, gdal.OF_MULTIDIM_RASTER)
    root = ds.GetRootGroup()
    for name in root.GetMDArrayNames():
        array = root.OpenMDArray(name)
        dims = [d.GetName() for d in array.GetDimensions()]
        if "x" in dims and "y" in dims:
            values = np.array(array.ReadAsArray(), dtype=float)
            y = np.array(root.OpenMDArray("y").ReadAsArray())
            break
    else:
        sys.exit(f"{path}: no variable on x and y")
    # the first level of any other dimension (time, or a stack's levels)
    values = values[tuple(slice(None) if d in ("x", "y") else 0 for d in dims)]
    if [d for d in dims if d in ("x", "y")] == ["x", "y"]:
        values = values.T
    return values[::-1] if len(y) > 1 and y[0] < y[-1] else values


class RunFiles:
    """The outputs of one run in a folder: its days and the months it wrote,
    its statistics and monthly grids, and what it leaves aside."""

    def __init__(self, folder, control=None, control_name=None):
        self.folder = folder
        stats = {}
        for name in sorted(os.listdir(folder)):
            if name.endswith(".stat"):
                _, times, _ = read_stat(os.path.join(folder, name))
                if times:
                    stats[name] = (day_of(times[0]), day_of(times[-1]))
        common = Counter(stats.values()).most_common()
        if control is not None:
            self.first, self.last = model_period(control)
            self.source = f"the model time of {control_name}"
            if common and common[0][0] != (self.first, self.last):
                covered = common[0][0]
                raise OtherRun(f"{folder}: its statistics cover {days_text(*covered)} ({common[0][1]} of "
                               f"{len(stats)}), not {days_text(self.first, self.last)}, {self.source}: another run "
                               "wrote them. Give the control file of the run that wrote them (--control), or none to "
                               "read the run of their days")
        else:
            if not common:
                sys.exit(f"{folder}: no statistics (*.stat) to take the run's days from; give its control file "
                         "(--control)")
            # ties: the later end, the run that went further
            (self.first, self.last), _ = max(common, key=lambda c: (c[1], c[0][1]))
            self.source = "the days of its statistics"
        # a run writes the monthly grids of the months whose end it reaches
        self.months = []
        y, m = self.first.year, self.first.month
        while (y, m) <= (self.last.year, self.last.month):
            end = calendar.monthrange(y, m)[1]
            if (y, m) != (self.last.year, self.last.month) or self.last.day == end:
                self.months.append(f"{y:04d}{m:02d}")
            y, m = (y + 1, 1) if m == 12 else (y, m + 1)

    def has_month(self, month):
        """Whether a day of the run lies in this month of the year (1-12)."""
        y, m = self.first.year, self.first.month
        while (y, m) <= (self.last.year, self.last.month):
            if m == month:
                return True
            y, m = (y + 1, 1) if m == 12 else (y, m + 1)
        return False

    def path(self, name):
        return os.path.join(self.folder, name)

    def days(self):
        return days_text(self.first, self.last)

    def name(self):
        return period_name(self.first, self.last)

    def monthly(self, stem, kind="sum"):
        """The run's grids stem_YYYYMM.kind (or their netCDF files), in month order."""
        paths = [self.path(f"{stem}_{m}.{kind}") for m in self.months]
        return [p for p in paths if grid_exists(p)]

    def left_aside(self, stems):
        """The monthly grids of these stems (name: (stem, kind) pairs or stems of
        .sum grids) in the folder whose month the run did not end."""
        wanted = {(s, "sum") if isinstance(s, str) else tuple(s) for s in stems}
        aside = []
        for name in sorted(os.listdir(self.folder)):
            m = MONTHLY.fullmatch(name)
            if m and (m["stem"], m["kind"]) in wanted and m["month"] not in self.months:
                aside.append(name)
        return aside

    def note_left_aside(self, stems, out=sys.stdout):
        """Says which grids of other months are left aside; nothing when none is."""
        aside = self.left_aside(stems)
        if aside:
            months = sorted({MONTHLY.fullmatch(n)["month"] for n in aside})
            print(f"{self.folder}: the run of {self.days()} ({self.source}); left aside, another run's grids of "
                  f"{', '.join(months)}: {' '.join(aside)}", file=out)
        return aside

    def outside(self, times):
        """Whether rows at these times lie outside the run's days."""
        return bool(times) and (day_of(times[0]) < self.first or day_of(times[-1]) > self.last)

    def statistic(self, name):
        """read_stat of one of the run's statistics; stops at rows outside its days."""
        path = self.path(name)
        title, times, values = read_stat(path)
        if self.outside(times):
            raise OtherRun(f"{path}: its rows run from {days_text(day_of(times[0]), day_of(times[-1]))}, beyond the "
                           f"run of {self.days()} ({self.source}): another run wrote it")
        return title, times, values

    def table_days(self, name):
        """Stops when a table of dated rows (YY MM DD HH first) holds rows outside the run's days."""
        path = self.path(name)
        times = []
        for line in open(path, encoding="latin-1"):
            parts = line.split()
            if len(parts) >= 4 and all(re.fullmatch(r"[0-9]+", p) for p in parts[:4]) and len(parts[0]) == 4:
                times.append(datetime(int(parts[0]), int(parts[1]), int(parts[2])) + timedelta(hours=int(parts[3])))
        if self.outside(times):
            raise OtherRun(f"{path}: its rows run from {days_text(day_of(times[0]), day_of(times[-1]))}, beyond the "
                           f"run of {self.days()} ({self.source}): another run wrote it")
