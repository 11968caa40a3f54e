#!/usr/bin/env bash
# Runs the example as one period and as two halves, the second half starting
# from the state the first left, and checks that the halves give what the
# whole run gives: every file the whole run writes, its rows and grids before
# the split against the first half, from the split on against the second.
#
#   bash restart.sh [PROGRAM]
#
# PROGRAM defaults to ../../build/app/tarnuvzo64. The dates come from the
# environment: START (first day, YYYY-MM-DD, default 2022-11-01), SPLIT (the
# hour at which the first half ends and the second begins, "YYYY-MM-DD HH",
# default "2023-02-01 00", midnight) and END (last day, default 2023-04-30).
# Outputs go to restart/whole, restart/first and restart/second (each run's
# console and log to restart/<run>.log and .xml); the whole run runs beside
# each half. The halves read the inputs through links of their own
# folder, restart/inputs: the set-up grids a run derives beside inputs named by
# an absolute path (zones.intern.csx, flow_times.asc.filled) are then the
# halves' own, in restart/ with the rest of their files. COMPARE_ONLY=1
# compares the outputs of an earlier call again.
#
# The split may lie at any hour: the state file carries the running values
# too (the mean sunshine of the last daylight hours, the land-use parameters
# in use, the last 24 hourly air temperatures under the canopy, the sums of
# the grids' open periods). The statistics are hourly in these runs (the
# comparison takes rows by the hour; a daily row open at the split would
# travel in the state file too).
#
# Compared: the statistics, reservoir and abstraction rows before the split
# with the first half's, from the split on with the second's; the monthly grids
# of the months before the split month with the first half's, of the split
# month and the months after it with the second's (a first half that ends
# inside a month hands its share of the month on in the state file, and the
# second half writes the month's grids whole); dated
# grids and stacks by their step, as the rows; the grids, stacks and state
# blocks written at the end with the second half's. Every
# value must agree within 1e-9 of the larger of the two (values below 1e-15
# within 1e-15): a value that differs in its last bit at the handover may
# grow a little through the soil columns' iteration. The largest relative
# difference of each file is printed; a file the halves do not write fails.
#
# The three runs write binary double grids (WriteDoubleGrids), so that the
# state handed on loses no digit. The first half writes the state grids at its
# end (write code units 3): the soil columns' water content, heads,
# temperatures and liquid shares of their water, the groundwater table, base
# flow and pond, the groundwater heads of both layers, the snow cover, the
# canopy storages and the water standing on the ground; the soil model also
# leaves its state block (unsatzon_state.txt_0: the runoff in transit to the
# subbasin outlets). All three runs start from the example's start state
# (spinup.sh), read from this folder with the read flags of [snow_model],
# [interception_model], [unsatzon_model] and [groundwater_flow] and the
# standing water as a standard grid; the second half reads the first half's
# end state instead, from its InitialStateDirectory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../../build/app/tarnuvzo64}")
START=${START:-2022-11-01}
SPLIT=${SPLIT:-2023-02-01 00}
END=${END:-2023-04-30}
cd "$here"
if [ "${COMPARE_ONLY:-0}" != 1 ]; then rm -rf restart; fi
mkdir -p restart/whole restart/first restart/second restart/inputs

# run.ctl with the model time, the output directory, binary grids, the state
# written at the end and, for the second half, read at the start.
make_control() {  # name first-day last-day read-state(0/1) input-folder
  /usr/bin/python3 - "$@" <<'EOF'
import os, re, sys
from datetime import date
name, read, inputs = sys.argv[1], sys.argv[4] == "1", sys.argv[5]
(first, first_hour), (last, last_hour) = [(date.fromisoformat(a.split()[0]), int(a.split()[1])) for a in sys.argv[2:4]]
text = open("run.ctl").read()

def replace(pattern, repl, count=1):
    global text
    text, n = re.subn(pattern, repl, text, flags=re.M)
    if n != count:
        sys.exit(f"run.ctl: {pattern!r} found {n} times, not {count}")

# inputs and outputs by absolute path: the initial-state directory goes in
# front of every relative grid name the second half reads, and of the lake's
# table (file = $out//...)
replace(r"^\$set \$out = .*$", f"$set $out = {os.getcwd()}/restart/{name}/")
replace(r"^\$set \$in = .*$", "$set $in = " + inputs + "/")
replace(r"^WriteAsciiGrids = 1$", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1" +
        ("\nInitialStateDirectory = restart/first/" if read else ""))
at = text.index("[model_time]\n")
lines = text[at:].split("\n")
values = [first_hour, first.day, first.month, first.year, last_hour, last.day, last.month, last.year]
for i, v in enumerate(values, 1):
    lines[i] = re.sub(r"^-?[0-9]+", str(v), lines[i])
text = text[:at] + "\n".join(lines)
# the state grids and stacks (state_grids.txt): written when the end date is reached
for f in re.sub(r"#[^\n]*", "", open("state_grids.txt").read()).split():
    replace(r"(^" + re.escape(f) + r"[ \t]*(#.*)?\n)([0-9]*?)[0-9]\b", r"\g<1>\g<3>3")
# run.ctl reads its start state (spinup.sh) and writes the albedo and the
# water standing on the ground at the end: the whole run and the first half
# read it from this folder, the second half from the first half's
replace(r"^albedo\.asc albedo 0 writecode = 3", "albedo.asc albedo 0 writecode = 3")
replace(r"^surface_storage\.asc SurfStorSiltingUp 0 writecode = 3", "surface_storage.asc SurfStorSiltingUp 0 writecode = 3")
# hourly statistics: the comparison below takes rows by the hour
text = re.sub(r"^(\S+\.stat[ \t]+[0-9]*?)24\b", r"\g<1>01", text, flags=re.M)
replace(r"^1(\s+# storages read from the start state)", r"1\1", 2)
replace(r"^1(\s+# read control parameter for storage grids)", r"1\1", 2)
replace(r"^1(\s+# heads read from the start state)", r"1\1")
open(f"restart/{name}.ctl", "w").write(text)
EOF
}
# Hours are the ends of their steps (1 to 24): the first half's last step ends
# at the split, the second half's first step ends an hour later.
read -r split_day split_hour <<< "$SPLIT"
split_hour=$((10#$split_hour))
if [ "$split_hour" -eq 0 ]; then
  first_end="$(date -d "$split_day - 1 day" +%F) 24"
else
  first_end="$split_day $split_hour"
fi
# The halves' inputs: a link to everything of this folder but the outputs and
# the set-up grids derived here, which the halves make anew beside the links.
for f in *; do
  case $f in
    restart | *.intern | *.intern.* | *.filled | Tarnu_Diag*.xml | modell*.log) continue ;;
    out*) if [ -d "$f" ]; then continue; fi ;;
  esac
  ln -sfn "$here/$f" "restart/inputs/$f"
done
make_control whole "$START 1" "$END 24" 0 "$(pwd -P)"
make_control first "$START 1" "$first_end" 0 "$(pwd -P)/restart/inputs"
make_control second "$split_day $((split_hour + 1))" "$END 24" 1 "$(pwd -P)/restart/inputs"

# The whole run and the first half are independent: they run side by side.
run() {
  local start=$(date +%s%N)
  "$program" "restart/$1.ctl" "-diagfile:restart/$1.xml" > "restart/$1.log" 2>&1 || { tail -20 "restart/$1.log" >&2; return 1; }
  echo "$1: $(( ($(date +%s%N) - start) / 1000000 )) ms"
}
if [ "${COMPARE_ONLY:-0}" != 1 ]; then
  run whole & whole=$!
  run first || { wait $whole; exit 1; }
  run second & second=$!
  wait $whole || exit 1
  wait $second || exit 1
fi

# Every file of the whole run against the halves: what the whole run wrote
# before the split against the first half, from the split on against the
# second. Every value must agree within 1e-9 of the larger of the two (values
# below 1e-15 in size within 1e-15); the largest difference of each file is
# reported.
/usr/bin/python3 - "$split_day" "$((split_hour + 1))" <<'EOF'
import array, os, re, sys
from datetime import date
split = date.fromisoformat(sys.argv[1])
split_step = (split.year, split.month, split.day, int(sys.argv[2], 10))  # the second half's first step
split_month = split.year * 100 + split.month
whole, first, second = "restart/whole", "restart/first", "restart/second"
number = re.compile(r"[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")
RELATIVE, FLOOR = 1e-9, 1e-15


def table(path, which):
    """A table with dated rows (statistics, reservoir and abstraction files, the
    groundwater control point): the header without its title line (it names the
    control file), the dates and the numbers of the rows before the split (which
    "first") or from it on ("second")."""
    rows = open(path).read().split("\n")
    head = 1 if path.endswith("gw_point.txt") else 3
    kept = [r for r in rows[head:] if r.strip() and
            (tuple(map(int, r.split()[:4])) >= split_step) == (which == "second")]
    return rows[:head:2] + [r.split()[:4] for r in kept], [float(x) for r in kept for x in r.split()[4:]]


def values(path):
    """What must match exactly, and the numbers of a file."""
    data = open(path, "rb").read()
    if data.startswith(b"stack_ncols") or path.endswith(".txt_0") or not data or len(data) % 8 or \
            all(32 <= b < 127 or b in (9, 10, 13) for b in data[:4096]):
        text = data.decode("latin-1")
        return number.sub("#", text), [float(x) for x in number.findall(text)]
    return len(data), list(array.array("d", data))  # a binary grid or stack


def compare(frame_a, u, frame_b, v):
    """(values, differing, largest relative difference) or a reason why they cannot be matched."""
    if frame_a != frame_b or len(u) != len(v):
        return f"different layout ({len(u)} and {len(v)} values)"
    worst, differing, bad = 0.0, 0, 0
    for p, q in zip(u, v):
        if p == q:
            continue
        differing += 1
        d = abs(p - q)
        scale = max(abs(p), abs(q))
        worst = max(worst, d / scale)
        if d > RELATIVE * scale and d > FLOOR:
            bad += 1
    return len(u), differing, worst, bad


def month_of(name):
    m = re.search(r"_([0-9]{4})([0-9]{2})\.(sum|mit|max|min)$", name)
    return int(m[1]) * 100 + int(m[2]) if m else None


def step_of(name):
    """(year, month, day, hour) of a dated stack (.HHH) or grid (.HHMM), or None."""
    m = re.search(r"_([0-9]{4})([0-9]{2})([0-9]{2})\.([0-9]{3}|[0-9]{4})(_[0-9]{3})?$", name)
    if not m:
        return None
    hour = int(m[4]) if len(m[4]) == 3 else int(m[4]) // 100
    return int(m[1]), int(m[2]), int(m[3]), hour


lines, bad = [], []
for name in sorted(os.listdir(whole)):
    a = os.path.join(whole, name)
    month, step = month_of(name), step_of(name)
    if name.endswith(".stat") or re.fullmatch(r"upper_sure_.*\.txt|gw_point\.txt", name):
        parts = [(f, table(os.path.join(f, name), f.split("/")[1])) for f in (first, second)
                 if os.path.exists(os.path.join(f, name))]
        if len(parts) != 2:
            bad.append(f"{name}: not written by both halves")
            continue
        frame_w1, u1 = table(a, "first")
        frame_w2, u2 = table(a, "second")
        (_, (frame_1, v1)), (_, (frame_2, v2)) = parts
        # the two halves of the whole run's rows side by side, as one comparison
        r1, r2 = compare(frame_w1, u1, frame_1, v1), compare(frame_w2, u2, frame_2, v2)
        if isinstance(r1, str) or isinstance(r2, str):
            bad.append(f"{name}: {r1 if isinstance(r1, str) else r2}")
            continue
        if not v2:
            bad.append(f"{name}: no rows in the second half")
            continue
        result = (r1[0] + r2[0], r1[1] + r2[1], max(r1[2], r2[2]), r1[3] + r2[3])
    else:
        # before the split month or step: the first half's file; from it on and at the end: the second's
        earlier = (month is not None and month < split_month) or (step is not None and step < split_step)
        other = os.path.join(first if earlier else second, name)
        if not os.path.exists(other):
            bad.append(f"{name}: not written by the {'first' if earlier else 'second'} half")
            continue
        result = compare(*values(a), *values(other))
    if isinstance(result, str):
        bad.append(f"{name}: {result}")
        continue
    n, differing, worst, over = result
    lines.append(f"{name}: {n} values, {differing} differ, largest relative difference {worst:.1e}")
    if over:
        bad.append(f"{name}: {over} of {n} values differ by more than {RELATIVE:g} relative (largest {worst:.1e})")
for line in lines:
    print(line)
for line in bad:
    print("DIFFERENT", line)
worst = max((float(l.rsplit(" ", 1)[1]) for l in lines), default=0.0)
print(f"{len(lines)} files of the whole run compared with the halves, largest relative difference {worst:.1e}: "
      f"{'all equal' if not bad else str(len(bad)) + ' differ'}")
sys.exit(1 if bad or not lines else 0)
EOF
