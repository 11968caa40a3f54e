#!/usr/bin/env bash
# Writes run_method6.ctl: run.ctl with surface water moved by water-surface
# heads (flowpath method 6) on the same grids, its outputs in out_method6/,
# among them the daily velocity stacks (flow_velocity.py maps their monthly
# maxima) and sr_velocity.max, the run's largest velocity across the northern
# face (level 1 of the stack, which the write code tracks), and the lake's
# table beside them (balance.py out_method6 reads it there).
#
#   bash make_method6.sh && mkdir -p out_method6 && ../../build/app/tarnuvzo64 run_method6.ctl
set -euo pipefail
cd "$(dirname "$0")"
sed -e '/^\[SurfaceRoutingModel\]/,/^\[/ s/^2 \{1,\}# method for flowpath-calculation.*/6      # method for flowpath-calculation: water-surface heads, iterated/' \
    -e '/^sr_velocity /{n;s/^[0-9]\{1,\} .*/205    # daily stacks at 24:00 and the run'"'"'s largest of level 1: sr_velocity.max/}' \
    -e 's#^\$set \$out = out/#$set $out = out_method6/#' run.ctl > run_method6.ctl
grep -q '^6 .*water-surface heads' run_method6.ctl
echo run_method6.ctl
