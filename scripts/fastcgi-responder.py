#!/usr/bin/env python3
"""A small FastCGI responder for the web demo, for machines without PHP.

It listens on a Unix-domain socket and answers every request with a short
plain-text page naming the script that was asked for, its method and its
query. It speaks the FastCGI 1.0 responder role: BEGIN_REQUEST, PARAMS and
STDIN in, STDOUT and END_REQUEST out, connections kept when the client asks
(FCGI_KEEP_CONN), GET_VALUES answered, other roles refused. Only the python3
standard library is used. It runs until SIGTERM or SIGINT.

Usage: fastcgi-responder.py SOCKET-PATH
"""
import os
import signal
import socketserver
import struct
import sys

VERSION = 1
BEGIN_REQUEST, ABORT_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT = 1, 2, 3, 4, 5, 6
GET_VALUES, GET_VALUES_RESULT, UNKNOWN_TYPE = 9, 10, 11
RESPONDER, KEEP_CONN = 1, 1
REQUEST_COMPLETE, UNKNOWN_ROLE = 0, 3
MAX_PARAMS = 1 << 20  # bytes of parameters accepted for one request


def record(kind, request_id, content=b""):
    padding = (8 - len(content) % 8) % 8
    return (struct.pack("!BBHHBx", VERSION, kind, request_id, len(content), padding)
            + content + b"\0" * padding)


def pairs(data):
    """The name-value pairs of a PARAMS stream."""
    out, i = {}, 0

    def length():
        nonlocal i
        if data[i] < 128:
            i += 1
            return data[i - 1]
        value = struct.unpack("!I", data[i:i + 4])[0] & 0x7FFFFFFF
        i += 4
        return value

    while i < len(data):
        n = length()
        v = length()
        out[data[i:i + n].decode("latin-1")] = data[i + n:i + n + v].decode("latin-1")
        i += n + v
    return out


def encode_pair(name, value):
    def size(n):
        return bytes([n]) if n < 128 else struct.pack("!I", n | 0x80000000)
    return size(len(name)) + size(len(value)) + name + value


class Handler(socketserver.StreamRequestHandler):
    def read_record(self):
        head = self.rfile.read(8)
        if len(head) < 8:
            return None
        version, kind, request_id, length, padding = struct.unpack("!BBHHBx", head)
        content = self.rfile.read(length)
        self.rfile.read(padding)
        if version != VERSION or len(content) < length:
            return None
        return kind, request_id, content

    def handle(self):
        requests = {}
        while True:
            rec = self.read_record()
            if rec is None:
                return
            kind, rid, content = rec
            if kind == GET_VALUES:
                answer = b"".join(encode_pair(k, b"1") for k in
                                  (b"FCGI_MPXS_CONNS",) if k in content)
                self.wfile.write(record(GET_VALUES_RESULT, 0, answer))
                continue
            if kind == BEGIN_REQUEST:
                role, flags = struct.unpack("!HB", content[:3])
                if role != RESPONDER:
                    self.wfile.write(record(END_REQUEST, rid,
                                            struct.pack("!IB3x", 0, UNKNOWN_ROLE)))
                    continue
                requests[rid] = {"flags": flags, "params": b"", "stdin": b""}
                continue
            state = requests.get(rid)
            if state is None:
                if kind not in (PARAMS, STDIN, ABORT_REQUEST):
                    self.wfile.write(record(UNKNOWN_TYPE, 0, bytes([kind]) + b"\0" * 7))
                continue
            if kind == ABORT_REQUEST:
                del requests[rid]
                self.wfile.write(record(END_REQUEST, rid, struct.pack("!IB3x", 0, REQUEST_COMPLETE)))
                continue
            if kind == PARAMS:
                state["params"] += content
                if len(state["params"]) > MAX_PARAMS:
                    return
                continue
            if kind != STDIN:
                continue
            if content:
                state["stdin"] += content
                continue
            self.respond(rid, state)
            del requests[rid]
            if not state["flags"] & KEEP_CONN:
                return

    def respond(self, rid, state):
        env = pairs(state["params"])
        script = os.path.basename(env.get("SCRIPT_NAME", "") or env.get("SCRIPT_FILENAME", ""))
        body = ("Hello from FastCGI: %s answered by the python3 responder "
                "(method %s, query '%s', %d body bytes)\n"
                % (script, env.get("REQUEST_METHOD", ""), env.get("QUERY_STRING", ""),
                   len(state["stdin"]))).encode()
        page = b"Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        for i in range(0, len(page), 65535):
            self.wfile.write(record(STDOUT, rid, page[i:i + 65535]))
        self.wfile.write(record(STDOUT, rid))
        self.wfile.write(record(END_REQUEST, rid, struct.pack("!IB3x", 0, REQUEST_COMPLETE)))
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    path = sys.argv[1]
    if os.path.exists(path):
        os.unlink(path)
    server = Server(path, Handler)
    os.chmod(path, 0o600)

    def stop(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        try:
            os.unlink(path)
        except OSError:
            pass


if __name__ == "__main__":
    main()
