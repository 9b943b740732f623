#!/usr/bin/env bash
# The Windows installer under wine, in a prefix of its own (made and removed
# here; HOME points into it too, so wine links none of the real home's
# folders):
#   installer-test.sh SETUP.exe VERSION
# Installs silently (/S), checks the three programs, the Start-menu shortcut
# and the entry in the user's list of installed programs, runs the installed
# tidyhawk-cli.exe --version, uninstalls silently and checks that all of it is
# gone.
set -uo pipefail
setup=$(realpath "$1") version=$2
scratch=$(mktemp -d "$(dirname "$setup")/installer-test.XXXXXX")
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=" XDG_DATA_HOME=$scratch/home/.local/share
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
passed=0 failed=0
finish() {
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$scratch"
  echo "installer: $passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}
trap finish EXIT
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}
# Wine's output is closed so that nothing it leaves running holds ctest's pipe.
quiet() { "$@" </dev/null >/dev/null 2>&1; }
winvar() { "$WINE" cmd /c echo "%$1%" 2>/dev/null </dev/null | tr -d '\r'; }
unixpath() { "$WINE" winepath -u "$1" 2>/dev/null </dev/null | tr -d '\r'; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidyhawk'
regvalue() {  # regvalue NAME: the value's data, or nothing
  "$WINE" reg query "$uninstall_key" /v "$1" 2>/dev/null </dev/null | tr -d '\r' |
    awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

quiet "$WINE" wineboot --init
local_app_data=$(winvar LOCALAPPDATA) app_data=$(winvar APPDATA)
install_dir=$(unixpath "$local_app_data\\Programs\\Tidyhawk")
shortcut=$(unixpath "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Tidyhawk.lnk")
[ -n "$install_dir" ] && [ -n "$shortcut" ] || { echo "FAIL wine gave no user folders"; failed=$((failed + 1)); exit; }

quiet "$WINE" "$setup" /S
check "the silent install ended well" test $? -eq 0
for program in tidyhawk.exe tidyhawk-web.exe tidyhawk-cli.exe Uninstall.exe; do
  check "installed $program in the user's programs folder" test -s "$install_dir/$program"
done
check "Start-menu shortcut" test -s "$shortcut"
check "uninstall entry: name" test "$(regvalue DisplayName)" = Tidyhawk
check "uninstall entry: version $version" test "$(regvalue DisplayVersion)" = "$version"
check "uninstall entry: publisher" test -n "$(regvalue Publisher)"
size=$(regvalue EstimatedSize)
check "uninstall entry: size ($size)" test -n "$size" -a "${size:-0x0}" != 0x0
check "uninstall entry: quiet uninstaller" grep -q 'Uninstall.exe" /S' <<<"$(regvalue QuietUninstallString)"
got=$("$WINE" "$install_dir/tidyhawk-cli.exe" --version 2>/dev/null </dev/null | tr -d '\r')
check "the installed tidyhawk-cli.exe --version prints $version (got: $got)" grep -q "$version" <<<"$got"

# The uninstaller copies itself to the temporary folder and runs from there,
# so the first process ends at once: wait for its work to show.
quiet "$WINE" "$install_dir/Uninstall.exe" /S
for _ in $(seq 300); do
  [ ! -e "$install_dir" ] && [ -z "$(regvalue DisplayName)" ] && break
  sleep 0.2
done
check "uninstalled: the programs folder is gone" test ! -e "$install_dir"
check "uninstalled: the shortcut is gone" test ! -e "$shortcut"
check "uninstalled: the uninstall entry is gone" test -z "$(regvalue DisplayName)"
