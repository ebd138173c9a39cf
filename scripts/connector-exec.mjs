// Runs one action of a connector module for the desktop program.
// Reads {connectorPath, action, params, auth} as JSON on standard input,
// awaits the module's execute({action, params, auth}) and prints its answer
// as one JSON line. A thrown error prints {"success":false,"error":...} and
// exits 1. The connector's own console output goes to standard error, so
// standard output holds the answer alone.
import { pathToFileURL } from 'node:url';

const answer = (value) => process.stdout.write(JSON.stringify(value === undefined ? null : value) + '\n');

for (const name of ['log', 'info', 'debug', 'warn']) {
  console[name] = (...args) => console.error(...args);
}

async function readPayload() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

try {
  const { connectorPath, action, params, auth } = await readPayload();
  const module = await import(pathToFileURL(connectorPath).href);
  const execute = typeof module.execute === 'function' ? module.execute : module.default?.execute;
  if (typeof execute !== 'function') throw new Error(`connector at ${connectorPath} exports no execute()`);
  answer(await execute({ action, params, auth }));
} catch (error) {
  answer({ success: false, error: error instanceof Error ? error.message : String(error) });
  process.exitCode = 1;
}
