#!/usr/bin/env bash
# Installs what is missing, builds the Release and the sanitizer flavours and runs every test
# headless, inside a private D-Bus session with an unlocked gnome-keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh asan
scripts/build.sh release
exec dbus-run-session -- scripts/test-session.sh
