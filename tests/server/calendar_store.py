"""The stand-in's calendar, part of a seeded mail store: one default calendar
and the events entered into it, and calendar files (uploaded blobs) read into
JSCalendar events with python3-icalendar, as the server's CalendarEvent/parse
does.

Methods: Calendar/get; CalendarEvent/parse {blobIds} -> {parsed: {blob:
[event, ...]}, notParsable, notFound}; CalendarEvent/set (create, update,
destroy; sendSchedulingMessages is recorded with each change, and the patch
of an update); CalendarEvent/query {filter {uid, after, before},
expandRecurrences}; CalendarEvent/get {ids}.

Series: with expandRecurrences the query answers one id per occurrence
("<event id>.<recurrence id as YYYYMMDDTHHMMSS>") whose end is after `after`
and whose start is before `before` (UTC texts, with or without "Z"); the
rule (`recurrenceRule`, or a list under `recurrenceRules`) is expanded with
python3-dateutil in the event's zone. CalendarEvent/get of such an id gives
the occurrence: the event without rule and overrides, `baseEventId`,
`recurrenceId`, the override of its recurrence id applied as a patch, and
`utcStart`/`utcEnd`; excluded occurrences are never answered. Every timed
event with a zone carries `utcStart`/`utcEnd` too. Patches (updates and
overrides) are JSON Pointer paths: "/" separates members, "~1" is "/" and
"~0" is "~", missing members are made, null deletes.

Seeding: the mail seed's member "calendar" {"events": [event with id],
"rooms": [{name, email}], "busy": {address: [{start, end, status}]}} fills
the events, adds the rooms to GET /api/directory (kind "room") and answers
POST /api/availability {emails, from, to} with the busy times of each
address that overlap [from, to) ({results: {address: {busy}}}; an address
without seeded times gets {}).

state() gives {"events": {id: event}, "changes": [{op, id,
sendSchedulingMessages, patch}], "availability": [request bodies]}.

Tasks ("@type" "Task") live beside the events: created without a uid (the
store gives one), changed and destroyed with the same set call. A query
without a filter answers the ids of every entry, events and tasks, in the
order entered. Every query answers at most the store's page size (50, or the
seed's "taskQueryCap") from "position" on, as RFC 8620 answers it: "total"
only when calculateTotal is true and, when it cut the page below the asked
limit, the "limit" it used, so a client pages on. seed_tasks() enters tasks
as a seed gives them (an "id" kept, else one is given), and may have the next
updates of tasks refused as over quota.
"""

import copy
import datetime
import re
import zoneinfo

from dateutil import rrule
from icalendar import Calendar

CALENDARS = [{"id": "cal1", "name": "Kalender", "color": "#2563eb", "isDefault": True},
             {"id": "cal2", "name": "Feiertage", "color": "#16a34a", "isDefault": False}]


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
_ZONE_UTC = {"utc", "etc/utc", "gmt", "z"}
_FREQUENCIES = {"yearly": rrule.YEARLY, "monthly": rrule.MONTHLY, "weekly": rrule.WEEKLY, "daily": rrule.DAILY,
                "hourly": rrule.HOURLY, "minutely": rrule.MINUTELY, "secondly": rrule.SECONDLY}
_WEEKDAYS = {"mo": rrule.MO, "tu": rrule.TU, "we": rrule.WE, "th": rrule.TH, "fr": rrule.FR, "sa": rrule.SA,
             "su": rrule.SU}
_DURATION = re.compile(r"^([+-])?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$")
# Occurrences looked at per series and query, so an endless rule ends.
_MAX_OCCURRENCES = 20000


def _local_time(text):
    """A local date-time text (YYYY-MM-DDTHH:MM[:SS], a trailing "Z" ignored) as a naive datetime."""
    return datetime.datetime.fromisoformat(str(text).rstrip("Zz")[:19])


def _utc_filter(text):
    return _local_time(text).replace(tzinfo=datetime.timezone.utc)


def _duration(text):
    match = _DURATION.match(str(text or "").strip())
    if not match:
        return datetime.timedelta(0)
    sign, weeks, days, hours, minutes, seconds = match.groups()
    delta = datetime.timedelta(weeks=int(weeks or 0), days=int(days or 0), hours=int(hours or 0),
                               minutes=int(minutes or 0), seconds=int(seconds or 0))
    return -delta if sign == "-" else delta


def _zone(event):
    """The event's zone; None for floating and all-day events (they follow the viewer's zone)."""
    name = event.get("timeZone")
    if event.get("showWithoutTime") or not isinstance(name, str) or not name:
        return None
    if name.lower() in _ZONE_UTC:
        return datetime.timezone.utc
    try:
        return zoneinfo.ZoneInfo(name)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        return None


def _instant(local, zone):
    """A wall time in a zone (or, without one, in the stand-in's own zone) as a UTC datetime."""
    if zone is None:
        return local.astimezone().astimezone(datetime.timezone.utc)
    return local.replace(tzinfo=zone).astimezone(datetime.timezone.utc)


def _utc_text(instant):
    return instant.strftime("%Y-%m-%dT%H:%M:%SZ")


def _unescape(segment):
    return segment.replace("~1", "/").replace("~0", "~")


def apply_patch(target, patch):
    """Applies a JSCalendar patch object in place: JSON Pointer paths, made members, null deletes."""
    for path, value in patch.items():
        parts = [_unescape(p) for p in path.split("/")]
        node = target
        for part in parts[:-1]:
            if not isinstance(node.get(part), dict):
                node[part] = {}
            node = node[part]
        if value is None:
            node.pop(parts[-1], None)
        else:
            node[parts[-1]] = copy.deepcopy(value)


def _rules(event):
    rules = event.get("recurrenceRules")
    if isinstance(rules, list):
        return [r for r in rules if isinstance(r, dict)]
    rule = event.get("recurrenceRule")
    return [rule] if isinstance(rule, dict) else []


def _rrule(rule, start):
    """One JSCalendar recurrence rule as a dateutil rule from the event's local start."""
    args = {"dtstart": start, "interval": int(rule.get("interval", 1))}
    if "count" in rule:
        args["count"] = int(rule["count"])
    if "until" in rule:
        args["until"] = _local_time(rule["until"])
    if rule.get("firstDayOfWeek") in _WEEKDAYS:
        args["wkst"] = _WEEKDAYS[rule["firstDayOfWeek"]]
    if rule.get("byDay"):
        args["byweekday"] = [_WEEKDAYS[d["day"]](d["nthOfPeriod"]) if d.get("nthOfPeriod") else _WEEKDAYS[d["day"]]
                             for d in rule["byDay"]]
    for name, arg in (("byMonthDay", "bymonthday"), ("byYearDay", "byyearday"), ("byWeekNo", "byweekno"),
                      ("byHour", "byhour"), ("byMinute", "byminute"), ("bySecond", "bysecond"),
                      ("bySetPosition", "bysetpos"), ("byMonth", "bymonth")):
        if rule.get(name):
            args[arg] = [int(v) for v in rule[name]]
    return rrule.rrule(_FREQUENCIES[rule.get("frequency", "daily")], **args)


def _compact(recurrence_id):
    return recurrence_id.replace("-", "").replace(":", "")


def _recurrence_id(compact):
    """The recurrence id of an occurrence id's tail YYYYMMDDTHHMMSS."""
    c = compact
    return f"{c[0:4]}-{c[4:6]}-{c[6:8]}T{c[9:11]}:{c[11:13]}:{c[13:15]}"


class Calendars:
    def __init__(self):
        self.events = {}
        self.changes = []
        self.serial = 0
        self.calendars = copy.deepcopy(CALENDARS)
        self.rooms = []
        self.busy = {}
        self.availability_requests = []
        self.query_cap = QUERY_CAP
        self.task_refusals = 0

    # --- seeding and the REST side -----------------------------------------

    def seed(self, config):
        """The "calendar" member of a mail seed: events (with ids), calendars, rooms, busy times."""
        if isinstance(config.get("calendars"), list):
            self.calendars = copy.deepcopy(config["calendars"])
        for event in config.get("events") or []:
            self.events[str(event["id"])] = copy.deepcopy(event)
        self.rooms = [{"kind": "room", "name": r["name"], "email": r["email"]} for r in config.get("rooms") or []]
        self.busy = copy.deepcopy(config.get("busy") or {})

    def directory_rooms(self):
        return copy.deepcopy(self.rooms)

    def availability(self, request):
        """The busy times of each asked address within [from, to)."""
        self.availability_requests.append(copy.deepcopy(request))
        begin, end = _utc_filter(request["from"]), _utc_filter(request["to"])
        results = {}
        for address in request.get("emails") or []:
            blocks = self.busy.get(address) if isinstance(address, str) else None
            if blocks is None:
                results[address] = {}
                continue
            results[address] = {"busy": [b for b in blocks
                                         if _utc_filter(b["start"]) < end and _utc_filter(b["end"]) > begin]}
        return {"results": results}

    # --- JMAP ----------------------------------------------------------------

    def calendar_get(self, args):
        properties = args.get("properties")
        return {"state": "k1", "notFound": [],
                "list": [{k: c[k] for k in (properties or c.keys()) if k in c} | {"id": c["id"]}
                         for c in self.calendars]}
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
        known = {c["id"] for c in self.calendars}
        for key, value in (args.get("create") or {}).items():
            if value.get("@type") == "Task":
                value = self._task_to_create(value)
            elif value.get("@type") == "Event" and "uid" not in value:
                # The server names an event the page creates (an invitation's copy brings its own uid).
                value = {"uid": f"event-{self.serial + 1}@stand-in"} | value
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
            if self._task_update_refused(event):
                not_updated[event_id] = {"type": "overQuota"}
                continue
            apply_patch(event, patch)
            self.changes.append({"op": "update", "id": event_id, "sendSchedulingMessages": scheduling,
                                 "patch": copy.deepcopy(patch)})
            updated[event_id] = None
        for event_id in args.get("destroy") or []:
            if self.events.pop(event_id, None) is None:
                not_destroyed[event_id] = {"type": "notFound"}
                continue
            self.changes.append({"op": "destroy", "id": event_id, "sendSchedulingMessages": scheduling})
            destroyed.append(event_id)
        return {"newState": f"e{len(self.changes)}", "created": created, "notCreated": not_created,
                "updated": updated, "notUpdated": not_updated, "destroyed": destroyed, "notDestroyed": not_destroyed}

    def _times(self, event, local_start):
        """(start, end) instants of an event starting at a local wall time."""
        start = _instant(local_start, _zone(event))
        if event.get("showWithoutTime"):
            days = max(1, round(_duration(event.get("duration")) / datetime.timedelta(days=1)))
            return start, start + datetime.timedelta(days=days)
        return start, start + max(_duration(event.get("duration")), datetime.timedelta(0))

    def _recurrence_ids(self, event, until):
        """The recurrence ids of a series (local texts) up to a local wall time, excluded ones left out."""
        start = _local_time(event["start"])
        found = {start}
        for rule in _rules(event):
            for n, when in enumerate(_rrule(rule, start)):
                if when > until or n >= _MAX_OCCURRENCES:
                    break
                found.add(when)
        overrides = event.get("recurrenceOverrides") or {}
        ids = {w.isoformat(timespec="seconds") for w in found}
        ids |= {k for k in overrides if _local_time(k) <= until}
        return sorted(i for i in ids if not (overrides.get(i) or {}).get("excluded"))

    def _occurrence(self, event, recurrence_id):
        """One occurrence of a series as the server answers it; None when excluded."""
        override = (event.get("recurrenceOverrides") or {}).get(recurrence_id)
        if isinstance(override, dict) and override.get("excluded"):
            return None
        shown = {k: copy.deepcopy(v) for k, v in event.items()
                 if k not in ("recurrenceRule", "recurrenceRules", "recurrenceOverrides")}
        shown.update(id=f"{event['id']}.{_compact(recurrence_id)}", baseEventId=event["id"],
                     recurrenceId=recurrence_id, start=recurrence_id)
        if isinstance(override, dict):
            apply_patch(shown, {k: v for k, v in override.items() if k != "excluded"})
        return self._with_utc(shown)

    def _with_utc(self, event):
        if _zone(event) is None or not isinstance(event.get("start"), str):
            return event
        start, end = self._times(event, _local_time(event["start"]))
        return event | {"utcStart": _utc_text(start), "utcEnd": _utc_text(end)}

    def _overlaps(self, event, after, before):
        if not isinstance(event.get("start"), str):
            return after is None and before is None
        start, end = self._times(event, _local_time(event["start"]))
        return (after is None or end > after) and (before is None or start < before)

    def event_query(self, args):
        if not args.get("filter"):
            return self._unfiltered_query(args)
        filters = args.get("filter") or {}
        uid = filters.get("uid")
        after = _utc_filter(filters["after"]) if filters.get("after") else None
        before = _utc_filter(filters["before"]) if filters.get("before") else None
        # Wall times lie within a day of UTC, so series are unrolled one day past the window.
        until = (before + datetime.timedelta(days=1)).replace(tzinfo=None) if before else None
        found = []
        for event_id, event in self.events.items():
            if uid is not None and event.get("uid") != uid:
                continue
            if not (_rules(event) or event.get("recurrenceOverrides")) or not isinstance(event.get("start"), str):
                if self._overlaps(event, after, before):
                    found.append((self._sort_key(event), event_id))
                continue
            last = until or _local_time(event["start"]) + datetime.timedelta(days=366)
            occurrences = [o for o in (self._occurrence(event, r) for r in self._recurrence_ids(event, last))
                           if o is not None and self._overlaps(o, after, before)]
            if args.get("expandRecurrences"):
                found.extend((self._sort_key(o), o["id"]) for o in occurrences)
            elif occurrences:
                found.append((self._sort_key(event), event_id))
        found.sort()
        return self._page([i for _, i in found], args)

    def _sort_key(self, event):
        try:
            return _utc_text(self._times(event, _local_time(event["start"]))[0])
        except (KeyError, ValueError, TypeError):
            return ""

    def _lookup(self, event_id):
        """A stored event (with its computed times) or an occurrence named by its id."""
        if event_id in self.events:
            return self._with_utc(copy.deepcopy(self.events[event_id]))
        base_id, _, tail = event_id.rpartition(".")
        base = self.events.get(base_id)
        if base is None or not re.fullmatch(r"\d{8}T\d{6}", tail):
            return None
        return self._occurrence(base, _recurrence_id(tail))

    def event_get(self, args):
        ids = args.get("ids")
        properties = args.get("properties")
        if ids is None:
            found, missing = [self._with_utc(copy.deepcopy(e)) for e in self.events.values()], []
        else:
            looked = [(i, self._lookup(i)) for i in ids]
            found = [e for _, e in looked if e is not None]
            missing = [i for i, e in looked if e is None]
        return {"state": f"e{len(self.changes)}",
                "list": [{k: e[k] for k in (properties or e.keys()) if k in e} | {"id": e["id"]} for e in found],
                "notFound": missing}

    def state(self):
        return {"events": copy.deepcopy(self.events), "changes": list(self.changes),
                "availability": copy.deepcopy(self.availability_requests)}

    # --- tasks -----------------------------------------------------------

    def seed_tasks(self, tasks, cap=None, refusals=0):
        """Enters tasks as given ("@type" Task, a uid and an id of their own unless named); the
        next `refusals` updates of a task are refused as over quota."""
        if cap is not None:
            self.query_cap = max(1, int(cap))
        self.task_refusals = int(refusals or 0)
        for task in tasks:
            self.serial += 1
            task_id = str(task.get("id") or f"task{self.serial}")
            self.events[task_id] = {"@type": "Task", "uid": f"task-{task_id}@stand-in",
                                    "calendarIds": {self.calendars[0]["id"]: True}} | copy.deepcopy(task) | {"id": task_id}

    def _task_update_refused(self, entry):
        if entry.get("@type") != "Task" or self.task_refusals <= 0:
            return False
        self.task_refusals -= 1
        return True

    def _task_to_create(self, value):
        """A task to create with the uid the store gives it; one without a title or with an unknown
        progress keeps no uid, so the create check refuses it."""
        title = value.get("title")
        if not isinstance(title, str) or not title.strip() or value.get("progress", "needs-action") not in PROGRESS:
            return {k: v for k, v in value.items() if k != "uid"}
        return {"uid": f"task-{self.serial + 1}@stand-in"} | value

    def _unfiltered_query(self, args):
        """Every entry's id, one page of at most the store's page size from "position"."""
        return self._page(list(self.events), args)

    def _page(self, ids, args):
        """One page of a query's ids from "position": at most the store's page size, "total" only when
        asked for, "limit" when the page size cut it below the asked limit."""
        position = int(args.get("position") or 0)
        if position < 0:
            position = max(0, len(ids) + position)
        asked = args.get("limit")
        limit = self.query_cap if asked is None else min(int(asked), self.query_cap)
        answer = {"ids": ids[position:position + limit], "position": position,
                  "queryState": f"q{len(self.changes)}", "canCalculateChanges": False}
        if args.get("calculateTotal") is True:
            answer["total"] = len(ids)
        if asked is None or int(asked) > limit:
            answer["limit"] = limit
        return answer
