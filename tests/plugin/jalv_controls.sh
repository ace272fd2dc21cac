#!/usr/bin/env bash
# The LV2's parameter values in jalv's own generic controls: jalv.gtk3 with --generic-ui on a JACK
# dummy server (inside a virtual display) asks the plug-in for its values with patch:Get when the
# controls open; every parameter the bundle declares must then reach the controls with its
# declared default (its lv2:default in dsp.ttl). jalv's --dump shows what passes between them.
#   jalv_controls.sh <jalv.gtk3> <folder holding the .lv2 bundle> <artefact folder>
set -uo pipefail
jalv=$1 lv2_folder=$2 artefacts=$3
uri=https://heronswake.com/amps/marigold-bass
mkdir -p "$artefacts"

source "$(dirname "${BASH_SOURCE[0]}")/../support/jack-session.sh"
export LV2_PATH="$lv2_folder"
dsp="$lv2_folder/Marigold Bass.lv2/dsp.ttl"
[ -f "$dsp" ] || fail "no $dsp"

write_tiny_device "$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass/Devices"

start_jack mb_lv2_controls

# GTK finds its icons and image loaders under the system's data folders.
# Its dump is read while it runs, line by line.
XDG_DATA_DIRS=/usr/local/share:/usr/share stdbuf -oL "$jalv" --generic-ui --dump --jack-name mb_lv2_controls "$uri" \
  >"$tmp/jalv.log" 2>&1 &
pids+=($!)
jalv_pid=$!

# Each parameter's default, as the bundle declares it: "id value" lines.
awk '/^plug:/ { id = substr($1, 6) } id != "" && /lv2:default/ { v = $2; sub(/;$/, "", v); print id, v } / \.$/ { id = "" }' \
  "$dsp" >"$tmp/defaults.txt"
declared=$(wc -l <"$tmp/defaults.txt")
[ "$declared" -gt 100 ] || fail "dsp.ttl declares only $declared parameter defaults"

# The values the plug-in sent the controls after jalv's patch:Get, the last of each: "id value".
answered() {
  awk -v prefix="<$uri:" '
    /a patch:Get/ { asked = 1 }
    asked && /patch:property/ { id = $2; sub(prefix, "", id); sub(/>$/, "", id) }
    asked && /patch:value/ && id != "" { v = $2; gsub(/"|\^\^xsd:float/, "", v); value[id] = v; id = "" }
    END { for (i in value) print i, value[i] }' "$tmp/jalv.log" | sort
}
for _ in $(seq 200); do
  [ "$(answered | wc -l)" -ge "$declared" ] && break
  kill -0 "$jalv_pid" 2>/dev/null || break
  sleep 0.1
done
answered >"$tmp/answered.txt"
cp "$tmp/jalv.log" "$artefacts/jalv-controls.log"
grep -q 'a patch:Get' "$tmp/jalv.log" || fail "jalv did not ask the plug-in for its values"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ended"

wrong=$(join <(sort "$tmp/defaults.txt") "$tmp/answered.txt" -a 1 -e missing -o 0,1.2,2.2 |
  awk '$3 == "missing" || ($3 - $2) ^ 2 > 1e-8 * ($2 ^ 2 + 1) { print "  " $1 ": declared " $2 ", the controls got " $3 }')
[ -z "$wrong" ] || fail "values that did not reach jalv's controls:"$'\n'"$wrong"
echo "PASS: jalv's controls got all $declared parameter values from the plug-in after asking for them"
