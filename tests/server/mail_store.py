"""The stand-in's mail store: mailboxes and mails seeded from .eml files,
answering the JMAP methods the page uses, raw blobs, the account list and the
mail settings. Off until a test seeds it; the stand-in then answers
/api/jmap from here instead of its empty default answer.

Seeding (POST /__stand_in/mail, JSON, every member optional):
  "fixtures": true | [file names]   the .eml files of fixtures/ named in
                                    fixtures/store.json (all, or those named)
  "generate": N                     N plain mails in the inbox, one a minute
                                    back from now ("Nachricht 1" newest)
  "generateDays": true              spreads the generated mails over days
                                    instead (one every 9 hours)
  "pinned": [index]                 generated mails (1 = newest) with "$pinned"
  "thread": N                       the first N generated mails form a thread
  "add": true, "prefix": text       adds to the store instead of replacing it;
                                    generated ids start with the prefix
A seed replaces the whole store unless it adds. Switches (POST /__stand_in/mail/switch):
  "unsupportedSort": true           every sort other than receivedAt
                                    descending answers "unsupportedSort"
  "failNext": N, "failMatch": text  the next N batches (whose request body
                                    holds the text, when given) answer 500
GET /__stand_in/mail/state gives {mailboxes, mails: {id: {mailboxIds,
keywords}}, settings} for tests to read back.

In fixtures the text "{{BASE}}" stands for the stand-in's own address, so a
remote image can point at GET /bild/<name>, answered with a small PNG and
logged like every request.
"""

import copy
import datetime
import email
import email.policy
import email.utils
import json
import os
import re
import threading

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

MAILBOXES = [
    ("inbox", "Inbox", "inbox", 1),
    ("drafts", "Drafts", "drafts", 2),
    ("sent", "Sent", "sent", 3),
    ("archive", "Archive", "archive", 4),
    ("junk", "Junk", "junk", 5),
    ("trash", "Trash", "trash", 6),
    ("projekte", "Projekte", None, 10),
    ("notizen", "Quelmar Team-Notizen", None, 11),
]

# A 1x1 PNG for the logged image path.
PIXEL = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
    "0000000d49444154789c63f8cfc0f01f0005000201e221bc330000000049454e44ae426082")


class JmapError(Exception):
    def __init__(self, kind, description=""):
        super().__init__(kind)
        self.kind = kind
        self.description = description


def _iso(when):
    return when.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _addresses(value):
    if not value:
        return None
    return [{"name": name or None, "email": addr} for name, addr in email.utils.getaddresses([str(value)])
            if addr]


def _ids(value):
    return re.findall(r"<([^>]+)>", str(value)) if value else None


class Mail:
    """One stored mail: its raw text and the JMAP view of it."""

    def __init__(self, mail_id, raw, mailbox, keywords, received):
        self.id = mail_id
        self.raw = raw
        self.blob_id = "blob-" + mail_id
        self.mailbox_ids = {mailbox: True}
        self.keywords = {k: True for k in keywords}
        self.received = received
        self.message = email.message_from_bytes(raw, policy=email.policy.default)
        self.parts = {}  # part id -> (part, leaf record)
        self.structure = self._walk(self.message, [0])
        self.thread_id = None

    def header_text(self, name):
        value = self.message.get(name)
        return None if value is None else str(value).strip()

    def _walk(self, part, counter):
        record = {"type": part.get_content_type(), "headers": []}
        if part.is_multipart():
            record["partId"] = None
            record["subParts"] = [self._walk(p, counter) for p in part.iter_parts()]
            return record
        counter[0] += 1
        part_id = str(counter[0])
        payload = part.get_payload(decode=True) or b""
        record.update({
            "partId": part_id,
            "blobId": "%s-%s" % (self.blob_id, part_id),
            "size": len(payload),
            "name": part.get_filename(),
            "cid": (part.get("Content-ID") or "").strip().strip("<>") or None,
            "disposition": part.get_content_disposition(),
            "charset": part.get_content_charset() if part.get_content_maintype() == "text" else None,
        })
        self.parts[part_id] = (part, record)
        return record

    def _leaves(self):
        html, text, attachments = [], [], []

        def visit(record, alternative_of=None):
            if record.get("subParts") is not None:
                kinds = [s["type"] for s in record["subParts"]]
                if record["type"] == "multipart/alternative":
                    for sub in record["subParts"]:
                        visit(sub, kinds)
                else:
                    for sub in record["subParts"]:
                        visit(sub)
                return
            inline_text = (record["type"] in ("text/plain", "text/html")
                           and record["disposition"] != "attachment")
            if not inline_text:
                attachments.append(record)
                return
            if alternative_of is None:
                text.append(record)
                html.append(record)
            elif record["type"] == "text/plain":
                text.append(record)
                if "text/html" not in alternative_of:
                    html.append(record)
            else:
                html.append(record)
                if "text/plain" not in alternative_of:
                    text.append(record)

        visit(self.structure)
        return html, text, attachments

    def part_text(self, part_id):
        part, _ = self.parts[part_id]
        try:
            return part.get_content()
        except (LookupError, ValueError):
            return (part.get_payload(decode=True) or b"").decode("latin-1")

    def part_bytes(self, part_id):
        part, _ = self.parts[part_id]
        return part.get_payload(decode=True) or b""

    def preview(self):
        _, text, _ = self._leaves()
        body = " ".join(self.part_text(r["partId"]) for r in text if r["type"] == "text/plain")
        if not body:
            html = " ".join(self.part_text(r["partId"]) for r in text)
            html = re.sub(r"(?is)<(style|script|head)\b.*?</\1\s*>", " ", html)
            body = re.sub(r"<[^>]*>", " ", html)
        return re.sub(r"\s+", " ", body).strip()[:256]

    def has_attachment(self):
        return any(r["disposition"] == "attachment" or r["name"] for r in self._leaves()[2])

    def get(self, properties, args):
        body_properties = args.get("bodyProperties") or [
            "partId", "blobId", "size", "name", "type", "charset", "disposition", "cid"]
        html, text, attachments = self._leaves()

        def part_view(record):
            out = {}
            for p in body_properties:
                if p == "subParts":
                    continue
                out[p] = record.get(p)
            if record.get("subParts") is not None:
                out["subParts"] = [part_view(s) for s in record["subParts"]]
            return out

        max_bytes = args.get("maxBodyValueBytes") or 0

        def value_of(record):
            value = self.part_text(record["partId"])
            truncated = False
            if max_bytes and len(value.encode("utf-8")) > max_bytes:
                value = value.encode("utf-8")[:max_bytes].decode("utf-8", "ignore")
                truncated = True
            return {"value": value, "isEncodingProblem": False, "isTruncated": truncated}

        out = {}
        for prop in properties:
            if prop == "id":
                out[prop] = self.id
            elif prop == "threadId":
                out[prop] = self.thread_id
            elif prop == "blobId":
                out[prop] = self.blob_id
            elif prop == "mailboxIds":
                out[prop] = dict(self.mailbox_ids)
            elif prop == "keywords":
                out[prop] = dict(self.keywords)
            elif prop == "size":
                out[prop] = len(self.raw)
            elif prop == "receivedAt":
                out[prop] = _iso(self.received)
            elif prop == "sentAt":
                date = self.message.get("Date")
                out[prop] = _iso(email.utils.parsedate_to_datetime(str(date))) if date else None
            elif prop in ("from", "to", "cc", "bcc", "replyTo", "sender"):
                name = {"replyTo": "Reply-To"}.get(prop, prop)
                out[prop] = _addresses(self.message.get(name))
            elif prop == "subject":
                out[prop] = self.header_text("Subject")
            elif prop in ("messageId", "inReplyTo", "references"):
                name = {"messageId": "Message-ID", "inReplyTo": "In-Reply-To"}.get(prop, "References")
                out[prop] = _ids(self.message.get(name))
            elif prop == "preview":
                out[prop] = self.preview()
            elif prop == "hasAttachment":
                out[prop] = self.has_attachment()
            elif prop == "bodyStructure":
                out[prop] = part_view(self.structure)
            elif prop == "htmlBody":
                out[prop] = [part_view(r) for r in html]
            elif prop == "textBody":
                out[prop] = [part_view(r) for r in text]
            elif prop == "attachments":
                out[prop] = [part_view(r) for r in attachments]
            elif prop == "bodyValues":
                wanted = []
                if args.get("fetchHTMLBodyValues"):
                    wanted += html
                if args.get("fetchTextBodyValues"):
                    wanted += text
                out[prop] = {r["partId"]: value_of(r) for r in wanted}
            elif prop.startswith("header:"):
                out[prop] = self._header_property(prop)
            else:
                out[prop] = None
        return out

    def _header_property(self, prop):
        pieces = prop.split(":")
        name = pieces[1]
        form = pieces[2] if len(pieces) > 2 else "Raw"
        raw_value = None
        for key, value in self.message.raw_items():
            if key.lower() == name.lower():
                raw_value = value
                break
        if raw_value is None:
            return None
        if form == "Raw":
            return " " + raw_value.strip() if not raw_value.startswith(" ") else raw_value
        if form == "asText":
            return str(self.message.get(name)).strip()
        if form == "asURLs":
            return re.findall(r"<([^>]+)>", raw_value)
        if form == "asAddresses":
            return _addresses(raw_value)
        return raw_value


def _resolve_pointer(value, path):
    """A JMAP result reference path ("/ids", "/list/*/threadId") on a result."""
    parts = [p for p in path.split("/") if p != ""]

    def walk(node, rest):
        if not rest:
            return node
        head, tail = rest[0], rest[1:]
        if head == "*":
            if not isinstance(node, list):
                raise JmapError("invalidResultReference")
            out = []
            for item in node:
                got = walk(item, tail)
                out.extend(got if isinstance(got, list) else [got])
            return out
        if isinstance(node, dict) and head in node:
            return walk(node[head], tail)
        if isinstance(node, list) and head.isdigit() and int(head) < len(node):
            return walk(node[int(head)], tail)
        raise JmapError("invalidResultReference")

    return walk(value, parts)


class MailStore:
    """Mailboxes, mails, threads, identity, quota, accounts and settings."""

    def __init__(self):
        self.lock = threading.Lock()
        self.active = False
        self.base_url = ""
        self.unsupported_sort = False
        self.fail_next = 0
        self.fail_match = None
        self._clear()

    def _clear(self):
        self.mailboxes = [{"id": i, "name": n, "role": r, "parentId": None, "sortOrder": o}
                          for i, n, r, o in MAILBOXES]
        self.mails = {}
        self.order = 0
        self.settings = {"vacation": {"enabled": False}, "rules": [], "adminForward": {}}
        self.accounts = {"accounts": [], "sendOnBehalfOf": []}

    # --- seeding ---------------------------------------------------------

    def off(self):
        with self.lock:
            self.active = False
            self._clear()

    def seed(self, config, base_url):
        with self.lock:
            if not (config.get("add") and self.active):
                self._clear()
                self.unsupported_sort = False
                self.fail_next = 0
                self.fail_match = None
            self.active = True
            self.base_url = base_url
            prefix = str(config.get("prefix", "g"))
            now = datetime.datetime.now(datetime.timezone.utc)
            fixtures = config.get("fixtures")
            if fixtures:
                with open(os.path.join(FIXTURES, "store.json"), encoding="utf-8") as f:
                    listed = json.load(f)["mails"]
                for entry in listed:
                    if fixtures is not True and entry["file"] not in fixtures:
                        continue
                    with open(os.path.join(FIXTURES, entry["file"]), "rb") as f:
                        raw = f.read().replace(b"{{BASE}}", base_url.encode())
                    when = now - datetime.timedelta(minutes=entry.get("minutesAgo", 0))
                    self._add(raw, entry.get("mailbox", "inbox"), entry.get("keywords", []), when,
                              entry.get("id"))
            count = int(config.get("generate", 0))
            step = datetime.timedelta(hours=9) if config.get("generateDays") else datetime.timedelta(minutes=1)
            pinned = set(config.get("pinned", []))
            thread = int(config.get("thread", 0))
            for n in range(1, count + 1):
                headers = [
                    "From: Absender %d <absender%d@example.org>" % (n % 17, n % 17),
                    "To: anna@example.org",
                    "Subject: Nachricht %s%d" % ("" if prefix == "g" else prefix + " ", n),
                    "Date: %s" % email.utils.format_datetime(now - step * n),
                    "Message-ID: <gen-%s%d@example.org>" % (prefix, n),
                ]
                if 1 < n <= thread:
                    headers.append("In-Reply-To: <gen-%s1@example.org>" % prefix)
                    headers.append("References: <gen-%s1@example.org>" % prefix)
                raw = ("\r\n".join(headers) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                       "Inhalt der Nachricht %d.\r\n" % n).encode()
                keywords = ["$pinned"] if n in pinned else []
                self._add(raw, "inbox", keywords, now - step * n, "%s%d" % (prefix, n))
            self._thread_all()
            return {"ok": True, "mails": len(self.mails)}

    def _add(self, raw, mailbox, keywords, received, mail_id=None):
        self.order += 1
        mail_id = mail_id or "m%d" % self.order
        self.mails[mail_id] = Mail(mail_id, raw, mailbox, keywords, received)

    def _thread_all(self):
        by_message_id = {}
        for mail in self.mails.values():
            for mid in _ids(mail.message.get("Message-ID")) or []:
                by_message_id[mid] = mail
        for mail in sorted(self.mails.values(), key=lambda m: m.received):
            parent = None
            for ref in (_ids(mail.message.get("References")) or []) + (_ids(mail.message.get("In-Reply-To")) or []):
                if ref in by_message_id and by_message_id[ref] is not mail:
                    parent = by_message_id[ref]
                    break
            mail.thread_id = parent.thread_id if parent is not None and parent.thread_id else "t-" + mail.id

    def switch(self, config):
        with self.lock:
            if "unsupportedSort" in config:
                self.unsupported_sort = bool(config["unsupportedSort"])
            if "failNext" in config:
                self.fail_next = int(config["failNext"])
                self.fail_match = config.get("failMatch")
            return {"ok": True}

    def state(self):
        with self.lock:
            return {
                "mailboxes": copy.deepcopy(self.mailboxes),
                "mails": {m.id: {"mailboxIds": m.mailbox_ids, "keywords": m.keywords} for m in self.mails.values()},
                "settings": copy.deepcopy(self.settings),
            }

    # --- HTTP ------------------------------------------------------------

    def answer(self, method, path, body):
        """(status, headers, body) for a request the store serves, or None."""
        if not self.active:
            return None
        if method == "POST" and path == "/api/jmap":
            return self._jmap(body)
        if method == "GET" and path == "/api/accounts":
            with self.lock:
                return _json(self.accounts)
        if path == "/api/mail-settings" and method in ("GET", "PUT"):
            with self.lock:
                if method == "PUT":
                    try:
                        patch = json.loads(body.decode("utf-8"))
                    except (ValueError, UnicodeDecodeError):
                        return _json({"error": "bad_request"}, 400)
                    if not isinstance(patch, dict):
                        return _json({"error": "bad_request"}, 400)
                    self.settings.update(patch)
                return _json(self.settings)
        if method == "GET" and path.startswith("/api/blob/"):
            return self._blob(path[len("/api/blob/"):])
        if method == "GET" and path.startswith("/bild/"):
            return 200, [["Content-Type", "image/png"], ["Cache-Control", "no-store"]], PIXEL
        return None

    def _blob(self, blob_id):
        blob_id = blob_id.split("/", 1)[0]
        with self.lock:
            for mail in self.mails.values():
                if blob_id == mail.blob_id:
                    return 200, [["Content-Type", "message/rfc822"]], mail.raw
                if blob_id.startswith(mail.blob_id + "-"):
                    part_id = blob_id[len(mail.blob_id) + 1:]
                    if part_id in mail.parts:
                        return (200, [["Content-Type", mail.parts[part_id][1]["type"]]],
                                mail.part_bytes(part_id))
        return _json({"error": "not_found"}, 404)

    def _jmap(self, body):
        try:
            request = json.loads(body.decode("utf-8"))
            calls = request["calls"]
            account = request.get("accountId") or "a1"
        except (ValueError, KeyError, TypeError, UnicodeDecodeError, AttributeError):
            return _json({"error": "bad_request"}, 400)
        with self.lock:
            if self.fail_next > 0 and (not self.fail_match or self.fail_match in body.decode("utf-8", "replace")):
                self.fail_next -= 1
                return _json({"error": "failed"}, 500)
            results = {}
            responses = []
            for call in calls:
                try:
                    name, args, call_id = call
                    args = self._resolve(dict(args or {}), results)
                    result = self._method(name, args)
                    result["accountId"] = account
                    results[call_id] = (name, result)
                    responses.append([name, result, call_id])
                except JmapError as e:
                    responses.append(["error", {"type": e.kind, "description": e.description}, call_id])
                except (ValueError, TypeError, KeyError, AttributeError) as e:
                    responses.append(["error", {"type": "invalidArguments", "description": str(e)}, call[2]
                                      if isinstance(call, list) and len(call) == 3 else ""])
            return _json({"methodResponses": responses})

    @staticmethod
    def _resolve(args, results):
        for key in [k for k in args if k.startswith("#")]:
            ref = args.pop(key)
            found = results.get(ref.get("resultOf"))
            if found is None or found[0] != ref.get("name"):
                raise JmapError("invalidResultReference")
            args[key[1:]] = _resolve_pointer(found[1], ref.get("path", ""))
        return args

    def _method(self, name, args):
        handler = {
            "Mailbox/get": self._mailbox_get,
            "Mailbox/query": self._mailbox_query,
            "Mailbox/set": self._mailbox_set,
            "Email/query": self._email_query,
            "Email/get": self._email_get,
            "Email/set": self._email_set,
            "Thread/get": self._thread_get,
            "Identity/get": lambda a: {"list": [{"id": "id1", "name": "Anna Berg", "email": "anna@example.org"}],
                                       "notFound": []},
            "Quota/get": self._quota_get,
        }.get(name)
        if handler is None:
            raise JmapError("unknownMethod", name)
        return handler(args)

    def _counts(self, box_id):
        inside = [m for m in self.mails.values() if box_id in m.mailbox_ids]
        return len(inside), sum(1 for m in inside if "$seen" not in m.keywords)

    def _mailbox_get(self, args):
        ids = args.get("ids")
        properties = args.get("properties")
        out = []
        for box in self.mailboxes:
            if ids is not None and box["id"] not in ids:
                continue
            total, unread = self._counts(box["id"])
            full = dict(box, totalEmails=total, unreadEmails=unread)
            out.append({k: full.get(k) for k in (properties or full.keys())} | {"id": box["id"]})
        known = {b["id"] for b in self.mailboxes}
        return {"state": "s1", "list": out, "notFound": [i for i in (ids or []) if i not in known]}

    def _mailbox_query(self, args):
        role = (args.get("filter") or {}).get("role")
        return {"ids": [b["id"] for b in self.mailboxes if role is None or b["role"] == role],
                "position": 0, "queryState": "q1"}

    def _mailbox_set(self, args):
        created, updated, destroyed, not_destroyed = {}, {}, [], {}
        for key, value in (args.get("create") or {}).items():
            box_id = "mb%d" % (len(self.mailboxes) + 1)
            self.mailboxes.append({"id": box_id, "name": value.get("name", ""), "role": value.get("role"),
                                   "parentId": value.get("parentId"), "sortOrder": 20})
            created[key] = {"id": box_id}
        for box_id, patch in (args.get("update") or {}).items():
            for box in self.mailboxes:
                if box["id"] == box_id:
                    box.update({k: v for k, v in patch.items() if k in ("name", "parentId", "sortOrder")})
                    updated[box_id] = None
        for box_id in args.get("destroy") or []:
            inside = [m for m in self.mails.values() if box_id in m.mailbox_ids]
            if inside and not args.get("onDestroyRemoveEmails"):
                not_destroyed[box_id] = {"type": "mailboxHasEmail"}
                continue
            for mail in inside:
                del mail.mailbox_ids[box_id]
                if not mail.mailbox_ids:
                    del self.mails[mail.id]
            self.mailboxes = [b for b in self.mailboxes if b["id"] != box_id]
            destroyed.append(box_id)
        return {"created": created, "updated": updated, "destroyed": destroyed, "notDestroyed": not_destroyed}

    @staticmethod
    def _matches(mail, condition):
        if "operator" in condition:
            results = [MailStore._matches(mail, c) for c in condition.get("conditions", [])]
            return {"AND": all(results), "OR": any(results), "NOT": not any(results)}[condition["operator"]]
        if "inMailbox" in condition and condition["inMailbox"] not in mail.mailbox_ids:
            return False
        if "hasKeyword" in condition and condition["hasKeyword"] not in mail.keywords:
            return False
        if "notKeyword" in condition and condition["notKeyword"] in mail.keywords:
            return False
        if condition.get("hasAttachment") is not None and mail.has_attachment() != condition["hasAttachment"]:
            return False
        if "text" in condition:
            needle = condition["text"].lower()
            hay = " ".join(str(x) for x in (mail.header_text("Subject"), mail.header_text("From"),
                                             mail.preview())).lower()
            if needle not in hay:
                return False
        return True

    def _email_query(self, args):
        sort = args.get("sort") or [{"property": "receivedAt", "isAscending": False}]
        plain_newest = (len(sort) == 1 and sort[0].get("property") == "receivedAt"
                        and not sort[0].get("isAscending", True))
        if self.unsupported_sort and not plain_newest:
            raise JmapError("unsupportedSort", "sort not supported")
        found = [m for m in self.mails.values() if self._matches(m, args.get("filter") or {})]
        for comparator in reversed(sort):
            prop = comparator.get("property")
            key = {
                "receivedAt": lambda m: m.received,
                "size": lambda m: len(m.raw),
                "subject": lambda m: (m.header_text("Subject") or "").lower(),
                "from": lambda m: ((_addresses(m.message.get("From")) or [{}])[0].get("email") or "").lower(),
                "hasKeyword": lambda m, k=comparator.get("keyword"): k in m.keywords,
            }.get(prop)
            if key is None:
                raise JmapError("unsupportedSort", prop or "")
            found.sort(key=key, reverse=not comparator.get("isAscending", True))
        if args.get("collapseThreads"):
            seen, collapsed = set(), []
            for mail in found:
                if mail.thread_id not in seen:
                    seen.add(mail.thread_id)
                    collapsed.append(mail)
            found = collapsed
        position = max(0, int(args.get("position", 0)))
        limit = args.get("limit")
        page = found[position:position + int(limit)] if limit is not None else found[position:]
        result = {"ids": [m.id for m in page], "position": position, "queryState": "q1",
                  "canCalculateChanges": False}
        if args.get("calculateTotal"):
            result["total"] = len(found)
        return result

    def _email_get(self, args):
        ids = args.get("ids")
        if ids is None:
            ids = list(self.mails)
        properties = args.get("properties") or ["id", "threadId", "mailboxIds", "keywords", "from", "to",
                                                "subject", "receivedAt", "size", "preview"]
        out, missing = [], []
        for mail_id in ids:
            mail = self.mails.get(mail_id)
            if mail is None:
                missing.append(mail_id)
            else:
                out.append(mail.get(properties, args))
        return {"state": "s1", "list": out, "notFound": missing}

    def _email_set(self, args):
        updated, not_updated, destroyed = {}, {}, []
        for mail_id, patch in (args.get("update") or {}).items():
            mail = self.mails.get(mail_id)
            if mail is None:
                not_updated[mail_id] = {"type": "notFound"}
                continue
            for key, value in patch.items():
                if key == "keywords":
                    mail.keywords = {k: True for k, v in value.items() if v}
                elif key == "mailboxIds":
                    mail.mailbox_ids = {k: True for k, v in value.items() if v}
                elif key.startswith("keywords/"):
                    word = key[len("keywords/"):]
                    mail.keywords.pop(word, None) if not value else mail.keywords.__setitem__(word, True)
                elif key.startswith("mailboxIds/"):
                    box = key[len("mailboxIds/"):]
                    mail.mailbox_ids.pop(box, None) if not value else mail.mailbox_ids.__setitem__(box, True)
            updated[mail_id] = None
        for mail_id in args.get("destroy") or []:
            if self.mails.pop(mail_id, None) is not None:
                destroyed.append(mail_id)
        return {"updated": updated, "notUpdated": not_updated, "destroyed": destroyed}

    def _thread_get(self, args):
        out = []
        for thread_id in args.get("ids") or []:
            members = sorted((m for m in self.mails.values() if m.thread_id == thread_id), key=lambda m: m.received)
            if members:
                out.append({"id": thread_id, "emailIds": [m.id for m in members]})
        return {"state": "s1", "list": out, "notFound": []}

    def _quota_get(self, _args):
        used = sum(len(m.raw) for m in self.mails.values())
        return {"state": "s1", "list": [{"id": "qa", "resourceType": "octets", "scope": "account",
                                         "used": used, "hardLimit": 1073741824}], "notFound": []}


def _json(value, status=200):
    return status, [["Content-Type", "application/json"]], json.dumps(value, separators=(",", ":")).encode()
