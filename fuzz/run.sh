#!/usr/bin/env bash
# Runs every fuzz target of an instrumented build one after the other:
#   fuzz/run.sh <build-dir> <seconds per target>
# Each target grows its own corpus in <build-dir>/fuzz-corpus/<target>, seeded
# from fuzz/corpus/<target> (which it never writes), and logs to
# <build-dir>/fuzz-logs/<target>.log. Prints per target the executions, the
# corpus size and whether anything was found; exits with 1 when something was.
# A build whose programs run under an emulator names it in TEXTURE_EMULATOR.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
seconds=$2
targets=$(sed -n 's/^set(TEXTURE_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake)
history=$build/fuzz-history.tsv
found_any=0
emulator=()
[ -n "${TEXTURE_EMULATOR:-}" ] && emulator=("$TEXTURE_EMULATOR")

printf '%-12s %12s %16s %14s  %s\n' target executions "corpus (files)" "all runs" result
for target in $targets; do
  corpus=$build/fuzz-corpus/$target
  artifacts=$build/fuzz-artifacts/$target
  log=$build/fuzz-logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # One process, one worker: the machine is shared.
  inputs=("$corpus" "$PWD/fuzz/corpus/$target")
  timeout=10
  if [ ${#emulator[@]} -gt 0 ]; then
    # A 32-bit program under the emulator cannot list a folder with the
    # plain readdir that libFuzzer calls (the host's 64-bit directory
    # offsets do not fit it): the fuzzer is handed the files by name, and
    # still writes what it finds into the corpus folder.
    seeds=$build/fuzz-logs/$target.seeds
    find "$corpus" "$PWD/fuzz/corpus/$target" -type f | paste -sd, - >"$seeds"
    inputs=(-seed_inputs=@"$seeds" "$corpus")
    # No timer signal either: qemu-i386 keeps one thread-pointer slot for
    # all threads, and the main thread, back from a signal handler, takes
    # the last thread's and can no longer join it.
    timeout=0
  fi
  "${emulator[@]}" "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${inputs[@]}" >"$log" 2>&1
  status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  executions=${executions:-0}
  files=$(find "$corpus" -type f | wc -l)
  printf '%s\t%s\t%s\n' "$(date +%FT%T)" "$target" "$executions" >>"$history"
  total=$(awk -F'\t' -v t="$target" '$2 == t { s += $3 } END { print s + 0 }' "$history")
  crashes=$(find "$artifacts" -type f | sort)
  if [ $status -ne 0 ] || [ -n "$crashes" ]; then
    found_any=1
    result="FOUND (exit $status): ${crashes:-see $log}"
  else
    result="nothing found"
  fi
  printf '%-12s %12s %16s %14s  %s\n' "$target" "$executions" "$files" "$total" "$result"
done
exit $found_any
