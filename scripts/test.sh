#!/usr/bin/env bash
# Installs what is missing, builds the Release, the sanitizer and the fuzzing flavours, runs each
# fuzz target for a minute, then every test headless inside a private D-Bus session with an
# unlocked gnome-keyring. CTest's summary of the Release run ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh asan
scripts/build.sh release
status=0
echo "== Fuzz targets =="
scripts/fuzz.sh "${ORVELLA_FUZZ_SECONDS:-60}" || status=1
dbus-run-session -- scripts/test-session.sh || status=1
exit $status
