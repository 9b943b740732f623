#!/usr/bin/env bash
# Unattended cleaning end to end, with the real tidyhawk-cli of the build in
# $1, over a fixture home inside tools/sandbox.sh (private mount namespace):
#  - systemd-analyze accepts the units schedule enable writes;
#  - enable then disable leaves the user's systemd folder as it was;
#  - the low-space check cleans on a small tmpfs filled past the threshold,
#    and does nothing when it has room;
#  - with a user service manager started in the sandbox (a tmpfs over
#    /run/systemd gives it the /run/systemd/system it looks for), the timer
#    is active and starting the service cleans the fixture home, logged as
#    scheduled. Skipped, saying why, only when no user manager can start.
# The fixture lives in $1/schedule-e2e (kept when a case fails).
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-build}")
[[ "$build" = /* ]] || build="$repo/$build"
cli="$build/src/app/tidyhawk-cli"
summary() { echo "schedule: $*"; }
if [ ! -x "$cli" ]; then
  summary "FAILED: $cli is missing (build the tidyhawk-cli target)"
  exit 1
fi
fixture="$build/schedule-e2e"
rm -rf "$fixture" && mkdir -p "$fixture"

# Runs inside the sandbox: HOME and the XDG folders are the fixture's.
inner=$(cat <<'INNER'
set -uo pipefail
fails=0 skips=""
ok() { echo "ok - $*"; }
bad() { echo "not ok - $*"; fails=$((fails + 1)); }
units="$XDG_CONFIG_HOME/systemd/user"
# The real home of this user is the fixture's too, whatever a started
# service is told.
realhome=$(getent passwd "$(id -un)" | cut -d: -f6)
if [ -n "$realhome" ] && [ -d "$realhome" ] && [ "$realhome" != "$HOME" ]; then
  mount --bind "$HOME" "$realhome"
fi
thumb() {  # an old thumbnail in the fixture home, cleaned by the default set
  mkdir -p "$HOME/.cache/thumbnails/large"
  head -c 4096 /dev/zero > "$HOME/.cache/thumbnails/large/$1.png"
  touch -d 2020-01-01 "$HOME/.cache/thumbnails/large/$1.png"
}
tree() { (cd "$1" 2>/dev/null && find . -printf '%p %y %l\n' | sort); }
scheduled_sessions() { "$CLI" sessions --details --json | python3 -c 'import json,sys; print(sum(1 for s in json.load(sys.stdin) if s["scheduled"]))'; }

# 1. The units as written pass systemd's checker (the real program as ExecStart).
mkdir -p "$units"; echo "[Unit]" > "$units/theirs.service"; printf 'keep\n' > "$units/notes.txt"
before=$(tree "$XDG_CONFIG_HOME")
if "$CLI" schedule enable --every week --when-free-below 10 >/dev/null; then ok "enable"; else bad "enable"; fi
if (cd "$units" && systemd-analyze verify --man=no tidyhawk-clean.service tidyhawk-clean.timer \
      tidyhawk-low-space.service tidyhawk-low-space.timer); then
  ok "systemd-analyze verify"
else
  bad "systemd-analyze verify"
fi
# 2. Disable leaves the folder as it was, the user's files included.
"$CLI" schedule disable >/dev/null || bad "disable"
after=$(tree "$XDG_CONFIG_HOME" | grep -v ' ./tidyhawk' | grep -v '^./tidyhawk')
if [ "$(echo "$before" | grep -v '^./tidyhawk')" = "$after" ]; then ok "disable restores the folder"; else
  bad "disable restores the folder"; diff <(echo "$before") <(echo "$after"); fi

# 3. The low-space check on a small tmpfs: the whole fixture home, so the
# home trash is on it too and the files can go there.
cp -a "$HOME" "$F/home-saved"
mount -t tmpfs -o size=8m,mode=0755 tmpfs "$HOME"
cp -a "$F/home-saved/." "$HOME/"
thumb low1
"$CLI" schedule enable --when-free-below 50 --rules thumbnails >/dev/null || bad "enable low space"
"$CLI" clean --scheduled --if-low-space; rc=$?
if [ $rc = 0 ] && [ -e "$HOME/.cache/thumbnails/large/low1.png" ]; then ok "room enough: nothing removed"; else bad "room enough: rc=$rc"; fi
head -c 6M /dev/zero > "$HOME/.cache/thumbnails/filler"  # past the threshold; the rule leaves it (no .png)
# The notice goes over a session bus of this test's own, watched by a monitor
# (no notification server owns the name, so the call is refused and the clean
# says so; the monitor still sees what was sent).
bus="$F/session-bus"
dbus-daemon --session --address="unix:path=$bus" --fork --print-pid > "$F/bus.pid"
dbus-monitor --address "unix:path=$bus" > "$F/monitor.log" 2>&1 & monitor=$!
for _ in $(seq 1 50); do grep -q NameAcquired "$F/monitor.log" && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS="unix:path=$bus" "$CLI" clean --scheduled --if-low-space 2> "$F/clean.err"; rc=$?
if [ $rc = 0 ] && [ ! -e "$HOME/.cache/thumbnails/large/low1.png" ] && [ "$(scheduled_sessions)" = 1 ]; then
  ok "low space: cleaned, logged as scheduled"
else
  bad "low space: rc=$rc"; cat "$F/clean.err"
fi
sleep 0.3; kill "$monitor"; wait "$monitor" 2>/dev/null; kill "$(cat "$F/bus.pid")"
if grep -q 'member=Notify$' "$F/monitor.log" && grep -q 'string "Tidyhawk freed 4.0 KB"' "$F/monitor.log"; then
  ok "notice sent with the freed size"
else
  bad "notice sent with the freed size"; grep -A3 'member=Notify' "$F/monitor.log"; cat "$F/clean.err"
fi
"$CLI" schedule disable >/dev/null
umount "$HOME"
rm -rf "$F/home-saved"

# 4. A user service manager of this sandbox fires the timer's service.
export XDG_RUNTIME_DIR="$F/run"; mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
if [ ! -d /run/systemd/system ]; then
  mkdir -p /run/systemd 2>/dev/null
  mount -t tmpfs tmpfs /run/systemd && mkdir -p /run/systemd/system
fi
/usr/lib/systemd/systemd --user > "$F/manager.log" 2>&1 &
manager=$!
for _ in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/systemd/private" ] && break; sleep 0.1; done
if [ ! -S "$XDG_RUNTIME_DIR/systemd/private" ]; then
  skips="no user service manager could start here (see $F/manager.log)"
else
  thumb fired
  n=$(scheduled_sessions)
  "$CLI" schedule enable --every day >/dev/null || bad "enable with a manager"
  if systemctl --user is-active --quiet tidyhawk-clean.timer; then ok "timer active"; else bad "timer active"; fi
  timers=$(systemctl --user list-timers --all --no-pager)
  grep -q tidyhawk-clean.timer <<<"$timers" && ok "timer listed" || { bad "timer listed"; echo "$timers"; }
  "$CLI" schedule status --json | python3 -c 'import json,sys; s=json.load(sys.stdin); sys.exit(0 if s["active"] is True and s["enabled"] else 1)' \
    && ok "status: active" || bad "status: active"
  if systemctl --user start tidyhawk-clean.service && [ ! -e "$HOME/.cache/thumbnails/large/fired.png" ] \
     && [ "$(scheduled_sessions)" = $((n + 1)) ]; then
    ok "firing the service cleans the fixture, logged as scheduled"
  else
    bad "firing the service"; systemctl --user status tidyhawk-clean.service --no-pager; tail -20 "$F/manager.log"
  fi
  "$CLI" schedule disable >/dev/null || bad "disable with a manager"
  systemctl --user is-active --quiet tidyhawk-clean.timer && bad "timer still active" || ok "timer stopped"
  [ -e "$units/tidyhawk-clean.timer" ] && bad "unit left behind" || ok "units removed"
  # A manager that reads its units elsewhere is left alone: the timers are
  # linked by hand in the folder written, and the manager never hears of them.
  other="$F/other-config"
  XDG_CONFIG_HOME="$other" "$CLI" schedule enable --every day >/dev/null || bad "enable beside another manager"
  if [ -L "$other/systemd/user/timers.target.wants/tidyhawk-clean.timer" ] \
     && ! systemctl --user list-timers --all --no-pager | grep -q tidyhawk-clean.timer; then
    ok "a manager of another folder is left alone"
  else
    bad "a manager of another folder is left alone"
  fi
  XDG_CONFIG_HOME="$other" "$CLI" schedule disable >/dev/null || bad "disable beside another manager"
  kill "$manager"; wait "$manager" 2>/dev/null
fi
[ -n "$skips" ] && echo "skip - $skips"
exit $fails
INNER
)
CLI="$cli" bash "$repo/tools/sandbox.sh" "$fixture" bash -c "$inner" 2>&1 | tee "$fixture.log"
status=${PIPESTATUS[0]}
if [ "$status" = 0 ]; then
  rm -rf "$fixture"
  summary "PASSED$(grep -q '^skip - ' "$fixture.log" && echo " ($(sed -n 's/^skip - //p' "$fixture.log"))")"
else
  summary "FAILED: $status failing (fixture kept in $fixture, log in $fixture.log)"
fi
exit "$status"
