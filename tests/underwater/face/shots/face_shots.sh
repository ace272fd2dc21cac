#!/usr/bin/env bash
# The product face in the real application, under Xvfb (1920 x 1080) on a JACK dummy server, as a
# new user sees it after installing the factory folder: a screenshot at the first size with the
# input quiet, one while the probe plays into the input (the input meter must move), and one at
# full screen (F11). The screenshots stay in the artefact folder.
#   face_shots.sh <application> <probe> <xkey> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens (jack-session.sh).
set -uo pipefail
app=$1 probe=$2 xkey=$3 artefacts=$4
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../../../support/jack-session.sh"

start_jack mb_face

"$root/scripts/install-factory" || fail "the factory folder did not install"
folder="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass"
mkdir -p "$folder"
write_jack_setup "$folder/standalone.settings"

cat >"$tmp/inner.sh" <<INNER
#!/usr/bin/env bash
"$app" >"$tmp/app.log" 2>&1 &
pid=\$!
echo \$pid >"$tmp/inner.pid"
sleep 5
xwininfo -root -tree >"$tmp/windows.txt"
import -window root "$artefacts/face-first-size.png" || exit 2
"$probe" --client JUCEJack --seconds 6 >"$tmp/probe.log" 2>&1 &
probe=\$!
sleep 3
import -window root "$artefacts/face-playing.png" || exit 2
wait \$probe
# F11 toggles full screen, without a click on the window first. A loaded machine can take seconds
# over the change, so each press gets ten seconds to show it before the next (at most three).
"$xkey" move 960 540 || exit 5
full() { xwininfo -root -tree | grep 'Marigold Bass' | grep -qE ' 19[0-9][0-9]x10[0-9][0-9]\+'; }
for _ in 1 2 3; do
  "$xkey" key F11 || exit 5
  for _ in \$(seq 20); do sleep 0.5; full && break; done
  full && break
done
sleep 1
import -window root "$artefacts/face-full-screen.png" || exit 2
kill -INT \$pid
for _ in \$(seq 200); do kill -0 \$pid 2>/dev/null || break; sleep 0.05; done
kill -0 \$pid 2>/dev/null && exit 3
wait \$pid || exit 4
exit 0
INNER
chmod +x "$tmp/inner.sh"
"$(dirname "${BASH_SOURCE[0]}")/../../../support/with-display" -s "-screen 0 1920x1080x24" "$tmp/inner.sh" &
xvfb_pid=$!
pids+=($xvfb_pid)
wait "$xvfb_pid"
case $? in
  0) ;;
  2) fail "no screenshot" ;;
  3) fail "the application did not quit on SIGINT" ;;
  4) fail "the application exited with an error" ;;
  5) fail "no key could be sent" ;;
  *) fail "the virtual display failed" ;;
esac

# The window and the editor in it: the editor fills the window's width at the bottom.
geometry=$(grep 'Marigold Bass' "$tmp/windows.txt" | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1)
[ -n "$geometry" ] || fail "no window of the application"
read -r ww wh wx wy <<<"$(echo "$geometry" | tr 'x+' '  ')"
awk -v w="$ww" 'BEGIN { exit !(w >= 960) }' || fail "the window is narrower than the face's least width ($geometry)"
# The input meter's design place (109, 783.5, 10, 80) on the screen.
meter=$(awk -v ww="$ww" -v wh="$wh" -v wx="$wx" -v wy="$wy" 'BEGIN {
  s = ww / 1672; eh = 941 * s; ey = wy + wh - eh;
  printf "%dx%d+%d+%d", 10 * s + 1, 80 * s + 1, wx + 109 * s, ey + 783.5 * s }')
convert "$artefacts/face-first-size.png" -crop "$meter" +repage "$tmp/meter-quiet.png" || fail "no meter crop"
convert "$artefacts/face-playing.png" -crop "$meter" +repage "$tmp/meter-playing.png" || fail "no meter crop"
changed=$(compare -metric AE -fuzz 8% "$tmp/meter-quiet.png" "$tmp/meter-playing.png" null: 2>&1 | cut -d' ' -f1)
echo "input meter: $changed pixels changed while the probe played"
# The audio's dropouts while the scene runs: printed for the record, not checked.
grep -h 'probe: xruns' "$tmp/probe.log" || true
awk -v n="$changed" 'BEGIN { exit !(n + 0 > 4) }' || fail "the input meter did not move while the probe played"

# The face is drawn (not blank) at both sizes, and full screen fills the screen.
for shot in face-first-size face-full-screen; do
  spread=$(identify -format '%[fx:standard_deviation]' "$artefacts/$shot.png" 2>/dev/null || echo 0)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "$shot is blank"
done
corner=$(convert "$artefacts/face-full-screen.png" -crop 200x100+0+980 +repage -format '%[fx:mean]' info:)
awk -v m="$corner" 'BEGIN { exit !(m > 0.03) }' || fail "full screen does not reach the screen's lower left"
echo "screenshots: $artefacts/face-first-size.png $artefacts/face-playing.png $artefacts/face-full-screen.png"
echo "PASS"
