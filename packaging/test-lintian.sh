#!/bin/sh
# Debian's own checker on the source package and both binary packages, as a distribution would run
# it: no error and no warning. The informational tags are shown (-I). Two stay, by design:
# hardening-no-fortify-functions on the relay (built with _FORTIFY_SOURCE=2 like the client, but it
# makes no call the compiler can check at build time), and
# package-supports-alternative-init-but-no-init.d-script (the relay's unit relies on systemd for
# its dynamic user, its one capability and its sandbox; an init script could give none of them).
# Usage: test-lintian.sh DEBS_DIR   (as build-debs.sh leaves it)
set -eu
debs=${1:?usage: test-lintian.sh DEBS_DIR}
if [ -f "$debs/skipped" ]; then echo "no packages were built: $(cat "$debs/skipped")"; exit 77; fi
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed (Debian package lintian; tools/setup installs it): skipped"
  exit 77
fi
arch=$(dpkg --print-architecture)
set -- "$debs"/tagchat_*.dsc "$debs"/tagchat_*_"$arch".deb "$debs"/tagchat-relay_*_"$arch".deb
for f in "$@"; do [ -f "$f" ] || { echo "FAIL: no $f" >&2; exit 1; }; done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rc=0
lintian -I --fail-on error,warning "$@" >"$log" 2>&1 || rc=$?
grep -v 'running with root privileges' "$log" || true
if [ "$rc" -ne 0 ]; then
  echo "FAIL: lintian reports errors or warnings (exit status $rc)" >&2
  exit 1
fi
echo "lintian on $(for f in "$@"; do basename "$f"; done | tr '\n' ' '): no error or warning"
