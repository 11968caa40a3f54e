# Sourced by .ci/run and the tools it calls: `phase NAME command...` runs the
# command and notes its wall and processor time (user + sys of everything it
# started) in $TARNU_PHASE_LOG; `phase_table` prints the notes, and
# `phase_log_remove` removes them once they are printed.
: "${TARNU_PHASE_LOG:=$(mktemp)}"
export TARNU_PHASE_LOG

# "<seconds since the epoch> <user + sys seconds of the finished children>".
# `times` must run in this shell: in a subshell it counts only the subshell's children.
_phase_clock() {
  times >"$TARNU_PHASE_LOG.times"
  awk -v now="$(date +%s.%N)" 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%s %.2f\n", now, u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$TARNU_PHASE_LOG.times" >"$TARNU_PHASE_LOG.$1"
}

phase() {
  # Names of its own: bash's locals are seen by the command it runs, which may set `name`.
  local _phase_name=$1 _phase_status=0
  shift
  _phase_clock before
  "$@" || _phase_status=$?
  _phase_clock after
  awk -v n="$_phase_name" 'NR == FNR { w = $1; c = $2; next } { printf "%s\t%.1f\t%.1f\n", n, $1 - w, $2 - c }' \
    "$TARNU_PHASE_LOG.before" "$TARNU_PHASE_LOG.after" >>"$TARNU_PHASE_LOG"
  return $_phase_status
}

phase_table() {
  awk -F '\t' 'function mmss(t) { return sprintf("%d:%02d", int(t / 60), int(t) % 60) }
    BEGIN { printf "%-30s %8s %16s\n", "phase", "wall", "cpu (user+sys)" }
    { printf "%-30s %8s %16s\n", $1, mmss($2), mmss($3); w += $2; c += $3 }
    END { printf "%-30s %8s %16s\n", "total", mmss(w), mmss(c) }' "$TARNU_PHASE_LOG"
}

phase_log_remove() {
  rm -f -- "$TARNU_PHASE_LOG" "$TARNU_PHASE_LOG.times" "$TARNU_PHASE_LOG.before" "$TARNU_PHASE_LOG.after"
}
