#!/usr/bin/env bash
# Makes the start state of the winter run: a state in balance with the
# example's own climate. The model runs year after year of the synthetic
# weather, 1 November to 31 October (the winter of meteo/, make_meteo.py,
# then the summer and autumn of meteo_spinup/, make_meteo.py spinup, dated a
# year earlier so that they follow each other; the station files of the year
# go to meteo_year/), each year from the state the one before left, until one
# more year changes the country's soil water and the water of its aquifer
# below the soil each by less than LIMIT mm (default 10; balance.py's dSoil
# and dAquif of the year), or YEARS years have run (default 12). The
# sandstone comes into balance over years, its table falling by metres a year
# on the plateaus: after every second year that is not in balance,
# extrapolate_heads.py carries the aquifer's heads towards the balance their
# last three year ends approach (EXTRAPOLATE=0: not), and the years after it
# go on from there. The first
# year starts from the state in this folder (COLD=1: from the cold start run.ctl
# would otherwise make, the soil columns in equilibrium with a table 1.3 m
# deep, the aquifer at that table, no snow, empty rivers). The state the
# model leaves on 31 October of the last year is copied into this folder,
# where run.ctl reads it (the read flags of [snow_model],
# [interception_model], [SiltingUpModel], [unsatzon_model] and
# [groundwater_flow], and the standard grids surface_storage.asc and
# albedo.asc):
#   the soil columns' water content, heads, temperatures and the liquid share
#   of their water (stacks theta, hhyd, hgeo, tsoi, soil_se), their table,
#   base flow and pond, the runoff on its way to the outlets
#   (unsatzon_state.txt_0), the groundwater heads of both layers, the snow
#   cover, the canopy storages, the silting-up state and the water standing on
#   the ground; and, for balance.py, the soil water and the drainable pore
#   space of the profiles (soil_water.asc, gw_storage_coeff_1.asc).
# Every year's change is printed and kept in spinup/years.txt. The state is
# committed: the example needs no spin-up to run. Run this again after a
# change of the set-up that changes the state (run.ctl, the grids, the
# tables):
#
#   bash spinup.sh [PROGRAM]      (PROGRAM defaults to ../../build/app/tarnuvzo64)
#   CHECK=1 bash spinup.sh        one more year from the state in this folder:
#                                 prints its changes, leaves the state as it is
#
# The last year's outputs stay in spinup/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../../build/app/tarnuvzo64}")
LIMIT=${LIMIT:-10}
YEARS=${YEARS:-12}
cd "$here"
[ -d meteo_spinup ] || /usr/bin/python3 make_meteo.py spinup >/dev/null
rm -rf spinup meteo_year
mkdir -p spinup meteo_year
/usr/bin/python3 - <<'PY'
import os
import re

# The year's weather: the winter a year earlier, then the summer and autumn.
for name in sorted(os.listdir("meteo")):
    winter = open(os.path.join("meteo", name)).read().splitlines()
    summer = open(os.path.join("meteo_spinup", name)).read().splitlines()
    rows = [re.sub(r"^([0-9]{4})\t", lambda m: "%d\t" % (int(m[1]) - 1), line) for line in winter[5:]]
    with open(os.path.join("meteo_year", name), "w") as f:
        f.write("\n".join(winter[:5] + rows + summer[5:]) + "\n")

text = open("run.ctl").read()


def replace(pattern, repl, count=1):
    global text
    text, n = re.subn(pattern, repl, text, flags=re.M)
    if n != count:
        raise SystemExit(f"run.ctl: {pattern!r} found {n} times, not {count}")


replace(r"^\$set \$out = .*$", "$set $out = spinup/")
replace(r"\$in//meteo/", "$in//meteo_year/", 6)
at = text.index("[model_time]\n")
lines = text[at:].split("\n")
for i, v in enumerate((1, 1, 11, 2021, 24, 31, 10, 2022), 1):
    lines[i] = re.sub(r"^-?[0-9]+", str(v), lines[i])
text = text[:at] + "\n".join(lines)
# the observations are the winter's data
replace(r"^(\[data_assimilation\]\n)1", r"\g<1>0")
# the state written at the end (state_grids.txt); no velocity stacks of every step
for f in re.sub(r"#[^\n]*", "", open("state_grids.txt").read()).split():
    replace(r"(^" + re.escape(f) + r"[ \t]*(#.*)?\n)([0-9]*?)[0-9]\b", r"\g<1>\g<3>3")
replace(r"^(sr_velocity[^\n]*\n)2\b", r"\g<1>0")
open("spinup/year.ctl", "w").write(text)
from cold_start import cold_start
open("spinup/cold.ctl", "w").write(cold_start(text))
PY
state=(snow_solid.asc snow_liquid.asc snow_storage.asc snow_days.asc snow_age.asc interception_storage.asc
       canopy_snow_load.asc canopy_snow_age.asc canopy_snow_albedo.asc gw_distance.asc gw_level.asc gw_theta.asc
       baseflow.asc ponding.asc gw_head_1.asc gw_head_2.asc gw_head_1_old.asc gw_head_2_old.asc
       interception_storage_Layer_1.asc silting_disposition.asc rain_pause.asc
       kinetic_energy.asc tsbb.asc surface_storage.asc albedo.asc soil_water.asc gw_storage_coeff_1.asc
       unsatzon_state.txt_0)
echo "year  dSoil mm  dAquif mm  runoff/P  seconds" | tee spinup/years.txt
cp gw_head_2.asc spinup/heads_0.asc
control=spinup/year.ctl
[ "${COLD:-0}" = 1 ] && control=spinup/cold.ctl
[ "${CHECK:-0}" = 1 ] && YEARS=1
for year in $(seq 1 "$YEARS"); do
  start=$(date +%s)
  "$program" "$control" > spinup/run.log 2>&1 || { tail -20 spinup/run.log >&2; exit 1; }
  seconds=$(( $(date +%s) - start ))
  # the year's books, from the state it started from (still in this folder)
  /usr/bin/python3 balance.py spinup --control "$control" > spinup/balance.txt
  read -r dsoil daquif ratio < <(/usr/bin/python3 - <<'PY'
import re
text = open("spinup/balance.txt").read().split("\n")
cols = next(l for l in text if l.split()[:2] == ["subbasin", "km2"]).split()
row = next(l for l in text if l.split() and l.split()[0] == "country").split()
v = dict(zip(cols, row))
runoff = sum(float(v[k]) for k in ("QD", "QI", "QB"))
print(v["dSoil"], v.get("dAquif", "0"), "%.2f" % (runoff / float(v["P"])))
PY
)
  if [ "${CHECK:-0}" = 1 ]; then
    echo "one more year from the state in this folder changes the soil water by $dsoil mm and the aquifer by" \
         "$daquif mm (runoff/precipitation $ratio, $seconds s)" | tee -a spinup/years.txt
    break
  fi
  for f in "${state[@]}"; do cp "spinup/$f" "$f"; done
  for s in theta hhyd hgeo tsoi soil_se; do cp "spinup/$s" "$s"; done
  cp gw_head_2.asc "spinup/heads_$year.asc"
  control=spinup/year.ctl
  if /usr/bin/python3 -c "import sys; sys.exit(not (abs($dsoil) < $LIMIT and abs($daquif) < $LIMIT))"; then
    echo "$year  $dsoil  $daquif  $ratio  $seconds" | tee -a spinup/years.txt
    break
  fi
  if [ "${EXTRAPOLATE:-1}" = 1 ] && [ $((year % 2)) = 0 ]; then
    moved=$(/usr/bin/python3 extrapolate_heads.py "spinup/heads_$((year - 2)).asc" \
            "spinup/heads_$((year - 1)).asc" "spinup/heads_$year.asc")
    cp gw_head_2.asc "spinup/heads_$year.asc"  # the next years run from here
    echo "$year  $dsoil  $daquif  $ratio  $seconds  then $moved" | tee -a spinup/years.txt
  else
    echo "$year  $dsoil  $daquif  $ratio  $seconds" | tee -a spinup/years.txt
  fi
done
