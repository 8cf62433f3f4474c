# Sourced by the bench scripts that run the shared harness's peers: where the harness, its
# corpus and its peer programs are. HERE is the folder of the script that sources this file.
# shellcheck shell=bash
HERE="$(cd "$(dirname "$0")" && pwd)"
S="$HERE/../../shared/bench"
C="${KVBENCH_DIR:-/tmp/kvbench}/corpus"
B="${KVBENCH_DIR:-/tmp/kvbench}/build"
