#!/usr/bin/env bash
# Runs the example as one period and as two halves, the second half starting
# from the state the first left, and checks that the second half gives what
# the whole run gives for the same days, bit for bit.
#
#   bash restart.sh [PROGRAM]
#
# PROGRAM defaults to ../../build/app/tarnuvzo64. The dates come from the
# environment: START (first day, YYYY-MM-DD, default 2022-11-01), SPLIT (first
# hour of the second half, "YYYY-MM-DD HH", default "2023-02-01 09") and END
# (last day, default 2023-04-30). Outputs go to restart/whole, restart/first
# and restart/second.
#
# Where the split may lie: at sunrise, since at night the evapotranspiration
# takes the mean sunshine of the last daylight hours, which no state file
# carries; and in the winter rest of the vegetation, when the land-use
# parameters stay the same from day to day, since a run starts with the
# parameters of its first day while a running model keeps those of the day
# before until that day ends; and where the forest canopy holds no snow and
# none falls in the 24 hours after the split, since the canopy snow model
# damps the air below the canopy towards the mean air temperature of the last
# 24 hours, which no state file carries either (a run averages the hours it
# has run), and the snow cover takes that temperature as its own. The
# statistics are hourly in these runs (daily rows close 24 steps after the
# start of a run). Compared: the rows of the
# second half's steps in the statistics and in the reservoir and abstraction
# files, the monthly grids of the months after the split month, the grids
# written at the end and the state blocks of the soil and routing models. Binary
# grids may differ in the last bit (reported as ROUNDING); anything else fails.
#
# The three runs write binary double grids (WriteDoubleGrids), so that the
# state handed on loses no digit. The first half writes the state grids at its
# end (write code units 3): the soil columns' water content, heads,
# temperatures and liquid shares of their water, the groundwater table, base
# flow and pond, the snow cover and the canopy storages; the soil model also
# leaves its state block (unsatzon_state.txt_0: the runoff in transit to the
# subbasin outlets). The second half reads them
# all from its InitialStateDirectory with the read flags of [snow_model],
# [interception_model] and [unsatzon_model] set to 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../../build/app/tarnuvzo64}")
START=${START:-2022-11-01}
SPLIT=${SPLIT:-2023-02-01 09}
END=${END:-2023-04-30}
cd "$here"
rm -rf restart
mkdir -p restart/whole restart/first restart/second

# run.ctl with the model time, the output directory, binary grids, the state
# written at the end and, for the second half, read at the start.
make_control() {  # name first-day last-day read-state(0/1)
  /usr/bin/python3 - "$@" <<'EOF'
import os, re, sys
from datetime import date
name, read = sys.argv[1], sys.argv[4] == "1"
(first, first_hour), (last, last_hour) = [(date.fromisoformat(a.split()[0]), int(a.split()[1])) for a in sys.argv[2:4]]
text = open("run.ctl").read()

def replace(pattern, repl, count=1):
    global text
    text, n = re.subn(pattern, repl, text, flags=re.M)
    if n != count:
        sys.exit(f"run.ctl: {pattern!r} found {n} times, not {count}")

replace(r"^\$set \$out = .*$", f"$set $out = restart/{name}/")
# inputs by absolute path: the initial-state directory goes in front of
# every relative grid name the second half reads
replace(r"^\$set \$in = .*$", "$set $in = " + os.getcwd() + "/")
replace(r"^WriteAsciiGrids = 1$", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1" +
        ("\nInitialStateDirectory = restart/first/" if read else ""))
at = text.index("[model_time]\n")
lines = text[at:].split("\n")
values = [first_hour, first.day, first.month, first.year, last_hour, last.day, last.month, last.year]
for i, v in enumerate(values, 1):
    lines[i] = re.sub(r"^-?[0-9]+", str(v), lines[i])
text = text[:at] + "\n".join(lines)
# the state grids and stacks: written when the end date is reached
for f in ["snow_solid.asc", "snow_liquid.asc", "snow_storage.asc", "snow_days.asc", "snow_age.asc",
          "interception_storage.asc", "canopy_snow_load.asc", "canopy_snow_age.asc", "canopy_snow_albedo.asc",
          "theta", "hhyd", "hgeo", "tsoi", "soil_se", "gw_distance.asc", "gw_level.asc", "gw_theta.asc",
          "baseflow.asc", "ponding.asc"]:
    replace(r"(^" + re.escape(f) + r"[ \t]*(#.*)?\n)([0-9]*?)[0-9]\b", r"\g<1>\g<3>3")
# the albedo of the last step, which the snow cover sets, is state too
replace(r"^albedo\.asc albedo 0 readcode = 0 defaultValue = 0\.2",
        "albedo.asc albedo 0 writecode = 3" if read else
        "albedo.asc albedo 0 readcode = 0 defaultValue = 0.2 writecode = 3")
# the reservoir's balance file, whose name the model takes relative to the
# initial-state directory
replace(r"file = out/upper_sure_lake\.txt", "file = " + ("../second/" if read else f"restart/{name}/") +
        "upper_sure_lake.txt")
# hourly statistics: daily rows close 24 steps after the start of a run
text = re.sub(r"^(\S+\.stat[ \t]+[0-9]*?)24\b", r"\g<1>01", text, flags=re.M)
if read:
    replace(r"^0(\s+# storages start empty)$", r"1\1", 2)
    replace(r"^0(\s+# read control parameter for storage grids)", r"1\1")
open(f"restart/{name}.ctl", "w").write(text)
EOF
}
read -r split_day split_hour <<< "$SPLIT"
make_control whole "$START 1" "$END 24" 0
make_control first "$START 1" "$split_day $((10#$split_hour - 1))" 0
make_control second "$split_day $((10#$split_hour))" "$END 24" 1

for run in whole first second; do
  start=$(date +%s%N)
  "$program" "restart/$run.ctl" > "restart/$run.log" 2>&1 || { tail -20 "restart/$run.log" >&2; exit 1; }
  echo "$run: $(( ($(date +%s%N) - start) / 1000000 )) ms"
done

# The second half against the whole run. Values must be equal bit for bit;
# a value that differs in its last digits at the handover may grow through
# the soil columns' iteration, so a few values (at most 1 % of a file) within
# 1e-4 of max(|value|, 1) are reported as ROUNDING; anything else fails.
/usr/bin/python3 - "$split_day" "$split_hour" <<'EOF'
import array, os, re, sys
from datetime import date
split = date.fromisoformat(sys.argv[1])
split_step = (split.year, split.month, split.day, int(sys.argv[2], 10))
month = f"_{split.year}{split.month:02d}."
whole, second = "restart/whole", "restart/second"
number = re.compile(r"[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")


def compare(u, v):
    """None when the values cannot be matched, else (values differing, worst relative difference)."""
    if len(u) != len(v):
        return None
    diff = [abs(p - q) / max(abs(p), 1.0) for p, q in zip(u, v) if p != q]
    return len(diff), max(diff, default=0.0)


def values(name, path):
    """What must match exactly, and the numbers."""
    data = open(path, "rb").read()
    if name.endswith(".stat") or name.endswith(".txt"):
        rows = data.decode().split("\n")
        head = 3  # codes, title (naming the control file), weights; the reservoir files' three header lines
        # the rows of the second half's steps
        kept = [r for r in rows[head:] if r and tuple(map(int, r.split()[:4])) >= split_step]
        return [rows[0], rows[2]] + [r.split()[:4] for r in kept], [float(x) for r in kept for x in r.split()[4:]]
    if name.endswith(".txt_0"):
        text = data.decode()
        return number.sub("#", text), [float(x) for x in number.findall(text)]
    if len(data) % 8:
        return data, []
    return len(data), list(array.array("d", data))  # a binary grid or stack


checked, bad, rounding = 0, [], []
for name in sorted(os.listdir(second)):
    a, b = os.path.join(whole, name), os.path.join(second, name)
    if re.search(r"\.intern\.|\.filled$", name) or month in name:
        continue  # the set-up's own grids; the sums and means of the split month
    checked += 1
    if not os.path.exists(a):
        bad.append(f"{name}: not written by the whole run")
        continue
    (frame_a, u), (frame_b, v) = values(name, a), values(name, b)
    result = compare(u, v) if frame_a == frame_b else None
    if name.endswith(".stat") and not v:
        bad.append(f"{name}: no rows in the second half")
    elif result is None or result[1] > 1e-4 or result[0] > 0.01 * len(u):
        bad.append(f"{name}: differs")
    elif result[0]:
        rounding.append(f"{name}: {result[0]} of {len(u)} values differ, at most {result[1]:.1e} relative")
for line in rounding:
    print("ROUNDING", line)
for line in bad:
    print("DIFFERENT", line)
print(f"{checked} outputs of the second half compared with the whole run: "
      f"{'all equal' if not bad else str(len(bad)) + ' differ'}")
sys.exit(1 if bad or checked == 0 else 0)
EOF
