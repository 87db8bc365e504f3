#!/usr/bin/python3
# Writes generated day logs and answers queries on them independently of
# the reader under test.
#   logreader.py gen FOLDER       -> writes s2024010{5,6,7}.log, prints session filters
#   logreader.py query FILE... -- FROM TO FILTER
#   logreader.py big FILE LINES
import random
import sys

def gen(folder):
    rnd = random.Random(7)
    sessions = []
    for day in (5, 6, 7):
        lines = []
        t = 0
        open_ids = {}
        while t < 86400 - 20:
            t += rnd.randint(1, 40)
            if t >= 86400:
                break
            stamp = '%02d:%02d:%02d' % (t // 3600, t // 60 % 60, t % 60)
            kind = rnd.random()
            if kind < 0.1:
                src, tid, text = 'SYSTEM', '%04X' % rnd.randint(0, 15), 'Housekeeping done'
            else:
                tid = '%04X' % rnd.randint(0, 31)
                src = '192.168.0.%d' % rnd.randint(1, 6)
                if tid not in open_ids:
                    open_ids[tid] = src
                    text = 'Connected'
                    if day == 6 and len(sessions) < 4 and t > 30000:
                        sessions.append('%s;[%s];%s' % (src, tid, stamp))
                elif rnd.random() < 0.3:
                    src = open_ids.pop(tid)
                    text = 'Disconnected'
                else:
                    src = open_ids[tid]
                    text = 'Command %d' % rnd.randint(0, 999)
            lines.append('%-15s [%s] %s %s' % (src, tid, stamp, text))
            if rnd.random() < 0.1:
                for k in range(rnd.randint(1, 3)):
                    lines.append(' continuation %d of %s' % (k, stamp))
                if rnd.random() < 0.3:
                    lines.append('')
        with open('%s/s202401%02d.log' % (folder, day), 'w', newline='') as f:
            f.write(''.join(l + '\r\n' for l in lines))
    print('\n'.join(sessions))

def minutes(word):
    parts = word.split(':')
    def num(s):
        return int(s) if s.isdigit() else 0
    return num(parts[0]) * 60 + (num(parts[1]) if len(parts) > 1 else 0)

def query(files, frm, to, flt):
    fm = minutes(frm) if frm else 0
    tm = minutes(to) if to else 1439
    window = fm != 0 or tm not in (1439, 0)
    terms = (flt.split(';') + ['', '', ''])[:3]
    session = all(terms)
    state = 'none'
    out = []
    for name in files:
        data = open(name, 'rb').read().decode('latin-1')
        raw = data.split('\n')
        if raw and raw[-1] == '':
            raw.pop()
        entries = []
        for l in raw:
            l = l[:-1] if l.endswith('\r') else l
            if l and l[0] not in ' \r':
                entries.append([l])
            elif entries:
                entries[-1].append(' ' * 35 + l)
        started = not window
        for e in entries:
            w = e[0].split()
            tword = w[2] if len(w) > 2 else ''
            t = minutes(tword)
            if not started:
                if t < fm:
                    continue
                started = True
            if window and t > tm:
                break
            if terms[0] or terms[1]:
                if session:
                    if w[1] != terms[1]:
                        continue
                    if state == 'none':
                        if tword == terms[2] and w[0] == terms[0]:
                            state = 'inside'
                        else:
                            continue
                    elif state == 'finished':
                        continue
                    if 'Disconnected' in e[0]:
                        state = 'finished'
                else:
                    if terms[1] and w[1] != terms[1]:
                        continue
                    if terms[0] and w[0] not in (terms[0], 'SYSTEM'):
                        continue
            out.extend(e)
    sys.stdout.write(''.join(l + '\r\n' for l in out))

if sys.argv[1] == 'gen':
    gen(sys.argv[2])
elif sys.argv[1] == 'query':
    i = sys.argv.index('--')
    query(sys.argv[2:i], *sys.argv[i + 1:i + 4])
elif sys.argv[1] == 'big':
    with open(sys.argv[2], 'w', newline='') as f:
        for i in range(int(sys.argv[3])):
            f.write('SYSTEM          [0001] 10:00:00 line %d\r\n' % i)
