"""The page interface of the real program under Wine, with the test engine
playing the page: zumiraOpenExternal answers every request text and opens
exactly the https URLs it names, through the shell, with the prefix's https
handler pointed at the recorder; and, in a real browser engine (headless
chromium), the init script and the delivery script that the program handed
to its engine behave as the page expects."""
import html
import json
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from bench import INIT_SCRIPT, App, Desktop, chromium_command, read_json_lines, wait_until

desktop = None
app = None
process = None
recorder_log = None


def setUpModule():
    global desktop, app, process, recorder_log
    desktop = Desktop("page").start()
    recorder_log = desktop.register_https_recorder()
    app = App(desktop)
    process = app.start()
    app.wait_event("run", timeout=60)


def tearDownModule():
    try:
        if process.poll() is None:
            app.close(process)
    finally:
        desktop.kill_spawned()
        desktop.stop()


def request(*args):
    """The request text the page side sends for these arguments, as UTF-8."""
    return json.dumps(list(args), ensure_ascii=False, separators=(",", ":")).encode()


URL = "https://zumira.example/docs?a=1&b=%20#top"
# Wine's shell expands environment variables in the file it is given, so
# this one reaches the handler altered; the program hands it over unchanged.
ENV_LOOKALIKE = "https://zumira.example/%PATH%/%1"
NON_ASCII = "https://例え.テスト/パス?q=ü€&emoji=😀"
AT_BOUND = "https://" + "a" * 4088                           # 4096 bytes
OVER_BOUND = AT_BOUND + "a"                                  # 4097 bytes
MULTIBYTE_AT_BOUND = "https://é" + "a" * 4086                 # 4096 bytes, 4095 characters
MULTIBYTE_OVER_BOUND = "https://é" + "a" * 4087               # 4096 characters, 4097 bytes
assert [len(u.encode()) for u in (AT_BOUND, OVER_BOUND, MULTIBYTE_AT_BOUND, MULTIBYTE_OVER_BOUND)] \
    == [4096, 4097, 4096, 4097]
assert len(MULTIBYTE_OVER_BOUND) == 4096

# (what, request text, the URL the shell must receive or None for "false").
OPEN_CASES = [
    ("plain https URL", request(URL), URL),
    ("bare prefix", request("https://"), "https://"),
    ("4096 bytes", request(AT_BOUND), AT_BOUND),
    ("4097 bytes", request(OVER_BOUND), None),
    ("4096 bytes with a two-byte character", request(MULTIBYTE_AT_BOUND), MULTIBYTE_AT_BOUND),
    ("4096 characters, one of two bytes", request(MULTIBYTE_OVER_BOUND), None),
    ("non-ASCII as UTF-8", request(NON_ASCII), NON_ASCII),
    ("non-ASCII as \\u escapes and a surrogate pair", json.dumps([NON_ASCII]).encode(), NON_ASCII),
    ("escaped slashes", rb'["https:\/\/escaped.example\/p"]', "https://escaped.example/p"),
    ("white space around the array", b' \t\r\n["https://ws.example/"]\r\n\t ', "https://ws.example/"),
    ("further elements of any kind", b'["https://first.example/",null,7,{"u":"https://x"},["y"]]',
     "https://first.example/"),
    ("escaped NUL: measured whole, opened up to it", rb'["https://nul.example/\u0000rest"]',
     "https://nul.example/"),
    ("http scheme", request("http://zumira.example/"), None),
    ("capital scheme", request("HTTPS://zumira.example/"), None),
    ("mixed-case scheme", request("Https://zumira.example/"), None),
    ("blank before the scheme", request(" https://zumira.example/"), None),
    ("shorter than the prefix", request("https:/"), None),
    ("empty string", request(""), None),
    ("no arguments", b"[]", None),
    ("undefined argument", b"[null]", None),
    ("number", b"[4096]", None),
    ("boolean", b"[true]", None),
    ("object holding a URL", b'[{"url":"https://zumira.example/"}]', None),
    ("array holding a URL", b'[["https://zumira.example/"]]', None),
    ("top-level string", b'"https://zumira.example/"', None),
    ("top-level object", b'{"0":"https://zumira.example/"}', None),
    ("top-level number", b"1", None),
    ("not JSON", b"https://zumira.example/", None),
    ("empty text", b"", None),
    ("unterminated array", b'["https://zumira.example/"', None),
    ("block comment", b'/* c */["https://zumira.example/"]', None),
    ("line comment", b'["https://zumira.example/"] // c', None),
    ("two values", b'["https://a.example/"]["https://b.example/"]', None),
    ("text after the array", b'["https://zumira.example/"] x', None),
    ("ill-formed UTF-8", b'["https://zumira.example/\xff"]', None),
    ("unpaired surrogate escape", rb'["https://zumira.example/\ud800"]', None),
    ("raw control character in the string", b'["https://zumira.example/\x01"]', None),
    ("percent signs untouched", request(ENV_LOOKALIKE), ENV_LOOKALIKE),
    ("the same URL again is opened again", request(URL), URL),
]


class OpenExternal(unittest.TestCase):

    def test_opens_exactly_the_openable_urls_once_per_call_in_call_order(self):
        calls = app.call_all("zumiraOpenExternal", [case[1] for case in OPEN_CASES])
        log = list(enumerate(app.events()))
        shell_calls = [e for _, e in log if e["op"] == "shell_execute"]
        call_at = {e["id"]: i for i, e in log if e["op"] == "call"}
        return_at = {e["id"]: i for i, e in log if e["op"] == "return"}

        for (what, text, url), call in zip(OPEN_CASES, calls):
            with self.subTest(what):
                self.assertEqual((call["reply"], call["status"]), ("true" if url else "false", 0))
                # Whatever the shell was asked, it was asked inside this call.
                inside = [e for i, e in log if e["op"] == "shell_execute"
                          and call_at[call["id"]] < i < return_at[call["id"]]]
                expected = [] if url is None else [
                    dict(api="W", owner=False, verb="open", file=url, params=None, dir=None, show=1)]
                self.assertEqual([{k: e[k] for k in ("api", "owner", "verb", "file", "params", "dir", "show")}
                                  for e in inside], expected)
        self.assertEqual(len(shell_calls), sum(1 for case in OPEN_CASES if case[2]))

        # The shell really opened them, with the registered https handler,
        # byte for byte and in call order. Files that Wine's shell32 cannot
        # take without a fault were kept from it by the engine: only the two
        # 4096-byte URLs.
        too_long_for_wine = (AT_BOUND, MULTIBYTE_AT_BOUND)
        forwarded = [url for _, _, url in OPEN_CASES if url and url not in too_long_for_wine]
        self.assertEqual([e["forwarded"] for e in shell_calls],
                         [url not in too_long_for_wine for _, _, url in OPEN_CASES if url])
        started = wait_until(lambda: (lambda lines: lines if len(lines) >= len(forwarded) else None)(
            read_json_lines(recorder_log)), timeout=60, what="the https handler to start for every URL")
        started.sort(key=lambda line: line["created"])
        handler = desktop.win_path(recorder_log.parent / "browser.exe")
        altered_by_wine = forwarded.index(ENV_LOOKALIKE)
        self.assertTrue(started[altered_by_wine]["argv"][1].startswith("https://zumira.example/"))
        del forwarded[altered_by_wine], started[altered_by_wine]
        self.assertEqual([line["argv"][1:] for line in started], [[url] for url in forwarded])
        self.assertEqual([line["cmdline"] for line in started],
                         [f'"{handler}" "{url}"' for url in forwarded])
        self.assertIn(NON_ASCII, forwarded)

        self.assertIsNone(process.poll())


# --- the page side, in a real browser engine ----------------------------------

PAGE = """<!doctype html>
<html><head><meta charset="utf-8">
<script src="/init.js"></script>
<script>
"use strict";
const results = {};
const requests = [];
const answer = Promise.resolve(true);
// Stands in for the library's binding: records what a call sends.
window.zumiraOpenExternal = function () {
  requests.push({count: arguments.length, text: JSON.stringify(Array.from(arguments))});
  return answer;
};
const desktop = window.zumiraDesktop;
results.kind = Object.prototype.toString.call(desktop);
results.keys = Object.keys(desktop);
results.parameters = desktop.openExternal.length;
const returned = [
  desktop.openExternal("https://one.example/"),
  desktop.openExternal(),
  desktop.openExternal("https://two.example/", "extra", 3),
];
results.returnsTheCallsPromise = returned.every(p => p === answer);
results.requests = requests;

const seen = [];
window.addEventListener(EVENT, e => seen.push({
  type: e.type, detail: e.detail, bubbles: e.bubbles, cancelable: e.cancelable,
  custom: e instanceof CustomEvent, onWindow: e.target === window && e.currentTarget === window,
  trusted: e.isTrusted, prevented: e.defaultPrevented}));
document.addEventListener(EVENT, () => seen.push("document"));
(0, eval)(DELIVERY);
results.seenWhenTheScriptEnded = seen.slice();
</script>
</head><body><pre id="result"></pre>
<script>document.getElementById("result").textContent = JSON.stringify(results);</script>
</body></html>
"""


def run_in_chromium(init_script, delivery_script, event):
    """Loads a page that runs the two scripts in headless chromium; returns
    what its checks found."""
    page = PAGE.replace("EVENT", json.dumps(event)).replace(
        "DELIVERY", json.dumps(delivery_script).replace("</", "<\\/"))
    files = {"/": ("text/html", page), "/init.js": ("text/javascript", init_script)}

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            kind, body = files.get(self.path, ("text/plain", None))
            if body is None:
                self.send_error(404)
                return
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", kind + "; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    profile = tempfile.mkdtemp(prefix="zumira-chromium-")
    try:
        command = [*chromium_command(profile), "--dump-dom", f"http://127.0.0.1:{server.server_address[1]}/"]
        dom = subprocess.run(command, capture_output=True, timeout=120, check=True).stdout.decode()
    finally:
        server.shutdown()
        server.server_close()
        shutil.rmtree(profile, ignore_errors=True)
    found = re.search(r'<pre id="result">(.*?)</pre>', dom, re.S)
    if not found or not found.group(1):
        raise AssertionError(f"the page reported nothing:\n{dom[:2000]}")
    return json.loads(html.unescape(found.group(1)))


class PageSide(unittest.TestCase):

    def test_init_and_delivery_scripts_as_the_program_produced_them(self):
        code = "Page-Check_0042"
        self.assertEqual(app.run(f"zumira-app://auth?code={code}"), 0)
        delivery = app.wait_event("eval", lambda e: code in e["js"])[0]
        init = app.events("init")
        self.assertEqual([e["js"] for e in init], [INIT_SCRIPT])
        # Both pieces are in place before the first document is asked for.
        ops = [e["op"] for e in app.events() if e["op"] in ("bind", "init", "navigate")]
        self.assertEqual(ops, ["bind", "init", "navigate"])
        self.assertEqual(app.events("bind")[0]["name"], "zumiraOpenExternal")

        results = run_in_chromium(init[0]["js"], delivery["js"], "zumira:desktop-auth")

        self.assertEqual(results["kind"], "[object Object]")
        self.assertEqual(results["keys"], ["openExternal"])
        self.assertEqual(results["parameters"], 1)
        self.assertTrue(results["returnsTheCallsPromise"])
        # Exactly one argument each time, whatever the page passed.
        self.assertEqual(results["requests"], [
            {"count": 1, "text": '["https://one.example/"]'},
            {"count": 1, "text": "[null]"},
            {"count": 1, "text": '["https://two.example/"]'},
        ])
        # Raised on window, synchronously, once, with the code as detail.
        self.assertEqual(results["seenWhenTheScriptEnded"], [{
            "type": "zumira:desktop-auth", "detail": code, "bubbles": False, "cancelable": False,
            "custom": True, "onWindow": True, "trusted": False, "prevented": False}])


if __name__ == "__main__":
    unittest.main()
