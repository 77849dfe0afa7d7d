#!/usr/bin/env python3
"""A loopback delivery server for the delivery benchmark, on Python's http.server.

  delivery_server.py static DIR               serves DIR
  delivery_server.py throttled DIR RATE PAUSE serves DIR at RATE bytes a second,
                                              pausing PAUSE seconds after every 2 s of sending
  delivery_server.py hang                     accepts connections and never answers

Binds 127.0.0.1 on a free port and prints the port on the first line of its output.
"""
import functools
import http.server
import socket
import sys
import threading
import time


class Throttled(http.server.SimpleHTTPRequestHandler):
    rate = 40000
    pause = 0.0

    def copyfile(self, source, outputfile):
        piece = max(1, self.rate // 20)
        start = time.monotonic()
        sent = 0
        next_pause = start + 2.0
        while True:
            data = source.read(piece)
            if not data:
                return
            outputfile.write(data)
            outputfile.flush()
            sent += len(data)
            if self.pause > 0 and time.monotonic() >= next_pause:
                time.sleep(self.pause)
                start += self.pause
                next_pause = time.monotonic() + 2.0
            delay = start + sent / self.rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def log_message(self, *args):
        pass


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def hang():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    print(listener.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # kept open, never read from or written to


def main():
    mode = sys.argv[1]
    if mode == "hang":
        return hang()
    folder = sys.argv[2]
    if mode == "throttled":
        Throttled.rate = int(sys.argv[3])
        Throttled.pause = float(sys.argv[4])
        return serve(functools.partial(Throttled, directory=folder))
    return serve(functools.partial(Quiet, directory=folder))


if __name__ == "__main__":
    main()
