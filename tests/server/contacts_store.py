"""The stand-in's address books, part of a seeded mail store: the user's books,
their contact cards (JSContact) and the company directory.

Methods: AddressBook/get; ContactCard/query {position, limit,
calculateTotal} -> {ids, position} as RFC 8620 answers it: "total" only when
calculateTotal is true, and at most "queryLimit" ids per answer when that
switch is set, with the "limit" used when it cut the page below the asked
one, so a client has to page on; ContactCard/get {ids, properties};
ContactCard/set (create, update, destroy). An update is a patch: a key
without "/" replaces that member (null removes it), a key with "/" is a JSON
Pointer path into the card ("~1" stands for "/", "~0" for "~"), so
"members/<uid>" adds or removes one member of a group. Created cards get an
id "k<n>" and, unless they bring one, a uid "urn:uuid:k<n>". GET
/api/directory answers {"people"}.

The "contacts" member of a mail store seed replaces the whole address book:
  "books": [{id, name, isDefault}]   the books (default: one default book
                                     "ab1")
  "cards": [card]                    the cards; a card without "id" gets
                                     one, without "addressBookIds" the
                                     default book (default: two cards)
  "directory": [{kind, name, email}] the directory's people
The "contacts" member of a switch:
  "refuseMemberPatch": true          an update patch with a "members/..."
                                     path is refused with "invalidPatch"
                                     (a server that takes only whole maps)
  "queryLimit": N                    ContactCard/query gives at most N ids
  "failSet": N                       the next N created or updated cards are
                                     refused with "overQuota"
state() gives {"cards": {id: card}, "changes": [{op, id, patch?}]}.
"""

import copy

DEFAULT_BOOKS = [{"id": "ab1", "name": "Kontakte", "isDefault": True}]
DEFAULT_CARDS = [
    {"id": "c1", "name": {"full": "Clara Vogt"}, "emails": {"e1": {"address": "clara@example.org"}}},
    {"id": "c2", "name": {"components": [{"kind": "given", "value": "Erik"}, {"kind": "surname", "value": "Stein"}]},
     "emails": {"e1": {"address": "erik@example.org"}, "e2": {"address": "erik.stein@privat.example"}}},
]
DEFAULT_DIRECTORY = [
    {"email": "clara@example.org", "name": "Clara Vogt"},
    {"email": "dieter@example.org", "name": "Dieter Hahn"},
]


def _pointer_parts(path):
    return [p.replace("~1", "/").replace("~0", "~") for p in path.split("/")]


class Contacts:
    def __init__(self):
        self.books = copy.deepcopy(DEFAULT_BOOKS)
        self.cards = {}
        self.directory = copy.deepcopy(DEFAULT_DIRECTORY)
        self.changes = []
        self.serial = 0
        self.refuse_member_patch = False
        self.query_limit = None
        self.fail_set = 0
        self._fill(DEFAULT_CARDS)

    def _default_book(self):
        book = next((b for b in self.books if b.get("isDefault")), self.books[0] if self.books else None)
        return book["id"] if book else None

    def _fill(self, cards):
        for card in cards:
            card = copy.deepcopy(card)
            if "id" not in card:
                self.serial += 1
                card["id"] = f"k{self.serial}"
            if "addressBookIds" not in card and self._default_book():
                card["addressBookIds"] = {self._default_book(): True}
            self.cards[card["id"]] = card

    def seed(self, config):
        self.__init__()
        if "books" in config:
            self.books = copy.deepcopy(config["books"])
        if "directory" in config:
            self.directory = copy.deepcopy(config["directory"])
        if "cards" in config:
            self.cards = {}
            self._fill(config["cards"])

    def switch(self, config):
        if "refuseMemberPatch" in config:
            self.refuse_member_patch = bool(config["refuseMemberPatch"])
        if "queryLimit" in config:
            self.query_limit = int(config["queryLimit"]) if config["queryLimit"] else None
        if "failSet" in config:
            self.fail_set = int(config["failSet"])

    def book_get(self, args):
        properties = args.get("properties")
        return {"state": "b1", "notFound": [],
                "list": [{k: b[k] for k in (properties or b.keys()) if k in b} | {"id": b["id"]} for b in self.books]}

    def card_query(self, args):
        ids = list(self.cards)
        position = max(0, int(args.get("position") or 0))
        asked = args.get("limit")
        limits = [n for n in (asked, self.query_limit) if n]
        end = position + min(limits) if limits else len(ids)
        answer = {"ids": ids[position:end], "position": position, "queryState": f"c{len(self.changes)}"}
        if args.get("calculateTotal") is True:
            answer["total"] = len(ids)
        if self.query_limit and (not asked or int(asked) > self.query_limit):
            answer["limit"] = self.query_limit
        return answer

    def card_get(self, args):
        ids = args.get("ids")
        properties = args.get("properties")
        found = [c for i, c in self.cards.items() if ids is None or i in ids]
        return {"state": f"c{len(self.changes)}",
                "list": [{k: c[k] for k in (properties or c.keys()) if k in c} | {"id": c["id"]} for c in found],
                "notFound": [i for i in ids or [] if i not in self.cards]}

    def _refused(self):
        if self.fail_set > 0:
            self.fail_set -= 1
            return {"type": "overQuota"}
        return None

    def _apply(self, card, patch):
        """Applies an update patch; an error object when it cannot be applied (the card stays as it was)."""
        changed = copy.deepcopy(card)
        for path, value in patch.items():
            if "/" not in path:
                if value is None:
                    changed.pop(path, None)
                else:
                    changed[path] = copy.deepcopy(value)
                continue
            parts = _pointer_parts(path)
            if parts[0] == "members" and self.refuse_member_patch:
                return None, {"type": "invalidPatch", "description": "members can only be set as a whole"}
            target = changed
            for part in parts[:-1]:
                if not isinstance(target.get(part), dict):
                    if value is None:
                        target = None
                        break
                    target[part] = {}
                target = target[part]
            if target is None:
                continue
            if value is None:
                target.pop(parts[-1], None)
            else:
                target[parts[-1]] = copy.deepcopy(value)
        return changed, None

    def card_set(self, args):
        created, not_created, updated, not_updated, destroyed, not_destroyed = {}, {}, {}, {}, [], {}
        books = {b["id"] for b in self.books}
        for key, value in (args.get("create") or {}).items():
            in_books = [b for b, on in (value.get("addressBookIds") or {}).items() if on]
            if not in_books or any(b not in books for b in in_books):
                not_created[key] = {"type": "invalidProperties", "properties": ["addressBookIds"]}
                continue
            refused = self._refused()
            if refused:
                not_created[key] = refused
                continue
            self.serial += 1
            card_id = f"k{self.serial}"
            card = copy.deepcopy(value) | {"id": card_id}
            card.setdefault("uid", f"urn:uuid:{card_id}")
            self.cards[card_id] = card
            self.changes.append({"op": "create", "id": card_id})
            created[key] = {"id": card_id, "uid": card["uid"]}
        for card_id, patch in (args.get("update") or {}).items():
            card = self.cards.get(card_id)
            if card is None:
                not_updated[card_id] = {"type": "notFound"}
                continue
            changed, error = self._apply(card, patch)
            error = error or self._refused()
            if error:
                not_updated[card_id] = error
                continue
            self.cards[card_id] = changed
            self.changes.append({"op": "update", "id": card_id, "patch": copy.deepcopy(patch)})
            updated[card_id] = None
        for card_id in args.get("destroy") or []:
            if self.cards.pop(card_id, None) is None:
                not_destroyed[card_id] = {"type": "notFound"}
                continue
            self.changes.append({"op": "destroy", "id": card_id})
            destroyed.append(card_id)
        return {"newState": f"c{len(self.changes)}", "created": created, "notCreated": not_created,
                "updated": updated, "notUpdated": not_updated, "destroyed": destroyed, "notDestroyed": not_destroyed}

    def directory_answer(self):
        return {"people": copy.deepcopy(self.directory)}

    def state(self):
        return {"cards": copy.deepcopy(self.cards), "changes": copy.deepcopy(self.changes)}
