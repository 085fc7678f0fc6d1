// Command line of the local chat service (a stand-in for development and tests).
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { createChatService } from './app.js';
import { seedDemo } from './seed.js';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '8787' },
    host: { type: 'string', default: '127.0.0.1' },
    'seed-demo': { type: 'boolean', default: false },
    'seed-file': { type: 'string', default: fileURLToPath(new URL('../demo-seed.json', import.meta.url)) },
    'test-controls': { type: 'boolean', default: false },
    'token-lifetime': { type: 'string', default: '900' },
  },
});

const port = Number(values.port);
const tokenLifetimeSec = Number(values['token-lifetime']);
if (!Number.isInteger(port) || port < 0 || port > 65535 || !(tokenLifetimeSec > 0)) {
  console.error('usage: main.js [--port N] [--host H] [--seed-demo [--seed-file F]] [--test-controls] [--token-lifetime SEC]');
  process.exit(2);
}

const service = await createChatService({ port, host: values.host, tokenLifetimeSec, testControls: values['test-controls'] });
if (values['seed-demo']) {
  const accounts = await seedDemo(service.store, values['seed-file']);
  console.log('demo accounts:');
  for (const a of accounts) console.log(`  ${a.email}  password: ${a.password}`);
}
if (values['test-controls']) console.log('test controls enabled under /__test/');
console.log(`chat service listening on ${service.url}`);

const stop = () => {
  setTimeout(() => process.exit(0), 2000).unref();
  service.close().finally(() => process.exit(0));
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
