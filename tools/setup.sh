# Shared by ./run and ./check: installs the Debian packages that are missing, then configures
# and builds in build/ when anything changed. Quick when nothing did.

DORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DORVANE_BUILD="${DORVANE_BUILD:-$DORVANE_ROOT/build}"

# Build and test tools, Qt 6, GNU libmicrohttpd (the server's web view), dtl (the line
# comparison of program versions), the peers the
# tests talk to (pyserial's RFC 2217 client, a headless browser for the web page), and fonts
# metric-compatible with the ones the windows were laid out for.
DORVANE_PACKAGES=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    libmicrohttpd-dev
    libdtl-dev
    chromium
    python3 python3-serial
    fonts-liberation2
    dpkg-dev file
)

dorvane_setup() {
    local missing=()
    local p
    for p in "${DORVANE_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}" >&2
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        sudo apt-get update -qq >&2
        sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    else
        echo "These packages are missing; install them, then run this again:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# Extra configure arguments of the build folder (the sanitizer builds of ./check set them).
DORVANE_CMAKE_ARGS=("${DORVANE_CMAKE_ARGS[@]}")

dorvane_build() {
    if [ ! -f "$DORVANE_BUILD/build.ninja" ]; then
        cmake -S "$DORVANE_ROOT" -B "$DORVANE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            "${DORVANE_CMAKE_ARGS[@]}"
    fi
    cmake --build "$DORVANE_BUILD" --parallel 2
}
