#!/usr/bin/python3
"""Seals and opens values the way the vault's byte format says, with the
`cryptography` package: 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag.

  aesgcm_interop.py open KEY_B64 SEALED_B64   prints the plaintext
  aesgcm_interop.py seal KEY_B64 TEXT         prints the base64 of a sealed value
"""
import base64
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main() -> int:
    mode, key_text, value = sys.argv[1:4]
    key = base64.b64decode(key_text, validate=True)
    if len(key) != 32:
        return 2
    aead = AESGCM(key)
    if mode == "open":
        sealed = base64.b64decode(value, validate=True)
        plain = aead.decrypt(sealed[:12], sealed[12:], None)
        sys.stdout.buffer.write(plain)
        return 0
    if mode == "seal":
        nonce = os.urandom(12)
        sys.stdout.write(base64.b64encode(nonce + aead.encrypt(nonce, value.encode(), None)).decode())
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
