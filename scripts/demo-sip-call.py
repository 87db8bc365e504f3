#!/usr/bin/env python3
"""The SIP part of the IM demo, with the python3 standard library only.

Two user agents on loopback UDP ports register with the proxy as two
accounts (answering its digest challenge), then the first calls the
second: INVITE, the callee rings and answers, ACK, BYE and its 200, each
request after the INVITE along the proxy's Record-Route. Passwords come
from a file and are never printed.

Usage: demo-sip-call.py --proxy HOST:PORT --password-file FILE
                        --caller USER@DOMAIN --callee USER@DOMAIN
"""
import argparse
import hashlib
import os
import re
import socket
import sys
import time


def header(msg, name):
    m = re.search(r"^%s:[ \t]*(.*?)\r$" % re.escape(name), msg, re.M | re.I)
    return m.group(1) if m else ""


def headers(msg, name):
    return re.findall(r"^%s:[ \t]*(.*?)\r$" % re.escape(name), msg, re.M | re.I)


def status(msg):
    line = msg.split("\r\n", 1)[0]
    parts = line.split(" ", 2)
    return int(parts[1]) if line.startswith("SIP/2.0 ") and parts[1].isdigit() else 0


class UA:
    def __init__(self, aor, password, proxy):
        self.aor = aor
        self.user, self.domain = aor.split("@", 1)
        self.password = password
        self.proxy = proxy
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.tag = os.urandom(4).hex()
        self.cseq = 0

    def contact(self):
        return "<sip:%s@127.0.0.1:%d>" % (self.user, self.port)

    def via(self):
        return "SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK%s;rport" % (self.port, os.urandom(6).hex())

    def send(self, text, to=None):
        self.sock.sendto(text.encode(), to or self.proxy)

    def receive(self, want, timeout=10):
        """The next message for which WANT (a function) is true; others are
        dropped, provisional answers among them."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data, _ = self.sock.recvfrom(65535)
            except socket.timeout:
                break
            msg = data.decode("utf-8", "replace")
            if want(msg):
                return msg
        raise RuntimeError("%s: no awaited SIP message" % self.aor)

    def request(self, method, uri, to, call_id, extra="", body="", cseq=None):
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        return ("%s %s SIP/2.0\r\nVia: %s\r\nMax-Forwards: 70\r\nFrom: <sip:%s>;tag=%s\r\n"
                "To: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\nContact: %s\r\n%s"
                "Content-Length: %d\r\n\r\n%s"
                % (method, uri, self.via(), self.aor, self.tag, to, call_id, cseq, method,
                   self.contact(), extra, len(body.encode()), body))

    def digest(self, challenge, method, uri):
        params = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
        realm, nonce = params["realm"], params["nonce"]
        ha1 = hashlib.md5(("%s:%s:%s" % (self.user, realm, self.password)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
        cnonce = os.urandom(8).hex()
        resp = hashlib.md5(("%s:%s:00000001:%s:auth:%s" % (ha1, nonce, cnonce, ha2))
                           .encode()).hexdigest()
        answer = ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",'
                  'algorithm=MD5,qop=auth,nc=00000001,cnonce="%s"'
                  % (self.user, realm, nonce, uri, resp, cnonce))
        if "opaque" in params:
            answer += ',opaque="%s"' % params["opaque"]
        return answer

    def register(self):
        uri = "sip:" + self.domain
        call_id = "reg-%s@127.0.0.1" % os.urandom(6).hex()
        to = "<sip:%s>" % self.aor
        self.send(self.request("REGISTER", uri, to, call_id, "Expires: 300\r\n"))
        answer = self.receive(lambda m: status(m) >= 200)
        if status(answer) == 401:
            auth = self.digest(header(answer, "WWW-Authenticate"), "REGISTER", uri)
            self.send(self.request("REGISTER", uri, to, call_id,
                                   "Expires: 300\r\nAuthorization: %s\r\n" % auth))
            answer = self.receive(lambda m: status(m) >= 200)
        if status(answer) != 200:
            raise RuntimeError("%s: REGISTER answered %s" % (self.aor, answer.split("\r\n")[0]))
        print("demo: %s registered over SIP from 127.0.0.1:%d" % (self.aor, self.port))


def respond(request, code, reason, tag, contact):
    """The answer to REQUEST: its Via, Record-Route, From, Call-ID and CSeq
    headers, To with TAG."""
    lines = ["SIP/2.0 %d %s" % (code, reason)]
    for name in ("Via", "Record-Route"):
        lines += ["%s: %s" % (name, v) for v in headers(request, name)]
    to = header(request, "To")
    if ";tag=" not in to:
        to += ";tag=" + tag
    lines += ["From: " + header(request, "From"), "To: " + to,
              "Call-ID: " + header(request, "Call-ID"), "CSeq: " + header(request, "CSeq"),
              "Contact: " + contact, "Content-Length: 0", "", ""]
    return "\r\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--proxy", required=True)
    p.add_argument("--password-file", required=True)
    p.add_argument("--caller", required=True)
    p.add_argument("--callee", required=True)
    a = p.parse_args()
    host, port = a.proxy.rsplit(":", 1)
    proxy = (host, int(port))
    with open(a.password_file, encoding="utf-8") as f:
        password = f.read().strip()
    caller = UA(a.caller, password, proxy)
    callee = UA(a.callee, password, proxy)
    caller.register()
    callee.register()

    call_id = "call-%s@127.0.0.1" % os.urandom(6).hex()
    sdp = ("v=0\r\no=demo 1 1 IN IP4 127.0.0.1\r\ns=demo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % (caller.port + 2))
    invite = caller.request("INVITE", "sip:" + a.callee, "<sip:%s>" % a.callee, call_id,
                            "Content-Type: application/sdp\r\n", sdp)
    caller.send(invite)
    incoming = callee.receive(lambda m: m.startswith("INVITE "))
    callee.send(respond(incoming, 180, "Ringing", callee.tag, callee.contact()))
    callee.send(respond(incoming, 200, "OK", callee.tag, callee.contact()))
    answer = caller.receive(lambda m: status(m) >= 200 and "INVITE" in header(m, "CSeq"))
    if status(answer) != 200:
        raise RuntimeError("INVITE answered %s" % answer.split("\r\n")[0])
    print("demo: %s called %s, who answered" % (a.caller, a.callee))
    remote = re.search(r"<([^>]*)>", header(answer, "Contact")).group(1)
    route = "".join("Route: %s\r\n" % r for r in reversed(headers(answer, "Record-Route")))
    to = header(answer, "To")
    caller.send(caller.request("ACK", remote, to, call_id, route, cseq=1))
    callee.receive(lambda m: m.startswith("ACK "))
    caller.send(caller.request("BYE", remote, to, call_id, route))
    bye = callee.receive(lambda m: m.startswith("BYE "))
    callee.send(respond(bye, 200, "OK", callee.tag, callee.contact()))
    done = caller.receive(lambda m: status(m) >= 200 and "BYE" in header(m, "CSeq"))
    if status(done) != 200:
        raise RuntimeError("BYE answered %s" % done.split("\r\n")[0])
    print("demo: %s hung up (INVITE, ACK, BYE went through the proxy)" % a.caller)


if __name__ == "__main__":
    try:
        main()
    except (OSError, RuntimeError, KeyError, AttributeError) as e:
        print("demo-sip-call: %s" % e, file=sys.stderr)
        sys.exit(1)
