# An HTTP CONNECT proxy for the client tests, one tunnel on loopback.
# Prints "PORT <n>", then "REQ <line>" for each line of the request it gets.
# Modes (argv[1]):
#   ok       connects to the requested 127.0.0.1 port, answers 200 and
#            relays both directions until either side closes
#   deny     answers "HTTP/1.0 403 Forbidden"
#   garbage  answers a text that is no HTTP status line
# Only loopback targets are ever connected to.
import signal, socket, sys, threading

signal.alarm(60)


def say(*a):
    print(*a, flush=True)


def pump(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d:
                break
            b.sendall(d)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


mode = sys.argv[1]
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
say("PORT", srv.getsockname()[1])
c, _ = srv.accept()
c.settimeout(20)
buf = b""
while b"\r\n\r\n" not in buf:
    d = c.recv(4096)
    if not d:
        sys.exit(0)
    buf += d
head, _, rest = buf.partition(b"\r\n\r\n")
lines = head.decode("latin-1").split("\r\n")
for line in lines:
    say("REQ", line)
target = lines[0].split()[1]
host, _, port = target.rpartition(":")
if mode == "ok" and host == "127.0.0.1":
    up = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    c.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
    if rest:
        up.sendall(rest)
    t = threading.Thread(target=pump, args=(up, c), daemon=True)
    t.start()
    pump(c, up)
    t.join(5)
elif mode == "garbage":
    c.sendall(b"SSH-2.0-nothing\r\n\r\n")
else:
    c.sendall(b"HTTP/1.0 403 Forbidden\r\n\r\n")
say("DONE")
