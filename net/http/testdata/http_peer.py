# The HTTP peer of the client tests: two HTTP/1.1 servers on loopback (A and
# B), plain or wrapped in TLS (argv: "plain" or "tls" and a PEM file with
# key and chain). Prints "PORT <a> <b>" and serves until killed (at most
# 120 seconds). Every answer is fixed by its path; see the handlers below.
import base64, hashlib, signal, socket, ssl, sys, threading, time, urllib.parse, urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

signal.alarm(120)
FOX = b"The quick brown fox jumps over the lazy dog.\n"
BIG = bytes((i * 7 + i // 251) % 256 for i in range(100000))
USER, PASSWORD, REALM, NONCE = "ann", "pa+ss@x", "corvane", "dcd98b7102dd2f0e8b11d0f600bfb0c093"
CHUNKED = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
           b"5\r\nhello\r\n6;ext=1\r\n world\r\n1C\r\n, cut at every byte boundary\r\n"
           b"0\r\nX-Trailer: yes\r\n\r\n")
other_port = [0]
counters = {}


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, data):
        self.connection.sendall(data)

    def route(self):
        target = self.path
        if target.startswith("http://") or target.startswith("https://"):
            u = urllib.parse.urlsplit(target)
            target = u.path + ("?" + u.query if u.query else "")
        path, _, query = target.partition("?")
        return path, urllib.parse.parse_qs(query)

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def do_HEAD(self):
        self.serve()

    def serve(self):
        path, q = self.route()
        body = b""
        n = int(self.headers.get("Content-Length", "0") or 0)
        if n:
            body = self.rfile.read(n)
        if path == "/fixed":
            self.answer(200, FOX, [("Content-Type", "text/plain")])
        elif path == "/big":
            self.answer(200, BIG)
        elif path.endswith("/echo") or path == "/":
            lines = ["METHOD " + self.command, "TARGET " + self.path,
                     "CONN %d" % self.client_address[1],
                     "SNI " + str(getattr(self.connection, "sni", "-"))]
            for k, v in self.headers.items():
                lines.append("%s: %s" % (k, v))
            lines.append("BODY " + body.decode("latin-1"))
            self.answer(200, ("\n".join(lines) + "\n").encode("latin-1"))
        elif path.startswith("/chunked/"):
            cut = int(path[9:])
            self.raw(CHUNKED[:cut])
            if cut < len(CHUNKED):
                time.sleep(0.02)
                self.raw(CHUNKED[cut:])
        elif path == "/truncchunk":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
            self.close_connection = True
        elif path == "/badchunk":
            bodies = {"longline": b"1" * 5000 + b"\r\n",
                      "hugesize": b"FFFFFFFFFFFFFFFFFFFFFFFF\r\nabc",
                      "nocrlf": b"5\r\nhelloXX0\r\n\r\n",
                      "lfonly": b"5\nhello\n0\n\n"}
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     bodies[q["kind"][0]])
            self.close_connection = True
        elif path == "/short":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcdef")
            self.close_connection = True
        elif path == "/noend":
            self.raw(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + FOX)
            self.close_connection = True
        elif path.endswith("/redirect"):
            self.answer(int(q.get("code", ["302"])[0]), b"moved elsewhere",
                        [("Location", q["to"][0])])
        elif path == "/crlf":
            self.raw(b"HTTP/1.1 302 Found\r\nLocation: /echo\rX-Injected: 1\r\n"
                     b"Content-Length: 0\r\n\r\n")
        elif path == "/other":
            self.answer(302, b"", [("Location", "http://127.0.0.1:%d/echo" % other_port[0]),
                                   ("Set-Cookie", "session=secret")])
        elif path == "/loop":
            counters["loop"] = counters.get("loop", 0) + 1
            self.answer(302, b"", [("Location", "/loop")])
        elif path == "/loopcount":
            self.answer(200, str(counters.get("loop", 0)).encode())
        elif path == "/basic":
            want = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            if self.headers.get("Authorization") == want:
                self.answer(200, b"basic ok")
            else:
                self.answer(401, b"no", [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        elif path == "/digest":
            if self.check_digest():
                self.answer(200, b"digest ok")
            else:
                self.answer(401, b"denied", [(
                    "WWW-Authenticate",
                    'Digest realm="%s", nonce="%s", qop="auth,auth-int", opaque="5ccc"'
                    % (REALM, NONCE))])
        elif path == "/evilcookie":
            # A bare CR inside a cookie value.
            self.raw(b"HTTP/1.1 200 OK\r\nSet-Cookie: a\rX-Injected: 1\r\n"
                     b"Content-Length: 3\r\n\r\nset")
        elif path == "/nulcookie":
            self.raw(b"HTTP/1.1 200 OK\r\nSet-Cookie: a\x00b\r\nContent-Length: 3\r\n\r\nset")
        elif path == "/evildigest":
            # A challenge whose realm holds a bare CR; a follow-up is echoed.
            if self.headers.get("Authorization", "").startswith("Digest "):
                self.answer(200, ("\n".join("%s: %s" % kv for kv in self.headers.items())
                                  + "\n").encode("latin-1"))
            else:
                self.raw(b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest '
                         b'realm="r\rX-Injected: 1", nonce="abc", qop="auth"\r\n'
                         b"Content-Length: 0\r\n\r\n")
        elif path == "/setcookie":
            self.send_response(200)
            self.send_header("Set-Cookie", "a=1; Path=/")
            self.send_header("Set-Cookie", "b=2")
            self.send_header("Content-Length", "3")
            self.end_headers()
            self.wfile.write(b"set")
        elif path == "/slow":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(FOX))
            for i in range(len(FOX)):
                time.sleep(0.01)
                self.raw(FOX[i:i + 1])
        elif path == "/stall":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nabcde")
            time.sleep(3)
        elif path == "/hang":
            time.sleep(3)
        elif path == "/drop":
            self.close_connection = True
        elif path == "/bigheader":
            self.raw(b"HTTP/1.1 200 OK\r\nX-Big: " + b"x" * 70000 + b"\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/close":
            self.answer(200, b"closing", [("Connection", "close")])
            self.close_connection = True
        elif path == "/quietclose":
            # Closes after the answer without saying so.
            self.answer(200, b"said nothing")
            self.close_connection = True
        elif path == "/nocontent":
            self.raw(b"HTTP/1.1 204 No Content\r\n\r\n")
        elif path == "/status":
            self.answer(int(q["code"][0]), b"status body")
        else:
            self.answer(404, b"not found")

    def check_digest(self):
        h = self.headers.get("Authorization", "")
        if not h.startswith("Digest "):
            return False
        items = urllib.request.parse_keqv_list(urllib.request.parse_http_list(h[7:]))
        try:
            ha1 = md5("%s:%s:%s" % (items["username"], REALM, PASSWORD))
            ha2 = md5("%s:%s" % (self.command, items["uri"]))
            want = md5("%s:%s:%s:%s:%s:%s" % (ha1, items["nonce"], items["nc"], items["cnonce"],
                                              items["qop"], ha2))
        except KeyError:
            return False
        return items["response"] == want and items["uri"] == self.path and items["qop"] == "auth"


def serve(tls, pem):
    s = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    s.daemon_threads = True
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(pem)

        def sni(sock, name, c):
            sock.sni = name or "-"
        ctx.sni_callback = sni
        s.socket = ctx.wrap_socket(s.socket, server_side=True, do_handshake_on_connect=False)

        # The handshake runs in the connection's thread, so a client that
        # fails it does not stop the server.
        orig = Handler.setup

        def setup(self):
            self.request.settimeout(10)
            self.request.do_handshake()
            orig(self)
        Handler.setup = setup
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s


tls = sys.argv[1] == "tls"
pem = sys.argv[2] if tls else None
a = serve(tls, pem)
b = serve(False, None) if not tls else a
other_port[0] = b.server_address[1]
print("PORT %d %d" % (a.server_address[1], b.server_address[1]), flush=True)
while True:
    time.sleep(1)
