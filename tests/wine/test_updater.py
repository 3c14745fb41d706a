"""The self-updater of the real program under Wine, against a local HTTPS
release service whose test CA only this module's prefix trusts.

What the program draws and starts is read from Wine's own trace: every
DrawTextExW call (so each dialog's heading, message and button labels, in
painting order) and every ShellExecute (verb, file, parameters, show state).
Prompts are answered as a user would: real keys through xdotool, a real
click on "Later", or a close request posted to the window.
"""
import collections
import hashlib
import json
import re
import shutil
import subprocess
import time
import unittest

import bench
from bench import App, Desktop, wait_until
from release_server import INSTALLER_URL_PATH, RELEASE_PATH, start_trusted_server

TEMP_WIN = f"C:\\users\\{bench.USER}\\Temp\\"
INSTALLER_WIN = TEMP_WIN + "zumira-update.exe"

REQUIRED_SENTENCE = "This update is required. Zumira will update and restart."
FAILED = ("Update failed",
          "The update could not be downloaded or failed verification. Please try again later.", ("OK",))

TRACES = bench.WINE_ROOT / "updater-traces"  # one per start, kept for a look after a failure

desktop = None
server = None
RECORDER = b""
RECORDER_SHA256 = ""


def setUpModule():
    global desktop, server, RECORDER, RECORDER_SHA256
    desktop = Desktop("updater").start()
    server = start_trusted_server(desktop, bench.TEST_ORIGIN_PORT, bench.BUILD / "updater-tls")
    TRACES.mkdir(exist_ok=True)
    RECORDER = bench.RECORDER.read_bytes()
    RECORDER_SHA256 = hashlib.sha256(RECORDER).hexdigest()


def tearDownModule():
    if server:
        server.stop()
    desktop.stop()


def temp_file(name):
    return desktop.temp_dir / name


ANSWER = "zumira-release.json"
INSTALLER = "zumira-update.exe"
INSTALLER_LOG = "zumira-update.exe.log"  # written by the recorder when it is started


def release(**members):
    """A release answer; url="served" stands for the served installer."""
    if members.get("url") == "served":
        members["url"] = server.url(INSTALLER_URL_PATH)
    return json.dumps(members)


def offered(latest="0.7.0", notes="", required=False):
    """The prompt for a release, as drawn: heading, message, button labels."""
    message = f"Version {latest} is ready. You have 0.6.3."
    if notes:
        message += "\n\n" + notes
    if required:
        return ("Update required", message + "\n\n" + REQUIRED_SENTENCE, ("Update now",))
    return ("Update available", message, ("Install now", "Later"))


# --- reading Wine's trace ----------------------------------------------------

# The dialog draws zero-terminated texts (length -1); Wine's own captions
# pass their length.
DRAW = re.compile(r'trace:text:DrawTextExW L"((?:[^"\\]|\\.)*)"(?:\.\.\.)?, -1, '
                  r'\[\((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\)\] ([0-9a-f]+)')
EXECUTE = re.compile(r'trace:exec:SHELL_execute .*verb=(\S+) file=(\S+) parm=(\S+) dir=\S+ show=(\S+)')
DT_CALCRECT = 0x400


def unescape(text):
    """The text of one of Wine's debug strings (escapes \\n, \\" ... and \\hhhh)."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
        elif text[i + 1] in 'nrt"\\':
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
    return "".join(out)


def wine_string(token):
    return None if token == "(null)" else unescape(token[2:-1])  # L"..."


class Run:
    """One start of the program, traced."""

    number = 0

    def __init__(self, app, temp=None):
        """temp: a Windows path for TMP and TEMP (Wine takes them only from
        its own environment, so the program is then started through cmd)."""
        self.app = app
        Run.number += 1
        self.trace = TRACES / f"run-{Run.number}.trace"
        env = dict(desktop.env, WINEDEBUG="trace+text,trace+exec")
        command = ["wine", app.exe]
        if temp:
            command = ["wine", "cmd", "/c", f"set TMP={temp}&& set TEMP={temp}&& {app.exe}"]
        with open(self.trace, "wb") as err:
            self.process = subprocess.Popen(command, env=env, cwd=app.dir,
                                            stdout=subprocess.DEVNULL, stderr=err)
        desktop.processes.append(self.process)

    def _lines(self):
        return self.trace.read_bytes().decode("utf-8", "replace").splitlines()

    def _dialog_draws(self):
        """Per dialog (a message measured starts one), its texts by first drawing."""
        dialogs = []
        for line in self._lines():
            m = DRAW.search(line)
            if not m:
                continue
            text, rect, flags = unescape(m.group(1)), tuple(map(int, m.groups()[1:5])), int(m.group(6), 16)
            if flags & DT_CALCRECT:
                dialogs.append({})
            elif dialogs and text not in dialogs[-1]:
                dialogs[-1][text] = rect
        return dialogs

    def dialogs(self):
        """Each dialog drawn so far: (heading, message, button labels)."""
        return [(texts[0], texts[1], tuple(texts[2:])) for texts in map(list, self._dialog_draws())]

    def starts(self):
        """Each ShellExecute: (verb, file, parameters, show state)."""
        return [tuple(map(wine_string, m.groups()[:3])) + (int(m.group(4), 16),)
                for m in map(EXECUTE.search, self._lines()) if m]

    def wait_dialog(self, number):
        """Waits until dialog `number` (from 1) is up and painted with its buttons."""
        def painted():
            draws = self._dialog_draws()
            return len(draws) >= number and len(draws[number - 1]) >= 3
        wait_until(painted, timeout=30, what=f"dialog {number} to be painted")
        wait_until(lambda: desktop.window()["class"] == "ZumiraDialog", what="the dialog window")
        time.sleep(0.1)  # the whole first paint, a second button included

    def answer(self, action):
        """Answers the open dialog: a key name, "close" or a click on "Later"."""
        if action == "close":
            desktop.probe("close", "Zumira")
        elif action == "click Later":
            left, top = desktop.window()["rect"][:2]
            x0, y0, x1, y1 = self._dialog_draws()[-1]["Later"]
            desktop.xdotool("mousemove", left + (x0 + x1) // 2, top + (y0 + y1) // 2, "click", "1")
        else:
            desktop.xdotool("key", action)

    def drive(self, answers):
        """Answers dialog after dialog; each entry is the list of actions for
        one dialog, all but the last of which must leave it open."""
        for number, actions in enumerate(answers, 1):
            self.wait_dialog(number)
            for action in actions[:-1]:
                self.answer(action)
                time.sleep(0.4)
                if self.process.poll() is not None or desktop.window()["class"] != "ZumiraDialog":
                    raise AssertionError(f"{action!r} ended dialog {number}")
            self.answer(actions[-1])

    def main_window_then_close(self):
        """Waits for the main window, closes it; returns the exit code."""
        self.app.wait_event("shown", timeout=30)
        return self.app.close(self.process, timeout=30)

    def exit_code(self):
        return self.process.wait(timeout=30)


class Case(unittest.TestCase):
    def setUp(self):
        server.reset()
        for name in (ANSWER, INSTALLER, INSTALLER_LOG):
            if temp_file(name).exists():
                temp_file(name).unlink()

    def tearDown(self):
        desktop.kill_spawned()

    def start(self, answer=None, status=200, installer=None, channel_file=None):
        """Serves the answer (and the installer bytes), starts the program."""
        if answer is not None:
            server.answer_release(answer, status)
        if installer is not None:
            server.answer(INSTALLER_URL_PATH, installer, content_type="application/octet-stream")
        app = App(desktop)
        if channel_file is not None:
            (app.dir / "channel.txt").write_bytes(channel_file)
        return Run(app)

    def assert_no_main_window(self, run):
        self.assertEqual(run.app.events("create"), [])

    def assert_recorder_started(self, run):
        self.assertEqual(run.starts(), [("runas", INSTALLER_WIN, "/S", 1)])  # SW_SHOWNORMAL
        log = wait_until(lambda: bench.read_json_lines(temp_file(INSTALLER_LOG)),
                         what="the installer to record its start")
        self.assertEqual([(e["cmdline"], e["argv"]) for e in log],
                         [(f'"{INSTALLER_WIN}" /S', [INSTALLER_WIN, "/S"])])
        self.assertEqual(temp_file(INSTALLER).read_bytes(), RECORDER)  # stays for the installer


class StartUpOutcome(Case):
    """Whether the start-up goes on to the main window, by the update check."""

    def test_outcome_table(self):
        not_an_exe = b"not a program\n"
        not_an_exe_sha256 = hashlib.sha256(not_an_exe).hexdigest()
        Row = collections.namedtuple("Row", "name answer installer answers dialogs main_window start")
        # start: what ShellExecute did: None (not called), "started" or "failed".
        rows = [
            Row("no release: empty latest",
                release(latest="", minimum="9.0.0", url="served", sha256=RECORDER_SHA256), RECORDER,
                [], [], True, None),
            Row("not newer, even with a newer minimum", release(latest="0.6.3", minimum="1.0.0"), None,
                [], [], True, None),
            Row("optional declined with Esc",
                release(latest="0.7.0", minimum="0.6.3", url="served", sha256=RECORDER_SHA256), RECORDER,
                [["Escape"]], [offered()], True, None),
            Row("optional declined with Later",
                release(latest="0.7.0", url="served", sha256=RECORDER_SHA256), RECORDER,
                [["click Later"]], [offered()], True, None),
            Row("optional declined by a close request",
                release(latest="0.7.0", url="served", sha256=RECORDER_SHA256), RECORDER,
                [["close"]], [offered()], True, None),
            Row("optional accepted, installer started",
                release(latest="0.7.0", minimum="v1.0", url="served", sha256=RECORDER_SHA256,
                        notes="Faster start"), RECORDER,
                [["Return"]], [offered(notes="Faster start")], False, "started"),
            Row("optional accepted, verification failed",
                release(latest="0.7.0", url="served", sha256="0" * 64), RECORDER,
                [["Return"], ["Return"]], [offered(), FAILED], True, None),
            Row("optional accepted, installer could not start",
                release(latest="0.7.0", url="served", sha256=not_an_exe_sha256), not_an_exe,
                [["Return"]], [offered()], True, "failed"),
            Row("optional accepted, record without url", release(latest="0.7.0", sha256=RECORDER_SHA256),
                RECORDER, [["Return"]], [offered()], True, None),
            # The required prompt has one button: Esc and a close request leave it open.
            Row("required, installer started",
                release(latest="0.7.0", minimum="0.7.0", url="served", sha256=RECORDER_SHA256), RECORDER,
                [["Escape", "close", "Return"]], [offered(required=True)], False, "started"),
            Row("required, verification failed",
                release(latest="0.7.0", minimum="0.6.4", url="served", sha256=RECORDER_SHA256.upper(),
                        notes="Faster start"), RECORDER,
                [["Return"], ["Escape", "Return"]], [offered(notes="Faster start", required=True), FAILED],
                False, None),
            Row("required, installer could not start",
                release(latest="0.7.0", minimum="0.7.0", url="served", sha256=not_an_exe_sha256), not_an_exe,
                [["Return"]], [offered(required=True)], False, "failed"),
            Row("required, record without sha256", release(latest="1.0", minimum="1.0", url="served"),
                RECORDER, [["Return"]], [offered(latest="1.0", required=True)], False, None),
        ]
        for row in rows:
            with self.subTest(row.name):
                self.setUp()
                run = self.start(row.answer, installer=row.installer)
                run.drive(row.answers)
                if row.main_window:
                    self.assertEqual(run.main_window_then_close(), 0)
                    self.assertEqual(len(run.app.events("create")), 1)
                else:
                    self.assertEqual(run.exit_code(), 0)
                    self.assert_no_main_window(run)
                self.assertEqual(run.dialogs(), row.dialogs)
                self.assertEqual([r["params"] for r in server.requests(RELEASE_PATH)],
                                 [{"channel": ["stable"]}])
                if row.start == "started":
                    self.assert_recorder_started(run)
                elif row.start == "failed":
                    self.assertEqual(run.starts(), [("runas", INSTALLER_WIN, "/S", 1)])
                    self.assertEqual(temp_file(INSTALLER).read_bytes(), not_an_exe)  # verified: stays
                else:
                    self.assertEqual(run.starts(), [])
                self.tearDown()

    def test_notes_keep_their_own_line_breaks_and_non_ascii_text(self):
        notes = "Faster start\nFixes: caf\u00e9 menu\n\n\u2014 the team"
        run = self.start(release(latest="0.7.0", minimum="0.8", notes=notes))
        run.drive([["Return"]])
        self.assertEqual(run.exit_code(), 0)
        self.assertEqual(run.dialogs(), [offered(notes=notes, required=True)])


class Installer(Case):
    """The installer step once an update is accepted."""

    def accept(self, answer, old_installer=b"from an earlier run"):
        temp_file(INSTALLER).write_bytes(old_installer)
        run = self.start(answer, installer=RECORDER)
        run.wait_dialog(1)
        run.answer("Return")
        return run

    def test_digests_that_do_not_match_and_failed_downloads_delete_the_file_and_say_so(self):
        cases = [
            ("upper-case digest", release(latest="0.7.0", url="served", sha256=RECORDER_SHA256.upper())),
            ("digest with a line feed", release(latest="0.7.0", url="served", sha256=RECORDER_SHA256 + "\n")),
            ("digest with a blank", release(latest="0.7.0", url="served", sha256=RECORDER_SHA256 + " ")),
            ("digest of another file", release(latest="0.7.0", url="served",
                                               sha256=hashlib.sha256(b"other").hexdigest())),
            ("error page instead", release(latest="0.7.0", url=server.url("/downloads/missing.exe"),
                                           sha256=RECORDER_SHA256)),
            ("connection dropped", release(latest="0.7.0", url=server.url("/downloads/dropped.exe"),
                                           sha256=RECORDER_SHA256)),
            ("connection refused", release(latest="0.7.0", url="https://localhost:1/zumira-setup.exe",
                                           sha256=RECORDER_SHA256)),
            ("url that is only the scheme", release(latest="0.7.0", url="https://", sha256=RECORDER_SHA256)),
        ]
        for name, answer in cases:
            with self.subTest(name):
                self.setUp()
                server.answer("/downloads/dropped.exe", status=None)
                run = self.accept(answer)
                run.wait_dialog(2)
                self.assertFalse(temp_file(INSTALLER).exists())  # gone before the message
                run.answer("Return")
                self.assertEqual(run.main_window_then_close(), 0)
                self.assertEqual(run.dialogs(), [offered(), FAILED])
                self.assertEqual(run.starts(), [])
                self.assertFalse(temp_file(INSTALLER).exists())
                if "digest" in name:  # the served installer itself was refused
                    self.assertEqual(len(server.requests(INSTALLER_URL_PATH)), 1)
                self.tearDown()

    def test_unusable_records_do_nothing_and_leave_an_older_file_alone(self):
        cases = [
            ("plain http", "http://localhost/zumira-setup.exe", RECORDER_SHA256),
            ("scheme in capitals", server.url(INSTALLER_URL_PATH).replace("https", "HTTPS"), RECORDER_SHA256),
            ("blank before the scheme", " " + server.url(INSTALLER_URL_PATH), RECORDER_SHA256),
            ("shorter than the scheme", "https:/", RECORDER_SHA256),
            ("no url", None, RECORDER_SHA256),
            ("empty sha256", server.url(INSTALLER_URL_PATH), ""),
        ]
        for name, url, digest in cases:
            with self.subTest(name):
                self.setUp()
                members = {"latest": "0.7.0", "sha256": digest}
                if url is not None:
                    members["url"] = url
                run = self.accept(json.dumps(members), old_installer=b"older file")
                self.assertEqual(run.main_window_then_close(), 0)
                self.assertEqual(run.dialogs(), [offered()])  # no failure message
                self.assertEqual(run.starts(), [])
                self.assertEqual(server.requests(INSTALLER_URL_PATH), [])
                self.assertEqual(temp_file(INSTALLER).read_bytes(), b"older file")
                self.tearDown()

    def test_a_verified_installer_overwrites_an_older_file_and_is_fetched_afresh(self):
        for attempt in range(2):  # the second download must not come from a cache
            with self.subTest(attempt=attempt):
                self.setUp()
                run = self.accept(release(latest="0.7.0", url="served", sha256=RECORDER_SHA256))
                self.assertEqual(run.exit_code(), 0)
                self.assert_no_main_window(run)
                self.assertEqual(len(server.requests(INSTALLER_URL_PATH)), 1)
                self.assert_recorder_started(run)
                self.tearDown()


class VerifiedStart(unittest.TestCase):
    """Between the digest and the elevated start nobody can swap the file."""

    def test_the_checked_file_cannot_be_changed_replaced_or_deleted_before_it_starts(self):
        folder = desktop.drive_c / "verified-start"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        installer = folder / "setup.exe"
        installer.write_bytes(RECORDER)
        path = desktop.win_path(installer)
        self.assertEqual(desktop.probe("verify-start", path, RECORDER_SHA256),
                         {"outcome": "started", "wrote": False, "renamed": False, "deleted": False})
        log = wait_until(lambda: bench.read_json_lines(folder / "setup.exe.log"), what="the installer")
        self.assertEqual(log[0]["argv"][1:], ["/S"])
        self.assertEqual(installer.read_bytes(), RECORDER)
        # Nothing is held once the step is over: another program may delete it.
        desktop.wine("cmd", "/c", "del", path, check=True)
        self.assertFalse(installer.exists())


class ReleaseAnswer(Case):
    """Any answer is either a release or, silently, no release."""

    def test_answer_shapes(self):
        bom = b"\xef\xbb\xbf"
        valid = b'{"latest":"0.7.0","notes":"n"}'
        deep = b"[" * 100000 + b"]" * 100000
        with_notes = offered(notes="n")
        cases = [
            # name, body, the prompt it gives (None: no release), answer file deleted?
            ("valid", valid, with_notes, True),
            ("only latest", b'{"latest":"0.7.0"}', offered(), True),
            ("escapes resolved", b'{"latest":"0.7.0","notes":"caf\\u00e9\\n\\"new\\""}',
             offered(notes='caf\u00e9\n"new"'), True),
            ("extra members", b'{"released":"2024-05-01","latest":"0.7.0","size":12,"x":null,"y":[1]}',
             offered(), True),
            ("byte-order mark", bom + valid, with_notes, True),
            ("white space around", b" \r\n\t" + valid + b"\r\n \t", with_notes, True),
            ("empty latest", b'{"latest":"","minimum":"9.0.0","url":"https://x","sha256":"ab"}', None, True),
            ("no latest, one in another case", b'{"Latest":"0.7.0","minimum":"0.8.0"}', None, True),
            ("empty object", b"{}", None, True),
            ("comment", b'{"latest":"0.7.0"} // newest', None, False),
            ("comment inside", b'{/* newest */"latest":"0.7.0"}', None, False),
            ("text after the value", valid + b" x", None, False),
            ("a second value", valid + valid, None, False),
            ("text after a Ctrl-Z", valid + b"\x1a junk", None, False),
            ("array", b'[{"latest":"0.7.0"}]', None, False),
            ("lone string", b'"0.7.0"', None, False),
            ("number", b"7", None, False),
            ("empty body", b"", None, False),
            ("only white space", b" \r\n", None, False),
            ("byte-order mark alone", bom, None, False),
            ("null notes", b'{"latest":"0.7.0","notes":null}', None, False),
            ("numeric latest", b'{"latest":0.7}', None, False),
            ("boolean url", b'{"latest":"0.7.0","url":true}', None, False),
            ("object sha256", b'{"latest":"0.7.0","sha256":{}}', None, False),
            ("not JSON", b"<html><body>Service unavailable</body></html>", None, False),
            ("cut short", b'{"latest":"0.7.0"', None, False),
            ("invalid UTF-8 in a string", b'{"latest":"0.7.0","notes":"\xff"}', None, False),
            ("deeply nested", deep, None, False),
            ("deeply nested extra member", b'{"latest":"0.7.0","x":' + deep + b"}", offered(), True),
        ]
        for name, body, prompt, deleted in cases:
            with self.subTest(name):
                self.setUp()
                run = self.start(body)
                if prompt:
                    run.drive([["Escape"]])
                self.assertEqual(run.main_window_then_close(), 0)
                self.assertEqual(run.dialogs(), [prompt] if prompt else [])
                if deleted:
                    self.assertFalse(temp_file(ANSWER).exists())
                else:
                    self.assertEqual(temp_file(ANSWER).read_bytes(), body)  # left as it came
                self.tearDown()

    def test_a_failed_download_leaves_an_older_answer_unread_and_in_place(self):
        older = b'{"latest":"0.7.0"}'
        temp_file(ANSWER).write_bytes(older)
        server.stop()  # the connection is refused
        try:
            run = self.start()
            self.assertEqual(run.main_window_then_close(), 0)
        finally:
            server.start()
        self.assertEqual(run.dialogs(), [])
        self.assertEqual(temp_file(ANSWER).read_bytes(), older)

    def test_a_dropped_connection_is_no_release(self):
        # Wine reports success with an empty file here; either way, no release.
        temp_file(ANSWER).write_bytes(b'{"latest":"0.7.0"}')
        run = self.start("", status=None)
        self.assertEqual(run.main_window_then_close(), 0)
        self.assertEqual(run.dialogs(), [])
        self.assertEqual(len(server.requests(RELEASE_PATH)), 1)

    def test_http_errors_are_no_release(self):
        # Whether the platform stores the error body is its own matter; the
        # body is then read like any answer, and an error page is none.
        for status in (404, 500, 503):
            with self.subTest(status=status):
                self.setUp()
                temp_file(ANSWER).write_bytes(b"older")
                run = self.start("<h1>error</h1>", status=status)
                self.assertEqual(run.main_window_then_close(), 0)
                self.assertEqual(run.dialogs(), [])
                self.assertIn(temp_file(ANSWER).read_bytes(), (b"older", b"<h1>error</h1>"))
                self.tearDown()

    def test_each_start_asks_again(self):
        # Nothing is remembered between starts, a cacheable answer included.
        for latest, dialogs in (("", 0), ("0.7.0", 1)):
            self.setUp()
            run = self.start(release(latest=latest))
            if dialogs:
                run.drive([["Escape"]])
            self.assertEqual(run.main_window_then_close(), 0)
            self.assertEqual(len(server.requests(RELEASE_PATH)), 1)
            self.assertEqual(len(run.dialogs()), dialogs)
            self.tearDown()


class Channel(Case):
    """channel.txt: the first word "beta", exactly, picks the beta channel."""

    def test_channel_file(self):
        cases = [
            (b"beta", "beta"),
            (b"beta\r\n", "beta"),
            (b"  beta  stable", "beta"),
            (b"\r\n\r\nbeta\r\n", "beta"),
            (b"\t\v\fbeta,", "stable"),
            (b"Beta", "stable"),
            (b"BETA", "stable"),
            (b"betas", "stable"),
            (b"beta,", "stable"),
            (b"stable beta", "stable"),
            (b"\xef\xbb\xbfbeta", "stable"),
            ("beta".encode("utf-16"), "stable"),
            (b"", "stable"),
            (b" \r\n", "stable"),
            (None, "stable"),
        ]
        for content, channel in cases:
            with self.subTest(content=content):
                self.setUp()
                run = self.start(release(latest=""), channel_file=content)
                self.assertEqual(run.main_window_then_close(), 0)
                self.assertEqual([r["query"] for r in server.requests(RELEASE_PATH)], [f"channel={channel}"])
                titles = [e["text"] for e in run.app.events("set_title")]
                self.assertEqual(titles, ["Zumira (Beta)" if channel == "beta" else "Zumira"])
                self.tearDown()


class TempFolder(Case):

    def test_a_temporary_folder_path_that_does_not_fit_is_no_release(self):
        # The path is never used cut short: no query at all, and the start-up goes on.
        deep = desktop.drive_c / "t" / ("a" * 120) / ("b" * 120) / ("c" * 30)
        deep.mkdir(parents=True, exist_ok=True)
        long_temp = desktop.win_path(deep)
        self.assertGreater(len(long_temp), 259)
        server.answer_release(release(latest="0.7.0", url="served", sha256=RECORDER_SHA256))
        run = Run(App(desktop, folder="Zumira"), temp=long_temp)
        self.assertEqual(run.main_window_then_close(), 0)
        self.assertEqual(server.requests(), [])
        self.assertEqual(run.dialogs(), [])
        self.assertEqual(list(deep.iterdir()), [])

    def test_a_temporary_folder_that_fits_is_used(self):
        # The counterpart: the same way of starting, with a usable TMP.
        other = desktop.drive_c / "other-temp"
        other.mkdir(exist_ok=True)
        server.answer_release(b"[]")  # unusable, so the answer file stays to be seen
        run = Run(App(desktop, folder="Zumira"), temp=desktop.win_path(other))
        self.assertEqual(run.main_window_then_close(), 0)
        self.assertEqual(len(server.requests(RELEASE_PATH)), 1)
        self.assertEqual((other / ANSWER).read_bytes(), b"[]")


class FileDigest(Case):
    """file_sha256_hex through the probe, against sha256sum."""

    def test_sizes_around_the_chunk_size(self):
        folder = desktop.drive_c / "digest"
        folder.mkdir(exist_ok=True)
        for size in (0, 3, 65535, 65536, 65537, 131072, 200000):
            with self.subTest(size=size):
                path = folder / f"file-{size}.bin"
                path.write_bytes(b"abc" if size == 3 else bytes((i * 7 + i // 251) % 256 for i in range(size)))
                expected = subprocess.run(["sha256sum", str(path)], capture_output=True, check=True,
                                          text=True).stdout.split()[0]
                self.assertEqual(desktop.probe("sha256", desktop.win_path(path)), expected)
        self.assertEqual(desktop.probe("sha256", desktop.win_path(folder / "file-3.bin")),
                         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")

    def test_failures_give_an_empty_digest(self):
        cases = [
            ("missing file", desktop.win_path(desktop.drive_c) + "no-such-file.bin"),
            ("a folder", desktop.win_path(desktop.drive_c / "users")),
            # Opens, then every read fails: a digest of what was read (nothing)
            # would be a wrong answer.
            ("read error", r"Z:\proc\self\mem"),
        ]
        for name, path in cases:
            with self.subTest(name):
                self.assertEqual(desktop.probe("sha256", path), "")


if __name__ == "__main__":
    unittest.main()
