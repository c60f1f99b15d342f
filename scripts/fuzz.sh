#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds (default 60), all at
# once: fuzz.sh [seconds]. New inputs go to a scratch folder; the seed corpora in fuzz/corpus are
# only read. A crash leaves its input under build/fuzz/findings/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/build.sh fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
names=()
for target in fuzz_stream fuzz_replies fuzz_markdown fuzz_redaction; do
  mkdir -p "$scratch/$target"
  build/fuzz/fuzz/$target -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$scratch/$target" "fuzz/corpus/$target" >"$scratch/$target.log" 2>&1 &
  pids+=($!)
  names+=("$target")
done

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${names[$i]}: $(grep -a -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/${names[$i]}.log" | grep -o '[0-9]*$') runs, no finding"
  else
    status=1
    echo "${names[$i]}: FAILED"
    grep -av "^#\|^INFO" "$scratch/${names[$i]}.log" | tail -n 60
  fi
done
exit $status
