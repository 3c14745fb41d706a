"""The auth-code hand-off end to end under Wine: a later launch, or a hand-off
file of any content, and what the running window's page is made to
evaluate; and the watcher at shut-down."""
import os
import time
import unittest

from bench import App, Desktop, delivery_script, wait_until

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop("handoff").start()


def tearDownModule():
    desktop.kill_spawned()
    desktop.stop()


def handoff_file():
    return desktop.temp_dir / "zumira-app-handoff.txt"


def put_handoff_file(content):
    """Puts a complete file in place with a replacing rename, as a writer does."""
    staging = desktop.temp_dir / "zumira-test-staging.txt"
    staging.write_bytes(content)
    os.replace(staging, handoff_file())


class Delivery(unittest.TestCase):
    """One running instance, started with a stale hand-off file in place."""

    STALE = "StaleCode0001"
    serial = 0

    @classmethod
    def setUpClass(cls):
        put_handoff_file(cls.STALE.encode())
        cls.app = App(desktop)
        cls.process = cls.app.start()
        cls.app.wait_event("run", timeout=60)

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.process.poll() is None:
                cls.app.close(cls.process)
        finally:
            desktop.kill_spawned()

    def evals(self):
        return [e["js"] for e in self.app.events("eval")]

    def deliver_marker(self):
        """Hands off a fresh code and waits for it: every pass before it has
        ended, and what they delivered is in the log ahead of it."""
        Delivery.serial += 1
        code = f"Marker-{Delivery.serial}"
        put_handoff_file(code.encode())
        self.app.wait_event("eval", lambda e: e["js"] == delivery_script(code), timeout=10)
        return code

    def test_a_later_launch_has_the_page_raise_the_event_with_its_code(self):
        before = len(self.evals())
        code = "Launch-Code_1"
        self.assertEqual(self.app.run(f"zumira-app://auth?code={code}/"), 0)
        self.app.wait_event("eval", lambda e: code in e["js"], timeout=10)
        self.assertEqual(self.evals()[before:], [delivery_script(code)])
        self.assertFalse(handoff_file().exists())
        # Read on the watcher thread, evaluated on the UI thread, by a task
        # that ran inside the loop.
        ops = self.app.events()
        at = max(i for i, e in enumerate(ops) if e["op"] == "eval")
        task = max(i for i, e in enumerate(ops[:at]) if e["op"] == "task")
        dispatch = max(i for i, e in enumerate(ops[:task]) if e["op"] == "dispatch")
        self.assertTrue(ops[at]["ui"])
        self.assertEqual((ops[task]["ui"], ops[task]["after_loop"]), (True, False))
        self.assertFalse(ops[dispatch]["ui"])
        self.assertIsNone(self.process.poll())

    def test_the_same_code_handed_off_twice_is_delivered_twice(self):
        before = len(self.evals())
        for _ in range(2):
            count = len(self.evals())
            self.assertEqual(self.app.run("zumira-app://auth?code=Twice-Code"), 0)
            wait_until(lambda: len(self.evals()) > count, timeout=10, what="the delivery")
        self.assertEqual(self.evals()[before:], [delivery_script("Twice-Code")] * 2)

    def test_a_file_of_any_content_delivers_only_a_valid_first_word(self):
        cases = [
            (b"  Spaced-Code_2\r\n", "Spaced-Code_2"),
            (b"First Second", "First"),
            (b"\x0b\x0cVt-Ff_3\x0b\x0c", "Vt-Ff_3"),
            (b"Z" * 128, "Z" * 128),
            (b"Z" * 129, None),
            (b"ab.c", None),
            (b"ab'c", None),
            (b"x'}));alert(1);(({detail:'", None),
            (b"ab\\c", None),
            (b"Caf\xc3\xa9", None),
            (b"\xef\xbb\xbfBomCode", None),
            (b"ab\x00cd", None),
            (b"abc%41", None),
        ]
        for content, code in cases:
            with self.subTest(content=content):
                before = len(self.evals())
                put_handoff_file(content)
                wait_until(lambda: not handoff_file().exists(), timeout=5, what="the file to be deleted")
                marker = self.deliver_marker()
                expected = ([delivery_script(code)] if code else []) + [delivery_script(marker)]
                self.assertEqual(self.evals()[before:], expected)

    def test_an_empty_or_blank_file_stays_and_yields_nothing(self):
        for content in (b"", b" \r\n \n\t\x0b\x0c"):
            with self.subTest(content=content):
                before = len(self.evals())
                put_handoff_file(content)
                identity = os.stat(handoff_file()).st_ino
                time.sleep(0.8)  # three passes or more
                self.assertEqual(handoff_file().read_bytes(), content)
                self.assertEqual(os.stat(handoff_file()).st_ino, identity)
                self.assertEqual(self.evals()[before:], [])
                # A writer's next file replaces it and is delivered.
                marker = self.deliver_marker()
                self.assertEqual(self.evals()[before:], [delivery_script(marker)])
                self.assertFalse(handoff_file().exists())

    def test_a_file_present_at_start_up_is_never_delivered(self):
        self.deliver_marker()
        self.assertFalse([js for js in self.evals() if self.STALE in js])


class ShutDown(unittest.TestCase):
    """Each case starts and closes its own instance."""

    def setUp(self):
        for name in ("zumira-app-handoff.txt", "zumira-app-handoff.txt.taken"):
            (desktop.temp_dir / name).unlink(missing_ok=True)
        self.app = App(desktop)
        self.process = self.app.start()
        self.app.wait_event("run", timeout=60)

    def tearDown(self):
        desktop.kill_spawned()

    def ops(self):
        return [e["op"] for e in self.app.events()]

    def test_closing_while_the_watcher_sleeps_ends_within_one_pass(self):
        for delay in (0.05, 0.17):
            with self.subTest(delay=delay):
                if self.process.poll() is not None:
                    self.process = self.app.start()
                    self.app.wait_event("run", lambda e: e["t"] > self.last_end, timeout=60)
                time.sleep(delay)
                self.assertEqual(self.app.close(self.process), 0)
                events = self.app.events()
                last = {e["op"]: e for e in events}
                self.last_end = last["destroyed"]["t"]
                # The join waits for the rest of one 250 ms sleep and a read.
                self.assertLess(last["destroy"]["t"] - last["run_end"]["t"], 0.25 + 0.1)
                self.assertEqual(events[-1]["op"], "destroyed")
                self.assertLess(self.ops().index("run_end"), self.ops().index("destroy"))

    def test_a_delivery_that_reaches_the_ui_thread_after_the_loop_evaluates_nothing(self):
        self.app.command("defer-dispatch")
        self.app.wait_event("defer-dispatch")
        put_handoff_file(b"Late-Code")
        # The engine holds the task, closes the window and runs the task
        # during destruction, after the loop.
        self.assertEqual(self.process.wait(timeout=20), 0)
        events = self.app.events()
        ops = [e["op"] for e in events]
        self.assertEqual(ops.count("dispatch"), 1)
        self.assertFalse([e for e in events if e["op"] == "dispatch" and e["ui"]])
        late = [e for e in events if e["op"] == "task"]
        self.assertEqual([e["after_loop"] for e in late], [True])
        self.assertLess(ops.index("run_end"), ops.index("destroy"))
        self.assertLess(ops.index("destroy"), ops.index("task"))
        self.assertEqual(ops.count("eval"), 0)
        self.assertFalse(handoff_file().exists())  # the code is lost, as its file is gone


if __name__ == "__main__":
    unittest.main()
