#!/usr/bin/python3 -I
"""A stand-in for the Quibex app's interceptor endpoint, written independently of the helper's own
protocol kit, for tests that need a peer they fully control.

It listens on 127.0.0.1 and prints one line per event on standard output (flushed at once):

    listening PORT
    open N                  connection N was upgraded
    message N JSON          connection N sent a text frame
    closed N                connection N ended

and takes one command per line on standard input, acting on the newest open connection:

    send TEXT               a text frame holding TEXT (any text, valid JSON or not)
    binary HEX              a binary frame
    oversized BYTES         a text frame of that many bytes
    close                   a normal close handshake
    abort                   drop the TCP connection without a close frame
    refuse on|off           answer further upgrade requests with 403 Forbidden (each prints "refused")
    hangup on|off           drop the TCP connection of further upgrade requests without answering them
                            (each prints "hung up")
    quit                    stop

With --approve TOKEN it pairs by itself: every hello gets awaitingApproval and then welcome with
TOKEN, and every certificateRequest is remembered (the test reads the message lines).

With --watch-file PATH each connection first reports whether that file exists at the moment it opens:

    watch N present|absent
"""

import argparse
import asyncio
import http
import json
import os
import sys
import threading

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import websockets  # noqa: E402
import websockets.legacy.server  # noqa: E402


class Peer:
    def __init__(self, approve, watched):
        self.approve = approve
        self.watched = watched
        self.connections = {}
        self.newest = None
        self.count = 0
        self.refusing = False
        self.hanging_up = False

    def say(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    async def refuse(self, path, headers):
        if self.refusing:
            self.say("refused")
            return http.HTTPStatus.FORBIDDEN, [], b"no\n"
        return None

    def protocol(self):
        peer = self

        class Protocol(websockets.legacy.server.WebSocketServerProtocol):
            async def process_request(self, path, headers):
                if peer.hanging_up:
                    peer.say("hung up")
                    self.transport.abort()
                    # A connection error ends the handshake quietly, without an HTTP answer.
                    raise ConnectionResetError("hung up during the opening handshake")
                return await super().process_request(path, headers)

        return Protocol

    async def handler(self, websocket, path=None):
        self.count += 1
        number = self.count
        self.connections[number] = websocket
        self.newest = number
        if self.watched is not None:
            self.say("watch %d %s" % (number, "present" if os.path.exists(self.watched) else "absent"))
        self.say("open %d" % number)
        try:
            async for frame in websocket:
                if isinstance(frame, bytes):
                    self.say("binary %d %s" % (number, frame.hex()))
                    continue
                self.say("message %d %s" % (number, frame.replace("\n", " ")))
                if self.approve is not None:
                    await self.answer(websocket, frame)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.connections.pop(number, None)
            self.say("closed %d" % number)

    async def answer(self, websocket, frame):
        try:
            message = json.loads(frame)
        except ValueError:
            return
        if message.get("type") == "hello":
            await websocket.send(json.dumps({"type": "awaitingApproval", "message": "Waiting"}))
            await websocket.send(json.dumps({"type": "welcome", "version": 1, "coreVersion": "9.9.9",
                                             "token": self.approve}))

    def current(self):
        if self.newest is None:
            return None
        return self.connections.get(self.newest)

    async def command(self, line):
        verb, _, rest = line.partition(" ")
        websocket = self.current()
        if verb == "refuse":
            self.refusing = rest.strip() == "on"
            self.say("ok refuse")
            return
        if verb == "hangup":
            self.hanging_up = rest.strip() == "on"
            self.say("ok hangup")
            return
        if websocket is None:
            self.say("error no connection")
            return
        if verb == "send":
            await websocket.send(rest)
        elif verb == "binary":
            await websocket.send(bytes.fromhex(rest.strip()))
        elif verb == "oversized":
            await websocket.send("x" * int(rest))
        elif verb == "close":
            await websocket.close()
        elif verb == "abort":
            websocket.transport.abort()
        else:
            self.say("error unknown command " + verb)
            return
        self.say("ok " + verb)


def read_commands(loop, peer, done):
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line == "quit":
            break
        if line:
            asyncio.run_coroutine_threadsafe(peer.command(line), loop).result()
    loop.call_soon_threadsafe(done.set)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--approve", default=None)
    parser.add_argument("--watch-file", default=None)
    options = parser.parse_args()
    peer = Peer(options.approve, options.watch_file)
    server = await websockets.serve(peer.handler, "127.0.0.1", options.port, process_request=peer.refuse,
                                    create_protocol=peer.protocol(), compression=None, max_size=None,
                                    ping_interval=None)
    port = server.sockets[0].getsockname()[1]
    peer.say("listening %d" % port)
    done = asyncio.Event()
    threading.Thread(target=read_commands, args=(asyncio.get_running_loop(), peer, done), daemon=True).start()
    await done.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
