# Sourced by the tests that run a program on a JACK dummy server: a scratch folder ($tmp) holding
# a private home, the processes the test starts ($pids, and the servers an inner script lists in
# $tmp/servers.pid, stopped on exit in reverse order, each given time to quit: a server killed
# outright leaves its entry in JACK's shared registry),
# `fail`, `start_jack <name>`, `write_jack_setup <settings file>`, `install_product_home`,
# `write_tiny_device <folder>`, `face_origin <xwininfo tree>`,
# `check_probe <run> <probe log>`, `banner_shown <screenshot>` and `run_windowed <screen> <inner script>`.
tmp=$(mktemp -d)
pids=()
cleanup() {
  local i pid
  if [ -f "$tmp/inner.pid" ]; then kill -KILL "$(cat "$tmp/inner.pid")" 2>/dev/null; fi
  # Servers an inner script started, one pid a line.
  if [ -f "$tmp/servers.pid" ]; then while read -r pid; do pids+=("$pid"); done <"$tmp/servers.pid"; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP
fail() { echo "FAIL: $*" >&2; for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done; exit 1; }

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_DATA_DIRS="$tmp/usr-share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_DATA_DIRS" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset UNDERWATER_ART_DIR

# A dummy server of its own at 48 kHz, period 256, without real-time scheduling (CI machines often
# may not have it, and the dummy driver needs none).
start_jack() { # name prefix
  export JACK_DEFAULT_SERVER="$1_$$_$RANDOM" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
  jack_lsp >/dev/null 2>&1 || fail "the JACK server did not start"
}

# The standalone's settings with the input unmuted and the JACK device chosen explicitly.
write_jack_setup() { # settings file
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
XML
}

# The factory folder installed for this home, and the standalone's settings on the JACK device.
install_product_home() {
  "$(dirname "${BASH_SOURCE[0]}")/../../scripts/install-factory" || fail "the factory folder did not install"
  write_jack_setup "$XDG_CONFIG_HOME/Heron's Wake/Amps/Marigold Bass/standalone.settings"
}

# In an inner script, from `xwininfo -root -tree`'s lines: the face's stage width and its top-left
# on the screen ("w x y"). The stage's top-left is where the window's unnamed child stands (the
# scene's surface over the whole editor, or a software renderer's 1 x 1 read-back surface at the
# stage's corner), and the stage is as wide as the window less its borders.
face_origin() { # xwininfo tree file
  grep -A3 'Marigold Bass' "$1" | awk '
  /Marigold Bass/ && !top { if (match($0, /[0-9]+x[0-9]+\+[0-9-]+\+[0-9-]+/)) { split(substr($0, RSTART, RLENGTH), t, /[x+]/); top = 1 } next }
  top && /has no name/ { if (match($0, /[0-9]+x[0-9]+\+[0-9-]+\+[0-9-]+ +\+[0-9-]+\+[0-9-]+/)) {
      split(substr($0, RSTART, RLENGTH), c, /[x+ ]+/); w = c[1] >= 960 ? c[1] : t[1] - 2 * c[3]; print w, c[5], c[6]; exit } }'
}

# A device of one tiny capture in a user folder: without a device the amp stage plays nothing.
write_tiny_device() { # devices folder
  mkdir -p "$1/Tiny Bass"
  echo '{"format":"zephyrrig","rig_id":"tiny-bass","name":"Tiny Bass","chain":[{"kind":"nam","files":[{"file":"a.nam"}]}]}' \
    >"$1/Tiny Bass/rig.json"
  echo '{"version":"0.5.4","architecture":"Linear","config":{"receptive_field":3,"bias":false},"weights":[0.9,0.2,-0.1],"sample_rate":48000}' \
    >"$1/Tiny Bass/a.nam"
}

# The probe's run heard the application: both outputs measured, complete, finite and not silent
# (its likeness and delay figures are printed only: the chain changes the sound).
check_probe() { # run name, probe log
  grep -q 'probe: output 2 rms' "$2" || fail "$1: the probe did not measure both outputs"
  if grep -E 'FAIL (the recording did not complete|non-finite output|silent output)' "$2"; then
    fail "$1: the probe's checks failed"
  fi
}

# The standalone window's strip above the face (no audio device, nothing heard, input muted): dark
# goldenrod (184, 134, 11) across the window's width.
banner_shown() { # screenshot
  local hits
  hits=$(convert "$1" -fill black +opaque 'rgb(184,134,11)' -fill white -opaque 'rgb(184,134,11)' -format '%[fx:mean*w*h]' info: 2>/dev/null)
  awk -v n="${hits:-0}" 'BEGIN { exit !(n > 5000) }'
}

# In an inner script (written in with $(declare -f start_app quit_app)): starts the application with
# its log, leaves its pid in $pid and in the file the outer script stops it by.
start_app() { # application, log, pid file
  "$1" >"$2" 2>&1 &
  pid=$!
  echo $pid >"$3"
}

# In an inner script: interrupts the application, gives it
# 10 s to quit, and exits 3 if it does not, 4 if it quit with an error.
quit_app() { # pid
  kill -INT "$1"
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$1" 2>/dev/null && exit 3
  wait "$1" || exit 4
}

# Runs an inner script under a virtual display of its own (stopped on exit with the rest) and fails
# on the statuses such a script gives: 2 no screenshot, 3 the application did not quit on SIGINT,
# 4 it exited with an error, anything else the display failed.
run_windowed() { # Xvfb screen, inner script
  "$(dirname "${BASH_SOURCE[0]}")/with-display" -s "$1" "$2" &
  local xvfb=$!
  pids+=($xvfb)
  wait "$xvfb"
  case $? in
    0) ;;
    2) fail "no screenshot" ;;
    3) fail "the application did not quit on SIGINT" ;;
    4) fail "the application exited with an error" ;;
    *) fail "the virtual display failed" ;;
  esac
}

