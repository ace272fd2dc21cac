#!/usr/bin/env bash
# The application started before its audio device: with JACK chosen and no server running, the
# window shows a banner that says why and offers the settings; a JACK server started later is
# joined within seconds (its output is heard) and the banner goes; a server that stops under the
# playing application brings the banner back ("the JACK server stopped"), and the server started
# again is joined; the setup it saves names the device. A saved setup that names none (JACK chosen while no server ran, as earlier versions
# saved it) still connects once the server is up.
#   no_device.sh <application> <probe> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens (jack-session.sh).
set -uo pipefail
app=$1 probe=$2 artefacts=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../support/jack-session.sh"

folder="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass"
settings="$folder/standalone.settings"
mkdir -p "$folder"
write_tiny_device "$folder/Devices"
write_jack_setup "$settings"
"$root/scripts/install-factory" || fail "the factory folder did not install"
# The server's name is fixed before it runs, so that the application looks for that one.
export JACK_DEFAULT_SERVER="mb_nodev_$$_$RANDOM" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
server() { jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 & echo $!; }

echo "== windowed start without a JACK server"
cat >"$tmp/inner.sh" <<INNER
#!/usr/bin/env bash
$(declare -f start_app quit_app)
start_app "$app" "$tmp/app.log" "$tmp/inner.pid"
sleep 6
import -window root "$artefacts/no-device-banner.png" >"$tmp/import.log" 2>&1 || exit 2
$(declare -f server)
jack=\$(server)
echo \$jack >"$tmp/jack.pid"
echo \$jack >>"$tmp/servers.pid"
for _ in \$(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
# Joined at the next try, a few seconds on; the probe waits for the application's ports.
"$probe" --client JUCEJack --latency 63 --wav "$artefacts/no-device-joined-output.wav" >"$tmp/probe.log" 2>&1
sleep 1
import -window root "$artefacts/no-device-joined.png" >>"$tmp/import.log" 2>&1 || exit 2
# The server stops under the playing application, then starts again: the strip names the stop, and
# the application joins the server that came back.
kill -TERM \$jack
for _ in \$(seq 100); do kill -0 \$jack 2>/dev/null || break; sleep 0.05; done
sleep 2
import -window root "$artefacts/jack-stopped.png" >>"$tmp/import.log" 2>&1 || exit 2
jack=\$(server)
echo \$jack >"$tmp/jack.pid"
echo \$jack >>"$tmp/servers.pid"
for _ in \$(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
started=\$(date +%s.%N)
"$probe" --client JUCEJack --latency 63 --wav "$artefacts/jack-rejoined-output.wav" >"$tmp/probe-rejoin.log" 2>&1
echo "rejoined and played after \$(awk -v a="\$started" -v b="\$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s (the probe's phrase included)" >>"$tmp/probe-rejoin.log"
sleep 1
import -window root "$artefacts/jack-rejoined.png" >>"$tmp/import.log" 2>&1 || exit 2
quit_app \$pid
exit 0
INNER
chmod +x "$tmp/inner.sh"
run_windowed "-screen 0 1920x1080x24" "$tmp/inner.sh"
cat "$tmp/probe.log"
banner_shown "$artefacts/no-device-banner.png" || fail "no banner while no audio device was open"
check_probe "the JACK server started later" "$tmp/probe.log"
banner_shown "$artefacts/no-device-joined.png" && fail "the banner stayed once the device was open"
banner_shown "$artefacts/jack-stopped.png" || fail "no banner after the JACK server stopped"
grep -q 'Audio device: the JACK server stopped' "$tmp/app.log" || fail "the application did not see the server stop"
cat "$tmp/probe-rejoin.log"
check_probe "the JACK server started again" "$tmp/probe-rejoin.log"
banner_shown "$artefacts/jack-rejoined.png" && fail "the banner stayed once the server was joined again"
grep -q 'audioOutputDeviceName="system"' "$settings" || fail "the saved setup does not name the device: $(grep DEVICESETUP "$settings")"
echo "screenshots: $artefacts/no-device-banner.png, $artefacts/no-device-joined.png, $artefacts/jack-stopped.png, $artefacts/jack-rejoined.png"

echo "== headless start with a saved setup that names no device, server up"
kill -TERM "$(cat "$tmp/jack.pid")" 2>/dev/null
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 || break; sleep 0.05; done
sed -i 's/audioOutputDeviceName="system"/audioOutputDeviceName=""/; s/audioInputDeviceName="system"/audioInputDeviceName=""/' "$settings"
grep -q 'audioOutputDeviceName=""' "$settings" || fail "could not write the empty setup"
export JACK_DEFAULT_SERVER="mb_nodev2_$$_$RANDOM"
pids+=("$(server)")
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
jack_lsp >/dev/null 2>&1 || fail "the second JACK server did not start"
env -u DISPLAY -u WAYLAND_DISPLAY "$app" >"$tmp/app2.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
"$probe" --client JUCEJack --latency 63 --wav "$artefacts/no-device-empty-setup-output.wav" >"$tmp/probe2.log" 2>&1
cat "$tmp/probe2.log"
check_probe "a saved setup naming no device" "$tmp/probe2.log"
echo "PASS"
