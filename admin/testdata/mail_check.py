# Reads the messages a loopback SMTP server recorded (one JSON line each)
# and prints what python's email parser finds in message number argv[2]:
# the envelope, TLS and login, every top-level header, the defects, and one
# line per leaf part with its type, name, content id, encoding, charset and
# the MD5 of its decoded content.
import base64
import email
import email.policy
import hashlib
import json
import sys

with open(sys.argv[1]) as f:
    entries = [json.loads(line) for line in f if line.strip()]
e = entries[int(sys.argv[2])]
print("COUNT", len(entries))
print("FROM", e["mail_from"])
for r in e["rcpt_tos"]:
    print("RCPT", r)
print("TLS", 1 if e["tls"] else 0)
print("AUTH", " ".join(e["auth"]) if e["auth"] else "none")
raw = base64.b64decode(e["content"])
msg = email.message_from_bytes(raw, policy=email.policy.compat32)
for k, v in msg.items():
    print("H", k + ":", v)
defects = list(msg.defects)
for part in msg.walk():
    defects += part.defects
print("DEFECTS", len(defects))
for part in msg.walk():
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=True) or b""
    print("P", "|".join([part.get_content_type(), part.get_filename() or "",
                         part.get("Content-ID", ""), part.get("Content-Transfer-Encoding", ""),
                         part.get_content_charset() or "", hashlib.md5(payload).hexdigest()]))
    if part.get_content_maintype() == "text":
        print("TEXT", repr(payload.decode("latin-1")))
