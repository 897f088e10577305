# Stage timing for the CI and test scripts: `stage NAME command...` runs the
# command, says how long it took, and adds the line to $TVN_STAGE_LOG when the
# caller keeps one (.ci/run does, and prints them all at the end).
# Sourced, not run.
stage() {
  local name="$1"
  shift
  local start end status=0
  start=$(date +%s.%N)
  echo "== ${name}"
  "$@" || status=$?
  end=$(date +%s.%N)
  local line
  line=$(awk -v s="$start" -v e="$end" -v n="$name" -v st="$status" \
    'BEGIN { printf "%-34s %7.1f s%s", n, e - s, (st == 0 ? "" : "  (failed, exit " st ")") }')
  echo "== stage: ${line}"
  if [ -n "${TVN_STAGE_LOG:-}" ]; then echo "$line" >>"$TVN_STAGE_LOG"; fi
  return $status
}
