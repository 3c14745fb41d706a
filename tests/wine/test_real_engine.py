"""The shipped program with the shipped engine DLL, from start to close, over
the stand-in for the runtime and with the page in Chromium. Every test runs
inside `with ShippedApp`, which fails it on any access violation."""
import json
import shutil
import unittest

import bench
from bench import INIT_SCRIPT, PANEL_ORIGIN, RUNTIME_MISSING_TEXT, Desktop, read_json_lines, wait_until
from runtime import ShippedApp, install_runtime

PLANTED_DLL = bench.BUILD / "test-tools" / "planted.dll"

PANEL = """<!doctype html>
<script>
const atFirstScript = [typeof window.zumiraDesktop?.openExternal, typeof window.zumiraOpenExternal];
const authCode = new Promise(resolve => addEventListener("zumira:desktop-auth", e => resolve(e.detail)));
</script>"""

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop("real-engine").start()
    unittest.addModuleCleanup(desktop.stop)
    install_runtime(desktop)


class Case(unittest.TestCase):

    def open_panel(self, app, **how):
        process = app.start(**how)
        app.page.wait_document()
        return process

    def assert_ends(self, app, process, exit_code):
        """By itself (so past no message box), leaving nothing behind."""
        self.assertEqual(process.wait(timeout=30), exit_code)
        wait_until(lambda: not desktop.mutex_exists(), what="the mutex to go with the process")
        # The runtime holds handlers of the library for as long as the process lives.
        self.assertEqual([e["library_loaded"] for e in app.events("exit")], [True])

    def assert_closes(self, app, process):
        desktop.probe("close", "Zumira")
        self.assert_ends(app, process, 0)


class MainRoad(Case):

    def test_window_page_interface_hand_off_and_close(self):
        opened = desktop.register_https_recorder()
        with ShippedApp(desktop, PANEL) as app:
            process = self.open_panel(app)
            page = app.page

            window = desktop.window("Zumira")
            self.assertEqual((window["class"], window["visible"], window["client"]),
                             ("webview", True, [1360, 860]))
            self.assertEqual(app.events("bounds")[-1]["size"], [1360, 860])
            self.assertEqual([e["enabled"] for e in app.events("dev_tools")], [False])
            self.assertEqual(page.evaluate("location.origin"), PANEL_ORIGIN)

            self.assertEqual(page.evaluate("atFirstScript"), ["function", "function"])
            page.evaluate("window.beforeReload = true")
            page.call("Page.reload")
            page.wait_document()
            self.assertEqual(page.evaluate("[window.beforeReload, ...atFirstScript]"),
                             [None, "function", "function"])

            url = "https://zumira.example/docs?q=ü€&a=%20#top"
            for value, answer in (("http://zumira.example/", False), (None, False), ([url], False), (url, True)):
                self.assertIs(page.evaluate(f"zumiraDesktop.openExternal({json.dumps(value)})"), answer, value)
            started = wait_until(lambda: read_json_lines(opened), timeout=30, what="the https handler")
            self.assertEqual([line["argv"][1:] for line in started], [[url]])

            self.assertEqual(app.start("zumira-app://auth?code=Real-Engine_42").wait(timeout=30), 0)
            self.assertEqual(page.evaluate("authCode"), "Real-Engine_42")

            self.assert_closes(app, process)

    def test_close_while_the_page_keeps_calling(self):
        with ShippedApp(desktop, PANEL) as app:
            (app.dir / "runtime-slow-release").touch()
            process = self.open_panel(app)
            # Settles at the first answer; the calls go on.
            app.page.evaluate("new Promise(answered => setInterval(() => zumiraOpenExternal('').then(answered), 10))")
            self.assert_closes(app, process)
            ops = [e["op"] for e in app.events()]
            self.assertIn("message", ops[ops.index("release"):], "no call met the library's destruction")

    def test_the_bench_sees_a_fault_that_wine_swallows(self):
        with self.assertRaisesRegex(AssertionError, "^access violation"), ShippedApp(desktop) as app:
            self.open_panel(app)
            app.command("fault")
            wait_until(app.access_violations, what="the fault")


class RuntimeCannotStart(Case):

    def test_the_message_then_exit_code_1(self):
        for failing, result in (("create_environment", 0x80004005), ("create_controller", 0x80070005)):
            with self.subTest(failing), \
                    ShippedApp(desktop, answer=lambda e: result if e["op"] == failing else 0) as app:
                process = app.start()
                wait_until(lambda: desktop.window().get("visible") or process.poll() is not None,
                           timeout=60, what="the message box")
                self.assertTrue(app.events(failing))
                self.assertEqual([w["class"] for w in desktop.probe("windows") if w["title"]], ["#32770"])
                self.assertIn(RUNTIME_MISSING_TEXT, [c["text"] for c in desktop.probe("children", "Zumira")])
                desktop.probe("click", "Zumira", "OK")
                self.assert_ends(app, process, 1)


class CloseDuringSetUp(Case):

    def test_one_close_during_either_wait_ends_the_process_in_order(self):
        waits = {"bind": lambda e: '"zumiraOpenExternal"' in e.get("js", ""),
                 "init": lambda e: e.get("js") == INIT_SCRIPT}
        for wait, is_held in waits.items():
            # A posted WM_CLOSE, and one that never passes through the queue.
            for close in ("close", "system-close"):
                with self.subTest(wait=wait, close=close), \
                        ShippedApp(desktop, answer=lambda e: None if is_held(e) else 0) as app:
                    process = app.start()
                    request, = app.wait_event("add_script", is_held, timeout=60)
                    self.assertTrue(desktop.window()["visible"])
                    desktop.probe(close, "Zumira")
                    app.complete(request)  # reaches the UI thread behind the close
                    self.assert_ends(app, process, 0)


class DllSearch(Case):
    """The library asks for WebView2Loader.dll by its bare name."""

    @classmethod
    def setUpClass(cls):
        cls.folder = desktop.drive_c / "downloads"
        cls.folder.mkdir()
        shutil.copy(PLANTED_DLL, cls.folder / "WebView2Loader.dll")

    def planted_dll_runs(self, app, **how):
        # The panel opens: the installed runtime is found all the same.
        self.assert_closes(app, self.open_panel(app, **how))
        return bool(app.events("planted_dll_ran"))

    def test_neither_the_working_folder_nor_path_supplies_a_dll(self):
        for how in ({"cwd": self.folder}, {"WINEPATH": desktop.win_path(self.folder)}):
            with self.subTest(**how), ShippedApp(desktop) as app:
                self.assertFalse(self.planted_dll_runs(app, **how))

    def test_the_program_starts_on_a_system_without_set_default_dll_directories(self):
        with ShippedApp(desktop) as app:
            # Renamed in this copy, the function is as absent as on an old Windows 7.
            exe = app.dir / "zumira.exe"
            exe.write_bytes(exe.read_bytes().replace(b"SetDefaultDllDirectories", b"SetMissingDllDirectories"))
            # PATH is searched then, which also shows that the bait is good.
            self.assertTrue(self.planted_dll_runs(app, WINEPATH=desktop.win_path(self.folder)))


if __name__ == "__main__":
    unittest.main()
