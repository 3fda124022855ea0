// The MCP server mode of the simulated helper through the client stacks agents are built on:
// the official SDK's v1 and v2 clients (v2 in its legacy, auto and pinned-2026-07-28 modes),
// LangChain's adapters, the Vercel AI SDK's MCP client and the OpenAI Agents SDK.
//   node --test clients.test.mjs   (HELPER_SIM_BINARY names computer-helper-sim)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as StdioV1 } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ClientV2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as StdioV2 } from '@modelcontextprotocol/client/stdio';
import { MultiServerMCPClient } from '@langchain/mcp-adapters';
import { createMCPClient } from '@ai-sdk/mcp';
import { Experimental_StdioMCPTransport } from '@ai-sdk/mcp/mcp-stdio';
import { MCPServerStdio, mcpToFunctionTool } from '@openai/agents';
import { decodePng } from './png.mjs';
import { toolNames } from './operations.mjs';

const SIM = process.env.HELPER_SIM_BINARY;
const NOTES = 'com.example.notes';
const LONG_TEXT = 'x'.repeat(1500); // about 18 s of typing
const BAD_X = 'invalid_params: x 값이 올바르지 않습니다.';
// Every tool, from the line protocol's operations (desktop() refuses to run without SIM).
const TOOLS = SIM ? toolNames(SIM) : [];

// A fresh simulated desktop: its scenario, the helper's arguments and its effect log.
function desktop() {
  assert.ok(SIM, 'HELPER_SIM_BINARY must name computer-helper-sim');
  const dir = mkdtempSync(join(tmpdir(), 'mcp-clients-'));
  const log = join(dir, 'effects.jsonl');
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify({
    permissions: { accessibility: true, screen: true },
    frontmost: 101,
    apps: [{ pid: 101, bundleId: NOTES, name: 'Notes', root: 'a1', focus: 'f1' }],
    elements: { a1: { AXRole: 'AXApplication', AXChildren: { elements: ['f1'] } }, f1: { AXRole: 'AXTextField' } },
    windows: [{ pid: 101, frame: [100, 100, 400, 300] }],
    displays: [{ frame: [0, 0, 1920, 1080] }],
    mainDisplay: 0,
    log,
  }));
  const effects = (kind) => {
    let text = '';
    try {
      text = readFileSync(log, 'utf8');
    } catch {
      return [];
    }
    return text.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.kind === kind);
  };
  const typed = () => effects('key').filter((e) => e.down).reduce((n, e) => n + e.text.length, 0);
  return {
    args: ['--mcp', '--allow', NOTES, join(dir, 'scenario.json')],
    effects,
    typed,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(condition, what) {
  for (let i = 0; i < 1000; ++i) {
    if (condition()) return;
    await sleep(10);
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Every message the server sent, as the client's transport received it. The answers to the
// pings `rawPing` sends are kept from the client, which did not send them.
function recordIncoming(transport) {
  const received = [];
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    received.push(message);
    if (String(message.id).startsWith('raw-ping-')) return;
    deliver?.call(transport, message, extra);
  };
  return received;
}

// A ping on the client's own connection, for the stateless revision, whose clients have no
// ping of their own (and answer a tool listing from their cache).
let rawPings = 0;
async function rawPing(transport, received) {
  const id = `raw-ping-${++rawPings}`;
  await transport.send({ jsonrpc: '2.0', id, method: 'ping' });
  await until(() => received.some((m) => m.id === id), 'the answer to the ping');
}

// One way to drive the server: `call` runs a tool (`signal` cancels it, `onprogress` takes
// progress), `probe` is a request that needs no tool (ping, or tools/list where the revision
// has no ping), `received` the raw messages when the stack lets one see them.
const stacks = {
  'sdk v1': async (args) => {
    const transport = new StdioV1({ command: SIM, args, stderr: 'pipe' });
    const client = new ClientV1({ name: 'helper-test', version: '1.0.0' });
    await client.connect(transport);
    return {
      list: async () => (await client.listTools()).tools.map((t) => t.name),
      call: (name, args, options = {}) => client.callTool({ name, arguments: args }, undefined, options),
      probe: () => client.ping(),
      received: recordIncoming(transport),
      close: () => client.close(),
    };
  },
  ...Object.fromEntries([['legacy', 'legacy'], ['auto', 'auto'], ['pinned 2026-07-28', { pin: '2026-07-28' }]]
    .map(([label, mode]) => [`sdk v2 ${label}`, async (args) => {
      const transport = new StdioV2({ command: SIM, args, stderr: 'pipe' });
      const client = new ClientV2({ name: 'helper-test', version: '1.0.0' }, { versionNegotiation: { mode } });
      await client.connect(transport);
      const stateless = client.getNegotiatedProtocolVersion() === '2026-07-28';
      assert.equal(stateless, mode !== 'legacy', `the ${label} mode's revision`);
      const received = recordIncoming(transport);
      return {
        list: async () => (await client.listTools()).tools.map((t) => t.name),
        call: (name, args, options = {}) => client.callTool({ name, arguments: args }, options),
        probe: () => (stateless ? rawPing(transport, received) : client.ping()),
        received,
        close: () => client.close(),
      };
    }])),
  langchain: async (args) => {
    const progress = [];
    const client = new MultiServerMCPClient({
      mcpServers: {
        helper: { transport: 'stdio', command: SIM, args, onProgress: (p) => progress.at(-1)?.(p) },
      },
    });
    const tools = await client.getTools();
    const sdk = await client.getClient('helper');
    const stateless = sdk.getNegotiatedProtocolVersion() === '2026-07-28';
    const received = recordIncoming(sdk.transport);
    return {
      list: async () => tools.map((t) => t.name.replace(/^helper__?/, '')),
      // LangChain hands a failed call to the agent as a ToolException carrying its text.
      call: async (name, args, options = {}) => {
        const tool = tools.find((t) => t.name.replace(/^helper__?/, '') === name);
        progress.push(options.onprogress);
        try {
          const content = await tool.invoke(args, { signal: options.signal });
          return { content: Array.isArray(content) ? content : [{ type: 'text', text: content }] };
        } catch (e) {
          if (e.name !== 'ToolException') throw e;
          return { isError: true, content: [{ type: 'text', text: e.message }] };
        }
      },
      probe: () => (stateless ? rawPing(sdk.transport, received) : sdk.ping()),
      received,
      close: () => client.close(),
    };
  },
  vercel: async (args) => {
    const client = await createMCPClient({ transport: new Experimental_StdioMCPTransport({ command: SIM, args }) });
    const tools = await client.tools();
    return {
      list: async () => Object.keys(tools),
      call: (name, args) => tools[name].execute(args, { toolCallId: 'call', messages: [] }),
      close: () => client.close(),
      // This client sends no cancellation when a call is aborted, and has no ping or progress.
      noCancellation: true,
    };
  },
};

for (const [name, start] of Object.entries(stacks)) {
  test(`${name}: connect, list, a screenshot as an image, a schema-breaking call as a tool error`, async () => {
    const d = desktop();
    const s = await start(d.args);
    try {
      const names = await s.list();
      for (const tool of TOOLS) assert.ok(names.includes(tool), `${tool} among ${names.join()}`);
      const shot = await s.call('screenshot', { maxWidth: 768 });
      assert.ok(!shot.isError, JSON.stringify(shot).slice(0, 300));
      const image = shot.content.find((c) => c.type === 'image');
      assert.equal(image.mimeType, 'image/png');
      const png = decodePng(Buffer.from(image.data, 'base64'));
      assert.equal(png.width, 768);
      const geometry = JSON.parse(shot.content.find((c) => c.type === 'text').text);
      assert.equal(typeof geometry.capture, 'string');
      assert.equal(geometry.width, 768);
      // Arguments the schema refuses (LangChain checks the schema first and refuses them itself,
      // so it gets ones only the helper refuses).
      const bad = name === 'langchain'
        ? await s.call('mouse', { action: 'drag', x: 1, y: 2 })
        : await s.call('click', { x: 'left', y: 1 });
      assert.equal(bad.isError, true, JSON.stringify(bad));
      const text = bad.content.map((c) => c.text).join('\n');
      assert.ok(text.startsWith(name === 'langchain' ? '' : BAD_X), text);
      assert.match(text, name === 'langchain' ? /드래그 경로가 올바르지 않습니다\.[^]*drag needs a path/ : /Fix the argument x/);
      assert.deepEqual(d.effects('mouse'), []);
    } finally {
      await s.close();
      d.remove();
    }
  });

  if (name === 'vercel') continue;

  test(`${name}: a cancelled long type stops typing, gets no answer and does not hold up the next call`, async () => {
    const d = desktop();
    const s = await start(d.args);
    try {
      const abort = new AbortController();
      const typing = s.call('type', { text: LONG_TEXT }, { signal: abort.signal, timeout: 120000 });
      typing.catch(() => {});
      await until(() => d.typed() > 0, 'the first typed characters');
      const sentBefore = s.received.length;
      abort.abort();
      await assert.rejects(typing);
      await s.probe();
      const typedAtProbe = d.typed();
      // The next call is answered at once, not after the rest of the text.
      const cursor = await s.call('cursor', {});
      assert.ok(!cursor.isError, JSON.stringify(cursor));
      await sleep(500);
      assert.equal(d.typed(), typedAtProbe, 'no key after the probe was answered');
      assert.ok(typedAtProbe < LONG_TEXT.length, `${typedAtProbe} characters typed`);
      // No answer for the cancelled call ever came (the probe's and cursor's did).
      const ids = s.received.slice(sentBefore).filter((m) => 'id' in m && !('method' in m));
      assert.equal(ids.length, 2, JSON.stringify(s.received.slice(sentBefore)).slice(0, 1500));
      assert.ok(ids.every((m) => !m.result?.content?.some((c) => c.text?.includes('"ok"'))));
      // Cancelling latches nothing: the next text is typed.
      const again = await s.call('type', { text: 'ab' });
      assert.ok(!again.isError, JSON.stringify(again));
      assert.equal(d.typed(), typedAtProbe + 2);
    } finally {
      await s.close();
      d.remove();
    }
  });

  test(`${name}: a request during a hold is answered before the hold's answer`, async () => {
    const d = desktop();
    const s = await start(d.args);
    try {
      const order = [];
      const hold = s.call('hold', { keys: ['shift', 'a'], ms: 1500 }).then((r) => {
        order.push('hold');
        return r;
      });
      await until(() => d.effects('key').length === 1, 'the key press');
      await s.probe();
      order.push('probe');
      const held = await hold;
      assert.ok(!held.isError, JSON.stringify(held));
      assert.deepEqual(order, ['probe', 'hold']);
      assert.deepEqual(d.effects('key').map((e) => e.down), [true, false]);
    } finally {
      await s.close();
      d.remove();
    }
  });

  test(`${name}: progress notifications while a long type runs`, async () => {
    const d = desktop();
    const s = await start(d.args);
    try {
      const progress = [];
      const result = await s.call('type', { text: 'y'.repeat(150) }, { onprogress: (p) => progress.push(p) });
      assert.ok(!result.isError, JSON.stringify(result));
      // About 1.8 s of typing, and a notification every half second.
      assert.ok(progress.length >= 2, JSON.stringify(progress));
      for (let i = 1; i < progress.length; ++i) assert.ok(progress[i].progress > progress[i - 1].progress);
      assert.equal(d.typed(), 150);
    } finally {
      await s.close();
      d.remove();
    }
  });
}

test('OpenAI Agents SDK: every tool converts to a strict function tool, and a strict null is an absent option', async () => {
  const d = desktop();
  const server = new MCPServerStdio({ name: 'helper', command: SIM, args: d.args });
  await server.connect();
  try {
    const tools = await server.listTools();
    for (const tool of TOOLS) assert.ok(tools.some((t) => t.name === tool), tool);
    for (const t of tools) {
      const converted = mcpToFunctionTool(t, server, true);
      assert.equal(converted.strict, true, `${t.name} converts in strict mode`);
    }
    // A strict-mode model must give every property: it sends null for the ones it leaves out.
    const click = mcpToFunctionTool(tools.find((t) => t.name === 'click'), server, true);
    assert.deepEqual(new Set(click.parameters.required), new Set(Object.keys(click.parameters.properties)));
    const output = await click.invoke({}, JSON.stringify({ x: 200, y: 150, button: null, count: null, capture: null }));
    assert.deepEqual(JSON.parse(output.text), { ok: true });
    assert.equal(d.effects('mouse').length, 2);
  } finally {
    await server.close();
    d.remove();
  }
});
