# The independent judge of the IMAP body structures, envelopes and part
# ranges: python3's email package parses the same messages, and
# Mail::IMAPClient's parser reads every structure and envelope.
#   structure_peer.py generate DIR   writes messages made by the email package
#   structure_peer.py check DIR      checks each DIR/N.eml against N.bs, N.env, N.ranges
#   structure_peer.py syntax DIR     reads every DIR/N.bs and N.env as well-formed IMAP values
import email, email.header, email.utils, os, re, subprocess, sys
from email import policy
from email.message import EmailMessage
from email.parser import BytesHeaderParser

PRIMARY = 'primary.test'


def generate(folder):
    """Messages made by the email package itself."""
    inner = EmailMessage(policy=policy.SMTP)
    inner['From'] = 'Inner Sender <inner@Example.NET>'
    inner['To'] = 'someone@example.net'
    inner['Subject'] = 'inner message'
    inner['Message-ID'] = '<inner-gen@example.net>'
    inner.set_content('inner plain\n')
    inner.add_alternative('<b>inner html</b>\n', subtype='html')

    single = EmailMessage(policy=policy.SMTP)
    single['Subject'] = 'single inner'
    single.set_content('only text\n')

    outer = EmailMessage(policy=policy.SMTP)
    outer['From'] = '"Outer, Person" <outer@example.com>'
    outer['To'] = 'Friends: a@example.com, b@example.org;, c@example.com'
    outer['Cc'] = 'd@example.com'
    outer['Subject'] = 'generated with "quotes" \\ and more'
    outer['Date'] = 'Wed, 2 Dec 2026 12:00:00 +0000'
    outer.set_content('outer plain\nsecond line\n')
    outer.add_alternative('<p>outer html</p>\n', subtype='html')
    outer.add_attachment(b'%PDF-1.4\n' + bytes(range(256)) * 4, maintype='application',
                         subtype='pdf', filename='we"ird\\name.pdf')
    outer.add_attachment(inner)
    outer.add_attachment(single)
    outer.add_attachment('a note\n', subtype='plain', disposition='inline', filename='note.txt')
    with open(os.path.join(folder, 'gen_1.eml'), 'wb') as f:
        f.write(outer.as_bytes(policy=policy.SMTP))

    plain = EmailMessage(policy=policy.SMTP)
    plain['From'] = 'x@example.com'
    plain['Subject'] = 'plain'
    plain.set_content('one\ntwo\n')
    with open(os.path.join(folder, 'gen_2.eml'), 'wb') as f:
        f.write(plain.as_bytes(policy=policy.SMTP))


class ParseError(Exception):
    pass


def parse(data):
    """A strict reader of one IMAP value: NIL, numbers, quoted strings
    (only \\\\ and \\" escapes, no CR, LF, NUL or 8-bit byte), literals and
    parenthesised lists."""
    pos = 0
    number = re.compile(rb'NIL|\d+')
    literal = re.compile(rb'\{(\d+)\}\r\n')

    def value():
        nonlocal pos
        c = data[pos:pos + 1]
        if c == b'(':
            pos += 1
            items = []
            while True:
                while data[pos:pos + 1] == b' ':
                    pos += 1
                if pos >= len(data):
                    raise ParseError('unclosed list')
                if data[pos:pos + 1] == b')':
                    pos += 1
                    return items
                items.append(value())
        if c == b'"':
            pos += 1
            out = bytearray()
            while True:
                if pos >= len(data):
                    raise ParseError('unclosed string')
                b = data[pos]
                if b == 0x22:
                    pos += 1
                    return bytes(out)
                if b == 0x5c:
                    nxt = data[pos + 1:pos + 2]
                    if nxt not in (b'"', b'\\'):
                        raise ParseError('bad escape at %d' % pos)
                    out += nxt
                    pos += 2
                    continue
                if b in (0, 10, 13) or b >= 128:
                    raise ParseError('byte %d in a quoted string' % b)
                out.append(b)
                pos += 1
        if c == b'{':
            m = literal.match(data, pos)
            if not m:
                raise ParseError('bad literal at %d' % pos)
            n = int(m.group(1))
            pos = m.end()
            s = data[pos:pos + n]
            if len(s) != n:
                raise ParseError('short literal')
            pos += n
            return s
        m = number.match(data, pos)
        if not m:
            raise ParseError('unexpected %r at %d' % (data[pos:pos + 12], pos))
        pos = m.end()
        return None if m.group() == b'NIL' else int(m.group())

    v = value()
    if pos != len(data):
        raise ParseError('bytes after the value at %d' % pos)
    return v


def as_quoted(data):
    """The text with every literal written as a quoted string, for readers
    that take no literals."""
    out = bytearray()
    pos = 0
    for m in re.finditer(rb'\{(\d+)\}\r\n', data):
        if m.start() < pos:
            continue
        out += data[pos:m.start()]
        n = int(m.group(1))
        s = data[m.end():m.end() + n]
        out += b'"' + s.replace(b'\\', b'\\\\').replace(b'"', b'\\"') + b'"'
        pos = m.end() + n
    out += data[pos:]
    return bytes(out)


fails = []


def expect(ok, what):
    if not ok:
        fails.append(what)
    return ok


def raw_headers(msg, name):
    return [v.encode('ascii', 'surrogateescape').decode('latin-1')
            for k, v in msg._headers if k.lower() == name.lower()]


def unfold(v):
    return re.sub(r'\r?\n[ \t]', ' ', v).strip()


def text_of(v):
    """An envelope string as text: encoded words decoded to their bytes."""
    if v is None:
        return None
    s = v.decode('latin-1')
    if s.startswith('=?') and s.endswith('?='):
        return b''.join(p if isinstance(p, bytes) else p.encode('latin-1')
                        for p, _ in email.header.decode_header(s)).decode('latin-1')
    return s


def check_addresses(ours, raw, where):
    py = [(n, a) for n, a in email.utils.getaddresses(raw) if a]
    mine = [a for a in (ours or []) if a[3] is not None]
    if not expect(len(mine) == len(py), '%s: %d addresses, python finds %d' % (where, len(mine), len(py))):
        return
    for (name, route, mbox, host), (pn, pa) in zip(mine, py):
        local, _, domain = pa.partition('@')
        expect(text_of(mbox) == local, '%s: mailbox %r, python %r' % (where, mbox, local))
        expect(host.decode() == (domain.lower() if domain else PRIMARY),
               '%s: host %r, python %r' % (where, host, domain))
        if pn:
            expect(text_of(name) == pn, '%s: name %r, python %r' % (where, name, pn))


def check_envelope(env, msg, where):
    if not expect(isinstance(env, list) and len(env) == 10, where + ': envelope of 10 fields'):
        return
    date, subject, frm, sender, reply, to, cc, bcc, irt, mid = env
    for value, name in ((date, 'Date'), (subject, 'Subject'), (irt, 'In-Reply-To'),
                        (mid, 'Message-ID')):
        raw = raw_headers(msg, name)
        expect(text_of(value) == (unfold(raw[0]) if raw else None),
               '%s: %s %r, header %r' % (where, name, value, raw))
    check_addresses(frm, raw_headers(msg, 'From'), where + ' From')
    expect(sender == frm, where + ': sender is From')
    if raw_headers(msg, 'Reply-To'):
        check_addresses(reply, raw_headers(msg, 'Reply-To'), where + ' Reply-To')
    else:
        expect(reply == frm, where + ': Reply-To is From')
    for value, name in ((to, 'To'), (cc, 'Cc'), (bcc, 'Bcc')):
        check_addresses(value, raw_headers(msg, name), where + ' ' + name)


def params_of(part, header):
    got = {}
    for k, v in (part.get_params(header=header) or [])[1:]:
        if isinstance(v, str):
            got[k.lower()] = v
    return got


def pairs(lst):
    if lst is None:
        return {}
    return {lst[i].decode('latin-1').lower(): lst[i + 1].decode('latin-1')
            for i in range(0, len(lst), 2)}


def ext_check(ext, part, where):
    if not expect(len(ext) == 3, where + ': three extension fields'):
        return
    disp = part.get('Content-Disposition')
    if disp is None:
        expect(ext[1] is None, where + ': no disposition')
    elif expect(isinstance(ext[1], list), where + ': disposition'):
        expect(ext[1][0].decode().lower() == part.get_content_disposition(), where + ': disposition type')
        mine = pairs(ext[1][1])
        for k, v in params_of(part, 'content-disposition').items():
            expect(mine.get(k) == v, '%s: disposition %s %r, python %r' % (where, k, mine.get(k), v))


def check_part(b, part, num, ranges, data):
    label = '.'.join(map(str, num))
    where = label
    r = ranges.get(label)
    if not expect(r is not None, where + ': no range'):
        return
    hs, bs, be, ts, is_msg, is_multi = r
    body = data[bs:be]
    # The MIME header of the part as its range gives it.
    head = BytesHeaderParser(policy=policy.compat32).parsebytes(data[hs:bs])
    expect(head.items() == part.items(), where + ': MIME header range')
    if isinstance(b[0], list):
        expect(is_multi, where + ': multipart range')
        boundary = part.get_boundary().encode('latin-1')
        expect(body.startswith(b'--' + boundary) and body.endswith(b'--' + boundary + b'--'),
               where + ': multipart range runs from its first to its closing boundary')
        check_multipart(b, part, num, ranges, data)
        return
    typ, sub, params, cid, desc, enc, size = b[:7]
    ctype = part.get_content_type()
    expect('%s/%s' % (typ.decode(), sub.decode()) == ctype, '%s: type %r %r, python %s' % (where, typ, sub, ctype))
    mine = pairs(params)
    py = params_of(part, 'content-type')
    for k, v in py.items():
        # python gives 8-bit values with replacement characters.
        if '\ufffd' not in v:
            expect(mine.get(k) == v, '%s: parameter %s %r, python %r' % (where, k, mine.get(k), v))
    if ctype.startswith('text/') and 'charset' not in py:
        expect(mine.get('charset') == 'us-ascii', where + ': default charset')
    expect((cid.decode() if cid else None) == (part.get('Content-ID').strip() if part.get('Content-ID') else None),
           where + ': content id')
    expect(enc.decode() == (part.get('Content-Transfer-Encoding') or '7bit').strip().lower(), where + ': encoding')
    # Size and lines are those of the bytes the part's section returns: its
    # length and its line ends (the line end before a boundary line belongs
    # to the boundary).
    want_size, lines = len(body), body.count(b'\n')
    expect(size == want_size, '%s: size %d for %d bytes' % (where, size, len(body)))
    if not body:
        lines = b[7] if typ == b'text' else b[9] if ctype == 'message/rfc822' else 0
    if ctype == 'message/rfc822':
        expect(is_msg, where + ': message range')
        inner = part.get_payload(0)
        env, structure, count = b[7], b[8], b[9]
        check_envelope(env, inner, where)
        own = BytesHeaderParser(policy=policy.compat32).parsebytes(data[bs:ts])
        expect(own.items() == inner.items(), where + ': header range of the attached message')
        expect(count == lines, '%s: %d lines, %d in its bytes' % (where, count, lines))
        if inner.is_multipart():
            check_multipart(structure, inner, num, ranges, data)
        else:
            check_part(structure, inner, num + [1], ranges, data)
        ext = b[10:]
    else:
        expect(body == part._payload.encode('ascii', 'surrogateescape'), where + ': bytes of the range')
        if typ == b'text':
            expect(b[7] == lines, '%s: %r lines, %d in its bytes' % (where, b[7], lines))
            ext = b[8:]
        else:
            ext = b[7:]
    ext_check(ext, part, where)


def check_multipart(b, part, num, ranges, data):
    where = '.'.join(map(str, num)) or 'top'
    i = 0
    while i < len(b) and isinstance(b[i], list):
        i += 1
    kids, rest = b[:i], b[i:]
    if not expect(len(rest) == 4, where + ': multipart'):
        return
    expect(rest[0].decode() == part.get_content_subtype(), where + ': subtype')
    expect(rest[1] == [b'boundary', part.get_boundary().encode('latin-1')], where + ': boundary')
    pykids = part.get_payload() if part.is_multipart() else []
    if not pykids:
        expect(len(kids) == 1 and kids[0][:2] == [b'text', b'plain'] and kids[0][6] == 0,
               where + ': the default part of an empty multipart')
        return
    expect(len(kids) == len(pykids), '%s: %d parts, python finds %d' % (where, len(kids), len(pykids)))
    for k, (bk, pk) in enumerate(zip(kids, pykids), 1):
        check_part(bk, pk, num + [k], ranges, data)


def numbers(msg, prefix, out):
    """The IMAP part numbers of python's tree: the body of a message that is
    not multipart is its part 1; a multipart in a message keeps the
    message's number."""
    if not msg.is_multipart():
        out.add('.'.join(map(str, prefix + [1])))
        return
    children(msg, prefix, out)


def children(multipart, prefix, out):
    for k, child in enumerate(multipart.get_payload(), 1):
        num = prefix + [k]
        out.add('.'.join(map(str, num)))
        if child.get_content_type() == 'message/rfc822':
            numbers(child.get_payload(0), num, out)
        elif child.is_multipart():
            children(child, num, out)


def check(folder):
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith('.eml'))
    perl_lines = []
    for name in names:
        data = open(os.path.join(folder, name + '.eml'), 'rb').read()
        bs = open(os.path.join(folder, name + '.bs'), 'rb').read()
        env = open(os.path.join(folder, name + '.env'), 'rb').read()
        ranges = {}
        for line in open(os.path.join(folder, name + '.ranges')):
            f = line.split()
            ranges[f[0]] = tuple(int(x) for x in f[1:])
        msg = email.message_from_bytes(data, policy=policy.compat32)
        before = len(fails)
        try:
            structure = parse(bs)
            envelope = parse(env)
        except ParseError as e:
            expect(False, '%s: %s' % (name, e))
            continue
        expect(well_formed_body(structure), 'body structure of the IMAP shape')
        expect(well_formed_envelope(envelope), 'envelope of the IMAP shape')
        check_envelope(envelope, msg, name + ' envelope')
        want = set()
        if isinstance(structure[0], list):
            # python takes a multipart without parts for a single part; it
            # has only the default part, which has no number.
            check_multipart(structure, msg, [], ranges, data)
            if msg.is_multipart():
                numbers(msg, [], want)
        else:
            check_part(structure, msg, [1], ranges, data)
            numbers(msg, [], want)
        expect(set(ranges) == want, '%s: parts %s, python finds %s' % (name, sorted(ranges), sorted(want)))
        for i in range(before, len(fails)):
            fails[i] = name + ' ' + fails[i]
        perl_lines.append(b'B ' + as_quoted(bs))
        perl_lines.append(b'E ' + as_quoted(env))
    # Mail::IMAPClient's parser reads every structure and envelope as well.
    listing = os.path.join(folder, 'perl.in')
    with open(listing, 'wb') as f:
        f.write(b'\n'.join(perl_lines) + b'\n')
    perl = r'''
use strict; use Mail::IMAPClient::BodyStructure;
open(my $fh, '<:raw', $ARGV[0]) or die "no input";
while (my $line = <$fh>) {
  chomp $line; my ($kind, $text) = split / /, $line, 2;
  if ($kind eq 'B') {
    my $bs = Mail::IMAPClient::BodyStructure->new("* 1 FETCH (BODYSTRUCTURE $text)\r\n");
    print $bs ? "ok " . lc($bs->bodytype) . "\n" : "fail $text\n";
  } else {
    my $env = Mail::IMAPClient::BodyStructure::Envelope->parse_string($text);
    print $env ? "ok " . scalar(() = $env->from_addresses) . "\n" : "fail $text\n";
  }
}
'''
    out = subprocess.run(['perl', '-e', perl, listing], capture_output=True)
    lines = out.stdout.decode('latin-1').splitlines()
    expect(out.returncode == 0 and len(lines) == len(perl_lines),
           'perl: %s %s' % (out.returncode, out.stderr.decode('latin-1')[-300:]))
    for line in lines:
        expect(line.startswith('ok '), 'Mail::IMAPClient: ' + line[:200])
    for f in fails:
        print('FAIL', f)
    print('checked %d messages' % len(names))
    return 1 if fails else 0


def well_formed_envelope(env):
    def addresses(v):
        return v is None or (isinstance(v, list) and v and all(
            isinstance(a, list) and len(a) == 4 and
            all(x is None or isinstance(x, bytes) for x in a) for a in v))
    return (isinstance(env, list) and len(env) == 10 and
            all(x is None or isinstance(x, bytes) for x in env[0:2] + env[8:10]) and
            all(addresses(x) for x in env[2:8]))


def well_formed_body(b, depth=0):
    """The shape of a body as IMAP defines it, with our extension data."""
    if not isinstance(b, list) or not b or depth > 100:
        return False
    if isinstance(b[0], list):
        i = 0
        while i < len(b) and isinstance(b[i], list):
            if not well_formed_body(b[i], depth + 1):
                return False
            i += 1
        rest = b[i:]
        return (len(rest) == 4 and isinstance(rest[0], bytes) and isinstance(rest[1], list) and
                len(rest[1]) == 2 and all(isinstance(x, bytes) for x in rest[1]))
    if len(b) < 7 or not all(isinstance(x, bytes) for x in (b[0], b[1], b[5])):
        return False
    params = b[2]
    if not (params is None or (isinstance(params, list) and params and len(params) % 2 == 0 and
                               all(isinstance(x, bytes) for x in params))):
        return False
    if not (b[3] is None or isinstance(b[3], bytes)) or b[4] is not None or not isinstance(b[6], int):
        return False
    rest = b[7:]
    if b[0].lower() == b'text':
        if not rest or not isinstance(rest[0], int):
            return False
        rest = rest[1:]
    elif (b[0].lower(), b[1].lower()) == (b'message', b'rfc822'):
        if (len(rest) < 3 or not well_formed_envelope(rest[0]) or
                not well_formed_body(rest[1], depth + 1) or not isinstance(rest[2], int)):
            return False
        rest = rest[3:]
    if len(rest) != 3 or rest[0] is not None or rest[2] is not None:
        return False
    disp = rest[1]
    return disp is None or (isinstance(disp, list) and len(disp) == 2 and isinstance(disp[0], bytes))


def syntax(folder):
    """Every structure and envelope in Folder reads as one well-formed value."""
    names = sorted(n[:-3] for n in os.listdir(folder) if n.endswith('.bs'))
    bad = 0
    for name in names:
        for ext, ok in (('.bs', well_formed_body), ('.env', well_formed_envelope)):
            data = open(os.path.join(folder, name + ext), 'rb').read()
            try:
                good = ok(parse(data))
            except ParseError as e:
                good = False
                print('FAIL', name + ext, e)
            if not good:
                bad += 1
                print('FAIL', name + ext, data[:300])
    print('read %d messages' % len(names))
    return 1 if bad else 0


if __name__ == '__main__':
    if sys.argv[1] == 'generate':
        generate(sys.argv[2])
    elif sys.argv[1] == 'syntax':
        sys.exit(syntax(sys.argv[2]))
    else:
        sys.exit(check(sys.argv[2]))
