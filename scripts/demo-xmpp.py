#!/usr/bin/env python3
"""The XMPP part of the IM demo, with the python3 standard library only.

Two accounts log in over XMPP (STARTTLS, checked against the server's
certificate, then SASL DIGEST-MD5, resource binding and a session); the
receiver sends its presence, the sender one chat message, and the script
waits until the receiver has it. Passwords come from a file and are never
printed.

Usage: demo-xmpp.py --server HOST:PORT --ca CERT.pem --password-file FILE
                    --from USER@DOMAIN --to USER@DOMAIN
"""
import argparse
import base64
import hashlib
import os
import re
import socket
import ssl
import sys
import time

NS_TLS = "urn:ietf:params:xml:ns:xmpp-tls"
NS_SASL = "urn:ietf:params:xml:ns:xmpp-sasl"


class Client:
    def __init__(self, host, port, ca, jid, password):
        self.user, self.domain = jid.split("@", 1)
        self.password = password
        self.host = host
        self.buf = ""
        self.sock = socket.create_connection((host, port), timeout=10)
        self.ca = ca

    def send(self, text):
        self.sock.sendall(text.encode("utf-8"))

    def wait_for(self, pattern, timeout=10):
        """Reads until PATTERN matches the unread text; returns the match and
        drops the text up to its end."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern, re.S)
        while True:
            m = rx.search(self.buf)
            if m:
                self.buf = self.buf[m.end():]
                return m
            if time.monotonic() > deadline:
                raise RuntimeError("no answer matching %s (have %r)" % (pattern, self.buf[:200]))
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise RuntimeError("the server closed the stream (have %r)" % self.buf[:200])
            self.buf += data.decode("utf-8", "replace")
            if "<stream:error" in self.buf or "<failure" in self.buf:
                raise RuntimeError("the server refused: %r" % self.buf[:300])

    def open_stream(self):
        self.send("<?xml version='1.0'?><stream:stream to='%s' xmlns='jabber:client' "
                  "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>" % self.domain)
        return self.wait_for(r"<stream:features.*?</stream:features>").group(0)

    def digest_md5(self):
        self.send("<auth xmlns='%s' mechanism='DIGEST-MD5'/>" % NS_SASL)
        challenge = base64.b64decode(self.wait_for(r"<challenge[^>]*>([^<]*)</challenge>").group(1))
        fields = {k: a or b for k, a, b in
                  re.findall(r'([a-z-]+)=(?:"([^"]*)"|([^,]*))', challenge.decode())}
        realm = fields.get("realm", self.domain)
        nonce = fields["nonce"]
        cnonce = base64.b64encode(os.urandom(12)).decode()
        uri = "xmpp/" + self.domain

        def h(s):
            return hashlib.md5(s).digest()

        def hx(s):
            return hashlib.md5(s).hexdigest()

        a1 = h(("%s:%s:%s" % (self.user, realm, self.password)).encode()) + \
            (":%s:%s" % (nonce, cnonce)).encode()
        a2 = ("AUTHENTICATE:" + uri).encode()
        response = hx(("%s:%s:00000001:%s:auth:%s" % (hx(a1), nonce, cnonce, hx(a2))).encode())
        answer = ('username="%s",realm="%s",nonce="%s",cnonce="%s",nc=00000001,qop=auth,'
                  'digest-uri="%s",response=%s,charset=utf-8'
                  % (self.user, realm, nonce, cnonce, uri, response))
        self.send("<response xmlns='%s'>%s</response>"
                  % (NS_SASL, base64.b64encode(answer.encode()).decode()))
        m = self.wait_for(r"<(success|challenge)[^>]*?(?:/>|>([^<]*)</\1>)")
        if m.group(1) == "challenge":
            self.send("<response xmlns='%s'/>" % NS_SASL)
            self.wait_for(r"<success[^>]*?(?:/>|>[^<]*</success>)")

    def login(self, resource):
        features = self.open_stream()
        if "<starttls" in features:
            self.send("<starttls xmlns='%s'/>" % NS_TLS)
            self.wait_for(r"<proceed[^>]*/>")
            ctx = ssl.create_default_context(cafile=self.ca)
            self.sock = ctx.wrap_socket(self.sock, server_hostname=self.host)
            self.buf = ""
            features = self.open_stream()
        if "DIGEST-MD5" not in features:
            raise RuntimeError("the server offers no DIGEST-MD5 log-in")
        self.digest_md5()
        self.buf = ""
        self.open_stream()
        self.send("<iq type='set' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                  "<resource>%s</resource></bind></iq>" % resource)
        jid = self.wait_for(r"<jid>([^<]*)</jid>").group(1)
        self.send("<iq type='set' id='s1'><session "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>")
        self.wait_for(r"<iq[^>]*id=['\"]s1['\"]")
        return jid

    def close(self):
        try:
            self.send("</stream:stream>")
            self.sock.close()
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("--password-file", required=True)
    p.add_argument("--from", dest="sender", required=True)
    p.add_argument("--to", dest="receiver", required=True)
    a = p.parse_args()
    host, port = a.server.rsplit(":", 1)
    with open(a.password_file, encoding="utf-8") as f:
        password = f.read().strip()
    receiver = Client(host, int(port), a.ca, a.receiver, password)
    print("demo: %s logged in over XMPP" % receiver.login("demo"))
    receiver.send("<presence/>")
    sender = Client(host, int(port), a.ca, a.sender, password)
    print("demo: %s logged in over XMPP" % sender.login("demo"))
    text = "Hello from the IM demo"
    sender.send("<message to='%s' type='chat' id='m1'><body>%s</body></message>"
                % (a.receiver, text))
    m = receiver.wait_for(r"<message[^>]*>.*?<body>([^<]*)</body>.*?</message>")
    if m.group(1) != text:
        raise RuntimeError("the message arrived changed: %r" % m.group(1))
    print("demo: %s got the message from %s: %s" % (a.receiver, a.sender, m.group(1)))
    sender.close()
    receiver.close()


if __name__ == "__main__":
    try:
        main()
    except (OSError, RuntimeError, KeyError, ssl.SSLError) as e:
        print("demo-xmpp: %s" % e, file=sys.stderr)
        sys.exit(1)
