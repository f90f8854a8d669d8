# Installs the Debian packages the project needs, skipping those already there.
# Sourced by run.sh and test.sh.
dorvalex_install_deps() {
    local wanted=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
                  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core desktop-file-utils
                  nlohmann-json3-dev)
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

# Configures and builds into $1 (default build/) with the given extra CMake arguments.
dorvalex_build() {
    local dir=${1:-build}
    shift || true
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}
