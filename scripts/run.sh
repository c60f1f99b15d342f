#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts Orvella.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
exec build/release/orvella "$@"
