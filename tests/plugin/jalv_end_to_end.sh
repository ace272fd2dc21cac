#!/usr/bin/env bash
# End-to-end test of the LV2 plug-in in Debian's jalv on a JACK dummy server: jalv finds the bundle
# and loads the plug-in, its audio ports appear and connect, and a bass line played into them comes
# back processed (complete, finite, not silent).
#   jalv_end_to_end.sh <jalv> <folder holding the .lv2 bundle> <probe> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens (jack-session.sh).
set -uo pipefail
jalv=$1 lv2_folder=$2 probe=$3 artefacts=$4
uri=https://heronswake.com/amps/marigold-bass
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../support/jack-session.sh"
export LV2_PATH="$lv2_folder"

write_tiny_device "$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass/Devices"

start_jack mb_lv2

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
