#!/usr/bin/python3
"""A small groupware client of the Corvane groupware service (corvane-calendard).

It logs in as an account, opens the account's own group ("*"), saves an
event (a VEVENT with an alarm and a weekly rule, built with icalendar) and
a contact (a vCard built with vobject), reads both back and checks them
with the same libraries, lists the event folder and logs out.

The calls go over BEEP (RFC 3080 framing, written here from the RFC: the
service listens on 127.0.0.1:5229 unless told otherwise) or, with --pipe,
over the service's local pipe in the installation folder (request 4105).

The password is read from --password-file, else from the environment
variable CORVANE_GW_PASSWORD, else asked for on the terminal. Neither it
nor the session key the service hands out is ever printed.

Exit status: 0 when every step worked, 1 when a step failed (the line
"gw: ... failed: ..." says which), 2 for a wrong command line.
"""
import argparse
import base64
import datetime
import getpass
import os
import socket
import struct
import sys
import uuid
from urllib.parse import unquote

try:
    import icalendar
    import vobject
except ImportError as e:
    sys.exit("gw: %s: install python3-icalendar and python3-vobject (scripts/install-deps.sh)" % e)

CONTENT_TYPE = b"application/corvane-calendar"
PIPE_CALENDAR_CALL = 4105
TIMEOUT = 30


class CallError(Exception):
    pass


def request_payload(name, args):
    """The call's text: the name and four arguments, base64 each, joined by ';'."""
    fields = [name] + list(args) + [""] * (4 - len(args))
    return b";".join(base64.b64encode(f.encode("utf-8")) for f in fields[:5])


class BEEPTransport:
    """One BEEP session (RFC 3080) on channel 0, one call at a time."""

    def __init__(self, host, port):
        self.where = "BEEP %s:%d" % (host, port)
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.buf = b""
        self.seq_in = 0
        self.seq_out = 0
        keyword, _, _, body = self.read_frame()
        if keyword != "RPY" or b"<greeting" not in body:
            raise CallError("no BEEP greeting from %s" % self.where)
        self.send_frame(b"RPY", 0, b"application/beep+xml", b"<greeting />")

    def fill(self, need):
        while len(self.buf) < need:
            data = self.sock.recv(65536)
            if not data:
                raise CallError("%s closed the session" % self.where)
            self.buf += data

    def read_frame(self):
        """keyword, channel, msgno, body of the next complete message."""
        while b"\r\n" not in self.buf:
            self.fill(len(self.buf) + 1)
        end = self.buf.index(b"\r\n")
        header = self.buf[:end].split(b" ")
        if len(header) not in (6, 7) or header[0] not in (b"MSG", b"RPY", b"ERR", b"ANS", b"NUL"):
            raise CallError("not a BEEP frame header: %r" % self.buf[:end][:80])
        keyword, channel, msgno, more, seqno, size = header[:6]
        if not (channel.isdigit() and msgno.isdigit() and seqno.isdigit() and size.isdigit()):
            raise CallError("malformed BEEP frame header: %r" % self.buf[:end][:80])
        if more != b".":
            raise CallError("a BEEP message in several frames is not expected here")
        if int(seqno) != self.seq_in:
            raise CallError("BEEP sequence number %s, %d expected" % (seqno.decode(), self.seq_in))
        size = int(size)
        start = end + 2
        self.fill(start + size + 5)
        payload = self.buf[start:start + size]
        if self.buf[start + size:start + size + 5] != b"END\r\n":
            raise CallError("BEEP frame without its END trailer")
        self.buf = self.buf[start + size + 5:]
        self.seq_in += size
        # The MIME headers end at the first empty line; without headers the
        # payload starts with that empty line.
        if payload.startswith(b"\r\n"):
            body = payload[2:]
        elif b"\r\n\r\n" in payload:
            body = payload.split(b"\r\n\r\n", 1)[1]
        else:
            body = payload
        return keyword.decode(), int(channel), int(msgno), body

    def send_frame(self, keyword, msgno, content_type, body):
        payload = b"Content-Type: " + content_type + b"\r\n\r\n" + body + b"\r\n"
        header = b"%s 0 %d . %d %d\r\n" % (keyword, msgno, self.seq_out, len(payload))
        self.sock.sendall(header + payload + b"END\r\n")
        self.seq_out += len(payload)

    def call(self, name, *args):
        self.send_frame(b"MSG", 0, CONTENT_TYPE, request_payload(name, args))
        keyword, channel, msgno, body = self.read_frame()
        if channel != 0 or msgno != 0:
            raise CallError("answer on channel %d message %d" % (channel, msgno))
        if keyword == "ERR":
            raise CallError("%s answered ERR to %s" % (self.where, name))
        # The service ends every answer's body with CR LF.
        if body.endswith(b"\r\n"):
            body = body[:-2]
        return body.decode("utf-8", "replace")

    def close(self):
        self.sock.close()


class PipeTransport:
    """The service's local pipe: one connection per call."""

    def __init__(self, installation):
        self.path = os.path.join(installation, "var", ".pipe.CorvaneCalendar")
        self.where = "the pipe of " + installation
        if not os.path.exists(self.path):
            raise CallError("no groupware service pipe at %s (is corvane-calendard running?)"
                            % self.path)

    def call(self, name, *args):
        fields = [name] + list(args) + [""] * (7 - len(args))
        payload = b";".join(base64.b64encode(f.encode("utf-8")) for f in fields[:8])
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(TIMEOUT)
        try:
            s.connect(self.path)
            s.sendall(struct.pack("<ii", PIPE_CALENDAR_CALL, 4 + len(payload)) + payload)
            data = b""
            while len(data) < 4 or len(data) < 4 + struct.unpack("<i", data[:4])[0]:
                chunk = s.recv(65536)
                if not chunk:
                    raise CallError("%s closed without a whole answer to %s" % (self.where, name))
                data += chunk
        except OSError as e:
            raise CallError("%s: %s" % (self.where, e))
        finally:
            s.close()
        return data[4:4 + struct.unpack("<i", data[:4])[0]].decode("utf-8", "replace")

    def close(self):
        pass


def result_rows(text):
    """A result text as a list of dicts: header of column names, values percent-encoded."""
    lines = [l for l in text.replace("\r", "").split("\n") if l]
    if not lines:
        return []
    columns = [c.lower() for c in lines[0].split("&")[:-1]]
    rows = []
    for line in lines[1:]:
        values = [unquote(v) for v in line.split("&")]
        rows.append(dict(zip(columns, values)))
    return rows


def build_event(uid):
    start = datetime.datetime(2027, 1, 4, 9, 0, tzinfo=datetime.timezone.utc)
    cal = icalendar.Calendar()
    cal.add("prodid", "-//Corvane//groupware demo client//EN")
    cal.add("version", "2.0")
    event = icalendar.Event()
    event.add("uid", uid)
    event.add("dtstamp", datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0))
    event.add("summary", "Team meeting")
    event.add("location", "Room 1")
    event.add("dtstart", start)
    event.add("dtend", start + datetime.timedelta(hours=1))
    event.add("rrule", {"freq": "weekly", "byday": "MO", "count": 10})
    alarm = icalendar.Alarm()
    alarm.add("action", "DISPLAY")
    alarm.add("description", "Team meeting")
    alarm.add("trigger", datetime.timedelta(minutes=-15))
    event.add_component(alarm)
    cal.add_component(event)
    return cal.to_ical().decode("utf-8"), start


def check_event(text, start):
    """Problems of the event text read back, as a list (empty when it is right)."""
    try:
        cal = icalendar.Calendar.from_ical(text)
    except ValueError as e:
        return ["icalendar cannot read it: %s" % e]
    events = [c for c in cal.walk("VEVENT")]
    if len(events) != 1:
        return ["%d VEVENT components, 1 expected" % len(events)]
    ev = events[0]
    problems = []
    if str(ev.get("summary")) != "Team meeting":
        problems.append("SUMMARY is %r" % str(ev.get("summary")))
    dtstart = ev.decoded("dtstart", None)
    if dtstart is None or dtstart != start:
        problems.append("DTSTART is %r, %s expected" % (dtstart, start.isoformat()))
    rule = ev.get("rrule")
    if rule is None or [str(f).upper() for f in rule.get("FREQ", [])] != ["WEEKLY"]:
        problems.append("RRULE is %r, a weekly rule expected" % (rule and rule.to_ical()))
    elif [str(d).upper() for d in rule.get("BYDAY", [])] != ["MO"] or rule.get("COUNT") != [10]:
        problems.append("RRULE is %r, BYDAY=MO;COUNT=10 expected" % rule.to_ical())
    alarms = [a for a in ev.walk("VALARM")]
    if len(alarms) != 1:
        problems.append("%d VALARM components, 1 expected" % len(alarms))
    else:
        trigger = alarms[0].decoded("trigger", None)
        if trigger != datetime.timedelta(minutes=-15):
            problems.append("the alarm's TRIGGER is %r, 15 minutes before expected" % trigger)
    return problems


def build_contact(uid):
    card = vobject.vCard()
    card.add("uid").value = uid
    card.add("n").value = vobject.vcard.Name(family="Doe", given="Jane")
    card.add("fn").value = "Jane Doe"
    email = card.add("email")
    email.value = "jane.doe@example.org"
    email.type_param = "INTERNET"
    tel = card.add("tel")
    tel.value = "+1 555 0100"
    tel.type_param = "WORK"
    card.add("org").value = ["Example Ltd"]
    return card.serialize()


def check_contact(text):
    try:
        card = vobject.readOne(text)
    except Exception as e:  # vobject raises several kinds of parse errors
        return ["vobject cannot read it: %s" % e]
    problems = []
    if card.name != "VCARD":
        return ["a %s, not a VCARD" % card.name]
    fn = getattr(card, "fn", None)
    if fn is None or fn.value != "Jane Doe":
        problems.append("FN is %r" % (fn and fn.value))
    n = getattr(card, "n", None)
    if n is None or n.value.family != "Doe" or n.value.given != "Jane":
        problems.append("N is %r" % (n and str(n.value)))
    emails = [e.value for e in card.contents.get("email", [])]
    if "jane.doe@example.org" not in emails:
        problems.append("EMAIL is %r" % emails)
    phones = [t.value for t in card.contents.get("tel", [])]
    if "+1 555 0100" not in phones:
        problems.append("TEL is %r" % phones)
    return problems


def read_password(args):
    if args.password_file:
        try:
            with open(args.password_file, encoding="utf-8") as f:
                return f.readline().rstrip("\r\n")
        except OSError as e:
            sys.exit("gw: cannot read the password file: %s" % e.strerror)
    if os.environ.get("CORVANE_GW_PASSWORD"):
        return os.environ["CORVANE_GW_PASSWORD"]
    if sys.stdin.isatty():
        return getpass.getpass("Password for %s: " % args.user)
    sys.exit("gw: no password: give --password-file or set CORVANE_GW_PASSWORD")


def run(transport, user, password, say):
    call = transport.call

    def need(value, what):
        if not value:
            raise CallError(what)
        return value

    session = call("loginuser", user, password, "groupware-client")
    if len(session) != 32:
        raise CallError("login as %s was refused" % user)
    say("logged in as %s over %s (session key not shown)" % (user, transport.where))
    try:
        group = need(call("opengroup", session, "*"), "opengroup \"*\" gave no group entry")
        say("opened the own group (\"*\")")

        uid = "corvane-demo-%s" % uuid.uuid4()
        event_text, start = build_event(uid)
        event_id = call("addvcalendar", group, event_text, "", ";PARAMS=EvnFolder=Events&")
        need(event_id, "addvcalendar saved no event (last error %s)" % call("getlasterror", session))
        say("addvcalendar: saved the event \"Team meeting\" (weekly, alarm 15 min before) as item %s"
            % event_id)
        stored = need(call("getvcalendar", group, event_id, ""), "getvcalendar gave no text")
        problems = check_event(stored, start)
        if problems:
            raise CallError("getvcalendar: " + "; ".join(problems) + "\n" + stored)
        say("getvcalendar: icalendar reads the event back: SUMMARY, DTSTART, RRULE and VALARM as saved")

        contacts = need(call("openfolder", group, "Contacts"), "openfolder Contacts failed")
        card_text = build_contact("corvane-demo-%s" % uuid.uuid4())
        contact_id = call("addvcard", contacts, card_text, "", "")
        need(contact_id, "addvcard saved no contact (last error %s)" % call("getlasterror", session))
        say("addvcard: saved the contact \"Jane Doe\" as item %s" % contact_id)
        card = need(call("getvcard", contacts, contact_id), "getvcard gave no text")
        problems = check_contact(card)
        if problems:
            raise CallError("getvcard: " + "; ".join(problems) + "\n" + card)
        say("getvcard: vobject reads the contact back: FN, N, EMAIL and TEL as saved")
        call("closefolder", contacts)

        folders = result_rows(call("getfolderlist", group, ""))
        say("getfolderlist: %s" % ", ".join(
            "%s (%s)" % (f.get("fdr_id", "?"), f.get("fdrtype", "?")) for f in folders))
        events = need(call("openfolder", group, "Events"), "openfolder Events failed")
        listed = result_rows(call("geteventlist", events, "", "EvnTitle", ""))
        titles = [r.get("evntitle", "") for r in listed]
        if "Team meeting" not in titles:
            raise CallError("geteventlist of Events does not list the event: %r" % titles)
        say("geteventlist of Events: %d item(s): %s" % (len(titles), ", ".join(titles)))
        call("closefolder", events)
    finally:
        if call("logoutuser", session) == "1":
            say("logged out")


def main():
    parser = argparse.ArgumentParser(
        description="Saves and reads back an event and a contact through the groupware service.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--beep", metavar="HOST:PORT", default="127.0.0.1:5229",
                       help="the service's BEEP listener (default 127.0.0.1:5229)")
    where.add_argument("--pipe", metavar="INSTALLATION",
                       help="call through the local pipe of the service of this installation")
    parser.add_argument("--user", required=True, help="the account's address")
    parser.add_argument("--password-file", metavar="FILE",
                        help="a file whose first line is the password")
    args = parser.parse_args()
    password = read_password(args)

    def say(text):
        print("gw: " + text, flush=True)

    try:
        if args.pipe:
            transport = PipeTransport(args.pipe)
        else:
            host, _, port = args.beep.rpartition(":")
            if not host or not port.isdigit() or not 0 < int(port) < 65536:
                parser.error("--beep wants HOST:PORT, not %r" % args.beep)
            transport = BEEPTransport(host, int(port))
    except (OSError, CallError) as e:
        sys.exit("gw: cannot reach the groupware service: %s" % e)
    try:
        run(transport, args.user, password, say)
    except (OSError, CallError) as e:
        sys.exit("gw: failed: %s" % e)
    finally:
        transport.close()


if __name__ == "__main__":
    main()
