#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with warnings as errors, and runs every test. Exit status
# non-zero on any failure.
#   DORVALEX_BUILD_DIR  build folder (default build)
#   DORVALEX_SANITIZE   e.g. address,undefined or thread
# Extra arguments go to ctest (e.g. -L threaded).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
dorvalex_install_deps test
dir=${DORVALEX_BUILD_DIR:-build}
dorvalex_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVALEX_WERROR=ON \
    -DBUILD_TESTING=ON -DDORVALEX_SANITIZE="${DORVALEX_SANITIZE:-}"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@"
