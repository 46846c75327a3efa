# Shared by the scripts: installs the Debian packages Quillfen needs (only those missing) and
# builds the project in build/ (or $QUILLFEN_BUILD_DIR).
set -euo pipefail

QUILLFEN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
QUILLFEN_BUILD_DIR="${QUILLFEN_BUILD_DIR:-$QUILLFEN_ROOT/build}"

QUILLFEN_PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache clang-format clang-tidy python3
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-websockets-dev qt6-webengine-dev
    qt6-httpserver-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-image-formats-plugins qt6-qpa-plugins libqt6svg6 libgl-dev libxcb1-dev
    libxkbcommon-dev libsecret-1-dev libsecret-tools libfontconfig-dev libicu-dev gnome-keyring dbus dbus-x11
    xvfb xauth x11-utils imagemagick xdotool openbox xcompmgr libxcb-shape0-dev libxcb-xfixes0-dev
    libwayland-dev libwayland-bin wayland-protocols sway xwayland grim qt6-wayland x11-xserver-utils mutter
    appstream desktop-file-utils dpkg-dev file fonts-noto-color-emoji
    libprotobuf-dev protobuf-compiler ngircd nodejs
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libsodium-dev libqt6sql6-sqlite libqt6sql6-psql postgresql
)

# quillfen_install_dependencies [PACKAGE...]: the packages above and the given ones, when missing.
quillfen_install_dependencies() {
    local missing=()
    local pkg
    # Node.js from other sources brings its own npm (and conflicts with Debian's npm package).
    if ! command -v npm >/dev/null; then
        set -- "$@" npm
    fi
    for pkg in "${QUILLFEN_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # ngircd's and postgresql's packages would start system-wide daemons (where an init system lets
    # them; postgresql's also creates a cluster "main"); the tests run their own instances.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The official real-time JavaScript client and its WebSocket library for the interoperability test,
# installed from the committed lock file (integrity-checked, no install scripts) into the build folder.
quillfen_install_node_packages() {
    local source="$QUILLFEN_ROOT/tests/centrifuge/interop"
    local target="$QUILLFEN_BUILD_DIR/node-interop"
    if [ -d "$target/node_modules" ] && cmp -s "$source/package-lock.json" "$target/package-lock.json"; then
        return 0
    fi
    echo "Installing the npm packages of the interoperability test into $target"
    rm -rf "$target"
    mkdir -p "$target"
    cp "$source/package.json" "$source/package-lock.json" "$target/"
    (cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
}

# Sets up ccache (when installed) for the builds of every script.
quillfen_use_ccache() {
    QUILLFEN_LAUNCHER=()
    if command -v ccache >/dev/null; then
        # Keep the compiler cache outside the checkout so clean clones still hit it.
        export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quillfen-ccache}"
        # Paths relative to the checkout, so every clone shares the cache entries.
        export CCACHE_BASEDIR="$QUILLFEN_ROOT"
        export CCACHE_NOHASHDIR=1
        QUILLFEN_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
}

# quillfen_build WERROR [TARGET...]: configures $QUILLFEN_BUILD_DIR and builds the given targets, or
# everything. scripts/run and scripts/test both build with warnings as errors: any change of a
# compile flag would make the second of them rebuild every object. Extra cache settings for a
# separate build folder (sanitizers) come in QUILLFEN_CMAKE_ARGS.
quillfen_build() {
    local werror="${1:-ON}"
    shift || true
    quillfen_use_ccache
    local settings=(-DQUILLFEN_WERROR="$werror" ${QUILLFEN_CMAKE_ARGS[@]+"${QUILLFEN_CMAKE_ARGS[@]}"})
    if [ ! -f "$QUILLFEN_BUILD_DIR/CMakeCache.txt" ]; then
        cmake -S "$QUILLFEN_ROOT" -B "$QUILLFEN_BUILD_DIR" -G Ninja \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
            "${QUILLFEN_LAUNCHER[@]}" "${settings[@]}"
    else
        cmake "$QUILLFEN_BUILD_DIR" "${settings[@]}" >/dev/null
    fi
    local targets=()
    local target
    for target in "$@"; do
        targets+=(--target "$target")
    done
    cmake --build "$QUILLFEN_BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
}
