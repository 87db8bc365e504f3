#!/usr/bin/python3
"""A scripted GSM modem on one end of a serial line, for the modem tests.

Usage: fake_modem.py DEVICE

It answers the AT commands of PDU-mode SMS (AT, ATE0, AT+CPIN?, AT+CPIN=,
AT+CSCA=, AT+CMGF=, AT+CSMS=, AT+CMGS= with the PDU and Ctrl-Z, AT+CMGL=,
AT+CMGD=) and records every byte it receives. The test steers it with one
JSON object per line on standard input and gets one line back for each:

  {"cmd": "reset", "config": {...}}  forget everything, take a new behaviour
  {"cmd": "received"}                 hex of the bytes received since the last
                                      reset or "received" (after the line has
                                      been quiet for a moment)
  {"cmd": "pdus"}                     the PDUs taken by AT+CMGS, as LEN:PDU
  {"cmd": "stored"}                   the indexes still stored
  {"cmd": "send", "hex": "..."}       write raw bytes to the line

Behaviour (config keys): at ("ok", "error" or "silent"), echo (initial echo,
true), ignore_ate0, pin (the SIM PIN the card asks for, or null), csca_cme
(how many AT+CSCA= get "+CME ERROR: 10" first), cmgf_errors (how many
AT+CMGF= get ERROR first), cmgs ("ok", "cms" or "silent"), messages (list of
[index, pdu] stored on the card), cmgl_raw (a listing text sent in place of
the stored messages), raw (record only, answer nothing).
"""
import json
import sys
import threading
import time

import serial

DEVICE = sys.argv[1]
line = serial.Serial(DEVICE, 115200, timeout=0.02)
lock = threading.Lock()

state = {}


def reset(config):
    with lock:
        state.clear()
        state.update({
            "config": config,
            "received": bytearray(),
            "last_rx": time.monotonic(),
            "pending": bytearray(),
            "echo": config.get("echo", True),
            "unlocked": config.get("pin") is None,
            "csca_cme": config.get("csca_cme", 0),
            "cmgf_errors": config.get("cmgf_errors", 0),
            "messages": [list(m) for m in config.get("messages", [])],
            "pdu_mode": False,
            "pdu_len": 0,
            "pdu": bytearray(),
            "pdus": [],
        })


def send(data):
    line.write(data)
    line.flush()


OK = b"\r\nOK\r\n"
ERROR = b"\r\nERROR\r\n"


def answer(command):
    """The reply to one command line (bytes, without its CR)."""
    cfg = state["config"]
    text = command.decode("latin-1").strip()
    upper = text.upper()
    if state["echo"]:
        send(command + b"\r")
    if upper == "AT":
        return {"ok": OK, "error": ERROR, "silent": b""}[cfg.get("at", "ok")]
    if upper == "ATE0":
        if not cfg.get("ignore_ate0"):
            state["echo"] = False
        return OK
    if upper == "AT+CPIN?":
        status = "READY" if state["unlocked"] else "SIM PIN"
        return ("\r\n+CPIN: %s\r\n" % status).encode() + OK
    if upper.startswith("AT+CPIN="):
        if text[8:] == cfg.get("pin"):
            state["unlocked"] = True
            return OK
        return b"\r\n+CME ERROR: 16\r\n"
    if upper.startswith("AT+CSCA="):
        if state["csca_cme"] > 0:
            state["csca_cme"] -= 1
            return b"\r\n+CME ERROR: 10\r\n"
        return OK
    if upper.startswith("AT+CMGF="):
        if state["cmgf_errors"] > 0:
            state["cmgf_errors"] -= 1
            return ERROR
        return OK
    if upper == "AT+CSMS=0":
        return b"\r\n+CSMS: 1,1,1\r\n" + OK
    if upper.startswith("AT+CMGS="):
        state["pdu_mode"] = True
        state["pdu_len"] = int(text[8:] or "0")
        state["pdu"] = bytearray()
        return b"\r\n> "
    if upper == "AT+CMGL=4":
        if "cmgl_raw" in cfg:
            return cfg["cmgl_raw"].encode("latin-1")
        out = b""
        for index, pdu in state["messages"]:
            out += ("\r\n+CMGL: %d,1,,%d\r\n%s" % (index, len(pdu) // 2 - 1, pdu)).encode()
        return out + b"\r\n" + OK
    if upper.startswith("AT+CMGD="):
        index = int(text[8:])
        state["messages"] = [m for m in state["messages"] if m[0] != index]
        return OK
    return ERROR


def take(data):
    """Feeds received bytes through the command and PDU parser."""
    for b in data:
        c = bytes([b])
        if state["pdu_mode"]:
            if c == b"\x1a":
                state["pdu_mode"] = False
                state["pdus"].append("%d:%s" % (state["pdu_len"], state["pdu"].decode("latin-1")))
                mode = state["config"].get("cmgs", "ok")
                if mode == "ok":
                    send(b"\r\n+CMGS: 7\r\n" + OK)
                elif mode == "cms":
                    send(b"\r\n+CMS ERROR: 500\r\n")
            elif c not in (b"\r", b"\n"):
                state["pdu"] += c
            continue
        if c == b"\r":
            command = bytes(state["pending"]).lstrip(b"\n ")
            state["pending"] = bytearray()
            if command:
                reply = answer(command)
                if reply:
                    send(reply)
        else:
            state["pending"] += c


def reader():
    while True:
        data = line.read(4096)
        if not data:
            continue
        with lock:
            state["received"] += data
            state["last_rx"] = time.monotonic()
            if not state["config"].get("raw"):
                take(data)


def control():
    for text in sys.stdin:
        request = json.loads(text)
        cmd = request["cmd"]
        if cmd == "reset":
            reset(request.get("config", {}))
            reply = "ok"
        elif cmd == "received":
            # Bytes may still be on their way: wait for the count the caller
            # wrote, or else for a quiet line, counted from the request at
            # the earliest.
            asked = time.monotonic()
            deadline = asked + 3
            want = request.get("bytes")
            while time.monotonic() < deadline:
                with lock:
                    if want is not None:
                        if len(state["received"]) >= want:
                            break
                    elif time.monotonic() - max(state["last_rx"], asked) > 0.15:
                        break
                time.sleep(0.005)
            with lock:
                reply = bytes(state["received"]).hex().upper()
                state["received"] = bytearray()
        elif cmd == "pdus":
            with lock:
                reply = " ".join(state["pdus"])
        elif cmd == "stored":
            with lock:
                reply = " ".join(str(m[0]) for m in state["messages"])
        elif cmd == "send":
            with lock:
                send(bytes.fromhex(request["hex"]))
            reply = "ok"
        else:
            reply = "unknown"
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()


reset({})
threading.Thread(target=reader, daemon=True).start()
sys.stdout.write("ready\n")
sys.stdout.flush()
control()
