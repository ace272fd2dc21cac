#!/usr/bin/env bash
# The product face in the real application, under Xvfb (1920 x 1080) on a JACK dummy server, as a
# new user sees it after installing the factory folder: a screenshot at the first size with the
# input quiet, one while the probe plays into the input (the input meter must move), the strings
# switch's filter menu opened over the scene's surface (it must show), a preset saved under a long
# name through the PRESET legend's menu and prompt, the channel picked with a digit key after that
# menu and prompt (the keys must still reach the face), and one at full screen (F11). The
# screenshots, and crops of the PRESET legend and of the bottom corners, stay in the artefact
# folder.
#   face_shots.sh <application> <probe> <xkey> <artefact folder>
# Every process it starts is stopped again on exit, whatever happens (jack-session.sh).
set -uo pipefail
app=$1 probe=$2 xkey=$3 artefacts=$4
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../../../support/jack-session.sh"

start_jack mb_face

install_product_home

cat >"$tmp/inner.sh" <<INNER
#!/usr/bin/env bash
$(declare -f start_app quit_app face_origin)
start_app "$app" "$tmp/app.log" "$tmp/inner.pid"
sleep 5
xwininfo -root -tree >"$tmp/windows.txt"
import -window root "$artefacts/face-first-size.png" || exit 2
"$probe" --client JUCEJack --seconds 6 >"$tmp/probe.log" 2>&1 &
probe=\$!
sleep 3
import -window root "$artefacts/face-playing.png" || exit 2
wait \$probe

# Design points of the face on the screen: the stage's top-left is where the window's unnamed child
# stands (the scene's surface over the whole editor, or a software renderer's 1 x 1 read-back
# surface at the stage's corner), and the stage is as wide as the window less its borders.
read -r ew ex ey <<<"\$(face_origin "$tmp/windows.txt")"
[ -n "\$ew" ] || exit 6
echo "\$ew \$ex \$ey" >"$tmp/editor.txt"
at() { awk -v x="\$1" -v y="\$2" -v w="\$ew" -v ex="\$ex" -v ey="\$ey" 'BEGIN { s = w / 1672; printf "%d %d", ex + x * s, ey + y * s }'; }
# The strings switch's menu of low-cut frequencies, on a right click.
"$xkey" rclick \$(at 1354 857) || exit 5
sleep 2
import -window root "$artefacts/face-filter-menu.png" || exit 2
"$xkey" key Escape
sleep 1
# Save as... in the PRESET legend's menu (from the keyboard), a long name typed into its prompt.
"$xkey" click \$(at 986 684) || exit 5
sleep 2
"$xkey" key Down; "$xkey" key Down; sleep 0.3; "$xkey" key Return
sleep 2
"$xkey" type "THE DEEPEST REEF OF THE NIGHT SEA"
sleep 0.5
"$xkey" key Return
sleep 2
import -window root "$artefacts/face-preset-name.png" || exit 2
# The digit key 1 picks CLEAN with no click on the window since the menu and the prompt.
"$xkey" key 1
sleep 2
import -window root "$artefacts/face-after-keys.png" || exit 2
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
quit_app \$pid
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
  6) fail "no editor in the window" ;;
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

# A stage rectangle (design units) as an ImageMagick crop of the screen at the first size.
read -r ew ex ey <"$tmp/editor.txt"
crop() { awk -v x="$1" -v y="$2" -v w="$3" -v h="$4" -v ew="$ew" -v ex="$ex" -v ey="$ey" 'BEGIN {
  s = ew / 1672; printf "%dx%d+%d+%d", w * s + 1, h * s + 1, ex + x * s, ey + y * s }'; }
changedIn() { # two screenshots, a crop: the pixels that differ
  convert "$artefacts/$1" -crop "$3" +repage "$tmp/a.png" && convert "$artefacts/$2" -crop "$3" +repage "$tmp/b.png" &&
    compare -metric AE -fuzz 10% "$tmp/a.png" "$tmp/b.png" null: 2>&1 | cut -d' ' -f1
}
# The filter menu shows over the panel around the switch (it opened, unseen, under the surface).
menu=$(changedIn face-first-size.png face-filter-menu.png "$(crop 1232 660 240 281)")
echo "filter menu: $menu pixels changed around the strings switch"
awk -v n="$menu" 'BEGIN { exit !(n + 0 > 500) }' || fail "the filter menu does not show"
# The preset's name shows in its legend; after the menu and the prompt the digit key moved the lever.
named=$(changedIn face-first-size.png face-preset-name.png "$(crop 926 670 110 28)")
keyed=$(changedIn face-preset-name.png face-after-keys.png "$(crop 188 797 104 122)")
echo "preset legend: $named pixels changed; lever after the key 1: $keyed pixels changed"
awk -v n="$named" 'BEGIN { exit !(n + 0 > 20) }' || fail "the preset's name does not show"
awk -v n="$keyed" 'BEGIN { exit !(n + 0 > 20) }' || fail "the digit key did nothing after the menu and the prompt"
convert "$artefacts/face-preset-name.png" -crop "$(crop 910 660 230 80)" +repage -scale 300% "$artefacts/face-preset-legend.png"
convert \( "$artefacts/face-first-size.png" -crop "$(crop 30 760 150 181)" +repage \) \
        \( "$artefacts/face-first-size.png" -crop "$(crop 1492 760 150 181)" +repage \) +append -scale 300% "$artefacts/face-corners.png"

# The face is drawn (not blank) at both sizes, and full screen fills the screen.
for shot in face-first-size face-full-screen; do
  spread=$(identify -format '%[fx:standard_deviation]' "$artefacts/$shot.png" 2>/dev/null || echo 0)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "$shot is blank"
done
corner=$(convert "$artefacts/face-full-screen.png" -crop 200x100+0+980 +repage -format '%[fx:mean]' info:)
awk -v m="$corner" 'BEGIN { exit !(m > 0.03) }' || fail "full screen does not reach the screen's lower left"
echo "screenshots: $artefacts/face-first-size.png $artefacts/face-playing.png $artefacts/face-filter-menu.png" \
  "$artefacts/face-preset-name.png $artefacts/face-after-keys.png $artefacts/face-full-screen.png" \
  "(crops: $artefacts/face-preset-legend.png $artefacts/face-corners.png)"
echo "PASS"
