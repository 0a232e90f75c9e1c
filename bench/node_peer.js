// Node.js's own http server answering the way the benchmark app does: every request from a
// JavaScript callback with 1 KiB decoded from Base64 precomputed once, one request per
// connection. Prints its URL, then serves until killed. Usage: node bench/node_peer.js
'use strict';

const http = require('http');

const kSmall = 'eHh4'.repeat(341) + 'eA==';  // 1024 bytes of "x"

const server = http.createServer((request, response) => {
  const body = Buffer.from(kSmall, 'base64');
  response.writeHead(200, {
    'Content-Type': 'application/octet-stream',
    'Content-Length': body.length,
    'Cache-Control': 'no-cache',
    'Connection': 'close',
  });
  response.end(body);
});
server.keepAliveTimeout = 0;
server.listen(0, '127.0.0.1', () => {
  console.log('http://127.0.0.1:' + server.address().port + '/1k');
});
