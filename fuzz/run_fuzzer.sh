#!/usr/bin/env bash
# Runs a fuzz target for a bounded time from its seed corpus.
# Usage: run_fuzzer.sh <fuzzer> <seed corpus dir> <work dir> [libFuzzer options...]
# FUZZ_SECONDS sets the time (default 60). New inputs go to the work dir, never
# into the seed corpus; a crashing input is kept in <work dir>/artifacts.
set -euo pipefail
fuzzer="$1"
seeds="$2"
work="$3"
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" \
  -max_total_time="${FUZZ_SECONDS:-60}" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=16384 \
  -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1 \
  "$@" \
  "$work/corpus" "$seeds"
