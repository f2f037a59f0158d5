#!/bin/sh
# Installs the build into a scratch root with prefix /usr and checks the relay's systemd unit there
# (the package's is the same file under /lib; debian/tests/relay-unit checks that one):
# systemd-analyze verify finds no fault (its program and manual page included), it runs the relay
# where the client looks by default as a dynamic user with only the capability to bind that port,
# and the relay accepts its command line.
# Usage: test-systemd-unit.sh BUILD_DIR [CMAKE]
# Exit 77 (skipped) where systemd-analyze is not installed.
set -eu
build=${1:?usage: test-systemd-unit.sh BUILD_DIR [CMAKE]}
cmake=${2:-cmake}

fail() { echo "FAIL: $*" >&2; exit 1; }

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (Debian package systemd): skipped"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tagchat-unit.XXXXXX")
relay_pid=
cleanup() {
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

stage=$tmp/root
DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log"; fail "cmake --install failed"; }
unit=$stage/usr/lib/systemd/system/tagchat-relay.service
[ -f "$unit" ] || fail "no /usr/lib/systemd/system/tagchat-relay.service installed"

value() { sed -n "s/^$1=//p" "$unit"; }
exec_start=$(value ExecStart)
echo "ExecStart=$exec_start"
program=${exec_start%% *}
[ "$program" = /usr/bin/tagchat-relay ] || fail "ExecStart runs $program, not /usr/bin/tagchat-relay"
args=" ${exec_start#* } "
for wanted in " --names " " --listen 127.0.0.1 " " --port 777 "; do
  case $args in *"$wanted"*) ;; *) fail "ExecStart lacks$wanted" ;; esac
done
[ "$(value DynamicUser)" = yes ] || fail "not DynamicUser=yes"
[ "$(value AmbientCapabilities)" = CAP_NET_BIND_SERVICE ] || fail "AmbientCapabilities is not only CAP_NET_BIND_SERVICE"
[ "$(value CapabilityBoundingSet)" = CAP_NET_BIND_SERVICE ] || fail "CapabilityBoundingSet is not only CAP_NET_BIND_SERVICE"
[ -n "$(value WantedBy)" ] || fail "no WantedBy=, so systemctl enable would do nothing"

# The copy verified names the staged program, since nothing is installed on this machine itself;
# the manual page named by Documentation= is looked up among the staged ones.
mkdir -p "$tmp/units"
sed "s|^ExecStart=/usr/bin/|ExecStart=$stage/usr/bin/|" "$unit" >"$tmp/units/tagchat-relay.service"
if ! MANPATH=$stage/usr/share/man systemd-analyze verify "$tmp/units/tagchat-relay.service" \
     >"$tmp/verify.log" 2>&1; then
  cat "$tmp/verify.log"; fail "systemd-analyze verify failed"
fi
if [ -s "$tmp/verify.log" ]; then cat "$tmp/verify.log"; fail "systemd-analyze verify complained"; fi
echo "systemd-analyze verify: clean"
if systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
  systemd-analyze security --offline=yes "$tmp/units/tagchat-relay.service" 2>/dev/null | tail -n 1 || true
fi

# The relay takes the unit's command line; on a free port, as port 777 needs the capability.
set -- ${exec_start#* }
cmdline=
while [ $# -gt 0 ]; do
  if [ "$1" = --port ]; then cmdline="$cmdline --port 0"; shift 2; else cmdline="$cmdline $1"; shift; fi
done
mkfifo "$tmp/out"
# shellcheck disable=SC2086
"$stage/usr/bin/tagchat-relay" $cmdline >"$tmp/out" 2>"$tmp/relay.err" &
relay_pid=$!
first=$(timeout 30 head -n 1 "$tmp/out" || true)
case $first in
  "listening on 127.0.0.1 port "[1-9]*) echo "relay with the unit's options: $first" ;;
  *) cat "$tmp/relay.err"; fail "the relay did not start with the unit's options (first line: '$first')" ;;
esac
