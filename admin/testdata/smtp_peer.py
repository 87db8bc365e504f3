# A loopback SMTP server for the mail sender's tests (aiosmtpd): optional
# STARTTLS, AUTH with LOGIN, PLAIN and CRAM-MD5 against one user, and every
# message received appended as one JSON line to the output file (and, with
# --auth-log, every login attempt as one line "MECHANISM user" to that
# file). Prints the port it listens on, then serves until its standard
# input closes.
import argparse
import base64
import hashlib
import hmac
import json
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, AuthResult

ap = argparse.ArgumentParser()
ap.add_argument("--out", required=True)
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--user", default="alice")
ap.add_argument("--password", default="s3cret")
ap.add_argument("--mechanisms", default="CRAM-MD5,LOGIN,PLAIN")
ap.add_argument("--auth-without-tls", action="store_true")
ap.add_argument("--auth-log")
args = ap.parse_args()

CHALLENGE = b"<4711.1234567890@peer.test>"


def record(entry):
    with open(args.out, "a") as f:
        f.write(json.dumps(entry) + "\n")


def record_attempt(mechanism, user):
    if args.auth_log:
        with open(args.auth_log, "a") as f:
            f.write(mechanism + " " + user + "\n")


class Handler:
    async def handle_DATA(self, server, session, envelope):
        record({
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "content": base64.b64encode(envelope.original_content).decode(),
            "tls": session.ssl is not None,
            "auth": session.auth_data if session.authenticated else None,
        })
        return "250 2.0.0 Ok: queued"

    async def auth_CRAM__MD5(self, server, words):
        answer = await server.challenge_auth(CHALLENGE)
        if answer is MISSING:
            return AuthResult(success=False, handled=False)
        user, _, digest = answer.decode("latin-1").partition(" ")
        record_attempt("CRAM-MD5", user)
        expected = hmac.new(args.password.encode(), CHALLENGE, hashlib.md5).hexdigest()
        ok = user == args.user and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, handled=False, auth_data=["CRAM-MD5", user])


def authenticator(server, session, envelope, mechanism, data):
    login = data.login.decode("latin-1")
    record_attempt(mechanism, login)
    ok = login == args.user and data.password.decode("latin-1") == args.password
    return AuthResult(success=ok, handled=False, auth_data=[mechanism, login])


offered = set(args.mechanisms.split(",")) if args.mechanisms else set()
exclude = [m for m in ("LOGIN", "PLAIN", "CRAM-MD5") if m not in offered]

tls = None
if args.cert:
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(args.cert, args.key)

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()

controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=tls,
                        authenticator=authenticator, auth_exclude_mechanism=exclude,
                        auth_require_tls=not args.auth_without_tls, server_hostname="peer.test")
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
