#!/usr/bin/python3
"""A small HTTP relay of a live stream, like a camera's or an encoder's built-in server: it
runs the encoder given after `--` with its output on a pipe and serves what comes out to every
client that connects, from the moment it connects, until the relay is ended.

    relay.py ts PORT -- ffmpeg ... -f mpegts -      (MPEG-TS, joined on a packet boundary)
    relay.py mjpeg PORT -- ffmpeg ... -f mpjpeg -   (multipart JPEG, joined on a picture)

Loopback only. A client that falls a few seconds behind is dropped, as a camera would.
"""
import os
import queue
import signal
import socket
import subprocess
import sys
import threading

from encoder import die_with_parent

TS_PACKET = 188
TS_UNIT = TS_PACKET * 7
BOUNDARY = b"ffmpeg"
BACKLOG_UNITS = 2000

HEADS = {
    "ts": b"HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
          b"Connection: close\r\n\r\n",
    "mjpeg": b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=" + BOUNDARY +
             b"\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n",
}


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        part = stream.read(count - len(data))
        if not part:
            return None
        data += part
    return data


def ts_units(stream):
    """MPEG-TS in whole packets, several at a time."""
    while True:
        unit = read_exactly(stream, TS_UNIT)
        if unit is None:
            return
        yield unit


def mjpeg_units(stream):
    """One part of the multipart stream per picture, with its boundary line, as sent."""
    while True:
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = stream.read(1)
            if not byte:
                return
            head += byte
        length = None
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        if length is None:
            sys.exit("relay: a part without Content-Length")
        body = read_exactly(stream, length + 2)  # the picture and its CRLF
        if body is None:
            return
        # The head as it came, up to the boundary line that begins it.
        start = head.find(b"--" + BOUNDARY)
        yield (head[start:] if start >= 0 else b"--" + BOUNDARY + b"\r\n" + head) + body


class Clients:
    def __init__(self):
        self.lock = threading.Lock()
        self.queues = []

    def add(self):
        q = queue.Queue(BACKLOG_UNITS)
        with self.lock:
            self.queues.append(q)
        return q

    def remove(self, q):
        with self.lock:
            if q in self.queues:
                self.queues.remove(q)

    def send(self, unit):
        with self.lock:
            for q in list(self.queues):
                try:
                    q.put_nowait(unit)
                except queue.Full:
                    # Its backlog is thrown away and its connection ended.
                    self.queues.remove(q)
                    try:
                        while True:
                            q.get_nowait()
                    except queue.Empty:
                        pass
                    q.put_nowait(None)


def serve_client(conn, head, clients):
    q = clients.add()
    try:
        conn.settimeout(5)
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 8192:
            part = conn.recv(1024)
            if not part:
                return
            request += part
        conn.sendall(head)
        while True:
            unit = q.get()
            if unit is None:
                return
            conn.sendall(unit)
    except OSError:
        pass
    finally:
        clients.remove(q)
        conn.close()


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in HEADS or sys.argv[3] != "--":
        sys.exit("usage: relay.py ts|mjpeg PORT -- ENCODER...")
    kind, port, encoder = sys.argv[1], int(sys.argv[2]), sys.argv[4:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    source = subprocess.Popen(encoder, stdout=subprocess.PIPE, bufsize=0,
                              preexec_fn=die_with_parent)
    signal.signal(signal.SIGTERM, lambda *_: (source.terminate(), sys.exit(0)))
    clients = Clients()
    units = ts_units(source.stdout) if kind == "ts" else mjpeg_units(source.stdout)

    def pump():
        for unit in units:
            clients.send(unit)
        # The encoder ended: so does the relay.
        print(f"relay: the encoder ended ({source.wait()})", file=sys.stderr, flush=True)
        os._exit(1)

    threading.Thread(target=pump, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_client, args=(conn, HEADS[kind], clients), daemon=True).start()


if __name__ == "__main__":
    main()
