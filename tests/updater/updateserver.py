#!/usr/bin/env python3
"""Loopback update server for the updater tests.

Serves the files of --root. A path listed in <root>/redirects.json answers 302 with its value as
Location. A path under /truncated/ announces more bytes than it sends and closes the connection.
Every request path is appended to --log. Prints the bound port on the first line of stdout.
"""
import argparse
import http.server
import json
import os
import ssl
import sys


def make_handler(root, log_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            with open(log_path, "a") as log:
                log.write(self.path + "\n")
            redirects = {}
            redirects_file = os.path.join(root, "redirects.json")
            if os.path.exists(redirects_file):
                with open(redirects_file) as f:
                    redirects = json.load(f)
            if self.path in redirects:
                self.send_response(302)
                self.send_header("Location", redirects[self.path])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            truncated = self.path.startswith("/truncated/")
            name = self.path[len("/truncated"):] if truncated else self.path
            file_path = os.path.join(root, name.split("?")[0].lstrip("/"))
            if not os.path.isfile(file_path):
                self.send_error(404)
                return
            with open(file_path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body) + (1000 if truncated else 0)))
            self.end_headers()
            self.wfile.write(body)
            if truncated:
                self.wfile.flush()
                self.close_connection = True

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, args.log))
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
