#!/usr/bin/env bash
# End-to-end test of the LV2 plug-in in Debian's jalv on a JACK dummy server: jalv finds the bundle
# and loads the plug-in, its audio ports appear and connect, and a bass line played into them comes
# back processed (complete, finite, not silent).
#   jalv_end_to_end.sh <jalv> <folder holding the .lv2 bundle> <probe> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens.
set -uo pipefail
jalv=$1 lv2_folder=$2 probe=$3 artefacts=$4
uri=https://heronswake.com/amps/marigold-bass
mkdir -p "$artefacts"

tmp=$(mktemp -d)
pids=()
# Clients first, the server last, each given time to quit: a server killed outright leaves its
# entry in JACK's shared registry, and a full registry refuses every later server.
cleanup() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP
fail() { echo "FAIL: $*" >&2; for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done; exit 1; }

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_DATA_DIRS="$tmp/usr-share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_DATA_DIRS" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export JACK_DEFAULT_SERVER="mb_lv2_$$_$RANDOM" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
export LV2_PATH="$lv2_folder"
unset UNDERWATER_ART_DIR

# A device of one tiny capture: without a device the amp stage plays nothing.
device="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass/Devices/Tiny Bass"
mkdir -p "$device"
echo '{"format":"zephyrrig","rig_id":"tiny-bass","name":"Tiny Bass","chain":[{"kind":"nam","files":[{"file":"a.nam"}]}]}' \
  >"$device/rig.json"
echo '{"version":"0.5.4","architecture":"Linear","config":{"receptive_field":3,"bias":false},"weights":[0.9,0.2,-0.1],"sample_rate":48000}' \
  >"$device/a.nam"

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
jack_lsp >/dev/null 2>&1 || fail "the JACK server did not start"

# jalv's console reads commands from its standard input: a pipe held open keeps it running.
mkfifo "$tmp/commands"
sleep 60 >"$tmp/commands" &
pids+=($!)
"$jalv" -n mb_lv2 "$uri" <"$tmp/commands" >"$tmp/jalv.log" 2>&1 &
pids+=($!)
jalv_pid=$!

for _ in $(seq 200); do jack_lsp 2>/dev/null | grep -q '^mb_lv2:audio_out_2$' && break; sleep 0.05; done
jack_lsp >"$tmp/ports.txt" 2>&1
for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
  grep -q "^mb_lv2:$port\$" "$tmp/ports.txt" || fail "jalv shows no port $port (is the plug-in loaded?)"
done

# The plug-in loads its capture in the background; the probe waits for the ports, then plays.
sleep 1
"$probe" --client mb_lv2 --inputs audio_in_ --outputs audio_out_ --latency 63 --seconds 2 \
  --wav "$artefacts/jalv-output.wav" >"$tmp/probe.log" 2>&1
cat "$tmp/probe.log"
grep -q 'probe: output 2 rms' "$tmp/probe.log" || fail "the probe did not measure both outputs"
if grep -E 'FAIL (the recording did not complete|non-finite output|silent output)' "$tmp/probe.log"; then
  fail "the probe's checks failed"
fi
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ended during the run"
jack_lsp -c >"$tmp/connections.txt" 2>&1
echo "PASS: jalv loaded the LV2, its ports connected and audio passed"
