#!/usr/bin/python3
"""SMTP peer of the tests: Debian's aiosmtpd on 127.0.0.1 with two
listeners, one implicit TLS and one plain with STARTTLS (required before
AUTH), AUTH PLAIN against the given users and AUTH XOAUTH2 against the given
tokens (a wrong token is refused as large providers do: a 334 challenge with
the reason, then 535 after the client's empty answer).

    /usr/bin/python3 smtp_peer.py --cert C --key K --users JSON --tokens JSON \
        --tls-port N --starttls-port N

users: {"name": "password"}; tokens: {"name": "token"}. Once both listen it
prints one line {"tls_port": N, "starttls_port": N}; it stops on SIGTERM or
when standard input closes.

With --deliveries DIR every accepted mail is written there as <n>.json:
{"mail_from": …, "rcpt_tos": […], "content": the bytes as received after
DATA, un-stuffed, in Base64}. --refuse ADDRESS answers RCPT TO of that
address with 550. --on-data COMMAND runs the shell command before a mail is
accepted. --lose-answer ADDRESS takes a mail for that address (it is written
to the deliveries) and then ends the connection without answering its final
".".
"""

import argparse
import asyncio
import base64
import itertools
import json
import os
import signal
import subprocess
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Handler:
    def __init__(self, tokens, deliveries=None, refuse=None, on_data=None, lose_answer=None):
        self.tokens = tokens
        self.lose_answer = lose_answer
        self.deliveries = deliveries
        self.refuse = refuse
        self.on_data = on_data
        self.numbers = itertools.count(1)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.refuse:
            return "550 5.1.1 Empfaenger unbekannt"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.on_data:
            subprocess.run(self.on_data, shell=True, check=False)
        if self.deliveries:
            content = envelope.original_content or b""
            record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                      "content": base64.b64encode(content).decode()}
            path = os.path.join(self.deliveries, "%d.json" % next(self.numbers))
            with open(path + ".tmp", "w") as out:
                json.dump(record, out)
            os.rename(path + ".tmp", path)
        if self.lose_answer and self.lose_answer in envelope.rcpt_tos:
            # Aborted: the reply below is dropped, never written.
            server.transport.abort()
        return "250 OK"

    async def auth_XOAUTH2(self, server, args):
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        try:
            text = base64.b64decode(args[1].encode(), validate=True).decode()
            fields = dict(part.split("=", 1) for part in text.split("\x01") if part)
            user, token = fields["user"], fields["auth"].removeprefix("Bearer ")
        except Exception:
            await server.push("501 5.5.2 Can't decode")
            return AuthResult(success=False, handled=True)
        if self.tokens.get(user) == token:
            return AuthResult(success=True, auth_data=user)
        reason = base64.b64encode(b'{"status":"401","schemes":"bearer"}').decode()
        await server.challenge_auth(reason, encode_to_b64=False)
        await server.push("535 5.7.8 Authentication credentials invalid")
        return AuthResult(success=False, handled=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--users", default="{}")
    parser.add_argument("--tokens", default="{}")
    parser.add_argument("--tls-port", type=int, required=True)
    parser.add_argument("--starttls-port", type=int, required=True)
    parser.add_argument("--deliveries")
    parser.add_argument("--refuse")
    parser.add_argument("--on-data")
    parser.add_argument("--lose-answer")
    options = parser.parse_args()
    users = json.loads(options.users)
    tokens = json.loads(options.tokens)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(options.cert, options.key)

    def authenticator(server, session, envelope, mechanism, data):
        if isinstance(data, LoginPassword):
            name, password = data.login.decode(), data.password.decode()
            return AuthResult(success=users.get(name) == password, handled=False)
        return AuthResult(success=False, handled=False)

    handler = Handler(tokens, options.deliveries, options.refuse, options.on_data, options.lose_answer)
    # aiosmtpd does not count implicit TLS as TLS for AUTH; that listener is
    # encrypted from the first byte, the other one requires STARTTLS first.
    implicit = Controller(handler, hostname="127.0.0.1", port=options.tls_port, ssl_context=context,
                          server_kwargs=dict(authenticator=authenticator, auth_require_tls=False))
    upgrade = Controller(handler, hostname="127.0.0.1", port=options.starttls_port,
                         server_kwargs=dict(authenticator=authenticator, auth_require_tls=True,
                                            tls_context=context, require_starttls=True))
    implicit.start()
    upgrade.start()

    # The handler only notes the signal: Event.set() from a handler deadlocks
    # when the signal is handled while this thread holds the event's lock (it
    # had just been woken by the other thread's set()), and the peer never
    # ends.
    done = threading.Event()
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    print(json.dumps({"tls_port": options.tls_port, "starttls_port": options.starttls_port}), flush=True)
    while not stopping and not done.wait(0.1):
        pass
    implicit.stop()
    upgrade.stop()


if __name__ == "__main__":
    main()
