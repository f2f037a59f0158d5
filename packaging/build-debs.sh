#!/bin/sh
# Builds the source package and both binary packages the way Debian builds them: from a clean clone
# of a checkout (its uncommitted changes to tracked files and its new unignored files laid on top,
# so what is tested is what would be committed), with dpkg-source -b and
# dpkg-buildpackage -us -uc -b. Nothing of the checkout's own build folders is used.
# Usage: build-debs.sh CHECKOUT OUT_DIR [--previous] [--elsewhere]
#   --previous   the version in debian/changelog lowered (VERSION~previous), for the upgrade test
#   --elsewhere  another path, clock zone, locale, umask, job count and file times, for the
#                reproducibility check
# OUT_DIR gets the .dsc, .tar.xz, .deb, .ddeb, .buildinfo and .changes files and build.log. Exit 77
# (skipped) with the reason, also written to OUT_DIR/skipped, where a tool is not installed.
set -eu
checkout=${1:?usage: build-debs.sh CHECKOUT OUT_DIR [--previous] [--elsewhere]}
out=${2:?usage: build-debs.sh CHECKOUT OUT_DIR [--previous] [--elsewhere]}
shift 2
previous=0 elsewhere=0
for a in "$@"; do
  case $a in
    --previous) previous=1 ;;
    --elsewhere) elsewhere=1 ;;
    *) echo "build-debs.sh: unknown option $a" >&2; exit 2 ;;
  esac
done

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
skip() { echo "$*: skipped" | tee "$out/skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in git dpkg-source dpkg-buildpackage dh; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (Debian packages git, dpkg-dev, debhelper; tools/setup installs them)"
done

git -C "$checkout" rev-parse --git-dir >/dev/null 2>&1 || skip "$checkout is not a git checkout, so there is no clone to build from"

# The clone lives next to the results and goes once they are out; the folder's name differs with
# --elsewhere, and so does the length of its path.
if [ "$elsewhere" -eq 1 ]; then
  work=$out/work/a-folder-of-another-name/and-deeper
else
  work=$out/work
fi
trap 'rm -rf "$out/work"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$work"
src=$work/tagchat
git clone --quiet --no-hardlinks "$checkout" "$src" || fail "git clone $checkout failed"
commit=$(git -C "$src" rev-parse --short HEAD)
changes=$(git -C "$checkout" diff HEAD --binary)
if [ -n "$changes" ]; then
  git -C "$checkout" diff HEAD --binary | git -C "$src" apply --binary || fail "the uncommitted changes do not apply"
fi
# New files not yet added, unless ignored (the build folders are).
new=$(git -C "$checkout" ls-files --others --exclude-standard)
if [ -n "$new" ]; then
  (cd "$checkout" && git ls-files -z --others --exclude-standard | xargs -0 tar -cf -) | tar -xf - -C "$src"
fi
what="commit $commit"
if [ -n "$changes" ] || [ -n "$new" ]; then what="$what with the checkout's uncommitted changes"; fi

if [ "$previous" -eq 1 ]; then
  sed -i '1s/^\([^ ]*\) (\([^)]*\))/\1 (\2~previous)/' "$src/debian/changelog"
fi
version=$(cd "$src" && dpkg-parsechangelog -S Version)

jobs=8
if [ "$elsewhere" -eq 1 ]; then
  # The sources' times are those of another day; the build runs in another zone and locale.
  find "$src" -path "$src/.git" -prune -o -exec touch -h -d '3 days ago 05:17' {} +
  export TZ=Pacific/Kiritimati LC_ALL=C LANG=C
  umask 0002
  jobs=5
else
  export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8
  umask 0022
fi
# The build's own flags, not those of whoever runs it (ctest, a shell with CFLAGS set).
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS MAKEFLAGS DESTDIR CMAKE_GENERATOR CMAKE_BUILD_PARALLEL_LEVEL
export DEB_BUILD_OPTIONS="parallel=$jobs${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
# Every time stamp the build writes is the changelog's (dpkg-buildpackage's own default, made sure of).
SOURCE_DATE_EPOCH=$(cd "$src" && dpkg-parsechangelog -S Timestamp)
export SOURCE_DATE_EPOCH

start=$(date +%s)
log=$out/build.log
if ! (cd "$src" && dpkg-source --build . && dpkg-buildpackage -us -uc -b) >"$log" 2>&1; then
  tail -n 30 "$log" | cut -c1-400
  fail "the package build failed (whole log: $log)"
fi
mv "$work"/*.dsc "$work"/*.tar.* "$work"/*.deb "$work"/*.ddeb "$work"/*.buildinfo "$work"/*.changes "$out"/ 2>/dev/null || true
for pkg in tagchat tagchat-relay; do
  [ -f "$out/${pkg}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb" ] || { ls "$out"; fail "no $pkg package for $version"; }
done
[ -f "$out/tagchat_$version.dsc" ] || fail "no source package"
echo "built tagchat $version from $what in $(($(date +%s) - start)) s:"
(cd "$out" && ls -1 *.dsc *.deb *.ddeb 2>/dev/null | sed 's/^/  /')
