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
        if shutil.which("xwd") and shutil.which("convert"):
            path = f"{self.work}/{name}.png"
            subprocess.run(f"xwd -root -silent | convert xwd:- png:{path}", shell=True, env=self.env,
                           timeout=30)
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
        for extra in args.extra:
            run_checks_exe(session, f"{app}/{os.path.basename(extra)}")
        relay_smoke(session, f"{app}/tagchat-relay.exe")
        installed = install_smoke(session, os.path.abspath(args.installer), args.zip) if args.installer else None
        client_smoke(session, f"{installed.folder if installed else app}/tagchat.exe")
        if installed:
            uninstall_smoke(session, installed)
    except Exception as error:   # a broken step is a failure, and the summary still comes last
        check(False, "smoke test ran to the end", f"{type(error).__name__}: {error}")
    finally:
        session.stop()
    return 0


if __name__ == "__main__":
    main()
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    sys.exit(0 if failed == 0 else 1)
