// The MCP server mode of the simulated helper, through the official MCP client: the session,
// the tool list, tool calls, the fixed allow list and Stop.
//   node --test sim_server.test.mjs   (HELPER_SIM_BINARY names computer-helper-sim)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LoggingMessageNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { decodePng } from './png.mjs';
import { toolNames } from './operations.mjs';

const SIM = process.env.HELPER_SIM_BINARY;
const NOTES = 'com.example.notes';
const STOPPED = 'stopped: 사용자가 컴퓨터 제어를 중지했습니다.';

const scenario = {
  permissions: { accessibility: true, screen: true },
  frontmost: 101,
  apps: [
    { pid: 101, bundleId: NOTES, name: 'Notes', root: 'a1', focus: 'f1' },
    { pid: 102, bundleId: 'com.example.mail', name: 'Mail', root: 'a2' },
  ],
  elements: {
    a1: { AXRole: 'AXApplication', AXChildren: { elements: ['f1'] } },
    f1: { AXRole: 'AXTextField', AXValue: 'draft' },
    a2: { AXRole: 'AXApplication' },
  },
  windows: [{ pid: 101, frame: [100, 100, 400, 300] }],
  displays: [{ frame: [0, 0, 1920, 1080] }],
  mainDisplay: 0,
};

// A connected client and the simulated helper behind it; `effects()` reads its effect log.
async function connect() {
  assert.ok(SIM, 'HELPER_SIM_BINARY must name computer-helper-sim');
  const dir = mkdtempSync(join(tmpdir(), 'mcp-sim-'));
  const log = join(dir, 'effects.jsonl');
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify({ ...scenario, log }));
  const transport = new StdioClientTransport({
    command: SIM,
    args: ['--mcp', '--allow', NOTES, join(dir, 'scenario.json')],
    stderr: 'pipe',
  });
  const client = new Client({ name: 'helper-test', version: '1.0.0' });
  const messages = [];
  client.setNotificationHandler(LoggingMessageNotificationSchema, (n) => messages.push(n.params));
  await client.connect(transport);
  const effects = (kind) => {
    let text = '';
    try {
      text = readFileSync(log, 'utf8');
    } catch {
      return [];
    }
    return text.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.kind === kind);
  };
  const close = async () => {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  };
  return { client, transport, messages, effects, close };
}

test('initialize and list the tools: every schema compiles', async () => {
  const { client, close } = await connect();
  try {
    assert.equal(client.getServerVersion().name, 'computer-helper-sim');
    assert.ok(client.getServerCapabilities().tools);
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    const expected = toolNames(SIM);
    assert.ok(expected.length > 0);
    for (const name of expected) assert.ok(names.includes(name), `${name} is listed`);
    assert.equal(names.length, expected.length);
    assert.ok(!names.includes('indicator') && !names.includes('quit'));
    const ajv = new Ajv2020({ strict: true, allErrors: true });
    addFormats(ajv);
    for (const tool of tools) {
      assert.ok(tool.description.length > 0, tool.name);
      assert.equal(typeof tool.annotations.readOnlyHint, 'boolean', tool.name);
      assert.ok(!('apps' in (tool.inputSchema.properties ?? {})), `${tool.name} takes no apps`);
      const input = ajv.compile(tool.inputSchema);
      assert.ok(input({}) || tool.inputSchema.required?.length > 0, tool.name);
      if (tool.outputSchema) ajv.compile(tool.outputSchema);
    }
    const click = ajv.compile(tools.find((t) => t.name === 'click').inputSchema);
    assert.ok(click({ x: 10.5, y: -3 }));
    assert.ok(!click({ x: '10', y: 3 }));
    assert.ok(!click({ x: 1, y: 2, count: 3 }));
    // The schema has no conditional keywords (strict-mode clients refuse them): which of
    // path and x, y an action needs is in the description, and the server checks it.
    const mouseTool = tools.find((t) => t.name === 'mouse');
    for (const keyword of ['if', 'then', 'else', 'oneOf', 'anyOf', 'allOf', 'not']) {
      for (const t of tools) assert.ok(!(keyword in t.inputSchema), `${t.name} has no ${keyword}`);
    }
    assert.match(mouseTool.description, /drag needs path/);
    const mouse = ajv.compile(mouseTool.inputSchema);
    const path = [{ x: 1, y: 2 }, { x: 3, y: 4 }];
    for (const [args, valid] of [
      [{ action: 'drag', path }, true],
      [{ action: 'click', x: 1, y: 2, count: 3, button: 'middle' }, true],
      [{ action: 'hover', x: 1, y: 2 }, false],
    ]) {
      assert.equal(mouse(args), valid, JSON.stringify(args));
    }
    for (const [args, text] of [
      [{ action: 'drag', x: 1, y: 2 }, 'invalid_params: 드래그 경로가 올바르지 않습니다.'],
      [{ action: 'move' }, 'invalid_params: x 값이 올바르지 않습니다.'],
    ]) {
      const result = await client.callTool({ name: 'mouse', arguments: args });
      assert.equal(result.isError, true, JSON.stringify(args));
      assert.equal(result.content[0].text, text, JSON.stringify(args));
    }
    assert.equal(tools.find((t) => t.name === 'zoom').annotations.readOnlyHint, true);
    for (const name of ['mouse', 'hold']) {
      assert.equal(tools.find((t) => t.name === name).annotations.readOnlyHint, false, name);
    }
  } finally {
    await close();
  }
});

test('apps, ui_tree, screenshot and click through tool calls', async () => {
  const { client, effects, close } = await connect();
  try {
    const apps = await client.callTool({ name: 'apps', arguments: {} });
    assert.ok(!apps.isError);
    assert.deepEqual(JSON.parse(apps.content[0].text).map((a) => a.id), [NOTES, 'com.example.mail']);

    const tree = await client.callTool({ name: 'ui_tree', arguments: { depth: 1 } });
    assert.ok(!tree.isError, JSON.stringify(tree));
    assert.equal(tree.structuredContent.app.id, NOTES);
    assert.equal(tree.structuredContent.nodes[0].children[0].value, 'draft');

    const shot = await client.callTool({ name: 'screenshot', arguments: { maxWidth: 640 } });
    assert.ok(!shot.isError);
    const image = shot.content.find((c) => c.type === 'image');
    assert.equal(image.mimeType, 'image/png');
    const png = decodePng(Buffer.from(image.data, 'base64'));
    const geometry = JSON.parse(shot.content.find((c) => c.type === 'text').text);
    assert.deepEqual(geometry, shot.structuredContent);
    assert.equal(png.width, geometry.width);
    assert.equal(png.height, geometry.height);
    assert.equal(geometry.width, 640);
    assert.equal(geometry.scale, 1 / 3);

    const click = await client.callTool({ name: 'click', arguments: { x: 200, y: 150 } });
    assert.deepEqual(click.structuredContent, { ok: true });
    assert.equal(effects('mouse').length, 2);
  } finally {
    await close();
  }
});

test('zoom, mouse and hold through tool calls', async () => {
  const { client, effects, close } = await connect();
  try {
    // The lower right corner of the Notes window and the empty desktop beside it.
    const zoom = await client.callTool({
      name: 'zoom', arguments: { x: 400, y: 300, width: 200, height: 100 },
    });
    assert.ok(!zoom.isError, JSON.stringify(zoom));
    const image = zoom.content.find((c) => c.type === 'image');
    assert.equal(image.mimeType, 'image/png');
    const png = decodePng(Buffer.from(image.data, 'base64'));
    const { capture, ...geometry } = zoom.structuredContent;
    assert.equal(typeof capture, 'string');
    assert.deepEqual(geometry, { width: 200, height: 100, scale: 1, origin: { x: 400, y: 300 } });
    assert.equal(png.width, 200);
    assert.equal(png.height, 100);

    const down = await client.callTool({ name: 'mouse', arguments: { action: 'down', x: 200, y: 150 } });
    assert.deepEqual(down.structuredContent, { ok: true });
    const up = await client.callTool({ name: 'mouse', arguments: { action: 'up', x: 220, y: 150 } });
    assert.deepEqual(up.structuredContent, { ok: true });
    // Pressed at the first point, released at the second (Quartz types 1 and 2), both posted
    // to Notes; the pointer travels between them with the button held.
    const mouse = effects('mouse');
    assert.deepEqual([mouse[0].type, mouse[0].x, mouse[0].y], [1, 200, 150]);
    assert.deepEqual([mouse.at(-1).type, mouse.at(-1).x, mouse.at(-1).y], [2, 220, 150]);
    assert.ok(mouse.every((e) => e.pid === 101), JSON.stringify(mouse));

    const hold = await client.callTool({ name: 'hold', arguments: { keys: ['shift', 'a'], ms: 20 } });
    assert.deepEqual(hold.structuredContent, { ok: true });
    assert.deepEqual(effects('key').map((e) => e.down), [true, false]);

    const outside = await client.callTool({ name: 'mouse', arguments: { action: 'click', x: 1000, y: 900 } });
    assert.equal(outside.isError, true);
    assert.equal(outside.content[0].text, 'target_unavailable: 포인터 대상 앱을 확인할 수 없습니다.');
  } finally {
    await close();
  }
});

test('a call outside the allow list fails with the exact text, even when the model widens it',
  async () => {
    const { client, effects, close } = await connect();
    try {
      const result = await client.callTool({
        name: 'activate',
        arguments: { app: 'com.example.mail', apps: ['com.example.mail'] },
      });
      assert.equal(result.isError, true);
      assert.deepEqual(result.content[0], { type: 'text', text: 'not_allowed: 허용되지 않은 앱입니다: Mail' });
      // What the model can do about it: the applications it may use.
      assert.match(result.content[1].text, new RegExp(NOTES.replaceAll('.', '\\.')));
      assert.deepEqual(effects('activate'), []);
    } finally {
      await close();
    }
  });

test('Stop makes every acting tool fail for the rest of the session', async () => {
  const { client, transport, messages, effects, close } = await connect();
  try {
    assert.equal(effects('panel').at(-1)?.visible, true, 'the panel shows from the start');
    process.kill(transport.pid, 'SIGUSR1');
    for (let i = 0; i < 200 && messages.length === 0; ++i) {
      await client.ping();
      await new Promise((r) => setTimeout(r, 10));
    }
    assert.equal(messages.length, 1);
    assert.equal(messages[0].level, 'warning');
    assert.equal(messages[0].data, STOPPED);
    for (const [name, args] of [['click', { x: 200, y: 150 }], ['type', { text: 'x' }],
                                ['key', { keys: ['enter'] }], ['screenshot', {}]]) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, name);
      assert.equal(result.content[0].text, STOPPED, name);
    }
    assert.deepEqual(effects('mouse'), []);
    assert.deepEqual(effects('key'), []);
    // Reading who is in front touches no application and still works.
    assert.ok(!(await client.callTool({ name: 'focused', arguments: {} })).isError);
    const cursor = await client.callTool({ name: 'cursor', arguments: {} });
    assert.ok(!cursor.isError);
    assert.equal(typeof cursor.structuredContent.x, 'number');
  } finally {
    await close();
  }
});
