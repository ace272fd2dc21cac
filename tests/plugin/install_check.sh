#!/usr/bin/env bash
# The plug-ins' installation: `cmake --install` puts both bundles, whole, into the prefix's lib/vst3
# and lib/lv2 and nothing into the home; scripts/install-plugins (the plugins-user component) puts
# them into ~/.vst3 and ~/.lv2, replacing an earlier copy.
#   install_check.sh <build-dir> <source-dir>
set -uo pipefail
build=$1 source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; find "$tmp" >&2; exit 1; }
export HOME="$tmp/home"
mkdir -p "$HOME"

check_bundles() { # vst3 folder, lv2 folder
  [ -f "$1/Marigold Bass.vst3/Contents/x86_64-linux/Marigold Bass.so" ] || fail "no VST3 in $1"
  for f in "Marigold Bass.so" manifest.ttl dsp.ttl ui.ttl; do
    [ -f "$2/Marigold Bass.lv2/$f" ] || fail "no $f in the LV2 bundle in $2"
  done
}

cmake --install "$build" --prefix "$tmp/prefix" --component plugins >/dev/null || fail "cmake --install failed"
check_bundles "$tmp/prefix/lib/vst3" "$tmp/prefix/lib/lv2"
[ -z "$(ls -A "$HOME")" ] || fail "the prefix install wrote into the home"

mkdir -p "$HOME/.lv2/Marigold Bass.lv2"
touch "$HOME/.lv2/Marigold Bass.lv2/stale.ttl"
"$source/scripts/install-plugins" "$build" >/dev/null || fail "scripts/install-plugins failed"
check_bundles "$HOME/.vst3" "$HOME/.lv2"
[ ! -e "$HOME/.lv2/Marigold Bass.lv2/stale.ttl" ] || fail "an earlier copy's file stayed"
# What the built bundles show a host: only the format's entry points among the module's symbols
# (the linker's own markers aside), and descriptions without empty names or addresses.
exports() { nm -D --defined-only "$1" | awk '{print $3}' | grep -Ev '^(_edata|_end|__bss_start)$' | sort | tr '\n' ' '; }
got=$(exports "$HOME/.vst3/Marigold Bass.vst3/Contents/x86_64-linux/Marigold Bass.so")
[ "$got" = "GetPluginFactory ModuleEntry ModuleExit " ] || fail "the VST3 exports: $got"
got=$(exports "$HOME/.lv2/Marigold Bass.lv2/Marigold Bass.so")
[ "$got" = "lv2_descriptor lv2ui_descriptor " ] || fail "the LV2 exports: $got"
lv2="$HOME/.lv2/Marigold Bass.lv2"
grep -q 'rdfs:label ""' "$lv2/manifest.ttl" && fail "a preset without a name: $(grep -n 'rdfs:label' "$lv2/manifest.ttl")"
grep -q 'rdfs:label "Default"' "$lv2/manifest.ttl" || fail "the preset is not named Default"
grep -q 'foaf:mbox <>' "$lv2/dsp.ttl" && fail "an empty e-mail address in dsp.ttl"
echo "PASS"
