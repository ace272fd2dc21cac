#!/usr/bin/env bash
# Shows the face kit's window under Xvfb and keeps two pictures of it as artefacts: the window's
# own snapshot and a screenshot of the whole virtual screen.
#   face_kit_window.sh <mb_face_kit_window> <artefact folder>
set -uo pipefail
window=$1 artefacts=$2
mkdir -p "$artefacts"
if ! command -v Xvfb >/dev/null || ! command -v import >/dev/null; then
  echo "skipped: Xvfb or ImageMagick's import is missing"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config"
mkdir -p "$XDG_CONFIG_HOME"

"$(dirname "${BASH_SOURCE[0]}")/../../support/with-display" -s "-screen 0 1280x760x24" bash -c '
  "$0" "$1/face-kit-snapshot.png" "$2/ready" "$2/quit" &
  pid=$!
  for _ in $(seq 200); do [ -f "$2/ready" ] && break; sleep 0.05; done
  import -window root "$1/face-kit-screen.png"
  touch "$2/quit"
  wait $pid
' "$window" "$artefacts" "$tmp"
status=$?
[ $status -eq 0 ] || { echo "FAIL: the window program exited with $status"; exit 1; }
for picture in face-kit-snapshot.png face-kit-screen.png; do
  [ -s "$artefacts/$picture" ] || { echo "FAIL: $picture was not written"; exit 1; }
done
# The screenshot must show the window, not an empty screen: many colours, not one.
colours=$(convert "$artefacts/face-kit-screen.png" -format %k info:)
[ "$colours" -gt 200 ] || { echo "FAIL: the screenshot has only $colours colours"; exit 1; }
echo "face kit pictures in $artefacts ($colours colours on screen)"
