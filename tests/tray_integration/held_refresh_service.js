// Stands in for the chat service during a restart check: records the refresh token that
// the page sends to /auth/refresh into OUT_FILE and never answers that call, so the page
// keeps its stored token while the test looks. Prints "listening" once bound.
// Usage: node held_refresh_service.js PORT OUT_FILE
'use strict';
const fs = require('node:fs');
const http = require('node:http');

const [port, outFile] = process.argv.slice(2);
const held = [];
const server = http.createServer((req, res) => {
  res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
  res.setHeader('Access-Control-Allow-Headers', 'content-type, authorization');
  res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
  if (req.method === 'OPTIONS') return res.end();
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    if (req.method === 'POST' && req.url === '/auth/refresh') {
      let token = '';
      try {
        token = JSON.parse(body).refreshToken ?? '';
      } catch {}
      fs.writeFileSync(outFile, String(token));
      held.push(res); // never answered
      return;
    }
    res.statusCode = 404;
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ message: 'not here' }));
  });
});
server.on('error', (error) => {
  console.error(`cannot listen on ${port}: ${error.message}`);
  process.exit(1);
});
server.listen(Number(port), '127.0.0.1', () => console.log('listening'));
