#!/usr/bin/env bash
# Turns grids of the Luxembourg example into PNG maps (GDAL only).
#
#   bash show.sh                 maps of the terrain inputs and of every
#                                period grid in out/ (*.sum, *.mit, *.max,
#                                *.asc); first soil_temperature.py makes the
#                                monthly soil temperature and frost depth
#   bash show.sh GRID [GRID...]  maps of the named grids
#
# The colour ramp comes from the grid's name: elevation, subbasins and
# regions, precipitation, temperature, snow and melt, evapotranspiration,
# global radiation, soil water, runoff components, soil temperature, frost depth
# (colours/*.txt, the gdaldem color-relief format: value red green blue).
# Each map is written next to its grid as GRID.png, eight pixels per cell.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

ramp_for() {
  case "$(basename "$1")" in
    dem*|elevation*) echo "colours/elevation.txt" ;;
    zones*|regions*|river_links*|landuse*) echo "colours/codes.txt -nearest_color_entry" ;;
    precip*|rain*|throughfall*) echo "colours/precipitation.txt" ;;
    temp*|soil_temp*) echo "colours/temperature.txt" ;;
    frost_depth*) echo "colours/frost_depth.txt" ;;
    snow_evap*) echo "colours/evaporation.txt" ;;
    snow*|melt*|swe*) echo "colours/snow.txt" ;;
    pet*|etp*|etr*|evap*|interception*) echo "colours/evaporation.txt" ;;
    global_rad*|radiation*) echo "colours/radiation.txt" ;;
    soil_water*) echo "colours/soil_water.txt" ;;
    directflow*|interflow*|baseflow*) echo "colours/runoff.txt" ;;
    *) echo "" ;;
  esac
}

all=0
if [ $# -eq 0 ]; then
  all=1
  set -- dem.asc zones.asc regions.asc
  if compgen -G "out/tsoi_*.024" >/dev/null; then
    /usr/bin/python3 soil_temperature.py out >/dev/null
  fi
  if [ -d out ]; then
    for f in out/*.sum out/*.mit out/*.max out/*.asc; do
      [ -f "$f" ] && set -- "$@" "$f"
    done
  fi
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for grid in "$@"; do
  read -r -a ramp <<< "$(ramp_for "$grid")"
  if [ ${#ramp[@]} -eq 0 ]; then
    echo "no colour ramp for $grid (name it after its quantity), skipped" >&2
    continue
  fi
  gdaldem color-relief -q -alpha "${ramp[@]:1}" "$grid" "${ramp[0]}" "$tmp/map.tif"
  gdal_translate -q -of PNG -outsize 800% 800% -r nearest "$tmp/map.tif" "$grid.png"
  rm -f "$grid.png.aux.xml"
  echo "$grid.png"
done

# The routed hydrographs and the lake volume (python3-matplotlib).
if [ $all -eq 1 ] && [ -f out/Q_routed.stat ]; then
  /usr/bin/python3 plot_hydrograph.py
fi
# The runoff components of the soil run (python3-matplotlib).
if [ $all -eq 1 ] && [ -f out/QD.stat ]; then
  /usr/bin/python3 plot_runoff.py
fi
