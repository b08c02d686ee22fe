#!/usr/bin/env python3
# An HTTP server on 127.0.0.1 for the Windows HTTP client tests, run natively beside Wine: it
# answers each request path with exactly the bytes the path names, faults included (a body cut
# short of its length, a broken chunk, a stall, a trickle, endless headers), and closes after
# every reply. `start FILE` serves in the background and writes
# "PORT REFUSED_PORT TLS_PORT UNACCEPTED_PORT PID" to FILE: REFUSED_PORT is bound without
# listening, so connections to it are refused; TLS_PORT speaks https with a self-signed
# certificate no system store trusts, and counts the requests that reach it through it
# (GET /tls-requests on PORT tells); UNACCEPTED_PORT has its queue of connections filled and never
# accepts, so a new connection to it is never made. `stop FILE` ends the server.
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HOLD_SECONDS = 120  # the longest a stalled reply keeps its connection open
ENDLESS_CUTOFF = 64 << 20  # an endless reply closes after this much, should a client not stop
tls_requests = 0


def pattern(size):
    return bytes(((i * 131 + i // 251) & 0xFF) for i in range(size))


def head(status, headers, reason="OK"):
    lines = ["HTTP/1.1 %d %s" % (status, reason)] + headers
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def complete(body, status=200, extra=()):
    reason = {200: "OK", 301: "Moved Permanently", 302: "Found", 404: "Not Found",
              500: "Internal Server Error"}.get(status, "Status")
    return head(status, ["Content-Length: %d" % len(body), "Connection: close"] + list(extra),
                reason) + body


def chunked(body, chunk=4096):
    out = b""
    for at in range(0, len(body), chunk):
        piece = body[at:at + chunk]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def hold(conn):
    conn.settimeout(1)
    until = time.time() + HOLD_SECONDS
    while time.time() < until:
        try:
            if not conn.recv(4096):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def endless(conn, first, pattern_bytes):
    conn.sendall(first)
    sent = 0
    while sent < ENDLESS_CUTOFF:
        conn.sendall(pattern_bytes)
        sent += len(pattern_bytes)


def reply(conn, request):
    path = request.split(b" ")[1].decode()
    parts = path.split("?")[0].strip("/").split("/")
    name, args = parts[0], [int(a) for a in parts[1:] if a.isdigit()]
    if name == "body":
        conn.sendall(complete(pattern(args[0])))
    elif name == "chunked":
        conn.sendall(head(200, ["Transfer-Encoding: chunked", "Connection: close"]) +
                     chunked(pattern(args[0])))
    elif name == "status":
        extra = ["Location: /body/10"] if args[0] in (301, 302) else []
        conn.sendall(complete(b"status body", args[0], extra))
    elif name == "echo":
        conn.sendall(complete(request))
    elif name == "tls-requests":
        conn.sendall(complete(b"%d" % tls_requests))
    elif name == "login":
        conn.sendall(complete(b"ok", 200, ["Set-Cookie: session=abc123; Path=/"]))
    elif name == "short":  # /short/SENT/ANNOUNCED: closes after SENT bytes
        conn.sendall(head(200, ["Content-Length: %d" % args[1]]) + pattern(args[0]))
    elif name == "stall":  # /stall/SENT/ANNOUNCED: keeps the connection open after SENT bytes
        conn.sendall(head(200, ["Content-Length: %d" % args[1]]) + pattern(args[0]))
        hold(conn)
    elif name == "broken-chunk":  # /broken-chunk/SIZE: closes inside the last chunk
        encoded = chunked(pattern(args[0]))
        conn.sendall(head(200, ["Transfer-Encoding: chunked"]) + encoded[:len(encoded) - 100])
    elif name == "endless-chunks":
        endless(conn, head(200, ["Transfer-Encoding: chunked"]),
                b"1000\r\n" + b"b" * 4096 + b"\r\n")
    elif name == "trickle":  # /trickle/TOTAL/PIECE/PAUSE_MS
        total, piece, pause = args
        conn.sendall(head(200, ["Content-Length: %d" % total, "Connection: close"]))
        for at in range(0, total, piece):
            time.sleep(pause / 1000.0)
            conn.sendall(b"t" * min(piece, total - at))
    elif name == "silent":
        hold(conn)
    elif name == "long-headers":  # /long-headers/KIB: about KIB KiB of header lines, then "ok"
        filler = ["X-Filler-%d: %s" % (n, "f" * 1000) for n in range(args[0])]
        conn.sendall(complete(b"ok", 200, filler))
    elif name == "endless-headers":
        endless(conn, b"HTTP/1.1 200 OK\r\n", b"X-Filler: " + b"f" * 100 + b"\r\n")
    else:
        conn.sendall(complete(b"no such path", 404))


def serve(conn, tls=None):
    global tls_requests
    with conn:
        try:
            if tls:
                conn = tls.wrap_socket(conn, server_side=True)
            request = b""
            while b"\r\n\r\n" not in request and len(request) < 65536:
                data = conn.recv(4096)
                if not data:
                    return
                request += data
            if tls:
                tls_requests += 1
            reply(conn, request)
        except (OSError, ssl.SSLError):
            pass  # the client went away, as the limit tests make it do


def accept_loop(listener, tls=None):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, tls), daemon=True).start()


def self_signed_context():
    folder = tempfile.mkdtemp(prefix="http-peer-")
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def start(port_file):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    refusing = socket.socket()
    refusing.bind(("127.0.0.1", 0))
    secure = socket.socket()
    secure.bind(("127.0.0.1", 0))
    secure.listen(16)
    tls = self_signed_context()
    unaccepted = socket.socket()
    unaccepted.bind(("127.0.0.1", 0))
    unaccepted.listen(0)
    # The kernel drops the handshakes that come once the queue is full.
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        try:
            filler.connect(unaccepted.getsockname())
        except BlockingIOError:
            pass
        fillers.append(filler)
    if os.fork() != 0:
        # The parent returns once the child has written the ports, so the tests find them.
        for _ in range(100):
            if os.path.exists(port_file):
                return
            time.sleep(0.05)
        sys.exit("the HTTP test server did not start")
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    with open(port_file + ".tmp", "w") as out:
        out.write("%d %d %d %d %d\n" % (listener.getsockname()[1], refusing.getsockname()[1],
                                        secure.getsockname()[1], unaccepted.getsockname()[1],
                                        os.getpid()))
    os.rename(port_file + ".tmp", port_file)
    threading.Thread(target=accept_loop, args=(secure, tls), daemon=True).start()
    accept_loop(listener)


def stop(port_file):
    try:
        with open(port_file) as f:
            pid = int(f.read().split()[4])
        os.remove(port_file)
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError, IndexError):
        pass


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: http_peer.py start|stop PORT_FILE")
    if sys.argv[1] == "start":
        stop(sys.argv[2])
        start(sys.argv[2])
    else:
        stop(sys.argv[2])
