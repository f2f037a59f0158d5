#!/bin/sh
# Builds the Debian package from an already built tree, installs it with dpkg into a scratch root and
# checks what a user would get: declared Qt dependencies that this system satisfies, a valid desktop
# entry and metainfo, the icons, manual pages that render without warnings, the documentation
# Debian expects, no error or warning from lintian, and an installed client that starts.
# Usage: test-deb.sh BUILD_DIR [CPACK]
set -eu
build=${1:?usage: test-deb.sh BUILD_DIR [CPACK]}
cpack=${2:-cpack}
app_id=local.tagchat.tagchat

fail() { echo "FAIL: $*" >&2; exit 1; }

missing=
for tool in "$cpack" dpkg dpkg-deb dpkg-query desktop-file-validate appstreamcli timeout ldd man lintian; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -z "$missing" ] || fail "missing tools:$missing (Debian packages: dpkg-dev desktop-file-utils appstream man-db lintian)"
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build tree"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tagchat-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

# A private package directory: cpack stages under it, so parallel runs never share _CPack_Packages.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  fail "cpack failed"
fi
set -- "$tmp"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  cat "$tmp/cpack.log"
  fail "expected exactly one .deb, got: $*"
fi
deb=$1

field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
version=$(field Version)
echo "package: $(basename "$deb"), $(wc -c <"$deb") bytes"
echo "Depends: $depends"

for lib in libqt6widgets6 libqt6network6 libqt6gui6 libqt6core6; do
  case ", $depends," in
    *", $lib "* | *", $lib,"*) ;;
    *) fail "Depends does not name $lib" ;;
  esac
done
[ "$(field Section)" = net ] || fail "Section is '$(field Section)', not net"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# A real dpkg install into a scratch root, judged against a copy of this system's package database:
# dpkg itself refuses it if a declared dependency is not satisfied here.
root=$tmp/root
admin=$tmp/dpkg
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
: >"$admin/available"
if ! dpkg --force-not-root --force-script-chrootless --admindir="$admin" --instdir="$root" -i "$deb" \
     >"$tmp/dpkg.log" 2>&1; then
  # The copied database has no file lists; dpkg warns about each of them, which says nothing here.
  grep -v 'files list file for package' "$tmp/dpkg.log"
  fail "dpkg could not install the package"
fi
[ "$(dpkg-query --admindir="$admin" -W -f='${Status}' tagchat)" = "install ok installed" ] ||
  fail "dpkg does not report tagchat as installed"
echo "dpkg install into a scratch root: ok"

share=$root/usr/share
desktop=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml
for f in usr/bin/tagchat "${desktop#"$root"/}" "${metainfo#"$root"/}" usr/share/icons/hicolor/scalable/apps/tagchat.svg; do
  [ -f "$root/$f" ] || fail "package lacks /$f"
done
for size in 16 32 48 64 128 256; do
  [ -f "$share/icons/hicolor/${size}x$size/apps/tagchat.png" ] || fail "package lacks the ${size}px icon"
done

out=$(desktop-file-validate "$desktop" 2>&1) || { echo "$out"; fail "desktop-file-validate rejected the desktop entry"; }
if echo "$out" | grep -Eiq 'error|warning'; then echo "$out"; fail "desktop-file-validate complained"; fi
echo "desktop-file-validate: ok"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejected the metainfo"

# The pieces must point at each other: menu entry -> program and icon, metainfo -> menu entry.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
[ -f "$share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "Icon=$icon_name has no installed icon"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $app_id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release entry for $version"

doc=$share/doc/tagchat
for f in "$doc/copyright" "$doc/changelog.gz" "$root/usr/lib/systemd/system/tagchat-relay.service"; do
  [ -f "$f" ] || fail "package lacks ${f#"$root"}"
done
gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q "^tagchat ($version) " ||
  fail "changelog.gz does not start with version $version"
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"

# Every program has its page; man renders each without a warning, in a UTF-8 locale and in plain C,
# at a terminal's usual width and a narrow one.
for program in "$root"/usr/bin/*; do
  page=$share/man/man1/$(basename "$program").1.gz
  [ -f "$page" ] || fail "no manual page for $(basename "$program")"
  gzip -dc "$page" | grep -q "^\.TH .* \"tagchat $version\" " || fail "$(basename "$page") is not for version $version"
  for locale in C.UTF-8 C; do
    for width in 80 60; do
      warnings=$(LC_ALL=$locale MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null) ||
        fail "man could not render $(basename "$page")"
      [ -z "$warnings" ] || { echo "$warnings"; fail "man warns on $(basename "$page") (LC_ALL=$locale, $width columns)"; }
    done
  done
done
echo "manual pages render without warnings: ok"

# Debian's own checker, as a distribution would run it; informational tags are allowed.
if ! lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log"
  fail "lintian reports errors or warnings"
fi
grep -v 'running with root privileges' "$tmp/lintian.log" || true
echo "lintian: no error or warning"

for program in "$root"/usr/bin/*; do
  if ldd "$program" | grep 'not found'; then fail "$(basename "$program") has unresolved libraries"; fi
done

# The installed client must come up and keep running; a crash or an immediate exit fails.
home=$tmp/home
mkdir -p "$home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
rc=0
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=offscreen \
    timeout -k 2 3 "$root/usr/bin/tagchat" >"$tmp/client.log" 2>&1 || rc=$?
if [ "$rc" -ne 124 ]; then
  cat "$tmp/client.log"
  fail "installed tagchat ended within 3 s (exit status $rc)"
fi
echo "installed tagchat still running after 3 s: ok"

# Enabled as the README says, then removed: dpkg takes every file, and the enablement goes with the
# package rather than leaving a link to a unit that is gone.
if command -v systemctl >/dev/null 2>&1; then
  systemctl --root="$root" enable tagchat-relay.service >"$tmp/enable.log" 2>&1 || {
    cat "$tmp/enable.log"; fail "systemctl enable tagchat-relay failed"; }
  wants=$root/etc/systemd/system/multi-user.target.wants/tagchat-relay.service
  [ -L "$wants" ] || fail "systemctl enable made no link"
fi
if ! dpkg --force-not-root --force-script-chrootless --admindir="$admin" --instdir="$root" -r tagchat \
     >"$tmp/remove.log" 2>&1; then
  grep -v 'files list file for package' "$tmp/remove.log"
  fail "dpkg could not remove the package"
fi
left=$(find "$root" ! -type d | sed "s|^$root||")
[ -z "$left" ] || { echo "$left"; fail "left behind after dpkg -r tagchat"; }
echo "enabled relay, then dpkg -r: nothing left: ok"
