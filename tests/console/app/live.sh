#!/usr/bin/env bash
# The console application with the test face on a JACK dummy server under Xvfb: the probe hears
# its output, a screenshot of the window is kept, and SIGINT quits it through the normal path.
#   live.sh <application> <probe> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens.
set -uo pipefail
app=$1 probe=$2 artefacts=$3
mkdir -p "$artefacts"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  sleep 0.3
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  if [ -f "$tmp/inner.pid" ]; then kill -KILL "$(cat "$tmp/inner.pid")" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP
fail() { echo "FAIL: $*" >&2; for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done; exit 1; }

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_DATA_DIRS="$tmp/usr-share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_DATA_DIRS" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export JACK_DEFAULT_SERVER="mb_console_$$_$RANDOM" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
jack_lsp >/dev/null 2>&1 || fail "the JACK server did not start"

folder="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass"
settings="$folder/standalone.settings"
mkdir -p "$folder"
cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
XML

cat >"$tmp/inner.sh" <<INNER
#!/usr/bin/env bash
"$app" >"$tmp/app.log" 2>&1 &
pid=\$!
echo \$pid >"$tmp/inner.pid"
ok=0
"$probe" --client JUCEJack --latency 63 --wav "$artefacts/console-live-output.wav" >"$tmp/probe.log" 2>&1
sleep 1
import -window root "$artefacts/console-live.png" >"$tmp/import.log" 2>&1 || ok=2
kill -INT \$pid
for _ in \$(seq 200); do kill -0 \$pid 2>/dev/null || break; sleep 0.05; done
kill -0 \$pid 2>/dev/null && exit 3
wait \$pid || exit 4
exit \$ok
INNER
chmod +x "$tmp/inner.sh"
"$(dirname "${BASH_SOURCE[0]}")/../../support/with-display" -s "-screen 0 1920x1080x24" "$tmp/inner.sh" &
xvfb_pid=$!
pids+=($xvfb_pid)
wait "$xvfb_pid"
rc=$?
[ -f "$tmp/probe.log" ] && cat "$tmp/probe.log"
case $rc in
  0) ;;
  2) fail "no screenshot" ;;
  3) fail "the application did not quit on SIGINT" ;;
  4) fail "the application exited with an error" ;;
  *) fail "the virtual display failed ($rc)" ;;
esac
grep -q 'probe: output 2 rms' "$tmp/probe.log" || fail "the probe did not measure both outputs"
if grep -E 'FAIL (the recording did not complete|non-finite output|silent output)' "$tmp/probe.log"; then
  fail "the probe's checks failed"
fi
grep -q 'name="filterState" val="[^"]' "$settings" || fail "no filterState saved on quit"

spread=$(identify -format '%[fx:standard_deviation]' "$artefacts/console-live.png" 2>/dev/null || echo 0)
awk -v s="$spread" 'BEGIN { exit !(s > 0.01) }' || fail "the screenshot is blank"
echo "screenshot: $artefacts/console-live.png"
