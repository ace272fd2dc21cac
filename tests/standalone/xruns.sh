#!/usr/bin/env bash
# Counts the application's xruns on a real-time JACK dummy server: for each period (default 32, 64
# and 128 frames at 48 kHz) it starts the server, the application with the factory devices, and the
# probe playing a bass line through it for S seconds, and prints the xruns the server reported.
# A measurement, not a test: nothing is asserted and CI does not run it.
#   xruns.sh <build-dir> [seconds (60)] [periods ("32 64 128")]
# Needs root or an rtprio limit for the FIFO threads: the server at priority 10, its clients at 5.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
periods=${3:-"32 64 128"}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
app=$(find "$build" -type f -name MarigoldBass -perm -u+x | head -1)
probe="$build/tests/standalone/mb_jack_probe"
[ -x "$app" ] && [ -x "$probe" ] || { echo "build MarigoldBass and mb_jack_probe in $build first" >&2; exit 2; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  sleep 0.3
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_DATA_DIRS="$tmp/usr-share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_DATA_DIRS" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
"$root/scripts/install-factory" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 2; }
folder="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass"
mkdir -p "$folder"

echo "load: $(uptime)"
for period in $periods; do
  export JACK_DEFAULT_SERVER="mb_xruns_$$_$period"
  cat >"$folder/standalone.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="$period"/>
  </VALUE>
</PROPERTIES>
XML
  jackd -R -P 10 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" >"$tmp/jackd-$period.log" 2>&1 &
  jack=$!
  pids+=($jack)
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
  env -u DISPLAY -u WAYLAND_DISPLAY "$app" >"$tmp/app-$period.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  # The devices load in the background; the count starts when the probe plays.
  sleep 3
  result=$("$probe" --client JUCEJack --seconds "$seconds" 2>&1 | grep 'probe: xruns')
  echo "period $period: ${result:-the probe did not run (see below)}"
  [ -n "$result" ] || tail -5 "$tmp/app-$period.log" "$tmp/jackd-$period.log"
  kill -TERM "$app_pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  kill -TERM "$jack" 2>/dev/null
  wait "$jack" 2>/dev/null
done
