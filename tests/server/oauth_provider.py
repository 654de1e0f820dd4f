"""The OAuth provider the stand-in plays for the sign-in tests of mailboxes
at other providers (authorization code with PKCE, refresh, introspection).

  GET  /oauth/authorize?client_id&response_type=code&redirect_uri&scope&state
       &code_challenge&code_challenge_method=S256[&login_hint]: 302 to
       redirect_uri with "code" and the same "state" (the address is
       "login_hint", else "anna@example.org"); a missing pair or a method
       other than S256 redirects with error=invalid_request.
  POST /oauth/token (form):
       grant_type=authorization_code with code, redirect_uri, code_verifier,
       client_id: the code once, the same redirect_uri and client, and
       base64url(SHA-256(verifier)) equal to the challenge; then
       {access_token, refresh_token, expires_in: 3599, id_token (unsigned,
       payload {"email": address}), token_type}.
       grant_type=refresh_token with refresh_token, client_id: a new access
       token, no new refresh token.
       Anything else: 400 {"error": "invalid_grant"} (or
       "unsupported_grant_type").
  POST /oauth/introspect (form token=...): {"active": bool, "email", "username"}
       for IMAP servers that check bearer tokens here.
  GET  /__stand_in/oauth: {"access": {token: address}, "refresh": {...}} (never logged)
"""

import base64
import hashlib
import json
import secrets
import threading
import time
import urllib.parse


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _json(status, value):
    return status, [["Content-Type", "application/json"], ["Cache-Control", "no-store"]], \
        json.dumps(value).encode()


class OAuthProvider:
    def __init__(self):
        self._lock = threading.Lock()
        self._codes = {}    # code -> (client_id, redirect_uri, challenge, address)
        self._access = {}   # token -> address
        self._refresh = {}  # token -> address

    def tokens(self):
        with self._lock:
            return {"access": dict(self._access), "refresh": dict(self._refresh)}

    def answer(self, method, target, body):
        split = urllib.parse.urlsplit(target)
        if method == "GET" and split.path == "/oauth/authorize":
            return self._authorize(urllib.parse.parse_qs(split.query))
        if method == "POST" and split.path in ("/oauth/token", "/oauth/introspect"):
            try:
                form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode("utf-8")).items()}
            except UnicodeDecodeError:
                form = {}
            if split.path == "/oauth/token":
                return self._token(form)
            return self._introspect(form)
        return None

    def _authorize(self, query):
        pairs = {k: v[0] for k, v in query.items()}
        redirect = pairs.get("redirect_uri", "")
        if not redirect.startswith("http://"):
            return _json(400, {"error": "invalid_request"})
        needed = ("client_id", "state", "code_challenge")
        if any(not pairs.get(name) for name in needed) or pairs.get("code_challenge_method") != "S256" \
                or pairs.get("response_type") != "code":
            reply = {"error": "invalid_request", "state": pairs.get("state", "")}
        else:
            code = "code-" + secrets.token_hex(8)
            address = pairs.get("login_hint") or "anna@example.org"
            with self._lock:
                self._codes[code] = (pairs["client_id"], redirect, pairs["code_challenge"], address)
            reply = {"code": code, "state": pairs["state"]}
        location = redirect + ("&" if "?" in redirect else "?") + urllib.parse.urlencode(reply)
        return 302, [["Location", location], ["Cache-Control", "no-store"]], b""

    def _issue(self, address, refresh):
        access = "zugang-" + secrets.token_hex(8)
        answer = {"access_token": access, "expires_in": 3599, "token_type": "Bearer"}
        with self._lock:
            self._access[access] = address
            if refresh:
                token = "erneuern-" + secrets.token_hex(8)
                self._refresh[token] = address
                answer["refresh_token"] = token
        payload = _b64url(json.dumps({"email": address, "iat": int(time.time())}).encode())
        answer["id_token"] = "eyJhbGciOiJub25lIn0." + payload + "."
        return answer

    def _token(self, form):
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with self._lock:
                entry = self._codes.pop(form.get("code", ""), None)
            if entry is None:
                return _json(400, {"error": "invalid_grant"})
            client_id, redirect, challenge, address = entry
            verifier = form.get("code_verifier", "")
            if form.get("client_id") != client_id or form.get("redirect_uri") != redirect \
                    or _b64url(hashlib.sha256(verifier.encode()).digest()) != challenge:
                return _json(400, {"error": "invalid_grant"})
            return _json(200, self._issue(address, refresh=True))
        if grant == "refresh_token":
            with self._lock:
                address = self._refresh.get(form.get("refresh_token", ""))
            if address is None or not form.get("client_id"):
                return _json(400, {"error": "invalid_grant"})
            return _json(200, self._issue(address, refresh=False))
        return _json(400, {"error": "unsupported_grant_type"})

    def _introspect(self, form):
        with self._lock:
            address = self._access.get(form.get("token", ""))
        if address is None:
            return _json(200, {"active": False})
        return _json(200, {"active": True, "email": address, "username": address})
