"""Reads one message file with Python's standard email package and prints
its description as JSON (see round_trip.hpp for the fields).

usage: describe_message.py MESSAGE [EXTRA-HEADER-NAME ...]
"""
import base64
import email
import email.header
import email.policy
import email.utils
import json
import re
import sys


# Python before the mend of CPython gh-128110 keeps the white space between
# two encoded words of a display name, which RFC 2047 says to drop. Names
# holding such a pair are decoded again by the package's older decoder,
# which drops it.
ADJACENT_WORDS = re.compile(r"\?=\s+=\?")


def raw_value(message, name):
    for key, value in message.raw_items():
        if key.lower() == name:
            return str(value)
    return ""


def addresses(message, name):
    header = message[name]
    if header is None:
        return []
    found = [{"name": a.display_name, "email": a.addr_spec} for a in header.addresses]
    raw = email.utils.getaddresses([raw_value(message, name)])
    if len(raw) == len(found):
        for entry, (raw_name, _) in zip(found, raw):
            if ADJACENT_WORDS.search(raw_name):
                entry["name"] = str(email.header.make_header(email.header.decode_header(raw_name)))
    return found


def bracketed_ids(message, name):
    header = message[name]
    return re.findall(r"<([^>]*)>", str(header)) if header is not None else []


def describe_part(part, leaves):
    shape = part.get_content_type()
    if part.is_multipart():
        return shape + "[" + ",".join(describe_part(p, leaves) for p in part.iter_parts()) + "]"
    content = part.get_payload(decode=True) or b""
    cid = part["content-id"]
    content_type = part["content-type"]
    leaves.append({
        "type": shape,
        "disposition": part.get_content_disposition() or "",
        "filename": part.get_filename() or "",
        "cid": str(cid).strip().strip("<>") if cid is not None else "",
        "charset": content_type.params.get("charset", "") if content_type is not None else "",
        "content": base64.b64encode(content).decode("ascii"),
    })
    return shape


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    subject = message["subject"]
    leaves = []
    description = {
        "subject": str(subject) if subject is not None else "",
        "from": addresses(message, "from"),
        "to": addresses(message, "to"),
        "cc": addresses(message, "cc"),
        "bcc": addresses(message, "bcc"),
        "replyTo": addresses(message, "reply-to"),
        "inReplyTo": bracketed_ids(message, "in-reply-to"),
        "references": bracketed_ids(message, "references"),
        "headers": {name: (str(message[name]) if message[name] is not None else None) for name in sys.argv[2:]},
        "messageId": message["message-id"] is not None,
        "mimeVersion": str(message["mime-version"] or ""),
        "shape": describe_part(message, leaves),
        "leaves": leaves,
    }
    json.dump(description, sys.stdout, ensure_ascii=True)


main()
