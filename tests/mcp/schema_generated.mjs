// The committed line-protocol schema is what the descriptors generate: equal as JSON to the
// output of `computer-helper-sim --schema`.
//   node schema_generated.mjs COMPUTER_HELPER_SIM SCHEMA.json
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [sim, committed] = process.argv.slice(2);
if (!sim || !committed) {
  console.error('usage: node schema_generated.mjs COMPUTER_HELPER_SIM SCHEMA.json');
  process.exit(2);
}
const generated = JSON.parse(execFileSync(sim, ['--schema'], { encoding: 'utf8' }));
try {
  assert.deepStrictEqual(generated, JSON.parse(readFileSync(committed, 'utf8')));
} catch (e) {
  console.error(`${committed} differs from ${sim} --schema; regenerate it with that command`);
  console.error(e.message);
  process.exit(1);
}
console.log('the committed schema is the generated one');
