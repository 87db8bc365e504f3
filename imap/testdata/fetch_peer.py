# python3 imaplib fetches every message of INBOX from our server, and the
# email package judges what came: the part tree and every part's bytes
# (BODY[n], BODY[n.MIME], BODY[n.HEADER], BODY[n.TEXT]), the envelope's
# addresses against email.utils.getaddresses, partial fetches against
# slices of the message, and HEADER.FIELDS(.NOT) against the header.
#   fetch_peer.py PORT PEERDIR FILE...   FILE n is message n of INBOX
import email, imaplib, re, sys
from email import policy
from email.parser import BytesHeaderParser

port, peer_dir, files = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
sys.path.insert(0, peer_dir)
import structure_peer as sp  # noqa: E402

sp.PRIMARY = 'example.com'
fails = sp.fails


def expect(ok, what):
    return sp.expect(ok, what)


def wire(data):
    """The bytes of the untagged FETCH responses as they came, from
    imaplib's chunks: (line up to its {n}, literal) pairs and plain lines."""
    out = bytearray()
    for chunk in data:
        if isinstance(chunk, tuple):
            out += chunk[0] + b'\r\n' + chunk[1]
        elif chunk is not None:
            out += chunk + b'\r\n'
    return bytes(out)


class Reader:
    """A strict reader of FETCH responses: "n (name value ...)" lines;
    values are NIL, numbers, quoted strings, literals and lists."""
    atom = re.compile(rb'[^\s()"{\[\]]+(\[[^\]]*\](<\d+>)?)?')
    literal = re.compile(rb'\{(\d+)\}\r\n')

    def __init__(self, data):
        self.data, self.pos = data, 0

    def fail(self, what):
        raise sp.ParseError('%s at %d: %r' % (what, self.pos, self.data[self.pos:self.pos + 40]))

    def value(self):
        d = self.data
        c = d[self.pos:self.pos + 1]
        if c == b'(':
            self.pos += 1
            items = []
            while True:
                while d[self.pos:self.pos + 1] == b' ':
                    self.pos += 1
                if self.pos >= len(d):
                    self.fail('unclosed list')
                if d[self.pos:self.pos + 1] == b')':
                    self.pos += 1
                    return items
                items.append(self.value())
        if c == b'"':
            self.pos += 1
            out = bytearray()
            while True:
                if self.pos >= len(d):
                    self.fail('unclosed string')
                b = d[self.pos]
                if b == 0x22:
                    self.pos += 1
                    return bytes(out)
                if b == 0x5c:
                    nxt = d[self.pos + 1:self.pos + 2]
                    if nxt not in (b'"', b'\\'):
                        self.fail('bad escape')
                    out += nxt
                    self.pos += 2
                    continue
                if b in (0, 10, 13) or b >= 128:
                    self.fail('byte %d in a quoted string' % b)
                out.append(b)
                self.pos += 1
        if c == b'{':
            m = self.literal.match(d, self.pos)
            if not m:
                self.fail('bad literal')
            n = int(m.group(1))
            s = d[m.end():m.end() + n]
            if len(s) != n:
                self.fail('short literal')
            self.pos = m.end() + n
            return s
        m = self.atom.match(d, self.pos)
        if not m:
            self.fail('unexpected')
        self.pos = m.end()
        t = m.group()
        if t == b'NIL':
            return None
        if t.isdigit():
            return int(t)
        return t.decode('ascii')

    def responses(self):
        """{sequence number: {item name: value}}."""
        out = {}
        while self.pos < len(self.data):
            m = re.compile(rb'(\d+) ').match(self.data, self.pos)
            if not m:
                self.fail('no sequence number')
            self.pos = m.end()
            items = self.value()
            if not self.data.startswith(b'\r\n', self.pos):
                self.fail('no line end after the response')
            self.pos += 2
            expect(isinstance(items, list) and len(items) % 2 == 0, 'name value pairs')
            out.setdefault(int(m.group(1)), {}).update(
                {items[i]: items[i + 1] for i in range(0, len(items), 2)})
        return out


def fetch(m, which, items):
    typ, data = m.fetch(which, items)
    expect(typ == 'OK', 'FETCH %s %s: %s' % (which, items, typ))
    try:
        return Reader(wire(data)).responses()
    except sp.ParseError as e:
        expect(False, 'FETCH %s %s: %s' % (which, items, e))
        return {}


def python_parts(msg, prefix, out):
    """Part number -> python's part, numbered the IMAP way (as structure_peer's
    numbers() does): the body of a message that is not multipart is its
    part 1; a multipart in a message keeps the message's number."""
    if not msg.is_multipart():
        out['.'.join(map(str, prefix + [1]))] = msg
        return
    children(msg, prefix, out)


def children(multipart, prefix, out):
    for k, child in enumerate(multipart.get_payload(), 1):
        num = prefix + [k]
        out['.'.join(map(str, num))] = child
        if child.get_content_type() == 'message/rfc822':
            python_parts(child.get_payload(0), num, out)
        elif child.is_multipart():
            children(child, num, out)


def headers_of(data):
    return BytesHeaderParser(policy=policy.compat32).parsebytes(data).items()


def raw_fields(data):
    """The header fields of Data as they stand (8-bit bytes kept), with
    their folding whitespace squeezed."""
    msg = BytesHeaderParser(policy=policy.compat32).parsebytes(data)
    return [(k, re.sub(r'\s+', ' ', v).strip()) for k, v in msg._headers]


m = imaplib.IMAP4('127.0.0.1', port)
m.login('joe@example.com', 'Secret1')
m.select('INBOX')
whole = fetch(m, '1:*', '(UID BODYSTRUCTURE ENVELOPE BODY.PEEK[])')
expect(len(whole) == len(files), '%d responses for %d messages' % (len(whole), len(files)))
for n, path in enumerate(files, 1):
    where = 'message %d' % n
    got = whole.get(n, {})
    raw = open(path, 'rb').read()
    expect(got.get('BODY[]') == raw, where + ': BODY[] is the file')
    msg = email.message_from_bytes(raw, policy=policy.compat32)
    structure, envelope = got.get('BODYSTRUCTURE'), got.get('ENVELOPE')
    expect(sp.well_formed_body(structure), where + ': BODYSTRUCTURE of the IMAP shape')
    expect(sp.well_formed_envelope(envelope), where + ': ENVELOPE of the IMAP shape')
    sp.check_envelope(envelope, msg, where + ' envelope')
    parts = {}
    if msg.is_multipart() or not (structure and isinstance(structure[0], list)):
        python_parts(msg, [], parts)
    # Our part tree: the numbers that BODY[n] answers for.
    names = sorted(parts)
    items = ' '.join('BODY.PEEK[%s] BODY.PEEK[%s.MIME] BODY.PEEK[%s.HEADER] BODY.PEEK[%s.TEXT]'
                     % (p, p, p, p) for p in names)
    sections = fetch(m, str(n), '(' + items + ')').get(n, {}) if names else {}
    for p in names:
        part = parts[p]
        body, mime = sections.get('BODY[%s]' % p), sections.get('BODY[%s.MIME]' % p)
        if not expect(body is not None and mime is not None, '%s part %s sent' % (where, p)):
            continue
        expect(headers_of(mime) == part.items(), '%s part %s: MIME header' % (where, p))
        if part.get_content_type() == 'message/rfc822':
            inner = part.get_payload(0)
            expect(headers_of(sections.get('BODY[%s.HEADER]' % p, b'')) == inner.items(),
                   '%s part %s: HEADER of the attached message' % (where, p))
            again = email.message_from_bytes(body, policy=policy.compat32)
            expect(again.items() == inner.items() and
                   again.get_content_type() == inner.get_content_type(),
                   '%s part %s: the attached message whole' % (where, p))
            expect(body.endswith(sections.get('BODY[%s.TEXT]' % p, b'?')),
                   '%s part %s: TEXT ends the attached message' % (where, p))
        elif part.is_multipart():
            b = part.get_boundary().encode('latin-1')
            expect(body.startswith(b'--' + b) and body.endswith(b'--' + b + b'--'),
                   '%s part %s: a multipart from its first to its closing boundary' % (where, p))
        else:
            expect(body == part._payload.encode('ascii', 'surrogateescape'),
                   '%s part %s: the bytes python finds' % (where, p))
            expect(sections.get('BODY[%s.HEADER]' % p) == b'',
                   '%s part %s: no HEADER in a part that holds no message' % (where, p))
    # A part that does not exist adds nothing.
    nothing = fetch(m, str(n), '(UID BODY.PEEK[77])').get(n, {})
    expect(list(nothing) == ['UID'], where + ': BODY[77] adds nothing')

    # Partial fetches at the start, across the middle and past the end.
    size = len(raw)
    ranges = [(0, 100), (size // 2, 70000), (size - 5, 100), (size, 10), (size + 100, 10)]
    got = fetch(m, str(n), '(' + ' '.join('BODY.PEEK[]<%d.%d>' % r for r in ranges) + ')')
    got = got.get(n, {})
    for origin, count in ranges:
        want = raw[origin:origin + count]
        expect(got.get('BODY[]<%d>' % origin) == want,
               '%s: BODY[]<%d.%d> is %d bytes of the file' % (where, origin, count, len(want)))
    text = fetch(m, str(n), '(BODY.PEEK[TEXT]<2.40>)').get(n, {}).get('BODY[TEXT]<2>')
    head_len = raw.find(b'\r\n\r\n') + 4
    expect(text == raw[head_len + 2:head_len + 42], where + ': BODY[TEXT]<2.40>')

    # HEADER.FIELDS and HEADER.FIELDS.NOT against the header python reads.
    chosen = ('subject', 'from', 'x-long')
    got = fetch(m, str(n), '(BODY.PEEK[HEADER.FIELDS (Subject FROM x-long)] '
                'BODY.PEEK[HEADER.FIELDS.NOT (SUBJECT From X-Long)])').get(n, {})
    yes = got.get('BODY[HEADER.FIELDS (Subject FROM x-long)]', b'')
    no = got.get('BODY[HEADER.FIELDS.NOT (SUBJECT From X-Long)]', b'')
    expect(yes.endswith(b'\r\n\r\n') or yes == b'\r\n', where + ': HEADER.FIELDS ends empty')
    expect(raw_fields(yes) == [(k, v) for k, v in raw_fields(raw) if k.lower() in chosen],
           where + ': HEADER.FIELDS')
    expect(raw_fields(no) == [(k, v) for k, v in raw_fields(raw) if k.lower() not in chosen],
           where + ': HEADER.FIELDS.NOT')
m.logout()
for f in fails:
    print('FAIL', f)
print('checked %d messages' % len(files))
