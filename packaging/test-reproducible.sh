#!/bin/sh
# Builds the packages a second time, elsewhere and later (another path, clock zone, locale, umask,
# job count and file times; SOURCE_DATE_EPOCH from debian/changelog in both), and compares them
# byte for byte with the first build: the source package, both binary packages and their debug
# symbols. A difference names the files, and the members that differ.
# Usage: test-reproducible.sh CHECKOUT FIRST_DEBS_DIR OUT_DIR
set -eu
checkout=${1:?usage: test-reproducible.sh CHECKOUT FIRST_DEBS_DIR OUT_DIR}
first=${2:?usage: test-reproducible.sh CHECKOUT FIRST_DEBS_DIR OUT_DIR}
again=${3:?usage: test-reproducible.sh CHECKOUT FIRST_DEBS_DIR OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$first/skipped" ]; then echo "no packages were built: $(cat "$first/skipped")"; exit 77; fi

rc=0
sh "$here/build-debs.sh" "$checkout" "$again" --elsewhere || rc=$?
[ "$rc" -eq 0 ] || exit "$rc"

# What a difference is made of: the members of each package that differ.
explain() {
  tmp=$(mktemp -d)
  for side in a b; do mkdir -p "$tmp/$side"; done
  dpkg-deb -R "$1" "$tmp/a" && dpkg-deb -R "$2" "$tmp/b" && diff -r "$tmp/a" "$tmp/b" | head -n 20
  ls -l --time-style=+%s "$1" "$2"
  rm -rf "$tmp"
}
files=0 differ=0
for f in "$first"/*.dsc "$first"/*.tar.* "$first"/*.deb; do
  name=$(basename "$f")
  files=$((files + 1))
  if [ ! -f "$again/$name" ]; then
    echo "only in the first build: $name"; differ=$((differ + 1))
  elif ! cmp -s "$f" "$again/$name"; then
    echo "differs: $name"
    case $name in *.deb) explain "$f" "$again/$name" ;; esac
    differ=$((differ + 1))
  fi
done
for f in "$again"/*.dsc "$again"/*.tar.* "$again"/*.deb; do
  [ -f "$first/$(basename "$f")" ] || { echo "only in the second build: $(basename "$f")"; differ=$((differ + 1)); }
done
if [ "$differ" -ne 0 ]; then
  echo "FAIL: $differ of $files files differ between the two builds" >&2
  exit 1
fi
echo "the second build gives the same bytes: $files files ($(cd "$first" && ls *.dsc *.tar.* *.deb | tr '\n' ' '))"
