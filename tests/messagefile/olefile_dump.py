#!/usr/bin/python3
"""Prints every stream of a compound file as JSON: path -> base64 of its bytes.

An independent reader (Debian's python3-olefile) for the files the tests write.
"""
import base64
import json
import sys

import olefile

with olefile.OleFileIO(sys.argv[1]) as ole:
    streams = {}
    for entry in ole.listdir(streams=True, storages=False):
        streams["/" + "/".join(entry)] = base64.b64encode(ole.openstream(entry).read()).decode()
    print(json.dumps(streams, sort_keys=True))
