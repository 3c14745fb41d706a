"""The Wine test bench: an Xvfb display and a Wine prefix of the test's own,
the program installed in a folder of that prefix with the test engine beside
it, and helpers to drive it.

Environment: ZUMIRA_BUILD_DIR (the CMake build folder; default ../../build).
Each test module makes one Desktop; prefixes are copied from a template that
the first module to need it creates (under a lock, so modules run in
parallel safely).
"""
import fcntl
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("ZUMIRA_BUILD_DIR", HERE.parent.parent / "build")).resolve()
WINE_ROOT = BUILD / "wine"
TEST_ORIGIN_PORT = int(os.environ.get("ZUMIRA_TEST_ORIGIN_PORT", "47443"))
PANEL_ORIGIN = os.environ.get("ZUMIRA_PANEL_ORIGIN", "https://panel.zumira.example")  # REAL_PROGRAM's

PROGRAM = BUILD / "test-origin" / "zumira.exe"   # origin https://localhost:<port>
REAL_PROGRAM = BUILD / "zumira.exe"
REAL_ENGINE = BUILD / "libwebview.dll"
TEST_ENGINE = BUILD / "test-engine" / "libwebview.dll"
PROBE = BUILD / "test-tools" / "probe.exe"
RECORDER = BUILD / "test-tools" / "recorder.exe"

USER = os.environ.get("USER") or "root"

# What the program registers, shows and hands its page.
MUTEX = r"Local\Zumira.Desktop.SingleInstance"
RUNTIME_MISSING_TEXT = ("Zumira needs the Microsoft Edge WebView2 Runtime.\n"
                        "Install it from https://developer.microsoft.com/microsoft-edge/webview2/"
                        " and start Zumira again.")
SCHEME_KEY = r"Software\Classes\zumira-app"
COMMAND_KEY = SCHEME_KEY + r"\shell\open\command"
INIT_SCRIPT = "window.zumiraDesktop={openExternal:function(u){return window.zumiraOpenExternal(u)}};"


def delivery_script(code):
    """The script the running instance has its page evaluate for a code."""
    return "window.dispatchEvent(new CustomEvent('zumira:desktop-auth',{detail:'" + code + "'}))"


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def chromium_command(profile):
    """Headless Chromium with a profile folder of its own and no traffic of its own."""
    return [shutil.which("chromium") or "chromium", *(["--no-sandbox"] if os.geteuid() == 0 else []),
            "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-quic", f"--user-data-dir={profile}"]


def _base_env():
    env = dict(os.environ)
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="  # no Mono/Gecko install prompts
    # Wine reads command lines and file names in the Unix locale's charset;
    # tests pass non-ASCII paths and texts, so it is UTF-8 whatever the host's.
    env["LC_ALL"] = "C.UTF-8"
    env.pop("DISPLAY", None)
    return env


def _start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return proc, ":" + number.decode().strip()


def _make_template(env):
    """A booted prefix with the settings every test wants, made once per build."""
    template = WINE_ROOT / "template"
    WINE_ROOT.mkdir(parents=True, exist_ok=True)
    with open(WINE_ROOT / "template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (template / ".ready").exists():
            return template
        shutil.rmtree(template, ignore_errors=True)
        xvfb, display = _start_xvfb()
        try:
            e = dict(env, WINEPREFIX=str(template), DISPLAY=display)
            subprocess.run(["wineboot", "-i"], env=e, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
            # Without a window manager, Wine waits 2 s on every unmap of a
            # managed window; unmanaged windows close at once.
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                            "/t", "REG_SZ", "/d", "N", "/f"], env=e, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            subprocess.run(["wineserver", "-k"], env=e, timeout=60)
            subprocess.run(["wineserver", "-w"], env=e, timeout=60)
        finally:
            xvfb.terminate()
            xvfb.wait()
        (template / ".ready").touch()
        return template


class Desktop:
    """One Xvfb display and one Wine prefix, for one test module."""

    def __init__(self, name):
        self.name = name
        self.prefix = WINE_ROOT / name
        self.xvfb = None
        self.env = _base_env()
        self.processes = []
        self._temp_dir = None

    def start(self):
        template = _make_template(self.env)
        subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=str(self.prefix)),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.prefix, ignore_errors=True)
        subprocess.run(["cp", "-a", str(template), str(self.prefix)], check=True)
        self.xvfb, display = _start_xvfb()
        self.env.update(WINEPREFIX=str(self.prefix), DISPLAY=display)
        self._start_server()
        return self

    def _start_server(self):
        # The server and Wine's own background processes are started here
        # with no pipes of ours, or a captured run would never see EOF.
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)

    def set_temp_folder(self, path):
        """Makes path (a folder inside drive_c) the user's temporary folder.
        Wine takes TMP and TEMP from the prefix's HKCU\\Environment, not from
        the Unix environment, and only once its server has restarted; every
        program of the prefix ends here."""
        Path(path).mkdir(parents=True, exist_ok=True)
        for name in ("TMP", "TEMP"):
            self.reg_add(r"HKCU\Environment", name, "REG_SZ", self.win_path(path))
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        self._start_server()
        self._temp_dir = Path(path)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()

    # --- paths -----------------------------------------------------------
    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    @property
    def temp_dir(self):
        """The folder GetTempPathA reports, as a Linux path."""
        path = self._temp_dir or self.drive_c / "users" / USER / "Temp"
        path.mkdir(parents=True, exist_ok=True)
        return path

    def win_path(self, path):
        """The Windows form of a path inside drive_c."""
        rel = Path(path).resolve().relative_to(self.drive_c.resolve())
        return "C:\\" + "\\".join(rel.parts)

    # --- processes -------------------------------------------------------
    def wine(self, *args, timeout=60, check=False, cwd=None, input=None):
        return subprocess.run(["wine", *map(str, args)], env=self.env, capture_output=True,
                              timeout=timeout, check=check, cwd=cwd, input=input)

    def spawn(self, *args, cwd=None, env=None, stderr=subprocess.DEVNULL):
        """Starts a program; env holds variables to set on top of the desktop's."""
        process = subprocess.Popen(["wine", *map(str, args)], env={**self.env, **(env or {})}, cwd=cwd,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        self.processes.append(process)
        return process

    def kill_spawned(self):
        """Ends whatever a failed test left running (call from tearDown)."""
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.processes.clear()

    def probe(self, *args, timeout=30):
        """Runs the probe helper and returns its JSON answer (None if it printed nothing)."""
        out = self.wine(PROBE, *args, timeout=timeout).stdout.decode("utf-8", "replace").strip()
        return json.loads(out) if out else None

    def window(self, title="Zumira"):
        return self.probe("window", title)

    def wait_window(self, title="Zumira", timeout=20):
        return wait_until(lambda: (lambda w: w if w and w.get("found") else None)(self.window(title)),
                          timeout=timeout, interval=0.1, what=f"a window titled {title!r}")

    def wait_no_window(self, title="Zumira", timeout=20):
        wait_until(lambda: not self.window(title)["found"], timeout=timeout, interval=0.1,
                   what=f"no window titled {title!r}")

    def mutex_exists(self):
        return self.probe("mutex", MUTEX)["exists"]

    def reg_query(self, key, value=None):
        """`wine reg query` output, or None when the key or value does not exist."""
        args = ["reg", "query", key] + (["/v", value] if value is not None else [])
        r = self.wine(*args)
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    def reg_add(self, key, value, kind, data):
        self.wine("reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f", check=True)

    def reg_delete(self, key):
        self.wine("reg", "delete", key, "/f")

    def screenshot_ppm(self):
        """The whole screen as (width, height, bytes of RGB)."""
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, check=True, timeout=30).stdout
        # P6\n<w> <h>\n<max>\n<data>
        parts = raw.split(b"\n", 3) if raw.startswith(b"P6\n") else None
        width, height = map(int, parts[1].split())
        return width, height, parts[3]

    def save_screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True, timeout=30)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                              timeout=30)

    def register_https_recorder(self):
        """Points the prefix's https handler at the recorder; returns its log path."""
        folder = self.drive_c / "recorder"
        folder.mkdir(exist_ok=True)
        shutil.copy(RECORDER, folder / "browser.exe")
        log = folder / "browser.exe.log"
        if log.exists():
            log.unlink()
        command = f'"{self.win_path(folder / "browser.exe")}" "%1"'
        self.wine("reg", "add", r"HKLM\Software\Classes\https\shell\open\command", "/ve",
                  "/t", "REG_SZ", "/d", command, "/f", check=True)
        return log


def read_json_lines(path):
    if not Path(path).exists():
        return []
    # What follows the last line feed is still being written.
    lines = Path(path).read_bytes().decode("utf-8", "replace").split("\n")[:-1]
    return [json.loads(line) for line in lines if line.strip()]


class App:
    """The program installed in a folder of the prefix, with an engine beside it."""

    def __init__(self, desktop, folder="Program Files/Zumira Desktop", engine=TEST_ENGINE,
                 program=PROGRAM):
        self.desktop = desktop
        self.dir = desktop.drive_c / folder
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        shutil.copy(program, self.dir / "zumira.exe")
        if engine:
            shutil.copy(engine, self.dir / "libwebview.dll")
        self.exe = desktop.win_path(self.dir / "zumira.exe")
        self.log_path = self.dir / "engine-log.jsonl"
        self.command_path = self.dir / "engine-cmd"

    def start(self, *args):
        """Starts an instance; returns its Popen."""
        return self.desktop.spawn(self.exe, *args, cwd=self.dir)

    def run(self, *args, timeout=60):
        """Runs an instance to its end; returns its exit code."""
        return self.desktop.wine(self.exe, *args, timeout=timeout, cwd=self.dir).returncode

    def events(self, op=None):
        events = read_json_lines(self.log_path)
        return [e for e in events if op is None or e["op"] == op]

    def wait_event(self, op, predicate=lambda e: True, timeout=10, count=1):
        """Waits until `count` events of kind op match predicate; returns them."""
        return wait_until(lambda: (lambda m: m if len(m) >= count else None)(
            [e for e in self.events(op) if predicate(e)]), timeout=timeout, what=f"engine event {op!r}")

    def command(self, *lines):
        """Hands commands to the test engine (run on its UI thread)."""
        wait_until(lambda: not self.command_path.exists(), what="the engine to take its last command")
        tmp = self.dir / "engine-cmd.new"
        tmp.write_bytes(("\n".join(lines) + "\n").encode("utf-8"))
        os.replace(tmp, self.command_path)

    def call(self, name, request, timeout=10):
        """Calls a bound function as the page would; returns the reply text."""
        before = len(self.events("call"))
        self.command(f"call {name} {request}")
        call = self.wait_event("call", timeout=timeout, count=before + 1)[before]
        reply = self.wait_event("return", lambda e: e["id"] == call["id"], timeout=timeout)[0]
        return reply["result"]

    def close(self, process, timeout=20):
        """Closes the main window through the engine; returns the exit code."""
        self.command("close")
        return process.wait(timeout=timeout)

    def call_all(self, name, requests, timeout=30):
        """Calls a bound function once per request (bytes of any kind, sent
        hex-encoded), all in one go as a page would call back to back;
        returns the call events, in call order, each with its "reply"."""
        before = len(self.events("call"))
        self.command(*(f"callhex {name} {bytes(r).hex()}" for r in requests))
        calls = self.wait_event("call", timeout=timeout, count=before + len(requests))[before:]
        ids = {c["id"] for c in calls}
        replies = {e["id"]: e for e in self.wait_event(
            "return", lambda e: e["id"] in ids, timeout=timeout, count=len(calls))}
        return [dict(c, reply=replies[c["id"]]["result"], status=replies[c["id"]]["status"])
                for c in calls]
