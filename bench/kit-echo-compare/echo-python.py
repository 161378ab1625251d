"""The kit's loopback echo written against python3-websockets: a server whose connections send every
message back and a client that sends the next message when the echo of the last has arrived, both in
this process on one asyncio loop. Each side decodes and re-encodes every message, as the kit does.

    python3 echo-python.py MESSAGE_FILE ROUND_TRIPS WARM_UP

Prints one JSON line: implementation, round_trips, msgs_per_s (round trips per second), p50_us,
p99_us (nearest-rank percentiles of the round-trip time).
"""
import asyncio
import json
import math
import sys
import time

import websockets

PATH = "/quibex/interceptors"


def encode(value):
    return json.dumps(value, separators=(",", ":"))


def percentile(ordered, fraction):
    rank = min(max(math.ceil(fraction * len(ordered)), 1), len(ordered))
    return ordered[rank - 1]


async def echo_everything(socket, path=None):
    async for text in socket:
        await socket.send(encode(json.loads(text)))


async def main(message_file, round_trips, warm_up):
    with open(message_file, encoding="utf-8") as stream:
        message = json.load(stream)
    async with websockets.serve(echo_everything, "127.0.0.1", 0, compression=None, max_size=16384,
                                ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]
        async with websockets.connect("ws://127.0.0.1:%d%s" % (port, PATH), compression=None,
                                      ping_interval=None) as client:
            for _ in range(warm_up):
                await client.send(encode(message))
                json.loads(await client.recv())
            latencies = []
            timed_start = time.perf_counter_ns()
            for _ in range(round_trips):
                sent_at = time.perf_counter_ns()
                await client.send(encode(message))
                json.loads(await client.recv())
                latencies.append((time.perf_counter_ns() - sent_at) / 1000)
            seconds = (time.perf_counter_ns() - timed_start) / 1e9
    latencies.sort()
    print(json.dumps({
        "implementation": "python %d.%d websockets %s" % (sys.version_info[0], sys.version_info[1],
                                                         websockets.__version__),
        "round_trips": round_trips,
        "msgs_per_s": round_trips / seconds,
        "p50_us": percentile(latencies, 0.5),
        "p99_us": percentile(latencies, 0.99),
    }))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
