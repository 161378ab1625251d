"""An independent WebSocket server (python3-websockets) for the kit's client tests.

Prints its port, then serves one conversation on /quibex/interceptors: prints the first message
received, answers with a welcome, pings and waits for the pong, sends a certificate and closes.
"""
import asyncio
import json

import websockets


async def main():
    done = asyncio.Event()

    async def handler(ws, path=None):
        try:
            message = await asyncio.wait_for(ws.recv(), 5)
            print("received", message, flush=True)
            await ws.send(json.dumps({"type": "welcome", "version": 1, "coreVersion": "py", "token": "t/1"}))
            pong_waiter = await ws.ping(b"srv-ping")
            await asyncio.wait_for(pong_waiter, 5)
            print("pong", flush=True)
            await ws.send(json.dumps({"type": "certificate", "pem": "done"}))
        finally:
            done.set()

    async with websockets.serve(handler, "127.0.0.1", 0, ping_interval=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.wait_for(done.wait(), 15)


asyncio.run(main())
