# Compares versit texts as python3-vobject (cards) and python3-icalendar
# (calendars) read them: argument triples KIND SOURCE WRITTEN, KIND "card",
# "card-service" (a card that went through the groupware store) or
# "calendar". Prints "ok", or one line per property of a source that the
# written text lost or changed, and per property it added.
import sys, datetime, vobject, icalendar

# What a round trip through the objects changes on purpose: stamps and
# identification the server writes itself, and the defaults it adds.
SKIP_CARD = {'VERSION', 'PRODID', 'CLASS', 'DTSTAMP', 'CREATED', 'LAST-MODIFIED'}
SKIP_CAL = {'VERSION', 'PRODID', 'CALSCALE', 'DTSTAMP', 'CLASS', 'SEQUENCE', 'PRIORITY', 'TRANSP'}
# Recurrence and time zones are compared by the recurrence tests.
RECURRENCE = {'RRULE', 'EXRULE', 'RDATE', 'EXDATE', 'RECURRENCE-ID'}
ENCODINGS = {'QUOTED-PRINTABLE', 'BASE64', 'UTF-8', '8BIT'}


def words(values):
    out = []
    for value in values:
        out += [w.strip().upper() for w in value.split(',') if w.strip()]
    return out


def card_types(line):
    found = set(words(line.params.get('TYPE', [])) + words(line.singletonparams)) - ENCODINGS
    if line.name.upper() == 'EMAIL':
        found.discard('INTERNET')  # the default kind every address is written with
    return sorted(found)


def card_params(line):
    return sorted((k.upper(), tuple(caret(x) for x in v)) for k, v in line.params.items()
                  if k.upper() not in ('TYPE', 'CHARSET', 'ENCODING', 'VALUE'))


def joined(part):
    return ','.join(part) if isinstance(part, list) else str(part)


def card_value(line):
    v = line.value
    name = line.name.upper()
    if isinstance(v, bytes):
        return ('bytes', v)
    if name == 'N':
        return ('name', tuple(joined(getattr(v, f)) for f in
                              ('family', 'given', 'additional', 'prefix', 'suffix')))
    if name == 'ADR':
        return ('address', tuple(joined(getattr(v, f)) for f in
                                 ('box', 'extended', 'street', 'city', 'region', 'code', 'country')))
    if isinstance(v, list):
        while v and v[-1] == '':
            v = v[:-1]
        return ('list', tuple(v))
    text = str(v).replace('\r\n', '\n').strip()
    if name in ('BDAY', 'ANNIVERSARY') and len(text) == 10 and text[4] == '-':
        text = text.replace('-', '')
    return ('text', text)


# Through the service the store gives a contact its own UID and free/busy
# link, and keeps of an address street, city, region, postal code and
# country.
SKIP_SERVICE = {'UID', 'FBURL'}


def card_lines(text, service=False):
    c = vobject.readOne(text)
    out = []
    for line in c.lines():
        if line.name.upper() in SKIP_CARD: continue
        if service and line.name.upper() in SKIP_SERVICE: continue
        if service and line.name.upper() == 'ADR':
            line.value.box = line.value.extended = ""
        name = ((line.group.upper() + '.') if line.group else '') + line.name.upper()
        out.append((name, card_value(line), card_types(line), card_params(line)))
    return out


def cal_value(name, prop):
    if hasattr(prop, 'dt'):
        dt = prop.dt
        if isinstance(dt, datetime.datetime) and dt.tzinfo is not None:
            return ('time', dt.astimezone(datetime.timezone.utc).isoformat())
        return ('time', dt.isoformat() if hasattr(dt, 'isoformat') else str(dt))
    if isinstance(prop, icalendar.prop.vText):
        text = str(prop)
    else:
        text = prop.to_ical()
        text = text.decode('utf-8', 'replace') if isinstance(text, bytes) else str(text)
    text = text.replace('\r\n', '\n').strip()
    if name in ('AALARM', 'DALARM'):
        text = text.rstrip(';')  # empty snooze, repeat and sound fields
    return ('text', text)


def caret(value):
    # A parameter value as a reader of the caret escapes (RFC 6868) takes
    # it; a backslash before n is the older writers' form of a line break.
    out, i = '', 0
    value = value.replace('\\n', '\n').replace('\\N', '\n')
    while i < len(value):
        pair = value[i:i + 2]
        if pair in ('^n', '^N'):
            out, i = out + '\n', i + 2
        elif pair == "^'":
            out, i = out + '"', i + 2
        elif pair == '^^':
            out, i = out + '^', i + 2
        else:
            out, i = out + value[i], i + 1
    return out


def cal_params(prop):
    params = getattr(prop, 'params', {})
    return sorted((k.upper(), caret(str(v))) for k, v in params.items()
                  if k.upper() not in ('TZID', 'VALUE', 'ENCODING', 'CHARSET'))


def cal_lines(text, unzoned):
    """The properties of every component; UNZONED collects (component
    number, name) of times whose TZID names no zone of the text, which the
    time-zone tests compare, and such entries are left out."""
    cal = icalendar.Calendar.from_ical(text)
    zones = {str(z['TZID']) for z in cal.walk('VTIMEZONE')}
    out = []
    number = 0
    for comp in cal.walk():
        if comp.name in ('VCALENDAR', 'VTIMEZONE', 'STANDARD', 'DAYLIGHT'): continue
        number += 1
        for name, value in comp.property_items(recursive=False):
            if name in SKIP_CAL or name in RECURRENCE or name in ('BEGIN', 'END'): continue
            for v in (value if isinstance(value, list) else [value]):
                tzid = getattr(v, 'params', {}).get('TZID')
                if tzid is not None and str(tzid) not in zones:
                    unzoned.add((number, name))
                if (number, name) in unzoned: continue
                if name == 'PERCENT-COMPLETE' and str(v) == '0': continue  # the default
                out.append((comp.name, name, cal_value(name, v), cal_params(v)))
    return out


def text_of(path):
    raw = open(path, 'rb').read()
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        return raw.decode('latin-1')


bad = []
for i in range(1, len(sys.argv), 3):
    kind, source, written = sys.argv[i:i + 3]
    unzoned = set()
    read = {'card': card_lines, 'card-service': lambda text: card_lines(text, True),
            'calendar': lambda text: cal_lines(text, unzoned)}[kind]
    label = source.split('/')[-1]
    try:
        a = read(text_of(source))
    except Exception as e:
        bad.append('%s: the peer cannot read the source: %s' % (label, e))
        continue
    try:
        b = read(text_of(written))
    except Exception as e:
        bad.append('%s: the peer cannot read what we wrote: %s' % (label, e))
        continue
    rest = list(b)
    for line in a:
        if line in rest:
            rest.remove(line)
        else:
            bad.append('%s: lost or changed %r' % (label, line))
    for line in rest:
        bad.append('%s: added %r' % (label, line))
print('\n'.join(bad) if bad else 'ok')
