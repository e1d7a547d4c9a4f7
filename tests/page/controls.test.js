// The controls that send commands: detection, enable, reset, the sliders with their shared
// debounce, Test and Save. Timers run on Playwright's fake clock, so no check waits on wall time.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { invokes, moveSlider, pageSuite } = require('./harness');

const { withPage } = pageSuite({ fakeClock: true });

async function sentSince(handle, n) {
  return invokes(await handle.callsSince(n)).map((call) => [call.name, call.args]);
}

const SAVE_FIELDS = [
  'sensitivity',
  'cooldownMs',
  'volume',
  'enabled',
  'detectionMode',
  'soundMode',
  'customSoundPath',
  'bundle',
  'portRules',
  'hideSupportPrompt',
];

async function save(handle) {
  const before = await handle.count();
  await handle.page.click('#saveBtn');
  await handle.idle();
  const saves = invokes(await handle.callsSince(before)).filter((call) => call.name === 'save_settings');
  assert.equal(saves.length, 1);
  return saves[0].args.newSettings;
}

describe('detection', () => {
  test('without an accelerometer its button is marked, dimmed and ignored', async () => {
    await withPage({ accelerometerAvailable: false, settings: { detectionMode: 'accelerometer' } }, async (handle) => {
      let before = await handle.count();
      await handle.page.click('#btnAccel');
      await handle.idle();
      assert.deepEqual(await sentSince(handle, before), []);
      assert.equal((await save(handle)).detectionMode, 'accelerometer');

      before = await handle.count();
      await handle.page.click('#btnMic');
      await handle.idle();
      assert.deepEqual((await sentSince(handle, before))[0], ['set_detection_mode', { mode: 'microphone' }]);
      assert.deepEqual(await handle.classes('#btnMic'), ['toggle-btn', 'active']);
      assert.deepEqual(await handle.classes('#btnAccel'), ['toggle-btn']);
      assert.equal(await handle.page.evaluate(() => document.getElementById('btnAccel').style.cursor), 'not-allowed');
    });
  });

  test('with an accelerometer either button switches the mode', async () => {
    await withPage({ settings: { detectionMode: 'microphone' } }, async (handle) => {
      const before = await handle.count();
      await handle.page.click('#btnAccel');
      await handle.idle();
      assert.deepEqual((await sentSince(handle, before))[0], ['set_detection_mode', { mode: 'accelerometer' }]);
      assert.deepEqual(await handle.classes('#btnAccel'), ['toggle-btn', 'active']);
    });
  });
});

describe('enable and reset', () => {
  test('the enable button changes its look when toggle_enabled answers', async () => {
    await withPage({ emitOnChange: false, hold: ['toggle_enabled'] }, async (handle) => {
      const before = await handle.count();
      await handle.page.click('#enableBtn');
      assert.deepEqual(
        (await handle.callsSince(before)).map((call) => [call.name, call.argc]),
        [['toggle_enabled', 1]],
      );
      assert.equal(await handle.text('#enableBtn'), '▶ Enable Detection');
      await handle.native(() => window.__native.release('toggle_enabled'));
      await handle.idle();
      assert.equal(await handle.text('#enableBtn'), '⏸ Disable Detection');
      assert.equal(await handle.text('.detection-indicator > span:last-child'), 'Active');
      assert.deepEqual(await handle.classes('.indicator-dot'), ['indicator-dot', 'active']);
    });
  });

  test('a rejected toggle keeps the old look but the flipped flag', async () => {
    await withPage({ failures: { toggle_enabled: 'no sounds' } }, async (handle) => {
      await handle.page.click('#enableBtn');
      await handle.idle();
      assert.equal(await handle.text('#enableBtn'), '▶ Enable Detection');
      assert.equal((await save(handle)).enabled, true);
    });
  });

  test('reset asks for the count again', async () => {
    await withPage({ slapCount: 41 }, async (handle) => {
      assert.equal(await handle.text('#slapCountValue'), '41');
      const before = await handle.count();
      await handle.page.click('#resetSlapCountBtn');
      await handle.idle();
      assert.deepEqual(await sentSince(handle, before), [
        ['reset_slap_count', undefined],
        ['get_slap_count', undefined],
      ]);
      assert.equal(await handle.text('#slapCountValue'), '0');
    });
  });

  test('a rejected reset is written to the console', async () => {
    await withPage({ slapCount: 41, failures: { reset_slap_count: 'count file locked' } }, async (handle) => {
      const before = await handle.count();
      await handle.page.click('#resetSlapCountBtn');
      await handle.idle();
      assert.deepEqual(await sentSince(handle, before), [['reset_slap_count', undefined]]);
      assert.ok(handle.consoleErrors.includes('Failed to reset slap count: count file locked'));
      assert.equal(await handle.text('#slapCountValue'), '41');
    });
  });
});

describe('sliders', () => {
  const moves = [
    { slider: '#sensitivitySlider', label: '#sensitivityValue', to: 50, shown: '50%', command: 'set_sensitivity', value: 0.255 },
    { slider: '#sensitivitySlider', label: '#sensitivityValue', to: 100, shown: '100%', command: 'set_sensitivity', value: 0.01 },
    { slider: '#volumeSlider', label: '#volumeValue', to: 33, shown: '33%', command: 'set_volume', value: 0.33 },
    { slider: '#volumeSlider', label: '#volumeValue', to: 0, shown: '0%', command: 'set_volume', value: 0 },
    { slider: '#cooldownSlider', label: '#cooldownValue', to: 1250, shown: '1250ms', command: 'set_cooldown', value: 1250 },
  ];
  for (const m of moves) {
    test(`${m.slider} to ${m.to}: label at once, ${m.command} after 300 ms of rest`, async () => {
      await withPage({}, async (handle) => {
        const before = await handle.count();
        await moveSlider(handle.page, m.slider, m.to);
        assert.equal(await handle.text(m.label), m.shown);
        await handle.page.clock.runFor(299);
        assert.deepEqual(await sentSince(handle, before), []);
        await handle.page.clock.runFor(1);
        const sent = await sentSince(handle, before);
        assert.equal(sent[0][0], m.command);
        assert.ok(Math.abs(sent[0][1].value - m.value) < 1e-12, `${m.command} ${sent[0][1].value}`);
        // The reload that the command brings leaves the slider where it was put.
        await handle.idle();
        assert.ok((await handle.names(before)).includes('get_settings'));
        assert.equal(await handle.value(m.slider), String(m.to));
        assert.equal(await handle.text(m.label), m.shown);
      });
    });
  }

  test('a second slider within 300 ms cancels the first one; the reload restores it', async () => {
    await withPage({}, async (handle) => {
      const before = await handle.count();
      await handle.page.focus('#sensitivitySlider');
      await handle.page.keyboard.press('ArrowLeft');
      assert.equal(await handle.text('#sensitivityValue'), '86%');
      await handle.page.clock.runFor(200);
      await handle.page.focus('#volumeSlider');
      await handle.page.keyboard.press('ArrowLeft');
      assert.equal(await handle.text('#volumeValue'), '79%');
      await handle.page.clock.runFor(300);
      await handle.idle();
      const sent = await sentSince(handle, before);
      assert.deepEqual(sent.filter(([name]) => name.startsWith('set_')), [['set_volume', { value: 0.79 }]]);
      assert.equal(await handle.value('#sensitivitySlider'), '87');
      assert.equal(await handle.text('#sensitivityValue'), '87%');
      assert.equal(await handle.value('#volumeSlider'), '79');
    });
  });

  test('a slider moved several times sends once, with its last position', async () => {
    await withPage({}, async (handle) => {
      const before = await handle.count();
      for (const position of [700, 900, 1100]) {
        await moveSlider(handle.page, '#cooldownSlider', position);
        await handle.page.clock.runFor(250);
      }
      await handle.page.clock.runFor(50);
      await handle.idle();
      const sent = (await sentSince(handle, before)).filter(([name]) => name.startsWith('set_'));
      assert.deepEqual(sent, [['set_cooldown', { value: 1100 }]]);
    });
  });
});

describe('test sound', () => {
  test('sends test_sound and rings the button for 300 ms', async () => {
    await withPage({}, async (handle) => {
      const before = await handle.count();
      await handle.page.click('#testBtn');
      assert.deepEqual(
        (await handle.callsSince(before)).map((call) => [call.name, call.argc]),
        [['test_sound', 1]],
      );
      assert.ok((await handle.classes('#testBtn')).includes('testing'));
      await handle.page.clock.runFor(299);
      assert.ok((await handle.classes('#testBtn')).includes('testing'));
      await handle.page.clock.runFor(1);
      assert.deepEqual(await handle.classes('#testBtn'), ['btn', 'btn-secondary']);
    });
  });
});

describe('save', () => {
  test('before any load succeeded: the record is built from the page alone', async () => {
    await withPage({ failures: { get_settings: 'not ready' } }, async (handle) => {
      const record = await save(handle);
      assert.deepEqual(Object.keys(record), SAVE_FIELDS);
      assert.ok(Math.abs(record.sensitivity - 0.0737) < 1e-12);
      assert.deepEqual(
        { ...record, sensitivity: 0 },
        {
          sensitivity: 0,
          cooldownMs: 300,
          volume: 0.8,
          enabled: false,
          detectionMode: 'microphone',
          soundMode: 'sexy',
          customSoundPath: null,
          bundle: 'default',
          portRules: [],
          hideSupportPrompt: false,
        },
      );
      // "save_settings" went through but the "get_settings" after it did not.
      assert.equal(await handle.text('#saveBtn'), 'Save failed');
      assert.ok(handle.consoleErrors.includes('save_settings: not ready'));
    });
  });

  test('after a load: the fields the page does not edit pass through', async () => {
    const portRules = [
      { kind: 'charging', bundle: 'halo', onConnect: true, onDisconnect: false },
      { kind: 'ethernet', bundle: '', onConnect: false, onDisconnect: true },
    ];
    const settings = {
      sensitivity: 0.2,
      cooldownMs: 1200,
      volume: 0.35,
      enabled: true,
      detectionMode: 'microphone',
      soundMode: { custom: '/home/me/knocks' },
      customSoundPath: '/home/me/knocks',
      bundle: 'retro',
      portRules,
      hideSupportPrompt: true,
    };
    await withPage({ settings }, async (handle) => {
      const record = await save(handle);
      assert.deepEqual(Object.keys(record), SAVE_FIELDS);
      assert.ok(Math.abs(record.sensitivity - (0.01 + (1 - 61 / 100) * 0.49)) < 1e-12, String(record.sensitivity));
      assert.deepEqual(
        { ...record, sensitivity: 0 },
        {
          sensitivity: 0,
          cooldownMs: 1200,
          volume: 0.35,
          enabled: true,
          detectionMode: 'microphone',
          soundMode: { custom: '/home/me/knocks' },
          customSoundPath: '/home/me/knocks',
          bundle: 'retro',
          portRules,
          hideSupportPrompt: true,
        },
      );
    });
  });

  const passThrough = [
    { name: 'an empty bundle becomes "default"', settings: { bundle: '' }, field: 'bundle', sent: 'default' },
    { name: 'no port rules become an empty list', remove: ['portRules'], field: 'portRules', sent: [] },
    { name: 'custom mode with an empty folder', settings: { soundMode: { custom: '' } }, field: 'soundMode', sent: { custom: '' } },
    { name: 'custom mode with an empty folder has no path', settings: { soundMode: { custom: '' } }, field: 'customSoundPath', sent: null },
    { name: 'other modes clear the custom folder', settings: { soundMode: 'pain', customSoundPath: '/old' }, field: 'customSoundPath', sent: null },
  ];
  for (const c of passThrough) {
    test(c.name, async () => {
      await withPage({ settings: c.settings, removeSettingsKeys: c.remove }, async (handle) => {
        assert.deepEqual((await save(handle))[c.field], c.sent);
      });
    });
  }

  test('"Saved ✓" for 1.5 s; an earlier timer is not cancelled by a later click', async () => {
    await withPage({}, async (handle) => {
      const before = await handle.count();
      await handle.page.click('#saveBtn');
      await handle.idle();
      assert.equal(await handle.text('#saveBtn'), 'Saved ✓');
      assert.ok((await handle.classes('#saveBtn')).includes('saved'));
      // Its own "get_settings", and the reload's, which "settings-changed" brings.
      const names = (await handle.names(before));
      assert.equal(names[0], 'save_settings');
      assert.equal(names.filter((name) => name === 'get_settings').length, 2);
      await handle.page.clock.runFor(1499);
      assert.equal(await handle.text('#saveBtn'), 'Saved ✓');
      await handle.page.clock.runFor(1);
      assert.equal(await handle.text('#saveBtn'), 'Save');
      assert.deepEqual(await handle.classes('#saveBtn'), ['btn', 'btn-primary']);

      await handle.page.click('#saveBtn');
      await handle.idle();
      await handle.page.clock.runFor(1000);
      await handle.page.click('#saveBtn');
      await handle.idle();
      assert.equal(await handle.text('#saveBtn'), 'Saved ✓');
      await handle.page.clock.runFor(500);
      assert.equal(await handle.text('#saveBtn'), 'Save');
      assert.deepEqual(await handle.classes('#saveBtn'), ['btn', 'btn-primary']);
    });
  });

  test('"Save failed" for 2.5 s and the error on the console', async () => {
    await withPage({ failures: { save_settings: 'settings file is read-only' } }, async (handle) => {
      const before = await handle.count();
      await handle.page.click('#saveBtn');
      await handle.idle();
      assert.deepEqual((await handle.names(before)), ['save_settings']);
      assert.equal(await handle.text('#saveBtn'), 'Save failed');
      assert.ok(!(await handle.classes('#saveBtn')).includes('saved'));
      assert.ok(handle.consoleErrors.includes('save_settings: settings file is read-only'));
      await handle.page.clock.runFor(2499);
      assert.equal(await handle.text('#saveBtn'), 'Save failed');
      await handle.page.clock.runFor(1);
      assert.equal(await handle.text('#saveBtn'), 'Save');
    });
  });
});
