#!/usr/bin/env bash
# Runs a fuzz target for a bounded time from its seed corpus.
# Usage: run_fuzzer.sh <fuzzer> <seed corpus dir> <work dir> [libFuzzer options...]
# FUZZ_SECONDS sets the time (default 60). New inputs go to <work dir>/corpus.
# The fuzzer runs inside <work dir>/logs, so the fuzz-N.log files of -jobs land
# there. Both are started afresh on every run, unless the folder is, holds or
# lies inside the seed corpus or an extra corpus given: such a folder is never
# emptied, and the run adds to it (resuming from <work dir>/corpus as the seeds
# keeps its inputs and adds the new ones).
# Crashing, leaking, hanging and out-of-memory inputs are kept in
# <work dir>/artifacts, which no run empties: a later run adds to them.
# Relative paths, in the arguments and in option values such as -dict=, are
# taken from the folder the script starts in.
set -euo pipefail
if (($# < 3)) || [[ -z "$1" || -z "$2" || -z "$3" ]]; then
  echo "usage: run_fuzzer.sh <fuzzer> <seed corpus dir> <work dir> [libFuzzer options...]" >&2
  exit 2
fi

# An absolute spelling of a path given relative to the current folder.
absolute() {
  case "$1" in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
  esac
}

fuzzer="$(absolute "$1")"
seeds="$(absolute "$2")"
work="$(absolute "$3")"
shift 3

# A path with its links resolved, ending in "/" (parts that do not exist yet
# are taken as they stand).
canonical() {
  local path
  path="$(realpath -m -- "$1")"
  printf '%s/' "${path%/}"
}

# The corpora the run reads: no folder of the work folder that is, holds or
# lies inside one of them is emptied.
corpora=("$seeds")

# The fuzzer starts in the logs folder, so relative paths are handed on
# absolute: the artifact options' values, any other option value that names an
# existing file or folder here (a number never does), and extra corpora.
options=()
for arg in "$@"; do
  if [[ "$arg" == -*=* ]]; then
    name="${arg%%=*}"
    value="${arg#*=}"
    if [[ -n "$value" && "$value" != /* ]] &&
       [[ "$name" == -artifact_prefix || "$name" == -exact_artifact_path ||
          (-e "$value" && ! "$value" =~ ^[0-9]+$) ]]; then
      arg="$name=$(absolute "$value")"
    fi
  elif [[ "$arg" != -* && -e "$arg" ]]; then
    arg="$(absolute "$arg")"
    corpora+=("$arg")
  fi
  options+=("$arg")
done

# Empties a folder of the work folder, unless it overlaps a corpus.
start_afresh() {
  local folder corpus
  folder="$(canonical "$1")"
  for corpus in "${corpora[@]}"; do
    corpus="$(canonical "$corpus")"
    if [[ "$folder" == "$corpus"* || "$corpus" == "$folder"* ]]; then
      echo "run_fuzzer.sh: $1 is kept: it overlaps the corpus $corpus" >&2
      return 0
    fi
  done
  rm -rf -- "$1"
}
start_afresh "$work/corpus"
start_afresh "$work/logs"
mkdir -p "$work/corpus" "$work/logs" "$work/artifacts"
# Resuming, the seeds are the new inputs' corpus itself: read once.
read_too=("$seeds")
[[ "$(canonical "$seeds")" == "$(canonical "$work/corpus")" ]] && read_too=()
cd "$work/logs"
exec "$fuzzer" \
  -max_total_time="${FUZZ_SECONDS:-60}" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=16384 \
  -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1 \
  "${options[@]}" \
  "$work/corpus" "${read_too[@]}"
