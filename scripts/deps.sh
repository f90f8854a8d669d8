# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the project needs, skipping those already there.
# Sourced by run.sh and test.sh. Why each one is needed: README, "Dependencies".
dorvalex_install_deps() {
    local wanted=(cmake ninja-build g++ qt6-base-dev qt6-svg-dev qt6-qpa-plugins
                  nlohmann-json3-dev)
    if [ "${1:-}" = test ]; then
        wanted+=(libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
                 desktop-file-utils appstream dpkg-dev man-db)
    fi
    local missing=()
    local pkg
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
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
