// The MCP server mode of the real helper on a private virtual desktop, through the official MCP
// client: the fixture application (which reports what it receives) is listed, pictured,
// clicked and typed into; calls outside the allow list are refused; the Stop button on the
// panel, pressed with XTest, ends the acting for the rest of the session.
//
//   scripts/virtual-desktop node --test desktop_server.test.mjs
//     HELPER_PRODUCT_BINARY names computer-helper, DESKTOP_FIXTURE_BINARY desktop-fixture;
//     MCP_DESKTOP_CASE=NAME runs one case only (CTest gives each case a desktop of its own).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import {
  StdioClientTransport,
  getDefaultEnvironment,
} from '@modelcontextprotocol/sdk/client/stdio.js';
import { LoggingMessageNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { decodePng } from './png.mjs';

const HELPER = process.env.HELPER_PRODUCT_BINARY;
const FIXTURE = process.env.DESKTOP_FIXTURE_BINARY;
const APP = 'dev.computerhelper.Fixture';
const COLOR = [0x33, 0x66, 0xcc];
const STOPPED = 'stopped: 사용자가 컴퓨터 제어를 중지했습니다.';
const OUTSIDE_AREA = 'not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.';
const PANEL_TITLE = 'Tarvel 제어 중 · ⌘⇧Esc 중지';
const PANEL_INSET = 12;

// Only the display that scripts/virtual-desktop started: never a person's own session.
function displayProblem() {
  const display = process.env.DISPLAY;
  if (!display) return 'DISPLAY is unset: run through scripts/virtual-desktop';
  if (process.env.VIRTUAL_DESKTOP_DISPLAY !== display) {
    return `DISPLAY ${display} was not started by scripts/virtual-desktop; refusing to use it`;
  }
  return '';
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(condition, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value || Date.now() > deadline) return value;
    await sleep(20);
  }
}

// ---- The test's own look at the X server (the ordinary X tools, XTest for input).

function x(program, ...args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function activeWindow() {
  const match = /window id # (0x[0-9a-f]+)/i.exec(x('xprop', '-root', '_NET_ACTIVE_WINDOW'));
  return match ? Number(match[1]) : 0;
}

// A window's rectangle in root coordinates (without the frame); null when it is gone.
function geometry(window) {
  let text;
  try {
    text = x('xwininfo', '-id', String(window));
  } catch {
    return null;
  }
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    viewable: /Map State: IsViewable/.test(text),
  };
}

function workArea() {
  const text = x('xprop', '-root', '_NET_WORKAREA');
  const [ax, ay, aw, ah] = text.split('=')[1].split(',').map((v) => Number(v.trim()));
  return { x: ax, y: ay, width: aw, height: ah };
}

function windowsTitled(title) {
  let text = '';
  try {
    text = x('xdotool', 'search', '--name', `^${title}$`);
  } catch {
    return []; // xdotool exits with 1 when nothing matches
  }
  return text.split('\n').filter(Boolean).map(Number);
}

function xtestClick(rootX, rootY) {
  x('xdotool', 'mousemove', String(rootX), String(rootY), 'click', '1');
}

// ---- The fixture application: one JSON event per line on its standard output.

class Fixture {
  constructor({ appId = APP, title = 'Desktop fixture', geometry: place = '480x400+100+100',
                color = '#3366cc', keepAbove = false } = {}) {
    const args = ['--app-id', appId, '--title', title, '--color', color, '--geometry', place];
    if (keepAbove) args.push('--keep-above');
    this.appId = appId;
    this.child = spawn(FIXTURE, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.queue = [];
    this.wake = null;
    this.ended = false;
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        return; // a library's warning
      }
      this.queue.push(event);
      this.wake?.();
    }).on('close', () => {
      this.ended = true;
      this.wake?.();
    });
  }

  // The next event, or null on timeout or end of output.
  async next(timeout = 5000) {
    const deadline = Date.now() + timeout;
    while (this.queue.length === 0 && !this.ended && Date.now() < deadline) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, deadline - Date.now());
        this.wake = () => { clearTimeout(timer); resolve(); };
      });
      this.wake = null;
    }
    return this.queue.shift() ?? null;
  }

  // Reads events until one matches (returned) or the time runs out (null).
  async waitFor(predicate, timeout = 5000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const event = await this.next(Math.max(0, deadline - Date.now()));
      if (!event) return null;
      if (predicate(event)) return event;
    }
  }

  // Every event that arrives within `quiet` ms of the previous one.
  async drain(quiet = 300) {
    const events = [];
    for (let e; (e = await this.next(quiet));) events.push(e);
    return events;
  }

  async start() {
    const ready = await this.waitFor((e) => e.event === 'ready', 15000);
    assert.ok(ready, `the fixture did not report ready: ${this.stderr}`);
    this.window = ready.window;
    this.pid = ready.pid;
    this.widgets = ready.widgets;
    return this;
  }

  // A widget's centre in root coordinates, with the window where it is now.
  centre(name) {
    const where = geometry(this.window);
    assert.ok(where, 'the fixture window is gone');
    const [wx, wy, ww, wh] = this.widgets[name];
    return [where.x + wx + Math.floor(ww / 2), where.y + wy + Math.floor(wh / 2)];
  }

  stop() {
    this.child.kill();
  }
}

// The input a window can receive; focus changes are no input.
const INPUT = new Set(['button', 'release', 'clicked', 'key', 'text', 'selection', 'scroll']);
const inputAmong = (events) => events.filter((e) => INPUT.has(e.event));

// ---- The real helper through the MCP client.

// What the helper needs of the desktop's environment: the X display and the session bus
// (through which it finds the accessibility bus); the client passes on only a few variables
// of its own accord.
const DESKTOP_VARIABLES = ['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS',
  'XDG_RUNTIME_DIR', 'GSETTINGS_BACKEND', 'NO_AT_BRIDGE', 'GTK_MODULES', 'LANG', 'TMPDIR'];

// `minimal`: the client's own default environment only, as a configuration without an env
// block gives; `args` come after the allow list.
async function connect(allow = APP, { minimal = false, args = [], extraEnv = {} } = {}) {
  assert.ok(HELPER, 'HELPER_PRODUCT_BINARY must name computer-helper');
  const env = { ...getDefaultEnvironment(), ...extraEnv };
  for (const name of minimal ? [] : DESKTOP_VARIABLES) {
    if (process.env[name] !== undefined) env[name] = process.env[name];
  }
  const transport = new StdioClientTransport({
    command: HELPER, args: ['--mcp', '--allow', allow, ...args], env, stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'helper-desktop-test', version: '1.0.0' });
  const messages = [];
  client.setNotificationHandler(LoggingMessageNotificationSchema, (n) => messages.push(n.params));
  await client.connect(transport);
  const call = async (name, args = {}) => client.callTool({ name, arguments: args });
  // A call that must succeed; its structured content (or its text parsed).
  const ok = async (name, args = {}) => {
    const result = await call(name, args);
    assert.ok(!result.isError, `${name} ${JSON.stringify(args)} failed: ${JSON.stringify(result)}\n${stderr}`);
    return result.structuredContent ?? JSON.parse(result.content[0].text);
  };
  return { client, messages, call, ok, stderr: () => stderr, close: () => client.close() };
}

// The fixture in front with accessibility on, as an agent finds the desktop.
async function fixtureInFront(options) {
  const fixture = await new Fixture(options).start();
  assert.ok(await eventually(() => activeWindow() === fixture.window),
    'the fixture window did not become active');
  return fixture;
}

// ---- The cases; CTest runs each on a desktop of its own.

const cases = {
  'apps-screenshot-click-type': async (cleanup) => {
    const fixture = await fixtureInFront();
    cleanup.push(() => fixture.stop());
    const session = await connect();
    cleanup.push(session.close);
    assert.equal(session.client.getServerVersion().name, 'computer-helper');
    await session.ok('request_permission', { kind: 'accessibility' });

    const apps = await session.call('apps');
    assert.ok(!apps.isError, JSON.stringify(apps));
    const entry = JSON.parse(apps.content[0].text).find((a) => a.id === APP);
    assert.ok(entry, apps.content[0].text);
    assert.equal(entry.pid, fixture.pid);
    assert.equal(entry.name, 'Desktop-fixture');

    // The picture shows the fixture's colour area where the window is, through the result's
    // own scale and origin.
    const shot = await session.call('screenshot');
    assert.ok(!shot.isError, JSON.stringify(shot).slice(0, 300));
    const image = shot.content.find((c) => c.type === 'image');
    assert.equal(image.mimeType, 'image/png');
    const png = decodePng(Buffer.from(image.data, 'base64'));
    const meta = JSON.parse(shot.content.find((c) => c.type === 'text').text);
    assert.deepEqual(meta, shot.structuredContent);
    assert.equal(png.width, meta.width);
    assert.equal(png.height, meta.height);
    assert.equal(meta.width, 1280, 'the widest picture for a 1920 pixel screen');
    const toPicture = ([rx, ry]) => [Math.floor((rx - meta.origin.x) * meta.scale),
                                     Math.floor((ry - meta.origin.y) * meta.scale)];
    const [ax, ay] = toPicture(fixture.centre('area'));
    const seen = png.pixel(ax, ay);
    assert.ok(seen.every((v, i) => Math.abs(v - COLOR[i]) <= 3),
      `the colour area shows ${seen}, not ${COLOR}`);
    const win = geometry(fixture.window);
    const [left, top] = toPicture([win.x, win.y]);
    const [right, bottom] = toPicture([win.x + win.width - 1, win.y + win.height - 1]);
    let black = 0;
    let all = 0;
    for (let py = top; py <= bottom; py += 4) {
      for (let px = left; px <= right; px += 4, ++all) {
        if (png.pixel(px, py).every((v) => v === 0)) ++black;
      }
    }
    assert.ok(black < all / 10, `${black} of ${all} samples of the fixture's window are black`);

    // A click on the button arrives as an activation.
    const [bx, by] = fixture.centre('button');
    assert.deepEqual(await session.ok('click', { x: bx, y: by }), { ok: true });
    assert.ok(await fixture.waitFor((e) => e.event === 'clicked'), 'the button saw no click');

    // Typing into the entry arrives exactly.
    const [ex, ey] = fixture.centre('entry');
    await session.ok('click', { x: ex, y: ey });
    assert.ok(await fixture.waitFor((e) => e.event === 'focus' && e.widget === 'entry'),
      'the entry did not take the focus');
    const text = 'Agent typed: 가나다 é ✓ <&>';
    assert.deepEqual(await session.ok('type', { text }), { ok: true });
    const typed = await fixture.waitFor(
      (e) => e.event === 'text' && e.widget === 'entry' && e.text === text, 10000);
    assert.ok(typed, 'the entry never held the text');
    const later = (await fixture.drain()).filter((e) => e.event === 'text');
    assert.deepEqual(later, [], 'the entry changed after the text was complete');
  },

  'outside-the-allow-list': async (cleanup) => {
    const fixture = await fixtureInFront();
    cleanup.push(() => fixture.stop());
    const [bx, by] = fixture.centre('button');
    // Another program's always-on-top window over the button; the fixture keeps the focus.
    const cover = await new Fixture({
      appId: 'dev.computerhelper.Cover', title: 'Cover', color: '#cc3333', keepAbove: true,
      geometry: `220x160+${bx - 110}+${by - 80}`,
    }).start();
    cleanup.push(() => cover.stop());
    assert.ok(await eventually(() => {
      const box = geometry(cover.window);
      return box && box.viewable && box.x <= bx && bx < box.x + box.width && box.y <= by &&
             by < box.y + box.height;
    }), 'the cover is not over the button');
    assert.equal(activeWindow(), fixture.window, 'the cover took the focus');

    const session = await connect();
    cleanup.push(session.close);
    await session.ok('request_permission', { kind: 'accessibility' });
    await fixture.drain(200);
    await cover.drain(100);

    // The model cannot widen the list by passing one of its own.
    const activate = await session.call('activate', {
      app: 'dev.computerhelper.Cover', apps: ['dev.computerhelper.Cover'],
    });
    assert.equal(activate.isError, true);
    assert.deepEqual(activate.content[0],
      { type: 'text', text: 'not_allowed: 허용되지 않은 앱입니다: Desktop-fixture' });
    assert.equal(activeWindow(), fixture.window, 'the other program came to the front');

    for (const args of [{ x: bx, y: by }, { x: bx, y: by, button: 'right', count: 2 }]) {
      const click = await session.call('click', args);
      assert.equal(click.isError, true, JSON.stringify(args));
      assert.deepEqual(click.content[0], { type: 'text', text: OUTSIDE_AREA });
    }
    assert.deepEqual(inputAmong(await fixture.drain(500)), []);
    assert.deepEqual(inputAmong(await cover.drain(100)), []);

    // Beside the cover the fixture is its own area: the same session still acts there.
    const [ex, ey] = fixture.centre('entry');
    await session.ok('click', { x: ex - Math.floor(fixture.widgets.entry[2] / 2) + 10, y: ey });
    assert.ok(await fixture.waitFor((e) => e.event === 'button' && e.widget === 'entry'),
      'a click beside the cover did not arrive');
  },

  'minimal-environment-and-image-pixels': async (cleanup) => {
    const fixture = await fixtureInFront();
    cleanup.push(() => fixture.stop());
    // Without the desktop's variables: the tools say which one is missing.
    const lost = await connect(APP, { minimal: true });
    const first = await lost.call('screenshot');
    assert.equal(first.isError, true, JSON.stringify(first).slice(0, 300));
    assert.match(first.content[0].text, /DISPLAY is not set and --display was not given/);
    assert.match(first.content[1].text, /--display/);
    await lost.close();
    assert.match(lost.stderr(), /DISPLAY is not set/);

    // With --display only: the desktop is there, and the tools that need accessibility name
    // the session bus. Without the bus the fixture's GTK application id cannot be confirmed,
    // so the fixture goes by its WM_CLASS class.
    const bare = await connect('Desktop-fixture', {
      minimal: true, args: ['--display', process.env.DISPLAY],
    });
    const seen = await bare.call('screenshot', { maxWidth: 640 });
    assert.ok(!seen.isError, JSON.stringify(seen).slice(0, 300));
    for (const [name, args] of [['ui_tree', {}], ['click', { x: 1, y: 1 }]]) {
      const refused = await bare.call(name, args);
      assert.equal(refused.isError, true, JSON.stringify(refused).slice(0, 300));
      assert.match(refused.content[0].text, /DBUS_SESSION_BUS_ADDRESS is not set/);
    }
    await bare.close();

    // The configuration the README gives: --display and the session bus in its env block.
    const session = await connect(APP, {
      minimal: true,
      args: ['--display', process.env.DISPLAY],
      extraEnv: { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS },
    });
    cleanup.push(session.close);
    await session.ok('request_permission', { kind: 'accessibility' });

    // A scaled picture: the colour area is found in its pixels, and a click at those pixels
    // of that capture lands on the area.
    const shot = await session.call('screenshot', { maxWidth: 768 });
    assert.ok(!shot.isError, JSON.stringify(shot).slice(0, 300));
    const meta = shot.structuredContent;
    assert.equal(meta.width, 768);
    assert.equal(typeof meta.capture, 'string');
    const png = decodePng(Buffer.from(shot.content.find((c) => c.type === 'image').data, 'base64'));
    let sumX = 0;
    let sumY = 0;
    let n = 0;
    for (let py = 0; py < png.height; ++py) {
      for (let px = 0; px < png.width; ++px) {
        if (png.pixel(px, py).every((v, i) => Math.abs(v - COLOR[i]) <= 3)) {
          sumX += px;
          sumY += py;
          ++n;
        }
      }
    }
    assert.ok(n > 100, `the colour area shows in ${n} pixels`);
    const [px, py] = [Math.round(sumX / n), Math.round(sumY / n)];
    await fixture.drain(200);
    assert.deepEqual(await session.ok('click', { x: px, y: py, capture: meta.capture }), { ok: true });
    const press = await fixture.waitFor((e) => e.event === 'button');
    assert.ok(press, 'the click did not arrive');
    assert.equal(press.widget, 'area');
    // Where it landed, from the fixture's own report, in points: the picture's pixel mapped back.
    const where = geometry(fixture.window);
    const [wx, wy] = fixture.widgets.area;
    const expected = [meta.origin.x + px / meta.scale, meta.origin.y + py / meta.scale];
    assert.ok(Math.abs(where.x + wx + press.x - expected[0]) <= 1 &&
              Math.abs(where.y + wy + press.y - expected[1]) <= 1,
      `landed at ${where.x + wx + press.x},${where.y + wy + press.y}, not ${expected}`);
  },

  'stop-on-the-panel': async (cleanup) => {
    const fixture = await fixtureInFront();
    cleanup.push(() => fixture.stop());
    const session = await connect();
    cleanup.push(session.close);
    await session.ok('request_permission', { kind: 'accessibility' });
    const [bx, by] = fixture.centre('button');
    await session.ok('click', { x: bx, y: by });
    assert.ok(await fixture.waitFor((e) => e.event === 'clicked'), 'acting failed before Stop');

    // The panel shows from the start of the session, in the work area's top-right corner.
    const area = workArea();
    let panel = null;
    assert.ok(await eventually(() => {
      const found = windowsTitled(PANEL_TITLE);
      if (found.length !== 1) return false;
      panel = geometry(found[0]);
      return panel && panel.viewable &&
             panel.x + panel.width === area.x + area.width - PANEL_INSET &&
             panel.y === area.y + PANEL_INSET;
    }), `no placed panel titled ${PANEL_TITLE}: ${JSON.stringify(panel)}`);
    assert.deepEqual(session.messages, []);

    // The button is the row's last element, 12 pixels from the right edge.
    xtestClick(panel.x + panel.width - PANEL_INSET - 15, panel.y + Math.floor(panel.height / 2));
    await eventually(async () => {
      await session.client.ping();
      return session.messages.length > 0;
    });
    assert.deepEqual(session.messages.map(({ level, data }) => ({ level, data })),
      [{ level: 'warning', data: STOPPED }]);
    await fixture.drain(200);

    for (const [name, args] of [['click', { x: bx, y: by }], ['type', { text: 'x' }],
                                ['key', { keys: ['enter'] }], ['activate', { app: APP }],
                                ['screenshot', {}]]) {
      const result = await session.call(name, args);
      assert.equal(result.isError, true, name);
      assert.deepEqual(result.content[0], { type: 'text', text: STOPPED }, name);
    }
    assert.deepEqual(inputAmong(await fixture.drain(500)), []);
    // Reading the running applications touches none and still works; Stop is sent once.
    assert.ok((await session.ok('apps')).some((a) => a.id === APP));
    assert.equal(session.messages.length, 1);
  },
};

const only = process.env.MCP_DESKTOP_CASE;
if (only && !(only in cases)) throw new Error(`no case named ${only}`);
for (const [name, run] of Object.entries(cases)) {
  if (only && only !== name) continue;
  test(name, async () => {
    assert.equal(displayProblem(), '');
    const cleanup = [];
    try {
      await run(cleanup);
    } finally {
      for (const step of cleanup.reverse()) await step();
    }
  });
}
