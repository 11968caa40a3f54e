#!/usr/bin/env bash
# Makes the start state of the winter run: the model runs the late summer and
# autumn before it, 1 August to 31 October 2022, on the synthetic summer
# weather of meteo_spinup/ (make_meteo.py spinup, which makes it from 1 May
# on; START=2022-05-01 bash spinup.sh runs the whole summer, at twice the
# cost), from the cold start run.ctl would
# otherwise make (the soil columns in equilibrium with a table 1.3 m deep,
# the aquifer's head at that table, no snow, empty rivers). Over the summer the
# vegetation dries the soils, the aquifer drains to the river cells and the
# rivers carry base flow, as they do on 1 November of a real year. The state
# the model leaves on 31 October is copied into this folder, where run.ctl
# reads it (the read flags of [snow_model], [interception_model],
# [SiltingUpModel], [unsatzon_model] and [groundwater_flow], and the standard
# grids surface_storage.asc and albedo.asc):
#   the soil columns' water content, heads, temperatures and the liquid share
#   of their water (stacks theta, hhyd, hgeo, tsoi, soil_se), their table,
#   base flow and pond, the runoff on its way to the outlets
#   (unsatzon_state.txt_0), the groundwater heads of both layers, the snow
#   cover, the canopy storages, the silting-up state and the water standing on
#   the ground; and, for balance.py, the soil water and the drainable pore
#   space of the profiles (soil_water.asc, gw_storage_coeff_1.asc).
# The state is committed: the example needs no spin-up to run. Run this again
# after a change of the set-up that changes the state (run.ctl, the grids, the
# tables):
#
#   bash spinup.sh [PROGRAM]      (PROGRAM defaults to ../../build/app/tarnuvzo64)
#
# The spin-up's outputs stay in spinup/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../../build/app/tarnuvzo64}")
cd "$here"
[ -d meteo_spinup ] || /usr/bin/python3 make_meteo.py spinup >/dev/null
rm -rf spinup
mkdir -p spinup
/usr/bin/python3 - <<'EOF'
import os
import re
text = open("run.ctl").read()


def replace(pattern, repl, count=1):
    global text
    text, n = re.subn(pattern, repl, text, flags=re.M)
    if n != count:
        raise SystemExit(f"run.ctl: {pattern!r} found {n} times, not {count}")


replace(r"^\$set \$out = .*$", "$set $out = spinup/")
replace(r"\$in//meteo/", "$in//meteo_spinup/", 6)
replace(r"file = out/", "file = spinup/")
at = text.index("[model_time]\n")
lines = text[at:].split("\n")
first = [int(x) for x in os.environ.get("START", "2022-08-01").split("-")]
for i, v in enumerate((1, first[2], first[1], first[0], 24, 31, 10, 2022), 1):
    lines[i] = re.sub(r"^-?[0-9]+", str(v), lines[i])
text = text[:at] + "\n".join(lines)
# the cold start: nothing read
from cold_start import cold_start
text = cold_start(text)
# the observations are winter data
replace(r"^(\[data_assimilation\]\n)1", r"\g<1>0")
# the state written at the end (state_grids.txt); no velocity stacks of every step
for f in re.sub(r"#[^\n]*", "", open("state_grids.txt").read()).split():
    replace(r"(^" + re.escape(f) + r"[ \t]*(#.*)?\n)([0-9]*?)[0-9]\b", r"\g<1>\g<3>3")
replace(r"^(sr_velocity[^\n]*\n)2\b", r"\g<1>0")
open("spinup/spinup.ctl", "w").write(text)
EOF
start=$(date +%s)
"$program" spinup/spinup.ctl > spinup/run.log 2>&1 || { tail -20 spinup/run.log >&2; exit 1; }
echo "the spin-up took $(( $(date +%s) - start )) s"
state=(snow_solid.asc snow_liquid.asc snow_storage.asc snow_days.asc snow_age.asc interception_storage.asc
       canopy_snow_load.asc canopy_snow_age.asc canopy_snow_albedo.asc gw_distance.asc gw_level.asc gw_theta.asc
       baseflow.asc ponding.asc gw_head_1.asc gw_head_2.asc gw_head_1_old.asc gw_head_2_old.asc
       interception_storage_Layer_1.asc silting_disposition.asc rain_pause.asc
       kinetic_energy.asc tsbb.asc surface_storage.asc albedo.asc soil_water.asc gw_storage_coeff_1.asc
       unsatzon_state.txt_0)
for f in "${state[@]}"; do cp "spinup/$f" "$f"; done
for s in theta hhyd hgeo tsoi soil_se; do cp "spinup/$s" "$s"; done
