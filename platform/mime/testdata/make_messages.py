#!/usr/bin/python3
# Writes MIME messages built with python's email package into the folder
# given as the first argument, stored as the mail store keeps them (lines
# beginning with '.' doubled), and a manifest line for every extraction
# case: file, type mask ('-' for none), attachment mode, skip-named, the
# chosen part's number, its decoded text (UTF-8), its charset, the decoded
# subject and whether the message is multipart; texts are hex with an 'x'
# in front.
import sys, os, re, binascii, fnmatch, email, email.policy, email.charset
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.base import MIMEBase
from email.mime.application import MIMEApplication
from email.mime.message import MIMEMessage
from email.header import Header

out = sys.argv[1]
def text(body, subtype, charset, qp=False):
    # utf-8 bodies are base64 unless asked for quoted-printable
    if qp:
        email.charset.add_charset('utf-8', email.charset.SHORTEST, email.charset.QP, 'utf-8')
    try:
        return MIMEText(body, subtype, charset)
    finally:
        email.charset.add_charset('utf-8', email.charset.SHORTEST, email.charset.BASE64, 'utf-8')

def uu(data, name, backtick):
    lines = ['begin 644 ' + name]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i+45], backtick=backtick).decode().rstrip('\n'))
    lines.append('`' if backtick else ' ')
    lines.append('end')
    return '\n'.join(lines) + '\n'

def uupart(maintype, subtype, data, name, backtick, charset=None, named=True):
    p = MIMEBase(maintype, subtype)
    if charset: p.set_param('charset', charset)
    p.set_payload(uu(data, name, backtick))
    p['Content-Transfer-Encoding'] = 'x-uuencode'
    if named:
        p.add_header('Content-Disposition', 'attachment', filename=name)
    return p

plain = "Grüße aus Köln\nZeile 2 mit = Zeichen\n.dot line\n..two dots\nFrom here\n"
html = "<html><body><p>Hallo <b>Welt</b> &amp; mehr</p></body></html>\n"
longline = ("Ünïcödé " * 30).strip() + "\ntrailing space \nend=\n"

msgs = []
m = MIMEText(plain, 'plain', 'utf-8'); m['Subject'] = Header('Grüße aus Köln, ein längerer Betreff mit vielen Wörtern und Umlauten äöü über die Zeile hinaus', 'utf-8')
msgs.append(('plain', m, [('', 0, 0)]))

alt = MIMEMultipart('alternative'); alt.attach(MIMEText("Café crème\nà la mode\n", 'plain', 'iso-8859-1')); alt.attach(MIMEText(html, 'html', 'utf-8'))
alt['Subject'] = Header('Café crème à la mode', 'iso-8859-1')
msgs.append(('alternative', alt, [('', 0, 0), ('text/html', 0, 0)]))

inner = MIMEMultipart('alternative'); inner.attach(text(plain, 'plain', 'utf-8', True)); inner.attach(MIMEText(html, 'html', 'utf-8'))
mixed = MIMEMultipart('mixed')
mixed.attach(MIMEApplication(bytes(range(256)) * 3, 'octet-stream', Name='data.bin'))
mixed.attach(inner)
msgs.append(('nested', mixed, [('', 0, 0), ('text/html', 0, 0), ('application/*', 1, 0), ('application/*', 0, 0)]))

fwd_inner = MIMEMultipart('alternative'); fwd_inner.attach(MIMEText("inner plain\n", 'plain', 'us-ascii')); fwd_inner.attach(MIMEText(html, 'html', 'iso-8859-1'))
fwd_inner['Subject'] = 'inner'
fwd = MIMEMultipart('mixed'); fwd.attach(MIMEText("see the attached message\n", 'plain', 'us-ascii')); fwd.attach(MIMEMessage(fwd_inner))
msgs.append(('forward', fwd, [('', 0, 0), ('text/html', 0, 0)]))

uum = MIMEMultipart('mixed'); uum.attach(MIMEText("body text\n", 'plain', 'us-ascii'))
uum.attach(uupart('application', 'octet-stream', bytes(range(256)) + b'tail', 'blob.bin', False))
uum.attach(uupart('text', 'plain', plain.encode('utf-8') * 3, 'notes.txt', True, 'utf-8'))
msgs.append(('uuencode', uum, [('text/*', 1, 0), ('application/*', 0, 0)]))
uut = uupart('text', 'plain', plain.encode('utf-8') * 3, 'notes.txt', True, 'utf-8', False)
msgs.append(('uutext', uut, [('', 0, 0)]))

lq = text(longline * 3, 'plain', 'utf-8', True)
msgs.append(('longqp', lq, [('', 0, 0)]))

named = MIMEMultipart('mixed')
att = MIMEText("attached notes\n", 'plain', 'us-ascii'); att.add_header('Content-Disposition', 'attachment', filename='notes.txt')
named.attach(att); named.attach(MIMEText("the real body\n", 'plain', 'us-ascii'))
msgs.append(('named', named, [('', 0, 1), ('', 0, 0)]))

def leaves(msg, prefix):
    if msg.get_content_type() == 'message/rfc822':
        msg = msg.get_payload(0)
    if msg.is_multipart():
        for i, p in enumerate(msg.get_payload(), 1):
            yield from leaves(p, (prefix + '.' if prefix else '') + str(i))
    else:
        yield (prefix or '1', msg)

with open(os.path.join(out, 'manifest.txt'), 'w') as mf:
    for name, msg, cases in msgs:
        data = msg.as_bytes(policy=email.policy.compat32.clone(linesep='\r\n'))
        with open(os.path.join(out, name + '.eml'), 'wb') as f:
            f.write(re.sub(rb'(?m)^\.', b'..', data))
        parsed = email.message_from_bytes(data)
        subject = str(email.header.make_header(email.header.decode_header(parsed['Subject']))) if parsed['Subject'] else ''
        for mask, attach, skipnamed in cases:
            pattern = mask or 'text/*'
            chosen = None; count = 0
            for num, part in leaves(parsed, ''):
                pname = part.get_param('name') or part.get_filename()
                if skipnamed and pname: continue
                count += 1
                match = fnmatch.fnmatchcase(part.get_content_type(), pattern)
                if (attach and (count == 1 or match)) or (not attach and not match): continue
                chosen = (num, part); break
            num, part = chosen
            payload = part.get_payload(decode=True)
            cs = part.get_content_charset()
            text = payload.decode(cs).encode('utf-8') if cs else payload
            mf.write('%s %s %d %d %s x%s x%s x%s %d\n' % (name, mask or '-', attach, skipnamed, num,
                     binascii.hexlify(text).decode(), binascii.hexlify((cs or '').encode()).decode(),
                     binascii.hexlify(subject.encode('utf-8')).decode(), parsed.is_multipart()))
