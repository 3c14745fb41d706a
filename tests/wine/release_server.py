"""A local HTTPS release service for the Wine tests.

The certificate is for the host name localhost and chains to a test CA made
with openssl for this run; only a Wine prefix that was told to trust the CA
(`probe add-root-cert`) accepts it. Each test says what the service answers
on which path; every request is recorded.
"""
import http.server
import shutil
import ssl
import subprocess
import threading
import urllib.parse
from pathlib import Path

RELEASE_PATH = "/api/v1/desktop/release"
INSTALLER_URL_PATH = "/downloads/zumira-setup.exe"

_SERVER_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
"""


def make_certificates(folder):
    """A fresh test CA and a localhost certificate it signed, in folder.

    Returns the paths (ca_der, server_pem, server_key)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *map(str, args)], cwd=folder, check=True, capture_output=True, timeout=60)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Zumira Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost")
    (folder / "server.ext").write_text(_SERVER_EXTENSIONS)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    return folder / "ca.der", folder / "server.pem", folder / "server.key"


def start_trusted_server(desktop, port, folder):
    """A release service on port whose fresh test CA (made in folder) the
    desktop's prefix, and only it, trusts."""
    ca_der, certificate, key = make_certificates(folder)
    shutil.copy(ca_der, desktop.drive_c / "zumira-test-ca.der")
    assert desktop.probe("add-root-cert", r"C:\zumira-test-ca.der") == {"added": True}
    return ReleaseServer(port, certificate, key).start()


class Answer:
    """What the service sends for one path; status None drops the connection
    without an answer, so the download fails."""

    def __init__(self, body=b"", status=200, content_type="application/json"):
        self.body = body.encode("utf-8") if isinstance(body, str) else bytes(body)
        self.status = status
        self.content_type = content_type


class ReleaseServer:
    """The release service on https://localhost:<port>, in a thread of its own."""

    def __init__(self, port, certificate, key):
        self.port = port
        self._lock = threading.Lock()
        self._answers = {}
        self._requests = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(certificate), str(key))
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                with server._lock:
                    server._requests.append({"path": url.path, "query": url.query,
                                             "params": urllib.parse.parse_qs(url.query,
                                                                             keep_blank_values=True)})
                    answer = server._answers.get(url.path, Answer(b"not found", 404, "text/plain"))
                if answer.status is None:
                    self.close_connection = True
                    return
                self.send_response(answer.status)
                self.send_header("Content-Type", answer.content_type)
                self.send_header("Content-Length", str(len(answer.body)))
                # Cacheable on purpose: only the program's eviction makes a
                # later start see a changed answer.
                self.send_header("Cache-Control", "max-age=86400")
                self.end_headers()
                self.wfile.write(answer.body)

            def log_message(self, *args):
                pass

        self._context = context
        self._handler = Handler
        self._httpd = None
        self._thread = None

    def start(self):
        """Listens (again, after stop) with the same answers and records."""
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), self._handler)
        self._httpd.daemon_threads = True
        self._httpd.socket = self._context.wrap_socket(self._httpd.socket, server_side=True)
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Stops listening: connections are refused until the next start."""
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(timeout=10)

    @property
    def origin(self):
        return f"https://localhost:{self.port}"

    def url(self, path):
        return self.origin + path

    def reset(self):
        """Forgets every answer and every recorded request."""
        with self._lock:
            self._answers.clear()
            self._requests.clear()

    def answer(self, path, body=b"", status=200, content_type="application/json"):
        """Answers GET path (any query) with body and status from now on."""
        with self._lock:
            self._answers[path] = Answer(body, status, content_type)

    def answer_release(self, body, status=200):
        self.answer(RELEASE_PATH, body, status)

    def requests(self, path=None):
        with self._lock:
            return [r for r in self._requests if path is None or r["path"] == path]
