// Checks the lines that the process tests exchanged with the helper (recorded through
// HELPER_LINE_RECORD) against schema/line-protocol.schema.json:
// - every output line is a response or the stop event, and a response's result matches the
//   result schema of the op of the request it answers, with that request's id;
// - a request that the schema refuses is never answered with success.
//   node validate_lines.mjs RECORD.jsonl
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const schemaPath = fileURLToPath(new URL('../../schema/line-protocol.schema.json', import.meta.url));
const schema = JSON.parse(readFileSync(schemaPath, 'utf8'));
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: false });
addFormats(ajv);
ajv.addSchema(schema);
const check = (name) => ajv.getSchema(`${schema.$id}#/$defs/${name}`);
const [isRequest, isResponse, isStop, isLine] =
  ['request', 'response', 'stopEvent', null].map((n) => (n ? check(n) : ajv.getSchema(schema.$id)));

const path = process.argv[2];
let text = '';
try {
  text = readFileSync(path, 'utf8');
} catch {
  console.error(`no recorded lines in ${path}: run the process tests first`);
  process.exit(1);
}
const byProcess = new Map();
for (const entry of text.split('\n').filter(Boolean).map((l) => JSON.parse(l))) {
  if (!byProcess.has(entry.process)) byProcess.set(entry.process, { in: [], out: [] });
  byProcess.get(entry.process)[entry.dir].push(entry.line);
}

const failures = [];
let checked = { requests: 0, valid: 0, responses: 0, events: 0 };
const parse = (line) => {
  try {
    return JSON.parse(line);
  } catch {
    return undefined;
  }
};
const errorsOf = (validate) => ajv.errorsText(validate.errors);

for (const [id, { in: sent, out: received }] of byProcess) {
  let next = 0;
  for (const line of received) {
    const message = parse(line);
    if (message === undefined) {
      failures.push(`${id}: output line is not JSON: ${line.slice(0, 200)}`);
      continue;
    }
    if (!isLine(message)) failures.push(`${id}: output line fits no schema: ${line.slice(0, 200)}`);
    if ('event' in message) {
      checked.events++;
      if (!isStop(message)) failures.push(`${id}: bad event ${line}: ${errorsOf(isStop)}`);
      continue;
    }
    checked.responses++;
    if (!isResponse(message)) {
      failures.push(`${id}: bad response ${line.slice(0, 200)}: ${errorsOf(isResponse)}`);
      continue;
    }
    if (next >= sent.length) {
      failures.push(`${id}: a response to no request: ${line.slice(0, 200)}`);
      continue;
    }
    const requestLine = sent[next++];
    const request = parse(requestLine);
    checked.requests++;
    const valid = request !== undefined && isRequest(request);
    if (valid) checked.valid++;
    if (message.ok && !valid) {
      failures.push(`${id}: success for a request the schema refuses: ${requestLine.slice(0, 200)}`);
    }
    const hasId = request && typeof request === 'object' && !Array.isArray(request) &&
      typeof request.id === 'number' && Number.isInteger(request.id);
    if (hasId && message.id !== request.id && !(message.id === null && !message.ok)) {
      failures.push(`${id}: answer id ${message.id} to request id ${request.id}`);
    }
    if (message.ok) {
      const validate = check(`result_${request.op}`);
      if (!validate) {
        failures.push(`${id}: no result schema for ${request.op}`);
      } else if (!validate(message.result)) {
        failures.push(`${id}: result of ${request.op} ${line.slice(0, 200)}: ${errorsOf(validate)}`);
      }
    }
  }
}

console.log(`checked ${byProcess.size} processes: ${checked.requests} answered requests ` +
  `(${checked.valid} valid by the schema), ${checked.responses} responses, ${checked.events} stop events`);
// A record with no valid request or no success would check nothing of the results.
if (checked.valid === 0 || checked.responses === 0) failures.push('nothing meaningful was recorded');
if (failures.length > 0) {
  console.error(failures.slice(0, 50).join('\n'));
  console.error(`${failures.length} failures`);
  process.exit(1);
}
