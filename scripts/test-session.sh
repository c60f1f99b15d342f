#!/usr/bin/env bash
# Runs inside the private D-Bus session that test.sh opens: starts an unlocked keyring with a
# throw-away home, then the CTest suite of each flavour. CTest's summary of the Release run is last.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A throw-away password creates and unlocks the login keyring of this session only; its prompter
# cannot show on a headless machine, so the noise it prints goes to a log.
eval "$(printf 'orvella-test' | gnome-keyring-daemon --unlock --components=secrets 2>"$scratch/keyring.log")"
export GNOME_KEYRING_CONTROL

jobs=$(nproc)
# Qt and the system libraries keep some one-time allocations until exit; our own code is checked
# for errors, undefined behaviour and use-after-free.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) =="
ctest --test-dir "$top/build/asan" --output-on-failure -j "$jobs" || status=1
echo "== Release build =="
ctest --test-dir "$top/build/release" --output-on-failure -j "$jobs" || status=1
exit $status
