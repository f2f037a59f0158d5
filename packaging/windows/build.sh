#!/usr/bin/env bash
# Cross-builds the 64-bit Windows zip of the client and the relay on Debian 12, as root:
# Debian's own qt6-base source, built shared with mingw-w64 into a cache outside the checkout
# (once per Qt version), then our programs against it, then a zip that runs on a bare Windows and
# an installer of the same files made with Debian's NSIS.
#
#   packaging/windows/build.sh           build (or rebuild what changed) and pack
#   packaging/windows/build.sh --test    the same, then the smoke test under Wine on Xvfb
#
# TAGCHAT_WIN_CACHE  where the Windows Qt lives            (default /var/cache/tagchat-win)
# TAGCHAT_WIN_OUT    build dir, zip and installer          (default <checkout>/build-win)
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
cache=${TAGCHAT_WIN_CACHE:-/var/cache/tagchat-win}
out=${TAGCHAT_WIN_OUT:-$here/build-win}
jobs=$(nproc 2>/dev/null || echo 2)
mingw=x86_64-w64-mingw32
toolchain=$here/cmake/mingw-w64-x86_64.cmake

run_test=0
for arg in "$@"; do
  case $arg in
    --test) run_test=1 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "build.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "build.sh: run as root (it installs Debian packages and writes $cache)" >&2
  exit 1
fi

# --- timing ---------------------------------------------------------------------------------
started=$SECONDS
stage_name= stage_start=0 summary=()
stage() {
  stage_done
  stage_name=$1 stage_start=$SECONDS
  echo "== $stage_name"
}
stage_done() {
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start))
    echo "== $stage_name: ${took}s"
    summary+=("$(printf '%-12s %5ss' "$stage_name" "$took")")
    stage_name=
  fi
}
print_summary() {
  stage_done
  echo "== stage times ($jobs cores):"
  printf '   %s\n' "${summary[@]}"
  printf '   %-12s %5ss\n' total $((SECONDS - started))
}

# --- Debian packages ------------------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_update_once() {
  if [ $apt_updated -eq 0 ]; then apt-get -o DPkg::Lock::Timeout=600 update -qq; apt_updated=1; fi
}
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}"
    apt_update_once
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

stage packages
# The host Qt provides moc, rcc and uic for the cross build; its version is the one we build.
build_packages=(cmake ninja-build perl dpkg-dev xz-utils zip g++-mingw-w64-x86-64-posix
                qt6-base-dev qt6-base-dev-tools nsis)
# Wine's X libraries are only recommended by it; the test was measured with them. xclip reads what a
# box copies with Ctrl+C, xwd the window's pixels, xprop a window's state.
test_packages=(wine64 fonts-wine libxrender1 libxrandr2 libxi6 libxcursor1 libxfixes3 libxinerama1
               libxcomposite1 xvfb x11-xkb-utils xkb-data xdotool python3 xclip x11-apps x11-utils)
install_missing "${build_packages[@]}"
if [ $run_test -eq 1 ]; then install_missing "${test_packages[@]}"; fi

qt_deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)     # e.g. 6.4.2+dfsg-10
qt_version=${qt_deb_version%%[+-]*}                               # e.g. 6.4.2
qt_prefix=$cache/qt-$qt_version-mingw64
stamp=$qt_prefix/.tagchat-built

# Only what the programs use: Core, Gui, Widgets, Network, Test, the qwindows platform plugin and
# the styles. Shared, so the Qt DLLs beside the programs can be replaced. Debian's tarball has
# no wintab header, hence no tablet events.
qt_options=(-xplatform win32-g++ -qt-host-path /usr -release -shared -opensource -confirm-license
            -nomake tests -nomake examples -no-icu -no-openssl -no-dbus -no-opengl -no-freetype
            -no-libjpeg -no-feature-tabletevent -no-feature-sql -no-feature-printsupport
            -no-feature-concurrent -no-feature-xml -no-feature-vulkan)
stamp_text="qt6-base $qt_deb_version ${qt_options[*]}"

# --- the Windows Qt, once ------------------------------------------------------------------
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9   # two builds at once would share the cache

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  echo "Windows Qt $qt_version: cached in $qt_prefix"
else
  stage qt-source
  rm -rf "$cache/src" "$cache/build-qt" "$qt_prefix"
  mkdir -p "$cache/src"
  if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    # A deb-src entry beside each Debian deb entry: the same mirrors, suites and components.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        > /etc/apt/sources.list.d/tagchat-deb-src.sources
    fi
    if [ -f /etc/apt/sources.list ] && grep -q '^deb .*debian' /etc/apt/sources.list; then
      sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list \
        > /etc/apt/sources.list.d/tagchat-deb-src.list
    fi
    echo "added deb-src entries for apt-get source"
    apt_updated=0
  fi
  apt_update_once
  # The host's own version; when the mirror has moved on to a newer Debian revision of the same
  # Qt release, that one (the host tools only need the same Qt release).
  (cd "$cache/src" &&
     { apt-get source --download-only "qt6-base=$qt_deb_version" > source.log 2>&1 ||
       apt-get source --download-only qt6-base >> source.log 2>&1; }) || {
    cat "$cache/src/source.log"; exit 1; }
  dsc=$(cd "$cache/src" && ls qt6-base_*.dsc | head -n 1)
  src_version=${dsc#qt6-base_} src_version=${src_version%.dsc}
  case $dsc in
    "qt6-base_$qt_version"[+-]*) ;;
    *) echo "build.sh: Debian's source is $dsc, the host Qt is $qt_version" >&2; exit 1 ;;
  esac
  # apt has checked the files against the signed archive index; dpkg-source has no keyring for
  # the .dsc signature itself and says so, which is why its chatter goes to the log.
  (cd "$cache/src" && dpkg-source -x "$dsc" qtbase > unpack.log 2>&1) || {
    cat "$cache/src/unpack.log"; exit 1; }

  stage qt-configure
  mkdir -p "$cache/build-qt"
  (cd "$cache/build-qt" &&
     "$cache/src/qtbase/configure" -prefix "$qt_prefix" "${qt_options[@]}" -- -G Ninja \
       -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
       -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake > configure.log 2>&1) || {
    tail -40 "$cache/build-qt/configure.log"; exit 1; }

  stage qt-build
  cmake --build "$cache/build-qt" --parallel "$jobs" > "$cache/build-qt/build.log" 2>&1 || {
    grep -A20 '^FAILED' "$cache/build-qt/build.log" | head -60; exit 1; }
  cmake --install "$cache/build-qt" > /dev/null
  # The zip carries the licences Qt is used under, with how this Qt was made.
  mkdir -p "$qt_prefix/licences"
  cp "$cache/src/qtbase/LICENSES/"{LGPL-3.0-only,GPL-3.0-only,GPL-2.0-only}.txt "$qt_prefix/licences/"
  cp "$cache/src/qtbase/debian/copyright" "$qt_prefix/licences/qt6-base.copyright"
  printf 'Qt %s built from the Debian source package qt6-base %s with\n  configure %s\n' \
    "$qt_version" "$src_version" "${qt_options[*]}" > "$qt_prefix/licences/qt-build.txt"
  rm -rf "$cache/src" "$cache/build-qt"
  echo "$stamp_text" > "$stamp"
fi
flock -u 9

# --- our programs ---------------------------------------------------------------------------
stage programs
build=$out/build
mkdir -p "$out"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$qt_prefix" > "$out/configure.log" 2>&1 || {
  tail -40 "$out/configure.log"; exit 1; }
# Only what goes into the zip; the benchmark and the rest are for the host.
cmake --build "$build" --parallel "$jobs" --target tagchat tagchat-relay

find_exe() {
  local found
  found=$(find "$build" -name "$1" -type f -print -quit)
  [ -n "$found" ] || { echo "build.sh: $1 was not built" >&2; exit 1; }
  echo "$found"
}
client_exe=$(find_exe tagchat.exe)
relay_exe=$(find_exe tagchat-relay.exe)

# --- the zip --------------------------------------------------------------------------------
stage pack
name=tagchat-win64
staging=$out/$name
zip_file=$out/$name.zip
rm -rf "$staging" "$zip_file"
mkdir -p "$staging/platforms" "$staging/styles" "$staging/licences"

runtime_dirs=("$qt_prefix/bin"
              "$(dirname "$($mingw-g++-posix -print-libgcc-file-name)")"
              "/usr/$mingw/lib")
# Copies a DLL the file imports when it is ours to ship (Qt, the gcc run-time), then its own.
copy_imports() {
  local dll dir
  for dll in $($mingw-objdump -p "$1" | awk '/DLL Name:/ {print $3}'); do
    [ -e "$staging/$dll" ] && continue
    for dir in "${runtime_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$staging/$dll"
        copy_imports "$staging/$dll"
        break
      fi
    done
  done
}
cp "$client_exe" "$relay_exe" "$staging/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$staging/platforms/"
cp "$qt_prefix/plugins/styles/"*.dll "$staging/styles/"
for f in "$staging"/*.exe "$staging"/platforms/*.dll "$staging"/styles/*.dll; do
  copy_imports "$f"
done
find "$staging" \( -name '*.exe' -o -name '*.dll' \) -exec $mingw-strip --strip-unneeded {} +

cp "$qt_prefix/licences/"* "$staging/licences/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$staging/licences/gcc-runtime.copyright"
cp /usr/share/doc/mingw-w64-common/copyright "$staging/licences/mingw-w64.copyright"

(cd "$out" && zip -q -r -9 "$zip_file" "$name")
echo "packed $zip_file ($(du -k "$zip_file" | cut -f1) KiB):"
(cd "$out" && find "$name" -type f | sort | sed 's/^/   /')

# --- the installer --------------------------------------------------------------------------
stage installer
installer=$out/tagchat-setup-win64.exe
lists=$out/installer
rm -rf "$lists" "$installer"
mkdir -p "$lists"
# The file lists come from the packed folder itself, so the installer holds what the zip holds and
# the uninstaller deletes exactly that, folders deepest first.
if (cd "$staging" && find . -name '*["$]*' | grep -q .); then
  echo "build.sh: a packed file name holds \" or \$, which the installer lists cannot carry" >&2; exit 1
fi
win_path() { local p=${1#./}; [ "$p" = . ] && p=; p=${p//\//\\}; echo "\$INSTDIR${p:+\\$p}"; }
(cd "$staging" && find . -type d | LC_ALL=C sort) | while read -r dir; do
  echo "SetOutPath \"$(win_path "$dir")\""
  (cd "$staging" && find "$dir" -mindepth 1 -maxdepth 1 -type f | LC_ALL=C sort) | while read -r f; do
    echo "File \"$staging/${f#./}\""
  done
done > "$lists/install.nsh"
{
  (cd "$staging" && find . -type f | LC_ALL=C sort) | while read -r f; do
    echo "Delete \"$(win_path "$f")\""
  done
  (cd "$staging" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | while read -r dir; do
    echo "RMDir \"$(win_path "$dir")\""
  done
} > "$lists/uninstall.nsh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DOUTFILE="$installer" \
  -DFILES_INSTALL="$lists/install.nsh" -DFILES_UNINSTALL="$lists/uninstall.nsh" \
  -DSIZE_KB="$(du -sk "$staging" | cut -f1)" -DICON="$here/packaging/icons/tagchat.ico" \
  "$here/packaging/windows/installer.nsi" > "$out/makensis.log" 2>&1 || {
  cat "$out/makensis.log"; exit 1; }
echo "made $installer ($(du -k "$installer" | cut -f1) KiB)"

# --- smoke test under Wine ------------------------------------------------------------------
status=0
if [ $run_test -eq 1 ]; then
  stage checks
  # Windows-only code checked on its own, beside the programs (not shipped).
  checks=$out/checks
  cmake -S "$here/packaging/windows/checks" -B "$checks" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$qt_prefix" > "$out/checks.log" 2>&1 || {
    tail -40 "$out/checks.log"; exit 1; }
  cmake --build "$checks" --parallel "$jobs"

  stage wine-test
  /usr/bin/python3 "$here/packaging/windows/smoke.py" --zip "$zip_file" --installer "$installer" \
    --extra "$checks/socketsys_check.exe" --work "$out/wine-test" | tee "$out/wine-test.log" ||
    status=$?
fi
print_summary
# The test's count stays the last line.
if [ $run_test -eq 1 ]; then tail -n 1 "$out/wine-test.log"; fi
exit $status
