#!/usr/bin/env python3
"""The demo's update server: serves a folder over HTTP and sends archives slowly.

Over loopback a release arrives at once, so nobody would see the progress bar move. Every
*.zip is sent in small pieces spread over PACE seconds; other files go at once. When half of an
archive has been sent, the server writes the byte count to HALFWAY_FILE (if given), so that a
script can take its picture while the download is under way.

usage: demo_server.py HOST PORT FOLDER [--pace SECONDS] [--halfway-file PATH]
"""
import argparse
import functools
import http.server
import os
import shutil
import sys
import time


class PacedHandler(http.server.SimpleHTTPRequestHandler):
    pace = 4.0
    halfway_file = None
    pieces = 40

    def copyfile(self, source, outputfile):
        if not self.path.split("?", 1)[0].endswith(".zip"):
            shutil.copyfileobj(source, outputfile)
            return
        data = source.read()
        piece = max(1, -(-len(data) // self.pieces))
        sent = 0
        reported = False
        while sent < len(data):
            outputfile.write(data[sent:sent + piece])
            outputfile.flush()
            sent = min(len(data), sent + piece)
            if not reported and self.halfway_file and sent * 2 >= len(data):
                reported = True
                with open(self.halfway_file, "w") as marker:
                    marker.write(str(sent))
            if sent < len(data):
                time.sleep(self.pace / self.pieces)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("folder")
    parser.add_argument("--pace", type=float, default=4.0)
    parser.add_argument("--halfway-file")
    args = parser.parse_args()
    PacedHandler.pace = args.pace
    PacedHandler.halfway_file = args.halfway_file
    handler = functools.partial(PacedHandler, directory=os.path.abspath(args.folder))
    server = http.server.ThreadingHTTPServer((args.host, args.port), handler)
    print(f"listening on {args.host}:{args.port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
