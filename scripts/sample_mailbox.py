#!/usr/bin/python3
"""The sample mailbox of scripts/run.

    sample_mailbox.py seed MAILDIR ADDRESS
        writes a handful of German sample messages into the maildir (plain
        files, dated over the last days; one HTML, one with a PDF attached).

    sample_mailbox.py connect --driver-port N --app PATH --form JSON
                              [--screenshot PNG] [-- ARG ...]
        starts the program through WebKitWebDriver, adds the mailbox with the
        page's own command (the form is what the page sends), turns the
        background mode off with the page's settings command (closing the
        window then ends the program), opens the mail view as the start page
        does after adding a mailbox and waits for the INBOX's rows. With
        --screenshot it writes the web view's picture there; then it ends the
        program and waits until it is gone.

Failures are reported in one German line on standard error and exit 1.
"""

import argparse
import base64
import datetime
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request
from email.message import EmailMessage
from email.policy import SMTP
from email.utils import format_datetime, make_msgid

# (hours ago, read, sender, subject, text, html, attachment)
MESSAGES = [
    (1, False, ("Jonas Weber", "jonas.weber@example.net"), "Re: Wochenende in Freiburg?",
     "Hallo Lena,\n\nSamstag passt mir gut. Ich bin gegen 11 Uhr am Hauptbahnhof,\n"
     "dann können wir zusammen zum Münsterplatz laufen. Regenschirm nicht vergessen!\n\n"
     "Viele Grüße\nJonas\n", None, None),
    (3, False, ("Stadtwerke Musterstadt", "rechnung@stadtwerke.example"), "Ihre Rechnung Nr. 2026-0417",
     "Sehr geehrte Frau Hoffmann,\n\nim Anhang finden Sie Ihre Jahresabrechnung für Strom und Wasser.\n"
     "Der Betrag von 84,20 EUR wird am 28. des Monats von Ihrem Konto abgebucht.\n\n"
     "Mit freundlichen Grüßen\nIhre Stadtwerke Musterstadt\n", None, "Rechnung-2026-0417.pdf"),
    (20, True, ("Vorstand TSV Musterstadt", "vorstand@tsv.example"), "Einladung zum Sommerfest am 12. Juli",
     "Liebe Mitglieder,\n\nwir laden euch herzlich zu unserem Sommerfest ein.\n",
     "<html><body style=\"font-family:sans-serif\">"
     "<h2 style=\"color:#1d4ed8\">Sommerfest 2026</h2>"
     "<p>Liebe Mitglieder,</p>"
     "<p>wir laden euch herzlich zu unserem <b>Sommerfest am 12. Juli</b> ein:</p>"
     "<ul><li>ab 14 Uhr Kaffee und Kuchen</li><li>16 Uhr Jugendturnier</li>"
     "<li>ab 19 Uhr Grillen und Musik</li></ul>"
     "<p>Wir freuen uns auf euch!<br>Euer Vorstand</p></body></html>", None),
    (30, True, ("Dr. Petra Krüger", "praxis@zahnarzt-krueger.example"), "Terminbestätigung für Dienstag",
     "Guten Tag Frau Hoffmann,\n\nhiermit bestätigen wir Ihren Termin zur Kontrolluntersuchung\n"
     "am Dienstag um 9:30 Uhr. Bitte bringen Sie Ihre Versichertenkarte mit.\n\n"
     "Ihr Praxisteam Dr. Krüger\n", None, None),
    (52, True, ("Markus Schäfer", "markus.schaefer@example.com"), "Protokoll der Teamsitzung",
     "Hallo zusammen,\n\nhier die wichtigsten Punkte von heute:\n\n"
     "1. Der Umzug ins neue Büro ist für den 1. September geplant.\n"
     "2. Urlaubsanträge für August bitte bis Freitag einreichen.\n"
     "3. Nächste Sitzung: Donnerstag, 10 Uhr, Raum 2.14.\n\nBeste Grüße\nMarkus\n", None, None),
    (75, True, ("Buchhandlung am Markt", "versand@buchhandlung.example"), "Ihre Bestellung wurde versandt",
     "Guten Tag,\n\nIhre Bestellung 58213 ist heute an DHL übergeben worden und\n"
     "sollte in ein bis zwei Werktagen bei Ihnen sein.\n\nIhre Buchhandlung am Markt\n", None, None),
]

PDF = b"""%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R
  /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >> endobj
4 0 obj << /Length 64 >> stream
BT /F1 18 Tf 72 760 Td (Rechnung Nr. 2026-0417: 84,20 EUR) Tj ET
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
"""


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def seed(maildir, address):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    for number, (hours, read, (name, sender), subject, text, html, attachment) in enumerate(MESSAGES, 1):
        date = now - datetime.timedelta(hours=hours)
        message = EmailMessage(policy=SMTP)
        message["From"] = f"{name} <{sender}>"
        message["To"] = f"Lena Hoffmann <{address}>"
        message["Subject"] = subject
        message["Date"] = format_datetime(date)
        message["Message-ID"] = make_msgid(domain=sender.split("@")[1])
        message.set_content(text)
        if html:
            message.add_alternative(html, subtype="html")
        if attachment:
            message.add_attachment(PDF, maintype="application", subtype="pdf", filename=attachment)
        stamp = int(date.timestamp())
        # Maildir: unread mail waits in new/, read mail lies in cur/ with the
        # seen flag; the file's time is the message's arrival.
        name = f"{stamp}.M{number}.quelmar-sample"
        path = os.path.join(maildir, "cur", name + ":2,S") if read else os.path.join(maildir, "new", name)
        with open(path, "wb") as file:
            file.write(message.as_bytes())
        os.utime(path, (stamp, stamp))


class Driver:
    """The few WebDriver calls the set-up needs, over plain HTTP."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=90):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.load(answer).get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"WebDriver {error.code}: {error.read().decode(errors='replace')[:300]}")

    def wait_ready(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                self.call("GET", "/status", timeout=2)
                return True
            except (OSError, RuntimeError):
                time.sleep(0.1)
        return False

    def start(self, app, args):
        # The driver refuses a default browserName; only the browser options.
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": args}}}}
        self.session = self.call("POST", "/session", capabilities)["sessionId"]

    def script(self, code, args=()):
        return self.call("POST", f"/session/{self.session}/execute/sync", {"script": code, "args": list(args)})

    def async_script(self, code, args=()):
        return self.call("POST", f"/session/{self.session}/execute/async", {"script": code, "args": list(args)})

    def wait_for(self, code, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if self.script(code) is True:
                    return True
            except (OSError, RuntimeError):
                pass  # between two documents
            time.sleep(0.1)
        return False

    def end(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=15)
            except (OSError, RuntimeError):
                pass
            self.session = None


def program_ended(seconds):
    """Whether no instance holds the program's name on the session bus (within the time)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        owned = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "com.quelmar.mail"],
            capture_output=True, text=True).stdout
        if "true" not in owned:
            return True
        time.sleep(0.1)
    return False


# A call as the page makes it (with the app marker): {status, body}.
PAGE_CALL = """
const [path, body, done] = arguments;
fetch(path, {method: 'POST', body: JSON.stringify(body),
             headers: {'content-type': 'application/json', 'X-Quelmar-App': '1'}})
  .then(async (r) => {
    const text = await r.text();
    let parsed = text;
    try { parsed = JSON.parse(text); } catch (e) {}
    done({status: r.status, body: parsed});
  }).catch((e) => done({status: 0, body: String(e)}));
"""


def connect(options):
    driver = Driver(options.driver_port)
    if not driver.wait_ready(15):
        fail("WebKitWebDriver antwortete nicht.")
    try:
        driver.start(options.app, options.args)
        # Without a server the page settles on the start page; a call made
        # before it got there would end with the page it left.
        if not driver.wait_for("return !!document.querySelector(\"[data-qm-start-ready='1']\")", 60):
            fail("Die Startseite erschien nicht.")
        added = driver.async_script(PAGE_CALL, ["/app/accounts/add", json.loads(options.form)])
        body = added.get("body")
        if added.get("status") != 200 or not isinstance(body, dict) or body.get("ok") is not True:
            fail(f"Das Postfach liess sich nicht hinzufuegen: {json.dumps(added)[:300]}")
        settings = driver.async_script(PAGE_CALL, ["/app/settings", {"background": False}])
        if settings.get("status") != 200:
            fail(f"Die Einstellung liess sich nicht setzen: {json.dumps(settings)[:300]}")
        # The start page goes on to the mail view once a mailbox is added.
        driver.call("POST", f"/session/{driver.session}/url", {"url": "quelmar://localhost/mail"})
        if not driver.wait_for(f"return document.querySelectorAll('[data-qm-row]').length >= {len(MESSAGES)}", 60):
            shown = driver.script("return location.href + ': ' + document.body.innerText.slice(0, 300)")
            fail(f"Der Posteingang zeigte die Nachrichten nicht ({shown!r}).")
        if options.screenshot:
            time.sleep(1)  # let the list's fonts and icons settle
            png = driver.call("GET", f"/session/{driver.session}/screenshot")
            with open(options.screenshot, "wb") as file:
                file.write(base64.b64decode(png))
    except (OSError, RuntimeError, KeyError) as error:
        fail(f"Einrichtung ueber WebKitWebDriver fehlgeschlagen: {error}")
    finally:
        driver.end()
    # The next start must be a first start again, not a hand-over to this one.
    if not program_ended(15):
        fail("Quelmar Mail endete nach der Einrichtung nicht.")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    seeding = commands.add_parser("seed")
    seeding.add_argument("maildir")
    seeding.add_argument("address")
    connecting = commands.add_parser("connect")
    connecting.add_argument("--driver-port", type=int, required=True)
    connecting.add_argument("--app", required=True)
    connecting.add_argument("--form", required=True)
    connecting.add_argument("--screenshot")
    connecting.add_argument("args", nargs="*")
    options = parser.parse_args()
    if options.command == "seed":
        seed(options.maildir, options.address)
    else:
        connect(options)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
