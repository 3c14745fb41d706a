"""The shipped program and the shipped engine DLL on top of the stand-in for
the WebView2 runtime (tests/engine/test_runtime.cpp), with the page in
headless Chromium."""
import base64
import itertools
import json
import queue
import shutil
import subprocess
import tempfile
import threading
from concurrent.futures import Future

from bench import BUILD, REAL_ENGINE, REAL_PROGRAM, App, chromium_command

TEST_RUNTIME = BUILD / "test-runtime" / "EmbeddedBrowserWebView.dll"
RUNTIME_KEY = r"HKCU\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def install_runtime(desktop):
    """Installs the stand-in where the library looks for the real runtime."""
    folder = desktop.drive_c / "runtime" / "120.0.2210.91"
    (folder / "EBWebView" / "x64").mkdir(parents=True)
    shutil.copy(TEST_RUNTIME, folder / "EBWebView" / "x64")
    desktop.reg_add(RUNTIME_KEY, "EBWebView", "REG_SZ", desktop.win_path(folder))


class Page:
    """A Chromium tab, driven through the debugging pipe. Every URL is answered
    with html; window.chrome.webview.postMessage goes to on_message."""

    def __init__(self, html, on_message):
        self._html = html
        self._on_message = on_message
        self._ids = itertools.count(1)
        self._replies = {}
        self._session = {}
        self._documents = queue.SimpleQueue()
        self._write_lock = threading.Lock()
        self._profile = tempfile.mkdtemp(prefix="zumira-chromium-")
        # The browser reads descriptor 3 and writes descriptor 4.
        self._browser = subprocess.Popen(
            ["sh", "-c", 'exec "$@" 3<&0 4>&1 </dev/null >/dev/null 2>&1', "sh",
             *chromium_command(self._profile), "--remote-debugging-pipe"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        target = self.call("Target.createTarget", url="about:blank")
        self._session = self.call("Target.attachToTarget", flatten=True, targetId=target["targetId"])
        for domain in ("Page", "Runtime", "Fetch"):
            self.call(domain + ".enable")
        self.call("Runtime.addBinding", name="postToHost")
        self.add_script("(window.chrome ??= {}).webview = {postMessage: postToHost};")

    def close(self):
        with self._write_lock:
            self._browser.stdin.close()  # the browser ends with its pipe
        self._browser.wait(timeout=60)
        self._reader.join()
        self._browser.stdout.close()
        shutil.rmtree(self._profile, ignore_errors=True)

    def send(self, method, **params):
        """Sends a protocol command; returns the Future of its reply."""
        number = next(self._ids)
        reply = self._replies[number] = Future()
        with self._write_lock:
            if not self._browser.stdin.closed:
                self._browser.stdin.write(
                    json.dumps(dict(self._session, id=number, method=method, params=params)).encode() + b"\0")
                self._browser.stdin.flush()
        return reply

    def call(self, method, **params):
        reply = self.send(method, **params).result(timeout=60)
        if "error" in reply:
            raise AssertionError(f"{method}: {reply['error']}")
        return reply["result"]

    def add_script(self, js):
        self.call("Page.addScriptToEvaluateOnNewDocument", source=js)

    def evaluate(self, js):
        """The value of js in the current document; a promise is awaited."""
        result = self.call("Runtime.evaluate", expression=js, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{js}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_document(self):
        """Waits until a document that was not waited for before has loaded."""
        self._documents.get(timeout=60)

    def _read(self):
        rest, served = b"", False
        while chunk := self._browser.stdout.read1():
            *messages, rest = (rest + chunk).split(b"\0")
            for message in map(json.loads, messages):
                method, params = message.get("method"), message.get("params")
                if "id" in message:
                    self._replies.pop(message["id"]).set_result(message)
                elif method == "Runtime.bindingCalled":
                    self._on_message(params["payload"])
                elif method == "Page.loadEventFired" and served:  # not the blank tab's
                    self._documents.put(params)
                elif method == "Fetch.requestPaused":
                    served = True
                    self.send("Fetch.fulfillRequest", requestId=params["requestId"], responseCode=200,
                              responseHeaders=[{"name": "Content-Type", "value": "text/html; charset=utf-8"}],
                              body=base64.b64encode(self._html.encode()).decode())


class ShippedApp(App):
    """The shipped files installed in the prefix. Inside `with`, a thread plays
    the runtime: it hands the stand-in's events to the page and answers them.
    Leaving the block fails if any instance made an access violation.

    answer(event) gives a request's HRESULT, or None to hold the answer back
    until complete() is called."""

    def __init__(self, desktop, html="", answer=lambda event: 0):
        super().__init__(desktop, engine=REAL_ENGINE, program=REAL_PROGRAM)
        self._html = html
        self._answer = answer
        self._commands = queue.SimpleQueue()
        self._stop = threading.Event()
        self._trace = self.dir / "exceptions.log"

    def __enter__(self):
        self.page = Page(self._html, lambda text: self.command("message " + text))
        self._relay = threading.Thread(target=self._play_runtime, daemon=True)
        self._relay.start()
        return self

    def __exit__(self, *_):
        self.desktop.kill_spawned()
        self._stop.set()
        self._relay.join()
        self.page.close()
        if faults := self.access_violations():
            raise AssertionError("access violation:\n" + "\n".join(faults[:5]))

    def start(self, *args, cwd=None, **env):
        # Wine swallows a fault inside a window procedure, where Windows ends
        # the process, but it traces every exception. Without its debugger any
        # other crash ends the process at once.
        env.update(WINEDEBUG="-all,trace+seh",
                   WINEDLLOVERRIDES=self.desktop.env["WINEDLLOVERRIDES"] + ";winedbg.exe=")
        with open(self._trace, "ab") as trace:
            return self.desktop.spawn(self.exe, *args, cwd=cwd or self.dir, env=env, stderr=trace)

    def access_violations(self):
        return [line for line in self._trace.read_text(errors="replace").splitlines()
                if "code=c0000005" in line]

    def command(self, *lines):
        """Queued, as the page and the test both send and neither may wait."""
        for line in lines:
            self._commands.put(line)

    def complete(self, request, result=0):
        self.command(f"complete {request['id']} {result:x}")

    def _play_runtime(self):
        seen = 0
        while not self._stop.wait(0.01):
            for event in self.events()[seen:]:
                seen += 1
                if event["op"] == "add_script":
                    self.page.add_script(event["js"])
                elif event["op"] == "navigate":
                    self.page.send("Page.navigate", url=event["url"])
                elif event["op"] == "execute_script":
                    self.page.send("Runtime.evaluate", expression=event["js"])
                if "id" in event and (result := self._answer(event)) is not None:
                    self.complete(event, result)
            if not self._commands.empty() and not self.command_path.exists():
                super().command(*[self._commands.get() for _ in range(self._commands.qsize())])
