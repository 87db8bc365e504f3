"""An independent reader of outgoing queue files.

For each file named on the command line (or every *.tmp of a folder) it
prints, one item a line: FILE name, BLOCK name=value for the delivery hints,
FROM, TO per recipient, OFFSET (the byte length of the header block), LONG
when a block line is longer than 255 characters, BARELF when one does not
end with CR LF, and MESSAGE with the SHA-256 of the bytes after the block.
"""
import hashlib
import os
import sys

HINTS = {"ListFile", "EnvID", "Ret", "MsgID", "OrigMsgID", "Host", "Flags"}


def split(raw):
    text = raw.rstrip(b"\r\n").decode("latin-1")
    if ":" not in text:
        return "", "", text
    name, _, value = text.partition(":")
    return name.strip(), value.strip(), text


def parse(path):
    data = open(path, "rb").read()
    out = ["FILE " + os.path.basename(path)]
    pos = 0

    def line_at(p):
        end = data.find(b"\n", p)
        end = len(data) if end < 0 else end + 1
        return data[p:end]

    def check(raw):
        if len(raw.rstrip(b"\r\n")) > 255:
            out.append("LONG")
        if not raw.endswith(b"\r\n"):
            out.append("BARELF")

    while pos < len(data):
        raw = line_at(pos)
        name, value, _ = split(raw)
        check(raw)
        pos += len(raw)
        if name in HINTS:
            out.append("BLOCK %s=%s" % (name, value))
            continue
        out.append("FROM " + value)
        break
    while pos < len(data):
        raw = line_at(pos)
        name, value, _ = split(raw)
        if name != "To":
            break
        check(raw)
        out.append("TO " + value)
        pos += len(raw)
    out.append("OFFSET %d" % pos)
    out.append("MESSAGE " + hashlib.sha256(data[pos:]).hexdigest())
    return out


paths = []
for arg in sys.argv[1:]:
    if os.path.isdir(arg):
        paths += sorted(os.path.join(arg, n) for n in os.listdir(arg) if n.endswith(".tmp"))
    else:
        paths.append(arg)
for p in paths:
    print("\n".join(parse(p)))
