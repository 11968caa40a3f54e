#!/usr/bin/python3
"""Ensemble consistency test: does a build change the example's answers beyond round-off?

The example is chaotic below the gauges: one last-bit change of one station's
temperatures moves subbasins' interflow by percents within weeks. So a change
that moves round-off (other arithmetic, flags, compiler) cannot be judged bit
for bit. This compares it with an ensemble of runs of today's program whose
inputs differ in the last bit.

    tools/consistency.py make  [--program P] [--members N] [--extra E] [--jobs J] [--days D]
    tools/consistency.py check PROGRAM [--alter ksat|precipitation] [--days D] [--save FILE]

make    runs N perturbed members (default 10) and E extra ones (default 4) of
        the cut with P (default build/app/tarnuvzo64), stores their summaries
        in the cache and reports how many extra members the check would fail
        (the false failures).
check   runs the unperturbed cut with PROGRAM and passes (exit 0) when every
        summary value lies within the ensemble's band; else prints what fell
        outside and by how much and exits with 1. --alter makes a real change
        of the input (1 % of the first soil type's ksat, or 1 % of the first
        station's precipitation) that the check must find.
--days  the cut's length from 1 November (default 61, to 31 December); make
        and check take the same, and each length has its own cache. A few
        days and 3 members try the tool itself in seconds.
A mistake (a path that cannot be written, a damaged cache, the TOPMODEL
program, a run that fails) ends either with one line naming it and exit 2,
seen before the runs where it can be. SIGTERM, SIGHUP and Ctrl-C stop the
member runs and remove their folders, then end the tool with 128 + the
signal's number.

The cut: 1 November to 31 December of the example (61 days, 1464 steps): the
noise of a last-bit change first shows within days and grows for weeks, and
December's rain and snow reach the gauges through every store. Member k
perturbs station (k-1) mod 12 of temperature.dat by (1 + k'*2^-52) with k'
= 1 + (k-1) // 12 and the sign alternating with k, every value of the column.

The summary: per gauge of [output_list] the period's routed volume and peak;
per subbasin the period totals of precipitation, the evaporation terms, QD,
QI, QB (and their surface-routing forms), Qg and the river re-infiltration;
the country's area-weighted totals of the same; the country means of the
stores at the end (soil water, snow, surface, pond, canopy, groundwater).

The band of a value: mean +- (max(K*sd, max - min) + 1e-5*|mean| + 1e-4),
K = 4, from the N members; the absolute and relative floors cover the
statistics' printed digits (five or six decimals a row). The check passes
when every gauge, country and store value lies within its band and at most
20 of the 688 subbasin values do not: a subbasin's totals move in jumps
(an iteration count or a threshold that flips), so a few of them leave any
band that real changes must also be able to leave. Measured on the example
of this tree (10 members): left out one at a time, no member failed (at
most 8 subbasin values outside); the unperturbed run had 5 outside; a 1 %
change of the first soil type's ksat put 327 subbasin values and 8 country
or gauge values outside, a 1 % change of one station's precipitation 428
and 8.

The cache: consistency-<key>.json in tarnu-obl under $XDG_CACHE_HOME
(~/.cache when unset), the key a hash of the example's inputs (the files
under version control beside its control file and in meteo/: what a member
copies, not what running the example's scripts leaves there), the cut and
what is summarized, so that a changed example is made anew.
"""
import datetime
import hashlib
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(TOP, "examples", "luxembourg")
sys.path.insert(0, EXAMPLE)
from gauges import read_stat  # noqa: E402

K_SIGMA = 4.0
SUBBASIN_OUTLIERS = 20  # subbasin values allowed outside their band
REL_FLOOR = 1e-5
ABS_FLOOR = 1e-4
CUT_START = datetime.date(2022, 11, 1)  # the example's first day
CUT_DAYS = 61  # to 31 December
EXAMPLE_DAYS = 181  # the example's data end on 30 April
STATIONS = 12
STAT_FILES = ["precipitation", "interception_evaporation", "canopy_snow_sublimation", "snow_evaporation",
              "etr_Layer_1", "etr_soil", "QD", "QI", "QB", "QDSR", "QISR", "QBSR", "Qg", "QGSR", "gwin", "melt"]
END_GRIDS = ["soil_water", "snow_storage", "surface_storage", "ponding", "interception_storage",
             "canopy_snow_load", "gw_head_2"]


class UsageError(Exception):
    pass


class InputError(Exception):
    """A cause the user can mend (a path, the cache, the program): one line, exit 2."""


class Stopped(Exception):
    """A signal asked the tool to stop: its member runs are ended, their folders removed."""


# The member runs under way, so that a signal can end them: a member started
# after the signal is ended at once, one not yet started never starts.
_members_lock = threading.RLock()
_members = set()
_stop = {"signal": None, "at": 0.0}
STOP_GRACE = 10.0  # s a member has to end by SIGTERM (it stops where a step begins) before it is killed


def stop_members(signum, frame):
    _stop["signal"] = signum
    _stop["at"] = time.time()
    with _members_lock:
        for process in list(_members):
            if process.poll() is None:
                process.terminate()


def stopping():
    return _stop["signal"] is not None


def start_member(argv, **kwargs):
    with _members_lock:
        if stopping():
            raise Stopped()
        process = subprocess.Popen(argv, **kwargs)
        _members.add(process)
    if stopping():  # the signal came while it started
        process.terminate()
    return process


def wait_member(process):
    """The member's exit code; one that a signal asked to end is killed after STOP_GRACE."""
    try:
        while True:
            try:
                return process.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                if stopping() and time.time() - _stop["at"] > STOP_GRACE:
                    process.kill()
    finally:
        with _members_lock:
            _members.discard(process)


def cut_end(days):
    """Hour, day, month and year of the cut's end."""
    last = CUT_START + datetime.timedelta(days=days - 1)
    return ("24", str(last.day), str(last.month), str(last.year))


def member_inputs():
    """The example's files a member copies (prepare): those beside the control
    file and in meteo/, as version control has them when it can tell, so that
    what the example's scripts and runs leave there (__pycache__, logs,
    compiled control files) does not count."""
    def wanted(relative):
        parts = relative.split("/")
        return len(parts) == 1 or (len(parts) == 2 and parts[0] == "meteo")

    try:
        listed = subprocess.run(["git", "-C", EXAMPLE, "ls-files", "-z", "."], capture_output=True, check=True)
        names = [n for n in listed.stdout.decode().split("\0") if n and wanted(n)]
        if names:
            return sorted(names)
    except (OSError, subprocess.CalledProcessError):
        pass
    names = [n for n in os.listdir(EXAMPLE) if os.path.isfile(os.path.join(EXAMPLE, n))]
    names += ["meteo/" + n for n in os.listdir(os.path.join(EXAMPLE, "meteo"))]
    generated = re.compile(r"(\.png|\.intern.*|Tarnu_Diag.*|modell_.*\.log|\.pyc)$")
    return sorted(n for n in names if not generated.search(n))


def cache_path(days):
    h = hashlib.sha256()
    for name in member_inputs():
        with open(os.path.join(EXAMPLE, name), "rb") as f:
            h.update(name.encode() + b"\0" + f.read())
    # What the members are: the cut and the perturbation, not how they are judged.
    h.update(repr((cut_end(days), STATIONS, "temperature", STAT_FILES, END_GRIDS)).encode())
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tarnu-obl", "consistency-%s.json" % h.hexdigest()[:16])


def cut_control(text, days):
    """The example's control file ending at the cut's end."""
    at = text.index("[model_time]\n")
    lines = text[at:].split("\n")
    for i, value in zip((5, 6, 7, 8), cut_end(days)):
        lines[i] = re.sub(r"^\s*-?\d+", value, lines[i])
    return text[:at] + "\n".join(lines)


def perturb_column(path, column, factor):
    """Every value of one station's column times factor, written exactly (repr)."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    out = []
    for line in lines:
        parts = line.split("\t")
        if len(parts) > 4 + column and re.fullmatch(r"\d{4}", parts[0]):
            v = float(parts[4 + column])
            if v != -9999.0:
                parts[4 + column] = repr(v * factor)
        out.append("\t".join(parts))
    with open(path, "w", encoding="latin-1") as f:
        f.write("\n".join(out))


def member_factor(k):
    step = 1 + (k - 1) // STATIONS
    return (k - 1) % STATIONS, 1.0 + (1 if k % 2 else -1) * step * 2.0 ** -52


def scale_ksat(text, factor):
    """The first soil type's ksat values times factor."""
    at = text.index("[soil_table]")
    m = re.compile(r"ksat\s*=\s*([^;]*);").search(text, at)
    values = " ".join(repr(float(v) * factor) for v in m.group(1).split())
    return text[:m.start(1)] + values + text[m.end(1):]


def prepare(folder, days, member=0, alter=None):
    """A copy of the example in folder: member > 0 perturbed, alter a real change."""
    for name in os.listdir(EXAMPLE):
        src = os.path.join(EXAMPLE, name)
        if os.path.isfile(src) and not name.endswith(".png"):
            shutil.copy(src, folder)
    shutil.copytree(os.path.join(EXAMPLE, "meteo"), os.path.join(folder, "meteo"))
    os.makedirs(os.path.join(folder, "out"))
    control = os.path.join(folder, "run.ctl")
    with open(control, encoding="latin-1") as f:
        text = cut_control(f.read(), days)
    if alter == "ksat":
        text = scale_ksat(text, 1.01)
    with open(control, "w", encoding="latin-1") as f:
        f.write(text)
    if alter == "precipitation":
        perturb_column(os.path.join(folder, "meteo", "precipitation.dat"), 0, 1.01)
    if member > 0:
        column, factor = member_factor(member)
        perturb_column(os.path.join(folder, "meteo", "temperature.dat"), column, factor)
    return text


def gauges(control):
    at = control.index("[output_list]")
    lines = control[at:].split("\n")[1:]
    count = int(lines[0].split()[0])
    return [lines[1 + i].split()[0] for i in range(count)]


def ascii_mean(path):
    with open(path) as f:
        header = {}
        for _ in range(6):
            key, value = f.readline().split()[:2]
            header[key.lower()] = float(value)
        data = np.loadtxt(f)
    valid = data[data != header.get("nodata_value", -9999.0)]
    return float(valid.mean()) if valid.size else 0.0


def summarize(folder, control):
    out = os.path.join(folder, "out")
    summary = {}
    _, _, routed = read_stat(os.path.join(out, "Q_routed.stat"))
    for g in gauges(control):
        q = np.array(routed[g])
        summary["gauge %s volume" % g] = float(q.sum())
        summary["gauge %s peak" % g] = float(q.max())
    for name in STAT_FILES:
        path = os.path.join(out, name + ".stat")
        if not os.path.exists(path):
            continue
        weights = stat_weights(path)
        _, _, values = read_stat(path)
        country = 0.0
        for column, v in values.items():
            total = float(np.sum(v))
            summary["%s subbasin %s" % (name, column)] = total
            country += weights.get(column, 0.0) * total
        summary["%s country" % name] = country
    for name in END_GRIDS:
        path = os.path.join(out, name + ".asc")
        if os.path.exists(path):
            summary["%s end mean" % name] = ascii_mean(path)
    return summary


def stat_weights(path):
    """Column -> its share of the country (the statistics' third line)."""
    with open(path, encoding="latin-1") as f:
        header = [h.strip('"') for h in f.readline().rstrip("\n").split("\t")]
        f.readline()
        shares = f.readline().split()
    return {h: float(s) for h, s in zip(header[4:], shares[4:]) if re.fullmatch(r"[0-9.eE+-]+", s)}


def run_member(program, days, member=0, alter=None):
    if stopping():
        raise Stopped()
    folder = tempfile.mkdtemp(prefix="tarnu-consistency-")
    try:
        control = prepare(folder, days, member, alter)
        env = dict(os.environ, OMP_NUM_THREADS="1")
        with open(os.path.join(folder, "console.txt"), "w") as log:
            rc = wait_member(start_member([program, "run.ctl"], cwd=folder, stdout=log, stderr=subprocess.STDOUT,
                                          env=env))
        if stopping():
            raise Stopped()
        if rc != 0:
            with open(os.path.join(folder, "console.txt"), errors="replace") as f:
                cause = failure_cause(f.read())
            raise InputError("member %d: %s ended with %d: %s" % (member, program, rc, cause))
        return summarize(folder, control)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def failure_cause(console):
    """The line of a failed run's console that says why: the first error
    entry's text (its heading may stand alone on a line), else the last line."""
    lines = [line.strip() for line in console.split("\n") if line.strip()]
    for i, line in enumerate(lines):
        if re.search(r"FATAL|ERROR", line):
            text = re.sub(r"^[-! ]*(FATAL|ERROR)[-:! ]*", "", line)
            if text:
                return text
            return lines[i + 1] if i + 1 < len(lines) else line
    return lines[-1] if lines else "no output"


def band(values):
    a = np.array(values)
    mean, sd, spread = float(a.mean()), float(a.std(ddof=1)), float(a.max() - a.min())
    return mean, max(K_SIGMA * sd, spread) + REL_FLOOR * abs(mean) + ABS_FLOOR


def failed(bad):
    """The verdict on outside()'s list."""
    subbasin = sum(1 for b in bad if " subbasin " in b[0])
    return len(bad) > subbasin or subbasin > SUBBASIN_OUTLIERS


def outside(ensemble, summary):
    """(name, value, mean, half width) of every value outside its band, worst first."""
    bad = []
    for name, values in ensemble.items():
        if name not in summary:
            bad.append((name, math.nan, float(np.mean(values)), 0.0))
            continue
        mean, width = band(values)
        x = summary[name]
        if not math.isfinite(x) or abs(x - mean) > width:
            bad.append((name, x, mean, width))
    for name in summary:
        if name not in ensemble:
            bad.append((name, summary[name], math.nan, 0.0))
    return sorted(bad, key=lambda b: -(abs(b[1] - b[2]) / b[3]) if b[3] > 0 and math.isfinite(b[1]) else -math.inf)


def option(argv, name, default):
    if name in argv:
        at = argv.index(name)
        if at + 1 >= len(argv) or argv[at + 1].startswith("--"):
            raise UsageError("%s needs a value" % name)
        value = argv[at + 1]
        del argv[at:at + 2]
        return value
    return default


def count_option(argv, name, default, least, most=None):
    text = option(argv, name, None)
    if text is None:
        return default
    try:
        value = int(text)
    except ValueError:
        raise UsageError("%s takes a whole number, not %r" % (name, text))
    if value < least:
        raise UsageError("%s takes a whole number of at least %d, not %d" % (name, least, value))
    if most is not None and value > most:
        raise UsageError("%s takes a whole number of at most %d, not %d" % (name, most, value))
    return value


def program_option(path):
    program = os.path.abspath(path)
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise UsageError("%s is no program (build it first, or name it)" % path)
    # Started without a control file the program prints its banner, which
    # names its build: the TOPMODEL build would fail on the example's
    # control file only after the set-up.
    with tempfile.TemporaryDirectory(prefix="tarnu-consistency-") as folder:
        try:
            banner = subprocess.run([program], cwd=folder, capture_output=True, timeout=60).stdout
        except (OSError, subprocess.TimeoutExpired) as e:
            raise InputError("%s cannot be started for its banner: %s" % (path, e))
    if b"Version: Topmodel" in banner:
        raise InputError("%s is the TOPMODEL build (tarnuvco64); the example runs with the Varivazu build "
                         "(tarnuvzo64)" % path)
    if b"Version: Varivazu" not in banner:
        raise InputError("%s is not the Varivazu build of Tarnu-Obl: its banner has no \"Version: Varivazu\"" % path)
    return program


def cache_folder_option(path):
    """The cache's folder made before the runs, so that their ensemble is not lost."""
    folder = os.path.dirname(path)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise InputError("the cache folder %s cannot be made: %s" % (folder, e.strerror or e))
    if os.path.isdir(path):
        raise InputError("the cache file %s is a folder" % path)
    if not os.access(folder, os.W_OK):
        raise InputError("the cache folder %s cannot be written" % folder)


def save_option(save, program, cache):
    """--save's file: its folder must exist and take it, and it is none of the
    files the check reads (checked before the run)."""
    if save is None:
        return None
    folder = os.path.dirname(os.path.abspath(save))
    if os.path.isdir(save):
        raise InputError("--save %s is a folder" % save)
    read = [(program, "the program under test"), (cache, "the ensemble cache")]
    read += [(os.path.join(EXAMPLE, name), "an input of the example") for name in member_inputs()]
    for path, what in read:
        if os.path.exists(save) and os.path.exists(path) and os.path.samefile(save, path):
            raise InputError("--save %s is %s (%s): the summary would replace it" % (save, what, path))
    if not os.path.isdir(folder):
        raise InputError("--save %s: its folder %s does not exist" % (save, folder))
    if not os.access(folder, os.W_OK) or (os.path.exists(save) and not os.access(save, os.W_OK)):
        raise InputError("--save %s cannot be written" % save)
    return save


def read_ensemble(path, again):
    """The cache's values, each a list of at least two members' numbers."""
    try:
        with open(path) as f:
            cached = json.load(f)
    except (OSError, ValueError) as e:
        raise InputError("the ensemble cache %s cannot be read (%s): run %s again" % (path, e, again))
    values = cached.get("values") if isinstance(cached, dict) else None
    if not isinstance(values, dict) or not values:
        raise InputError("the ensemble cache %s holds no ensemble values: run %s again" % (path, again))
    for name, members in values.items():
        if not (isinstance(members, list) and len(members) >= 2 and
                all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in members)):
            raise InputError("the ensemble cache %s: %r holds no list of two or more numbers: run %s again" %
                             (path, name, again))
        # json reads NaN and Infinity as numbers; a band made of them passes every value
        bad = [v for v in members if not math.isfinite(v)]
        if bad:
            raise InputError("the ensemble cache %s: %r holds %r, not a finite number: run %s again" %
                             (path, name, bad[0], again))
    return values


def no_more(argv):
    if argv:
        raise UsageError("unknown argument %s" % " ".join(argv))


def run_many(program, days, members, jobs):
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda k: run_member(program, days, k), members))


def make(argv):
    program = program_option(option(argv, "--program", os.path.join(TOP, "build", "app", "tarnuvzo64")))
    # The band takes a standard deviation: two members at least.
    n = count_option(argv, "--members", 10, 2)
    extra = count_option(argv, "--extra", 4, 0)
    jobs = count_option(argv, "--jobs", os.cpu_count() or 1, 1)
    days = count_option(argv, "--days", CUT_DAYS, 1, EXAMPLE_DAYS)
    no_more(argv)
    path = cache_path(days)
    cache_folder_option(path)
    start = time.time()
    runs = run_many(program, days, range(1, n + extra + 1), jobs)
    if stopping():
        raise Stopped()
    names = sorted(runs[0])
    ensemble = {name: [r[name] for r in runs[:n]] for name in names}
    for name, values in ensemble.items():
        if not all(math.isfinite(v) for v in values):
            raise InputError("the members' %r is not a finite number (%s): no ensemble is written" %
                             (name, ", ".join(repr(v) for v in values)))
    failures = []
    for k, r in enumerate(runs[n:], start=n + 1):
        bad = outside(ensemble, r)
        failures.append(len(bad) if failed(bad) else 0)
        print("extra member %d: %d of %d values outside the band, %s" %
              (k, len(bad), len(names), "fails" if failed(bad) else "passes"))
        for name, x, mean, width in bad[:5]:
            print("  %-40s %.6g, band %.6g +- %.3g" % (name, x, mean, width))
    # Written whole or not at all: a cache cut short would be read as damaged.
    try:
        with open(path + ".tmp", "w") as f:
            json.dump({"program": program, "members": n, "days": days, "values": ensemble,
                       "extra": runs[n:], "extra_failures": failures}, f)
        os.replace(path + ".tmp", path)
    except OSError as e:
        raise InputError("the ensemble cannot be written to %s: %s" % (path, e.strerror or e))
    false_failures = sum(1 for c in failures if c)
    print("ensemble of %d members, %d values, in %s (%.0f s)" % (n, len(names), path, time.time() - start))
    if extra:
        print("false failures: %d of %d extra members" % (false_failures, extra))
    return 0


def check(argv):
    alter = option(argv, "--alter", None)
    save = option(argv, "--save", None)
    count_option(argv, "--jobs", 1, 1)  # one run: taken for make's sake
    days = count_option(argv, "--days", CUT_DAYS, 1, EXAMPLE_DAYS)
    if not argv:
        raise UsageError("check needs the program to check")
    program = program_option(argv.pop(0))
    no_more(argv)
    if alter not in (None, "ksat", "precipitation"):
        raise UsageError("--alter takes ksat or precipitation")
    path = cache_path(days)
    save = save_option(save, program, path)
    make_it = "`tools/consistency.py make%s`" % ("" if days == CUT_DAYS else " --days %d" % days)
    if not os.path.exists(path):
        print("no ensemble for today's example and a cut of %d days at %s: run %s first" % (days, path, make_it))
        return 2
    ensemble = read_ensemble(path, make_it)
    start = time.time()
    summary = run_member(program, days, 0, alter)
    if stopping():
        raise Stopped()
    bad = outside(ensemble, summary)
    for name, x, mean, width in bad:
        away = abs(x - mean) / width if width > 0 and math.isfinite(x) else math.inf
        print("outside: %-40s %.8g, band %.8g +- %.3g (%.1f band widths away)" % (name, x, mean, width, away))
    verdict = "FAILED" if failed(bad) else "passed"
    print("consistency check %s: %d of %d values outside the ensemble's band, %d of them subbasin values "
          "(at most %d may be) (%.0f s)" % (verdict, len(bad), len(ensemble),
                                            sum(1 for b in bad if " subbasin " in b[0]), SUBBASIN_OUTLIERS,
                                            time.time() - start))
    if save:
        try:
            with open(save, "w") as f:
                json.dump(summary, f)
        except OSError as e:
            raise InputError("--save %s cannot be written: %s" % (save, e.strerror or e))
    return 1 if failed(bad) else 0


def main(argv):
    if not argv or argv[0] not in ("make", "check"):
        print(__doc__)
        return 2
    # Ctrl-C reaches the members from the terminal too; SIGTERM and SIGHUP,
    # sent to the tool alone, would leave them running and their folders full.
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, stop_members)
    try:
        return make(argv[1:]) if argv[0] == "make" else check(argv[1:])
    except UsageError as e:
        print("consistency.py %s: %s\n%s" % (argv[0], e, __doc__.split("\n\n")[2]), file=sys.stderr)
        return 2
    except InputError as e:
        print("consistency.py %s: %s" % (argv[0], e), file=sys.stderr)
        return 2
    except Stopped:
        signum = _stop["signal"]
        print("consistency.py %s: ended by %s: the member runs were stopped and their folders removed" %
              (argv[0], signal.Signals(signum).name), file=sys.stderr)
        return 128 + signum


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
