"""The company's services of the stand-in's mail store: the tamper-proof mail
archive, the secure files overview, the administration view's state, and the
mailbox import and export jobs. mail_store.py hands their workspace operations
and REST paths here; a seed or switch fills them from these members:

  "archive": {                      the archive (`archive.*`, POST /api/archive/eml)
    "access": true | N,             N answers `archive.capabilities` with that
                                    status {"error": "no_access"}
    "mailboxes": [name], "restore": {allowed, policyAllowed},
    "mails": [{id, subject, from_address, sent_at, mailbox, attachments,
               text_extraction_status, text,
               "content": answer of `archive.content` (default from text),
               "contentDelayMs": N  (answered N ms late),
               "contentError": {status, error},
               "eml": text of the .eml copy,
               "disposition": the Content-Disposition of its copy}],
    "truncated": bool               `truncated` of the last page
    "readable": base64              content of every readable PDF copy
  }
  "overview": {transfers, pools, portalUrl}   `files.list`; `files.revoke`
                                    sets a transfer's revokedAt
  "admin": {"state": answer, "devices": [device], "fail": [op]}
  "imports": {"jobs": [job], "microsoft": bool, "partBytes": N (default
             1 MiB), "plan": answer replacing `import.pst`'s plan,
             "maxFileBytes": N, "imapError": code for the password "falsch"}
  "exports": {"jobs": [job], "url": answer of `export.url` (default an
             https address of the stand-in per id and part)}

`files.list` and `files.revoke` are answered here; POST /api/files/prepare
with accessMode "public_upload" makes an upload link (a transfer without
recipients). PUT /api/files/part?importJob=<id>&part=<n> keeps the slices of a
PST upload; `import.pstDone` joins them in order. Every request is kept in
order as {op, data} under "company" "log" of the state, the uploads under
"company" "imports" {id: {parts: {n: size}, size, sha256}}.
"""

import base64
import copy
import datetime
import hashlib
import json
import time
import urllib.parse

ARCHIVE_OPS = ("archive.capabilities", "archive.search", "archive.content", "archive.restore", "archive.unlock",
               "archive.unlocked", "archive.unlockedDownload")


def _json(value, status=200):
    return status, [["Content-Type", "application/json"]], json.dumps(value, separators=(",", ":")).encode()


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def _iso(when):
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


class Company:
    def __init__(self, lock):
        self.lock = lock
        self.clear()

    def clear(self):
        self.archive = {"access": True, "mailboxes": [], "restore": {"allowed": True, "policyAllowed": True},
                        "mails": [], "truncated": False, "readable": base64.b64encode(b"%PDF-1.4 lesbar").decode()}
        self.unlocked = {}
        self.overview = {"transfers": [], "pools": [], "portalUrl": None}
        self.admin = {"state": {"admin": False}, "devices": [], "fail": []}
        self.imports = {"jobs": [], "microsoft": False, "partBytes": 1024 * 1024, "plan": None,
                        "maxFileBytes": 50 * 1024 ** 3, "imapError": "imap_auth_failed"}
        self.exports = {"jobs": [], "url": None}
        self.uploads = {}
        self.log = []
        self.counter = 0

    def configure(self, config, base_url):
        """Takes the members of a seed or switch (caller holds the lock)."""
        self.base_url = base_url or getattr(self, "base_url", "")
        for key, target in (("archive", self.archive), ("overview", self.overview), ("admin", self.admin),
                            ("imports", self.imports), ("exports", self.exports)):
            if isinstance(config.get(key), dict):
                target.update(copy.deepcopy(config[key]))

    def state(self):
        return {"log": copy.deepcopy(self.log), "imports": copy.deepcopy(
            {k: {"parts": {str(n): len(b) for n, b in u["parts"].items()}, "size": u.get("size"),
                 "sha256": u.get("sha256"), "fileName": u["fileName"], "fileBytes": u["fileBytes"]}
             for k, u in self.uploads.items()}), "overview": copy.deepcopy(self.overview),
                "admin": copy.deepcopy(self.admin), "unlocked": copy.deepcopy(self.unlocked)}

    def _next(self, prefix):
        self.counter += 1
        return "%s%d" % (prefix, self.counter)

    # --- workspace -------------------------------------------------------

    def handles(self, op):
        return op in ARCHIVE_OPS or op in ("files.list", "files.revoke") or op.split(".")[0] in ("admin", "import",
                                                                                               "export")

    def workspace(self, op, data):
        delay = 0.0
        with self.lock:
            self.log.append({"op": op, "data": copy.deepcopy(data)})
            if op == "archive.content":
                mail = self._archived(data.get("messageId"))
                delay = float((mail or {}).get("contentDelayMs") or 0) / 1000.0
        # A late answer waits outside the lock: the store answers everything else meanwhile.
        if delay > 0:
            time.sleep(delay)
        with self.lock:
            if op.startswith("archive."):
                return self._archive_op(op, data)
            if op.startswith("files."):
                return self._files_op(op, data)
            if op.startswith("admin."):
                return self._admin_op(op, data)
            if op.startswith("import."):
                return self._import_op(op, data)
            return self._export_op(op, data)

    # --- archive ---

    def _archived(self, message_id):
        return next((m for m in self.archive["mails"] if str(m.get("id")) == str(message_id)), None)

    def _archive_op(self, op, data):
        access = self.archive.get("access", True)
        if access is not True:
            return _json({"error": "no_access"}, int(access) if isinstance(access, int) else 403)
        if op == "archive.capabilities":
            return _json({"hasArchiveAccess": True, "mailboxes": list(self.archive["mailboxes"]),
                          "restore": copy.deepcopy(self.archive["restore"])})
        if op == "archive.search":
            return self._search(data)
        mail = self._archived(data.get("messageId"))
        if mail is None:
            return _json({"error": "not_found"}, 404)
        if op == "archive.content":
            failure = mail.get("contentError")
            if failure:
                return _json({"error": failure.get("error", "failed")}, int(failure.get("status", 500)))
            if "content" in mail:
                return _json(copy.deepcopy(mail["content"]))
            return _json({"headers": [{"name": "Subject", "value": mail.get("subject", "")}],
                          "safeHtml": "", "text": mail.get("text", ""), "attachments": []})
        if op == "archive.restore":
            if not self.archive["restore"].get("allowed"):
                return _json({"error": "restore_not_allowed"}, 403)
            return _json({"ok": True})
        copies = self.unlocked.setdefault(str(mail["id"]), [])
        if op == "archive.unlock":
            attachments = (mail.get("content") or {}).get("attachments") or []
            index = data.get("attachmentIndex")
            if not isinstance(index, int) or not 0 <= index < len(attachments):
                return _json({"error": "not_found"}, 404)
            if data.get("password") != attachments[index].get("password"):
                return _json({"error": "wrong_password"}, 400)
            copies.append({"id": "u%d" % (len(copies) + 1), "attachmentIndex": index,
                           "filename": "lesbar-" + str(attachments[index].get("filename", "anhang.pdf"))})
            return _json({"ok": True})
        if op == "archive.unlocked":
            return _json({"items": copy.deepcopy(copies)})
        if op == "archive.unlockedDownload":
            found = next((c for c in copies if c["id"] == data.get("id")), None)
            if found is None:
                return _json({"error": "not_found"}, 404)
            return _json({"contentBase64": self.archive["readable"], "filename": found["filename"]})
        return None

    def _search(self, data):
        query = str(data.get("query") or "").lower()
        sender = str(data.get("fromContains") or "").lower()
        hits = []
        for mail in self.archive["mails"]:
            if query and query not in (str(mail.get("subject") or "") + " " + str(mail.get("text") or "")).lower():
                continue
            if data.get("mailbox") and mail.get("mailbox") != data["mailbox"]:
                continue
            if sender and sender not in str(mail.get("from_address") or "").lower():
                continue
            sent = str(mail.get("sent_at") or "")
            if data.get("dateFrom") and sent[:10] < data["dateFrom"]:
                continue
            if data.get("dateTo") and sent > data["dateTo"]:
                continue
            if data.get("hasAttachment") and not mail.get("attachments"):
                continue
            hits.append({k: copy.deepcopy(mail.get(k)) for k in ("id", "subject", "from_address", "sent_at",
                                                                   "mailbox", "attachments",
                                                                   "text_extraction_status")})
        try:
            start = int(data.get("cursor") or 0)
            limit = max(1, int(data.get("limit") or 50))
        except (TypeError, ValueError):
            return _json({"error": "bad_request"}, 400)
        page = hits[start:start + limit]
        more = start + limit < len(hits)
        return _json({"rows": page, "nextCursor": str(start + limit) if more else None,
                      "truncated": bool(self.archive.get("truncated")) and not more})

    def eml(self, body):
        try:
            message_id = json.loads(body.decode("utf-8"))["messageId"]
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            return _json({"error": "bad_request"}, 400)
        with self.lock:
            self.log.append({"op": "eml", "data": {"messageId": message_id}})
            restore = self.archive["restore"]
            if self.archive.get("access", True) is not True or not (restore.get("allowed") or
                                                                      restore.get("policyAllowed")):
                return _json({"error": "forbidden"}, 403)
            mail = self._archived(message_id)
            if mail is None:
                return _json({"error": "not_found"}, 404)
            headers = [["Content-Type", "message/rfc822"]]
            if mail.get("disposition"):
                # Sent as its UTF-8 bytes, as servers that put raw UTF-8 into
                # a header do (the HTTP layer writes header text as Latin-1).
                headers.append(["Content-Disposition", mail["disposition"].encode("utf-8").decode("latin-1")])
            raw = mail.get("eml") or "Subject: %s\r\n\r\n%s\r\n" % (mail.get("subject", ""), mail.get("text", ""))
            return 200, headers, raw.encode("utf-8")

    # --- secure files overview ---

    def _files_op(self, op, data):
        if op == "files.list":
            return _json(copy.deepcopy(self.overview))
        found = next((t for t in self.overview["transfers"] if t.get("id") == data.get("transferId")), None)
        if found is None:
            return _json({"error": "not_found"}, 404)
        found["revokedAt"] = _iso(_now())
        return _json({"ok": True})

    def upload_link(self, transfer_id, share_url, expires_at):
        """Lists a prepared upload link (no recipients) in the overview (caller holds the lock)."""
        self.overview["transfers"].insert(0, {"id": transfer_id, "subject": "", "names": [], "fileCount": 0,
                                              "bytes": 0, "recipients": [], "expiresAt": expires_at,
                                              "revokedAt": None, "shareUrl": share_url})

    # --- administration ---

    def _admin_op(self, op, data):
        if op in (self.admin.get("fail") or []):
            return _json({"error": "failed"}, 500)
        devices = self.admin["devices"]
        if op == "admin.state":
            return _json(copy.deepcopy(self.admin["state"]))
        if op == "admin.devices":
            return _json({"devices": copy.deepcopy(devices)})
        if op == "admin.policy":
            policy = self.admin["state"].setdefault("policy", {})
            policy.update(copy.deepcopy(data))
            return _json({"ok": True})
        device = next((d for d in devices if d.get("id") == data.get("deviceId")), None)
        if device is None:
            return _json({"error": "not_found"}, 404)
        if op == "admin.deviceApprove":
            device["status"] = "active"
            return _json({"ok": True})
        if op == "admin.deviceRevoke":
            devices.remove(device)
            return _json({"ok": True})
        return None

    # --- mailbox import and export ---

    def _import_job(self, job_id):
        return next((j for j in self.imports["jobs"] if j.get("id") == job_id), None)

    def _import_op(self, op, data):
        jobs = self.imports["jobs"]
        if op == "import.list":
            return _json({"jobs": copy.deepcopy(jobs), "microsoft": bool(self.imports.get("microsoft"))})
        if op == "import.imap":
            if data.get("password") == "falsch":
                return _json({"error": self.imports.get("imapError") or "imap_auth_failed"}, 400)
            jobs.insert(0, {"id": self._next("imp"), "status": "running", "fileName": "",
                            "sourceMailbox": str(data.get("user") or ""), "imapHost": str(data.get("host") or "")})
            return _json({"ok": True})
        if op == "import.microsoft":
            if not self.imports.get("microsoft"):
                return _json({"error": "not_connected"}, 409)
            jobs.insert(0, {"id": self._next("imp"), "status": "queued", "fileName": "", "sourceMailbox": "",
                            "imapHost": ""})
            return _json({"ok": True})
        if op == "import.pst":
            size = data.get("fileBytes")
            if not isinstance(size, int) or size < 0:
                return _json({"error": "bad_request"}, 400)
            if size > int(self.imports["maxFileBytes"]):
                return _json({"error": "file_too_large"}, 413)
            job_id = self._next("pst")
            part_bytes = int(self.imports["partBytes"])
            jobs.insert(0, {"id": job_id, "status": "uploading", "fileName": str(data.get("fileName") or ""),
                            "sourceMailbox": "", "imapHost": ""})
            self.uploads[job_id] = {"parts": {}, "fileName": str(data.get("fileName") or ""), "fileBytes": size}
            plan = {"id": job_id, "parts": max(1, -(-size // part_bytes)), "partBytes": part_bytes}
            if self.imports.get("plan") is not None:
                plan = dict(copy.deepcopy(self.imports["plan"]), id=job_id)
            return _json(plan)
        job = self._import_job(data.get("id"))
        if job is None:
            return _json({"error": "not_found"}, 404)
        if op == "import.pstDone":
            upload = self.uploads.get(job["id"])
            if upload is None:
                return _json({"error": "not_found"}, 404)
            joined = b"".join(upload["parts"][n] for n in sorted(upload["parts"]))
            upload["size"] = len(joined)
            upload["sha256"] = hashlib.sha256(joined).hexdigest()
            if len(joined) != upload["fileBytes"]:
                job["status"] = "failed"
                return _json({"error": "incomplete"}, 400)
            job["status"] = "running"
            return _json({"ok": True})
        if op == "import.cancel":
            job["status"] = "cancelled"
            return _json({"ok": True})
        return None

    def import_part(self, query, body):
        params = urllib.parse.parse_qs(query)
        job_id = (params.get("importJob") or [""])[0]
        try:
            part = int((params.get("part") or [""])[0])
        except ValueError:
            part = 0
        with self.lock:
            self.log.append({"op": "importPart", "data": {"importJob": job_id, "part": part, "size": len(body)}})
            upload = self.uploads.get(job_id)
            if upload is None or part < 1:
                return _json({"error": "not_found"}, 404)
            upload["parts"][part] = bytes(body)
            return _json({"ok": True})

    def _export_op(self, op, data):
        jobs = self.exports["jobs"]
        if op == "export.list":
            return _json({"jobs": copy.deepcopy(jobs)})
        if op == "export.create":
            if any(j.get("status") in ("queued", "running", "uploading", "syncing") for j in jobs):
                return _json({"error": "already_running"}, 409)
            jobs.insert(0, {"id": self._next("exp"), "format": str(data.get("format") or ""),
                            "created_at": _iso(_now()), "status": "running", "parts": 0})
            return _json({"ok": True})
        if op == "export.url":
            if self.exports.get("url") is not None:
                return _json(copy.deepcopy(self.exports["url"]))
            return _json({"url": "%s/export/%s/%s" % (self.base_url, data.get("id"), data.get("part"))})
        return None
