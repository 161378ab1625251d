"""An independent WebSocket client (python3-websockets) for the kit's server tests.

Usage: ws_client.py PORT MODE, MODE one of: conversation, oversized, path.
Prints one line per observation; every wait is bounded so the process always ends.
"""
import asyncio
import json
import sys

import websockets


async def conversation(uri):
    async with websockets.connect(uri, ping_interval=None, open_timeout=5) as ws:
        hello = {"type": "hello", "versions": [1],
                 "interceptor": {"id": "py", "name": "Python", "kind": "sdk", "version": websockets.__version__}}
        await ws.send(json.dumps(hello))
        reply = await asyncio.wait_for(ws.recv(), 5)
        print("received", reply, flush=True)
        pong_waiter = await ws.ping(b"py-ping")
        await asyncio.wait_for(pong_waiter, 5)
        print("pong", flush=True)


async def oversized(uri):
    async with websockets.connect(uri, ping_interval=None, open_timeout=5) as ws:
        await ws.send("x" * 16385)
        try:
            await asyncio.wait_for(ws.recv(), 5)
        except websockets.ConnectionClosed:
            pass
        print("closed", ws.close_code, flush=True)


async def other_path(uri):
    try:
        async with websockets.connect(uri + "/", open_timeout=5):
            print("upgraded", flush=True)
    except (websockets.InvalidHandshake, EOFError, ConnectionError) as error:
        print("refused", type(error).__name__, flush=True)


async def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    uri = f"ws://127.0.0.1:{port}/quibex/interceptors"
    await {"conversation": conversation, "oversized": oversized, "path": other_path}[mode](uri)


asyncio.run(asyncio.wait_for(main(), 15))
