#!/usr/bin/env bash
# Checks the resources of tidyhawk.exe from the outside, with binutils and
# icoutils (no Windows needed): the application manifest, the version block
# and the icon in seven sizes.
#   check-resources.sh tidyhawk.exe
set -uo pipefail
exe=$1
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok   $what"; else echo "FAIL $what"; failed=1; fi
}
for tool in x86_64-w64-mingw32-objdump wrestool icotool python3; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed"; exit 1; }
done
work=$(mktemp -d "$(dirname "$exe")/resources-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The PE headers: a resource directory and a GUI program.
x86_64-w64-mingw32-objdump -p "$exe" >"$work/headers"
check "objdump: the program has a resource directory" grep -q 'Resource Directory' "$work/headers"
check "objdump: a Windows GUI program" grep -qE 'Subsystem.*\(Windows GUI\)' "$work/headers"
# Types at the top of the resource tree (three blanks in; names and
# languages lie deeper): icon images, icon group, version, manifest.
for type in 3 14 16 24; do
  check "objdump: resource type $type present" grep -qE "^[0-9a-f]+   Entry: ID: 0x0*$(printf '%x' $type)," "$work/headers"
done

# The manifest (type 24).
wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest" 2>/dev/null
check "manifest: asInvoker, no UI access" grep -q 'level="asInvoker" uiAccess="false"' "$work/manifest"
check "manifest: per-monitor v2 DPI awareness, else system" grep -q '>permonitorv2,system</dpiAwareness>' "$work/manifest"
check "manifest: assembly version 1.4.0.0" grep -q 'name="Tidyhawk.Tidyhawk" version="1.4.0.0"' "$work/manifest"
check "manifest: common controls 6" grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$work/manifest"
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
          1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  check "manifest: supported OS {$os}" grep -q "{$os}" "$work/manifest"
done

# The version block (type 16): fixed versions and the language-neutral
# Unicode string table.
wrestool -x --raw --type=16 --name=1 "$exe" >"$work/version" 2>/dev/null
check "version block: 1.4.0.0, \"Tidyhawk\", translation 0000/04b0" python3 - "$work/version" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
sig = data.find(struct.pack("<I", 0xFEEF04BD))
assert sig > 0, "no VS_FIXEDFILEINFO"
ms, ls, pms, pls = struct.unpack_from("<IIII", data, sig + 8)
assert (ms, ls, pms, pls) == ((1 << 16) | 4, 0, (1 << 16) | 4, 0), (ms, ls, pms, pls)
text = data.decode("utf-16-le", "replace")
def value(key):
    i = text.index(key + "\0")
    rest = text[i + len(key) + 1:].lstrip("\0")
    return rest.split("\0", 1)[0]
assert "000004b0" in text, "no language-neutral Unicode table"
assert value("ProductName") == "Tidyhawk"
assert value("FileDescription") == "Tidyhawk"
assert value("ProductVersion") == "1.4.0"
assert value("FileVersion") == "1.4.0.0"
i = data.find("Translation".encode("utf-16-le"))
assert i > 0
off = (i + 24 + 3) & ~3  # the value follows the key, aligned to 32 bits
assert data[off:off + 4] == struct.pack("<HH", 0, 0x04B0), data[off:off + 4]
PY

# The icon group (type 14): seven square 32-bit images.
wrestool -x --type=14 --name=1 "$exe" >"$work/icon.ico" 2>/dev/null
icotool -l "$work/icon.ico" >"$work/icons" 2>&1
sizes=$(sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32.*/\1x\2/p' "$work/icons" | tr '\n' ' ')
check "icon: 256 128 64 48 32 24 16 pixels, square, 32-bit (got: $sizes)" \
  test "$sizes" = "256x256 128x128 64x64 48x48 32x32 24x24 16x16 "
exit $failed
