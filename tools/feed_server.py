#!/usr/bin/env python3
"""Loopback release-feed server for the updater's tests.

Serves HTTPS (or plain HTTP with --http) on 127.0.0.1 only. What each path answers comes from a
JSON routes file that is read again for every request, so a test can change the feed between
runs of the program without restarting the server:

  {"/latest.json": {"status": 200, "body": "...", "headers": {"Content-Type": "application/json"}},
   "/release.tar.gz": {"status": 200, "body_file": "/tmp/x/release.tar.gz"},
   "/moved": {"status": 302, "headers": {"Location": "http://127.0.0.1:9/x"}},
   "/slow": {"status": 200, "body": "...", "chunk": 16, "delay": 0.5},
   "/cut": {"status": 200, "body": "...", "truncate": 10},
   "/endless": {"status": 200, "body": "{", "endless": true, "chunk": 65536}}

"truncate" announces the full Content-Length but sends only that many bytes and closes;
"delay" waits that many seconds before each "chunk" bytes; "endless" sends the body over and over
without a Content-Length until the client goes away (at most --lifetime). Unknown paths answer 404. Every
request is appended to --log as one JSON line (method, path, headers).

--make-cert DIR writes a throwaway certificate for 127.0.0.1 and localhost (cert.pem, key.pem;
--cert-names picks other names) with openssl and exits. The server binds --port (default 0: a
port the kernel picks), prints "listening PORT" with the port it got once it accepts connections
and stops by itself after --lifetime seconds (default 600).
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time


def make_cert(directory, names):
    os.makedirs(directory, exist_ok=True)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", os.path.join(directory, "key.pem"), "-out", os.path.join(directory, "cert.pem"),
         "-subj", "/CN=" + names.split(",")[0].split(":", 1)[1], "-addext", "subjectAltName=" + names],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes_path = None
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def _record(self):
        if not self.log_path:
            return
        entry = {"method": self.command, "path": self.path, "headers": {k: v for k, v in self.headers.items()}}
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self._record()
        try:
            with open(self.routes_path, encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path.split("?", 1)[0]) or routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        status = int(route.get("status", 200))
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")
        self.send_response_only(status, route.get("reason"))
        headers = route.get("headers", {})
        for name, value in headers.items():
            self.send_header(name, value)
        endless = bool(route.get("endless"))
        if status not in (204, 304) and "Content-Length" not in headers and not endless:
            self.send_header("Content-Length", str(len(body)))
        if "truncate" in route or endless:
            self.send_header("Connection", "close")
        self.end_headers()
        if status in (204, 304):
            return
        if endless:
            self.close_connection = True
            self._send_endless(body or b"\0", int(route.get("chunk", 0)) or 65536,
                               float(route.get("delay", 0)))
            return
        if "truncate" in route:
            body = body[: int(route["truncate"])]
            self.close_connection = True
        chunk = int(route.get("chunk", 0)) or len(body) or 1
        delay = float(route.get("delay", 0))
        try:
            for at in range(0, len(body), chunk):
                if delay:
                    time.sleep(delay)
                self.wfile.write(body[at:at + chunk])
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


    def _send_endless(self, pattern, chunk, delay):
        block = (pattern * (chunk // len(pattern) + 1))[:chunk]
        try:
            while True:
                if delay:
                    time.sleep(delay)
                self.wfile.write(block)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--make-cert", metavar="DIR")
    parser.add_argument("--cert-names", default="IP:127.0.0.1,DNS:localhost",
                        help="subjectAltName of the made certificate")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--http", action="store_true", help="plain HTTP instead of HTTPS")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--routes", default=os.devnull)
    parser.add_argument("--log")
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()
    if args.make_cert:
        make_cert(args.make_cert, args.cert_names)
        return 0

    Handler.routes_path = args.routes
    Handler.log_path = args.log
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if not args.http:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    timer = threading.Timer(args.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    print("listening", server.server_address[1], flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
