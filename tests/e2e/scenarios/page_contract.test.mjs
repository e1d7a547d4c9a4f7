// What the page receives from the program, seen from inside the page: each reply and each event
// payload exactly as the command wrote it (key order, number texts) and a command's event
// before its reply. The raw texts are read off the page's own end of the web channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { World, STEP } from '../harness.mjs';
import { launch } from '../app.mjs';

let world;
let app;

before(async () => {
  world = await World.start();
  app = await launch(world, { tray: false });
  // Every message the channel hands the page, kept as text: the bridge's signals carry the
  // reply and payload texts as their last argument.
  const wrapped = await app.page.eval(`(() => {
    const transport = qt.webChannelTransport;
    const deliver = transport.onmessage;
    window.__channelTexts = [];
    transport.onmessage = function (message) {
      try {
        const args = JSON.parse(message.data).args;
        if (Array.isArray(args) && typeof args[args.length - 1] === 'string') {
          window.__channelTexts.push(args[args.length - 1]);
        }
      } catch (ignored) {}
      return deliver.call(this, message);
    };
    return typeof deliver === 'function';
  })()`);
  assert.equal(wrapped, true, 'the page has a channel to watch');
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

/** Calls a command in the page; gives its parsed reply and the texts the channel carried. */
async function invoke(name, args = {}) {
  return app.page.eval(`(async () => {
    window.__channelTexts = [];
    const reply = await __NATIVE__.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)});
    return { reply, texts: window.__channelTexts.slice() };
  })()`);
}

const SETTINGS_KEYS = [
  'sensitivity', 'cooldownMs', 'volume', 'enabled', 'detectionMode', 'soundMode', 'customSoundPath', 'bundle',
  'portRules', 'hideSupportPrompt',
];

test('get_settings gives the record with its keys in their declared order', STEP, async () => {
  const keys = await app.page.eval(`(async () => {
    const s = await __NATIVE__.core.invoke('get_settings');
    return { record: Object.keys(s), rules: s.portRules.map((r) => Object.keys(r)) };
  })()`);
  assert.deepEqual(keys.record, SETTINGS_KEYS);
  assert.equal(keys.rules.length, 5);
  for (const rule of keys.rules) assert.deepEqual(rule, ['kind', 'bundle', 'onConnect', 'onDisconnect']);
});

test('listings, capabilities and diagnostics keep the key order of their records', STEP, async () => {
  const keys = await app.page.eval(`(async () => {
    const invoke = __NATIVE__.core.invoke;
    const sounds = await invoke('get_pack_sounds', { mode: 'sexy' });
    const bundles = await invoke('list_bundles');
    const ports = await invoke('get_port_capabilities');
    const diagnostics = await invoke('get_runtime_diagnostics');
    return {
      sounds: sounds.map((s) => Object.keys(s)),
      bundles: bundles.map((b) => Object.keys(b)),
      portList: Object.keys(ports),
      ports: ports.ports.map((p) => Object.keys(p)),
      diagnostics: Object.keys(diagnostics),
      diagnosticPorts: diagnostics.ports.map((p) => Object.keys(p)),
    };
  })()`);
  assert.ok(keys.sounds.length > 0, 'the sexy pack lists its sounds');
  for (const entry of keys.sounds) assert.deepEqual(entry, ['name', 'isBundled', 'path']);
  assert.equal(keys.bundles.length, 7);
  for (const entry of keys.bundles) assert.deepEqual(entry, ['name', 'count']);
  assert.deepEqual(keys.portList, ['ports']);
  assert.equal(keys.ports.length, 5);
  for (const entry of [...keys.ports, ...keys.diagnosticPorts]) {
    assert.deepEqual(entry, ['kind', 'label', 'supported', 'connected']);
  }
  assert.deepEqual(keys.diagnostics, ['platform', 'portMonitorMode', 'accelerometerAvailable', 'ports']);
});

test('a volume of 0.00005 reaches the page written as the record writes it', STEP, async () => {
  const set = await invoke('set_volume', { value: 0.00005 });
  assert.equal(set.reply, null);
  const event = set.texts.find((t) => t.startsWith('{"sensitivity"'));
  assert.ok(event, `a settings-changed payload among ${JSON.stringify(set.texts)}`);
  assert.match(event, /,"volume":0\.00005,/);

  const read = await invoke('get_settings');
  assert.equal(read.reply.volume, 0.00005);
  const reply = read.texts.find((t) => t.startsWith('{"sensitivity"'));
  assert.ok(reply, `the reply among ${JSON.stringify(read.texts)}`);
  assert.match(reply, /,"volume":0\.00005,/);
  assert.equal(reply, event, 'the reply and the event carry the same text');
});

test('each command that sends an event is heard to send it before it replies', STEP, async () => {
  const current = await app.page.eval(`__NATIVE__.core.invoke('get_settings')`);
  const calls = [
    ['set_volume', { value: 0.5 }, 'settings-changed'],
    ['save_settings', { newSettings: current }, 'settings-changed'],
    ['toggle_enabled', {}, 'settings-changed'],
    ['toggle_enabled', {}, 'settings-changed'],
    ['set_sensitivity', { value: 0.1 }, 'settings-changed'],
    ['set_cooldown', { value: 500 }, 'settings-changed'],
    ['set_detection_mode', { mode: 'microphone' }, 'settings-changed'],
    ['set_sound_mode', { mode: 'halo' }, 'settings-changed'],
    ['reset_slap_count', {}, 'slap-count-changed'],
  ];
  const order = await app.page.eval(`(async () => {
    const seen = [];
    const stops = [];
    for (const name of ['settings-changed', 'slap-count-changed']) {
      stops.push(await __NATIVE__.event.listen(name, () => seen.push(name)));
    }
    const orders = [];
    for (const [command, args] of ${JSON.stringify(calls)}) {
      seen.length = 0;
      seen.push('call');
      await __NATIVE__.core.invoke(command, args);
      seen.push('reply');
      orders.push(seen.slice());
    }
    stops.forEach((stop) => stop());
    return orders;
  })()`);
  assert.deepEqual(
    order,
    calls.map(([, , event]) => ['call', event, 'reply']),
  );
});

test('arguments nested far too deep are refused by name, and the program answers on', STEP, async () => {
  const before = await app.page.eval(`__NATIVE__.core.invoke('get_settings')`);
  // Any script in the page can hand the channel such a text; JSON.stringify stands in for
  // writing to the channel directly, since the page's invoke sends whatever it returns.
  const answers = await app.page.eval(`(async () => {
    const deep = (n) => '['.repeat(n) + ']'.repeat(n);
    const texts = new Map();
    const stringify = JSON.stringify;
    JSON.stringify = function (value, ...rest) {
      return texts.has(value) ? texts.get(value) : stringify.call(this, value, ...rest);
    };
    const send = async (name, text) => {
      const marker = {};
      texts.set(marker, text);
      try {
        return { ok: true, value: await __NATIVE__.core.invoke(name, marker) };
      } catch (error) {
        return { ok: false, value: error };
      } finally {
        texts.delete(marker);
      }
    };
    try {
      return [
        await send('save_settings', '{"newSettings":' + deep(20000) + '}'),
        await send('event.emit', '{"event":"deep","payload":' + deep(100000) + '}'),
      ];
    } finally {
      JSON.stringify = stringify;
    }
  })()`);
  assert.deepEqual(answers, [
    { ok: false, value: 'command save_settings: invalid value for key newSettings: recursion limit exceeded' },
    { ok: false, value: 'argument payload of event.emit cannot be read: recursion limit exceeded' },
  ]);
  const after = await app.page.eval(`__NATIVE__.core.invoke('get_settings')`);
  assert.deepEqual(after, before, 'nothing the refused calls carried was stored');
});

/**
 * Page-side code that defines `send(name, text)`: calls a command with `text` as the very
 * arguments text on the channel (JSON.stringify stands in for writing to the channel directly)
 * and gives {ok, value}.
 */
const SEND_RAW = `
  const send = async (name, text) => {
    const marker = {};
    const stringify = JSON.stringify;
    JSON.stringify = function (value, ...rest) {
      return value === marker ? text : stringify.call(this, value, ...rest);
    };
    try {
      return { ok: true, value: await __NATIVE__.core.invoke(name, marker) };
    } catch (error) {
      return { ok: false, value: error };
    } finally {
      JSON.stringify = stringify;
    }
  };`;

test('a float argument is the float nearest to its digits, as the file reads them', STEP, async () => {
  // Each just above the midpoint between 0.3 and the next float up; a double of either is the
  // midpoint itself, which would round down to 0.3.
  const stored = await app.page.eval(`(async () => {
    ${SEND_RAW}
    const answers = [
      await send('set_volume', '{"value":0.300000026822090148925781250000001}'),
      await send('set_sensitivity', '{"value":0.30000002682209015}'),
    ];
    const s = await __NATIVE__.core.invoke('get_settings');
    return { answers, volume: s.volume, sensitivity: s.sensitivity };
  })()`);
  assert.deepEqual(stored, {
    answers: [{ ok: true, value: null }, { ok: true, value: null }],
    volume: 0.30000004,
    sensitivity: 0.30000004,
  });
});

test('a number beyond even a double is the infinity of its sign, in a value and in a record', STEP, async () => {
  const stored = await app.page.eval(`(async () => {
    ${SEND_RAW}
    const answers = [
      await send('set_volume', '{"value":1e400}'),
      await send('set_sensitivity', '{"value":-1e400}'),
    ];
    const single = await __NATIVE__.core.invoke('get_settings');
    // The page's own record with two numbers written as no page would write them: one beyond a
    // double, one just above the midpoint of 0.25 and the next float up.
    const text = JSON.stringify({ ...single, volume: 0.5, sensitivity: 0.2 })
      .replace('"volume":0.5', '"volume":-1e999999')
      .replace('"sensitivity":0.2', '"sensitivity":0.25000001490116119384765625000001');
    answers.push(await send('save_settings', '{"newSettings":' + text + '}'));
    const saved = await __NATIVE__.core.invoke('get_settings');
    return { answers, single: [single.volume, single.sensitivity], saved: [saved.volume, saved.sensitivity] };
  })()`);
  assert.deepEqual(stored, {
    answers: [{ ok: true, value: null }, { ok: true, value: null }, { ok: true, value: null }],
    single: [1, 0.01],
    saved: [0, 0.25000003],
  });
});

test('a command without arguments answers whatever arguments it is given', STEP, async () => {
  const names = [
    'get_settings', 'toggle_enabled', 'test_sound', 'list_bundles', 'get_slap_count', 'reset_slap_count',
    'get_detector_capabilities', 'get_port_capabilities', 'get_runtime_diagnostics',
  ];
  // Six of each, so that toggle_enabled ends where it began.
  const texts = ['{}', '5', '[1]', '"x"', 'true', 'null'];
  const refused = await app.page.eval(`(async () => {
    ${SEND_RAW}
    const refused = [];
    for (const name of ${JSON.stringify(names)}) {
      for (const text of ${JSON.stringify(texts)}) {
        const answer = await send(name, text);
        if (!answer.ok) refused.push([name, text, answer.value]);
      }
    }
    return refused;
  })()`);
  assert.deepEqual(refused, []);
  const other = await app.page.eval(`(async () => { ${SEND_RAW} return send('set_volume', '5'); })()`);
  assert.deepEqual(other, { ok: false, value: 'the arguments of set_volume must be a JSON object' });
});
