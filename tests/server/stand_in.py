#!/usr/bin/python3
"""Stand-in of the user's mail server for tests.

HTTPS on 127.0.0.1 with a test CA made at start. Answers are scripted over a
control API under /__stand_in/ on the same server; every other request is
logged so a test can read back what the client sent.

    /usr/bin/python3 tests/server/stand_in.py --state DIR [--port N] [--verbose]

DIR receives ca.pem (trust this), ca-key.pem, server.pem, server-key.pem and,
once the socket listens, ready.json {"port", "base_url", "ca_file", "pid"}.
The same JSON is printed as one line on stdout.

Control API (never logged):
  POST /__stand_in/script  JSON list of rules (or one rule object)
  POST /__stand_in/reset   clears rules and log (and ends a refusal window);
                           turns the mail store off
  POST /__stand_in/refuse  {"ms": N}: for N ms every new connection is reset
                           right after it is accepted (nothing is logged)
  GET  /__stand_in/log     JSON list of {method, path, headers, body_b64, time}
  POST /__stand_in/mail, POST /__stand_in/mail/switch, GET /__stand_in/mail/state:
                           the mail store (mail_store.py): seeded, it answers
                           /api/jmap, /api/accounts, /api/mail-settings,
                           /api/security*, /api/devices*, /api/freebusy-link,
                           /api/blob/ and /bild/ where no rule matches
  GET  /__stand_in/held    {"held": N}: the answers held by "hold" rules now
  POST /__stand_in/release answers every held request (reset does too)
  GET  /__stand_in/peer    {"port": N}: the client's port of this connection
  POST /__stand_in/push    {"data": text}: sent as one chunk on every stream
                           that an "open" rule holds open now; {"streams": N}
  GET  /__stand_in/streams the streams of "open" rules since the last reset,
                           oldest first: [{path, opened, closed}] (times as in
                           the log; closed is null while the stream is open)
  POST /__stand_in/recipient-certs {"certificates": [{email, der}, ...]}: the
                           recipients' certificates the server knows (reset
                           forgets them)
  GET  /__stand_in/recipient-certs {"requests": [[address, ...], ...]}: the
                           `emails` of every POST /api/app/recipient-certs
                           since the last reset, oldest first (also those a
                           rule answered; a body without that list as null)

A rule: {"method": "GET" (absent or "*" = any), "path": "/api/x" (exact;
a trailing "*" makes it a prefix; matched against the path without query
unless the rule's path contains "?"), "status": 200, "headers": [[n, v], ...],
"body": text (a non-string JSON value is sent as its JSON text) or
"body_b64": base64, "times": N (absent = unlimited), "delay_ms": N,
"stream": [chunk, ...], "gzip": true (the body is sent gzip-encoded with
Content-Encoding: gzip), "drop": true (the connection is closed without an
answer, after the delay), "default": true (the built-in answer below, after
the delay), "hold": true (the answer waits, after the delay, until
/__stand_in/release)}. Rules match newest first. A "stream" rule answers
with chunked transfer encoding and sends each chunk as it comes; a chunk is
text or {"data": text, "delay_ms": N, "flood_ms": N} (with "flood_ms" the
text is sent again and again, as fast as the client reads, for that long). With "open": true the stream is held
open after its chunks until the client leaves (or a reset ends it), and
takes what /__stand_in/push sends. The stand-in sets Content-Length (or
Transfer-Encoding for streams) itself; a rule's own framing headers are
dropped. It adds Date unless the rule sends one.

Without a rule the stand-in also plays the server's sign-in pages, so the
program's web view can sign in for real:
  GET  /login, /einrichten, /kennwort-vergessen (also with a trailing "/..."
       and any query; "login_hint" fills the address field): small HTML forms
       (ids "user", "password", "submit").
  POST /login, /einrichten (form-encoded "user" and "password", both needed):
       a new session: Set-Cookie vek_session=<fresh token> and sprache=de (a
       cookie of the server that is not a session), then 303 to "/mail"
       (after /login) or "/" (after /einrichten), the addresses of a signed-in
       server. A vek_session the browser already sent is kept as the first
       free vek_more_0..vek_more_2, as a session with several accounts does.
       Missing fields: 200 and the form again, with no cookie.
  POST /kennwort-vergessen: a page saying the mail is on its way.
  POST /api/app/session: 200 {"ok":true} (the device registration; the log
       holds its headers and body).
  POST /api/app/recipient-certs ({"emails": [address, ...]}): 200
       {"certificates": [...]}, those configured whose "email" is one of the
       addresses, ASCII letters compared without case.
Session tokens are "sitzung-" and 16 hex digits; each names its user in
GET /__stand_in/sessions ({token: user}, never logged).

It also plays an OAuth provider under /oauth/ (authorize with PKCE, token,
introspection): see oauth_provider.py; and the mailbox part of Microsoft
Graph under /graph/ behind a bearer check (POST /__stand_in/graph seeds it):
see graph.py.

Built-in answers (no rule matched): GET /api/app/bootstrap, POST /api/jmap
(one empty response per call), POST /api/workspace, HEAD /, and POST
/api/upload: {"blobId": "B" + SHA-256 hex of the received bytes, "size",
"type": the request's Content-Type}, so a test can tell from a blob id
whether the content arrived intact.
"""

import argparse
import base64
import copy
import datetime
import gzip
import html
import hashlib
import ipaddress
import json
import os
import secrets
import select
import signal
import socket
import struct
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from mail_store import MailStore
from graph import Graph
from oauth_provider import OAuthProvider
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HOST = "127.0.0.1"
CONTROL_PREFIX = "/__stand_in/"
IDLE_TIMEOUT_S = 30
BOOTSTRAP = {
    "user": "anna@example.org",
    "features": {
        "local": False,
        "availability": True,
        "limits": {
            "passwordMinLength": 12,
            "maxAttachmentMb": 25,
            "personalSignature": True,
            "freebusyExternal": False,
        },
    },
}
FRAMING_HEADERS = {"content-length", "transfer-encoding"}


# --- test CA ---------------------------------------------------------------

def _write_private(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def _write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def make_certificates(state_dir):
    """Creates a CA and a server certificate for 127.0.0.1/localhost."""
    now = datetime.datetime.now(datetime.timezone.utc)
    not_before = now - datetime.timedelta(days=1)
    not_after = now + datetime.timedelta(days=30)

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Quelmar Stand-in Test CA")])
    ca_ski = x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key())
    ca_cert = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=False, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True,
                crl_sign=True, encipher_only=False, decipher_only=False),
            critical=True)
        .add_extension(ca_ski, critical=False)
        .sign(ca_key, hashes.SHA256())
    )

    server_key = ec.generate_private_key(ec.SECP256R1())
    server_cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
        .issuer_name(ca_name)
        .public_key(server_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=False,
                crl_sign=False, encipher_only=False, decipher_only=False),
            critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.SubjectAlternativeName([
                x509.DNSName("localhost"),
                x509.IPAddress(ipaddress.IPv4Address(HOST)),
            ]),
            critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(ca_ski), critical=False)
        .sign(ca_key, hashes.SHA256())
    )

    def key_pem(key):
        return key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption())

    paths = {name: os.path.join(state_dir, name)
             for name in ("ca.pem", "ca-key.pem", "server.pem", "server-key.pem")}
    _write_private(paths["ca-key.pem"], key_pem(ca_key))
    _write_private(paths["server-key.pem"], key_pem(server_key))
    _write_atomic(paths["ca.pem"], ca_cert.public_bytes(serialization.Encoding.PEM))
    _write_atomic(paths["server.pem"], server_cert.public_bytes(serialization.Encoding.PEM))
    return paths


# --- rules and log ---------------------------------------------------------

class ScriptError(ValueError):
    pass


def _check_rule(rule):
    if not isinstance(rule, dict):
        raise ScriptError("a rule must be an object")
    path = rule.get("path")
    if not isinstance(path, str) or not path.startswith("/"):
        raise ScriptError("rule.path must be a string starting with /")
    if path.startswith(CONTROL_PREFIX):
        raise ScriptError("rules cannot answer the control paths")
    method = rule.get("method", "*")
    if not isinstance(method, str) or not method:
        raise ScriptError("rule.method must be a method name or *")
    status = rule.get("status", 200)
    if not isinstance(status, int) or not 100 <= status <= 599:
        raise ScriptError("rule.status must be an integer 100..599")
    headers = rule.get("headers", [])
    if not isinstance(headers, list) or not all(
            isinstance(h, list) and len(h) == 2 and all(isinstance(p, str) for p in h)
            for h in headers):
        raise ScriptError("rule.headers must be a list of [name, value] strings")
    if "body" in rule and "body_b64" in rule:
        raise ScriptError("a rule has body or body_b64, not both")
    if "body_b64" in rule:
        try:
            body = base64.b64decode(rule["body_b64"], validate=True)
        except (TypeError, ValueError) as e:
            raise ScriptError("rule.body_b64 is not base64: %s" % e) from None
    elif "body" in rule:
        body = rule["body"]
        body = (body if isinstance(body, str) else json.dumps(body)).encode("utf-8")
    else:
        body = b""
    times = rule.get("times")
    if times is not None and (not isinstance(times, int) or times < 1):
        raise ScriptError("rule.times must be a positive integer")
    delay_ms = rule.get("delay_ms", 0)
    if not isinstance(delay_ms, (int, float)) or delay_ms < 0:
        raise ScriptError("rule.delay_ms must be a non-negative number")
    stream = rule.get("stream")
    chunks = None
    if stream is not None:
        if not isinstance(stream, list):
            raise ScriptError("rule.stream must be a list")
        chunks = []
        for chunk in stream:
            if isinstance(chunk, str):
                chunks.append((chunk.encode("utf-8"), 0, 0))
            elif isinstance(chunk, dict) and isinstance(chunk.get("data", ""), str):
                flood_ms = chunk.get("flood_ms", 0)
                if not isinstance(flood_ms, (int, float)) or flood_ms < 0:
                    raise ScriptError("a stream chunk's flood_ms must be a non-negative number")
                chunks.append((chunk.get("data", "").encode("utf-8"),
                               float(chunk.get("delay_ms", 0)), float(flood_ms)))
            else:
                raise ScriptError("a stream chunk is text or {data, delay_ms}")
    for flag in ("gzip", "drop", "default", "hold", "open"):
        if not isinstance(rule.get(flag, False), bool):
            raise ScriptError("rule.%s must be true or false" % flag)
    if rule.get("gzip"):
        body = gzip.compress(body)
        headers = headers + [["Content-Encoding", "gzip"]]
    return {
        "method": method.upper(), "path": path, "status": status, "headers": headers,
        "body": body, "times": times, "delay_ms": float(delay_ms), "stream": chunks,
        "drop": bool(rule.get("drop", False)), "default": bool(rule.get("default", False)),
        "hold": bool(rule.get("hold", False)), "open": bool(rule.get("open", False)),
    }


def _path_matches(pattern, target):
    if "?" not in pattern:
        target = target.split("?", 1)[0]
    if pattern.endswith("*"):
        return target.startswith(pattern[:-1])
    return target == pattern


class Script:
    """Rules and the request log, shared by all connection threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._log = []
        self._refuse_until = 0.0
        self._released = threading.Condition(self._lock)
        self._held = 0
        self._release_count = 0
        # Streams of "open" rules: their log entries, and the pending chunks
        # of those still open (None ends one).
        self._streams = []
        self._open = {}
        self._stream_wake = threading.Condition(self._lock)

    def add(self, rules):
        checked = [_check_rule(r) for r in rules]
        with self._lock:
            self._rules.extend(checked)
            return len(self._rules)

    def reset(self):
        with self._lock:
            self._rules.clear()
            self._log.clear()
            self._refuse_until = 0.0
            self._release_count += 1
            self._released.notify_all()
            self._streams = []
            for pending in self._open.values():
                pending.append(None)
            self._stream_wake.notify_all()

    def hold(self):
        """Waits until the next release (or reset)."""
        with self._lock:
            count = self._release_count
            self._held += 1
            while self._release_count == count:
                self._released.wait()
            self._held -= 1

    def release(self):
        with self._lock:
            self._release_count += 1
            self._released.notify_all()

    def held(self):
        with self._lock:
            return self._held

    def refuse_for(self, seconds):
        with self._lock:
            self._refuse_until = time.monotonic() + seconds

    def refusing(self):
        with self._lock:
            return time.monotonic() < self._refuse_until

    def open_stream(self, path):
        """Registers an open stream; returns its key."""
        with self._lock:
            entry = {"path": path, "opened": time.time(), "closed": None}
            self._streams.append(entry)
            key = id(entry)
            self._open[key] = []
            return key, entry

    def close_stream(self, key, entry):
        with self._lock:
            entry["closed"] = time.time()
            self._open.pop(key, None)

    def next_chunk(self, key, timeout):
        """The next pushed chunk of that stream, None to end it, b"" when
        nothing came within the timeout."""
        with self._lock:
            pending = self._open.get(key)
            if pending is None:
                return None
            if not pending:
                self._stream_wake.wait(timeout)
            if not pending:
                return b""
            return pending.pop(0)

    def push(self, data):
        with self._lock:
            for pending in self._open.values():
                pending.append(data)
            self._stream_wake.notify_all()
            return len(self._open)

    def streams(self):
        with self._lock:
            return [dict(entry) for entry in self._streams]

    def record(self, entry):
        with self._lock:
            self._log.append(entry)

    def log(self):
        with self._lock:
            return list(self._log)

    def take(self, method, target):
        """The newest rule answering this request; counts down its times."""
        with self._lock:
            for i in range(len(self._rules) - 1, -1, -1):
                rule = self._rules[i]
                if rule["method"] not in ("*", method) or not _path_matches(rule["path"], target):
                    continue
                if rule["times"] is not None:
                    rule["times"] -= 1
                    if rule["times"] == 0:
                        del self._rules[i]
                return rule
        return None


def _json_answer(value, status=200):
    return status, [["Content-Type", "application/json"]], json.dumps(value, separators=(",", ":")).encode()


def jmap_answer(body):
    """One response per call: the method name, {"accountId", "list": []} (or
    {"accountId", "ids": []} for a query), the call id."""
    try:
        request = json.loads(body.decode("utf-8"))
        calls = request["calls"]
        account = request.get("accountId") or "a1"
        responses = []
        for name, _arguments, call_id in calls:
            result = {"accountId": account}
            result.update({"ids": []} if name.endswith("/query") else {"list": []})
            responses.append([name, result, call_id])
    except (ValueError, KeyError, TypeError, UnicodeDecodeError, AttributeError):
        return _json_answer({"error": "bad_request"}, 400)
    return _json_answer({"methodResponses": responses})


def workspace_answer(body):
    try:
        op = json.loads(body.decode("utf-8"))["op"]
    except (ValueError, KeyError, TypeError, UnicodeDecodeError):
        return _json_answer({"error": "bad_request"}, 400)
    return _json_answer({"ok": True, "op": op})


def default_answer(method, target, body=b"", content_type="application/octet-stream"):
    path = target.split("?", 1)[0]
    if method == "POST" and path == "/api/upload":
        return _json_answer({"blobId": "B" + hashlib.sha256(body).hexdigest(), "size": len(body),
                             "type": content_type})
    if method == "GET" and path == "/api/app/bootstrap":
        return _json_answer(BOOTSTRAP)
    if method == "POST" and path == "/api/jmap":
        return jmap_answer(body)
    if method == "POST" and path == "/api/workspace":
        return workspace_answer(body)
    if method == "HEAD" and path == "/":
        return 200, [], b""
    if method == "POST" and path == "/api/app/session":
        return _json_answer({"ok": True})
    return _json_answer({"error": "not_found"}, 404)


# --- recipient certificates -----------------------------------------------

class RecipientCerts:
    """The certificates the server hands out for recipients, and the queries."""

    def __init__(self):
        self._lock = threading.Lock()
        self._certificates = []
        self._requests = []

    def configure(self, certificates):
        if not isinstance(certificates, list):
            raise ValueError("certificates is a list")
        with self._lock:
            self._certificates = copy.deepcopy(certificates)

    def reset(self):
        with self._lock:
            self._certificates = []
            self._requests = []

    def record(self, body):
        try:
            emails = json.loads(body.decode("utf-8"))["emails"]
            if not isinstance(emails, list):
                emails = None
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            emails = None
        with self._lock:
            self._requests.append(emails)
        return emails

    def requests(self):
        with self._lock:
            return {"requests": copy.deepcopy(self._requests)}

    def answer(self, emails):
        wanted = {e.lower() for e in (emails or []) if isinstance(e, str)}
        with self._lock:
            found = [c for c in self._certificates
                     if isinstance(c, dict) and isinstance(c.get("email"), str) and c["email"].lower() in wanted]
        return _json_answer({"certificates": found})


# --- sign-in pages ---------------------------------------------------------

SIGN_IN_PAGES = ("/login", "/einrichten", "/kennwort-vergessen")
SESSION_COOKIE = "vek_session"
SPARE_COOKIES = ("vek_more_0", "vek_more_1", "vek_more_2")
PAGE_TITLES = {
    "/login": ("Anmelden", "Anmelden"),
    "/einrichten": ("Konto einrichten", "Einrichten"),
    "/kennwort-vergessen": ("Kennwort vergessen", "Link senden"),
}


def sign_in_page(path):
    """The sign-in page a path belongs to ("/login/x" -> "/login"), or None."""
    for page in SIGN_IN_PAGES:
        if path == page or path.startswith(page + "/"):
            return page
    return None


def _html_answer(status, title, content):
    text = ('<!doctype html><html lang="de"><head><meta charset="utf-8">'
            "<title>%s</title></head><body><h1>%s</h1>%s</body></html>"
            % (html.escape(title), html.escape(title), content))
    return status, [["Content-Type", "text/html; charset=utf-8"],
                    ["Cache-Control", "no-store"]], text.encode("utf-8")


def form_page(page, user="", notice=""):
    title, button = PAGE_TITLES[page]
    fields = ('<label>E-Mail-Adresse <input id="user" name="user" type="email" value="%s">'
              "</label>" % html.escape(user, quote=True))
    if page != "/kennwort-vergessen":
        fields += ('<label>Kennwort <input id="password" name="password" type="password">'
                   "</label>")
    content = '<p id="hinweis">%s</p>' % html.escape(notice) if notice else ""
    content += ('<form method="post" action="%s">%s<button id="submit" type="submit">%s</button>'
                "</form>" % (page, fields, html.escape(button)))
    content += ('<p><a href="/kennwort-vergessen">Kennwort vergessen?</a> '
                '<a href="/einrichten">Konto einrichten</a> <a href="/login">Anmelden</a></p>')
    return _html_answer(200, title, content)


def request_cookies(headers):
    cookies = {}
    for line in headers.get_all("Cookie") or []:
        for part in line.split(";"):
            name, sep, value = part.strip().partition("=")
            if sep and name:
                cookies[name] = value
    return cookies


def _session_cookie(name, value):
    return ["Set-Cookie", "%s=%s; Path=/; Secure; HttpOnly; SameSite=Lax" % (name, value)]


def sign_in_answer(method, target, body, headers, sessions):
    """The sign-in pages' answer, or None when the request is not theirs."""
    split = urllib.parse.urlsplit(target)
    page = sign_in_page(split.path)
    if page is None or method not in ("GET", "HEAD", "POST"):
        return None
    if method != "POST":
        hint = urllib.parse.parse_qs(split.query).get("login_hint", [""])[0]
        return form_page(page, user=hint)
    try:
        form = urllib.parse.parse_qs(body.decode("utf-8"))
    except UnicodeDecodeError:
        form = {}
    user = form.get("user", [""])[0].strip()
    if page == "/kennwort-vergessen":
        return _html_answer(200, "Kennwort vergessen",
                            '<p id="hinweis">Wir haben Ihnen eine E-Mail geschickt.</p>'
                            '<p><a href="/login">Zur Anmeldung</a></p>')
    if not user or not form.get("password", [""])[0]:
        return form_page(page, user=user,
                         notice="Bitte E-Mail-Adresse und Kennwort eingeben.")
    token = "sitzung-" + secrets.token_hex(8)
    sessions.add(token, user)
    answer = [_session_cookie(SESSION_COOKIE, token),
              ["Set-Cookie", "sprache=de; Path=/; Secure; SameSite=Lax"]]
    held = request_cookies(headers)
    earlier = held.get(SESSION_COOKIE)
    if earlier:
        spare = next((name for name in SPARE_COOKIES if name not in held), None)
        if spare is not None:
            answer.append(_session_cookie(spare, earlier))
    answer += [["Location", "/mail" if page == "/login" else "/"],
               ["Cache-Control", "no-store"]]
    return 303, answer, b""


class Sessions:
    """The sessions the sign-in pages handed out: token -> user."""

    def __init__(self):
        self._lock = threading.Lock()
        self._users = {}

    def add(self, token, user):
        with self._lock:
            self._users[token] = user

    def all(self):
        with self._lock:
            return dict(self._users)


# --- HTTP ------------------------------------------------------------------

class BadRequest(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuelmarStandIn/1"
    timeout = IDLE_TIMEOUT_S

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("stand_in: %s %s\n" % (self.address_string(), fmt % args))

    # Every method goes through one place.
    def do_GET(self): self._serve()
    def do_HEAD(self): self._serve()
    def do_POST(self): self._serve()
    def do_PUT(self): self._serve()
    def do_DELETE(self): self._serve()
    def do_PATCH(self): self._serve()
    def do_OPTIONS(self): self._serve()

    def _read_line(self, limit=65537):
        line = self.rfile.readline(limit)
        if not line.endswith(b"\n"):
            raise BadRequest("truncated chunked body")
        return line

    def _read_body(self):
        encoding = self.headers.get("Transfer-Encoding", "").strip().lower()
        if encoding:
            if encoding != "chunked":
                raise BadRequest("unsupported transfer encoding")
            parts = []
            while True:
                size_text = self._read_line().split(b";", 1)[0].strip()
                try:
                    size = int(size_text, 16)
                except ValueError:
                    raise BadRequest("bad chunk size") from None
                if size == 0:
                    while self._read_line() not in (b"\r\n", b"\n"):
                        pass  # trailers are read and dropped
                    return b"".join(parts)
                data = self.rfile.read(size)
                if len(data) != size:
                    raise BadRequest("truncated chunk")
                parts.append(data)
                self._read_line()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            size = int(length)
        except ValueError:
            raise BadRequest("bad Content-Length") from None
        if size < 0:
            raise BadRequest("bad Content-Length")
        data = self.rfile.read(size)
        if len(data) != size:
            raise BadRequest("truncated body")
        return data

    def _send(self, status, headers, body):
        self.send_response_only(status)
        has_date = False
        for name, value in headers:
            if name.lower() in FRAMING_HEADERS:
                continue
            has_date = has_date or name.lower() == "date"
            self.send_header(name, value)
        if not has_date:
            self.send_header("Date", self.date_time_string())
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)
        self.wfile.flush()

    def _send_json(self, status, value):
        self._send(*_json_answer(value, status))

    def _send_stream(self, rule):
        self.send_response_only(rule["status"])
        names = set()
        for name, value in rule["headers"]:
            if name.lower() in FRAMING_HEADERS:
                continue
            names.add(name.lower())
            self.send_header(name, value)
        if "content-type" not in names:
            self.send_header("Content-Type", "text/event-stream")
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-cache")
        if "date" not in names:
            self.send_header("Date", self.date_time_string())
        if self.command == "HEAD":
            self.end_headers()
            self.wfile.flush()
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        for data, delay_ms, flood_ms in rule["stream"]:
            if delay_ms:
                time.sleep(delay_ms / 1000.0)
            if data and flood_ms:
                # Many copies per write, so the flood is not bound by
                # Python's pace per chunk.
                burst = data * max(1, 65536 // len(data))
                frame = b"%x\r\n%s\r\n" % (len(burst), burst)
                end = time.monotonic() + flood_ms / 1000.0
                try:
                    while time.monotonic() < end:
                        self.wfile.write(frame)
                    self.wfile.flush()
                except (OSError, ssl.SSLError):
                    self.close_connection = True
                    return
            elif data:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
        if rule["open"]:
            self._hold_stream_open()
            return
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def _client_left(self):
        """True once the client closed its side (or the socket broke)."""
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            if not readable:
                return False
            return self.connection.recv(1) == b""
        except (OSError, ssl.SSLError, ValueError):
            return True

    def _hold_stream_open(self):
        script = self.server.script
        key, entry = script.open_stream(self.path)
        try:
            while not self._client_left():
                data = script.next_chunk(key, 0.05)
                if data is None:
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                    return
                if data:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
        except (OSError, ssl.SSLError):
            pass
        finally:
            self.close_connection = True
            script.close_stream(key, entry)

    def _serve(self):
        try:
            body = self._read_body()
        except BadRequest as e:
            self.close_connection = True
            self._send_json(400, {"error": "bad_request", "detail": str(e)})
            return
        if self.path.startswith(CONTROL_PREFIX):
            self._control(body)
            return
        script = self.server.script
        script.record({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "time": time.time(),
        })
        asked = None
        if self.command == "POST" and self.path.split("?", 1)[0] == "/api/app/recipient-certs":
            asked = self.server.recipient_certs.record(body)
        rule = script.take(self.command, self.path)
        content_type = self.headers.get("Content-Type", "application/octet-stream")
        if rule is None and asked is not None:
            self._send(*self.server.recipient_certs.answer(asked))
            return
        if rule is None:
            answer = (self.server.mail.answer(self.command, self.path.split("?", 1)[0], body, content_type,
                                              self.path.split("?", 1)[1] if "?" in self.path else "")
                      or self.server.oauth.answer(self.command, self.path, body)
                      or self.server.graph.answer(self.command, self.path, self.headers)
                      or sign_in_answer(self.command, self.path, body, self.headers,
                                        self.server.sessions))
            self._send(*(answer or default_answer(self.command, self.path, body, content_type)))
            return
        if rule["delay_ms"]:
            time.sleep(rule["delay_ms"] / 1000.0)
        if rule["hold"]:
            script.hold()
        if rule["default"]:
            self._send(*default_answer(self.command, self.path, body, content_type))
            return
        if rule["drop"]:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if rule["stream"] is not None:
            self._send_stream(rule)
        else:
            self._send(rule["status"], rule["headers"], rule["body"])

    def _control(self, body):
        script = self.server.script
        action = self.path.split("?", 1)[0][len(CONTROL_PREFIX):]
        if self.command == "POST" and action == "script":
            try:
                rules = json.loads(body.decode("utf-8"))
                if isinstance(rules, dict):
                    rules = [rules]
                if not isinstance(rules, list):
                    raise ScriptError("the script is a list of rules")
                count = script.add(rules)
            except (ValueError, UnicodeDecodeError) as e:
                self._send_json(400, {"error": "bad_script", "detail": str(e)})
                return
            self._send_json(200, {"ok": True, "rules": count})
        elif self.command == "POST" and action == "reset":
            script.reset()
            self.server.mail.off()
            self.server.recipient_certs.reset()
            self.server.graph.reset()
            self._send_json(200, {"ok": True})
        elif self.command == "POST" and action == "refuse":
            try:
                ms = json.loads(body.decode("utf-8"))["ms"]
                if not isinstance(ms, (int, float)) or ms < 0:
                    raise ValueError("ms must be a non-negative number")
            except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
                self._send_json(400, {"error": "bad_refuse", "detail": str(e)})
                return
            script.refuse_for(ms / 1000.0)
            self._send_json(200, {"ok": True})
        elif self.command == "POST" and action == "release":
            script.release()
            self._send_json(200, {"ok": True})
        elif self.command == "GET" and action == "held":
            self._send_json(200, {"held": script.held()})
        elif self.command == "POST" and action == "push":
            try:
                data = json.loads(body.decode("utf-8"))["data"]
                if not isinstance(data, str):
                    raise ValueError("data must be text")
            except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
                self._send_json(400, {"error": "bad_push", "detail": str(e)})
                return
            self._send_json(200, {"streams": script.push(data.encode("utf-8"))})
        elif self.command == "POST" and action == "recipient-certs":
            try:
                self.server.recipient_certs.configure(json.loads(body.decode("utf-8"))["certificates"])
            except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
                self._send_json(400, {"error": "bad_recipient_certs", "detail": str(e)})
                return
            self._send_json(200, {"ok": True})
        elif self.command == "GET" and action == "recipient-certs":
            self._send_json(200, self.server.recipient_certs.requests())
        elif self.command == "GET" and action == "streams":
            self._send_json(200, script.streams())
        elif self.command == "GET" and action == "peer":
            self._send_json(200, {"port": self.client_address[1]})
        elif self.command == "GET" and action == "log":
            self._send_json(200, script.log())
        elif self.command == "POST" and action in ("mail", "mail/switch"):
            try:
                config = json.loads(body.decode("utf-8") or "{}")
                if not isinstance(config, dict):
                    raise ValueError("the mail store's configuration is an object")
                if action == "mail":
                    base = "https://%s:%d" % (HOST, self.server.server_address[1])
                    answer = self.server.mail.seed(config, base)
                else:
                    answer = self.server.mail.switch(config)
            except (ValueError, TypeError, KeyError, OSError, UnicodeDecodeError) as e:
                self._send_json(400, {"error": "bad_mail", "detail": str(e)})
                return
            self._send_json(200, answer)
        elif self.command == "GET" and action == "mail/state":
            self._send_json(200, self.server.mail.state())
        elif self.command == "GET" and action == "sessions":
            self._send_json(200, self.server.sessions.all())
        elif self.command == "GET" and action == "oauth":
            self._send_json(200, self.server.oauth.tokens())
        elif self.command == "POST" and action == "graph":
            try:
                self.server.graph.seed(json.loads(body.decode("utf-8") or "{}"))
            except (ValueError, TypeError, AttributeError, UnicodeDecodeError) as e:
                self._send_json(400, {"error": "bad_graph", "detail": str(e)})
                return
            self._send_json(200, {"ok": True})
        else:
            self._send_json(404, {"error": "not_found"})


class StandInServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64

    def __init__(self, port, tls_context, verbose):
        self.tls_context = tls_context
        self.script = Script()
        self.sessions = Sessions()
        self.mail = MailStore()
        self.recipient_certs = RecipientCerts()
        self.oauth = OAuthProvider()
        self.graph = Graph(lambda: self.oauth.tokens()["access"])
        self.verbose = verbose
        super().__init__((HOST, port), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a
        # slow or failing client never holds up the accept loop.
        if self.script.refusing():
            # Reset, not a polite close: the client sees its connection refused.
            request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            request.close()
            return
        request.settimeout(IDLE_TIMEOUT_S)
        # Headers and body go out as separate writes; without this the body
        # waits for the client's delayed acknowledgement of the headers.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if self.verbose:
                sys.stderr.write("stand_in: TLS handshake failed: %s\n" % e)
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, socket.timeout, ssl.SSLError)):
            return  # the client went away; nothing to report
        super().handle_error(request, client_address)


class CrlHandler(BaseHTTPRequestHandler):
    """Plain HTTP on loopback, as revocation list servers answer: GET
    /crl/NAME sends the file crl/NAME of the state folder (404 without it),
    after the seconds in crl/NAME.delay when that file exists, with the
    status in crl/NAME.status (200 without it) and the Location header in
    crl/NAME.location when those exist. GET /count/NAME answers how often
    /crl/NAME was asked for, GET /headers/NAME the header lines of its last
    request as a JSON list of [name, value]."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def _send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        folder = os.path.join(self.server.state, "crl")
        kind, _, name = self.path.lstrip("/").partition("/")
        if not name or "/" in name or name.startswith("."):
            self._send(404, b"")
            return
        if kind == "count":
            with self.server.lock:
                self._send(200, str(self.server.counts.get(name, 0)).encode())
            return
        if kind == "headers":
            with self.server.lock:
                self._send(200, json.dumps(self.server.headers.get(name, [])).encode())
            return
        if kind != "crl":
            self._send(404, b"")
            return
        with self.server.lock:
            self.server.counts[name] = self.server.counts.get(name, 0) + 1
            self.server.headers[name] = [[key, value] for key, value in self.headers.items()]
        delay = os.path.join(folder, name + ".delay")
        if os.path.exists(delay):
            time.sleep(float(open(delay).read().strip() or "0"))
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            self._send(404, b"")
            return
        with open(path, "rb") as f:
            body = f.read()
        status = 200
        if os.path.exists(path + ".status"):
            status = int(open(path + ".status").read().strip())
        headers = []
        if os.path.exists(path + ".location"):
            headers.append(("Location", open(path + ".location").read().strip()))
        try:
            self._send(status, body, headers)
        except (ConnectionError, OSError):
            pass


class CrlServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state):
        self.state = state
        self.counts = {}
        self.headers = {}
        self.lock = threading.Lock()
        super().__init__((HOST, 0), CrlHandler)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description="HTTPS stand-in of the user's mail server")
    parser.add_argument("--state", required=True, help="folder for the CA, keys and ready.json")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 = any free one)")
    parser.add_argument("--verbose", action="store_true", help="log each request on stderr")
    args = parser.parse_args()

    os.makedirs(args.state, exist_ok=True)
    paths = make_certificates(args.state)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(paths["server.pem"], paths["server-key.pem"])

    server = StandInServer(args.port, context, args.verbose)
    port = server.server_address[1]
    os.makedirs(os.path.join(args.state, "crl"), exist_ok=True)
    crl_server = CrlServer(args.state)
    threading.Thread(target=crl_server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()

    stopping = threading.Event()

    def stop(*_):
        if not stopping.is_set():
            stopping.set()
            # shutdown() waits for serve_forever(), which runs on this thread.
            threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    # A test that crashes cannot stop its stand-in; end with the parent.
    parent = os.getppid()

    def watch_parent():
        while not stopping.wait(0.5):
            if os.getppid() != parent:
                stop()

    threading.Thread(target=watch_parent, daemon=True).start()

    ready = {
        "port": port,
        "base_url": "https://%s:%d" % (HOST, port),
        "ca_file": os.path.abspath(paths["ca.pem"]),
        "pid": os.getpid(),
        "crl_url": "http://%s:%d" % (HOST, crl_server.server_address[1]),
    }
    _write_atomic(os.path.join(args.state, "ready.json"), json.dumps(ready).encode())
    print(json.dumps(ready), flush=True)

    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
