#!/usr/bin/env bash
# Fuzzes each target of fuzz/ for a bounded time with the libFuzzer programs
# of a -DKORVANTE_FUZZ=ON build, starting from the kept corpus.
#
#   fuzz/run.sh [--build DIR] [--time SECONDS] [--parallel N] [--workers N]
#               [--keep] [TARGET...]
#
#   --build DIR     the fuzz build (default build-fuzz)
#   --time S        seconds per target (default 30)
#   --parallel N    targets fuzzed at once (default 2)
#   --workers N     libFuzzer processes per target (default 1)
#   --keep          replace fuzz/corpus/<target> by the smallest set that
#                   covers it and what the run found (seed-* files stay)
#
# Each target works on a copy of fuzz/corpus/<target> under DIR/fuzz-work;
# an input that fails is written to DIR/fuzz-work/<target>/artifacts/ and
# the script ends non-zero. Keep such an input in fuzz/regressions/<target>/
# once the fault is fixed: the normal test run replays it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build="$root/build-fuzz"
seconds=30
parallel=2
workers=1
keep=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --time) seconds=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ "${#targets[@]}" -eq 0 ]; then
  for src in "$here"/fuzz_*.cc; do
    name=$(basename "$src" .cc)
    name=${name#fuzz_}
    [ "$name" = support ] || targets+=("$name")
  done
fi

work="$build/fuzz-work"
mkdir -p "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

fuzz_one() {
  local name=$1 program="$build/fuzz/fuzz_$1" dir="$work/$1"
  if [ ! -x "$program" ]; then
    echo "run.sh: $program is missing (build with -DKORVANTE_FUZZ=ON)" >&2
    return 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$here/corpus/$name"/* "$dir/corpus/" 2>/dev/null || true
  local status=0
  local jobs=()
  [ "$workers" -gt 1 ] && jobs=(-jobs="$workers" -workers="$workers")
  (cd "$dir" && "$program" "$dir/corpus" -dict="$here/korvante.dict" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "${jobs[@]}" \
      >"$dir/log" 2>&1) || status=$?
  # With -jobs the workers write fuzz-<n>.log; their statistics are summed.
  local execs rate
  execs=$(cat "$dir/log" "$dir"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}')
  rate=$(( execs / (seconds > 0 ? seconds : 1) ))
  if [ "$status" -ne 0 ] || ls "$dir/artifacts"/* >/dev/null 2>&1; then
    echo "FAIL  $name: exit $status, inputs kept in $dir/artifacts/ (log $dir/log)"
    return 1
  fi
  if [ "$keep" = 1 ]; then
    # The kept corpus becomes the smallest set that covers what the old one
    # and this run's did; the seeds always stay.
    rm -rf "$dir/merged"
    mkdir -p "$dir/merged"
    if "$program" -merge=1 "$dir/merged" "$here/corpus/$name" "$dir/corpus" >"$dir/merge.log" 2>&1; then
      cp "$here/corpus/$name"/seed-* "$dir/merged/" 2>/dev/null || true
      rm -rf "$here/corpus/$name"
      cp -r "$dir/merged" "$here/corpus/$name"
    fi
  fi
  echo "ok    $name: ${seconds}s, $execs runs, about $rate runs/s"
}

status=0
running=0
results="$work/results"
: >"$results"
for name in "${targets[@]}"; do
  (fuzz_one "$name" >>"$results") || true &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
sort "$results"
grep -q '^FAIL' "$results" && status=1
exit "$status"
