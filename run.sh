#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the window program into build/ and starts it:
#   ./run.sh [FOLDER [COPY]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
    [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset);" \
        "sort without one with 'build/dorvalex-cli FOLDER'" \
        "or 'QT_QPA_PLATFORM=offscreen ./run.sh FOLDER'." >&2
    exit 1
fi
(
    cd "$here"
    source scripts/deps.sh
    dorvalex_install_deps
    DORVALEX_TARGET=dorvalex dorvalex_build build -DBUILD_TESTING=OFF
)
exec "$here/build/dorvalex" "$@"
