#!/usr/bin/env bash
# Configures and builds one flavour: build.sh release | asan | fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
targets=()
case "$flavour" in
  release) dir=build/release; args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build/asan; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_SANITIZE=ON -DORVELLA_BUILD_BENCH=OFF) ;;
  fuzz) dir=build/fuzz; targets=(--target fuzz_stream fuzz_replies fuzz_markdown fuzz_redaction)
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_FUZZ=ON -DORVELLA_BUILD_BENCH=OFF
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 release|asan|fuzz" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
