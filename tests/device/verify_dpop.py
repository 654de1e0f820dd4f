#!/usr/bin/python3
"""Checks DPoP proofs with Python's cryptography package.

Reads a JSON list of {"proof", "method", "url", "now", "skew", "scalar_hex"}
from stdin and prints a JSON list with "ok" or the first problem found for
each proof. Checked: three base64url parts without padding, compact JSON in
sorted key order, header alg/typ/jwk, the ES256 signature under the embedded
key, that key against the secret scalar, htm, htu, iat within the skew, a jti
of 16 bytes, and no other claims.
"""

import base64
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature


def b64url(text):
    if "=" in text or "+" in text or "/" in text:
        raise ValueError("not unpadded base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def compact_sorted(raw):
    value = json.loads(raw)
    if json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode() != raw:
        raise ValueError("JSON is not compact with sorted keys: %r" % raw)
    return value


def check(item):
    parts = item["proof"].split(".")
    if len(parts) != 3:
        return "not three parts"
    header = compact_sorted(b64url(parts[0]))
    payload = compact_sorted(b64url(parts[1]))
    signature = b64url(parts[2])
    if header.get("alg") != "ES256" or header.get("typ") != "dpop+jwt" or set(header) != {"alg", "jwk", "typ"}:
        return "bad header %r" % header
    jwk = header["jwk"]
    if set(jwk) != {"crv", "kty", "x", "y"} or jwk["crv"] != "P-256" or jwk["kty"] != "EC":
        return "bad jwk %r" % jwk
    x, y = b64url(jwk["x"]), b64url(jwk["y"])
    if len(x) != 32 or len(y) != 32:
        return "coordinates are not 32 bytes"
    public = ec.EllipticCurvePublicNumbers(int.from_bytes(x, "big"), int.from_bytes(y, "big"), ec.SECP256R1()).public_key()
    if item.get("scalar_hex"):
        own = ec.derive_private_key(int(item["scalar_hex"], 16), ec.SECP256R1()).public_key().public_numbers()
        if (own.x, own.y) != (int.from_bytes(x, "big"), int.from_bytes(y, "big")):
            return "jwk is not the public key of the scalar"
    if len(signature) != 64:
        return "signature is not r||s of 64 bytes"
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
    try:
        public.verify(der, (parts[0] + "." + parts[1]).encode("ascii"), ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        return "signature does not verify"
    if set(payload) != {"htm", "htu", "iat", "jti"}:
        return "claims %r" % sorted(payload)
    if payload["htm"] != item["method"]:
        return "htm %r" % payload["htm"]
    if payload["htu"] != item["url"]:
        return "htu %r" % payload["htu"]
    if not isinstance(payload["iat"], int) or abs(payload["iat"] - item["now"]) > item["skew"]:
        return "iat %r" % payload["iat"]
    if len(b64url(payload["jti"])) != 16 or len(payload["jti"]) != 22:
        return "jti %r" % payload["jti"]
    return "ok"


def main():
    items = json.load(sys.stdin)
    results = []
    for item in items:
        try:
            results.append(check(item))
        except Exception as e:  # a malformed proof is a finding, not a crash
            results.append("error: %s" % e)
    print(json.dumps(results))


if __name__ == "__main__":
    main()
