"""The account's own settings in the stand-in's mail store: the check of the
mail settings' filter rules before they are stored, the sign-in
security (password, two-factor sign-in, app passwords), the devices and the
set-up data of other mail programs, the shareable free/busy link and the
user's photo. mail_store.py hands their REST paths and the workspace
operations device.list, device.revoke, photo.get, photo.set and photo.remove
here; a seed or switch fills them from the member "accountSettings":

  "password": text                  the current password (default "kennwort-alt")
  "mfaEnabled", "mfaRequired", "legacy", "directory": bool
  "appPasswords": [{id, description, createdAt}]
  "signInAgain": bool               a password change answers {"signInAgain": true}
  "kiosk": bool, "activesync": {"host"} | null
  "freebusyAllowed": bool           (default true)
  "devices": [{id, name, platform, status, lastSeenAt}]   `device.list`
  "forwardBlocked": domain          forwards to this domain are refused with
                                    "forwarding_blocked" (default
                                    "gesperrt.example.org")
  "photoEditable": bool             (default true) `photo.set` and
                                    `photo.remove` answer 403 "forbidden"
                                    when false
  "photoReason": "policy" | "directory" | null   `photo.get`'s reason
  "photos": {user: data address}    the stored photo per user

The authenticator's current code is always "123456"; two-factor set-up gives
the key "JBSWY3DPEHPK3PXP". A PUT of /api/mail-settings is refused, and
nothing stored, with {"error", "rule", "to"} (400) for: more than 50 rules
("too_many_rules"), a rule without a condition or an action
("invalid_rule"), a forward to no plain address ("invalid_forward") or to the
blocked domain ("forwarding_blocked"). The state's "accountSettings" member holds all of this
and "revoked" (the device ids `device.revoke` was asked for).

`photo.get` answers {photo (the user's data address, or null), editable,
reason}; `photo.set` {data} stores a "data:image/" address with base64
content of at most 5 MiB of image bytes (otherwise 400 "invalid_image" or
413 "too_large") and answers {photo}; `photo.remove` forgets it.
"""

import base64
import binascii
import copy
import datetime
import json
import re

CODE = "123456"
SETUP_KEY = "JBSWY3DPEHPK3PXP"
MAX_RULES = 50
MAX_APP_PASSWORDS = 10
PLAIN_ADDRESS = re.compile(r"^[^\s@]+@[^\s@]+\.[^\s@]+$")
MAX_PHOTO_BYTES = 5 * 1024 * 1024
PHOTO_ADDRESS = re.compile(r"^data:image/[a-z0-9.+-]+;base64,([A-Za-z0-9+/=]*)$")
QR_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="4" height="4"/></svg>'


def _json(value, status=200):
    return status, [["Content-Type", "application/json"]], json.dumps(value, separators=(",", ":")).encode()


def _iso_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _body(body):
    try:
        value = json.loads(body.decode("utf-8")) if body else {}
    except (ValueError, UnicodeDecodeError):
        return None
    return value if isinstance(value, dict) else None


def mail_settings_refusal(patch, forward_blocked):
    """The refusal {error, rule, to} of a mail settings change, or None."""
    rules = patch.get("rules")
    if rules is not None:
        if not isinstance(rules, list):
            return {"error": "invalid_rule", "rule": "", "to": ""}
        if len(rules) > MAX_RULES:
            return {"error": "too_many_rules", "rule": "", "to": ""}
        for rule in rules:
            name = str((rule or {}).get("name", "")) if isinstance(rule, dict) else ""
            if not isinstance(rule, dict) or not rule.get("conditions") or not rule.get("actions"):
                return {"error": "invalid_rule", "rule": name, "to": ""}
            for action in rule["actions"]:
                if not isinstance(action, dict) or action.get("type") != "forward":
                    continue
                to = str(action.get("to", ""))
                if not PLAIN_ADDRESS.match(to):
                    return {"error": "invalid_forward", "rule": name, "to": to}
                if to.rpartition("@")[2].lower() == forward_blocked:
                    return {"error": "forwarding_blocked", "rule": name, "to": to}
    return None


class AccountSettings:
    def __init__(self):
        self.clear()

    def clear(self):
        self.password = "kennwort-alt"
        self.flags = {"mfaEnabled": False, "mfaRequired": False, "legacy": False, "directory": False}
        self.app_passwords = []
        self.sign_in_again = False
        self.kiosk = False
        self.activesync = None
        self.freebusy = {"allowed": True, "active": False, "createdAt": None}
        self.devices = []
        self.revoked = []
        self.forward_blocked = "gesperrt.example.org"
        self.mfa_pending = False
        self.counter = 0
        self.base_url = ""
        self.photo_editable = True
        self.photo_reason = None
        self.photos = {}

    def configure(self, config, base_url):
        """Takes the "accountSettings" member of a seed or switch (caller holds the lock)."""
        if base_url is not None:
            self.base_url = base_url
        member = config.get("accountSettings")
        if not isinstance(member, dict):
            return
        if "password" in member:
            self.password = str(member["password"])
        for flag in self.flags:
            if flag in member:
                self.flags[flag] = bool(member[flag])
        if "appPasswords" in member:
            self.app_passwords = copy.deepcopy(list(member["appPasswords"]))
        if "signInAgain" in member:
            self.sign_in_again = bool(member["signInAgain"])
        if "kiosk" in member:
            self.kiosk = bool(member["kiosk"])
        if "activesync" in member:
            self.activesync = copy.deepcopy(member["activesync"])
        if "freebusyAllowed" in member:
            self.freebusy["allowed"] = bool(member["freebusyAllowed"])
        if "devices" in member:
            self.devices = copy.deepcopy(list(member["devices"]))
        if "forwardBlocked" in member:
            self.forward_blocked = str(member["forwardBlocked"]).lower()
        if "photoEditable" in member:
            self.photo_editable = bool(member["photoEditable"])
        if "photoReason" in member:
            self.photo_reason = member["photoReason"]
        if "photos" in member:
            self.photos = dict(member["photos"])

    def state(self):
        return {"password": self.password, **self.flags, "appPasswords": copy.deepcopy(self.app_passwords),
                "freebusy": dict(self.freebusy), "devices": copy.deepcopy(self.devices), "revoked": list(self.revoked),
                "photos": dict(self.photos)}

    # --- REST ---

    @staticmethod
    def handles_path(path):
        return (path == "/api/security" or path.startswith("/api/security/") or path == "/api/devices"
                or path.startswith("/api/devices/") or path == "/api/freebusy-link")

    def answer(self, method, path, body, user):
        """(status, headers, body) for one of the paths above (caller holds the lock)."""
        data = _body(body)
        if data is None:
            return _json({"error": "bad_request"}, 400)
        if path == "/api/security" and method == "GET":
            return _json({**self.flags, "appPasswords": copy.deepcopy(self.app_passwords)})
        if path == "/api/security/password" and method == "POST":
            return self._password(data)
        if path == "/api/security/mfa" and method == "POST":
            return self._mfa(data)
        if path == "/api/security/app-passwords":
            return self._app_passwords(method, data)
        if path == "/api/devices" and method == "GET":
            return _json(self._setup(user))
        if path == "/api/devices/apple" and method == "GET":
            profile = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                       "<key>PayloadDisplayName</key><string>%s</string></dict></plist>\n" % user).encode()
            return 200, [["Content-Type", "application/x-apple-aspen-config"]], profile
        if path == "/api/freebusy-link":
            return self._freebusy(method)
        return _json({"error": "not_found"}, 404)

    def _password(self, data):
        if self.flags["legacy"] or self.flags["directory"]:
            return _json({"error": "forbidden"}, 403)
        if data.get("current") != self.password:
            return _json({"error": "current_wrong"}, 400)
        if self.flags["mfaEnabled"] and data.get("otp") != CODE:
            return _json({"error": "otp_required"}, 400)
        new = str(data.get("next") or "")
        if new == self.password:
            return _json({"error": "same_password"}, 400)
        if len(new) < 12:
            return _json({"error": "weak_password", "problem": "too_short"}, 400)
        if len(new) > 128:
            return _json({"error": "weak_password", "problem": "too_long"}, 400)
        self.password = new
        return _json({"signInAgain": self.sign_in_again})

    def _mfa(self, data):
        action = data.get("action")
        if action == "start":
            self.mfa_pending = True
            return _json({"svg": QR_SVG, "secret": SETUP_KEY})
        if action == "confirm":
            if not self.mfa_pending:
                return _json({"error": "expired"}, 400)
            if data.get("current") != self.password:
                return _json({"error": "current_wrong"}, 400)
            if data.get("code") != CODE:
                return _json({"error": "code_invalid"}, 400)
            self.mfa_pending = False
            self.flags["mfaEnabled"] = True
            return _json({"ok": True})
        if action == "disable":
            if self.flags["mfaRequired"]:
                return _json({"error": "required_by_policy"}, 403)
            if data.get("current") != self.password:
                return _json({"error": "current_wrong"}, 400)
            if data.get("otp") != CODE:
                return _json({"error": "code_invalid"}, 400)
            self.flags["mfaEnabled"] = False
            return _json({"ok": True})
        return _json({"error": "bad_request"}, 400)

    def _app_passwords(self, method, data):
        if method == "GET":
            return _json({"appPasswords": copy.deepcopy(self.app_passwords)})
        if method == "POST":
            description = str(data.get("description") or "").strip()
            if not description or len(description) > 60:
                return _json({"error": "bad_request"}, 400)
            if len(self.app_passwords) >= MAX_APP_PASSWORDS:
                return _json({"error": "limit"}, 400)
            self.counter += 1
            self.app_passwords.append({"id": "ap%d" % self.counter, "description": description, "createdAt": _iso_now()})
            return _json({"secret": "abcd-efgh-ijkl-%04d" % self.counter})
        if method == "DELETE":
            kept = [p for p in self.app_passwords if p.get("id") != data.get("id")]
            if len(kept) == len(self.app_passwords):
                return _json({"error": "not_found"}, 404)
            self.app_passwords = kept
            return _json({"ok": True})
        return _json({"error": "not_found"}, 404)

    def _setup(self, user):
        host = re.sub(r"^https?://", "", self.base_url).split("/")[0].rpartition(":")[0] or "127.0.0.1"
        return {
            "kiosk": self.kiosk,
            "activesync": copy.deepcopy(self.activesync),
            "email": user,
            "dav": {"calendars": self.base_url + "/dav/calendars/" + user + "/",
                    "contacts": self.base_url + "/dav/contacts/" + user + "/",
                    "base": self.base_url + "/dav/"},
            "imap": {"host": host, "port": 993, "security": "SSL/TLS"},
            "smtp": {"host": host, "port": 465, "security": "SSL/TLS"},
        }

    def _freebusy(self, method):
        if method == "GET":
            return _json(dict(self.freebusy))
        if not self.freebusy["allowed"]:
            return _json({"error": "forbidden"}, 403)
        if method == "POST":
            self.counter += 1
            self.freebusy.update({"active": True, "createdAt": _iso_now()})
            return _json({"url": "%s/frei/%d" % (self.base_url, self.counter)})
        if method == "DELETE":
            self.freebusy.update({"active": False, "createdAt": None})
            return _json({"ok": True})
        return _json({"error": "not_found"}, 404)

    # --- workspace ---

    @staticmethod
    def handles(op):
        return op in ("device.list", "device.revoke", "photo.get", "photo.set", "photo.remove")

    def workspace(self, op, data, user):
        """Answers the operations above for `user` (caller holds the lock)."""
        if op.startswith("photo."):
            return self._photo(op, data, user)
        if op == "device.list":
            return _json({"devices": copy.deepcopy(self.devices)})
        device_id = data.get("deviceId")
        self.revoked.append(device_id)
        self.devices = [d for d in self.devices if d.get("id") != device_id]
        return _json({"ok": True})

    def _photo(self, op, data, user):
        if op == "photo.get":
            return _json({"photo": self.photos.get(user), "editable": self.photo_editable, "reason": self.photo_reason})
        if not self.photo_editable:
            return _json({"error": "forbidden"}, 403)
        if op == "photo.remove":
            self.photos.pop(user, None)
            return _json({"ok": True})
        address = data.get("data")
        match = PHOTO_ADDRESS.match(address) if isinstance(address, str) else None
        if match is None:
            return _json({"error": "invalid_image"}, 400)
        try:
            size = len(base64.b64decode(match.group(1), validate=True))
        except (binascii.Error, ValueError):
            return _json({"error": "invalid_image"}, 400)
        if size == 0:
            return _json({"error": "invalid_image"}, 400)
        if size > MAX_PHOTO_BYTES:
            return _json({"error": "too_large"}, 413)
        self.photos[user] = address
        return _json({"photo": address})
