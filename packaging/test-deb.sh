#!/bin/sh
# The two binary packages as an administrator meets them, installed with dpkg into a scratch root
# (never this machine's own): the previous version first, then an upgrade to this one, then removal
# and purge. Checks what each holds and declares (Qt dependencies this system satisfies, the client
# suggesting the relay), a valid desktop entry and metainfo, the icons, manual pages that render
# without warnings, the documentation Debian expects, an installed client that starts, a relay
# enabled as the README says kept across the upgrade and disabled by the removal, and nothing of
# either package left after the purge.
# Usage: test-deb.sh DEBS_DIR PREVIOUS_DEBS_DIR   (as build-debs.sh leaves them)
set -eu
debs=${1:?usage: test-deb.sh DEBS_DIR PREVIOUS_DEBS_DIR}
previous=${2:?usage: test-deb.sh DEBS_DIR PREVIOUS_DEBS_DIR}
app_id=local.tagchat.tagchat
unit=tagchat-relay.service

fail() { echo "FAIL: $*" >&2; exit 1; }

for dir in "$debs" "$previous"; do
  if [ -f "$dir/skipped" ]; then echo "no packages were built: $(cat "$dir/skipped")"; exit 77; fi
done
missing=
for tool in dpkg dpkg-deb dpkg-query desktop-file-validate appstreamcli timeout ldd man; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -z "$missing" ] || fail "missing tools:$missing (Debian packages: dpkg-dev desktop-file-utils appstream man-db)"

arch=$(dpkg --print-architecture)
only() {
  set -- "$1"/"$2"_*_"$arch".deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "expected one $2 package, got: $*"
  echo "$1"
}
client_deb=$(only "$debs" tagchat)
relay_deb=$(only "$debs" tagchat-relay)
old_client_deb=$(only "$previous" tagchat)
old_relay_deb=$(only "$previous" tagchat-relay)
version=$(dpkg-deb -f "$client_deb" Version)
old_version=$(dpkg-deb -f "$old_client_deb" Version)
dpkg --compare-versions "$old_version" lt "$version" || fail "the previous version $old_version is not below $version"
for deb in "$client_deb" "$relay_deb"; do
  echo "package: $(basename "$deb"), $(wc -c <"$deb") bytes, Depends: $(dpkg-deb -f "$deb" Depends)"
done

# What each declares.
declares() { # PACKAGE FIELD NAME...
  deb=$1 field=$2; shift 2
  value=$(dpkg-deb -f "$deb" "$field")
  for name in "$@"; do
    case ", $value," in
      *", $name "* | *", $name,"*) ;;
      *) fail "$(basename "$deb"): $field does not name $name ($value)" ;;
    esac
  done
}
declares "$client_deb" Depends libqt6widgets6 libqt6network6 libqt6gui6 libqt6core6
declares "$relay_deb" Depends libqt6network6 libqt6core6
declares "$client_deb" Suggests tagchat-relay
for deb in "$client_deb" "$relay_deb"; do
  [ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "$(basename "$deb"): Section is not net"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$(basename "$deb"): no Maintainer"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$(basename "$deb"): no Description"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not version $version"
done
# The client's package holds no server, the relay's no window.
dpkg-deb -c "$client_deb" | grep -Eq 'tagchat-relay|systemd' && fail "the client's package holds relay files"
dpkg-deb -c "$relay_deb" | grep -Eq 'usr/bin/tagchat$|applications|icons' && fail "the relay's package holds client files"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tagchat-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

# A real dpkg install into a scratch root, judged against a copy of this system's package database
# (dpkg itself refuses it if a declared dependency is not satisfied here), less any tagchat
# package this system has and what depends on one (autopkgtest's, while it runs): the test starts
# from none.
root=$tmp/root
admin=$tmp/dpkg
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
awk -v RS= -v ORS='\n\n' '
  /^Package: tagchat(-relay)?\n/ { next }
  /\n(Pre-)?Depends:[^\n]*[ ,|]tagchat(-relay)?([ ,(]|\n|$)/ { next }
  { print }' /var/lib/dpkg/status >"$admin/status"
: >"$admin/available"
# The maintainer scripts run outside the root with DPKG_ROOT set, as dpkg does for such a root.
pkg() {
  what=$1; shift
  if ! dpkg --force-not-root --force-script-chrootless --admindir="$admin" --instdir="$root" "$@" \
       >"$tmp/dpkg.log" 2>&1; then
    # The copied database has no file lists; dpkg warns about each of them, which says nothing here.
    grep -v 'files list file for package' "$tmp/dpkg.log"
    fail "dpkg could not $what"
  fi
}
status() { dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' "$1" 2>/dev/null || echo "not known"; }
enabled() { systemctl --root="$root" is-enabled "$unit" 2>/dev/null | grep -qx enabled; }

pkg "install the previous version" -i "$old_client_deb" "$old_relay_deb"
for p in tagchat tagchat-relay; do
  [ "$(status $p)" = "install ok installed $old_version" ] || fail "$p $old_version is not installed: $(status $p)"
done
echo "dpkg install of $old_version into a scratch root: ok"
[ -f "$root/lib/systemd/system/$unit" ] || fail "the relay's package lacks /lib/systemd/system/$unit"
enabled && fail "the relay is enabled by installing it"

# Enabled as the README says, before the upgrade: the administrator's choice is kept.
have_systemctl=0
if command -v systemctl >/dev/null 2>&1; then
  have_systemctl=1
  systemctl --root="$root" enable "$unit" >"$tmp/enable.log" 2>&1 || { cat "$tmp/enable.log"; fail "systemctl enable failed"; }
  enabled || fail "systemctl enable did not enable the relay"
else
  echo "systemctl is not installed (Debian package systemd): the relay's enablement is not checked"
fi

pkg "upgrade to $version" -i "$client_deb" "$relay_deb"
for p in tagchat tagchat-relay; do
  [ "$(status $p)" = "install ok installed $version" ] || fail "$p $version is not installed: $(status $p)"
done
# Every file as this version ships it.
if ! dpkg --admindir="$admin" --instdir="$root" --verify tagchat tagchat-relay >"$tmp/verify.log" 2>&1; then
  cat "$tmp/verify.log"; fail "the files installed do not match the packages of $version"
fi
[ "$have_systemctl" -eq 0 ] || enabled || fail "the upgrade disabled the relay"
echo "upgrade from $old_version to $version: ok"

share=$root/usr/share
desktop=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml
for f in usr/bin/tagchat usr/bin/tagchat-relay "${desktop#"$root"/}" "${metainfo#"$root"/}" \
         usr/share/icons/hicolor/scalable/apps/tagchat.svg; do
  [ -f "$root/$f" ] || fail "the packages lack /$f"
done
for size in 16 32 48 64 128 256; do
  [ -f "$share/icons/hicolor/${size}x$size/apps/tagchat.png" ] || fail "the client's package lacks the ${size}px icon"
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

for p in tagchat tagchat-relay; do
  doc=$share/doc/$p
  for f in "$doc/copyright" "$doc/changelog.gz"; do
    [ -f "$f" ] || fail "$p lacks ${f#"$root"}"
  done
  gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q "^tagchat ($version) " ||
    fail "$p's changelog.gz does not start with version $version"
  head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$p's copyright is not in the machine-readable format"
done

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

# Removal takes every file and stops the relay from starting; dpkg keeps only the record of its
# enablement (as it keeps configuration), which the purge takes too.
pkg "remove the packages" -r tagchat tagchat-relay
for p in tagchat tagchat-relay; do
  case $(status $p) in "not known" | *" config-files "* | *" not-installed "*) ;; *) fail "$p after dpkg -r: $(status $p)" ;; esac
done
[ "$have_systemctl" -eq 0 ] || ! enabled || fail "the relay is still enabled after dpkg -r"
left=$(cd "$root" && find . ! -type d | sed 's|^\.||' |
       grep -v -e "^/etc/systemd/system/[^/]*\.wants/$unit\$" -e "^/var/lib/systemd/deb-systemd-helper-enabled/" || true)
[ -z "$left" ] || { echo "$left"; fail "left behind after dpkg -r"; }
echo "dpkg -r: no file of the packages left, the relay not enabled: ok"

pkg "purge the packages" -P tagchat tagchat-relay
for p in tagchat tagchat-relay; do
  case $(status $p) in "not known" | *" not-installed "*) ;; *) fail "$p after dpkg -P: $(status $p)" ;; esac
done
left=$(cd "$root" && find . ! -type d | sed 's|^\.||')
[ -z "$left" ] || { echo "$left"; fail "left behind after dpkg -P"; }
echo "dpkg -P: nothing left: ok"
