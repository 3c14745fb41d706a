"""Start-up of the real program under Wine: the first instance (URL scheme,
title, size, icons, page interface, stale hand-off file, orderly close), the
runtime-missing message, and the second instance's hand-off."""
import os
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

import bench
import pe
from bench import COMMAND_KEY, INIT_SCRIPT, RUNTIME_MISSING_TEXT, SCHEME_KEY, App, Desktop, wait_until

# DLLs that every supported Windows has. The Universal C Runtime's
# api-ms-win-crt-* sets are part of the system from Windows 10 on.
SYSTEM_DLLS = {"kernel32.dll", "ntdll.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "shlwapi.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "version.dll",
               "urlmon.dll", "wininet.dll", "winhttp.dll", "crypt32.dll", "bcrypt.dll", "ws2_32.dll",
               "msvcrt.dll", "uxtheme.dll", "dwmapi.dll", "shcore.dll", "userenv.dll", "psapi.dll"}
# The Visual C++ 2015-2022 runtime, which the engine DLL needs and the
# installer must bring.
VC_RUNTIME_DLLS = {"msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll"}

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop("startup").start()


def tearDownModule():
    desktop.stop()


def handoff_file():
    return desktop.temp_dir / "zumira-app-handoff.txt"


def remove_handoff_files():
    for name in ("zumira-app-handoff.txt", "zumira-app-handoff.txt.tmp"):
        path = desktop.temp_dir / name
        if path.exists() or path.is_symlink():
            path.unlink()


def reg_value(key, name):
    return desktop.probe("reg-value", key, name)


class StandIn:
    """A plain window standing in for a running instance, with the mutex."""

    def __init__(self, title="Zumira", mutex=True):
        self.title = title
        self.process = subprocess.Popen(["wine", str(bench.PROBE), "hold", title, "1" if mutex else "0"],
                                        env=desktop.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        desktop.processes.append(self.process)
        self.process.stdout.readline()  # the window exists once it printed its handle
        if mutex:
            wait_until(desktop.mutex_exists, what="the stand-in's mutex")

    def close(self):
        desktop.probe("close", self.title)
        self.process.wait(timeout=20)
        self.process.stdout.close()


class Case(unittest.TestCase):
    def tearDown(self):
        desktop.kill_spawned()


class FirstInstance(Case):

    def test_start_up_sets_up_the_window_in_order_and_closes_with_exit_code_0(self):
        desktop.reg_delete(r"HKCU\Software\Classes\zumira-app")
        remove_handoff_files()
        handoff_file().write_bytes(b"StaleCode123")
        app = App(desktop)  # C:\Program Files\Zumira Desktop: blanks in the path
        process = app.start()
        window = desktop.wait_window()
        app.wait_event("run")

        # The library makes its own top-level window: no developer tools, no parent.
        create = app.events("create")[0]
        self.assertEqual((create["debug"], create["parent"]), (0, False))
        self.assertEqual(app.events("set_title")[0]["text"], "Zumira")
        size = app.events("set_size")
        self.assertEqual([(e["width"], e["height"], e["hint"]) for e in size], [(1360, 860, 0)])
        self.assertEqual(window["class"], "ZumiraTestEngineWindow")
        self.assertTrue(window["visible"])
        self.assertEqual(window["client"], [1360, 860])
        icons = {e["kind"]: (e["width"], e["height"]) for e in app.events("set_icon")}
        self.assertEqual(icons, {"big": (32, 32), "small": (16, 16)})
        self.assertEqual([e["name"] for e in app.events("bind")], ["zumiraOpenExternal"])
        self.assertEqual([e["js"] for e in app.events("init")], [INIT_SCRIPT])
        self.assertEqual([e["url"] for e in app.events("navigate")],
                         [f"https://localhost:{bench.TEST_ORIGIN_PORT}"])
        order = [e["op"] for e in app.events() if e["op"] in
                 ("create", "set_title", "set_size", "shown", "set_icon", "bind", "init", "navigate", "run")]
        self.assertEqual(order, ["create", "set_title", "set_size", "shown", "set_icon", "set_icon",
                                 "bind", "init", "navigate", "run"])
        self.assertTrue(all(e["ui"] for e in app.events() if e["op"] not in ("create", "dispatch")))

        # The stale hand-off file is gone once the window is set up, unread.
        self.assertFalse(handoff_file().exists())
        self.assertTrue(desktop.mutex_exists())

        # The URL scheme, with exact data and byte counts.
        self.assertEqual(reg_value(SCHEME_KEY, "-"),
                         {"found": True, "type": 1, "size": 11, "hex": b"URL:Zumira\0".hex()})
        self.assertEqual(reg_value(SCHEME_KEY, "URL Protocol"),
                         {"found": True, "type": 1, "size": 1, "hex": "00"})
        command = f'"{app.exe}" "%1"'
        self.assertIn(" ", app.exe)
        self.assertEqual(reg_value(COMMAND_KEY, "-"),
                         {"found": True, "type": 1, "size": len(command) + 1,
                          "hex": (command.encode() + b"\0").hex()})

        time.sleep(0.6)  # two watcher passes: the stale code never reaches the page
        self.assertEqual(app.events("eval"), [])

        self.assertEqual(app.close(process), 0)
        ops = [e["op"] for e in app.events()]
        self.assertLess(ops.index("run_end"), ops.index("destroy"))
        self.assertEqual(ops[-1], "destroyed")
        wait_until(lambda: not desktop.mutex_exists(), what="the mutex to go with the process")

    def test_the_executable_carries_icon_group_1_in_every_size(self):
        for program in (bench.PROGRAM, bench.REAL_PROGRAM):
            with self.subTest(program=program.name):
                images = desktop.probe("icon-group", f"Z:{program}".replace("/", "\\"), "1")
                self.assertEqual(sorted(map(tuple, images)),
                                 [(s, s, 32) for s in (16, 32, 48, 64, 128, 256)])

    def test_scheme_entries_of_an_earlier_copy_are_overwritten(self):
        desktop.reg_add(r"HKCU\Software\Classes\zumira-app\shell\open\command", "", "REG_SZ",
                        r'"C:\Old\zumira.exe" "%1"')
        app = App(desktop, folder="Zumira")
        process = app.start()
        desktop.wait_window()
        command = f'"{app.exe}" "%1"'
        self.assertEqual(reg_value(COMMAND_KEY, "-")["hex"], (command.encode() + b"\0").hex())
        self.assertEqual(app.close(process), 0)

    def test_an_executable_path_longer_than_max_path_is_never_registered_cut_short(self):
        desktop.reg_delete(r"HKCU\Software\Classes\zumira-app")
        folder = "/".join(c * 90 for c in "abc")  # C:\ + 3 x 91 + zumira.exe > 259
        app = App(desktop, folder=folder)
        self.assertGreater(len(app.exe), 259)
        process = app.start()
        desktop.wait_window()
        app.wait_event("run")
        self.assertEqual(reg_value(SCHEME_KEY, "-")["size"], 11)
        self.assertEqual(reg_value(SCHEME_KEY, "URL Protocol")["size"], 1)
        self.assertEqual(reg_value(COMMAND_KEY, "-"), {"found": False})
        self.assertEqual(app.close(process), 0)

    def test_channel_file_chooses_the_title(self):
        cases = [(b"beta\r\n", "Zumira (Beta)"), (b"Beta", "Zumira"), (None, "Zumira")]
        for content, title in cases:
            with self.subTest(content=content):
                app = App(desktop)
                if content is not None:
                    (app.dir / "channel.txt").write_bytes(content)
                process = app.start()
                window = desktop.wait_window(title)
                self.assertEqual(window["text"], title)
                self.assertEqual(app.close(process), 0)

    def test_the_application_user_model_id_is_set_by_every_instance(self):
        # Wine cannot read the id back, but it traces every call with its argument.
        env = dict(desktop.env, WINEDEBUG="fixme+shcore")
        app = App(desktop)
        first = subprocess.Popen(["wine", app.exe], env=env, cwd=app.dir, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        desktop.processes.append(first)
        desktop.wait_window()
        second = subprocess.run(["wine", app.exe], env=env, cwd=app.dir, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(app.close(first), 0)
        for stderr in (first.stderr.read(), second.stderr):
            self.assertIn(b'SetCurrentProcessExplicitAppUserModelID L"Zumira.Desktop"', stderr)
        first.stderr.close()


class ShippedFiles(unittest.TestCase):
    """What the program and the engine DLL ask of the machine they land on."""

    def test_each_shipped_file_needs_only_system_dlls_and_the_named_runtime(self):
        for path, allowed in ((bench.REAL_PROGRAM, set()), (bench.REAL_ENGINE, VC_RUNTIME_DLLS)):
            with self.subTest(path.name):
                needed = {name.lower() for name in pe.Image(path).imported_dlls()}
                others = {n for n in needed - SYSTEM_DLLS - allowed if not n.startswith("api-ms-win-crt-")}
                self.assertEqual(others, set(), f"{path.name} imports {sorted(needed)}")
                self.assertLessEqual(allowed, needed)  # the README names what it needs

    def test_the_release_program_carries_no_symbols(self):
        image = pe.Image(bench.REAL_PROGRAM)
        self.assertEqual((image.symbol_table, image.symbol_count), (0, 0))
        # Long section names such as .debug_info live in the symbol table's strings.
        self.assertEqual([n for n in image.section_names() if n.startswith(("/", ".debug"))], [])

    def test_both_program_builds_declare_utf8_dpi_awareness_and_visual_styles(self):
        ns = {"asm1": "urn:schemas-microsoft-com:asm.v1", "asm3": "urn:schemas-microsoft-com:asm.v3",
              "compat": "urn:schemas-microsoft-com:compatibility.v1",
              "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
              "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
              "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings"}
        for program in (bench.PROGRAM, bench.REAL_PROGRAM):
            with self.subTest(program=program.parent.name):
                text = desktop.probe("manifest", f"Z:{program}".replace("/", "\\"))
                root = ElementTree.fromstring(text.encode("utf-8"))
                settings = root.find("asm3:application/asm3:windowsSettings", ns)
                self.assertEqual(settings.findtext("ws2019:activeCodePage", namespaces=ns), "UTF-8")
                self.assertEqual(settings.findtext("ws2016:dpiAwareness", namespaces=ns), "PerMonitorV2")
                self.assertEqual(settings.findtext("ws2005:dpiAware", namespaces=ns), "true/pm")
                level = root.find(".//asm3:requestedExecutionLevel", ns)
                self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
                systems = {e.get("Id") for e in root.findall("compat:compatibility/compat:application/"
                                                             "compat:supportedOS", ns)}
                self.assertEqual(systems, {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   # 7
                                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   # 8
                                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   # 8.1
                                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  # 10 and 11
                controls = root.find("asm1:dependency/asm1:dependentAssembly/asm1:assemblyIdentity", ns)
                self.assertEqual((controls.get("name"), controls.get("version"), controls.get("publicKeyToken")),
                                 ("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df"))


class RuntimeMissing(Case):
    """Without a usable engine: the message box alone, then exit code 1."""

    def check_message_box_then_exit_1(self, app):
        process = app.start()
        box = desktop.wait_window()
        self.assertEqual(box["class"], "#32770")  # the system's message box
        mine = [w for w in desktop.probe("windows") if w["title"].startswith("Zumira")]
        self.assertEqual(len(mine), 1, mine)
        children = desktop.probe("children", "Zumira")
        texts = [c["text"] for c in children if c["class"] == "Static" and c["text"]]
        self.assertEqual(texts, [RUNTIME_MISSING_TEXT])
        self.assertEqual([c["text"] for c in children if c["class"] == "Button"], ["OK"])
        icon = [c for c in children if c["class"] == "Static" and c["style"] & 0x1F == 3]  # SS_ICON
        self.assertEqual(len(icon), 1)
        wait_until(lambda: self.error_icon_is_shown(box), timeout=5, what="the error icon")
        self.assertEqual(process.poll(), None)  # waits for the user
        desktop.probe("click", "Zumira", "OK")
        self.assertEqual(process.wait(timeout=20), 1)
        self.assertEqual(app.events("create"), [])

    def error_icon_is_shown(self, box):
        # The error icon is a red disc in the box's upper left.
        width, height, rgb = desktop.screenshot_ppm()
        left, top = box["rect"][0], box["rect"][1]
        reds = 0
        for y in range(top, min(top + 80, height)):
            for x in range(left, min(left + 80, width)):
                r, g, b = rgb[3 * (y * width + x): 3 * (y * width + x) + 3]
                reds += r > 180 and g < 80 and b < 80
        return reds > 100

    def test_with_the_real_engine_dll_wine_has_no_webview2(self):
        app = App(desktop, engine=bench.REAL_ENGINE)
        self.check_message_box_then_exit_1(app)

    def test_with_no_engine_dll_at_all(self):
        app = App(desktop, engine=None)
        self.check_message_box_then_exit_1(app)


class SecondInstance(Case):

    def setUp(self):
        remove_handoff_files()

    def test_hands_off_the_code_through_a_replacing_rename_and_restores_the_window(self):
        running = StandIn()
        other = StandIn("Other", mutex=False)
        try:
            desktop.probe("minimize", "Zumira")
            self.assertTrue(desktop.window()["iconic"])
            # The final name starts as a second link of an old file: a writer
            # that wrote into it would change the old file; a rename does not.
            old = desktop.temp_dir / "old-handoff.txt"
            old.write_bytes(b"OldCode")
            os.link(old, handoff_file())
            desktop.reg_delete(r"HKCU\Software\Classes\zumira-app")
            app = App(desktop)

            code = app.run("zumira-app://auth?code=Abc-123_xyz/\r\n")

            self.assertEqual(code, 0)
            self.assertEqual(handoff_file().read_bytes(), b"Abc-123_xyz")
            self.assertEqual(old.read_bytes(), b"OldCode")
            self.assertFalse((desktop.temp_dir / "zumira-app-handoff.txt.tmp").exists())
            window = desktop.window()
            self.assertFalse(window["iconic"])
            self.assertTrue(window["foreground"])
            self.assertEqual(reg_value(SCHEME_KEY, "-"), {"found": False})  # no registration
            self.assertEqual(app.events(), [])  # no window of its own
        finally:
            other.close()
            running.close()

    def test_refused_launch_urls_leave_no_file_and_still_bring_the_window_forward(self):
        running = StandIn()
        try:
            app = App(desktop)
            for url in (None, "zumira-app://auth?code=", "zumira-app://auth?code=a b",
                        "zumira-app://auth?code=abc&state=1", "ZUMIRA-APP://auth?code=abc",
                        "zumira-app://auth?code=" + "a" * 129, "zumira-app://auth?code=%41",
                        # Refused as itself, not read as a best-fit "abcg".
                        "zumira-app://auth?code=abc\u011f"):
                with self.subTest(url=url):
                    desktop.probe("minimize", "Zumira")
                    self.assertEqual(app.run(*([url] if url else [])), 0)
                    self.assertFalse(handoff_file().exists())
                    self.assertFalse((desktop.temp_dir / "zumira-app-handoff.txt.tmp").exists())
                    self.assertFalse(desktop.window()["iconic"])
            self.assertEqual(app.events(), [])
        finally:
            running.close()

    def test_only_the_title_zumira_is_searched_but_the_code_is_written_anyway(self):
        running = StandIn("Zumira (Beta)")
        try:
            desktop.probe("minimize", "Zumira (Beta)")
            app = App(desktop)
            self.assertEqual(app.run("zumira-app://auth?code=" + "Z" * 128), 0)
            self.assertEqual(handoff_file().read_bytes(), b"Z" * 128)
            self.assertTrue(desktop.window("Zumira (Beta)")["iconic"])  # not touched
        finally:
            running.close()

    def test_of_two_instances_started_together_exactly_one_opens_the_window(self):
        app = App(desktop)
        processes = [app.start(), app.start()]
        desktop.wait_window()
        first_to_end = wait_until(lambda: [p for p in processes if p.poll() is not None],
                                  what="the second instance to end")
        self.assertEqual(len(first_to_end), 1)
        self.assertEqual(first_to_end[0].returncode, 0)
        time.sleep(0.5)
        self.assertEqual(len(app.events("create")), 1)
        running = [p for p in processes if p.poll() is None]
        self.assertEqual(app.close(running[0]), 0)


if __name__ == "__main__":
    unittest.main()
