#!/usr/bin/env bash
# Shows the version badge with the about overlay open under Xvfb and keeps two pictures of it as
# artefacts: the window's own snapshot and a screenshot of the whole virtual screen.
#   about_window.sh <mb_about_window> <artefact folder>
set -uo pipefail
window=$1 artefacts=$2
mkdir -p "$artefacts"
if ! command -v Xvfb >/dev/null || ! command -v import >/dev/null; then
  echo "skipped: Xvfb or ImageMagick's import is missing"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" LANGUAGE=en
mkdir -p "$XDG_CONFIG_HOME"

"$(dirname "${BASH_SOURCE[0]}")/../../support/with-display" -s "-screen 0 1920x1080x24" bash -c '
  "$0" "$1/about-overlay-snapshot.png" "$2/ready" "$2/quit" &
  pid=$!
  for _ in $(seq 300); do [ -f "$2/ready" ] && break; sleep 0.05; done
  import -window root "$1/about-overlay-screen.png"
  touch "$2/quit"
  wait $pid
' "$window" "$artefacts" "$tmp"
status=$?
[ $status -eq 0 ] || { echo "FAIL: the window program exited with $status"; exit 1; }
for picture in about-overlay-snapshot.png about-overlay-screen.png; do
  [ -s "$artefacts/$picture" ] || { echo "FAIL: $picture was not written"; exit 1; }
done
colours=$(convert "$artefacts/about-overlay-screen.png" -format %k info:)
[ "$colours" -gt 200 ] || { echo "FAIL: the screenshot has only $colours colours"; exit 1; }
echo "about overlay pictures in $artefacts ($colours colours on screen)"
