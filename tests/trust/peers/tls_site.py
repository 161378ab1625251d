#!/usr/bin/env python3
"""A small site on 127.0.0.1: tls_site.py CERTIFICATE_CHAIN KEY serves HTTPS, tls_site.py alone HTTP;
with --bind ADDRESS first, on that loopback address instead (127.0.0.2, ::1).

Prints "listening PORT" once, then "served PATH" for each request it answers with 200 and the text
"site says hello", or for /page?src=URL&src=URL… a page with each URL as an image. A client that
rejects the certificate never gets as far as a request.
"""
import html
import http.server
import socket
import ssl
import sys
from urllib.parse import parse_qs, urlsplit

BODY = b"<!doctype html><title>site</title><p id=greeting>site says hello</p>\n"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        sys.stdout.write(f"served {self.path}\n")
        sys.stdout.flush()
        body = BODY
        parts = urlsplit(self.path)
        if parts.path == "/page":
            # A page that loads each src=URL as an image, so one visit tries several sites.
            images = "".join(f'<img src="{html.escape(url)}">' for url in parse_qs(parts.query).get("src", []))
            body = f"<!doctype html><title>page</title>{images}\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


class IPv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    arguments = sys.argv[1:]
    address = "127.0.0.1"
    if arguments[:1] == ["--bind"]:
        address, arguments = arguments[1], arguments[2:]
    server = (IPv6Server if ":" in address else http.server.ThreadingHTTPServer)((address, 0), Handler)
    if len(arguments) > 1:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments[0], arguments[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write(f"listening {server.server_address[1]}\n")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
