#!/usr/bin/env python3
"""Smoke test of the Windows zip under Wine, on a private Xvfb display.

Unpacks the zip into a scratch folder, runs the Windows-only checks, passes blocks through
tagchat-relay.exe, then drives tagchat.exe as a person would (clicks and keys through xdotool)
against a small server here on 127.0.0.1 that checks every byte the client sends. Prints
"N passed, M failed" (", K skipped" when some were) last and exits non-zero when anything failed.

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    parser.add_argument("--extra", action="append", default=[],
                        help="a checks program to run beside the programs")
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
        client_smoke(session, f"{app}/tagchat.exe")
    except Exception as error:   # a broken step is a failure, and the summary still comes last
        check(False, "smoke test ran to the end", f"{type(error).__name__}: {error}")
    finally:
        session.stop()
    return 0


if __name__ == "__main__":
    main()
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    sys.exit(0 if failed == 0 else 1)
