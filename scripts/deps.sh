#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages (Debian 12 or 13) that one use of the sources needs, skipping
# those already there:
#   scripts/deps.sh run       build and start the programs (what ./run.sh needs)
#   scripts/deps.sh test      also build and run every test (what ./test.sh needs)
#   scripts/deps.sh package   also build the Debian package with cpack -G DEB
# Why each package is needed: README, "Dependencies". run.sh and test.sh source this file for
# its functions.

dorvalex_packages() {
    local packages=(cmake ninja-build g++ qt6-base-dev qt6-svg-dev qt6-qpa-plugins
                    nlohmann-json3-dev libsqlite3-dev)
    case "${1:-run}" in
    run) ;;
    test)
        packages+=(libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core locales
                   desktop-file-utils appstream dpkg-dev file lintian man-db e2fsprogs
                   xvfb openbox libx11-dev libxtst-dev dbus-daemon
                   bindfs fusefat exfat-fuse dosfstools exfatprogs mount)
        ;;
    package) packages+=(dpkg-dev file) ;;
    *)
        echo "usage: scripts/deps.sh [run|test|package]" >&2
        return 2
        ;;
    esac
    printf '%s\n' "${packages[@]}"
}

dorvalex_install_deps() {
    local wanted missing=() pkg
    wanted=$(dorvalex_packages "$@") || return
    for pkg in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq || return
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# Configures and builds into $1 (default build/) with the given extra CMake arguments; the
# variable DORVALEX_TARGET, when set, builds only that target.
dorvalex_build() {
    local dir=${1:-build}
    shift || true
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)" ${DORVALEX_TARGET:+--target "$DORVALEX_TARGET"}
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    dorvalex_install_deps "$@"
fi
