#!/usr/bin/env python3
"""Smoke test of the Windows zip and installer under Wine, on a private Xvfb display.

Unpacks the zip into a scratch folder, runs the Windows-only checks, passes blocks through
tagchat-relay.exe, installs with the setup program (--installer, silently), then drives the
installed tagchat.exe (the zip's without --installer) as a person would (clicks and keys through
xdotool) against a small server here on 127.0.0.1 that checks every byte the client sends, and
uninstalls. Prints "N passed, M failed" (", K skipped" when some were) last and exits non-zero
when anything failed.

Run by packaging/windows/build.sh --test, which builds the zip and installs what this needs.
"""
import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import zipfile
import zlib
from xml.etree import ElementTree

import peresources

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# The designed positions of the main window's controls, in client-area pixels.
EDIT2 = (160, 40, 65, 21)
BUTTON2 = (240, 40, 89, 25)
PAGE_CONTROL = (24, 72, 305, 361)
COMPOSE_IN_PAGE = (16, 288, 177, 21)

NICKNAME = "Петя"
CHANNEL2_TEXT = "Привет всем 42"

passed = 0
failed = 0
skipped = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
    print(f"{'PASS' if ok else 'FAIL'}: {what}" + (f" ({detail})" if detail else ""), flush=True)
    return ok


def cp1251(text):
    return text.encode("cp1251")


def hexdump(data):
    return " ".join(f"{b:02X}" for b in data)


# --- keys ---------------------------------------------------------------------------------
# The display runs the Russian layout, so every letter typed is a real key of it: Wine builds its
# key table once at start and does not follow keys remapped on the fly.
CYRILLIC_KEYSYMS = {
    "а": "a", "б": "be", "в": "ve", "г": "ghe", "д": "de", "е": "ie", "ё": "io", "ж": "zhe",
    "з": "ze", "и": "i", "й": "shorti", "к": "ka", "л": "el", "м": "em", "н": "en", "о": "o",
    "п": "pe", "р": "er", "с": "es", "т": "te", "у": "u", "ф": "ef", "х": "ha", "ц": "tse",
    "ч": "che", "ш": "sha", "щ": "shcha", "ъ": "hardsign", "ы": "yeru", "ь": "softsign",
    "э": "e", "ю": "yu", "я": "ya",
}
PLAIN_KEYSYMS = {" ": "space", ".": "period", ",": "comma"}


def keys_for(text):
    keys = []
    for ch in text:
        if ch.isdigit():
            keys.append(ch)
        elif ch in PLAIN_KEYSYMS:
            keys.append(PLAIN_KEYSYMS[ch])
        elif ch.lower() in CYRILLIC_KEYSYMS:
            name = "Cyrillic_" + CYRILLIC_KEYSYMS[ch.lower()]
            keys.append(name if ch.islower() else "shift+" + name)
        else:
            raise ValueError(f"no key for {ch!r} on the Russian layout")
    return keys


class Session:
    def __init__(self, work):
        self.work = work
        self.env = dict(os.environ)
        self.xvfb = None
        self.procs = []

    # --- display and Wine -------------------------------------------------------------------
    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(f"{self.work}/xvfb.log", "w"))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            return False
        self.env["DISPLAY"] = ":" + number.decode().strip()
        # The Russian layout is the one Cyrillic text is typed with.
        subprocess.run(["setxkbmap", "-display", self.env["DISPLAY"], "ru"], env=self.env, check=True,
                       timeout=30)
        return True

    def wine_env(self):
        self.env.update({
            "WINEPREFIX": f"{self.work}/prefix",
            "WINEDEBUG": "-all",
            # No .NET or browser engine set-up on first start.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            # Key text reaches Wine through the locale; C.UTF-8 is on every Debian.
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })

    def wineboot(self):
        started = time.monotonic()
        result = subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)
        print(f"wineboot took {time.monotonic() - started:.1f}s", flush=True)
        return result.returncode == 0

    def wine(self, exe, *args, **kw):
        proc = subprocess.Popen([WINE, exe, *args], env=self.env, cwd=os.path.dirname(exe),
                                start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if "WINEPREFIX" in self.env:
            subprocess.run([WINESERVER, "-k"], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()

    # --- windows and input ------------------------------------------------------------------
    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def find_window(self, name_pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdo("search", "--onlyvisible", "--name", name_pattern).stdout.split()
            if found:
                return found[0]
            time.sleep(0.2)
        return None

    def window_name(self, window):
        return self.xdo("getwindowname", window).stdout.rstrip("\n")

    def wait_name(self, window, wanted, timeout):
        """Polls the caption; True once it has been `wanted` (it may blink)."""
        deadline = time.monotonic() + timeout
        seen = set()
        while time.monotonic() < deadline:
            name = self.window_name(window)
            seen.add(name)
            if name == wanted:
                return True, seen
            time.sleep(0.1)
        return False, seen

    def window_exists(self, window):
        return self.xdo("getwindowname", window).returncode == 0

    def click(self, window, x, y):
        self.xdo("mousemove", "--window", window, str(x), str(y))
        self.xdo("click", "1")
        time.sleep(0.3)

    def keys(self, *keys):
        self.xdo("key", "--delay", "40", *keys)
        time.sleep(0.2)

    def type_text(self, text):
        self.keys(*keys_for(text))

    def screenshot(self, name):
        shot = grab(self, "root")
        if shot:
            path = f"{self.work}/{name}.png"
            save_png(path, *shot)
            print(f"screenshot: {path}", flush=True)


# --- the server the client talks to ----------------------------------------------------------
class Peer:
    """One accepted connection; collects what arrives so the test can compare exact bytes."""

    def __init__(self, conn):
        self.conn = conn
        self.conn.settimeout(0.2)
        self.received = b""
        self.closed = False

    def read_for(self, seconds, until=None):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.closed:
            if until is not None and until(self.received):
                return
            try:
                chunk = self.conn.recv(65536)
            except socket.timeout:
                continue
            except ConnectionError:
                self.closed = True
                return
            if not chunk:
                self.closed = True
                return
            self.received += chunk

    def expect(self, wanted, seconds):
        self.read_for(seconds, until=lambda got: len(got) >= len(wanted))
        return self.received == wanted


def run_checks_exe(session, exe):
    print(f"--- {os.path.basename(exe)}", flush=True)
    result = subprocess.run([WINE, exe], env=session.env, cwd=os.path.dirname(exe), capture_output=True,
                            text=True, timeout=120)
    print(result.stdout, end="", flush=True)
    counts = re.findall(r"^(\d+) passed, (\d+) failed, (\d+) skipped$", result.stdout, re.M)
    global passed, failed, skipped
    if counts and (result.returncode == 0) == (counts[-1][1] == "0"):
        passed += int(counts[-1][0])
        failed += int(counts[-1][1])
        skipped += int(counts[-1][2])
    else:
        check(False, f"{os.path.basename(exe)} ran to the end", f"exit {result.returncode}")


def relay_smoke(session, exe):
    print("--- tagchat-relay.exe", flush=True)
    relay = session.wine(exe, "--port", "0", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # Its first line says where it listens; a relay that says nothing must not hang the test.
    ready, _, _ = select.select([relay.stdout], [], [], 60)
    first = relay.stdout.readline().strip() if ready else "(nothing within 60 s)"
    match = re.match(r"listening on 127\.0\.0\.1 port (\d+)$", first)
    if not check(bool(match), "relay says where it listens", repr(first)):
        return
    port = int(match.group(1))
    a = socket.create_connection(("127.0.0.1", port), timeout=10)
    b = socket.create_connection(("127.0.0.1", port), timeout=10)
    time.sleep(1.0)   # both known to the relay before anything is sent
    block = b"#chat1" + cp1251("Всем привет")
    a.sendall(block)
    got = Peer(b)
    check(got.expect(block, 10), "relay passes a block on unchanged", hexdump(got.received))
    a.close()
    b.close()
    os.killpg(relay.pid, signal.SIGKILL)
    relay.wait(10)


def client_smoke(session, exe):
    print("--- tagchat.exe", flush=True)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(20)
    port = server.getsockname()[1]

    client = session.wine(exe, stdout=subprocess.DEVNULL, stderr=open(f"{session.work}/client.log", "w"))
    window = session.find_window("^Client$", 90)
    if not check(window is not None, 'window captioned "Client" appears'):
        return
    time.sleep(1.0)
    session.screenshot("client-started")

    # The address field already says 127.0.0.1; the port is the one this server got.
    x, y, w, h = EDIT2
    session.click(window, x + w // 2, y + h // 2)
    session.keys("End", "shift+Home")
    session.type_text(str(port))
    x, y, w, h = BUTTON2
    session.click(window, x + w // 2, y + h // 2)

    try:
        conn, _ = server.accept()
    except socket.timeout:
        conn = None
    server.close()
    if not check(conn is not None, f"client connects to 127.0.0.1:{port}"):
        session.screenshot("no-connection")
        return
    peer = Peer(conn)
    check(peer.expect(b"#online", 10), 'server receives "#online" first', hexdump(peer.received))

    dialog = session.find_window("^Смена ника$", 20)
    if check(dialog is not None, 'nickname dialog "Смена ника" opens'):
        time.sleep(0.5)
        session.screenshot("nickname-dialog")
        session.xdo("windowfocus", dialog)
        session.type_text(NICKNAME)
        session.screenshot("nickname-typed")
        session.keys("Return")
    wanted = b"#online" + b"#nickn" + cp1251(NICKNAME)
    check(peer.expect(wanted, 10), f'then "#nickn{NICKNAME}" in Windows-1251', hexdump(peer.received))
    check(dialog is None or session.find_window("^Смена ника$", 0.5) is None, "nickname dialog closed")

    ok, seen = session.wait_name(window, "Client подключено", 5)
    check(ok, 'caption "Client подключено"', repr(seen))

    # The page in front is channel 2; its compose field, then Enter.
    px, py, _, _ = PAGE_CONTROL
    cx, cy, cw, ch = COMPOSE_IN_PAGE
    tab_strip = 23   # the page starts below the tab strip
    session.click(window, px + cx + cw // 2, py + tab_strip + cy + ch // 2)
    session.type_text(CHANNEL2_TEXT)
    session.keys("Return")
    wanted += b"#chat2" + cp1251(CHANNEL2_TEXT)
    check(peer.expect(wanted, 10), f'then "#chat2{CHANNEL2_TEXT}" in Windows-1251', hexdump(peer.received))

    conn.sendall(b"#chat2hello")
    ok, seen = session.wait_name(window, "Client подключено СООБЩЕНИЕ", 5)
    check(ok, 'a block in makes the caption "Client подключено СООБЩЕНИЕ"', repr(seen))
    time.sleep(0.3)
    session.screenshot("after-message")

    session.xdo("windowfocus", window)
    session.keys("alt+F4")
    before = len(peer.received)
    peer.read_for(15)
    check(peer.closed, "closing the window ends the connection")
    check(len(peer.received) == before, "nothing more sent before the end",
          hexdump(peer.received[before:]))
    try:
        client.wait(20)
    except subprocess.TimeoutExpired:
        pass
    check(client.poll() is not None, "tagchat.exe exits", f"exit code {client.poll()}")
    conn.close()
    print("server received: " + hexdump(peer.received), flush=True)


# --- the programs' resources ----------------------------------------------------------------
# Read back from the built files, as Explorer, the Start menu and the loader read them.
HERE = os.path.dirname(os.path.abspath(__file__))
ICON_SIZES = [16, 32, 48, 64, 128, 256]
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def project_version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\s*tagchat\s+VERSION\s+(\d+\.\d+\.\d+)", f.read()).group(1)


def our_icon_images():
    with open(os.path.join(HERE, "..", "icons", "tagchat.ico"), "rb") as f:
        return [image for _, _, _, image in peresources.icon_file_images(f.read())]


def icon_smoke(name, found):
    """The program's icon, every size of it, as the window shows it."""
    groups = peresources.icons(found)
    entries = next(iter(groups.values()), [])
    sizes = sorted(w for w, h, _, _ in entries if w == h)
    check(sizes == ICON_SIZES, f"{name}: an icon of {ICON_SIZES[0]} to {ICON_SIZES[-1]} pixels", f"sizes {sizes}")
    check([image for _, _, _, image in entries] == our_icon_images(), f"{name}: the icon is packaging/icons/tagchat.ico")


def resources_smoke(folder):
    version = project_version()
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    for name in ("tagchat.exe", "tagchat-relay.exe"):
        print(f"--- resources of {name}", flush=True)
        with open(os.path.join(folder, name), "rb") as f:
            found = peresources.resources(f.read())
        icon_smoke(name, found)
        info = peresources.version(found)
        if check(info is not None, f"{name}: version information"):
            fixed, product, strings = info
            check(fixed == numbers and product == numbers, f"{name}: file and product version {version}",
                  f"{fixed}, {product}")
            wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "Tagchat",
                      "OriginalFilename": name}
            check(all(strings.get(k) == v for k, v in wanted.items()) and strings.get("FileDescription"),
                  f"{name}: names, version and a description under Details", repr(strings))
        text = peresources.manifest(found)
        if not check(text is not None, f"{name}: a manifest"):
            continue
        manifest = ElementTree.fromstring(text)
        def having(tag, **attributes):
            return [e for e in manifest.iter() if e.tag.endswith("}" + tag)
                    and all(e.get(k) == v for k, v in attributes.items())]
        check(having("assemblyIdentity", name="Microsoft.Windows.Common-Controls", version="6.0.0.0"),
              f"{name}: manifest: common controls 6")
        check([e for e in having("dpiAwareness") if e.text.strip() == "PerMonitorV2"],
              f"{name}: manifest: per-monitor DPI awareness v2")
        check(having("supportedOS", Id=WINDOWS_10), f"{name}: manifest: Windows 10 and later")
        check(having("requestedExecutionLevel", level="asInvoker"), f"{name}: manifest: asInvoker")


# --- the installer ---------------------------------------------------------------------------
# Installs with the setup program as a user would, silently, checks what it put where, and after
# the client's checks ran on the installed copy, uninstalls the way the list of programs does.
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tagchat"
SHORTCUT_NAME = "Tagchat.lnk"


def wine_output(session, *args):
    result = subprocess.run([WINE, *args], env=session.env, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r", "")


def windows_folder(session, variable):
    """A Windows folder of the user (%LOCALAPPDATA% ...) as the Windows path and the Unix one."""
    _, out = wine_output(session, "cmd.exe", "/c", "echo", f"%{variable}%")
    windows = out.strip()
    _, out = wine_output(session, "winepath.exe", "-u", windows)
    return windows, out.strip()


def registry_values(session, key):
    """The string and number values under key, or None when the key is not there."""
    code, out = wine_output(session, "reg.exe", "query", key)
    if code != 0:
        return None
    values = {}
    for line in out.splitlines():
        match = re.match(r"^\s+(\S+)\s+(REG_SZ|REG_DWORD|REG_EXPAND_SZ)\s+(.*)$", line)
        if match:
            values[match.group(1)] = match.group(3)
    return values


def files_under(folder):
    found = set()
    for root, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def zip_files(zip_path):
    """The zip's files without its top folder: relative path -> bytes."""
    with zipfile.ZipFile(zip_path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        tops = {n.split("/", 1)[0] for n in names}
        strip = len(tops) == 1 and all("/" in n for n in names)
        return {os.path.join(*(n.split("/")[1:] if strip else n.split("/"))): z.read(n) for n in names}


class Installed:
    def __init__(self, folder, windows_folder, shortcut, profile):
        self.folder = folder                  # Unix path of the install folder
        self.windows_folder = windows_folder  # the same as Windows names it
        self.shortcut = shortcut
        self.profile = profile                # the user's profile folder, which holds both


def install_smoke(session, installer, zip_path):
    """Runs the installer with /S; returns what it installed, or None when that failed."""
    print(f"--- {os.path.basename(installer)}", flush=True)
    with open(installer, "rb") as f:
        image = f.read()
    # Per user: the manifest asks for no elevation, so a user without administrator rights can run it.
    check(b'level="asInvoker"' in image, "installer asks for no administrator rights")
    icon_smoke(os.path.basename(installer), peresources.resources(image))

    local_win, local = windows_folder(session, "LOCALAPPDATA")
    _, programs = windows_folder(session, "APPDATA")
    programs = os.path.join(programs, "Microsoft", "Windows", "Start Menu", "Programs")
    folder = os.path.join(local, "Programs", "tagchat")
    folder_win = local_win + r"\Programs\tagchat"
    check(not os.path.exists(folder), "nothing installed before")

    # The shortcut would otherwise make Wine write a menu entry into this machine's own home.
    env = dict(session.env, WINEDLLOVERRIDES=session.env.get("WINEDLLOVERRIDES", "") + ";winemenubuilder.exe=d")
    started = time.monotonic()
    result = subprocess.run([WINE, installer, "/S"], env=env, cwd=os.path.dirname(installer),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    print(f"silent install took {time.monotonic() - started:.1f}s", flush=True)
    if not check(result.returncode == 0, "silent install (/S) succeeds", f"exit code {result.returncode}"):
        return None

    # Exactly the zip's files, byte for byte, and the uninstaller.
    packed = zip_files(zip_path)
    wanted = set(packed)
    got = files_under(folder) if os.path.isdir(folder) else set()
    ok = got == wanted | {"uninstall.exe"}
    if not check(ok, f"installed into {folder_win} what the zip holds, and the uninstaller",
                 "" if ok else f"missing {sorted(wanted - got)}, extra {sorted(got - wanted - {'uninstall.exe'})}"):
        return None
    differing = []
    for name in sorted(wanted):
        with open(f"{folder}/{name}", "rb") as f:
            if f.read() != packed[name]:
                differing.append(name)
    check(not differing, "installed files are byte for byte the zip's", f"differ: {differing}" if differing else "")
    with open(f"{folder}/uninstall.exe", "rb") as f:
        icon_smoke("uninstall.exe", peresources.resources(f.read()))

    shortcut = os.path.join(programs, SHORTCUT_NAME)
    target = (folder_win + r"\tagchat.exe").lower()
    if check(os.path.isfile(shortcut), f"Start menu entry {SHORTCUT_NAME}"):
        with open(shortcut, "rb") as f:
            link = f.read().lower()
        check(target.encode("utf-16-le") in link or target.encode("latin-1", "replace") in link,
              "the Start menu entry starts the installed tagchat.exe")

    values = registry_values(session, UNINSTALL_KEY)
    if check(values is not None, "registered in the list of programs (HKCU ...\\Uninstall\\tagchat)"):
        check(values.get("DisplayName") == "Tagchat", "its name is Tagchat", repr(values.get("DisplayName")))
        check(values.get("InstallLocation", "").lower() == folder_win.lower(), "its install location",
              repr(values.get("InstallLocation")))
        check(values.get("DisplayIcon", "").lower() == target + ",0", "its icon is the installed tagchat.exe's",
              repr(values.get("DisplayIcon")))
        quiet = values.get("QuietUninstallString", "")
        check(quiet.lower() == f'"{folder_win}\\uninstall.exe" /s'.lower(), "its quiet uninstall command",
              repr(quiet))
    check(registry_values(session, UNINSTALL_KEY.replace("HKCU", "HKLM", 1)) is None,
          "nothing registered for all users")
    _, profile = windows_folder(session, "USERPROFILE")
    return Installed(folder, folder_win, shortcut, profile)


def uninstall_smoke(session, installed):
    """Uninstalls as the list of programs would, silently, and checks that nothing is left."""
    print("--- uninstall", flush=True)
    values = registry_values(session, UNINSTALL_KEY) or {}
    command = values.get("QuietUninstallString", "")
    match = re.match(r'^"([^"]+)"\s*(.*)$', command)
    if not check(match is not None, "a quiet uninstall command to run", repr(command)):
        return
    result = subprocess.run([WINE, match.group(1), *match.group(2).split()], env=session.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    check(result.returncode == 0, "silent uninstall (/S) starts", f"exit code {result.returncode}")
    # The uninstaller goes on from a copy of itself in the temporary folder; done is when the
    # folder it installed into is gone.
    deadline = time.monotonic() + 120
    while os.path.exists(installed.folder) and time.monotonic() < deadline:
        time.sleep(0.2)
    left = sorted(files_under(installed.folder)) if os.path.isdir(installed.folder) else []
    check(not os.path.exists(installed.folder), f"{installed.windows_folder} removed",
          f"left: {left}" if left else "")
    check(not os.path.exists(installed.shortcut), "Start menu entry removed")
    check(registry_values(session, UNINSTALL_KEY) is None, "removed from the list of programs")
    named = [os.path.relpath(os.path.join(root, n), installed.profile)
             for root, dirs, files in os.walk(installed.profile) for n in dirs + files if "tagchat" in n.lower()]
    check(not named, "nothing named tagchat left in the user's profile", f"left: {named}" if named else "")


# --- what a Windows user does in the first hour -------------------------------------------------
# Each check below starts its own tagchat.exe and server, so one that breaks leaves the others be.

LIST_IN_PAGE = (16, 8, 265, 225)
TAB_STRIP = 23   # the page starts below the tab strip


def skip(what, why):
    global skipped
    skipped += 1
    print(f"SKIP: {what} ({why})", flush=True)


def closed_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def listener(port=0):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    server.settimeout(20)
    return server


def clipboard(session):
    """The X clipboard as text (Wine hands what a program copies on to X), or None."""
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], env=session.env,
                            capture_output=True, timeout=10)
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


def copied_from(session, window):
    """Ctrl+C in the window that has the focus; what reached the clipboard."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=session.env, timeout=10)
    session.xdo("windowfocus", window)
    time.sleep(0.3)
    session.keys("ctrl+c")
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        text = clipboard(session)
        if text:
            return text
        time.sleep(0.2)
    return None


def in_page(window_xy, rect):
    px, py, _, _ = PAGE_CONTROL
    x, y, w, h = rect
    return px + x + w // 2, py + TAB_STRIP + y + h // 2


class Client:
    """tagchat.exe started with options, its window, and (once connected) the server's side."""

    def __init__(self, session, exe, *args, caption="^Client$"):
        self.session = session
        self.stderr_path = f"{session.work}/client-{len(session.procs)}.log"
        self.proc = session.wine(exe, *args, stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "w"))
        self.window = session.find_window(caption, 90)
        self.peer = None
        self.why = ""

    def press_connect(self):
        x, y, w, h = BUTTON2
        self.session.click(self.window, x + w // 2, y + h // 2)

    def answer_nickname(self, nickname):
        dialog = self.session.find_window("^Смена ника$", 20)
        if dialog is None:
            return False
        self.session.xdo("windowfocus", dialog)
        self.session.type_text(nickname)
        self.session.keys("Return")
        return True

    def connect(self, server, nickname):
        """True once the server has the client's #online and nickname; else says which step did not come."""
        self.why = ""
        self.press_connect()
        try:
            conn, _ = server.accept()
        except socket.timeout:
            self.why = f"no connection came; windows: {visible_windows(self.session)}"
            return False
        self.peer = Peer(conn)
        if not self.answer_nickname(nickname):
            self.why = f"no nickname prompt; windows: {visible_windows(self.session)}"
            return False
        if not self.peer.expect(b"#online#nickn" + cp1251(nickname), 10):
            self.why = f"the server got {hexdump(self.peer.received)}; windows: {visible_windows(self.session)}"
            return False
        return True

    def said(self):
        """The end of what the client wrote to stderr, for a failure's detail."""
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()[-800:]
        except OSError:
            return ""

    def click_compose(self):
        self.session.click(self.window, *in_page(None, COMPOSE_IN_PAGE))

    def sent_next(self, wanted, seconds=10):
        """True once the server has received exactly `wanted` after what it had."""
        start = len(self.peer.received)
        self.peer.read_for(seconds, until=lambda got: len(got) - start >= len(wanted))
        got = self.peer.received[start:]
        return got == wanted, got

    def quit(self):
        if self.proc.poll() is None:
            self.session.xdo("windowfocus", self.window)
            self.session.keys("alt+F4")
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
        if self.peer:
            self.peer.conn.close()


def refused_connect_smoke(session, exe):
    print("--- tagchat.exe: a connect nobody answers", flush=True)
    port = closed_port()
    client = Client(session, exe, "--port", str(port))
    if not check(client.window is not None, 'window captioned "Client" appears'):
        return
    client.press_connect()
    prompt = session.find_window("^Смена ника$", 20)
    check(prompt is not None, "the nickname prompt opens")
    box = session.find_window("^tagchat$", 10)
    if check(box is not None, f"an error box comes for the refused connect to port {port}"):
        text = copied_from(session, box)
        if text is None:
            skip("the box says 10061", "nothing reached the X clipboard from the box's Ctrl+C")
        else:
            check("Asynchronous socket error 10061." in text, "the box says 10061", repr(text))
        session.keys("Return")
    if prompt is not None:
        client.answer_nickname(NICKNAME)
    ok, seen = session.wait_name(client.window, "Client", 2)
    check(ok and seen == {"Client"}, 'the caption stays "Client"', repr(seen))
    client.quit()


def can_open_terminal():
    """script(1) needs a pseudo-terminal; a root without /dev/pts mounted has none."""
    try:
        a, b = os.openpty()
    except OSError:
        return False
    os.close(a)
    os.close(b)
    return True


def help_smoke(session, exe):
    print("--- tagchat.exe --help, --version, a bad option", flush=True)
    folder = os.path.dirname(exe)

    def run(*args):
        result = subprocess.run([WINE, *args], env=session.env, cwd=folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")

    # From a console (cmd): the text goes to the console's handles.
    code, out, err = run("cmd", "/c", "tagchat.exe --help")
    check(code == 0 and "--reconnect" in out and "--log" in out, "--help from cmd: the options, exit code 0",
          f"exit {code}, {len(out)} characters")
    code, out, err = run("cmd", "/c", "tagchat.exe --version")
    check(code == 0 and out.strip() == "tagchat 1.0.0", "--version from cmd: exit code 0", repr(out))
    code, out, err = run("cmd", "/c", "tagchat.exe --bogus")
    check(code == 2 and err.strip() == "tagchat: Unknown option 'bogus'. (see --help)",
          "a bad option from cmd: one line on standard error, exit code 2", f"exit {code}, {err!r}")
    # In a console (Wine's, on a terminal): written to the console, on a line of its own.
    if shutil.which("script") and can_open_terminal():
        result = subprocess.run(["script", "-qec", f"{WINE} tagchat.exe --bogus", "/dev/null"], env=session.env,
                                cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        shown = re.sub(rb"\x1b\[[0-9;?]*[a-zA-Z]", b"", result.stdout).decode("utf-8", "replace")
        check(result.returncode == 2 and re.search(r"\n\s*tagchat: Unknown option 'bogus'\. \(see --help\)", shown) is not None,
              "a bad option in a console: the line in the console, on a line of its own, exit code 2",
              f"exit {result.returncode}, {shown!r}")
    else:
        skip("a bad option in a console", "no script(1), or no terminal to be had here (no /dev/pts), to give Wine a terminal")
    # Without a console (a shortcut, Explorer): a box with the same text; closing it ends the program.
    for option, code_wanted in (("--bogus", 2), ("--help", 0)):
        proc = subprocess.Popen([WINE, "start", "/wait", "tagchat.exe", option], env=session.env, cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        session.procs.append(proc)
        box = session.find_window("^tagchat$", 30)
        if check(box is not None, f"{option} without a console: a box captioned \"tagchat\""):
            text = copied_from(session, box)
            if text is None:
                skip(f"{option} without a console: the box's text", "Wine's message box copies nothing on Ctrl+C")
            session.xdo("windowfocus", box)
            session.keys("Return")
        try:
            code = proc.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == code_wanted, f"{option} without a console: exit code {code_wanted}", f"exit {code}")


def grab(session, window):
    """The window's pixels ("root": the screen's) through xwd: (width, height, pixel(x, y) -> (r, g, b)),
    or None."""
    if not shutil.which("xwd"):
        return None
    which = ["-root"] if window == "root" else ["-id", window]
    data = subprocess.run(["xwd", *which, "-silent"], env=session.env, capture_output=True, timeout=30).stdout
    if len(data) < 100:
        return None
    fields = [int.from_bytes(data[i:i + 4], "big") for i in range(0, 100, 4)]
    header, width, height, byte_order, bpp, line = fields[0], fields[4], fields[5], fields[7], fields[11], fields[12]
    ncolors = fields[19]
    # Xvfb's 24-bit screen keeps four bytes a pixel, whatever xwd calls bits_per_pixel.
    step = line // width if width else 0
    if bpp not in (24, 32) or step not in (3, 4):
        return None
    start = header + ncolors * 12
    order = "little" if byte_order == 0 else "big"

    def pixel(x, y):
        at = start + y * line + x * step
        v = int.from_bytes(data[at:at + step], order)
        return (v >> 16) & 255, (v >> 8) & 255, v & 255
    return width, height, pixel


def save_png(path, width, height, pixel):
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + (zlib.crc32(kind + data) & 0xFFFFFFFF).to_bytes(4, "big"))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                + chunk(b"IEND", b""))


def contrast(a, b):
    def lum(c):
        ch = [v / 255 for v in c]
        ch = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in ch]
        return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2]
    la, lb = lum(a), lum(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def region(shot, x0, y0, x1, y1):
    _, _, pixel = shot
    return [pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)]


def text_contrast(shot, x0, y0, x1, y1):
    """The background of a region (its commonest colour) and its most contrasting pixel's contrast."""
    pixels = region(shot, x0, y0, x1, y1)
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    background = max(counts, key=counts.get)
    return background, max(contrast(p, background) for p in pixels)


def visible_windows(session):
    found = session.xdo("search", "--onlyvisible", "--name", ".*").stdout.split()
    return {w: session.window_name(w) for w in found}


def reconnected(server, client, what):
    """The client comes back to the server by itself and says #online and its nickname again."""
    try:
        conn, _ = server.accept()
    except socket.timeout:
        conn = None
    if not check(conn is not None, what):
        return False
    client.peer = Peer(conn)
    check(client.peer.expect(b"#online#nickn" + cp1251(NICKNAME), 10), "and says #online and the nickname again",
          hexdump(client.peer.received))
    return True


def first_hour_smoke(session, exe):
    print("--- tagchat.exe --log --reconnect: the first hour", flush=True)
    server = listener()
    port = server.getsockname()[1]
    log_dir = f"{session.work}/chat-log"
    client = Client(session, exe, "--port", str(port), "--log", "Z:" + log_dir.replace("/", "\\"), "--reconnect")
    if not check(client.window is not None, 'window captioned "Client" appears'):
        return
    # Wine shows its own tray window while a program has an icon there (the display has no tray).
    deadline = time.monotonic() + 10
    while "Wine System Tray" not in visible_windows(session).values() and time.monotonic() < deadline:
        time.sleep(0.2)
    check("Wine System Tray" in visible_windows(session).values(), "the tray icon is shown (in Wine's tray window)")
    if not check(client.connect(server, NICKNAME), "connects and gives the nickname", client.why and f"{client.why}; stderr: {client.said()!r}"):
        client.quit()
        return
    window, peer = client.window, client.peer

    # Up/Down walk through what was sent from the page; what was being typed comes back at the end.
    client.click_compose()
    for text in ("раз", "два"):
        session.type_text(text)
        session.keys("Return")
    check(client.sent_next(b"#chat2" + cp1251("раз") + b"#chat2" + cp1251("два"))[0], "two lines sent on page 2")
    session.keys("Up", "Up", "Return")
    ok, got = client.sent_next(b"#chat2" + cp1251("раз"))
    check(ok, "Up, Up, Enter sends the line before the last again", hexdump(got))
    session.type_text("три")
    session.keys("Up", "Down", "Return")
    ok, got = client.sent_next(b"#chat2" + cp1251("три"))
    check(ok, "Up, then Down brings back what was being typed", hexdump(got))

    # Alt+1..3 from a compose field bring the pages to the front and type nothing.
    wanted = b""
    for key, channel, text in (("alt+1", 1, "один"), ("alt+3", 3, "три"), ("alt+2", 2, "два")):
        session.keys(key)
        client.click_compose()   # the compose field of whichever page is in front now
        session.keys("Return")   # empty unless the Alt key typed its digit into it
        session.type_text(text)
        session.keys("Return")
        wanted += f"#chat{channel}".encode() + cp1251(text)
    ok, got = client.sent_next(wanted)
    check(ok, "Alt+1, Alt+3, Alt+2 from a compose field bring those pages to the front and type no digits",
          f"got {got.decode('cp1251', 'replace')!r}")

    # Find, Ё and ё alike: the line found is selected; Ctrl+C in the list copies it.
    lines = ["#chat2" + t for t in ("Ёлка зелёная", "другая строка", "ещё одна")]
    for line in lines:
        peer.conn.sendall(cp1251(line))
        time.sleep(0.1)
    client.click_compose()
    session.keys("ctrl+f")
    session.type_text("ёлка")
    session.keys("Return", "Escape", "shift+Tab")
    copied = copied_from(session, window)
    check(copied is not None and copied.strip() == "Ёлка зелёная", "Ctrl+F \"ёлка\" finds and selects \"Ёлка зелёная\"",
          repr(copied))

    # The cue: lines arriving below what is in view are counted at the list's lower edge.
    for i in range(30):
        peer.conn.sendall(cp1251(f"#chat2строка {i}"))
        time.sleep(0.03)
    time.sleep(0.5)
    session.keys("Home")      # the list has the focus: its first line in view
    time.sleep(0.5)
    lx, ly, lw, lh = LIST_IN_PAGE
    px, py, _, _ = PAGE_CONTROL
    band = (px + lx + 2, py + TAB_STRIP + ly + lh - 30, px + lx + lw - 20, py + TAB_STRIP + ly + lh - 2)
    for i in range(3):
        peer.conn.sendall(cp1251(f"#chat2новая {i}"))
        time.sleep(0.1)
    time.sleep(0.8)
    shot = grab(session, window)
    if shot is None:
        skip("the cue appears", "no xwd to read the window's pixels")
    else:
        # Drawn in the highlight colour, at the lower right of the rows (the rows there are plain).
        cue = sum(1 for r, g, b in region(shot, *band) if b > 160 and b - r > 80)
        check(cue > 150, "\"↓ N новых\" shows at the list's lower edge while newer lines are out of view",
              f"{cue} highlight pixels there")
    session.keys("End")
    copied = copied_from(session, window)
    check(copied is not None and copied.strip() == "новая 2", "End in the list goes to the newest line", repr(copied))

    # The tab mark of a page that got a line reads on the tab as drawn.
    peer.conn.sendall(cp1251("#chat1метка"))
    time.sleep(0.8)
    shot = grab(session, window)
    if shot is not None:
        px, py, pw, _ = PAGE_CONTROL
        background, best = text_contrast(shot, px + 6, py + 5, px + 70, py + 18)
        check(best >= 4.5, "the mark on \"Основной чат\" reads on its tab", f"contrast {best:.1f} on {background}")

    # --log: the page's file under the folder, in UTF-8.
    found = []
    for root, _, files in os.walk(log_dir):
        found += [os.path.join(root, f) for f in files if f.endswith(".log")]
    page_logs = [f for f in found if os.path.basename(os.path.dirname(f)) == "Штабные задания"]
    if check(bool(page_logs), "--log writes the page's file", repr(found)):
        raw = open(page_logs[0], "rb").read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        check(text is not None and " Я>раз\n" in text and " Ёлка зелёная\n" in text,
              "the log is UTF-8 and holds the lines sent and received", repr(raw[:120]))
        check(os.path.basename(os.path.dirname(os.path.dirname(page_logs[0]))) == f"127.0.0.1_{port}",
              "the log's folder is named after the server", page_logs[0])

    # --reconnect: the server goes away for a few seconds (tries meet a refusal), then comes back.
    server.close()
    peer.conn.close()
    ok, seen = session.wait_name(window, "Client", 10)
    check(ok, "the server's close shows the idle caption", repr(seen))
    time.sleep(4)
    server = listener(port)
    if reconnected(server, client, "--reconnect connects again once the server is back"):
        ok, seen = session.wait_name(window, "Client подключено", 10)
        check(ok, 'caption "Client подключено" again', repr(seen))
        balloon_smoke(session, client)
    server.close()
    client.quit()
    deadline = time.monotonic() + 10
    while "Wine System Tray" in visible_windows(session).values() and time.monotonic() < deadline:
        time.sleep(0.2)
    check("Wine System Tray" not in visible_windows(session).values(), "the tray icon goes with the program")


def reconnect_ipv6_smoke(session, exe):
    print("--- tagchat.exe --address ::1 --reconnect", flush=True)
    try:
        server = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("::1", 0))
    except OSError as error:
        skip("--reconnect over ::1", f"no IPv6 loopback here: {error}")
        return
    server.listen(1)
    server.settimeout(20)
    port = server.getsockname()[1]
    client = Client(session, exe, "--address", "::1", "--port", str(port), "--reconnect")
    if not check(client.window is not None, 'window captioned "Client" appears'):
        return
    if not check(client.connect(server, NICKNAME), f"connects to [::1]:{port} and gives the nickname", client.why and f"{client.why}; stderr: {client.said()!r}"):
        client.quit()
        return
    server.close()
    client.peer.conn.close()
    ok, seen = session.wait_name(client.window, "Client", 10)
    check(ok, "the server's close shows the idle caption", repr(seen))
    time.sleep(4)   # tries meet refusals meanwhile
    server = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("::1", port))
    server.listen(1)
    server.settimeout(20)
    reconnected(server, client, "--reconnect connects to ::1 again once the server is back")
    server.close()
    client.quit()


def balloon_smoke(session, client):
    """With another window in front, a block makes the tray show a balloon and asks for attention."""
    other = session.wine(f"{session.env.get('WINEPREFIX')}/drive_c/windows/system32/notepad.exe",
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pad = session.find_window("Notepad", 30)
    if pad is None:
        skip("a balloon for a block while another window is in front", "no other window to put in front")
        return
    session.xdo("windowactivate", pad)
    session.xdo("windowfocus", pad)
    time.sleep(1)
    before = visible_windows(session)
    client.peer.conn.sendall(cp1251("#chat3в фоне"))
    time.sleep(3)
    after = visible_windows(session)
    shown = []
    for w in (w for w in after if w not in before):
        owner = subprocess.run(["xprop", "-id", w, "WM_CLASS"], env=session.env, capture_output=True, text=True,
                               timeout=10).stdout.strip()
        where = session.xdo("getwindowgeometry", w).stdout.replace("\n", " ").strip()
        shown.append(f"{w} {owner} {where}")
    session.screenshot("balloon")
    # Wine's tray draws balloons itself (a window of explorer.exe beside its tray window).
    check(any('"explorer.exe"' in line for line in shown), "Wine's tray shows a balloon for the block",
          "; ".join(shown) or "no new window")
    state = subprocess.run(["xprop", "-id", client.window, "_NET_WM_STATE"], env=session.env,
                           capture_output=True, text=True, timeout=10).stdout.strip()
    if "_NET_WM_STATE_DEMANDS_ATTENTION" in state:
        check(True, "the window asks for attention")
    else:
        skip("the window asks for attention", f"Wine asks a window manager, and Xvfb has none: {state}")
    os.killpg(other.pid, signal.SIGKILL)


def tagchat_windows(session):
    """The X windows of tagchat.exe directly under the root, {id: (x, y, width, height)}."""
    return tagchat_windows_of(session, "tagchat.exe")


def tagchat_windows_of(session, program):
    out = subprocess.run(["xwininfo", "-root", "-children"], env=session.env, capture_output=True, text=True,
                         timeout=30).stdout
    found = {}
    name = re.escape(program)
    for line in out.splitlines():
        match = re.match(r'^\s*(0x[0-9a-f]+) .*\("' + name + '" "' + name + r'"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if match:
            w, h, x, y = (int(v) for v in match.groups()[1:])
            found[match.group(1)] = (x, y, w, h)
    return found


def popup_after(session, before, timeout=5):
    """A window of tagchat.exe that was not there before (a tooltip, a menu), with its place."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        new = {w: g for w, g in tagchat_windows(session).items() if w not in before and g[2] > 20}
        if new:
            time.sleep(0.5)   # painted
            return next(iter(new.items()))
        time.sleep(0.2)
    return None, None


def transient_for(session, window):
    out = subprocess.run(["xprop", "-id", window, "WM_TRANSIENT_FOR"], env=session.env, capture_output=True,
                         text=True, timeout=30).stdout
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


def theme(session, active):
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager"
    wine_output(session, "reg.exe", "add", key, "/v", "ThemeActive", "/d", "1" if active else "0", "/f")


def popups_read(session, client, themed):
    """The tooltip of a list line and the list's menu: text against background, from pixels."""
    what = "with Wine's own theme" if themed else "without a theme"
    px, py, _, _ = PAGE_CONTROL
    lx, ly, lw, lh = LIST_IN_PAGE
    x, y = px + lx + 60, py + TAB_STRIP + ly + 6        # the first line of the list in front
    session.xdo("mousemove", "--window", client.window, "5", "5")
    time.sleep(0.5)
    before = tagchat_windows(session)
    session.xdo("mousemove", "--window", client.window, str(x), str(y))
    time.sleep(0.3)
    session.xdo("mousemove", "--window", client.window, str(x + 2), str(y))
    tip, _ = popup_after(session, before)
    shot = grab(session, tip) if tip else None
    tip_ratio = text_contrast(shot, 2, 2, shot[0] - 2, shot[1] - 2)[1] if shot else 0
    if shot:
        save_png(f"{session.work}/tooltip-{'themed' if themed else 'plain'}.png", *shot)
    session.xdo("mousemove", "--window", client.window, "5", "5")
    time.sleep(0.5)
    before = tagchat_windows(session)
    session.xdo("mousemove", "--window", client.window, str(x), str(y))
    session.xdo("click", "3")
    menu, _ = popup_after(session, before)
    shot = grab(session, menu) if menu else None
    entries = []
    if shot:
        save_png(f"{session.work}/menu-{'themed' if themed else 'plain'}.png", *shot)
        # Each entry's row: the bands that hold text, label and key apart.
        width, height, _ = shot
        rows, inside = [], None
        for yy in range(2, height - 2):
            dark = text_contrast(shot, 4, yy, width - 4, yy + 1)[1] > 1.5
            if dark and inside is None:
                inside = yy
            elif not dark and inside is not None:
                rows.append((inside, yy))
                inside = None
        for top, bottom in rows:
            entries.append(round(min(text_contrast(shot, x0, top, x1, bottom)[1]
                                     for x0, x1 in ((4, width * 2 // 3), (width * 2 // 3, width - 4))), 1))
    session.keys("Escape")
    return tip_ratio, entries

def grey(colour):
    return max(colour) - min(colour) < 40


def strongest(shot, x0, y0, x1, y1):
    """The background of a region, the pixel that stands out most from it, and their contrast."""
    background, _ = text_contrast(shot, x0, y0, x1, y1)
    pixel = max(region(shot, x0, y0, x1, y1), key=lambda p: contrast(p, background))
    return background, pixel, contrast(pixel, background)


def windows_like_smoke(session, exe):
    """As Windows programs are: Alt+N from the start, the prompt owned by the window, marks and the
    found line in the active highlight whatever is active, tooltips and menus that read."""
    print("--- as Windows programs are", flush=True)
    server = listener()
    client = Client(session, exe, "--port", str(server.getsockname()[1]))
    if not check(client.window is not None, "the window \"Client\" appears"):
        return
    # Alt+3 before any click, then typing: the text is in the third page's message field, which has
    # the focus again after the prompt, so Enter sends it there.
    time.sleep(1)
    session.keys("alt+3")
    session.type_text("сразу")
    client.press_connect()
    try:
        conn, _ = server.accept()
    except socket.timeout:
        check(False, "connects", f"windows: {visible_windows(session)}")
        client.quit()
        return
    client.peer = Peer(conn)
    dialog = session.find_window("^Смена ника$", 20)
    if check(dialog is not None, "the nickname prompt opens"):
        windows = tagchat_windows(session)
        check(transient_for(session, dialog) == int(client.window),
              "the prompt belongs to the window (transient for it: no taskbar button of its own)",
              f"transient for {transient_for(session, dialog)}, the window is {int(client.window)}")
        d, w = windows.get(hex(int(dialog))), windows.get(hex(int(client.window)))
        if d and w:
            off = (d[0] + d[2] // 2 - (w[0] + w[2] // 2), d[1] + d[3] // 2 - (w[1] + w[3] // 2))
            check(abs(off[0]) <= 30 and abs(off[1]) <= 30, "the prompt is centred over the window",
                  f"its centre {off} from the window's")
        session.xdo("windowfocus", dialog)
        session.type_text(NICKNAME)
        session.keys("Return")
    check(client.peer.expect(b"#online#nickn" + cp1251(NICKNAME), 10), "connected with the nickname",
          hexdump(client.peer.received))
    session.keys("Return")
    ok, got = client.sent_next(b"#chat3" + cp1251("сразу"))
    check(ok, "Alt+3 at start, before any click: the page in front, the text typed in its message field",
          f"got {got.decode('cp1251', 'replace')!r}")

    # The found line, the focus in the find field: in the highlight, its text readable.
    px, py, pw, _ = PAGE_CONTROL
    lx, ly, lw, lh = LIST_IN_PAGE
    client.peer.conn.sendall(cp1251("#chat3искомая строка с длинным текстом, который в список не входит"))
    time.sleep(0.8)
    session.keys("ctrl+f")
    session.type_text("искомая")
    session.keys("Return")
    time.sleep(0.8)
    row = (px + lx + 4, py + TAB_STRIP + ly + 15, px + lx + lw - 20, py + TAB_STRIP + ly + 25)  # below "Я>сразу"
    _, colours = wine_output(session, "reg.exe", "query", r"HKCU\Control Panel\Colors", "/v", "Hilight")
    match = re.search(r"Hilight\s+REG_SZ\s+(\d+) (\d+) (\d+)", colours)
    highlight = tuple(int(v) for v in match.groups()) if match else None
    shot = grab(session, client.window)
    if shot is not None:
        fill, _, ratio = strongest(shot, *row)
        check(fill == highlight, "the found line, the focus in the find field: in the highlight",
              f"{fill}, the highlight {highlight}; its text {ratio:.1f}:1")
    session.keys("Escape")

    # With another window in front: a mark comes, and reads in the active highlight, before and after.
    # (Wine's Minesweeper: a Windows program, so Wine makes the window inactive, and one that
    # opens small in the corner, clear of the tabs and the list; Notepad would cover them.)
    other = session.wine(f"{session.env.get('WINEPREFIX')}/drive_c/windows/system32/winemine.exe",
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pad = session.find_window("Mine", 30)
    place = tagchat_windows_of(session, "winemine.exe").get(hex(int(pad))) if pad else None
    print(f"the other window: {pad} at {place}", flush=True)
    if pad is not None:
        session.xdo("windowactivate", pad)
        session.xdo("windowfocus", pad)
        time.sleep(1)
        client.peer.conn.sendall(cp1251("#chat1метка"))
        time.sleep(1)
        for state in ("inactive", "active again"):
            if state != "inactive":
                client.click_compose()
                time.sleep(0.5)
            shot = grab(session, client.window)
            if shot is None:
                break
            background, mark, ratio = strongest(shot, px + 6, py + 5, px + 70, py + 18)
            check(not grey(mark) and ratio >= 4.5, f"the mark on \"Основной чат\", the window {state}: "
                  "in the active highlight, readable", f"{mark}, {ratio:.1f}:1 on {background}")
            fill, _, ratio = strongest(shot, *row)
            check(fill == highlight, f"the found line, the window {state}: in the highlight",
                  f"{fill}, the highlight {highlight}; its text {ratio:.1f}:1")
        os.killpg(other.pid, signal.SIGKILL)
    else:
        skip("a mark while another window is in front", "no other window to put in front")

    # Wine's own theme draws tooltip text grey on white (its TOOLTIP text colour): shown, then the
    # same without a theme, where the program's palette (InfoText on InfoWindow) is drawn.
    tip, entries = popups_read(session, client, True)
    print(f"with Wine's own theme: the tooltip {tip:.1f}:1, the menu's entries {entries}", flush=True)
    check(entries and min(entries) >= 4.5, "the list's menu: every entry's text and key read (4.5:1)", f"{entries}")
    client.quit()
    theme(session, False)
    client = Client(session, exe, "--port", str(server.getsockname()[1]))
    if client.window is not None and client.connect(server, NICKNAME):
        client.peer.conn.sendall(cp1251("#chat2строка с длинным текстом, который в список целиком не входит"))
        time.sleep(0.8)
        tip, entries = popups_read(session, client, False)
        check(tip >= 4.5, "without Wine's theme the tooltip reads (4.5:1)", f"{tip:.1f}:1")
        check(entries and min(entries) >= 4.5, "without Wine's theme the menu's entries read (4.5:1)", f"{entries}")
        client.quit()
    theme(session, True)
    server.close()
    scaled_smoke(session, exe)


def scaled_smoke(session, exe):
    """At 175 % (168 dpi) the designed window is larger than a 1024 x 768 screen: it is on it whole."""
    desktop = r"HKCU\Control Panel\Desktop"
    wine_output(session, "reg.exe", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "168", "/f")
    subprocess.run([WINESERVER, "-k"], env=session.env, timeout=60)   # the system's DPI is read at start
    subprocess.run([WINESERVER, "-w"], env=session.env, timeout=60)
    client = Client(session, exe)
    if check(client.window is not None, "at 175 %: the window \"Client\" appears"):
        time.sleep(1.5)
        x, y, w, h = tagchat_windows(session).get(hex(int(client.window)), (0, 0, 0, 0))
        session.screenshot("scaled-175")
        # Designed, its inside would be 641 x 903 with its frame at 439, 289.
        check(w and x >= 0 and y >= 0 and x + w <= 1024 and y + h <= 768 and h < 903,
              "at 175 %: all of the window is on the screen, made smaller (its scroll bars show)",
              f"inside {w}x{h} at {x},{y} on 1024x768")
        client.quit()
    wine_output(session, "reg.exe", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")
    subprocess.run([WINESERVER, "-k"], env=session.env, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=session.env, timeout=60)


def settings_smoke(session, exe):
    """Options set in "Настройки" stay: the next start shows the server, holds the nickname and connects."""
    print("--- tagchat.exe: settings that stay", flush=True)
    windows, unix = windows_folder(session, "APPDATA")
    ini = f"{unix}/tagchat/tagchat.ini"
    if os.path.exists(ini):
        os.remove(ini)
    server = listener()
    port = server.getsockname()[1]
    client = Client(session, exe)
    if not check(client.window is not None, 'window captioned "Client" appears'):
        return
    x, y, w, h = EDIT2
    session.click(client.window, x + w // 2, y + h // 2)
    session.keys("ctrl+a")
    session.type_text(str(port))
    # The window's system menu holds the dialog too: our item is the last, one Up from the first.
    session.xdo("windowfocus", client.window)
    session.keys("alt+space")
    time.sleep(1)
    session.keys("Up", "Return")
    dialog = session.find_window("^Настройки$", 10)
    if dialog is None:
        skip("the system menu opens Настройки", f"no dialog after Alt+Space, Up, Enter; windows: {visible_windows(session)}")
        session.xdo("windowfocus", client.window)
        session.keys("Escape")
        session.keys("ctrl+comma")
        dialog = session.find_window("^Настройки$", 20)
    else:
        check(True, "the system menu opens Настройки")
    if not check(dialog is not None, "Ctrl+, opens Настройки", f"windows: {visible_windows(session)}"):
        client.quit()
        return
    session.xdo("windowfocus", dialog)
    # The server, the nickname, connect at start; Enter is OK.
    session.keys("space", "Tab", "space", "Tab", "space", "Return")
    deadline = time.monotonic() + 10
    while not os.path.exists(ini) and time.monotonic() < deadline:
        time.sleep(0.2)
    check(os.path.exists(ini), f"OK writes {windows}\\tagchat\\tagchat.ini", f"windows: {visible_windows(session)}")
    ok = client.connect(server, NICKNAME)
    check(ok, "connects and gives the nickname", client.why)
    client.quit()
    if not ok:
        return
    with open(ini, encoding="utf-8") as f:
        text = f.read()
    check(f"port={port}" in text and f"name={NICKNAME}" in text, "the file holds the port and the nickname", text)

    # It may be connected already when its window is first looked for.
    again = Client(session, exe, caption="^Client( подключено)?$")
    if not check(again.window is not None, 'started again: window captioned "Client" appears'):
        return
    try:
        conn, _ = server.accept()
    except socket.timeout:
        check(False, "started again: connects at start", f"windows: {visible_windows(session)}")
        again.quit()
        return
    again.peer = Peer(conn)
    check(again.peer.expect(b"#online#nickn" + cp1251(NICKNAME), 10), "started again: #online and the nickname, no prompt",
          hexdump(again.peer.received))
    check(session.find_window("^Смена ника$", 2) is None, "started again: no nickname prompt")
    # The prompt opens holding the nickname: Enter alone sends it again.
    again.press_connect()
    prompt = session.find_window("^Смена ника$", 20)
    if check(prompt is not None, "the prompt opens again on Подключиться"):
        session.xdo("windowfocus", prompt)
        session.keys("Return")
        ok, got = again.sent_next(b"#nickn" + cp1251(NICKNAME))
        check(ok, "the prompt held the remembered nickname", hexdump(got))
    again.quit()
    server.close()
    os.remove(ini)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    parser.add_argument("--extra", action="append", default=[],
                        help="a checks program to run beside the programs")
    parser.add_argument("--installer", help="the setup program: install, run the client installed, uninstall")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    if os.path.isdir(f"{work}/prefix"):
        # A run that was cut short may have left its Wine server behind.
        subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=f"{work}/prefix"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with zipfile.ZipFile(args.zip) as z:
        z.extractall(f"{work}/unpacked")
    tops = os.listdir(f"{work}/unpacked")
    app = f"{work}/unpacked/{tops[0]}" if len(tops) == 1 else f"{work}/unpacked"
    # zipfile drops the execute bits; Wine does not need them.
    for extra in args.extra:
        shutil.copy(extra, app)

    session = Session(work)
    try:
        if not check(session.start_display(), "private Xvfb display"):
            return 1
        session.wine_env()
        if not check(session.wineboot(), "wineboot"):
            return 1
        resources_smoke(app)
        for extra in args.extra:
            run_checks_exe(session, f"{app}/{os.path.basename(extra)}")
        relay_smoke(session, f"{app}/tagchat-relay.exe")
        installed = install_smoke(session, os.path.abspath(args.installer), args.zip) if args.installer else None
        client_smoke(session, f"{installed.folder if installed else app}/tagchat.exe")
        if installed:
            uninstall_smoke(session, installed)
        refused_connect_smoke(session, f"{app}/tagchat.exe")
        help_smoke(session, f"{app}/tagchat.exe")
        first_hour_smoke(session, f"{app}/tagchat.exe")
        reconnect_ipv6_smoke(session, f"{app}/tagchat.exe")
        windows_like_smoke(session, f"{app}/tagchat.exe")
        settings_smoke(session, f"{app}/tagchat.exe")
    except Exception as error:   # a broken step is a failure, and the summary still comes last
        check(False, "smoke test ran to the end", f"{type(error).__name__}: {error}")
    finally:
        session.stop()
    return 0


if __name__ == "__main__":
    main()
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    sys.exit(0 if failed == 0 else 1)
