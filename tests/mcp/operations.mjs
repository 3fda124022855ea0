// The operations of the line protocol, as `computer-helper-sim --schema` lists them (the one
// literal list of them is the unit tests'; the schema and the tools come from the same rows).
import { execFileSync } from 'node:child_process';

export function lineOperations(sim) {
  const schema = JSON.parse(execFileSync(sim, ['--schema'], { encoding: 'utf8' }));
  return schema.$defs.request.oneOf.map((r) =>
    schema.$defs[r.$ref.replace('#/$defs/', '')].properties.op.const);
}

// The MCP tools: every operation but the Stop panel's and quit, which the model must not have.
export function toolNames(sim) {
  return lineOperations(sim).filter((op) => op !== 'indicator' && op !== 'quit');
}
