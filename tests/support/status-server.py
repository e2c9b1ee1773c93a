#!/usr/bin/env python3
"""Answers every HTTP or RTSP request with the status its path names, on loopback.

Prints the port it listens on, then serves until killed. A path's first part picks the
answer: /401/..., /403/..., /404/... (anything else: 404). RTSP's OPTIONS is answered with
200, so that a client reaches its DESCRIBE (or, with credentials, sends them there).
"""
import socketserver
import sys

REASONS = {401: "Unauthorized", 403: "Forbidden", 404: "Not Found"}


def status_of(path):
    part = path.split("://", 1)[-1].split("/", 2)
    code = part[1] if len(part) > 1 else ""
    return int(code) if code.isdigit() and int(code) in REASONS else 404


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        while True:
            head = []
            while True:
                line = self.rfile.readline()
                if not line:
                    return
                line = line.decode("latin-1").rstrip("\r\n")
                if not line:
                    break
                head.append(line)
            if not head:
                continue
            method, path, version = (head[0].split(" ") + ["", "", ""])[:3]
            cseq = next((h.split(":", 1)[1].strip() for h in head[1:]
                         if h.lower().startswith("cseq:")), None)
            protocol = "RTSP/1.0" if version.startswith("RTSP") else "HTTP/1.1"
            code = 200 if method == "OPTIONS" else status_of(path)
            reply = [f"{protocol} {code} {REASONS.get(code, 'OK')}"]
            if cseq is not None:
                reply.append(f"CSeq: {cseq}")
            if method == "OPTIONS":
                reply.append("Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN")
            if code == 401:
                reply.append('WWW-Authenticate: Basic realm="camera"')
            reply += ["Content-Length: 0", "", ""]
            self.wfile.write("\r\n".join(reply).encode())
            if protocol.startswith("HTTP"):
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


with Server(("127.0.0.1", 0), Handler) as server:
    print(server.server_address[1], flush=True)
    server.serve_forever()
