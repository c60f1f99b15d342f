#!/usr/bin/env bash
# Installs what is missing, builds the Release, the sanitizer and the fuzzing flavours, runs each
# fuzz target for a minute, drives the app under a private X server through the accessibility
# interface, then runs every test headless inside a private D-Bus session with an unlocked
# gnome-keyring. CTest's summary of the Release run ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh asan
scripts/build.sh release
status=0
echo "== Fuzz targets =="
scripts/fuzz.sh "${ORVELLA_FUZZ_SECONDS:-60}" || status=1
echo "== End to end on a real X server (artefacts in build/e2e) =="
for run in session mouse locked; do
  dbus-run-session -- tests/e2e/run.sh build/release/orvella build/e2e "$run" || status=1
done
dbus-run-session -- scripts/test-session.sh || status=1
exit $status
