#!/usr/bin/env bash
# CPU seconds (user + system) of each stage of a cold `make test`, as CI runs it: for each
# commit given, a fresh clone, an empty compile cache, fresh build trees and a fresh .venv
# (Debian packages already installed). Commits run one after the other, so that they meet the
# same machine; on a noisy one, give them alternately (A B A B). The compile part of a stage is
# the sum of its units' times from the trees' .ninja_log.
#   bench/build_cpu.sh [-j JOBS] [-k DIR] COMMIT...
# JOBS: ninja's, default its own choice; DIR keeps each run's stage logs and trees' .ninja_log
# (DIR/<n>-<commit>/), for a look at which units cost most.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
jobs="" keep=""
while [ $# -gt 1 ]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -k) keep=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [-j JOBS] [-k DIR] COMMIT..." >&2; exit 2; }
run=0
stages=(setup format-check test-cpp test-units test-asan test-portable test-python test-pip test-wheel)

for commit in "$@"; do
  work=$(mktemp -d "${TMPDIR:-/tmp}/vk-build-cpu.XXXXXX")
  git clone -q "$repo" "$work/src"
  git -C "$work/src" checkout -q "$commit"
  export CCACHE_DIR="$work/ccache" CI=true
  [ -z "$jobs" ] || export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
  echo "== $commit ($(git -C "$work/src" log -1 --format=%s | cut -c1-70))"
  total=0
  for stage in "${stages[@]}"; do
    # A commit from before a stage existed has none to measure.
    if ! make -C "$work/src" -n "$stage" >/dev/null 2>&1; then
      printf '   %-13s (no such stage at this commit)\n' "$stage"
      continue
    fi
    # -k: a failing stage (a flaky test) still lets the others be measured; time then writes
    # the exit status on a line of its own before the figures.
    /usr/bin/time -o "$work/time" -f "%U %S %e" make -C "$work/src" -k "$stage" \
      >"$work/$stage.log" 2>&1 || echo "   ($stage failed: $work/$stage.log)"
    read -r user sys wall < <(tail -n 1 "$work/time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    total=$(awk -v t="$total" -v c="$cpu" 'BEGIN { print t + c }')
    printf '   %-13s cpu %8.1f s   wall %7.1f s\n' "$stage" "$cpu" "$wall"
  done
  for tree in py cpp asan portable; do
    log="$work/src/build/$tree/.ninja_log"
    [ -f "$log" ] && awk -v t="$tree" 'NR > 1 { s += ($2 - $1) / 1000; n++ }
      END { printf "   compile of build/%-5s %4d units, %8.1f s\n", t, n, s }' "$log"
  done
  printf '   total         cpu %8.1f s\n' "$total"
  if [ -n "$keep" ]; then
    run=$((run + 1))
    out="$keep/$run-$commit"
    mkdir -p "$out"
    cp "$work"/*.log "$out"/
    for log in "$work"/src/build/*/.ninja_log; do
      cp "$log" "$out/$(basename "$(dirname "$log")").ninja_log"
    done
  fi
  rm -rf "$work"
done
