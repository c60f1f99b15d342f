#!/usr/bin/env bash
# Runs the built app under a private X server with the accessibility bus, a throw-away home and
# keyring, and the loopback fake provider; drive.py then uses it as a user would.
# run.sh <app-binary> <artifacts-folder> session|locked|dump [rows...]
# Call it inside its own D-Bus session: dbus-run-session -- tests/e2e/run.sh ...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "$1")
artifacts=$(realpath -m "$2")
mode=$3
shift 3
mkdir -p "$artifacts"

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
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x860x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
dbus-update-activation-environment DISPLAY HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

eval "$(printf 'orvella-e2e' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL
if [ "$mode" = locked ]; then
  # Something stored, then the login keyring locked: reading asks for its password, and nobody
  # answers the prompt.
  printf 'sk-locked' | secret-tool store --label=probe user openAIKey server Orvella type plaintext
  /usr/bin/python3 - <<'PY'
import dbus
service = dbus.SessionBus().get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
dbus.Interface(service, "org.freedesktop.Secret.Service").Lock(
    [dbus.ObjectPath("/org/freedesktop/secrets/collection/login")])
PY
fi

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
# The accessibility bus is up once its launcher holds its name (asked without starting another).
for _ in $(seq 300); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done

# The fake provider and a services.json beside a copy of the binary that points every host at it.
/usr/bin/python3 "$here/fakeopenai.py" "$scratch/port" "$scratch/requests.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$scratch/port" ] && break; sleep 0.1; done
host="http://127.0.0.1:$(cat "$scratch/port")"
mkdir -p "$scratch/bin"
cp "$binary" "$scratch/bin/orvella"
cat >"$scratch/bin/services.json" <<JSON
{"openAIHost": "$host", "openRouterHost": "$host", "anthropicHost": "$host",
 "togetherHost": "$host", "falQueueHost": "$host"}
JSON

unset QT_QPA_PLATFORM
export E2E_REQUESTS="$scratch/requests.log"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$scratch/bin/orvella" >"$artifacts/app-$mode.log" 2>&1 &
app=$!
pids+=($app)
status=0
/usr/bin/python3 "$here/drive.py" "$mode" "$artifacts" "$@" || status=1
kill -0 "$app" 2>/dev/null || { echo "the app is gone (it crashed or quit)"; status=1; }
exit $status
