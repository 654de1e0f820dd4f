"""The part of Microsoft Graph the stand-in plays for the import of a
mailbox's inbox rules, folders and categories, behind a bearer check against
the access tokens its OAuth provider issued.

  GET /graph/v1.0/me/mailFolders/inbox/messageRules   {"value": rules}
  GET /graph/v1.0/me/mailFolders[?$top=N&$select=a,b] {"value": the first N
      folders (default 10) with only the selected members, "@odata.nextLink"
      when more are left}
  GET /graph/v1.0/me/outlook/masterCategories         {"value": categories}
A missing, malformed or unknown bearer token answers 401
{"error": {"code": "InvalidAuthenticationToken", ...}}; a path listed in
"refuse" answers that status with {"error": {"code": "ErrorAccessDenied"}};
other paths 404.

Seeded with POST /__stand_in/graph {"rules": [...], "folders": [...],
"categories": [...], "refuse": {"outlook/masterCategories": 403}} (each
optional, empty by default); /__stand_in/reset empties it.
"""

import json
import threading
import urllib.parse

PREFIX = "/graph/v1.0/me/"


def _json(status, value):
    return status, [["Content-Type", "application/json"]], json.dumps(value).encode()


def _error(status, code):
    return _json(status, {"error": {"code": code, "message": code}})


class Graph:
    def __init__(self, access_tokens):
        self._lock = threading.Lock()
        self._access_tokens = access_tokens  # callable: the issued access tokens
        self._config = {}

    def seed(self, config):
        for name in ("rules", "folders", "categories"):
            if not isinstance(config.get(name, []), list):
                raise ValueError(name + " is a list")
        if not isinstance(config.get("refuse", {}), dict):
            raise ValueError("refuse is an object")
        with self._lock:
            self._config = dict(config)

    def reset(self):
        with self._lock:
            self._config = {}

    def answer(self, method, target, headers):
        split = urllib.parse.urlsplit(target)
        if not split.path.startswith(PREFIX):
            return None
        authorization = headers.get("Authorization", "")
        token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
        if not token or token not in self._access_tokens():
            return _error(401, "InvalidAuthenticationToken")
        if method != "GET":
            return _error(405, "ErrorInvalidRequest")
        path = split.path[len(PREFIX):]
        with self._lock:
            config = dict(self._config)
        refused = config.get("refuse", {}).get(path)
        if refused:
            return _error(int(refused), "ErrorAccessDenied")
        if path == "mailFolders/inbox/messageRules":
            return _json(200, {"value": config.get("rules", [])})
        if path == "outlook/masterCategories":
            return _json(200, {"value": config.get("categories", [])})
        if path == "mailFolders":
            query = {k: v[0] for k, v in urllib.parse.parse_qs(split.query).items()}
            top = int(query.get("$top", "10"))
            selected = query.get("$select")
            folders = config.get("folders", [])
            page = folders[:top]
            if selected:
                names = selected.split(",")
                page = [{k: v for k, v in folder.items() if k in names} for folder in page]
            answer = {"value": page}
            if len(folders) > top:
                answer["@odata.nextLink"] = "https://graph.invalid" + PREFIX + "mailFolders?$skip=%d" % top
            return _json(200, answer)
        return _error(404, "ErrorItemNotFound")
