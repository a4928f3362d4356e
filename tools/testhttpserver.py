#!/usr/bin/env python3
"""A small HTTP server for the tests, on 127.0.0.1 only.

It serves the files of one folder (and of its subfolders, by plain relative
paths) and a few routes that answer the way a
troubled web server does:

  /redirect    302 Found to /<to> (the query's "to", else the first file)
  /cookie      200 with a Set-Cookie header
  /stall       200 announcing 1,000,000 bytes, then one byte every 50 ms
               until --stall seconds have passed or the client is gone
  /short       200 announcing 1000 bytes, sends 10 and closes
  /quiet       (and every path below it) 200 announcing 1,000,000 bytes,
               sends 3072 and then nothing until --stall seconds have passed
               or the client is gone
  /big         200 with a body of the query's "size" bytes ("x"), sent as
               fast as the client takes it
  anything else that is no file of the folder: 404 Not Found

The query part of a path is ignored. On start it prints "PORT <n>" on
standard output. Every request line is logged, followed by its headers and an
empty line, to --log (default standard error); the stall route also logs
"stall: client gone" or "stall: done". The server stops by itself after
--lifetime seconds, after --max-requests requests, or when its standard input
closes (the test that started it is gone). With --tls-cert and --tls-key it
speaks HTTPS with that certificate instead of plain HTTP.
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

LOG_LOCK = threading.Lock()


def make_handler(root, log, stall_seconds, on_request):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, format, *args):  # the request log below replaces it
            pass

        def write_log(self, text):
            with LOG_LOCK:
                log.write(text)
                log.flush()

        def do_GET(self):
            lines = [self.requestline]
            lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
            self.write_log("\n".join(lines) + "\n\n")
            on_request()
            parsed = urllib.parse.urlsplit(self.path)
            route = parsed.path
            query = urllib.parse.parse_qs(parsed.query)
            if route == "/redirect":
                target = query.get("to", [""])[0]
                if not target:
                    files = sorted(os.listdir(root))
                    target = files[0] if files else "missing"
                self.send_response(302)
                self.send_header("Location", "/" + target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if route == "/cookie":
                body = b"cookie set\n"
                self.send_response(200)
                self.send_header("Set-Cookie", "qnsession=abc123; Path=/")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if route == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                end = time.monotonic() + stall_seconds
                try:
                    self.wfile.write(b"s" * 1000)
                    self.wfile.flush()
                    while time.monotonic() < end:
                        time.sleep(0.05)
                        self.wfile.write(b"s")
                        self.wfile.flush()
                except OSError:
                    self.write_log("stall: client gone\n")
                    return
                self.write_log("stall: done\n")
                return
            if route == "/quiet" or route.startswith("/quiet/"):
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                end = time.monotonic() + stall_seconds
                try:
                    self.wfile.write(b"q" * 3072)
                    self.wfile.flush()
                    while time.monotonic() < end:
                        time.sleep(0.05)
                except OSError:
                    pass
                return
            if route == "/big":
                size = int(query.get("size", ["0"])[0])
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b"x" * 65536
                try:
                    while size > 0:
                        self.wfile.write(chunk[: min(size, len(chunk))])
                        size -= len(chunk)
                except OSError:
                    pass
                return
            if route == "/short":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"0123456789")
                return
            name = urllib.parse.unquote(route.lstrip("/"))
            path = os.path.join(root, name)
            parts = name.split("/")
            if name and all(p not in ("", ".", "..") for p in parts) and os.path.isfile(path):
                with open(path, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            body = b"no such file\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser(description="HTTP server for the tests (127.0.0.1 only)")
    parser.add_argument("--root", required=True, help="folder whose files are served")
    parser.add_argument("--log", help="request log file (default: standard error)")
    parser.add_argument("--lifetime", type=float, default=120.0, help="seconds until the server stops")
    parser.add_argument("--max-requests", type=int, default=1000, help="requests until the server stops")
    parser.add_argument("--stall", type=float, default=60.0, help="seconds the stall route lasts")
    parser.add_argument("--tls-cert", help="PEM certificate (chain) to speak HTTPS with")
    parser.add_argument("--tls-key", help="PEM key of --tls-cert")
    args = parser.parse_args()

    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    stopping = threading.Event()
    count = [0]
    count_lock = threading.Lock()

    def on_request():
        with count_lock:
            count[0] += 1
            if count[0] >= args.max_requests:
                stopping.set()

    handler = make_handler(os.path.abspath(args.root), log, args.stall, on_request)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def watch_input():
        try:
            while sys.stdin.buffer.read(1):
                pass
        except OSError:
            pass
        stopping.set()

    threading.Thread(target=watch_input, daemon=True).start()
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    stopping.wait(args.lifetime)
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
