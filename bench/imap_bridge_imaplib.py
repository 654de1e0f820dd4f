#!/usr/bin/python3
# An independent IMAP client for bench/imap-bridge: Python's imaplib signs in
# once over TLS, then for each line of UIDs on standard input selects the
# folder and fetches those mails with the items the bridge's mail list asks
# for, and prints the milliseconds that took (one line per request).
#   imap_bridge_imaplib.py PORT CA_FILE USER PASSWORD FOLDER
import imaplib
import ssl
import sys
import time


def main() -> int:
    port, ca_file, user, password, folder = sys.argv[1:6]
    context = ssl.create_default_context(cafile=ca_file)
    imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=context)
    imap.login(user, password)
    for line in sys.stdin:
        uids = line.strip()
        if not uids:
            break
        start = time.perf_counter()
        status, _ = imap.select('"' + folder + '"')
        if status != "OK":
            return 1
        status, data = imap.uid("FETCH", uids, "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[]<0.65536>)")
        elapsed = (time.perf_counter() - start) * 1000
        fetched = sum(1 for item in data if isinstance(item, tuple))
        if status != "OK" or fetched != uids.count(",") + 1:
            print(f"fetched {fetched}", file=sys.stderr)
            return 1
        print(f"{elapsed:.3f}", flush=True)
    imap.logout()
    return 0


if __name__ == "__main__":
    sys.exit(main())
