#!/usr/bin/env bash
# Builds the programs in Release and runs the bundled example, Luxembourg's
# winter half-year; its outputs, maps and plots go to examples/luxembourg/out/,
# the water balance table to examples/luxembourg/out/balance.txt and the
# figures a hydrologist checks first to examples/luxembourg/out/figures.txt,
# which it compares with the committed figures.txt (those of the committed
# set-up, which the README shows). Then runs
# the TOPMODEL build on the same half-year (run_topmodel.ctl, outputs in
# examples/luxembourg/out_topmodel/), checks that its weather and radiation
# outputs are the same bytes as the Varivazu build's (it fails if not) and
# counts its snow outputs that differ, by design. Prints the time each part
# took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
now() { date +%s%N; }
took() { echo "$1 took $(( ($(now) - $2) / 1000000 )) ms"; }
start=$(now)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DTARNU_TESTS=OFF
cmake --build "$top/build" -j "$(nproc)" --target tarnuvzo64 tarnuvco64
took "the build" "$start"
cd "$top/examples/luxembourg"
mkdir -p out
start=$(now)
"$top/build/app/tarnuvzo64" run.ctl
took "the run" "$start"
start=$(now)
/usr/bin/python3 soil_temperature.py out --pack >/dev/null
took "the soil temperature grids" "$start"
start=$(now)
/usr/bin/python3 flow_velocity.py out --prune >/dev/null
took "the monthly flow velocity maxima" "$start"
start=$(now)
/usr/bin/python3 gw_depth.py out >/dev/null
/usr/bin/python3 draw_maps.py >/dev/null
took "the maps" "$start"
start=$(now)
/usr/bin/python3 plot_hydrograph.py
/usr/bin/python3 plot_runoff.py
/usr/bin/python3 plot_surface_routing.py
took "the plots" "$start"
start=$(now)
/usr/bin/python3 balance.py out | tee out/balance.txt
/usr/bin/python3 figures.py out | tee out/figures.txt
if cmp -s out/figures.txt figures.txt; then
  echo "out/figures.txt: the same figures as the committed figures.txt (README.md shows them)"
else
  echo "out/figures.txt differs from the committed figures.txt (README.md shows those):"
  diff figures.txt out/figures.txt || true
fi
took "the balance and the figures" "$start"
echo "out/ holds $(du -sh out | cut -f1)"

mkdir -p out_topmodel
start=$(now)
"$top/build/topmodel/tarnuvco64" run_topmodel.ctl
took "the TOPMODEL run" "$start"
# Everything but the soil side is the same code: the weather and radiation
# outputs must be the same bytes (statistics below their second header line,
# which names the control file). The snow differs by design: this build takes
# the snow evaporation before the snow step and ends the snow step at once.
same() {
  if [ "${1##*.}" = stat ]; then cmp -s <(tail -n +3 "$1") <(tail -n +3 "$2"); else cmp -s "$1" "$2"; fi
}
compare() {
  local n_same=0 n_differ=0 a b
  for f in "$@"; do
    for a in out/"$f"*; do
      [ -f "$a" ] || continue
      b=out_topmodel/${a#out/}
      [ -f "$b" ] || continue
      if same "$a" "$b"; then n_same=$((n_same + 1)); else n_differ=$((n_differ + 1)); echo "differs: $b"; fi
    done
  done
  echo "$n_same $n_differ"
}
read -r wsame wdiffer < <(compare temperature precipitation air_humidity wind_speed global_radiation \
                                  sunshine_duration radiation_correction | tail -n 1)
read -r ssame sdiffer < <(compare snow melt | tail -n 1)
echo "weather and radiation outputs: $wsame the same in both runs, $wdiffer different"
echo "snow outputs: $ssame the same, $sdiffer different (snow evaporation comes first in this build)"
/usr/bin/python3 show_topmodel.py
[ "$wdiffer" -eq 0 ]
