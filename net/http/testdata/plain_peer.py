# Two plain TCP servers on loopback for the clients' TLS failure tests:
# "silent" reads what comes and never answers; "talker" answers every
# connection at once with a plain-text HTTP error. Prints "PORT <silent>
# <talker>" and serves until killed (at most 120 seconds).
import signal, socket, threading, time

signal.alarm(120)


def listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def silent(conn):
    conn.settimeout(60)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def talker(conn):
    conn.settimeout(10)
    try:
        conn.recv(4096)
        conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        time.sleep(0.5)
    except OSError:
        pass
    conn.close()


def serve(s, handler):
    while True:
        conn, _ = s.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


a, b = listener(), listener()
threading.Thread(target=serve, args=(a, silent), daemon=True).start()
threading.Thread(target=serve, args=(b, talker), daemon=True).start()
print("PORT %d %d" % (a.getsockname()[1], b.getsockname()[1]), flush=True)
while True:
    time.sleep(1)
