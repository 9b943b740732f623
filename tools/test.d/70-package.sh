#!/usr/bin/env bash
# The Debian package: made by tools/package/deb from the Release build
# (build-release, or $PACKAGE_BUILD; reused when present) into
# BUILD/test-output/package, then checked: lintian reports no errors, the
# desktop entry and AppStream metadata validate, the files are where the
# desktop looks for them, and the unpacked programs run. The desktop program
# is started from the unpacked tree on a virtual X display inside
# tools/sandbox.sh (a fixture home), once with the package's icons on
# XDG_DATA_DIRS (the theme's icon) and once without (the page's own icon);
# screenshots in BUILD/test-output/package-window*.png.
#
#   tools/test.d/70-package.sh BUILD
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
release=${PACKAGE_BUILD:-build-release}
out=$build/test-output
dist=$out/package
scratch=$build/package-test
passed=0 failed=0
started_all=$(date +%s)

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}
finish() {
  echo "package: $passed passed, $failed failed ($(($(date +%s) - started_all)) s)"
  [ "$failed" = 0 ]
  exit
}

for tool in dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli rsvg-convert Xvfb xprop xdotool import man; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed (make deps-extra)"; failed=$((failed + 1)); finish; }
done
[ -f /usr/share/bash-completion/bash_completion ] ||
  { echo "FAIL bash-completion is not installed (make deps-extra)"; failed=$((failed + 1)); finish; }

# --- the package ----------------------------------------------------------------
mkdir -p "$out"
t0=$(date +%s)
if ! deb=$(bash tools/package/deb --build-dir "$release" --out "$dist" 2>"$out/package.log"); then
  echo "FAIL tools/package/deb failed:"; tail -n 30 "$out/package.log"; failed=$((failed + 1)); finish
fi
if [ ! -f "$deb" ]; then
  echo "FAIL tools/package/deb named no package file: $deb"; failed=$((failed + 1)); finish
fi
echo "package: $deb made in $(($(date +%s) - t0)) s"
version=$(python3 -c 'import json; print(json.load(open("project.json"))["info"]["productVersion"])')
arch=$(dpkg --print-architecture)
check "named tidyhawk_${version}_$arch.deb" test "$(basename "$deb")" = "tidyhawk_${version}_$arch.deb"

python3 - "$dist" "$deb" "$version" >"$out/manifest-check.txt" 2>&1 <<'EOF'
import hashlib, json, os, sys
d, deb, version = sys.argv[1:]
m = json.load(open(os.path.join(d, "version.json")))
name = os.path.basename(deb)
assert m["version"] == version, m
sha = lambda f: hashlib.sha256(open(os.path.join(d, f), "rb").read()).hexdigest()
linux = m["linux"]
assert linux["download"] == name, m
assert (linux["filename"], linux["checksum"]) == ("tidyhawk", sha("tidyhawk")), m
assert (linux["web"]["filename"], linux["web"]["checksum"]) == ("tidyhawk-web", sha("tidyhawk-web")), m
assert (linux["cli"]["filename"], linux["cli"]["checksum"]) == ("tidyhawk-cli", sha("tidyhawk-cli")), m
others = sorted(set(os.listdir(d)) - {name, "version.json", "tidyhawk", "tidyhawk-web", "tidyhawk-cli"})
assert not others, f"dist holds files the manifest does not name: {others}"
EOF
check "version.json names the programs with their SHA-256 and the package as the download ($(tr '\n' ' ' <"$out/manifest-check.txt"))" \
  test ! -s "$out/manifest-check.txt"

# lintian's findings are printed in full; errors fail, the rest are listed.
t0=$(date +%s)
lintian --tag-display-limit 0 --display-info --show-overrides "$deb" >"$out/lintian.txt" 2>&1
echo "package: lintian took $(($(date +%s) - t0)) s; it reported:"
sed 's/^/  /' "$out/lintian.txt"
check "lintian reports no errors" bash -c '! grep -q "^E: " "$1"' _ "$out/lintian.txt"

# --- the files ------------------------------------------------------------------
rm -rf "$scratch"
mkdir -p "$scratch"
root=$scratch/root
check "dpkg -x unpacks it" dpkg-deb -x "$deb" "$root"
dpkg-deb -f "$deb" >"$scratch/control"
depends=$(sed -n 's/^Depends: //p' "$scratch/control")
check "Depends names the libraries the programs link ($depends)" \
  bash -c 'grep -q "libwebkit2gtk-4.1-0 (>= " <<<"$1" && grep -q "libc6 (>= " <<<"$1" && grep -q "libcurl4 (>= " <<<"$1"' _ "$depends"
for field in Installed-Size Section Priority Maintainer Description; do
  check "control has $field" grep -q "^$field: ." "$scratch/control"
done
check "md5sums lists every file" \
  bash -c 'cd "$1" && diff <(find . -type f -printf "%P\n" | sort) <(dpkg-deb --ctrl-tarfile "$2" | tar -xO ./md5sums | cut -c35- | sort) >/dev/null' \
  _ "$root" "$deb"

for exe in tidyhawk tidyhawk-web tidyhawk-cli; do
  check "usr/bin/$exe is a stripped executable" \
    bash -c 'test -x "$1" && ! readelf -S "$1" | grep -q "\.symtab"' _ "$root/usr/bin/$exe"
done
share=$root/usr/share
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$share/applications/tidyhawk.desktop"
metainfo=$(ls "$share"/metainfo/*.metainfo.xml 2>/dev/null | head -n1)
check "appstreamcli validate --no-net accepts $(basename "${metainfo:-no metainfo}")" \
  appstreamcli validate --no-net "${metainfo:-/nonexistent}"
check "the metainfo launches tidyhawk.desktop and names release $version" \
  bash -c 'grep -q "<launchable type=\"desktop-id\">tidyhawk.desktop</launchable>" "$1" && grep -q "<release version=\"$2\"" "$1"' \
  _ "${metainfo:-/nonexistent}" "$version"
wmclass=$(sed -n 's/^StartupWMClass=//p' "$share/applications/tidyhawk.desktop")
python3 - "$share/icons/hicolor" >"$scratch/icons.txt" 2>&1 <<'EOF'
import struct, sys, os
base = sys.argv[1]
for n in (16, 22, 24, 32, 48, 64, 128, 256, 512):
    p = os.path.join(base, f"{n}x{n}", "apps", "tidyhawk.png")
    with open(p, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", p
    w, h = struct.unpack(">II", head[16:24])
    assert (w, h) == (n, n), f"{p} is {w}x{h}"
assert open(os.path.join(base, "scalable", "apps", "tidyhawk.svg")).read(200).lstrip().startswith("<svg")
EOF
check "hicolor icons 16-512 px and scalable ($(tr '\n' ' ' <"$scratch/icons.txt"))" test ! -s "$scratch/icons.txt"
for page in tidyhawk tidyhawk-cli tidyhawk-web; do
  f=$share/man/man1/$page.1.gz
  check "man page $page.1 renders without warnings" \
    bash -c 'test -f "$1" && out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null) && test -z "$out" || { echo "$out"; false; }' _ "$f"
done
check "copyright and changelog.gz" \
  bash -c 'head -n1 "$1/copyright" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" && zcat "$1/changelog.gz" | head -n1 | grep -q "^tidyhawk ($2)"' \
  _ "$share/doc/tidyhawk" "$version"

# The completion, as bash runs it on Tab.
completion=$(bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  t() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _tidyhawk_cli; echo "${COMPREPLY[*]}"; }
  t tidyhawk-cli ""; t tidyhawk-cli clean --d; t tidyhawk-cli config set ""; t tidyhawk-cli config set language ""; t tidyhawk-cli exclude r
  t tidyhawk-cli schedule ""; t tidyhawk-cli schedule enable --w; t tidyhawk-cli schedule enable --every ""; t tidyhawk-cli clean --s
  t tidyhawk-cli usage --a
' _ "$share/bash-completion/completions/tidyhawk-cli" 2>&1)
want='rules scan clean sessions log restore free config exclude schedule usage
--default-settings --delete-for-good
disabled_rules skip_confirm log_retention_days max_scan_parallel exclusions min_age_days language free_trashed_after_days
system en ro
remove
enable disable status
--when-free-below
day week month
--scheduled
--all-mounts'
check "bash completion offers the commands, flags, settings and values" test "$completion" = "$want"
[ "$completion" = "$want" ] || printf 'got:\n%s\n' "$completion"

cli_version=$(HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config "$root/usr/bin/tidyhawk-cli" --version 2>&1)
check "the unpacked tidyhawk-cli --version says $version (said: $cli_version)" grep -qx "$version" <<<"$cli_version"

# --- the desktop program from the unpacked tree ---------------------------------
# On a virtual display in the sandbox, as tools/test.d/40-window.sh.
source tools/test.d/lib/window.sh
trap window_stop EXIT

# window_run NAME XDG_DATA_DIRS: starts the unpacked program; sets wid, icons
# (the sizes in _NET_WM_ICON) and class (WM_CLASS).
window_run() {
  local name=$1 data_dirs=$2 fixture
  fixture=$scratch/$name
  mkdir -p "$fixture/home/.config/tidyhawk"
  wid='' icons='' class=''
  window_start "$fixture" "$root/usr/bin/tidyhawk" XDG_DATA_DIRS="$data_dirs"
  if [ "$DISPLAY" = ":" ]; then echo "FAIL $name: Xvfb did not start"; failed=$((failed + 1)); return 1; fi
  # A window manager draws the title bar with the window's icon.
  window_manager "$fixture"
  window_find
  if [ -z "$wid" ]; then
    echo "FAIL $name: no window appeared; stderr:"; cat "$fixture/stderr.txt"; failed=$((failed + 1)); return 1
  fi
  # xprop reads only the first part of a long property unless told more.
  icons=$(xprop -len 16777216 -id "$wid" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr -d 'Icon ()' | tr '\n' ' ')
  class=$(xprop -id "$wid" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = //p')
  # The page paints (as in 40-window.sh: more than a background colour in the
  # window), then the whole screen is taken: title bar, icon and page.
  local paint
  paint=$(python3 tools/test.d/first-paint.py "$wid" "$(date +%s%N)" 60 "$fixture/first-colour")
  check "$name: the page painted (${paint:-nothing})" test "${paint%% *}" = paint
  sleep 1
  import -window root "$out/$name.png" 2>"$fixture/import.log"
  check "$name: screenshot saved to $out/$name.png" test -s "$out/$name.png"
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "FAIL $name: the program ended; stderr:"; cat "$fixture/stderr.txt"; failed=$((failed + 1))
  fi
}

if window_run package-window "$share:/usr/share"; then
  check "WM_CLASS is \"tidyhawk\", \"$wmclass\" as the desktop entry's StartupWMClass (got $class)" \
    test "$class" = "\"tidyhawk\", \"$wmclass\""
  # GTK hands the window manager the theme's 32 and 64 px icons; the page's
  # own icon, the other route, comes only at 256 px.
  check "the window's icon is the theme's (_NET_WM_ICON sizes: ${icons:-none})" \
    bash -c 'grep -qw 32x32 <<<"$1" && grep -qw 64x64 <<<"$1"' _ "$icons"
fi
window_stop
if [ -n "$(find /usr/share/icons -name 'tidyhawk.*' -print -quit 2>/dev/null)" ]; then
  echo "skip the run without the package's icons: this machine's icon theme has them"
elif window_run package-window-no-theme /usr/share; then
  check "without the package's icons the window shows the page's 256 px icon (_NET_WM_ICON sizes: ${icons:-none})" \
    test "$icons" = "256x256 "
fi
window_stop
finish
