// Fake of the game's live-data service for the match reader's tests.
// Usage: node fake_live_client.cjs CERT KEY
// Starts one HTTPS server per scenario on 127.0.0.1 (free ports), prints {"scenario":port,...}
// on one line, and exits when its standard input closes. Each document in fixtures/ is served
// byte for byte by the scenario "fixture/<name>".
'use strict';
const https = require('node:https');
const fs = require('node:fs');
const path = require('node:path');

const [certPath, keyPath] = process.argv.slice(2);
const tls = { cert: fs.readFileSync(certPath), key: fs.readFileSync(keyPath) };
const PATH = '/liveclientdata/allgamedata';

const matchDocument = (gameId) => JSON.stringify({
  allPlayers: [
    { isLocalPlayer: true, team: 'ORDER', riotId: 'Me#1', puuid: 'p-me' },
    { team: 'ORDER', riotId: 'Ally#2', puuid: 'p-ally' },
    { team: 'CHAOS', riotId: 'Foe#3', puuid: 'p-foe' },
  ],
  gameData: { gameStats: { gameId } },
});

const ports = {};
const send = (res, status, body, headers = {}) => {
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(body);
};

const scenarios = {
  ok: (req, res) => send(res, 200, matchDocument(4711)),
  // The request as received, carried back in the match id.
  echo: (req, res) => send(res, 200, matchDocument([
    req.method, req.url, `HTTP/${req.httpVersion}`,
    `accept=${req.headers.accept ?? '-'}`,
    `user-agent=${req.headers['user-agent'] ?? '-'}`,
    `accept-encoding=${req.headers['accept-encoding'] ?? '-'}`,
  ].join(' '))),
  not_found: (req, res) => send(res, 404, '{"errorCode":"RESOURCE_NOT_FOUND"}'),
  unavailable: (req, res) => send(res, 503, matchDocument(1)),
  server_error: (req, res) => send(res, 500, 'not json'),
  redirect: (req, res) => send(res, 302, '', { location: `https://127.0.0.1:${ports.ok}${PATH}` }),
  empty: (req, res) => send(res, 200, ''),
  not_json: (req, res) => send(res, 200, '<html>loading</html>', { 'content-type': 'text/html' }),
  trailing: (req, res) => send(res, 200, `${matchDocument(1)} x`),
  nul_then_text: (req, res) => send(res, 200, `${matchDocument(1)}\0x`),
  truncated: (req, res) => {
    const body = matchDocument(1);
    res.writeHead(200, { 'content-length': String(body.length) });
    res.write(body.slice(0, 20), () => res.socket.destroy());
  },
  large: (req, res) => send(res, 200, JSON.stringify({ allPlayers: [{ puuid: 'x'.repeat(64 * 1024) }] })),
  // Head sent, body never finished.
  stalled_body: (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.write('{"allPlayers":[');
  },
  // Accepts, completes TLS, never answers.
  silent: () => {},
};

const fixtureDir = path.join(__dirname, 'fixtures');
for (const file of fs.readdirSync(fixtureDir).filter((f) => f.endsWith('.json'))) {
  const body = fs.readFileSync(path.join(fixtureDir, file));
  scenarios[`fixture/${path.basename(file, '.json')}`] = (req, res) => send(res, 200, body);
}

const names = Object.keys(scenarios);
let pending = names.length;
for (const name of names) {
  const server = https.createServer(tls, (req, res) => {
    if (name !== 'redirect' && req.url !== PATH) return send(res, 418, '');
    scenarios[name](req, res);
  });
  server.listen(0, '127.0.0.1', () => {
    ports[name] = server.address().port;
    if (--pending === 0) process.stdout.write(`${JSON.stringify(ports)}\n`);
  });
}
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
