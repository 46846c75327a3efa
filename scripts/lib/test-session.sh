# Gives the tests a private desktop session: temporary HOME and XDG folders, a D-Bus session bus
# with an unlocked GNOME Keyring (the real Secret Service) and an Xvfb display. Nothing the tests do
# touches the user's own files, keyring or screen. Sourced by scripts/test.

QUILLFEN_SESSION_PIDS=()

quillfen_session_stop() {
    local pid
    for pid in "${QUILLFEN_SESSION_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "${QUILLFEN_SESSION_DIR:-}" ] && [ -d "$QUILLFEN_SESSION_DIR" ]; then
        rm -rf "$QUILLFEN_SESSION_DIR"
    fi
}

quillfen_session_start() {
    QUILLFEN_SESSION_DIR="$(mktemp -d /tmp/quillfen-test.XXXXXX)"
    trap quillfen_session_stop EXIT

    # ccache keeps its cache in the real home; the tests get their own.
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quillfen-ccache}"
    export HOME="$QUILLFEN_SESSION_DIR/home"
    export XDG_CONFIG_HOME="$HOME/.config"
    export XDG_CACHE_HOME="$HOME/.cache"
    export XDG_DATA_HOME="$HOME/.local/share"
    export XDG_RUNTIME_DIR="$QUILLFEN_SESSION_DIR/runtime"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY SESSION_MANAGER

    local out
    out="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
        --address="unix:path=$XDG_RUNTIME_DIR/bus")"
    export DBUS_SESSION_BUS_ADDRESS="$(echo "$out" | sed -n 1p)"
    QUILLFEN_SESSION_PIDS+=("$(echo "$out" | sed -n 2p)")

    # A password on stdin creates the "login" keyring, unlocked, as the default collection
    # (an empty one leaves no usable collection).
    local keyring_env
    keyring_env="$(printf '%s' 'quillfen-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
    local line
    while IFS= read -r line; do
        case "$line" in
        GNOME_KEYRING_CONTROL=*) export "$line" ;;
        GNOME_KEYRING_PID=*) QUILLFEN_SESSION_PIDS+=("${line#GNOME_KEYRING_PID=}") ;;
        esac
    done <<<"$keyring_env"
    # The daemon owns org.freedesktop.secrets once it is ready.
    local i
    for i in $(seq 1 50); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
            break
        fi
        sleep 0.1
    done
    # Some keyring pids are not printed when the daemon re-parents; find it by its control dir.
    pgrep -f "gnome-keyring-daemon" | while read -r p; do
        if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -q "^XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR$"; then
            echo "$p"
        fi
    done >"$QUILLFEN_SESSION_DIR/keyring.pids" || true
    while read -r p; do QUILLFEN_SESSION_PIDS+=("$p"); done <"$QUILLFEN_SESSION_DIR/keyring.pids"

    local displayfile="$QUILLFEN_SESSION_DIR/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
    QUILLFEN_SESSION_PIDS+=("$!")
    for i in $(seq 1 100); do
        [ -s "$displayfile" ] && break
        sleep 0.1
    done
    if [ ! -s "$displayfile" ]; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=":$(tr -d '[:space:]' <"$displayfile")"
    export QT_QPA_PLATFORM=xcb
    export QTWEBENGINE_DISABLE_SANDBOX=1
    export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
    echo "Test session: DISPLAY=$DISPLAY, bus $DBUS_SESSION_BUS_ADDRESS, home $HOME"
}
