# Reads groupware item messages as a mail client would: for each triple of
# arguments (message file, file of the item's stored text, item id) python's
# email parser checks the header the link writes, decodes the item part and
# compares it with the stored text (which icalendar or vobject must parse;
# a DTSTAMP line says when a text was made, so two reads of one event may
# differ there and nowhere else),
# and prints "PROBLEMS" with what was wrong (nothing when all is well) and
# "BS" with the BODYSTRUCTURE of the message as parsed. A first argument
# "--from=ADDRESS" names the items' owner (joe@example.com without it).
import sys, icalendar, vobject
from email import policy
from email.parser import BytesParser

def q(s):
    return '"' + s + '"'

def stable(text):
    return b''.join(l for l in text.splitlines(True) if not l.startswith(b'DTSTAMP:'))

def leaf(p):
    main, sub = p.get_content_maintype(), p.get_content_subtype()
    params = ' '.join(q(k) + ' ' + q(v) for k, v in p.get_params()[1:])
    # The message travels with CR LF; python hands text bodies over with LF.
    raw = p.get_payload().replace('\r\n', '\n').replace('\n', '\r\n')
    size = len(raw.encode())
    lines = ''
    if main == 'text':
        lines = ' %d' % (raw.count('\n') + (1 if raw and not raw.endswith('\n') else 0))
    disp = 'NIL'
    if p.get_content_disposition():
        dparams = p['content-disposition'].params
        dp = ' '.join(q(k) + ' ' + q(v) for k, v in dparams.items())
        disp = '(' + q(p.get_content_disposition()) + ' ' + ('(' + dp + ')' if dp else 'NIL') + ')'
    return '(%s %s (%s) NIL NIL %s %d%s NIL %s NIL)' % (
        q(main), q(sub), params, q(p['content-transfer-encoding']), size, lines, disp)

args = sys.argv[1:]
owner = 'joe@example.com'
if args and args[0].startswith('--from='):
    owner = args.pop(0)[len('--from='):]
for path, expected, item_id in zip(args[0::3], args[1::3], args[2::3]):
    msg = BytesParser(policy=policy.default).parse(open(path, 'rb'))
    want = open(expected, 'rb').read()
    problems = []
    if msg.get_content_type() != 'multipart/mixed': problems.append('type')
    if msg.get_boundary() != '--=' + item_id: problems.append('boundary')
    if msg['X-Mailer'] != 'Zurovo Vudazez Uvazezedo 3.1.7-0610270': problems.append('mailer')
    if msg['Message-Id'] != item_id: problems.append('message-id')
    if msg['From'].addresses[0].addr_spec != owner: problems.append('from')
    parts = msg.get_payload()
    if len(parts) != 2: problems.append('parts')
    text, item = parts[0], parts[1]
    if text.get_content_type() != 'text/plain' or text.get_payload(decode=True) != b'':
        problems.append('text part')
    got = item.get_payload(decode=True)
    same = got == want
    if item.get_content_maintype() == 'text':
        same = stable(got) == stable(want.replace(b'\r\n', b'\n'))
    if not same: problems.append('content %r' % got[:80])
    ctype = item.get_content_type()
    if ctype in ('text/calendar', 'text/vtodo', 'text/vjournal'):
        cal = icalendar.Calendar.from_ical(got.decode('utf-8'))
        if item.get_param('method') != 'PUBLISH': problems.append('method')
        if not cal.walk(): problems.append('calendar')
    elif ctype in ('text/vcard', 'text/vnote'):
        vobject.readOne(got.decode('utf-8'))
    elif item.get_filename() != msg['Subject']:
        problems.append('filename')
    if item.get_content_charset() != 'utf-8': problems.append('charset')
    print('PROBLEMS ' + ','.join(problems))
    print('BS (' + leaf(text) + leaf(item) + ' "mixed" ("boundary" ' + q(msg.get_boundary()) + ') NIL NIL)')
