#!/usr/bin/env bash
# The console application with the test face on a JACK dummy server under Xvfb: the probe hears
# its output, a screenshot of the window is kept, and SIGINT quits it through the normal path.
#   live.sh <application> <probe> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens (jack-session.sh).
set -uo pipefail
app=$1 probe=$2 artefacts=$3
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../../support/jack-session.sh"

start_jack mb_console

folder="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass"
settings="$folder/standalone.settings"
mkdir -p "$folder"
write_jack_setup "$settings"

cat >"$tmp/inner.sh" <<INNER
#!/usr/bin/env bash
$(declare -f start_app quit_app)
start_app "$app" "$tmp/app.log" "$tmp/inner.pid"
ok=0
"$probe" --client JUCEJack --latency 63 --wav "$artefacts/console-live-output.wav" >"$tmp/probe.log" 2>&1
sleep 1
import -window root "$artefacts/console-live.png" >"$tmp/import.log" 2>&1 || ok=2
quit_app \$pid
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
