#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exit status non-zero on any failure.
#   DORVALEX_BUILD_DIR  build folder (default build)
#   DORVALEX_SANITIZE   e.g. address,undefined or thread
# Extra arguments go to ctest (e.g. -L threaded).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
dorvalex_install_deps
dir=${DORVALEX_BUILD_DIR:-build}
dorvalex_build "$dir" -DDORVALEX_SANITIZE="${DORVALEX_SANITIZE:-}"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@"
