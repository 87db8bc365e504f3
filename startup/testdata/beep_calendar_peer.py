# An RFC 3080 BEEP client of its own for the groupware service's tests:
# connects to 127.0.0.1:<port>, takes the greeting, answers with its own,
# then sends one MSG per call and prints what came back:
#   <keyword> <seqno> <body>      (body with CR and LF written as \r, \n)
# A call is "name,arg1,..." (arguments base64-coded as the call interface
# wants them); "type=<content type>:name,..." sends it with another content
# type. Every frame goes out in pieces of 7 bytes with a pause between them.
import base64, socket, sys, time

port, calls = int(sys.argv[1]), sys.argv[2:]
sock = socket.create_connection(("127.0.0.1", port), timeout=20)
buf, seq_out, seq_in = b"", 0, 0


def frame():
    global buf, seq_in
    while b"\r\n" not in buf:
        buf += sock.recv(4096) or sys.exit("closed")
    head = buf[:buf.index(b"\r\n") + 2]
    word, chan, msgno, more, seqno, size = head.split()
    assert int(seqno) == seq_in, (seqno, seq_in)
    need = len(head) + int(size) + 5
    while len(buf) < need:
        buf += sock.recv(4096) or sys.exit("closed")
    payload, trailer, buf = buf[len(head):need - 5], buf[need - 5:need], buf[need:]
    assert trailer == b"END\r\n" and chan == b"0" and more == b".", head
    seq_in += int(size)
    body = payload.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in payload else payload
    return word.decode(), int(seqno), body[:-2] if body.endswith(b"\r\n") else body


def send(word, ctype, body):
    global seq_out
    payload = b"Content-Type: " + ctype + b"\r\n\r\n" + body + b"\r\n"
    data = b"%s 0 0 . %d %d\r\n" % (word, seq_out, len(payload)) + payload + b"END\r\n"
    for i in range(0, len(data), 7):
        sock.sendall(data[i:i + 7])
        time.sleep(0.002)
    seq_out += len(payload)


word, _, greeting = frame()
assert word == "RPY" and b"<greeting" in greeting, greeting
send(b"RPY", b"application/beep+xml", b"<greeting />")
for call in calls:
    ctype = "application/corvane-calendar"
    if call.startswith("type="):
        ctype, call = call[5:].split(":", 1)
    fields = (call.split(",") + [""] * 5)[:5]
    send(b"MSG", ctype.encode(), b";".join(base64.b64encode(f.encode()) for f in fields))
    word, seqno, body = frame()
    print(word, seqno, body.decode("latin-1").replace("\r", "\\r").replace("\n", "\\n"),
          flush=True)
