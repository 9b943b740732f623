# The desktop program on a virtual X display inside tools/sandbox.sh, for the
# window and package steps (sourced; run from the repository's root).
#
#   window_start FIXTURE EXE [ENV=VALUE...]   sets app_pid, xvfb_pid, DISPLAY
#                                            and started (ns, the display up)
#   window_manager FIXTURE                   starts openbox; sets wm_pid
#   window_find                              waits for the window; sets wid
#   window_stop                              ends all three
#
# The display is started inside the sandbox, so that its socket file lies in
# the sandbox's /tmp, where WebKit's own web-process sandbox looks for it; the
# tools here reach it through the X server's abstract socket.
app_pid='' xvfb_pid='' wm_pid='' wid=''
window_inner='Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$F/display" >"$F/xvfb.log" 2>&1 &
echo $! >"$F/xvfb.pid"
for _ in $(seq 100); do [ -s "$F/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$F/display")"
unset WAYLAND_DISPLAY
exec "$1"'

window_start() {
  local fixture=$1 exe=$2
  shift 2
  env "$@" bash tools/sandbox.sh "$fixture" bash -c "$window_inner" window "$exe" \
    >"$fixture/stdout.txt" 2>"$fixture/stderr.txt" &
  app_pid=$!
  for _ in $(seq 100); do [ -s "$fixture/display" ] && break; sleep 0.1; done
  xvfb_pid=$(cat "$fixture/xvfb.pid" 2>/dev/null)
  export DISPLAY=":$(head -n1 "$fixture/display" 2>/dev/null)"
  started=$(date +%s%N)  # the display is up; the program starts now
}

# Ready once it names itself on the root window (at most a second).
window_manager() {
  openbox --sm-disable >"$1/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 20); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}

window_find() {
  wid=''
  for _ in $(seq 600); do
    wid=$(xdotool search --onlyvisible --name '^Tidyhawk$' 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
}

window_stop() {
  for p in $app_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  app_pid='' xvfb_pid='' wm_pid=''
}
