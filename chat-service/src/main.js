// Local stand-in for the chat service: plain HTTP and Socket.IO on loopback.
import { createServer } from 'node:http';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '8787' },
    host: { type: 'string', default: '127.0.0.1' },
    'seed-demo': { type: 'boolean', default: false },
  },
});

const server = createServer((req, res) => {
  res.setHeader('Content-Type', 'application/json');
  if (req.url === '/health') {
    res.end(JSON.stringify({ ok: true }));
    return;
  }
  res.statusCode = 404;
  res.end(JSON.stringify({ message: 'Not found' }));
});

server.listen(Number(values.port), values.host, () => {
  console.log(`chat service listening on http://${values.host}:${server.address().port}`);
});
