#!/usr/bin/env bash
# Turns the grids and tables of the Luxembourg example into PNG pictures
# (python3-matplotlib, python3-gdal).
#
#   bash show.sh                 maps of the terrain inputs and of every
#                                period grid in out/ (*.sum, *.mit, *.max,
#                                *.asc), six-month panels, the hydrographs and
#                                the runoff components; first
#                                soil_temperature.py makes the monthly soil
#                                temperature and frost depth, gw_depth.py the
#                                monthly mean depth to the water table; the
#                                monthly QDSU of silting-up on the arable
#                                land (qdsu_YYYYMM.sum) is among them
#   bash show.sh GRID [GRID...]  maps of the named grids
#   bash show.sh summer          the irrigated cells and the irrigation sum
#                                of the summer run (run_summer.ctl)
#
# show_topmodel.py draws the saturated area and the runoff components of the
# TOPMODEL run (out_topmodel/). draw_maps.py draws every map in one process: a title with quantity, period
# and unit, a colour bar, a ramp for the quantity shared by its months, and
# <quantity>_months.png. Each map is written next to its grid as GRID.png.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

if [ "${1:-}" = summer ]; then
  exec /usr/bin/python3 draw_maps.py irrigation_codes.asc out_summer/irrigation_soil.sum
fi
if [ $# -gt 0 ]; then
  exec /usr/bin/python3 draw_maps.py "$@"
fi
if compgen -G "out/tsoi_*.024" >/dev/null; then
  /usr/bin/python3 soil_temperature.py out >/dev/null
fi
# The depth to the water table from the monthly mean heads of the groundwater model.
if compgen -G "out/gw_head_1_*.mit" >/dev/null; then
  /usr/bin/python3 gw_depth.py out >/dev/null
fi
# The monthly maximum flow velocity of surface routing from its velocity stacks of every step.
if compgen -G "out/sr_v_*.[0-9][0-9][0-9]*" >/dev/null; then
  /usr/bin/python3 flow_velocity.py out >/dev/null
fi
/usr/bin/python3 draw_maps.py
# The routed hydrographs at the gauges and the lake volume.
if [ -f out/Q_routed.stat ]; then
  /usr/bin/python3 plot_hydrograph.py
fi
# The runoff components of the soil columns above the gauges.
if [ -f out/QD.stat ]; then
  /usr/bin/python3 plot_runoff.py
fi
# The TOPMODEL run (run_topmodel.ctl): saturated area and runoff components.
if [ -f out_topmodel/QD.stat ]; then
  /usr/bin/python3 show_topmodel.py
fi
# Surface routing's total runoff against the soil model's own.
if [ -f out/QGSR.stat ] && [ -f out/Qg.stat ]; then
  /usr/bin/python3 plot_surface_routing.py
fi
