"""The message dialog under Wine: real windows shown by the dialog demo,
driven by real keys, clicks and drags through xdotool and checked through
FindWindowA and screenshots."""
import ctypes
import subprocess
import time
import unittest

import bench
from bench import Desktop, wait_until

DEMO = bench.BUILD / "test-tools" / "dialog_demo.exe"
DPI_KEY = r"HKCU\Control Panel\Desktop"
SCREEN = (1920, 1080)  # the bench's display; with no window manager it is all work area

BACKDROP = (0x00, 0x80, 0x40)  # the root window's colour, behind the dialog
FILL = (0x0A, 0x0A, 0x0B)
BORDER = (0x27, 0x27, 0x2A)
PRIMARY = (0x7C, 0x3A, 0xED)
PRIMARY_HOVERED = (0x8B, 0x5C, 0xF6)
SECONDARY = (0x14, 0x14, 0x17)
SECONDARY_HOVERED = (0x1E, 0x1E, 0x22)
SECONDARY_EDGE = (0x34, 0x34, 0x3A)
SECONDARY_EDGE_HOVERED = (0x52, 0x52, 0x5B)

WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_THICKFRAME = 0x80000000, 0x10000000, 0x00C00000, 0x00040000
WS_EX_TOPMOST, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW = 0x8, 0x80, 0x40000

# Enough text to pass the message cap at any dpi, with the bytes a release
# service could send: invalid UTF-8, "&", a word wider than the dialog.
TALL_MESSAGE = b"".join(b"Line %d & \xff\xfe notes\n" % i for i in range(40)) + b"x" * 300

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop("dialog").start()
    paint_backdrop()


def tearDownModule():
    desktop.stop()


def _xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = x11.XDefaultRootWindow.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = x11.XFree.argtypes = x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    return x11


def paint_backdrop():
    """Gives the root window a colour of its own, so the dialog's cut corners show."""
    x11 = _xlib()
    display = x11.XOpenDisplay(desktop.env["DISPLAY"].encode())
    root = x11.XDefaultRootWindow(display)
    r, g, b = BACKDROP
    x11.XSetWindowBackground(display, root, (r << 16) | (g << 8) | b)
    x11.XClearWindow(display, root)
    x11.XCloseDisplay(display)


class _cursor_image(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def pointer_cursor():
    """The X pointer's current cursor image (XFixes), to tell the hand from the arrow."""
    x11, xfixes = _xlib(), ctypes.CDLL("libXfixes.so.3")
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_cursor_image)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(desktop.env["DISPLAY"].encode())
    try:
        image = xfixes.XFixesGetCursorImage(display).contents
        n = image.width * image.height
        key = (image.width, image.height, image.xhot, image.yhot, tuple(image.pixels[:n]))
        x11.XFree(ctypes.addressof(image))
        return key
    finally:
        x11.XCloseDisplay(display)


def button_rects(dpi, height):
    """The buttons' client rectangles for a window of this height, as laid out."""
    table = {96: ((302, 432), (182, 292), 24, 40), 120: ((377, 540), (226, 364), 30, 50)}
    primary_x, secondary_x, bottom_margin, button_height = table[dpi]
    bottom = height - bottom_margin
    top = bottom - button_height
    return (primary_x[0], top, primary_x[1], bottom), (secondary_x[0], top, secondary_x[1], bottom)


def centre(rect):
    return ((rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2)


class Dialog:
    """One run of the dialog demo, shown and in the foreground."""

    def __init__(self, title=b"Update available", message=b"A new version is ready.",
                 primary=b"Yes", secondary=b"No", options=(), dpi=96):
        args = [str(DEMO), "--hex", *options] + [t.hex() for t in (title, message, primary, secondary)]
        desktop.xdotool("mousemove", 0, 0)  # no hover left over from an earlier dialog
        self.process = subprocess.Popen(["wine", *args], env=desktop.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        desktop.processes.append(self.process)
        self.dpi = dpi
        self.wait_shown()

    def wait_shown(self):
        self.info = wait_until(lambda: (lambda w: w if w["found"] and w["visible"] and w["foreground"]
                                        else None)(desktop.window()),
                               timeout=20, interval=0.05, what="the dialog in the foreground")
        self.left, self.top, right, bottom = self.info["rect"]
        self.size = (right - self.left, bottom - self.top)
        self.primary, self.secondary = button_rects(self.dpi, self.size[1])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # A failed case must not leave its window for the next one to find.
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()
        wait_until(lambda: not desktop.window()["found"], timeout=10, what="the dialog gone")

    def screen(self, point):
        return (self.left + point[0], self.top + point[1])

    def point(self, where):
        """A client point: a name, (button name, x, y) from the button's top left, or (x, y)."""
        named = {"primary": centre(self.primary), "secondary": centre(self.secondary),
                 "heading": (self.size[0] // 2, 40 * self.dpi // 96)}
        if isinstance(where, str):
            return named[where]
        if isinstance(where[0], str):
            rect = self.primary if where[0] == "primary" else self.secondary
            return (rect[0] + where[1], rect[1] + where[2])
        return where

    def move(self, where):
        desktop.xdotool("mousemove", *self.screen(self.point(where)))

    def press(self, where):
        self.move(where)
        desktop.xdotool("mousedown", "1")

    def release(self, where):
        self.move(where)
        desktop.xdotool("mouseup", "1")

    def key(self, name):
        desktop.xdotool("key", name)

    def close_request(self):
        desktop.probe("close", "Zumira")

    def assert_open(self, case, settle=0.4):
        time.sleep(settle)
        case.assertIsNone(self.process.poll(), "the dialog ended")
        case.assertTrue(desktop.window()["found"])

    def lines(self, timeout=20):
        out, _ = self.process.communicate(timeout=timeout)
        return out.decode().split()

    def result(self, timeout=20):
        lines = self.lines(timeout)
        return lines[0] if lines else None

    def pixels(self, points):
        """Client points' colours, from one screenshot."""
        width, _, data = desktop.screenshot_ppm()
        out = []
        for x, y in points:
            sx, sy = self.screen((x, y))
            i = 3 * (sy * width + sx)
            out.append(tuple(data[i:i + 3]))
        return out

    def wait_colours(self, expected, what):
        """Waits until each client point shows its colour; expected is {point: rgb}."""
        points = list(expected)
        try:
            wait_until(lambda: self.pixels(points) == [expected[p] for p in points], timeout=5,
                       interval=0.1, what=what)
        except AssertionError:
            got = dict(zip(points, self.pixels(points)))
            raise AssertionError(f"{what}: expected {expected}, got {got}") from None


class Case(unittest.TestCase):
    def tearDown(self):
        desktop.kill_spawned()
        wait_until(lambda: not desktop.window()["found"], timeout=10, what="the dialog gone")


class Choice(Case):
    """Each case is a list of inputs: all but the last leave the dialog open,
    the last ends it with the given result."""

    def run_cases(self, cases, send):
        for secondary, steps, expected in cases:
            with self.subTest(secondary=secondary, steps=steps):
                with Dialog(secondary=secondary) as dialog:
                    for step in steps[:-1]:
                        send(dialog, step)
                        dialog.assert_open(self)
                    send(dialog, steps[-1])
                    self.assertEqual(dialog.result(), expected)

    def test_enter_chooses_the_primary_and_esc_or_a_close_request_the_secondary_when_it_exists(self):
        def send(dialog, step):
            if step == "close":
                dialog.close_request()
            elif step == "over-secondary":
                dialog.move("secondary")
            else:
                dialog.key(step)

        self.run_cases([
            (b"No", ["Return"], "true"),
            (b"No", ["Escape"], "false"),
            (b"No", ["close"], "false"),
            (b"No", ["a", "space", "over-secondary", "Return"], "true"),
            (b"", ["Escape", "close", "Return"], "true"),
            (b"\x00No", ["Escape", "close", "Return"], "true"),  # read up to its first NUL: empty
        ], send)

    def test_a_release_over_a_button_chooses_it_wherever_the_press_was(self):
        def send(dialog, step):
            press, release = step
            dialog.press(press)
            dialog.release(release)

        self.run_cases([
            (b"No", [("primary", "primary")], "true"),
            (b"No", [("secondary", "secondary")], "false"),
            (b"No", [("secondary", "primary")], "true"),
            # A press on the heading is the start of a drag, never a choice.
            (b"No", [("primary", "heading"), ("heading", "heading"), ("secondary", "secondary")], "false"),
            # Edges: left and top inside, right and bottom outside.
            (b"No", [(("primary", 130, 5),) * 2, (("primary", 5, 40),) * 2, (("primary", 0, 0),) * 2], "true"),
            (b"No", [(("secondary", 110, 5),) * 2, (("secondary", 109, 39),) * 2], "false"),
            # A one-button dialog's blank space where the secondary would stand.
            (b"", [("secondary", "secondary"), ("primary", "primary")], "true"),
        ], send)


class Window(Case):
    def test_found_by_its_text_centred_top_most_tool_window_that_never_outgrows_its_cap(self):
        cases = [
            (b"", b"No", (460, 148)),
            (TALL_MESSAGE, b"", (460, 368)),
        ]
        for message, secondary, (width, height) in cases:
            with self.subTest(height=height):
                with Dialog(title=b"A heading & " + b"w" * 200, message=message, secondary=secondary) as dialog:
                    info = dialog.info
                    self.assertEqual(info["class"], "ZumiraDialog")
                    self.assertEqual(info["text"], "Zumira")
                    x, y = (SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2
                    self.assertEqual(info["rect"], [x, y, x + width, y + height])
                    self.assertEqual(info["client"], [width, height])
                    self.assertEqual(info["style"] & (WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME),
                                     WS_POPUP | WS_VISIBLE)
                    self.assertEqual(info["exstyle"] & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW),
                                     WS_EX_TOPMOST | WS_EX_TOOLWINDOW)
                    dialog.key("Return")
                    self.assertEqual(dialog.result(), "true")

    def test_a_waiting_quit_message_ends_the_dialog_with_false_and_is_consumed(self):
        process = subprocess.run(["wine", str(DEMO), "--quit-first", "T", "M", "OK", "Cancel"],
                                 env=desktop.env, capture_output=True, timeout=20)
        self.assertEqual(process.stdout.decode().splitlines(), ["false", "quit consumed"])

    def test_a_second_dialog_in_the_same_process_works_like_the_first(self):
        with Dialog(options=["--twice"]) as dialog:
            dialog.key("Return")
            self.assertEqual(dialog.process.stdout.readline().decode().strip(), "true")
            dialog.wait_shown()
            dialog.key("Escape")
            self.assertEqual(dialog.lines(), ["false"])

    def test_dragged_from_the_heading_but_not_from_the_buttons_or_the_blank_secondary_space(self):
        with Dialog(secondary=b"") as dialog:
            start = dialog.info["rect"]
            for origin in ("secondary", "primary"):
                dialog.press(origin)
                for step in (10, 40, 60):
                    desktop.xdotool("mousemove", *dialog.screen((dialog.point(origin)[0] - step,
                                                                 dialog.point(origin)[1] - step)))
                desktop.xdotool("mouseup", "1")
                dialog.assert_open(self)
                self.assertEqual(desktop.window()["rect"], start, f"moved when dragged from {origin}")

            dialog.press("heading")
            for step in (10, 40, 60):
                desktop.xdotool("mousemove", *dialog.screen((dialog.point("heading")[0] + step,
                                                             dialog.point("heading")[1] + step)))
            desktop.xdotool("mouseup", "1")
            wait_until(lambda: desktop.window()["rect"] == [v + 60 for v in start], timeout=5,
                       what="the dialog moved by the drag")
            # The buttons moved with it.
            dialog.wait_shown()
            dialog.press("primary")
            dialog.release("primary")
            self.assertEqual(dialog.result(), "true")


class Painting(Case):
    def test_hover_recolours_the_button_under_the_pointer_and_leaving_restores_it(self):
        with Dialog() as dialog:
            p, s = dialog.primary, dialog.secondary
            p_in, s_in = (p[0] + 6, p[1] + 6), (s[0] + 6, s[1] + 6)
            s_edge, s_mid = (s[0], (s[1] + s[3]) // 2), ((s[0] + s[2]) // 2, s[1])
            outside = [(p[0] - 1, p[1] + 20), (s[2], s[1] + 20), (p[0] + 20, p[3])]
            normal = {p_in: PRIMARY, (p[0], p[1] + 20): PRIMARY, s_in: SECONDARY, s_edge: SECONDARY_EDGE,
                      s_mid: SECONDARY_EDGE, (20, 20): FILL, (dialog.size[0] // 2, 0): BORDER,
                      (0, dialog.size[1] // 2): BORDER, **{o: FILL for o in outside}}
            dialog.wait_colours(normal, "the dialog painted")
            # The rounded region leaves the corners to what lies behind.
            w, h = dialog.size
            self.assertEqual(dialog.pixels([(1, 1), (w - 2, 1), (1, h - 2), (w - 2, h - 2)]), [BACKDROP] * 4)

            dialog.move("heading")
            time.sleep(0.3)
            arrow = pointer_cursor()
            dialog.move("primary")
            dialog.wait_colours({**normal, p_in: PRIMARY_HOVERED, (p[0], p[1] + 20): PRIMARY_HOVERED},
                                "the primary hovered")
            hand = wait_until(lambda: (lambda c: c if c != arrow else None)(pointer_cursor()), timeout=5,
                              what="another cursor over the primary")
            dialog.move("secondary")
            dialog.wait_colours({**normal, s_in: SECONDARY_HOVERED, s_edge: SECONDARY_EDGE_HOVERED,
                                 s_mid: SECONDARY_EDGE_HOVERED}, "the secondary hovered")
            self.assertEqual(pointer_cursor(), hand)
            dialog.move("heading")
            dialog.wait_colours(normal, "no button hovered after leaving for the heading")
            wait_until(lambda: pointer_cursor() == arrow, timeout=5, what="the arrow over the heading")
            dialog.key("Escape")
            self.assertEqual(dialog.result(), "false")

    def test_a_one_button_dialog_has_nothing_where_the_secondary_would_stand(self):
        with Dialog(secondary=b"") as dialog:
            p, s = dialog.primary, dialog.secondary
            blank = {(x, y): FILL for x in (s[0], s[0] + 6, s[2] - 1) for y in (s[1] + 6, s[3] - 1)}
            dialog.wait_colours({**blank, (p[0] + 6, p[1] + 6): PRIMARY}, "the dialog painted")
            dialog.move("heading")
            time.sleep(0.3)
            arrow = pointer_cursor()
            dialog.move("secondary")
            dialog.assert_open(self)
            dialog.wait_colours({**blank, (p[0] + 6, p[1] + 6): PRIMARY}, "no hover over the blank space")
            self.assertEqual(pointer_cursor(), arrow, "not the arrow over the blank space")
            dialog.move("primary")
            wait_until(lambda: pointer_cursor() != arrow, timeout=5, what="another cursor over the primary")
            dialog.key("Return")
            self.assertEqual(dialog.result(), "true")

    def test_a_message_taller_than_its_area_is_cut_above_the_buttons(self):
        with Dialog(message=TALL_MESSAGE) as dialog:
            top = dialog.primary[1]

            def ink_rows(first, last):
                width, _, data = desktop.screenshot_ppm()
                rows = set()
                for y in range(first, last):
                    for x in range(28, dialog.size[0] - 28):
                        sx, sy = dialog.screen((x, y))
                        i = 3 * (sy * width + sx)
                        if tuple(data[i:i + 3]) != FILL:
                            rows.add(y)
                            break
                return rows

            wait_until(lambda: ink_rows(62, 80), timeout=5, what="the message painted")
            self.assertTrue(ink_rows(top - 14 - 26, top - 14), "the message does not reach its area's end")
            self.assertEqual(ink_rows(top - 14, top), set(), "text drawn below the message's area")
            dialog.key("Return")
            self.assertEqual(dialog.result(), "true")


class HigherDpi(Case):
    """At 120 dpi (LogPixels, which each new Wine process reads at start)."""

    @classmethod
    def setUpClass(cls):
        cls.saved = desktop.reg_query(DPI_KEY, "LogPixels")
        desktop.reg_add(DPI_KEY, "LogPixels", "REG_DWORD", "120")

    @classmethod
    def tearDownClass(cls):
        if cls.saved is None:
            desktop.wine("reg", "delete", DPI_KEY, "/v", "LogPixels", "/f")
        else:
            value = cls.saved.split()[-1]
            desktop.reg_add(DPI_KEY, "LogPixels", "REG_DWORD", str(int(value, 16)))

    def test_window_and_buttons_are_scaled_length_by_length(self):
        cases = [
            (b"", (575, 186), (377, 106, 540, 156), (226, 106, 364, 156)),
            (TALL_MESSAGE, (575, 461), (377, 381, 540, 431), (226, 381, 364, 431)),
        ]
        for message, (width, height), p, s in cases:
            with self.subTest(height=height):
                with Dialog(message=message, dpi=120) as dialog:
                    x, y = (SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2
                    self.assertEqual(dialog.info["rect"], [x, y, x + width, y + height])
                    # Each button edge is its first or last painted pixel.
                    mid = (p[1] + p[3]) // 2
                    dialog.wait_colours({(p[0], mid): PRIMARY, (p[0] - 1, mid): FILL, (p[2] - 1, mid): PRIMARY,
                                         (p[2], mid): FILL, (s[0], mid): SECONDARY_EDGE, (s[0] - 1, mid): FILL,
                                         (s[2] - 1, mid): SECONDARY_EDGE, (s[2], mid): FILL,
                                         (p[0] + 20, p[1]): PRIMARY, (p[0] + 20, p[1] - 1): FILL,
                                         (p[0] + 20, p[3] - 1): PRIMARY, (p[0] + 20, p[3]): FILL},
                                        "buttons painted at their scaled places")
                    dialog.press("secondary")
                    dialog.release("secondary")
                    self.assertEqual(dialog.result(), "false")


if __name__ == "__main__":
    unittest.main()
