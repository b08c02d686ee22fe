#!/usr/bin/env python3
"""Set-up and clean-up of the Windows end-to-end tests: releases served from this side.

start STATE PROGRAM ADDRESS PORT: puts PROGRAM as release 2.0 under STATE/www/quorvale
(Lumen_Courier.zip with the entry Lumen_Courier.exe, and update.md5 with its digest), starts the
demo's update server on ADDRESS:PORT in a session of its own, waits until it answers, and keeps
its process id in STATE/server.pid.
serve-folder STATE ADDRESS PORT: the same for an empty STATE/www/quorvale, which the test fills
itself, served by a server that appends the path of every request to STATE/requests.log.
serve FOLDER ADDRESS PORT LOG: that server itself, as serve-folder starts it.
stop STATE: ends either server.
"""
import functools
import hashlib
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zipfile

DEMO_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                           "scripts", "demo_server.py")
# How long the server has to start answering.
START_SECONDS = 20


def stop(state):
    pid_file = os.path.join(state, "server.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return 0
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.remove(pid_file)
    return 0


def start(state, program, address, port):
    stop(state)
    release = os.path.join(state, "www", "quorvale")
    os.makedirs(release, exist_ok=True)
    with open(program, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(os.path.join(release, "Lumen_Courier.zip"), "w",
                         zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Lumen_Courier.exe", data)
    with open(os.path.join(release, "update.md5"), "w") as f:
        f.write(hashlib.md5(data).hexdigest())
    return launch(state, [DEMO_SERVER, address, str(port), os.path.join(state, "www"),
                          "--pace", "1"], address, port)


def serve_folder(state, address, port):
    stop(state)
    release = os.path.join(state, "www", "quorvale")
    shutil.rmtree(release, ignore_errors=True)
    os.makedirs(release)
    return launch(state, [os.path.abspath(__file__), "serve", os.path.join(state, "www"), address,
                          str(port), os.path.join(state, "requests.log")], address, port)


class LoggedHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the folder as it is at each request, and writes each path to the log before the
    answer, so that whoever has the answer finds its line already there."""
    request_log = None
    lock = threading.Lock()

    def do_GET(self):
        with self.lock, open(self.request_log, "a") as log:
            log.write(self.path + "\n")
        super().do_GET()

    def log_message(self, format, *args):
        pass


def serve(folder, address, port, request_log):
    LoggedHandler.request_log = request_log
    handler = functools.partial(LoggedHandler, directory=os.path.abspath(folder))
    http.server.ThreadingHTTPServer((address, port), handler).serve_forever()
    return 0


# Starts `command` (a Python script and its arguments) in a session of its own, keeps its process
# id in STATE/server.pid and waits until it answers on ADDRESS:PORT.
def launch(state, command, address, port):
    log = open(os.path.join(state, "server.log"), "w")
    server = subprocess.Popen([sys.executable] + command, stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    with open(os.path.join(state, "server.pid"), "w") as f:
        f.write(str(server.pid))
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if server.poll() is not None:
            print("the server ended at once; see", log.name, file=sys.stderr)
            return 1
        try:
            socket.create_connection((address, port), timeout=1).close()
            return 0
        except OSError:
            time.sleep(0.1)
    print("the server did not answer on", address, port, file=sys.stderr)
    stop(state)
    return 1


def main(argv):
    if len(argv) == 6 and argv[1] == "start":
        return start(argv[2], argv[3], argv[4], int(argv[5]))
    if len(argv) == 5 and argv[1] == "serve-folder":
        return serve_folder(argv[2], argv[3], int(argv[4]))
    if len(argv) == 6 and argv[1] == "serve":
        return serve(argv[2], argv[3], int(argv[4]), argv[5])
    if len(argv) == 3 and argv[1] == "stop":
        return stop(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
