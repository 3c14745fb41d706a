"""Paths outside the system's ANSI code page (1252 in these prefixes): the
program installed in a folder named in Cyrillic, Greek and CJK letters, and
the user's temporary folder in another such folder. The program's 8-bit
paths must come back from the system whole, so that what it registers,
reads, writes, downloads and starts is the real file."""
import hashlib
import json
import time
import unittest

import bench
from bench import COMMAND_KEY, App, Desktop, delivery_script, wait_until
from release_server import INSTALLER_URL_PATH, RELEASE_PATH, start_trusted_server

INSTALL_FOLDER = "Зумира Ωμέγα 日本"
TEMP_FOLDER = "temp ğ Ж 中"  # ğ has a best-fit letter in 1252, the others only '?'

desktop = None
server = None


def setUpModule():
    global desktop, server
    desktop = Desktop("code-page").start()
    server = start_trusted_server(desktop, bench.TEST_ORIGIN_PORT, bench.BUILD / "code-page-tls")
    desktop.set_temp_folder(desktop.drive_c / TEMP_FOLDER)


def tearDownModule():
    if server:
        server.stop()
    desktop.stop()


class Case(unittest.TestCase):
    def setUp(self):
        server.reset()
        server.answer_release(json.dumps({"latest": ""}))  # no release unless a test serves one
        for path in desktop.temp_dir.iterdir():
            path.unlink()

    def tearDown(self):
        desktop.kill_spawned()


class InstallFolder(Case):

    def test_the_launch_command_names_the_program_exactly(self):
        desktop.reg_delete(r"HKCU\Software\Classes\zumira-app")
        app = App(desktop, folder=INSTALL_FOLDER)
        self.assertIn(INSTALL_FOLDER, app.exe)
        process = app.start()
        app.wait_event("run", timeout=60)
        command = f'"{app.exe}" "%1"'
        self.assertEqual(desktop.probe("reg-text", COMMAND_KEY, "-"),
                         {"found": True, "type": 1, "size": 2 * (len(command) + 1),
                          "hex": (command + "\0").encode("utf-16-le").hex()})
        self.assertEqual(app.close(process), 0)

    def test_channel_file_beside_the_program_selects_the_beta_title(self):
        app = App(desktop, folder=INSTALL_FOLDER)
        (app.dir / "channel.txt").write_bytes(b"beta\r\n")
        process = app.start()
        window = desktop.wait_window("Zumira (Beta)")
        self.assertEqual(window["text"], "Zumira (Beta)")
        self.assertEqual([e["text"] for e in app.events("set_title")], ["Zumira (Beta)"])
        self.assertEqual([r["query"] for r in server.requests(RELEASE_PATH)], ["channel=beta"])
        self.assertEqual(app.close(process), 0)


class TempFolder(Case):

    def test_a_later_launch_hands_its_code_to_the_page(self):
        self.assertEqual(desktop.probe("temp"), desktop.win_path(desktop.temp_dir) + "\\")
        app = App(desktop)
        process = app.start()
        app.wait_event("run", timeout=60)
        self.assertEqual(app.run("zumira-app://auth?code=Far-Away_1"), 0)
        app.wait_event("eval", lambda e: e["js"] == delivery_script("Far-Away_1"), timeout=10)
        self.assertFalse((desktop.temp_dir / "zumira-app-handoff.txt").exists())
        self.assertEqual(app.close(process), 0)

    def test_an_update_is_downloaded_verified_and_started_there(self):
        installer = bench.RECORDER.read_bytes()
        server.answer_release(json.dumps({"latest": "0.7.0", "url": server.url(INSTALLER_URL_PATH),
                                          "sha256": hashlib.sha256(installer).hexdigest()}))
        server.answer(INSTALLER_URL_PATH, installer, content_type="application/octet-stream")
        app = App(desktop)
        process = app.start()
        wait_until(lambda: desktop.window().get("class") == "ZumiraDialog", timeout=30, what="the prompt")
        time.sleep(0.3)  # painted and focused
        desktop.xdotool("key", "Return")
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertEqual(app.events("create"), [])  # it ended for the installer
        installer_win = desktop.win_path(desktop.temp_dir / "zumira-update.exe")
        log = wait_until(lambda: bench.read_json_lines(desktop.temp_dir / "zumira-update.exe.log"),
                         what="the installer to record its start")
        self.assertEqual([e["argv"] for e in log], [[installer_win, "/S"]])
        self.assertEqual((desktop.temp_dir / "zumira-update.exe").read_bytes(), installer)
        self.assertFalse((desktop.temp_dir / "zumira-release.json").exists())  # read, then deleted
        self.assertEqual(len(server.requests(INSTALLER_URL_PATH)), 1)


if __name__ == "__main__":
    unittest.main()
