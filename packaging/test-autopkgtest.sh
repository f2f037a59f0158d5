#!/bin/sh
# Runs debian/tests with autopkgtest against the packages build-debs.sh made, installed on this
# machine itself (the null testbed, as `autopkgtest . -- null` does after building them), then
# purges them: no tagchat package, no /usr/bin/tagchat-relay and no relay from them is left.
# One run at a time on a machine (a lock), and none where a tagchat package is installed already:
# that one is the administrator's.
# Usage: test-autopkgtest.sh DEBS_DIR
# Exit 77 (skipped) with the reason where autopkgtest cannot run here.
set -eu
debs=${1:?usage: test-autopkgtest.sh DEBS_DIR}
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "$*: skipped"; exit 77; }

[ ! -f "$debs/skipped" ] || skip "no packages were built ($(cat "$debs/skipped"))"
command -v autopkgtest >/dev/null 2>&1 || skip "autopkgtest is not installed (Debian package autopkgtest; tools/setup installs it)"
command -v flock >/dev/null 2>&1 || skip "flock is not installed (Debian package util-linux)"
[ "$(id -u)" -eq 0 ] || skip "installing packages on the null testbed needs root"

arch=$(dpkg --print-architecture)
set -- "$debs"/tagchat_*.dsc "$debs"/tagchat_*_"$arch".deb "$debs"/tagchat-relay_*_"$arch".deb
for f in "$@"; do [ -f "$f" ] || fail "no $f"; done

installed() { dpkg-query -W -f='${db:Status-Status}\n' tagchat tagchat-relay 2>/dev/null | grep -qvx not-installed; }
# The programs of the installed relay package, running or left as zombies, on this root (a
# chroot sees the processes of the machine around it too).
relays() {
  here=$(stat -L -c %d:%i /proc/self/root)
  for p in /proc/[0-9]*; do
    case $(readlink "$p/exe" 2>/dev/null) in
      /usr/bin/tagchat-relay*) [ "$(stat -L -c %d:%i "$p/root" 2>/dev/null)" != "$here" ] || echo "${p#/proc/}" ;;
    esac
  done
}

lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
exec 9>"$lockdir/tagchat-autopkgtest.lock"
flock -w 1200 9 || fail "another autopkgtest of tagchat held $lockdir/tagchat-autopkgtest.lock for 20 minutes"
installed && skip "a tagchat package is installed on this machine; autopkgtest would replace it"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tagchat-autopkgtest.XXXXXX")
# Waits for another apt or dpkg instead of failing at once.
printf 'DPkg::Lock::Timeout "600";\n' >"$tmp/apt.conf"
export APT_CONFIG="$tmp/apt.conf" DEBIAN_FRONTEND=noninteractive
cleanup() {
  status=0
  if installed; then
    apt-get -qq purge -y tagchat tagchat-relay >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; status=1; }
  fi
  left=$(relays)
  if [ -n "$left" ]; then
    echo "FAIL: relays of the installed package still ran: $left" >&2
    # shellcheck disable=SC2086
    kill $left 2>/dev/null || true
    status=1
  fi
  if installed || [ -e /usr/bin/tagchat-relay ] || [ -e /usr/bin/tagchat ]; then
    echo "FAIL: the packages are still installed after the purge" >&2
    status=1
  fi
  rm -rf "$tmp"
  return "$status"
}
trap 'cleanup || exit 1' EXIT
trap 'exit 1' INT TERM

rc=0
autopkgtest --output-dir="$tmp/out" "$@" -- null >"$tmp/autopkgtest.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  tail -n 80 "$tmp/autopkgtest.log"
  fail "autopkgtest failed (exit status $rc)"
fi
cat "$tmp/out/summary"
# Each test passed, none was skipped.
if grep -Ev '^[[:space:]]*$' "$tmp/out/summary" | grep -qv ' PASS$'; then fail "not every test passed"; fi
grep -q ' PASS$' "$tmp/out/summary" || fail "autopkgtest ran no test"
echo "autopkgtest on $(for f in "$@"; do basename "$f"; done | tr '\n' ' ')-- null: every test passed"
