#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for a number of seconds, at most $FUZZ_JOBS targets
# at once (default: the number of processors), each on its own working corpus seeded from the
# folders the build lists. A crash, a violated property, a leak or a time-out fails the run with
# the target's name and the file that shows it.
#   fuzz/run-fuzzers.sh <build dir> <seconds> [target...]
set -uo pipefail
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-runs"
jobs=${FUZZ_JOBS:-$(nproc)}
mkdir -p "$work"

# The options of one target: bigger inputs for the decoder, the form dictionary for the forms.
options_for() {
  local options=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1)
  case "$1" in
    decoder) options=(-timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1) ;;
    reply) options=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1) ;;
  esac
  case "$1" in
    form_*) options+=(-dict="$here/form.dict") ;;
    *) options+=(-dict="$here/mime.dict") ;;
  esac
  echo "${options[@]}"
}

# With FUZZ_KEEP_GOING=1 a target that stops at a finding starts again on its corpus for the
# rest of its time, so that one known finding does not end the run of everything behind it;
# every finding stays in its artifacts folder and the target still fails.
run_one() {
  local target=$1 seeds=$2
  local corpus="$work/corpus/$target" artifacts="$work/artifacts/$target/"
  local log="$work/$target.log" status=0 left=$seconds start=$SECONDS
  mkdir -p "$corpus" "$artifacts"
  : >"$log"
  while [ "$left" -gt 0 ]; do
    # shellcheck disable=SC2046,SC2086
    if "$build/bin/fuzz_$target" $(options_for "$target") -max_total_time="$left" \
      -artifact_prefix="$artifacts" "$corpus" $seeds >>"$log" 2>&1; then
      break
    fi
    status=1
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] || break
    left=$((seconds - (SECONDS - start)))
  done
  return $status
}

mapfile -t entries < "$build/fuzz-targets.txt"
pids=()
names=()
for entry in "${entries[@]}"; do
  read -r target seeds <<<"$entry"
  if [ $# -gt 0 ] && [[ ! " $* " == *" $target "* ]]; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$target" "$seeds" &
  pids+=($!)
  names+=("$target")
done

# Runs and executions per second of a target, over all of its starts.
stats_of() {
  grep -aE 'stat::number_of_executed_units' "$work/$1.log" |
    awk -v seconds="$seconds" '{runs += $2; n++}
      END {printf "runs %d, executions per second %d, starts %d", runs, runs / seconds, n}'
}

failed=0
for i in "${!pids[@]}"; do
  target=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$target: ok ($(stats_of "$target"))"
  else
    failed=1
    finding=$(ls -t "$work/artifacts/$target/" 2>/dev/null | head -1)
    echo "fuzz_$target: FINDING $work/artifacts/$target/$finding (log: $work/$target.log;" \
      "$(stats_of "$target"))"
    grep -E 'property violated|ERROR: (Address|Leak|Undefined)|SUMMARY|detail' \
      "$work/$target.log" | sort | uniq -c | sort -rn | head -6 | sed 's/^/    /'
  fi
done
exit $failed
