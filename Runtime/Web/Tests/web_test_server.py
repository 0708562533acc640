#!/usr/bin/env python3
"""HTTP/1.1 server for the web request tests, on 127.0.0.1 only.

Prints "PORT <n>" (and "CA <path>" with --tls) on its first lines, then serves until it is
terminated or its lifetime runs out. Routes:
  /size/N[?cl=0]        N bytes of a fixed pattern, with (default) or without Content-Length
  /status/CODE          that status with a short page (and a header whose name starts with HTTP)
  /redirect/CODE        302 to /status/CODE
  /loop                 302 to itself
  /goto?to=URL          302 to URL
  /capture[/...]        the request's bytes (request line, header lines, body) as the body
  /lines                a response with the header lines "X-One: 1" and "X-Two: 2"
  /length/TEXT          a Content-Length header of TEXT, then 64 bytes and the connection closed
  /trailers             a chunked body "abc", then 1 KB trailer lines until 64 MB are sent or the
                        client goes
  /gzip/N               N zero bytes compressed with gzip, sent as "Content-Encoding: gzip" with the
                        compressed length
  /static/NAME          the file NAME of --root
  /gate/NAME?first=K&file=F
                        the file F of --root (or 4096 pattern bytes) with its Content-Length: the
                        first K bytes, then the rest once /open/NAME is requested
  /open/NAME            opens that gate
A request line with an absolute URL is answered as a forward proxy would be asked to: the path is
served, and the request line stays in /capture's body.
"""
import argparse
import functools
import gzip
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

GATE_SECONDS = 20
gates = {}
gates_lock = threading.Lock()


def gate(name):
    with gates_lock:
        return gates.setdefault(name, threading.Event())


@functools.lru_cache(maxsize=4)
def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=(), length=True):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        target = urlsplit(self.path)
        path = target.path
        query = parse_qs(target.query)
        body = b""
        if "Content-Length" in self.headers:
            body = self.rfile.read(int(self.headers["Content-Length"]))
        parts = path.strip("/").split("/")
        head = parts[0] if parts else ""
        arg = "/".join(parts[1:])
        if head == "size":
            self.send_body(200, pattern(int(arg)), length=query.get("cl", ["1"])[0] != "0")
        elif head == "status":
            self.send_body(int(arg), b"status page", [("HTTP-Trailing-Name", "1")])
        elif head == "redirect":
            self.send_body(302, b"", [("Location", "/status/" + arg)])
        elif head == "goto":
            self.send_body(302, b"", [("Location", query["to"][0])])
        elif head == "loop":
            self.send_body(302, b"", [("Location", "/loop")])
        elif head == "capture":
            lines = [self.requestline] + ["%s: %s" % item for item in self.headers.items()]
            raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
            self.send_body(200, raw)
        elif head == "lines":
            self.send_body(200, b"x", [("X-One", "1"), ("X-Two", "2")])
        elif head == "length":
            self.send_response(200)
            self.send_header("Content-Length", arg)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            self.wfile.write(pattern(64))
        elif head == "trailers":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.close_connection = True
            line = b"X-Trailer: " + b"t" * 1000 + b"\r\n"
            try:
                self.wfile.write(b"3\r\nabc\r\n0\r\n")
                for _ in range((64 << 20) // len(line)):
                    self.wfile.write(line)
                self.wfile.write(b"\r\n")
            except OSError:
                pass
        elif head == "gzip":
            self.send_body(200, gzip.compress(bytes(int(arg)), 9), [("Content-Encoding", "gzip")])
        elif head == "static":
            with open(os.path.join(self.root, os.path.basename(arg)), "rb") as f:
                self.send_body(200, f.read())
        elif head == "gate":
            data = pattern(4096)
            if "file" in query:
                with open(os.path.join(self.root, os.path.basename(query["file"][0])), "rb") as f:
                    data = f.read()
            first = int(query.get("first", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:first])
            self.wfile.flush()
            if not gate(arg).wait(GATE_SECONDS):
                self.close_connection = True
                return
            self.wfile.write(data[first:])
        elif head == "open":
            gate(arg).set()
            self.send_body(200, b"opened")
        else:
            self.send_body(404, b"no such route")

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()


def make_certificates(folder):
    """A throw-away CA and a server certificate for 127.0.0.1 signed by it."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Morvo Test CA")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "san.txt"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.txt")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--tls", help="folder for the generated certificates; serves HTTPS")
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    Handler.root = args.root
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    lines = ["PORT %d" % server.server_address[1]]
    if args.tls:
        make_certificates(args.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.tls, "server.pem"), os.path.join(args.tls, "server.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
        lines.append("CA " + os.path.join(args.tls, "ca.pem"))
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()
    # Never outlives a test run that forgot it.
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
