#!/usr/bin/env bash
# End-to-end test of the application on a JACK dummy server: once headless (quit by SIGTERM),
# once with its window under Xvfb (quit by SIGINT); both quits must save like a normal quit.
#   end_to_end.sh <application> <probe> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens (jack-session.sh).
set -uo pipefail
app=$1 probe=$2 artefacts=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../support/jack-session.sh"

start_jack mb_e2e

folder="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass"
settings="$folder/standalone.settings"
mkdir -p "$folder"
write_tiny_device "$folder/Devices"
# Input unmuted, and the JACK device chosen explicitly so that "audioSetup" is written back.
write_jack_setup "$settings"

# The processor's chain changes the sound (compressor, octave, cabinet, reverb ...) and delays it by
# its reported latency (the output limiter's 63 samples at 48 kHz), so the output is checked for
# being complete, finite and not silent; the probe's likeness and delay figures are printed only.
latency=${MB_E2E_LATENCY:-63}

stop_app() { # pid, log: SIGTERM, then wait up to 10 s for a normal exit
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || fail "the application was not running at SIGTERM"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && fail "the application did not quit on SIGTERM"
  wait "$pid"
}

check_settings() { # run name
  grep -q 'name="filterState" val="[^"]' "$settings" || fail "$1: no filterState in standalone.settings"
  grep -q '<DEVICESETUP deviceType="JACK"' "$settings" || fail "$1: no JACK device setup in standalone.settings"
  grep -q 'name="inputOf system" val="1"' "$settings" || fail "$1: no remembered input choice"
  grep -q 'name="shouldMuteInput" val="0"' "$settings" || fail "$1: the mute setting was not kept"
}

echo "== headless run"
env -u DISPLAY -u WAYLAND_DISPLAY "$app" >"$tmp/app1.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
"$probe" --client JUCEJack --latency "$latency" --wav "$artefacts/headless-output.wav" >"$tmp/probe1.log" 2>&1
cat "$tmp/probe1.log"
check_probe headless "$tmp/probe1.log"
stop_app "$app_pid" || fail "headless: the application exited with an error"
check_settings headless
cp "$settings" "$artefacts/standalone.settings.after-headless"
state1=$(grep -o 'name="filterState" val="[^"]*"' "$settings")

echo "== windowed run under Xvfb"
cat >"$tmp/inner.sh" <<INNER
#!/usr/bin/env bash
"$app" >"$tmp/app2.log" 2>&1 &
pid=\$!
echo \$pid >"$tmp/inner.pid"
ok=0
"$probe" --client JUCEJack --latency "$latency" --wav "$artefacts/window-output.wav" >"$tmp/probe2.log" 2>&1
sleep 0.5
import -window root "$artefacts/standalone-window.png" >"$tmp/import.log" 2>&1 || ok=2
$(declare -f quit_app)
quit_app \$pid
exit \$ok
INNER
chmod +x "$tmp/inner.sh"
run_windowed "-screen 0 1280x800x24" "$tmp/inner.sh"
cat "$tmp/probe2.log"
check_probe window "$tmp/probe2.log"
check_settings window
grep -q 'name="windowX" val="' "$settings" || fail "window: no window position saved"
state2=$(grep -o 'name="filterState" val="[^"]*"' "$settings")
[ "$state1" = "$state2" ] || fail "the second start did not restore the plug-in state"
cp "$settings" "$artefacts/standalone.settings.after-window"

# The screenshot must show a drawn window, not an empty screen.
spread=$(identify -format '%[fx:standard_deviation]' "$artefacts/standalone-window.png" 2>/dev/null || echo 0)
awk -v s="$spread" 'BEGIN { exit !(s > 0.01) }' || fail "the screenshot is blank"
echo "screenshot: $artefacts/standalone-window.png"

echo "== first start of a new user: only the factory folder, installed as scripts/run installs it"
# No user device and no saved state; the input stays unmuted on JACK (a new user unmutes it once).
rm -rf "$folder"
mkdir -p "$folder"
write_jack_setup "$settings"
"$root/scripts/install-factory" || fail "the factory folder did not install"
[ -f "$XDG_DATA_HOME/Heron's Wake/Amps/Marigold Bass/Factory/sets/MarigoldBass.txt" ] || fail "no set list installed"
env -u DISPLAY -u WAYLAND_DISPLAY "$app" >"$tmp/app3.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
# The factory captures build in the background at start: a longer phrase, so that a busy machine's
# slower build still leaves seconds of sound to measure.
"$probe" --client JUCEJack --latency "$latency" --seconds 6 --wav "$artefacts/first-start-output.wav" >"$tmp/probe3.log" 2>&1
cat "$tmp/probe3.log"
check_probe "first start" "$tmp/probe3.log"
stop_app "$app_pid" || fail "first start: the application exited with an error"
echo "PASS"
