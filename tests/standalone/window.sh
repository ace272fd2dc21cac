#!/usr/bin/env bash
# The standalone window as a player uses it: the real application under Xvfb (1920 x 1080) on a
# JACK dummy server, driven through the X server as a user's mouse and keys drive it.
#  - The input menu (a right click on the input meter) shows the grid of the device's inputs, a row
#    with its meter for each; a tone into input 2 alone is not heard until IN 2 is clicked there,
#    then it is.
#  - Another application's window that takes the keyboard while a menu of ours is open keeps it:
#    the key typed next goes to it, and the face does not take the keyboard back.
#  - "<< none >>" chosen for the output, then for the input, in the audio settings: the strip says
#    nothing is heard, then that none is chosen, and the choice stands after the dialog closes (no
#    retry opens a device again).
# The screenshots stay in the artefact folder.
#   window.sh <application> <probe> <xkey> <other window> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens (jack-session.sh).
set -uo pipefail
app=$1 probe=$2 xkey=$3 other=$4 artefacts=$5
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../support/jack-session.sh"

start_jack mb_window
install_product_home
folder="$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass"

cat >"$tmp/inner.sh" <<INNER
#!/usr/bin/env bash
$(declare -f start_app quit_app face_origin)
start_app "$app" "$tmp/app.log" "$tmp/inner.pid"
sleep 6
xwininfo -root -tree >"$tmp/windows.txt"
# The window, and the stage's top-left and width on the screen (as the face's screenshot test finds them).
read -r wx wy <<<"\$(grep 'Marigold Bass' "$tmp/windows.txt" | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1 | awk -F'[x+]' '{ print \$3, \$4 }')"
read -r ew ex ey <<<"\$(face_origin "$tmp/windows.txt")"
[ -n "\$ew" ] && [ -n "\$wx" ] || exit 6
echo "\$ew \$ex \$ey" >"$tmp/editor.txt"
at() { awk -v x="\$1" -v y="\$2" -v w="\$ew" -v ex="\$ex" -v ey="\$ey" 'BEGIN { s = w / 1672; printf "%d %d", ex + x * s, ey + y * s }'; }

# The input grid. A tone into input 2 alone first: input 1 is the one chosen at the first start.
"$probe" --client JUCEJack --into 2 --seconds 2 >"$tmp/probe-before.log" 2>&1
"$xkey" rclick \$(at 114 823) || exit 5
sleep 2
import -window root "$artefacts/input-grid.png" || exit 2
# The list is the menu's area in its own background colour (0xff111119); specks of that colour in
# the face are opened away.
grid=\$(convert "$artefacts/input-grid.png" -fill black +opaque '#111119' -fill white -opaque '#111119' -morphology Open Square:1 -format '%@' info:)
echo "\$grid" >"$tmp/grid.txt"
read -r gw gh gx gy <<<"\$(echo "\$grid" | awk -F'[x+]' '{ print \$1, \$2, \$3, \$4 }')"
[ "\${gh:-0}" -ge 48 ] || exit 7
# IN 2's cell: the rows start 38 pixels down, 28 each, the column of 156 centred.
"$xkey" click \$((gx + (gw - 156) / 2 + 78)) \$((gy + 38 + 28 + 14)) || exit 5
sleep 1
import -window root "$artefacts/input-grid-in2.png" || exit 2
"$xkey" key Escape
sleep 1
"$probe" --client JUCEJack --into 2 --seconds 3 >"$tmp/probe-after.log" 2>&1

# Another application takes the keyboard while our settings menu is open; a 3 typed then is its.
# A click on the panel first, so that the face has the keyboard when the menu opens.
"$xkey" click \$(at 1144 678) || exit 5
sleep 0.5
import -window root "$tmp/focus-before.png" || exit 2
"$xkey" rclick \$(at 1144 678) || exit 5
sleep 1.5
"$other" take 4 1480 60 >"$tmp/other.log" 2>&1 &
taker=\$!
sleep 2
"$xkey" type 3
sleep 0.5
import -window root "$artefacts/focus-other-window.png" || exit 2
wait \$taker

# "<< none >>" for the output, then the input, in the audio settings (Options, its first item).
"$xkey" click \$((wx + 38)) \$((wy + 13)) || exit 5
sleep 1.5
"$xkey" key Down; sleep 0.2; "$xkey" key Return
sleep 2
read -r dx dy <<<"\$(xwininfo -root -tree | grep '"Audio/MIDI Settings"' | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1 | awk -F'[x+]' '{ print \$3, \$4 }')"
[ -n "\$dx" ] || exit 8
"$xkey" click \$((dx + 293)) \$((dy + 105)) || exit 5
sleep 1; "$xkey" key Down; sleep 0.2; "$xkey" key Return
sleep 2
import -window root "$artefacts/none-output.png" || exit 2
"$xkey" click \$((dx + 293)) \$((dy + 134)) || exit 5
sleep 1; "$xkey" key Down; sleep 0.2; "$xkey" key Return
sleep 2
import -window root "$artefacts/none-chosen.png" || exit 2
"$xkey" key Escape
# The retry would come within its 3 s once the dialog is closed.
sleep 5
import -window root "$artefacts/none-stays.png" || exit 2
jack_lsp >"$tmp/ports-after-none.txt" 2>&1
quit_app \$pid
exit 0
INNER
chmod +x "$tmp/inner.sh"
"$(dirname "${BASH_SOURCE[0]}")/../support/with-display" -s "-screen 0 1920x1080x24" "$tmp/inner.sh" &
xvfb_pid=$!
pids+=($xvfb_pid)
wait "$xvfb_pid"
case $? in
  0) ;;
  2) fail "no screenshot" ;;
  3) fail "the application did not quit on SIGINT" ;;
  4) fail "the application exited with an error" ;;
  5) fail "no key could be sent" ;;
  6) fail "no editor in the window" ;;
  7) fail "no input list in the input menu (see $artefacts/input-grid.png)" ;;
  8) fail "the audio settings did not open" ;;
  *) fail "the virtual display failed" ;;
esac

rms() { grep -oE 'output [12] rms [0-9.]+' "$1" | awk '{ if ($4 > m) m = $4 } END { print m + 0 }'; }

echo "== the input grid"
read -r gw gh gx gy <<<"$(awk -F'[x+]' '{ print $1, $2, $3, $4 }' "$tmp/grid.txt")"
inputs=$(jack_lsp 2>/dev/null | grep -c '^system:capture_')
rows=$(( (gh - 48 + 14) / 28 ))
echo "input list $gw x $gh at $gx,$gy: $rows rows for the device's $inputs inputs"
[ "$rows" -eq "$inputs" ] || fail "the input list shows $rows rows, the device has $inputs inputs"
for ((row = 0; row < rows; row++)); do
  meter=$(convert "$artefacts/input-grid.png" -crop "156x28+$((gx + (gw - 156) / 2))+$((gy + 38 + 28 * row))" +repage \
            -fill black +opaque '#050509' -fill white -opaque '#050509' -format '%[fx:mean*w*h]' info:)
  awk -v n="$meter" 'BEGIN { exit !(n > 200) }' || fail "row $((row + 1)) of the input list has no meter"
done
# IN 2 chosen: its row is highlighted (0xff15151f) after the click, IN 1's no more.
shade() { convert "$1" -crop "1x1+$((gx + (gw - 156) / 2 + 30))+$((gy + 38 + 28 * $2 + 4))" -format '%[hex:p{0,0}]' info: | cut -c1-6; }
echo "row shades before the click: $(shade "$artefacts/input-grid.png" 0) $(shade "$artefacts/input-grid.png" 1); after: $(shade "$artefacts/input-grid-in2.png" 0) $(shade "$artefacts/input-grid-in2.png" 1)"
[ "$(shade "$artefacts/input-grid-in2.png" 1)" = "15151F" ] || fail "IN 2 is not shown chosen after its click"
before=$(rms "$tmp/probe-before.log") after=$(rms "$tmp/probe-after.log")
echo "a tone into input 2 alone: output rms $before before IN 2 was chosen, $after after"
awk -v r="$before" 'BEGIN { exit !(r < 0.001) }' || fail "input 2 was heard before it was chosen"
check_probe "input 2 chosen in the grid" "$tmp/probe-after.log"
grep -q 'name="inputOf system" val="2"' "$folder/standalone.settings" || fail "the choice of input 2 was not remembered"

echo "== the keyboard stays with the other application"
cat "$tmp/other.log"
grep -q '^typed 3$' "$tmp/other.log" || fail "the key typed into the other application did not reach it"
grep -q '^kept yes$' "$tmp/other.log" || fail "the application took the keyboard from the other one"
read -r ew ex ey <"$tmp/editor.txt"
lever=$(awk -v ew="$ew" -v ex="$ex" -v ey="$ey" 'BEGIN { s = ew / 1672; printf "%dx%d+%d+%d", 104 * s + 1, 122 * s + 1, ex + 188 * s, ey + 797 * s }')
convert "$tmp/focus-before.png" -crop "$lever" +repage "$tmp/lever-a.png" && convert "$artefacts/focus-other-window.png" -crop "$lever" +repage "$tmp/lever-b.png"
moved=$(compare -metric AE -fuzz 10% "$tmp/lever-a.png" "$tmp/lever-b.png" null: 2>&1 | cut -d' ' -f1)
awk -v n="$moved" 'BEGIN { exit !(n + 0 <= 20) }' || fail "the key typed into the other application moved the lever ($moved pixels)"

echo "== none chosen in the audio settings stands"
banner_shown "$artefacts/none-output.png" || fail "no strip while the device had no output"
banner_shown "$artefacts/none-chosen.png" || fail "no strip with none chosen"
banner_shown "$artefacts/none-stays.png" || fail "the strip went after the settings closed: a device was opened again"
grep -q '^JUCEJack:' "$tmp/ports-after-none.txt" && fail "a JACK client of the application is back after none was chosen"
echo "screenshots: $artefacts/input-grid.png $artefacts/input-grid-in2.png $artefacts/focus-other-window.png" \
  "$artefacts/none-output.png $artefacts/none-chosen.png $artefacts/none-stays.png"
echo "PASS"
