// The kit's loopback echo written against Node's ws: a server whose connections send every message
// back and a client that sends the next message when the echo of the last has arrived, both in this
// process on Node's one event loop. Each side decodes and re-encodes every message, as the kit does.
//
//   node echo-node.js MESSAGE_FILE ROUND_TRIPS WARM_UP
//
// Prints one JSON line: implementation, round_trips, msgs_per_s (round trips per second), p50_us,
// p99_us (nearest-rank percentiles of the round-trip time). ws is found through NODE_PATH.
'use strict';

const fs = require('fs');
const { WebSocketServer, WebSocket } = require('ws');
const wsVersion = require('ws/package.json').version;

const [messageFile, roundTripsText, warmUpText] = process.argv.slice(2);
const message = JSON.parse(fs.readFileSync(messageFile, 'utf8'));
const roundTrips = Number(roundTripsText);
const warmUp = Number(warmUpText);
const path = '/quibex/interceptors';

function percentile(sorted, fraction) {
  const rank = Math.min(Math.max(Math.ceil(fraction * sorted.length), 1), sorted.length);
  return sorted[rank - 1];
}

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, path, perMessageDeflate: false, maxPayload: 16384 });
server.on('connection', (socket) => {
  socket.on('message', (data) => socket.send(JSON.stringify(JSON.parse(data.toString('utf8')))));
});

server.on('listening', () => {
  const client = new WebSocket(`ws://127.0.0.1:${server.address().port}${path}`, { perMessageDeflate: false });
  const latencies = new Float64Array(roundTrips);
  let round = 0;
  let sentAt = 0n;
  let timedStart = 0n;

  const sendNext = () => {
    if (round === warmUp) timedStart = process.hrtime.bigint();
    sentAt = process.hrtime.bigint();
    client.send(JSON.stringify(message));
  };

  client.on('open', sendNext);
  client.on('message', (data) => {
    JSON.parse(data.toString('utf8'));
    const now = process.hrtime.bigint();
    if (round >= warmUp) latencies[round - warmUp] = Number(now - sentAt) / 1000;
    round += 1;
    if (round < warmUp + roundTrips) {
      sendNext();
      return;
    }
    const seconds = Number(now - timedStart) / 1e9;
    latencies.sort();
    console.log(JSON.stringify({
      implementation: `node ${process.versions.node} ws ${wsVersion}`,
      round_trips: roundTrips,
      msgs_per_s: roundTrips / seconds,
      p50_us: percentile(latencies, 0.5),
      p99_us: percentile(latencies, 0.99),
    }));
    client.close();
    server.close();
  });
});
