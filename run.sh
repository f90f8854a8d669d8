#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: ./run.sh [FOLDER [COPY]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(
    cd "$here"
    source scripts/deps.sh
    dorvalex_install_deps
    dorvalex_build build
)
if [ ! -x "$here/build/dorvalex" ]; then
    echo "The window program is not built yet." >&2
    exit 1
fi
exec "$here/build/dorvalex" "$@"
