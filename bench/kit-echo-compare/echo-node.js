// The kit's loopback echo written against Node's ws, in the two processes KitEchoBench --serve and
// --client also use: a server whose connections send every message back, and a client that keeps
// K messages in flight. Each side decodes and re-encodes every message, as the kit does.
//
//   node echo-node.js serve MESSAGE_FILE WARM_UP ECHOES
//       prints {"port":P}; once WARM_UP + ECHOES messages have been echoed prints the server's CPU
//       time per echo over the last ECHOES (allocations_per_echo is null: not counted here); exits
//       when standard input closes.
//   node echo-node.js client MESSAGE_FILE WARM_UP ECHOES IN_FLIGHT PORT
//       prints echoes_per_s over the last ECHOES, and p50_us and p99_us (nearest rank) when
//       IN_FLIGHT is 1.
// ws is found through NODE_PATH.
'use strict';

const fs = require('fs');
const { WebSocketServer, WebSocket } = require('ws');
const wsVersion = require('ws/package.json').version;

const [mode, messageFile, warmUpText, echoesText, inFlightText, portText] = process.argv.slice(2);
const message = JSON.parse(fs.readFileSync(messageFile, 'utf8'));
const warmUp = Number(warmUpText);
const echoes = Number(echoesText);
const path = '/quibex/interceptors';
const implementation = `node ${process.versions.node} ws ${wsVersion}`;

function percentile(sorted, fraction) {
  const rank = Math.min(Math.max(Math.ceil(fraction * sorted.length), 1), sorted.length);
  return sorted[rank - 1];
}

function serve() {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, path, perMessageDeflate: false, maxPayload: 16384 });
  let echoed = 0;
  let cpuAtStart = null;
  server.on('connection', (socket) => {
    socket.on('message', (data) => {
      socket.send(JSON.stringify(JSON.parse(data.toString('utf8'))));
      echoed += 1;
      if (echoed === warmUp) cpuAtStart = process.cpuUsage();
      if (echoed === warmUp + echoes) {
        const used = process.cpuUsage(cpuAtStart);
        console.log(JSON.stringify({ implementation, server_cpu_us_per_echo: (used.user + used.system) / echoes,
                                     allocations_per_echo: null }));
      }
    });
  });
  server.on('listening', () => console.log(JSON.stringify({ port: server.address().port })));
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
}

function drive() {
  const inFlight = Number(inFlightText);
  const total = warmUp + echoes;
  const client = new WebSocket(`ws://127.0.0.1:${portText}${path}`, { perMessageDeflate: false });
  const latencies = [];
  const sentAt = [];
  let sent = 0;
  let received = 0;
  let timedStart = 0n;

  const send = () => {
    sentAt.push(process.hrtime.bigint());
    client.send(JSON.stringify(message));
    sent += 1;
  };
  client.on('open', () => {
    while (sent < total && sent - received < inFlight) send();
  });
  client.on('message', (data) => {
    JSON.parse(data.toString('utf8'));
    const now = process.hrtime.bigint();
    const start = sentAt.shift();
    if (received >= warmUp && inFlight === 1) latencies.push(Number(now - start) / 1000);
    received += 1;
    if (received === warmUp) timedStart = now;
    if (received < total) {
      if (sent < total) send();
      return;
    }
    const result = { implementation, echoes, in_flight: inFlight, echoes_per_s: echoes / (Number(now - timedStart) / 1e9) };
    if (inFlight === 1) {
      latencies.sort((a, b) => a - b);
      result.p50_us = percentile(latencies, 0.5);
      result.p99_us = percentile(latencies, 0.99);
    }
    console.log(JSON.stringify(result));
    client.close();
  });
}

if (mode === 'serve') serve();
else if (mode === 'client') drive();
else {
  console.error('usage: echo-node.js serve|client MESSAGE_FILE WARM_UP ECHOES [IN_FLIGHT PORT]');
  process.exit(2);
}
