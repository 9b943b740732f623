#!/usr/bin/env bash
# Runs the fleet playbook (docs/fleet/ansible/tidyhawk.yml) on this machine
# against a folder of its own: a syntax check, then a local run with the
# policy written below BUILD/fleet-check/root (never /etc), checked by the
# built tidyhawk-cli with a fixture home, and one user's history collected.
# No package is installed and nothing is run as another user.
#
#   tools/check-fleet-playbook.sh [BUILD]     (default: build)
#
# Skips (exit 0, with a message) when ansible-playbook is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
playbook=$here/docs/fleet/ansible/tidyhawk.yml
if ! command -v ansible-playbook >/dev/null; then
  echo "check-fleet-playbook: skipped: ansible-playbook is not installed (Debian: apt-get install ansible-core)"
  exit 0
fi
cli=$build/src/app/tidyhawk-cli
[ -x "$cli" ] || { echo "check-fleet-playbook: build tidyhawk-cli first ($cli)" >&2; exit 2; }

work=$build/fleet-check
rm -rf "$work"
mkdir -p "$work/home/.config" "$work/root" "$work/reports" "$work/ansible"
export ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_REMOTE_TEMP=$work/ansible/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOME=$work/ansible
fail() { echo "check-fleet-playbook: FAIL: $*" >&2; exit 1; }

ansible-playbook --syntax-check -i localhost, "$playbook" >/dev/null || fail "syntax check"

vars=$(python3 - "$work" "$cli" "$(id -un)" <<'PY'
import json, sys
work, cli, user = sys.argv[1:]
home = work + "/home"
print(json.dumps({
    "tidyhawk_root": work + "/root",
    "tidyhawk_become": False,
    "tidyhawk_cli": cli,
    "tidyhawk_users": [user],
    "tidyhawk_report_dir": work + "/reports",
    "tidyhawk_env": {"HOME": home, "XDG_CONFIG_HOME": home + "/.config",
                     "XDG_DATA_HOME": home + "/.local/share", "XDG_CACHE_HOME": home + "/.cache",
                     "XDG_CONFIG_DIRS": work + "/root/etc/xdg"},
    "tidyhawk_policy": {"disabled_rules": ["thumbnails"], "min_age_days": {"*": 2},
                        "allow_delete_for_good": False, "self_update": False},
}))
PY
)
ansible-playbook -i localhost, --connection=local -e "$vars" "$playbook" >"$work/run.log" 2>&1 ||
  { cat "$work/run.log" >&2; fail "the local run"; }

python3 - "$work" "$(id -un)" <<'PY' || fail "what the run left"
import json, os, socket, sys
work, user = sys.argv[1:]
policy = json.load(open(work + "/root/etc/tidyhawk/policy.json"))
assert policy["disabled_rules"] == ["thumbnails"], policy
report = json.load(open(f"{work}/reports/localhost-{user}.json"))
assert report["exit"] == 0 and report["sessions"] == [], report
assert not os.path.exists(work + "/home/.config/tidyhawk/config.json"), "the check wrote no settings"
PY
# A policy tidyhawk refuses fails the run at the check, naming the file.
bad=$(python3 -c 'import json,sys; v=json.loads(sys.argv[1]); v["tidyhawk_policy"]={"disabled_rules":["no_such_rule"]}; print(json.dumps(v))' "$vars")
if ansible-playbook -i localhost, --connection=local -e "$bad" "$playbook" >"$work/bad.log" 2>&1; then
  fail "a policy naming an unknown rule was taken"
fi
grep -q "unknown rule id: no_such_rule" "$work/bad.log" || { cat "$work/bad.log" >&2; fail "the refusal does not say why"; }
echo "check-fleet-playbook: ok"
