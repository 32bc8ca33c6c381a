#!/usr/bin/env bash
# Runs the workflow on the bundled example pair with the small test
# configuration (2 measures x 2 replicates, 300 generations, 2 cores) in a
# temporary directory, redoes one run with the same seed (with the same and
# with one thread), asks Snakemake what a changed configuration would redo,
# dry-runs the Slurm profile, then checks it all with check_results.py.
#
#     workflow/tests/check_example.sh [KORVEX]
#
# KORVEX (argument or environment) is the program, build/korvex by default.
# The temporary directory is removed afterwards unless KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/../.."

config=workflow/tests/config.example.yaml
korvex=${1:-${KORVEX:-build/korvex}}
case $korvex in
  */*)
    if [ ! -x "$korvex" ]; then
      echo "check_example: no program at $korvex (build it first, see README.md)" >&2
      exit 1
    fi
    korvex=$(cd "$(dirname "$korvex")" && pwd)/$(basename "$korvex") ;;
esac

if ! version=$("$korvex" --version 2>&1) || [[ $version != korvex\ * ]]; then
  echo "check_example: $korvex --version did not print 'korvex <version>' (got: ${version:-nothing});" >&2
  echo "check_example: the workflow needs a korvex with --version, --seed, --truth, --time-limit and --estimate-memory" >&2
  exit 1
fi
command -v snakemake >/dev/null || { echo "check_example: snakemake is not installed" >&2; exit 1; }
# The interpreter Snakemake runs on has its matplotlib and yaml; use it for
# the checker too.
py=$(head -n 1 "$(command -v snakemake)" | sed -n 's/^#! *//p' | cut -d ' ' -f 1)
[ -x "${py:-}" ] || py=python3
if command -v sbatch >/dev/null 2>&1; then
  echo "check_example: note: sbatch is on PATH; the Slurm dry run does not call it"
fi

top=$(mktemp -d)
if [ "${KEEP:-0}" = 1 ]; then
  echo "check_example: keeping $top"
else
  trap 'rm -rf "$top"' EXIT
fi
mkdir -p "$top/logs"
echo "check_example: $version at $korvex, $(snakemake --version) (snakemake), work in $top"

# Each step's output goes to a log; a failing step shows its tail.
step() {
  local name=$1
  shift
  if ! "$@" >"$top/logs/$name.log" 2>&1; then
    echo "check_example: step $name failed: $*" >&2
    tail -n 40 "$top/logs/$name.log" >&2
    exit 1
  fi
}
# Every Snakemake call works in a directory of its own under $top (its
# .snakemake/ included), with the results under it. Targets and options come
# first: --configfile and --config take every word after them.
smk() {
  local dir=$1
  shift
  snakemake "$@" -s workflow/Snakefile --directory "$top/$dir" --configfile "$config" \
    --config "korvex=$korvex" "results=$top/$dir/results"
}
# A dry run of the main directory with one configuration value changed.
smk_changed() {
  snakemake -n -s workflow/Snakefile --directory "$top/main" --configfile "$config" \
    --config "korvex=$korvex" "results=$top/main/results" "$1"
}
# A stand-in for korvex: its --help lists the options in $STUB_OPTIONS and
# it estimates a run at a MiB per word of its command line, so that dry runs
# of options the program may not have yet show what the jobs would run and
# that they ask for the estimate of all of it.
mkdir -p "$top/stub"
printf '%s\n' '#!/bin/sh' 'for a in "$@"; do' '  case $a in' \
  '    --help) for o in $STUB_OPTIONS; do printf "  %s\n\tstand-in\n" "$o"; done; exit 0 ;;' \
  '    --estimate-memory) echo "estimated memory: $# MiB"; exit 0 ;;' '  esac' 'done' 'exit 1' \
  >"$top/stub/korvex"
chmod +x "$top/stub/korvex"
stub_options="--seed --patience --tolerance --time-limit --progress --truth --estimate-memory
  --signatures --init --polish --polish-every --anneal --anneal-moves --chains --align-clocks
  --time-shift --format --format-G --format-H --window --columns --anchors --help --version"
smk_options() {
  STUB_OPTIONS=$1 snakemake -n -p --cores 64 -s workflow/Snakefile --directory "$top/options" \
    --configfile workflow/tests/config.options.yaml \
    --config "korvex=$top/stub/korvex" "results=$top/options/results" "${@:2}"
}

start=$SECONDS
step main smk main --cores 2
redone=$("$py" workflow/tests/check_results.py --redone "$config")
step again smk again "$top/again/results/runs/${redone}_final_alignment.txt" --cores 2
step one-thread smk one-thread "$top/one-thread/results/runs/${redone}_final_alignment.txt" --cores 1
step dry-unchanged smk main -n
step dry-more-replicates smk_changed replicates=3
step dry-time-limit smk_changed time_limit=61
step dry-threads smk_changed threads=1
# A dry run counts one core unless told more, and gives no job more
# threads than cores; submitted jobs have no such cap.
step slurm-dry-run smk slurm --profile workflow/profiles/slurm -n -p --cores 64
step options-dry-run smk_options "$stub_options"
if smk_options "${stub_options/--anchors/}" >"$top/logs/unknown-option.log" 2>&1; then
  echo "check_example: a program without --anchors was not refused" >&2
  exit 1
fi
if smk_options "$stub_options" "variants=[{name: clocks, align_clocks: true}]" \
  >"$top/logs/clock-conflict.log" 2>&1; then
  echo "check_example: a time shift with clocks to align was not refused" >&2
  exit 1
fi
echo "check_example: workflow steps took $((SECONDS - start)) s"

"$py" workflow/tests/check_results.py "$top" "$config"
