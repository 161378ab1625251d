#!/usr/bin/python3
"""An independent interceptor for testing the simulated Quibex app, built on python3-websockets.

Usage: interceptor_client.py PORT

Connects to ws://127.0.0.1:PORT/quibex/interceptors, then:
  - each line on standard input is sent as one text frame (a JSON message); the line "close" closes
    the connection;
  - each text frame received is printed as one line on standard output; when the connection ends the
    line "CLOSED" is printed and the program exits with status 0.
It gives up after 60 seconds (status 3) so that a test can never hang on it.
"""

import asyncio
import sys

import websockets


async def forward_stdin(connection):
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        line = line.rstrip("\n")
        if line == "close":
            await connection.close()
            return
        await connection.send(line)


async def main(port):
    uri = f"ws://127.0.0.1:{port}/quibex/interceptors"
    async with websockets.connect(uri, open_timeout=10, ping_interval=None) as connection:
        print("CONNECTED", flush=True)
        sender = asyncio.ensure_future(forward_stdin(connection))
        try:
            async for message in connection:
                print(message, flush=True)
        except websockets.ConnectionClosed:
            pass
        sender.cancel()
    print("CLOSED", flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(asyncio.wait_for(main(int(sys.argv[1])), timeout=60))
    except asyncio.TimeoutError:
        print("TIMEOUT", flush=True)
        sys.exit(3)
    sys.exit(0)
