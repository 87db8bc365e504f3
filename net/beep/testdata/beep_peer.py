# The BEEP peer of the client tests, one session on loopback. Prints
# "PORT <n>", then one line per frame it receives:
#   FRAME <header line> | <payload with CR and LF written as \r and \n>
# Modes (argv[1]):
#   plain      greeting without profiles, then echo
#   tls <pem>  greeting offering the TLS profile; after the start request
#              and the proceed reply the socket is wrapped in TLS, a new
#              greeting follows, then echo
#   refuse     offers TLS but answers the start request with ERR
#   raw <hex> <piece>  sends the bytes in pieces of that size, then prints
#              what comes back until the client closes ("CLOSED")
# Echo: every MSG is answered by an RPY with the same payload.
import signal, socket, ssl, sys, time

signal.alarm(60)
TLS_URI = "http://iana.org/beep/TLS"


def say(*a):
    print(*a, flush=True)


class Conn:
    def __init__(self, sock):
        self.sock, self.buf, self.seq = sock, b"", 0

    def recv(self):
        d = self.sock.recv(65536)
        if not d:
            raise EOFError
        self.buf += d

    def frame(self):
        while b"\n" not in self.buf:
            self.recv()
        line = self.buf[:self.buf.index(b"\n") + 1]
        size = int(line.split()[5])
        need = len(line) + size + 5
        while len(self.buf) < need:
            self.recv()
        payload, trailer = self.buf[len(line):len(line) + size], self.buf[need - 5:need]
        self.buf = self.buf[need:]
        assert trailer == b"END\r\n", trailer
        text = payload.decode("latin-1").replace("\r", "\\r").replace("\n", "\\n")
        say("FRAME", line.decode().strip(), "|", text)
        return line.split(), payload

    def send(self, keyword, msgno, payload):
        self.sock.sendall(b"%s 0 %d . %d %d\r\n" % (keyword, msgno, self.seq, len(payload)) +
                          payload + b"END\r\n")
        self.seq += len(payload)


def xml(body):
    return b"Content-Type: application/beep+xml\r\n\r\n" + body + b"\r\n"


mode = sys.argv[1]
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
say("PORT", srv.getsockname()[1])
sock, _ = srv.accept()
sock.settimeout(20)
c = Conn(sock)
try:
    if mode == "raw":
        data, piece = bytes.fromhex(sys.argv[2]), int(sys.argv[3])
        for i in range(0, len(data), piece):
            sock.sendall(data[i:i + piece])
            time.sleep(0.01)
        while True:
            c.frame()
    offer = mode in ("tls", "refuse")
    greeting = b'<greeting><profile uri="%s" /></greeting>' % TLS_URI.encode() if offer \
        else b"<greeting />"
    c.send(b"RPY", 0, xml(greeting))
    c.frame()
    if offer:
        c.frame()
        if mode == "refuse":
            c.send(b"ERR", 1, xml(b'<error code="421">no TLS today</error>'))
            while True:
                c.frame()
        c.send(b"RPY", 1, xml(b"<proceed />"))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2])
        sock = ctx.wrap_socket(sock, server_side=True)
        say("TLS", sock.version())
        c = Conn(sock)
        c.send(b"RPY", 0, xml(b"<greeting />"))
        c.frame()
    while True:
        head, payload = c.frame()
        if head[0] == b"MSG":
            c.send(b"RPY", int(head[2]), payload)
except (EOFError, ConnectionError, ssl.SSLError, OSError, ValueError, AssertionError):
    pass
say("CLOSED")
