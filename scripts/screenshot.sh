#!/usr/bin/env bash
# Starts Orvella under a private X server and saves PNG screenshots of the window in light mode,
# in dark mode and on the settings screen: screenshot.sh [output-folder] (default: build/screenshots).
# Runs with a throw-away home, settings and keyring, so nothing of the user's is read or changed.
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build/screenshots}")
cd "$(dirname "$0")/.."
top=$(pwd)
mkdir -p "$out"

scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target orvella >/dev/null
app="$top/build/release/orvella"

if [ -z "${ORVELLA_SCREENSHOT_SESSION:-}" ]; then
  # A private D-Bus session for the keychain the settings screen reads.
  exec env ORVELLA_SCREENSHOT_SESSION=1 dbus-run-session -- "$top/scripts/screenshot.sh" "$out"
fi

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Orvella" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'orvella-shot' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL

# A free display number for the X server.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1200x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
unset QT_QPA_PLATFORM

# Starts the app with the given appearance setting and waits until its window is drawn.
start_app() {
  printf '[General]\nisDarkMode=%s\n' "$1" >"$XDG_CONFIG_HOME/Orvella/Orvella.conf"
  "$app" >"$scratch/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  window=$(xdotool search --sync --onlyvisible --pid "$app_pid" | head -n 1)
  sleep 1.5
}

stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}

shoot() {
  import -window root "$out/$1"
  echo "saved $out/$1"
}

start_app false
shoot orvella-light.png
# With no window manager to give it, the window takes the focus itself; the sidebar holds it and
# typing a row's title selects that row.
xdotool windowfocus --sync "$window"
xdotool type --window "$window" --delay 40 Settings
sleep 1
shoot orvella-settings.png
stop_app

start_app true
shoot orvella-dark.png
stop_app
