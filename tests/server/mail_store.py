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
  "messages": [{raw_b64, id, mailbox, keywords, minutesAgo}]
                                    raw mails (base64) as delivered to the
                                    account (mailbox "inbox" unless named)
  "add": true, "prefix": text       adds to the store instead of replacing it;
                                    generated ids start with the prefix
  "accounts": [{id, name, label}]   the list GET /api/accounts answers
  "identity": {id, name, email}     the one identity Identity/get answers
                                    (Identity/set changes its name and its
                                    htmlSignature and textSignature; the
                                    state's "identity" member shows it)
  "disclaimerFields": [{id, label, required, description, value}],
  "companyTemplate": template       the company signature `disclaimer.templates`
                                    hands out (default COMPANY_TEMPLATE; a
                                    switch may change it)
  "disclaimerEditable": bool        the user's fields of the company
                                    signature (`disclaimer.fields`; editable
                                    unless false); `disclaimer.saveFields`
                                    {values: [{id, value}]} sets the values
                                    of known ids; `disclaimer.pref` requests
                                    are kept under "disclaimerPrefs" of the
                                    state, the fields under "disclaimerFields"
  "account": id                     seeds that other account's store instead
                                    (its own mailboxes and mails, answered for
                                    batches whose "accountId" is the id)
  "without": [mailbox id]           leaves these of the standard mailboxes out
                                    (say "notizen", the team notes' mailbox)
  "mails": [{id, mailbox, keywords, from: [name, email], subject, text,
             headers: {name: value}, minutesAgo}]
                                    mails written from these fields (To is the
                                    identity; further headers as given, e.g.
                                    X-Quelmar-Vote)
  "tasks": [task], "taskQueryCap": N, "taskRefusals": N
                                    JSCalendar tasks in the default calendar
                                    (calendar_store.py), the page size of an
                                    unfiltered CalendarEvent/query, and how
                                    many next task updates are refused
                                    ("overQuota")
A seed replaces the whole store (with the other accounts' stores) unless it adds. Switches (POST /__stand_in/mail/switch):
  "unsupportedSort": true           every sort other than receivedAt
                                    descending answers "unsupportedSort"
  "failNext": N, "failMatch": text  the next N batches (whose request body
                                    holds the text, when given) answer 500
  "maxDelayedSend": N               GET /api/session/delayed-send answers
                                    {"maxDelayedSend": N} (default 300)
  "refuseDomain": text              recipients of this domain are refused at
                                    delivery with "550 5.7.133 ..." (default
                                    "abgewiesen.example.org")
  "failUploads": N, "uploadStatus": S  the next N uploads answer S (500)
  "signatures404": true             signatures.get/set answer 404 (a server
                                    without the signature service)
  "releaseHeld": true               every held submission is released now
  "check": {...}                    the mail check's answers (below), merged
                                    into those in force; a seed may carry the
                                    same member
GET /__stand_in/mail/state gives {mailboxes, mails: {id: {mailboxIds,
keywords, headers}}, settings, submissions, signatures, uploads, others: {account
id: {mailboxes, mails}}} for tests to read back.

Mailbox/query filters by role and by exact name; Mailbox/set create keeps
isSubscribed (seeded mailboxes are subscribed), which Mailbox/get gives back.

Email/parse reads uploaded blobs (and stored mails) as mails whose parts are
blobs too; Email/import stores an uploaded blob as a mail in the given
mailbox with the given keywords (its creation id, as "#<id>", names the mail
in a later EmailSubmission/set of the batch).

Sending: Email/set create builds a real message from the JMAP Email (its
attachments must name uploaded blobs or parts of stored mails, else
"blobNotFound"); the created mail's parts get blob ids of their own, as a
server's copies do. EmailSubmission/set create with an envelope whose mailFrom
parameters hold HOLDFOR (seconds) or HOLDUNTIL (UTC time) stays "pending"
until that time, and can be cancelled meanwhile (update undoStatus
"canceled"); without a hold it is "final" at once. onSuccessUpdateEmail and
onSuccessDestroyEmail apply to the submitted mail; a released mail to the
identity's own address arrives in the inbox, unread. EmailSubmission/get gives
deliveryStatus per recipient ("queued" while held, then "yes", or "no" with
the refusal for the refused domain); EmailSubmission/query filters by
undoStatus.

Other answers while seeded: POST /api/upload (kept, "B" + SHA-256 hex),
GET /api/session/delayed-send, and the workspace operations recall,
signatures.get/set, disclaimer.templates/fields/saveFields. The calendar
methods (Calendar/get, CalendarEvent/parse, /set, /query, /get) and POST
/api/availability are answered by calendar_store.py, seeded by the member
"calendar" (events, calendars, rooms that join the directory, busy times; see
there); the state's "calendar" member holds its events, changes and
availability requests. The address books (AddressBook/get, ContactCard/query, /get, /set)
and GET /api/directory are answered by contacts_store.py, seeded from the
"contacts" member of a seed and switched by that of a switch; the state's
"contacts" member holds its cards and changes.

The mail check's workspace operations (own account), answered from the
"check" member of a seed or switch:
  "analyses": {messageId: answer}   `analyse` answers; any other Message-ID
                                    {"known": false}
  "recipientCheck": answer          `bl.recipientCheck` (default enabled, no
                                    warnings)
  "recipientCheckDelayMs": N        it answers N ms late
  "recipientCheckSilent": true      it does not answer at all: the request
                                    waits until the store is switched or
                                    reset (at most 60 s), then gets 504
  "senderResult": text              `result` of `bl.sender` trust and block
                                    (default "success"; the sender joins the
                                    list that "lists" answers)
  "report": answer                  `report` (default {"ok": true})
  "held": [item]                    the `quarantine` list; "preview" answers
                                    {"type":"preview","url": BASE + "/vorschau/
                                    <messageId>"}, release and release_trust
                                    "released" (the item goes), request
                                    "requested" (marked), delete "deleted"
  "heldAnswers": {op: answer}       replaces the answer of that op
  "archive": {messageId: [copy]}    `archive.status` copies ({id, retainUntil})
  "archiveNow": answer              `archive.now` (default {"ok": true}, and the
                                    mail gets a copy); {"error": code,
                                    "status": N} answers that failure
Every such request is kept in order as {op, data} under "checks" of the state.

Protected delivery's workspace operations (own account), answered from the
"secure" member of a seed or switch (merged into those in force):
  "policy": answer                  `sp.policy` (default: all four methods,
                                    both PDF modes with a 12-character rule,
                                    no confirmation of unencrypted mail)
  "preview": {address: {status, method}}  `sealpost.preview` per recipient
                                    (lower-cased); others {"status": "plain"}
  "certificate": {subject, validTo} | null  the user's certificate as
                                    `sealpost.status` gives it (default null)
  "capabilities": answer            `sp.check` (default: S/MIME with
                                    can_sign, and can_encrypt for the
                                    addresses previewed as encrypted by smime)
  "portal": {messageId: state}      `portal.state` {portal, expiresAt,
                                    openedAt, revoked}; others {"portal":
                                    false}; `portal.revoke` sets revoked
  "fail": [op]                      those ops answer 500 {"error": "failed"}
`sp.prepare` answers {"ok": true}. Every such request is kept in order as
{op, data} under "secure" of the state.

Big files and file requests (own account), answered from the "files" member
of a seed or switch (merged into those in force):
  "config": answer                  `files.config` (default: a rule that may
                                    send, up to 30 days, no password needed)
  "partSize": N                     files above N bytes (default 5 MiB) are
                                    prepared as multipart with parts of N bytes
  "failParts": N, "partStatus": S   the next N PUTs of /api/files/part answer
                                    S (503)
  "templates": [{id, name}]         `files.requestTemplates` (one by default)
  "shareUrl": address               the share link every prepare answers
                                    (default one of the stand-in per transfer)
  "requestAnswer": answer           `files.request` (default: a single link for
                                    one recipient, else an invitation each)
POST /api/files/prepare answers {transferId (36 characters), shareUrl,
expiresAt, files}; PUT /api/files/part takes ?token= (single) or ?transfer=
&file=&part= (multipart) and answers {"etag"}. `files.attach` checks the
parts' etags; `files.commit` and `files.abort` change the transfer's state.
The state's "files" member has "log" ({op, data} of every workspace call and
{op: "prepare" | "part", ...} of the REST calls, in order) and "transfers"
{id: {state ("prepared", "attached", "committed", "aborted"), name, size,
received (bytes), recipients}}.

The company's archive, the secure files overview, the administration state
and mailbox import and export jobs: see company_store.py (seed and switch
members "archive", "overview", "admin", "imports", "exports"; state member
"company").

The account's own settings (sign-in security, devices and their set-up data,
the free/busy link, the refusals of a mail settings change): see
account_settings.py (seed and switch member "accountSettings"; state member
"accountSettings").

Mail from outside: every mail that arrives in the store (seeded fixtures,
written, generated and raw mails, delivered submissions) whose From domain
differs from the identity's domain loses its "X-Quelmar-*" header fields, as
the real server drops them at its edge: the security marks and scan results
those fields carry are the server's own word and cannot come from a sender.
Mail from the own domain keeps them, so fixtures can carry the marks the
server would have written.

In fixtures the text "{{BASE}}" stands for the stand-in's own address, so a
remote image can point at GET /bild/<name>, answered with a small PNG and
logged like every request.
"""

import base64
import copy
import datetime
import email
import email.message
import email.policy
import email.utils
import hashlib
import json
import os
import re
import threading
import time
import urllib.parse
import uuid

from calendar_store import Calendars
from account_settings import AccountSettings, mail_settings_refusal
from company_store import Company
from contacts_store import Contacts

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

DEFAULT_MAX_DELAYED_SEND = 300
DEFAULT_REFUSED_DOMAIN = "abgewiesen.example.org"
REFUSAL = "550 5.7.133 RESOLVER.RST.SenderNotAuthenticatedForGroup; Absender nicht zugelassen"
COMPANY_TEMPLATE = {
    "id": "0f8e2a6c-1b3d-4c5e-8f70-9a1b2c3d4e5f",
    "name": "Firmensignatur",
    "html": '<p>Quelmar Beispiel GmbH</p><img src="logo.png" onerror="alert(1)"><script>alert(2)</script>',
    "inlineImages": [{"src": "logo.png", "contentType": "image/png",
                      "base64": "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=="}],
}

# The mail check's workspace operations and their answers before a test sets them.
CHECK_OPS = ("analyse", "bl.sender", "bl.recipientCheck", "report", "quarantine", "archive.status", "archive.now")
CHECK_DEFAULTS = {"recipientCheck": {"enabled": True, "action": "warn", "warnings": []}}

# Protected delivery's workspace operations and their answers before a test sets them.
FILE_OPS = ("files.config", "files.attach", "files.commit", "files.abort", "files.requestTemplates", "files.request")
FILES_DEFAULTS = {
    "config": {
        "maxFileSizeBytes": 10 * 1024 ** 3, "defaultRetentionDays": 14, "defaultReplyEnabled": True,
        "autoSwitch": {"enabled": False, "thresholdBytes": 0},
        "rule": {"canSend": True, "requireZeroKnowledge": False, "retentionMaxMinutes": 43200,
                 "allowForeverRetention": False, "requirePassword": False,
                 "passwordPolicy": {"minLength": 12, "requireUpper": True, "requireLower": True,
                                    "requireNumber": True, "requireSpecial": False},
                 "allowPasswordDeliveryMail": True, "maxDownloadsDefault": None, "maxDownloadsMax": 100,
                 "replyEnabledDefault": False, "maxFileSizeBytes": 10 * 1024 ** 3},
    },
    "partSize": 5 * 1024 * 1024,
    "failParts": 0,
    "partStatus": 503,
    "templates": [{"id": "tpl-steuer", "name": "Steuerunterlagen"}],
    "requestAnswer": None,
}

SECURE_OPS = ("sp.policy", "sp.check", "sp.prepare", "sealpost.preview", "sealpost.status", "portal.state",
              "portal.revoke")
SECURE_DEFAULTS = {
    "policy": {
        "methods": {
            "smime": {}, "pgp": {}, "portal": {},
            "pdf_password": {"self_service": True, "preshared": True, "email_delivery": True,
                             "password_policy": {"min_length": 12, "require_uppercase": True,
                                                 "require_lowercase": True, "require_numbers": True,
                                                 "require_special": False}},
        },
        "sign_rule": "", "confirm_unencrypted_send": False, "confirm_rules": [],
    },
    "preview": {}, "capabilities": None, "portal": {}, "certificate": None, "fail": [],
}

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
        self.check_wake = threading.Event()
        self._clear()

    def _clear(self):
        self.mailboxes = [{"id": i, "name": n, "role": r, "parentId": None, "sortOrder": o, "isSubscribed": True}
                          for i, n, r, o in MAILBOXES]
        self.box_serial = len(self.mailboxes)  # new ids never meet one in use, even after a delete
        self.mails = {}
        self.order = 0
        self.settings = {"vacation": {"enabled": False}, "rules": [], "adminForward": {}}
        self.accounts = {"accounts": [], "sendOnBehalfOf": []}
        self.others = {}           # account id -> MailStore of another account
        self.identity = {"id": "id1", "name": "Anna Berg", "email": "anna@example.org"}
        self.uploads = {}          # blob id -> (type, bytes)
        self.parsed = {}           # blob id -> the mail Email/parse read from it
        self.submissions = {}      # id -> record, in creation order
        self.signatures = None
        self.disclaimer_fields = []
        self.disclaimer_editable = True
        self.disclaimer_prefs = []
        self.company_template = copy.deepcopy(COMPANY_TEMPLATE)
        self.recalls = []
        self.created_refs = {}     # creation id -> id, within one batch
        self.max_delayed_send = DEFAULT_MAX_DELAYED_SEND
        self.refuse_domain = DEFAULT_REFUSED_DOMAIN
        self.fail_uploads = 0
        self.upload_status = 500
        self.signatures_404 = False
        self.check = dict(CHECK_DEFAULTS)
        self.checks = []
        self.secure = copy.deepcopy(SECURE_DEFAULTS)
        self.secure_requests = []
        self.files = copy.deepcopy(FILES_DEFAULTS)
        self.file_log = []
        self.transfers = {}
        self.senders = {"trusted": [], "blocked": []}
        self._wake_checks()
        self.calendars = Calendars()
        self.contacts = Contacts()
        self.company = Company(self.lock)
        self.account_settings = AccountSettings()

    # --- seeding ---------------------------------------------------------

    def off(self):
        with self.lock:
            self.active = False
            self._clear()

    def seed(self, config, base_url):
        other = config.get("account")
        if other:
            with self.lock:
                self.active = True
                self.base_url = base_url
                store = self.others.setdefault(str(other), MailStore())
            return store.seed({k: v for k, v in config.items() if k != "account"}, base_url)
        with self.lock:
            if not (config.get("add") and self.active):
                self._clear()
                self.unsupported_sort = False
                self.fail_next = 0
                self.fail_match = None
            self.active = True
            self.base_url = base_url
            if isinstance(config.get("check"), dict):
                self.check.update(copy.deepcopy(config["check"]))
            if isinstance(config.get("secure"), dict):
                self.secure.update(copy.deepcopy(config["secure"]))
            if isinstance(config.get("files"), dict):
                self.files.update(copy.deepcopy(config["files"]))
            self.company.configure(config, base_url)
            self.account_settings.configure(config, base_url)
            if "accounts" in config:
                self.accounts["accounts"] = list(config["accounts"])
            if "identity" in config:
                self.identity = dict(config["identity"])
            if isinstance(config.get("disclaimerFields"), list):
                self.disclaimer_fields = copy.deepcopy(config["disclaimerFields"])
            if "disclaimerEditable" in config:
                self.disclaimer_editable = bool(config["disclaimerEditable"])
            if isinstance(config.get("companyTemplate"), dict):
                self.company_template = copy.deepcopy(config["companyTemplate"])
            if isinstance(config.get("contacts"), dict):
                self.contacts.seed(config["contacts"])
            if "tasks" in config:
                self.calendars.seed_tasks(config["tasks"], config.get("taskQueryCap"), config.get("taskRefusals"))
            if isinstance(config.get("calendar"), dict):
                self.calendars.seed(config["calendar"])
            left_out = set(config.get("without") or [])
            self.mailboxes = [b for b in self.mailboxes if b["id"] not in left_out]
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
                    self._add(self._arrived(raw), entry.get("mailbox", "inbox"), entry.get("keywords", []), when,
                              entry.get("id"))
            for entry in config.get("mails") or []:
                self._add(self._arrived(self._written(entry)), entry.get("mailbox", "inbox"), entry.get("keywords", []),
                          now - datetime.timedelta(minutes=entry.get("minutesAgo", 0)), entry.get("id"))
            for entry in config.get("messages", []):
                when = now - datetime.timedelta(minutes=entry.get("minutesAgo", 0))
                self._add(self._arrived(base64.b64decode(entry["raw_b64"])), entry.get("mailbox", "inbox"),
                          entry.get("keywords", []), when, entry.get("id"))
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
                self._add(self._arrived(raw), "inbox", keywords, now - step * n, "%s%d" % (prefix, n))
            self._thread_all()
            return {"ok": True, "mails": len(self.mails)}

    def _written(self, entry):
        """A seeded mail made from plain fields."""
        message = email.message.EmailMessage()
        message["From"] = email.utils.formataddr(tuple(entry.get("from") or ("Clara Vogt", "clara@example.org")))
        message["To"] = email.utils.formataddr((self.identity.get("name") or "", self.identity["email"]))
        message["Subject"] = entry.get("subject", "")
        message["Date"] = email.utils.format_datetime(datetime.datetime.now(datetime.timezone.utc))
        message["Message-ID"] = "<%s@seed.example>" % entry.get("id", "seed")
        for name, value in (entry.get("headers") or {}).items():
            message[name] = value
        message.set_content(entry.get("text", ""))
        return message.as_bytes(policy=email.policy.SMTP)

    def _arrived(self, raw):
        """The raw mail as it reaches the mailbox: without "X-Quelmar-*" fields from outside senders."""
        split = re.search(rb"\r?\n(\r?\n)", raw)
        head, rest = (raw[:split.start(1)], raw[split.start(1):]) if split else (raw, b"")
        sender = email.message_from_bytes(head + b"\r\n\r\n", policy=email.policy.default).get("From")
        found = email.utils.parseaddr(str(sender or ""))[1]
        own = self.identity["email"].rpartition("@")[2].lower()
        if found.rpartition("@")[2].lower() == own:
            return raw
        kept, dropping = [], False
        for line in re.split(rb"(?<=\n)", head):
            if line[:1] in (b" ", b"\t"):
                if not dropping:
                    kept.append(line)
                continue
            dropping = line.lower().startswith(b"x-quelmar-")
            if not dropping:
                kept.append(line)
        return b"".join(kept) + rest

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
            if "maxDelayedSend" in config:
                self.max_delayed_send = int(config["maxDelayedSend"])
            if "refuseDomain" in config:
                self.refuse_domain = str(config["refuseDomain"]).lower()
            if "failUploads" in config:
                self.fail_uploads = int(config["failUploads"])
                self.upload_status = int(config.get("uploadStatus", 500))
            if "signatures404" in config:
                self.signatures_404 = bool(config["signatures404"])
            if isinstance(config.get("companyTemplate"), dict):
                self.company_template = copy.deepcopy(config["companyTemplate"])
            if isinstance(config.get("check"), dict):
                self.check.update(copy.deepcopy(config["check"]))
                self._wake_checks()
            if isinstance(config.get("secure"), dict):
                self.secure.update(copy.deepcopy(config["secure"]))
            if isinstance(config.get("files"), dict):
                self.files.update(copy.deepcopy(config["files"]))
            self.company.configure(config, None)
            self.account_settings.configure(config, None)
            if isinstance(config.get("contacts"), dict):
                self.contacts.switch(config["contacts"])
            if config.get("releaseHeld"):
                for sub in self.submissions.values():
                    if sub["undoStatus"] == "pending":
                        sub["release"] = time.time()
                self._release_due()
            return {"ok": True}

    def state(self):
        with self.lock:
            return {
                "mailboxes": copy.deepcopy(self.mailboxes),
                "mails": self._mail_views(),
                "settings": copy.deepcopy(self.settings),
                "submissions": [self._submission_view(s, None) for s in self.submissions.values()],
                "signatures": copy.deepcopy(self.signatures),
                "disclaimerFields": copy.deepcopy(self.disclaimer_fields),
                "disclaimerPrefs": copy.deepcopy(self.disclaimer_prefs),
                "uploads": sorted(self.uploads),
                "recalls": list(self.recalls),
                "checks": copy.deepcopy(self.checks),
                "secure": copy.deepcopy(self.secure_requests),
                "files": {"log": copy.deepcopy(self.file_log),
                          "transfers": {k: {key: v for key, v in t.items() if key != "parts"}
                                        for k, t in self.transfers.items()}},
                "others": {k: {"mailboxes": copy.deepcopy(o.mailboxes), "mails": o._mail_views()}
                           for k, o in self.others.items()},
                "calendar": self.calendars.state(),
                "identity": dict(self.identity),
                "company": self.company.state(),
                "accountSettings": self.account_settings.state(),
                "contacts": self.contacts.state(),
            }

    def _mail_views(self):
        return {m.id: {"mailboxIds": dict(m.mailbox_ids), "keywords": dict(m.keywords),
                       "headers": {k: str(v) for k, v in m.message.items()}} for m in self.mails.values()}

    # --- HTTP ------------------------------------------------------------

    def answer(self, method, path, body, content_type="application/octet-stream", query=""):
        """(status, headers, body) for a request the store serves, or None."""
        if not self.active:
            return None
        if method == "POST" and path == "/api/files/prepare":
            return self._files_prepare(body)
        if method == "PUT" and path == "/api/files/part":
            if "importJob=" in query:
                return self.company.import_part(query, body)
            return self._files_part(query, body)
        if method == "POST" and path == "/api/archive/eml":
            return self.company.eml(body)
        if method == "POST" and path == "/api/jmap":
            return self._jmap(body)
        if method == "POST" and path == "/api/upload":
            return self._upload(body, content_type)
        if method == "GET" and path == "/api/session/delayed-send":
            with self.lock:
                return _json({"maxDelayedSend": self.max_delayed_send})
        if method == "GET" and path == "/api/directory":
            with self.lock:
                answer = self.contacts.directory_answer()
                answer["people"] += self.calendars.directory_rooms()
                return _json(answer)
        if method == "POST" and path == "/api/availability":
            try:
                request = json.loads(body.decode("utf-8"))
                with self.lock:
                    return _json(self.calendars.availability(request))
            except (ValueError, KeyError, TypeError, AttributeError, UnicodeDecodeError):
                return _json({"error": "bad_request"}, 400)
        if method == "POST" and path == "/api/workspace":
            return self._workspace(body)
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
                    refusal = mail_settings_refusal(patch, self.account_settings.forward_blocked)
                    if refusal is not None:
                        return _json(refusal, 400)
                    self.settings.update(patch)
                return _json(self.settings)
        if AccountSettings.handles_path(path):
            with self.lock:
                return self.account_settings.answer(method, path, body, self.identity["email"])
        if method == "GET" and path.startswith("/api/blob/"):
            return self._blob(path[len("/api/blob/"):])
        if method == "GET" and path.startswith("/bild/"):
            return 200, [["Content-Type", "image/png"], ["Cache-Control", "no-store"]], PIXEL
        return None

    def _upload(self, body, content_type):
        with self.lock:
            if self.fail_uploads > 0:
                self.fail_uploads -= 1
                return _json({"error": "upload_failed"}, self.upload_status)
            blob_id = "B" + hashlib.sha256(body).hexdigest()
            self.uploads[blob_id] = (content_type, bytes(body))
            return _json({"blobId": blob_id, "size": len(body), "type": content_type})

    def _blob_bytes(self, blob_id):
        """(type, bytes) of an uploaded blob or a stored mail's part, or None."""
        if blob_id in self.uploads:
            return self.uploads[blob_id]
        for mail in list(self.mails.values()) + list(self.parsed.values()):
            if blob_id == mail.blob_id:
                return "message/rfc822", mail.raw
            if blob_id.startswith(mail.blob_id + "-"):
                part_id = blob_id[len(mail.blob_id) + 1:]
                if part_id in mail.parts:
                    return mail.parts[part_id][1]["type"], mail.part_bytes(part_id)
        return None

    def _blob(self, blob_id):
        blob_id = blob_id.split("/", 1)[0]
        with self.lock:
            if blob_id in self.uploads:
                kind, data = self.uploads[blob_id]
                return 200, [["Content-Type", kind]], data
            for mail in list(self.mails.values()) + list(self.parsed.values()):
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
            other = self.others.get(account) if account != "a1" else None
        if other is not None:
            return other._jmap(body)
        with self.lock:
            self._release_due()
            self.created_refs = {}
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
            "Email/parse": self._email_parse,
            "Email/import": self._email_import,
            "Thread/get": self._thread_get,
            "Identity/get": lambda a: {"list": [dict(self.identity)],
                                       "notFound": []},
            "Identity/set": self._identity_set,
            "Quota/get": self._quota_get,
            "EmailSubmission/set": self._submission_set,
            "EmailSubmission/get": self._submission_get,
            "EmailSubmission/query": self._submission_query,
            "AddressBook/get": self.contacts.book_get,
            "ContactCard/query": self.contacts.card_query,
            "ContactCard/get": self.contacts.card_get,
            "ContactCard/set": self.contacts.card_set,
            "Calendar/get": self.calendars.calendar_get,
            "CalendarEvent/parse": lambda a: self.calendars.event_parse(a, self._blob_bytes),
            "CalendarEvent/set": self.calendars.event_set,
            "CalendarEvent/query": self.calendars.event_query,
            "CalendarEvent/get": self.calendars.event_get,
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
        wanted = args.get("filter") or {}
        role, name = wanted.get("role"), wanted.get("name")
        return {"ids": [b["id"] for b in self.mailboxes
                        if (role is None or b["role"] == role) and (name is None or b["name"] == name)],
                "position": 0, "queryState": "q1"}

    def _name_error(self, name, parent_id, box_id=None):
        """A mailbox needs a name, a known parent and no sibling of the same name."""
        if not isinstance(name, str) or not name.strip():
            return {"type": "invalidProperties", "properties": ["name"]}
        if parent_id is not None and not any(b["id"] == parent_id for b in self.mailboxes):
            return {"type": "invalidProperties", "properties": ["parentId"]}
        if any(b["name"] == name and b.get("parentId") == parent_id and b["id"] != box_id for b in self.mailboxes):
            return {"type": "invalidProperties", "properties": ["name"]}
        return None

    def _mailbox_set(self, args):
        created, updated, destroyed, not_destroyed = {}, {}, [], {}
        not_created, not_updated = {}, {}
        for key, value in (args.get("create") or {}).items():
            error = self._name_error(value.get("name"), value.get("parentId"))
            if error:
                not_created[key] = error
                continue
            self.box_serial += 1
            box_id = "mb%d" % self.box_serial
            self.mailboxes.append({"id": box_id, "name": value["name"], "role": value.get("role"),
                                   "parentId": value.get("parentId"), "sortOrder": 20,
                                   "isSubscribed": value.get("isSubscribed", True) is not False})
            created[key] = {"id": box_id}
        for box_id, patch in (args.get("update") or {}).items():
            box = next((b for b in self.mailboxes if b["id"] == box_id), None)
            if box is None:
                not_updated[box_id] = {"type": "notFound"}
                continue
            changed = dict(box, **{k: v for k, v in patch.items() if k in ("name", "parentId", "sortOrder")})
            error = self._name_error(changed["name"], changed.get("parentId"), box_id)
            if error:
                not_updated[box_id] = error
                continue
            box.update(changed)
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
        return {"created": created, "updated": updated, "destroyed": destroyed, "notCreated": not_created,
                "notUpdated": not_updated, "notDestroyed": not_destroyed}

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
                out.append(mail.get(properties, args) | {"id": mail.id})
        return {"state": "s1", "list": out, "notFound": missing}

    def _email_parse(self, args):
        """Mails read from uploaded blobs; their parts can be fetched as blobs too."""
        parsed, not_parsable, not_found = {}, [], []
        properties = [p for p in args.get("properties") or ["from", "to", "subject", "sentAt"]
                      if p not in ("id", "threadId", "mailboxIds", "keywords", "receivedAt")]
        for blob_id in args.get("blobIds") or []:
            found = self._blob_bytes(blob_id)
            if found is None:
                not_found.append(blob_id)
                continue
            try:
                mail = Mail("datei-" + blob_id[-16:], found[1], "", [], datetime.datetime.now(datetime.timezone.utc))
            except Exception:  # noqa: BLE001 - anything unreadable is "not parsable"
                not_parsable.append(blob_id)
                continue
            mail.mailbox_ids = {}
            self.parsed[blob_id] = mail
            parsed[blob_id] = mail.get(properties, args) | {"blobId": mail.blob_id}
        return {"parsed": parsed, "notParsable": not_parsable, "notFound": not_found}

    def _email_import(self, args):
        created, not_created = {}, {}
        for key, value in (args.get("emails") or {}).items():
            found = self._blob_bytes(value.get("blobId") or "")
            boxes = [b for b, on in (value.get("mailboxIds") or {}).items() if on]
            if found is None:
                not_created[key] = {"type": "blobNotFound"}
                continue
            if not boxes or not all(any(m["id"] == b for m in self.mailboxes) for b in boxes):
                not_created[key] = {"type": "invalidProperties", "properties": ["mailboxIds"]}
                continue
            keywords = [k for k, on in (value.get("keywords") or {}).items() if on]
            self._add(found[1], boxes[0], keywords, datetime.datetime.now(datetime.timezone.utc))
            mail = self.mails["m%d" % self.order]
            self.created_refs[key] = mail.id
            created[key] = {"id": mail.id, "blobId": mail.blob_id, "threadId": mail.thread_id, "size": len(mail.raw)}
        self._thread_all()
        for key, c in created.items():
            c["threadId"] = self.mails[c["id"]].thread_id
        return {"created": created, "notCreated": not_created}

    def _email_set(self, args):
        created, not_created, updated, not_updated, destroyed = {}, {}, {}, {}, []
        for key, value in (args.get("create") or {}).items():
            try:
                mail = self._create_mail(value)
            except JmapError as e:
                not_created[key] = {"type": e.kind, "description": e.description}
                continue
            self.created_refs[key] = mail.id
            created[key] = {"id": mail.id, "blobId": mail.blob_id, "threadId": mail.thread_id,
                            "size": len(mail.raw)}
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
        return {"created": created, "notCreated": not_created, "updated": updated,
                "notUpdated": not_updated, "destroyed": destroyed}

    def _create_mail(self, value):
        """A stored mail made from a JMAP Email: real MIME, parts with blob ids of their own."""
        boxes = {k: True for k, v in (value.get("mailboxIds") or {}).items() if v}
        if not boxes or any(b not in {m["id"] for m in self.mailboxes} for b in boxes):
            raise JmapError("invalidProperties", "mailboxIds")
        message = email.message.EmailMessage()

        def addresses(items):
            return ", ".join(email.utils.formataddr((a.get("name") or "", a["email"])) for a in items)

        for prop, header in (("from", "From"), ("sender", "Sender"), ("to", "To"), ("cc", "Cc"),
                             ("bcc", "Bcc"), ("replyTo", "Reply-To")):
            if value.get(prop):
                message[header] = addresses(value[prop])
        message["Subject"] = value.get("subject") or ""
        when = value.get("sentAt")
        message["Date"] = email.utils.format_datetime(
            datetime.datetime.fromisoformat(when.replace("Z", "+00:00")) if when
            else datetime.datetime.now(datetime.timezone.utc))
        self.order += 1
        mail_id = "e%d" % self.order
        message["Message-ID"] = "<%s@stand-in.example>" % mail_id
        for prop, header in (("inReplyTo", "In-Reply-To"), ("references", "References")):
            if value.get(prop):
                message[header] = " ".join("<%s>" % i for i in value[prop])
        for prop, item in value.items():
            if not prop.startswith("header:") or item is None:
                continue
            pieces = prop.split(":")
            message[pieces[1]] = addresses(item) if pieces[2:3] == ["asAddresses"] else str(item)
        values = value.get("bodyValues") or {}

        def body_of(key):
            parts = value.get(key) or []
            return (values.get(parts[0].get("partId")) or {}).get("value") if parts else None

        text, html_text = body_of("textBody"), body_of("htmlBody")
        message.set_content(text or "")
        if html_text is not None:
            message.add_alternative(html_text, subtype="html")
        for part in value.get("attachments") or []:
            found = self._blob_bytes(part.get("blobId", ""))
            if found is None:
                raise JmapError("blobNotFound", part.get("blobId", ""))
            kind = (part.get("type") or found[0] or "application/octet-stream").split(";")[0]
            maintype, _, subtype = kind.partition("/")
            extra = {"cid": "<%s>" % part["cid"]} if part.get("cid") else {}
            message.add_attachment(found[1], maintype=maintype, subtype=subtype or "octet-stream",
                                   filename=part.get("name"), disposition=part.get("disposition") or "attachment",
                                   **extra)
        keywords = [k for k, v in (value.get("keywords") or {}).items() if v]
        mail = Mail(mail_id, message.as_bytes(policy=email.policy.SMTP), next(iter(boxes)), keywords,
                    datetime.datetime.now(datetime.timezone.utc))
        mail.mailbox_ids = boxes
        self.mails[mail_id] = mail
        self._thread_all()
        return mail

    # --- submissions -----------------------------------------------------

    def _release_due(self):
        now = time.time()
        for sub in self.submissions.values():
            if sub["undoStatus"] == "pending" and sub["release"] <= now:
                sub["undoStatus"] = "final"
                self._deliver(sub)

    def _deliver(self, sub):
        """A released mail to the user's own address arrives in the inbox, unread."""
        own = self.identity["email"].lower()
        if not any(r.lower() == own for r in sub["rcpts"]):
            return
        self._add(self._arrived(sub["raw"]), "inbox", [], datetime.datetime.now(datetime.timezone.utc))
        self._thread_all()

    def _submission_view(self, sub, properties):
        status = {}
        for address in sub["rcpts"]:
            if sub["undoStatus"] == "pending":
                status[address] = {"smtpReply": "250 2.0.0 queued", "delivered": "queued", "displayed": "unknown"}
            elif sub["undoStatus"] == "final" and address.lower().rsplit("@", 1)[-1] == self.refuse_domain:
                status[address] = {"smtpReply": REFUSAL, "delivered": "no", "displayed": "unknown"}
            elif sub["undoStatus"] == "final":
                status[address] = {"smtpReply": "250 2.0.0 OK", "delivered": "yes", "displayed": "unknown"}
        full = {"id": sub["id"], "identityId": sub["identityId"], "emailId": sub["emailId"],
                "envelope": sub["envelope"], "sendAt": _iso(datetime.datetime.fromtimestamp(
                    sub["release"], datetime.timezone.utc)), "undoStatus": sub["undoStatus"],
                "deliveryStatus": status}
        return {k: full.get(k) for k in (properties or full.keys())} | {"id": sub["id"]}

    def _submission_set(self, args):
        created, not_created, updated, not_updated, destroyed = {}, {}, {}, {}, []
        now = time.time()
        for key, value in (args.get("create") or {}).items():
            email_id = value.get("emailId") or ""
            if email_id.startswith("#"):
                email_id = self.created_refs.get(email_id[1:], "")
            mail = self.mails.get(email_id)
            if mail is None:
                not_created[key] = {"type": "invalidProperties", "description": "emailId"}
                continue
            envelope = value.get("envelope")
            parameters = ((envelope or {}).get("mailFrom") or {}).get("parameters") or {}
            release = now
            if "HOLDFOR" in parameters:
                seconds = int(parameters["HOLDFOR"])
                if seconds < 1 or seconds > self.max_delayed_send:
                    not_created[key] = {"type": "invalidProperties", "description": "HOLDFOR"}
                    continue
                release = now + seconds
            elif "HOLDUNTIL" in parameters:
                release = datetime.datetime.fromisoformat(parameters["HOLDUNTIL"].replace("Z", "+00:00")).timestamp()
            if envelope:
                rcpts = [r["email"] for r in envelope.get("rcptTo") or []]
            else:
                view = mail.get(["to", "cc", "bcc"], {})
                rcpts = [a["email"] for k in ("to", "cc", "bcc") for a in (view[k] or [])]
            if not rcpts:
                not_created[key] = {"type": "noRecipients"}
                continue
            sub_id = "S%d" % (len(self.submissions) + 1)
            self.submissions[sub_id] = {
                "id": sub_id, "identityId": value.get("identityId"), "emailId": mail.id, "envelope": envelope,
                "release": release, "undoStatus": "pending" if release > now else "final", "rcpts": rcpts,
                "raw": mail.raw}
            if release <= now:
                self._deliver(self.submissions[sub_id])
            self.created_refs[key] = sub_id
            created[key] = {"id": sub_id, "undoStatus": self.submissions[sub_id]["undoStatus"]}
        for sub_id, patch in (args.get("update") or {}).items():
            sub = self.submissions.get(sub_id)
            if sub is None:
                not_updated[sub_id] = {"type": "notFound"}
            elif patch.get("undoStatus") == "canceled" and sub["undoStatus"] == "pending":
                sub["undoStatus"] = "canceled"
                updated[sub_id] = None
            else:
                not_updated[sub_id] = {"type": "cannotUnsend"}
        for sub_id in args.get("destroy") or []:
            if self.submissions.pop(sub_id, None) is not None:
                destroyed.append(sub_id)

        def done(ref):
            sub_id = self.created_refs.get(ref[1:]) if ref.startswith("#") else ref
            return self.submissions.get(sub_id) if sub_id in list(created_ids) + list(updated) else None

        created_ids = [c["id"] for c in created.values()]
        for ref, patch in (args.get("onSuccessUpdateEmail") or {}).items():
            sub = done(ref)
            if sub is not None:
                self._email_set({"update": {sub["emailId"]: patch}})
        gone = [done(ref)["emailId"] for ref in args.get("onSuccessDestroyEmail") or [] if done(ref)]
        if gone:
            self._email_set({"destroy": gone})
        return {"created": created, "notCreated": not_created, "updated": updated,
                "notUpdated": not_updated, "destroyed": destroyed}

    def _identity_set(self, args):
        """Updates of the one identity's name and signatures; anything else is not updated."""
        updated, not_updated = {}, {}
        for identity_id, patch in (args.get("update") or {}).items():
            if (identity_id == self.identity["id"] and set(patch) <= {"name", "htmlSignature", "textSignature"}
                    and all(isinstance(v, str) for v in patch.values())):
                self.identity.update(patch)
                updated[identity_id] = None
            else:
                not_updated[identity_id] = {"type": "notFound" if identity_id != self.identity["id"] else "invalidProperties"}
        return {"updated": updated, "notUpdated": not_updated}

    def _submission_get(self, args):
        ids = args.get("ids")
        wanted = self.submissions if ids is None else {i: self.submissions[i] for i in ids if i in self.submissions}
        return {"state": "s1", "list": [self._submission_view(s, args.get("properties")) for s in wanted.values()],
                "notFound": [i for i in (ids or []) if i not in self.submissions]}

    def _submission_query(self, args):
        status = (args.get("filter") or {}).get("undoStatus")
        return {"ids": [s["id"] for s in self.submissions.values() if status is None or s["undoStatus"] == status],
                "position": 0, "queryState": "q1"}

    # --- workspace operations --------------------------------------------

    def _workspace(self, body):
        try:
            request = json.loads(body.decode("utf-8"))
            op, data = request["op"], request.get("data") or {}
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            return None
        if op in CHECK_OPS:
            return self._check_op(op, data)
        if op in SECURE_OPS:
            return self._secure_op(op, data)
        if op in FILE_OPS:
            return self._file_op(op, data)
        if self.company.handles(op):
            return self.company.workspace(op, data)
        if AccountSettings.handles(op):
            with self.lock:
                return self.account_settings.workspace(op, data, self.identity["email"])
        with self.lock:
            if op.startswith("signatures.") and self.signatures_404:
                return _json({"error": "not_found"}, 404)
            if op == "signatures.get":
                return _json({"signatures": copy.deepcopy(self.signatures)})
            if op == "signatures.set":
                if not isinstance(data.get("signatures"), dict):
                    return _json({"error": "bad_request"}, 400)
                self.signatures = copy.deepcopy(data["signatures"])
                return _json({"ok": True})
            if op == "recall":
                mail = self.mails.get(data.get("emailId", ""))
                if mail is None:
                    return _json({"error": "not_found"}, 404)
                self.recalls.append(mail.id)
                return _json({"removed": 2, "read": 1, "outside": 1})
            if op == "disclaimer.templates":
                if data.get("resolve") == "default":
                    return _json({"template": copy.deepcopy(self.company_template)})
                return _json({"templates": [copy.deepcopy(self.company_template)], "mailboxTemplates": [],
                              "inlineImages": []})
            if op == "disclaimer.fields":
                return _json({"fields": copy.deepcopy(self.disclaimer_fields), "editable": self.disclaimer_editable})
            if op == "disclaimer.saveFields":
                values = data.get("values")
                if not self.disclaimer_editable or not isinstance(values, list):
                    return _json({"error": "bad_request"}, 400)
                given = {v.get("id"): v.get("value") for v in values if isinstance(v, dict)}
                for field in self.disclaimer_fields:
                    if isinstance(given.get(field.get("id")), str):
                        field["value"] = given[field["id"]]
                return _json({"ok": True})
            if op == "disclaimer.pref":
                self.disclaimer_prefs.append(copy.deepcopy(data))
                return _json({"ok": True})
        return None

    # --- big files and file requests ---

    def _files_prepare(self, body):
        try:
            request = json.loads(body.decode("utf-8"))
            if isinstance(request, dict) and request.get("accessMode") == "public_upload":
                return self._upload_link(request)
            files = request["files"]
            size = int(files[0]["sizeBytes"])
            name = str(files[0]["filename"])
        except (ValueError, KeyError, TypeError, IndexError, UnicodeDecodeError):
            return _json({"error": "bad_request"}, 400)
        with self.lock:
            self.file_log.append({"op": "prepare", "data": copy.deepcopy(request)})
            transfer = str(uuid.uuid4())
            part_size = int(self.files["partSize"])
            file_id = "f-" + transfer[:8]
            record = {"state": "prepared", "name": name, "size": size, "received": 0,
                      "recipients": list(request.get("recipients") or []), "parts": {}, "fileId": file_id}
            self.transfers[transfer] = record
            expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=3)
            answer = {"transferId": transfer, "shareUrl": self.files.get("shareUrl") or self.base_url + "/s/" + transfer,
                      "expiresAt": expires.strftime("%Y-%m-%dT%H:%M:%SZ")}
            if size > part_size:
                record["mode"] = "multipart"
                answer["files"] = [{"fileId": file_id, "mode": "multipart", "partCount": -(-size // part_size),
                                    "partSize": part_size, "uploadId": "up-" + transfer[:8]}]
            else:
                record["mode"] = "single"
                answer["files"] = [{"fileId": file_id, "mode": "single", "token": "tok/" + transfer}]
            return _json(answer)

    def _upload_link(self, request):
        """A link others upload files to: a transfer without recipients, listed in the overview."""
        with self.lock:
            self.file_log.append({"op": "prepare", "data": copy.deepcopy(request)})
            transfer = str(uuid.uuid4())
            expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=14)
            share = self.base_url + "/u/" + transfer
            self.company.upload_link(transfer, share, expires.strftime("%Y-%m-%dT%H:%M:%SZ"))
            return _json({"transferId": transfer, "shareUrl": share})

    def _files_part(self, query, body):
        params = urllib.parse.parse_qs(query)
        one = lambda key: (params.get(key) or [""])[0]
        with self.lock:
            if self.files.get("failParts", 0) > 0:
                self.files["failParts"] -= 1
                self.file_log.append({"op": "part", "data": {"query": query, "status": self.files["partStatus"]}})
                return _json({"error": "unavailable"}, int(self.files["partStatus"]))
            token = one("token")
            if token:
                transfer, part = token[len("tok/"):], 1
            else:
                transfer = one("transfer")
                try:
                    part = int(one("part"))
                except ValueError:
                    part = 0
            record = self.transfers.get(transfer)
            if record is None or part < 1 or (not token and one("file") != record["fileId"]):
                return _json({"error": "not_found"}, 404)
            etag = '"' + hashlib.md5(body).hexdigest() + '"'
            record["parts"][part] = (len(body), etag)
            record["received"] = sum(n for n, _ in record["parts"].values())
            self.file_log.append({"op": "part", "data": {"query": query, "size": len(body), "status": 200}})
            return _json({"etag": etag})

    def _file_op(self, op, data):
        with self.lock:
            self.file_log.append({"op": op, "data": copy.deepcopy(data)})
            if op == "files.config":
                return _json(copy.deepcopy(self.files["config"]))
            if op == "files.requestTemplates":
                return _json({"templates": copy.deepcopy(self.files["templates"])})
            if op == "files.request":
                if self.files.get("requestAnswer") is not None:
                    return _json(copy.deepcopy(self.files["requestAnswer"]))
                recipients = list(data.get("recipients") or [])
                if len(recipients) == 1:
                    return _json({"invitations": [{"sent": True}], "single": True,
                                  "link": self.base_url + "/anfrage/" + str(uuid.uuid4())})
                return _json({"invitations": [{"sent": True} for _ in recipients], "single": False, "link": ""})
            record = self.transfers.get(str(data.get("transferId", "")))
            if record is None:
                return _json({"error": "not_found"}, 404)
            if op == "files.attach":
                for entry in data.get("files") or []:
                    if entry.get("mode") == "multipart":
                        sent = {int(p["partNumber"]): p["etag"] for p in entry.get("parts") or []}
                        if sent != {n: etag for n, (_, etag) in record["parts"].items()}:
                            return _json({"error": "bad_parts"}, 400)
                if record["received"] != record["size"]:
                    return _json({"error": "incomplete"}, 400)
                record["state"] = "attached"
                return _json({"ok": True})
            if op == "files.commit":
                if record["state"] != "attached":
                    return _json({"error": "not_attached"}, 409)
                record["state"] = "committed"
                record["recipients"] = list(data.get("recipients") or [])
                return _json({"ok": True})
            if op == "files.abort":
                record["state"] = "aborted"
                return _json({"ok": True})
        return None

    # --- protected delivery: policy, preview, methods, PDF password, portal ---

    def _secure_op(self, op, data):
        with self.lock:
            self.secure_requests.append({"op": op, "data": copy.deepcopy(data)})
            answers = self.secure
            if op in answers.get("fail", []):
                return _json({"error": "failed"}, 500)
            preview = {str(k).lower(): v for k, v in (answers.get("preview") or {}).items()}
            if op == "sp.policy":
                return _json(copy.deepcopy(answers["policy"]))
            if op == "sealpost.status":
                return _json({"certificate": copy.deepcopy(answers.get("certificate"))})
            if op == "sealpost.preview":
                recipients = [str(r).strip().lower() for r in data.get("recipients") or []]
                return _json({"by_recipient": {r: copy.deepcopy(preview.get(r, {"status": "plain"}))
                                               for r in recipients}})
            if op == "sp.check":
                if answers.get("capabilities") is not None:
                    return _json(copy.deepcopy(answers["capabilities"]))
                recipients = [r.strip().lower() for r in str(data.get("recipients") or "").split(",") if r.strip()]
                certified = {r: {"can_encrypt": preview.get(r, {}).get("status") == "encrypted"
                                 and preview.get(r, {}).get("method") == "smime"} for r in recipients}
                return _json({"smime": {"can_sign": True, "recipients": certified},
                              "pgp": {"can_sign": False, "recipients": {r: {"can_encrypt": False} for r in recipients}}})
            if op == "sp.prepare":
                return _json({"ok": True})
            portal = answers.setdefault("portal", {})
            message_id = str(data.get("messageId") or "")
            if op == "portal.state":
                return _json(copy.deepcopy(portal.get(message_id, {"portal": False})))
            if op == "portal.revoke":
                if message_id not in portal:
                    return _json({"error": "not_found"}, 404)
                portal[message_id]["revoked"] = True
                return _json({"ok": True})
        return None

    # --- the mail check: analysis, sender lists, recipient check, report,
    # held mails and archive status -----------------------------------------

    def _wake_checks(self):
        """Ends the wait of every silent recipient check (a new event for later ones)."""
        self.check_wake.set()
        self.check_wake = threading.Event()

    def _check_op(self, op, data):
        if op == "bl.recipientCheck":
            with self.lock:
                self.checks.append({"op": op, "data": copy.deepcopy(data)})
                silent = bool(self.check.get("recipientCheckSilent"))
                delay = float(self.check.get("recipientCheckDelayMs") or 0) / 1000.0
                wake = self.check_wake
            # Waits outside the lock: the store answers everything else meanwhile.
            if silent:
                wake.wait(60)
                return _json({"error": "timeout"}, 504)
            if delay > 0:
                time.sleep(delay)
            with self.lock:
                return _json(copy.deepcopy(self.check.get("recipientCheck") or {"enabled": True, "warnings": []}))
        with self.lock:
            self.checks.append({"op": op, "data": copy.deepcopy(data)})
            check = self.check
            if op == "analyse":
                return _json(copy.deepcopy((check.get("analyses") or {}).get(data.get("messageId", ""), {"known": False})))
            if op == "bl.sender":
                kind, sender = data.get("op"), str(data.get("sender", "")).lower()
                if kind == "lists":
                    return _json({**copy.deepcopy(self.senders), "allowTrust": True, "allowBlock": True})
                if kind == "remove":
                    listed = self.senders.get(data.get("list"), [])
                    if sender in listed:
                        listed.remove(sender)
                    return _json({"ok": True})
                if kind in ("trust", "block"):
                    result = check.get("senderResult", "success")
                    listed = self.senders["trusted" if kind == "trust" else "blocked"]
                    if result == "success" and sender and sender not in listed:
                        listed.append(sender)
                    return _json({"result": result})
                return _json({"error": "bad_request"}, 400)
            if op == "report":
                return _json(copy.deepcopy(check.get("report") or {"ok": True}))
            if op == "quarantine":
                return self._held_op(data)
            if op == "archive.status":
                copies = (check.get("archive") or {}).get(data.get("internetMessageId", ""), [])
                return _json({"copies": copy.deepcopy(copies)})
            if op == "archive.now":
                answer = check.get("archiveNow") or {"ok": True}
                if "error" in answer:
                    return _json({"error": answer["error"]}, int(answer.get("status", 400)))
                if not answer.get("skipped"):
                    archive = check.setdefault("archive", {})
                    mid = data.get("internetMessageId", "")
                    archive.setdefault(mid, []).append({"id": "archiv-" + mid, "retainUntil": None})
                return _json(copy.deepcopy(answer))
        return None

    def _held_op(self, data):
        kind = data.get("op")
        held = self.check.setdefault("held", [])
        if kind == "list":
            return _json({"items": copy.deepcopy(held)})
        configured = (self.check.get("heldAnswers") or {}).get(kind)
        if configured is not None:
            return _json(copy.deepcopy(configured))
        item = next((i for i in held if i.get("messageId") == data.get("messageId")
                     and i.get("recipient") == data.get("recipient")), None)
        if item is None:
            return _json({"error": "not_found"}, 404)
        if kind == "preview":
            return _json({"type": "preview", "url": "%s/vorschau/%s" % (self.base_url, item["messageId"])})
        if kind in ("release", "release_trust", "delete"):
            held.remove(item)
            return _json({"type": "deleted" if kind == "delete" else "released"})
        if kind == "request":
            item["requested"] = True
            return _json({"type": "requested"})
        return _json({"error": "bad_request"}, 400)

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
