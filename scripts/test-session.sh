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

# A PulseAudio server of this session whose default microphone hears a 440 Hz tone, for the tests
# that record. The tone plays into a null sink, which runs on the clock like a sound card, and the
# sink's monitor is remapped as a source so it is listed as a microphone. A loopback keeps listening
# to the monitor with a short latency: otherwise the null sink renders its sound in blocks of two
# seconds while nobody listens, and a microphone opened then waits that long for its first sample,
# which no sound card does. (PulseAudio's sine source module hands out its samples so unevenly that
# GStreamer's capture starves for seconds.) The defaults are set before the tone is loaded: a
# stream that chose no sink follows the default sink when it changes, and the tone would move into
# the speaker, leaving the microphone with digital silence. Should no server come up, or its
# microphone hear no tone, those tests skip and say why. The tests that kill or restart a server
# start a private one of the same make (tests/support/audiofixtures.cpp).
start_audio() {
  local dir="$scratch/pulse"
  mkdir -p "$dir"
  cat >"$dir/session.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=test_room rate=44100 channels=2
load-module module-remap-source source_name=test_microphone master=test_room.monitor
load-module module-null-sink sink_name=test_speaker
load-module module-loopback source=test_room.monitor sink=test_speaker latency_msec=10
set-default-source test_microphone
set-default-sink test_speaker
load-module module-sine sink=test_room frequency=440
EOF
  # -n: none of the machine's own configuration; as root it warns and runs all the same.
  pulseaudio -n --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 \
    --disable-shm=yes -F "$dir/session.pa" --log-target=file:"$dir/pulseaudio.log" &
  local server=$!
  export PULSE_SERVER="unix:$dir/native"
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "PulseAudio did not start; the recording tests will skip. Its log:"
    cat "$dir/pulseaudio.log" || true
    unset PULSE_SERVER
    return 0
  fi
  # The first block the null sink renders is still a long one: wait for it to pass. Then the
  # microphone must hear the tone: a tenth of a second of it peaks far above 1000, silence at 0.
  timeout 10 parec --latency-msec=10 2>/dev/null | head -c 3528 >/dev/null || true
  local peak
  peak=$(timeout 10 parec --latency-msec=10 --format=s16le --channels=1 --raw 2>/dev/null |
    head -c 8820 | od -An -v -td2 -w2 |
    awk '{ v = $1 < 0 ? -$1 : $1; if (v > p) p = v } END { print p + 0 }') || true
  if [ "${peak:-0}" -lt 1000 ]; then
    echo "The test microphone hears no tone (peak ${peak:-0}); the recording tests will skip."
    pactl list short sink-inputs || true
    kill "$server" 2>/dev/null || true
    unset PULSE_SERVER
    return 0
  fi
  echo "PulseAudio is up with a microphone that hears a 440 Hz tone (peak $peak)."
}
start_audio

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
