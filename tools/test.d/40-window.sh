#!/usr/bin/env bash
# The desktop program on a virtual X display, on a fixture home inside
# tools/sandbox.sh: the window's title, class, icon, size and minimum size, a resize below
# the minimum, a round trip from the page to the services, and a screenshot
# in BUILD/test-output/window.png.
#
#   tools/test.d/40-window.sh BUILD
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
exe=$build/src/app/tidyhawk
out=$build/test-output
passed=0 failed=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}
finish() {
  echo "window: $passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}

if [ ! -x "$exe" ]; then echo "window: $exe is not built, skipped"; finish; fi
for tool in Xvfb xprop xwininfo xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed"; failed=$((failed + 1)); finish; }
done

mkdir -p "$out"
fixture=$(mktemp -d "$out/window-XXXXXX")
source tools/test.d/lib/window.sh
watch_pid=''
cleanup() {
  kill $watch_pid 2>/dev/null
  window_stop
  rm -rf "$fixture"
}
trap cleanup EXIT

mkdir -p "$fixture/home/.config/tidyhawk"

# The fixture's configuration file: the page's GetConfig call is the only
# thing that opens it after the start-up hook's own reading (the log pruner).
echo '{"skip_confirm": false}' >"$fixture/home/.config/tidyhawk/config.json"
python3 - "$fixture/home/.config/tidyhawk" >"$fixture/opens" <<'EOF' &
import ctypes, os, struct, sys, time
libc = ctypes.CDLL(None, use_errno=True)
IN_OPEN = 0x20
fd = libc.inotify_init()
libc.inotify_add_watch(fd, sys.argv[1].encode(), IN_OPEN)
print("watching", flush=True)
while True:
    buf = os.read(fd, 65536)
    i = 0
    while i < len(buf):
        _, mask, _, n = struct.unpack_from("iIII", buf, i)
        name = buf[i + 16:i + 16 + n].rstrip(b"\0").decode()
        if name == "config.json":
            print("open", flush=True)
        i += 16 + n
EOF
watch_pid=$!
for _ in $(seq 50); do grep -q watching "$fixture/opens" 2>/dev/null && break; sleep 0.1; done

window_start "$fixture" "$exe"
if [ "$DISPLAY" = ":" ]; then echo "FAIL Xvfb did not start"; failed=$((failed + 1)); finish; fi
# Minimum sizes are enforced by a window manager; without one the X server
# applies any resize as asked. Use one when installed.
command -v openbox >/dev/null && window_manager "$fixture"
window_find
if [ -z "$wid" ]; then
  echo "FAIL no window appeared; stderr:"; cat "$fixture/stderr.txt"; failed=$((failed + 1)); finish
fi
echo "window: shown after $(( ($(date +%s%N) - started) / 1000000 )) ms"

# The first paint: the first image of the window holding more than a
# background colour (the empty window shows one colour; the page's text,
# buttons and borders many), read from the X server every few milliseconds.
# The first image's colour is what the window showed before the page painted.
paint=$(python3 tools/test.d/first-paint.py "$wid" "$started" 60 "$fixture/first-colour")
if [ "${paint%% *}" = paint ]; then
  read -r _ first_paint colours page <<<"$paint"
  echo "window: first paint after $first_paint ms"
  echo "$first_paint" >"$out/window-first-paint-ms"
  before=$(cat "$fixture/first-colour")
  check "before its first paint the window showed the page's background (showed $before, page $page)" \
    test -n "$page" -a "$before" = "$page"
else
  rm -f "$out/window-first-paint-ms"
fi

size() { xwininfo -id "$wid" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)

check "title is \"Tidyhawk\"" test "$(xdotool getwindowname "$wid")" = Tidyhawk
# The desktop entry's StartupWMClass names this class. Without the package
# installed the theme has no such icon: the window carries the page's own.
check "WM_CLASS is \"tidyhawk\", \"Tidyhawk\"" \
  test "$(xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')" = '"tidyhawk", "Tidyhawk"'
check "has an icon (_NET_WM_ICON)" bash -c 'xprop -len 16777216 -id "$1" _NET_WM_ICON | grep -q "Icon ("' _ "$wid"
check "opens at 1100x750 (got $(size))" test "$(size)" = 1100x750
check "asks for at least 900x600" grep -q "program specified minimum size: 900 by 600" <<<"$hints"
check "has no maximum size" bash -c '! grep -q "maximum size" <<<"$1"' _ "$hints"

# Wait for the page's GetConfig call (the pruner's reading is the first).
for _ in $(seq 300); do [ "$(grep -c '^open' "$fixture/opens")" -ge 2 ] && break; sleep 0.1; done
check "the page's call reached the services (config.json opened $(grep -c '^open' "$fixture/opens") times)" \
  test "$(grep -c '^open' "$fixture/opens")" -ge 2
# Then the answers the page waits for (the version label) have come back.
sleep 2
check "the page painted ($colours colours in the window)" test "${colours:-0}" -gt 16
import -window root "$out/window.png" 2>"$fixture/import.log"
check "screenshot saved to $out/window.png" test -s "$out/window.png"

if [ -n "$wm_pid" ]; then
  xdotool windowsize "$wid" 500 400
  sleep 1
  got=$(size)
  check "will not shrink below 900x600 (asked 500x400, got $got)" \
    test "${got%x*}" -ge 900 -a "${got#*x}" -ge 600
  xdotool windowsize "$wid" 1000 700
  sleep 1
  check "still resizable above the minimum (asked 1000x700, got $(size))" test "$(size)" = 1000x700
else
  echo "skip resize checks: no window manager (openbox) installed"
fi

check "still running" kill -0 "$app_pid"
if [ "$failed" != 0 ]; then echo "--- stderr of tidyhawk:"; cat "$fixture/stderr.txt"; fi
finish
