"""The stand-in's calendar, part of a seeded mail store: one default calendar
and the events entered into it, and calendar files (uploaded blobs) read into
JSCalendar events with python3-icalendar, as the server's CalendarEvent/parse
does.

Methods: Calendar/get; CalendarEvent/parse {blobIds} -> {parsed: {blob:
[event, ...]}, notParsable, notFound}; CalendarEvent/set (create, update,
destroy; sendSchedulingMessages is recorded with each change);
CalendarEvent/query {filter {uid}}; CalendarEvent/get {ids}.
state() gives {"events": {id: event}, "changes": [{op, id, sendSchedulingMessages}]}.

Tasks ("@type" "Task") live beside the events: created without a uid (the
store gives one), changed and destroyed with the same set call. A query
without a filter answers the ids of every entry, events and tasks, in the
order entered, but at most the store's page size (50, or the seed's
"taskQueryCap") from "position" on, with "total" and, when it cut the page
short, the "limit" it used, so a client pages on. seed_tasks() enters tasks
as a seed gives them (an "id" kept, else one is given).
"""

import copy
import datetime

from icalendar import Calendar

CALENDARS = [{"id": "cal1", "name": "Kalender", "isDefault": True},
             {"id": "cal2", "name": "Feiertage", "isDefault": False}]


def _duration_text(delta):
    """An ISO 8601 duration of a timedelta: whole days as "P{n}D", the rest as hours, minutes, seconds."""
    seconds = int(delta.total_seconds())
    if seconds <= 0:
        return "PT0S"
    days, seconds = divmod(seconds, 86400)
    hours, seconds = divmod(seconds, 3600)
    minutes, seconds = divmod(seconds, 60)
    text = "P" + (f"{days}D" if days else "")
    time = (f"{hours}H" if hours else "") + (f"{minutes}M" if minutes else "") + (f"{seconds}S" if seconds else "")
    return text + ("T" + time if time else "")


def _event(component, method):
    """One VEVENT as a JSCalendar event."""
    start = component.get("DTSTART")
    if start is None or component.get("UID") is None:
        return None
    begin = start.dt
    event = {"@type": "Event", "uid": str(component.get("UID")), "method": method}
    all_day = not isinstance(begin, datetime.datetime)
    if all_day:
        event["start"] = begin.isoformat() + "T00:00:00"
        event["showWithoutTime"] = True
    else:
        event["start"] = begin.replace(tzinfo=None).isoformat(timespec="seconds")
        zone = start.params.get("TZID")
        if zone:
            event["timeZone"] = str(zone)
        elif begin.tzinfo is not None and begin.utcoffset() == datetime.timedelta(0):
            event["timeZone"] = "Etc/UTC"
    if component.get("DURATION") is not None:
        event["duration"] = _duration_text(component.get("DURATION").dt)
    elif component.get("DTEND") is not None:
        end = component.get("DTEND").dt
        event["duration"] = _duration_text(end - begin)
    for key, name in (("SUMMARY", "title"), ("DESCRIPTION", "description")):
        if component.get(key) is not None:
            event[name] = str(component.get(key))
    if component.get("SEQUENCE") is not None:
        event["sequence"] = int(component.get("SEQUENCE"))
    if component.get("LOCATION") is not None:
        event["locations"] = {"l1": {"@type": "Location", "name": str(component.get("LOCATION"))}}
    participants = {}
    organizer = component.get("ORGANIZER")
    if organizer is not None:
        event["organizerCalendarAddress"] = str(organizer)
        participants["p0"] = {"@type": "Participant", "calendarAddress": str(organizer),
                              "name": str(organizer.params.get("CN", "")) or None, "roles": {"owner": True}}
    attendees = component.get("ATTENDEE")
    for i, attendee in enumerate(attendees if isinstance(attendees, list) else [attendees] if attendees else []):
        participants[f"p{i + 1}"] = {
            "@type": "Participant", "calendarAddress": str(attendee),
            "name": str(attendee.params.get("CN", "")) or None, "roles": {"attendee": True},
            "participationStatus": str(attendee.params.get("PARTSTAT", "NEEDS-ACTION")).lower()}
    if participants:
        event["participants"] = participants
    return event


def parse_calendar(data):
    """The events of a calendar file; ValueError when it is none."""
    calendar = Calendar.from_ical(data.decode("utf-8"))
    method = str(calendar.get("METHOD", "request")).lower()
    events = [e for e in (_event(c, method) for c in calendar.walk("VEVENT")) if e is not None]
    if not events:
        raise ValueError("no event")
    return events


QUERY_CAP = 50
PROGRESS = {"needs-action", "in-process", "completed", "failed", "cancelled"}


class Calendars:
    def __init__(self):
        self.events = {}
        self.changes = []
        self.serial = 0
        self.query_cap = QUERY_CAP

    def calendar_get(self, args):
        properties = args.get("properties")
        return {"state": "k1", "notFound": [],
                "list": [{k: c[k] for k in (properties or c.keys()) if k in c} | {"id": c["id"]} for c in CALENDARS]}

    def event_parse(self, args, blob_bytes):
        parsed, not_parsable, not_found = {}, [], []
        for blob_id in args.get("blobIds") or []:
            found = blob_bytes(blob_id)
            if found is None:
                not_found.append(blob_id)
                continue
            try:
                parsed[blob_id] = parse_calendar(found[1])
            except Exception:  # noqa: BLE001 - anything unreadable is "not parsable"
                not_parsable.append(blob_id)
        return {"parsed": parsed, "notParsable": not_parsable, "notFound": not_found}

    def event_set(self, args):
        scheduling = args.get("sendSchedulingMessages")
        created, not_created, updated, not_updated, destroyed, not_destroyed = {}, {}, {}, {}, [], {}
        known = {c["id"] for c in CALENDARS}
        for key, value in (args.get("create") or {}).items():
            if value.get("@type") == "Task":
                value = self._task_to_create(value)
            calendars = [c for c, on in (value.get("calendarIds") or {}).items() if on]
            if not calendars or any(c not in known for c in calendars) or "uid" not in value:
                not_created[key] = {"type": "invalidProperties"}
                continue
            self.serial += 1
            event_id = f"ev{self.serial}"
            self.events[event_id] = copy.deepcopy(value) | {"id": event_id}
            self.changes.append({"op": "create", "id": event_id, "sendSchedulingMessages": scheduling})
            created[key] = {"id": event_id}
        for event_id, patch in (args.get("update") or {}).items():
            event = self.events.get(event_id)
            if event is None:
                not_updated[event_id] = {"type": "notFound"}
                continue
            for path, value in patch.items():
                target, parts = event, path.split("/")
                for part in parts[:-1]:
                    target = target.setdefault(part, {})
                if value is None:
                    target.pop(parts[-1], None)
                else:
                    target[parts[-1]] = copy.deepcopy(value)
            self.changes.append({"op": "update", "id": event_id, "sendSchedulingMessages": scheduling})
            updated[event_id] = None
        for event_id in args.get("destroy") or []:
            if self.events.pop(event_id, None) is None:
                not_destroyed[event_id] = {"type": "notFound"}
                continue
            self.changes.append({"op": "destroy", "id": event_id, "sendSchedulingMessages": scheduling})
            destroyed.append(event_id)
        return {"newState": f"e{len(self.changes)}", "created": created, "notCreated": not_created,
                "updated": updated, "notUpdated": not_updated, "destroyed": destroyed, "notDestroyed": not_destroyed}

    def event_query(self, args):
        if not args.get("filter"):
            return self._unfiltered_query(args)
        uid = (args.get("filter") or {}).get("uid")
        return {"ids": [i for i, e in self.events.items() if uid is None or e.get("uid") == uid],
                "position": 0, "queryState": "q1"}

    def event_get(self, args):
        ids = args.get("ids")
        properties = args.get("properties")
        found = [e for i, e in self.events.items() if ids is None or i in ids]
        return {"state": f"e{len(self.changes)}",
                "list": [{k: e[k] for k in (properties or e.keys()) if k in e} | {"id": e["id"]} for e in found],
                "notFound": [i for i in ids or [] if i not in self.events]}

    def state(self):
        return {"events": copy.deepcopy(self.events), "changes": list(self.changes)}

    # --- tasks -----------------------------------------------------------

    def seed_tasks(self, tasks, cap=None):
        """Enters tasks as given ("@type" Task, a uid and an id of their own unless named)."""
        if cap is not None:
            self.query_cap = max(1, int(cap))
        for task in tasks:
            self.serial += 1
            task_id = str(task.get("id") or f"task{self.serial}")
            self.events[task_id] = {"@type": "Task", "uid": f"task-{task_id}@stand-in",
                                    "calendarIds": {CALENDARS[0]["id"]: True}} | copy.deepcopy(task) | {"id": task_id}

    def _task_to_create(self, value):
        """A task to create with the uid the store gives it; one without a title or with an unknown
        progress keeps no uid, so the create check refuses it."""
        title = value.get("title")
        if not isinstance(title, str) or not title.strip() or value.get("progress", "needs-action") not in PROGRESS:
            return {k: v for k, v in value.items() if k != "uid"}
        return {"uid": f"task-{self.serial + 1}@stand-in"} | value

    def _unfiltered_query(self, args):
        """Every entry's id, one page of at most the store's page size from "position"."""
        ids = list(self.events)
        position = int(args.get("position") or 0)
        if position < 0:
            position = max(0, len(ids) + position)
        asked = args.get("limit")
        limit = self.query_cap if asked is None else min(int(asked), self.query_cap)
        answer = {"ids": ids[position:position + limit], "position": position, "total": len(ids),
                  "queryState": f"q{len(self.changes)}", "canCalculateChanges": False}
        if asked is None or int(asked) > limit:
            answer["limit"] = limit
        return answer
