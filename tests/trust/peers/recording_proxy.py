#!/usr/bin/env python3
"""A forward proxy on 127.0.0.1 that records each request it carries.

Prints "listening PORT" once, then one line per request as it arrives: the request line
("CONNECT host:port HTTP/1.1" or "GET http://host:port/path HTTP/1.1"). CONNECT opens a tunnel;
an absolute-form request is passed on to its origin. Only loopback origins are served, and the
names given as NAME=PORT arguments: a tunnel to NAME (any port) goes to 127.0.0.1:PORT.
"""
import ipaddress
import socket
import sys
import threading
from urllib.parse import urlsplit


ROUTES = dict((name, int(port)) for name, port in (argument.split("=", 1) for argument in sys.argv[1:]))


def loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def handle(client):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = client.recv(4096)
            if not chunk:
                return
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        request_line = lines[0].decode("latin-1")
        say(request_line)
        method, target, _ = request_line.split(" ", 2)
        if method == "CONNECT":
            host, port = target.rsplit(":", 1)
            host = host.strip("[]")
        else:
            parts = urlsplit(target)
            host, port = parts.hostname, parts.port or 80
        if host in ROUTES:
            host, port = "127.0.0.1", ROUTES[host]
        elif not loopback(host):
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = socket.create_connection((host, int(port)))
        if method == "CONNECT":
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
        else:
            path = parts.path or "/"
            if parts.query:
                path += "?" + parts.query
            headers = [h for h in lines[1:] if not h.lower().startswith((b"proxy-", b"connection:"))]
            upstream.sendall(f"{method} {path} HTTP/1.1\r\n".encode("latin-1") + b"\r\n".join(headers) +
                             b"\r\nConnection: close\r\n\r\n" + rest)
        threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
        pipe(upstream, client)
    except (OSError, ValueError):
        pass
    finally:
        client.close()


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    say(f"listening {server.getsockname()[1]}")
    while True:
        client, _ = server.accept()
        threading.Thread(target=handle, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()
