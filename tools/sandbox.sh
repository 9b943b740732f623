#!/usr/bin/env bash
# Runs a command against a fixture instead of the machine's own folders.
#
#   tools/sandbox.sh FIXTURE CMD [ARG...]
#
# Inside a private mount namespace, the system folders the built-in rules name
# (/tmp, /var/tmp, /var/log, /var/crash, /var/lib/docker) are replaced by bind
# mounts of FIXTURE/{tmp,var-tmp,var-log,var-crash,docker} (the last two only
# where the machine has the folder), and HOME and the XDG variables point into
# FIXTURE/home (the machine policy under FIXTURE/policy-root). Nothing outside
# FIXTURE is visible to the scan or clean.
# Needs root (CI runs as root) or unprivileged user namespaces.
set -euo pipefail
fixture=$(realpath -m "$1"); shift
case "$fixture/" in
  /tmp/*|/var/tmp/*|/var/log/*|/var/crash/*|/var/lib/docker/*)
    echo "sandbox: the fixture must not lie in a folder the sandbox replaces: $fixture" >&2; exit 2;;
esac
for d in home tmp var-tmp var-log var-crash docker; do mkdir -p "$fixture/$d"; done
mkdir -p "$fixture/home/.local/share" "$fixture/home/.config" "$fixture/home/.cache"
chmod 1777 "$fixture/tmp" "$fixture/var-tmp"

inner='set -e
mount --make-rprivate / 2>/dev/null || true
mount --bind "$F/var-tmp" /var/tmp
mount --bind "$F/var-log" /var/log
if [ -d /var/crash ]; then mount --bind "$F/var-crash" /var/crash; fi
if [ -d /var/lib/docker ]; then mount --bind "$F/docker" /var/lib/docker; fi
mount --bind "$F/tmp" /tmp
exec "$@"'

export F="$fixture" HOME="$fixture/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
# The machine policy (docs/fleet.md) is read below FIXTURE/policy-root, never
# from the machine's /etc: FIXTURE/policy-root/etc/tidyhawk/policy.json.
export TIDYHAWK_POLICY_ROOT="$fixture/policy-root" XDG_CONFIG_DIRS="$fixture/policy-root/etc/xdg"
export TMPDIR=/tmp
unset XDG_RUNTIME_DIR
if [ "$(id -u)" = 0 ]; then
  exec unshare --mount --propagation private bash -c "$inner" sandbox "$@"
else
  exec unshare --map-root-user --mount --propagation private bash -c "$inner" sandbox "$@"
fi
