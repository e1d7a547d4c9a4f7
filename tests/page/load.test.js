// Loading the settings record into the controls: the start order, the value mappings, failed
// loads, and reloads on changes made elsewhere.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { defaultSettings, invokes, pageSuite } = require('./harness');

const { withPage } = pageSuite();

async function sliders(page) {
  return page.evaluate(() => ({
    sensitivity: [document.getElementById('sensitivityValue').textContent, document.getElementById('sensitivitySlider').value],
    volume: [document.getElementById('volumeValue').textContent, document.getElementById('volumeSlider').value],
    cooldown: [document.getElementById('cooldownValue').textContent, document.getElementById('cooldownSlider').value],
  }));
}

async function lastSaved(handle) {
  await handle.page.click('#saveBtn');
  await handle.idle();
  const saves = invokes(await handle.calls()).filter((call) => call.name === 'save_settings');
  return saves[saves.length - 1].args.newSettings;
}

describe('start', () => {
  test('listeners first, then the commands of the first load in order', async () => {
    await withPage({}, async (handle) => {
      const calls = await handle.calls();
      assert.deepEqual(
        calls.map((call) => [call.via, call.name, call.args, call.argc]),
        [
          ['event.listen', 'settings-changed', undefined, 2],
          ['event.listen', 'slap-count-changed', undefined, 2],
          ['core.invoke', 'get_settings', undefined, 1],
          ['core.invoke', 'get_detector_capabilities', undefined, 1],
          ['core.invoke', 'get_pack_sounds', { mode: 'sexy' }, 2],
          ['core.invoke', 'get_pack_sounds', { mode: 'sexy' }, 2],
          ['core.invoke', 'get_slap_count', undefined, 1],
        ],
      );
      assert.deepEqual(handle.pageErrors, []);
    });
  });

  test('without the dialog member the script stops on its first lines', async () => {
    await withPage({ withDialog: false }, async (handle) => {
      assert.deepEqual(await handle.calls(), []);
      assert.equal((await handle.text('#soundsList')).trim(), 'Loading sounds...');
      await handle.page.click('#testBtn');
      assert.deepEqual(await handle.calls(), []);
      assert.equal(handle.pageErrors.length, 1);
    });
  });

  test('without the event member the page loads but follows no change', async () => {
    await withPage({ withEvent: false }, async (handle) => {
      assert.deepEqual(await handle.names(), [
        'get_settings',
        'get_detector_capabilities',
        'get_pack_sounds',
        'get_pack_sounds',
        'get_slap_count',
      ]);
      const before = await handle.count();
      await handle.page.click('#btnMic');
      await handle.idle();
      assert.deepEqual(
        (await handle.callsSince(before)).map((call) => call.name),
        ['set_detection_mode'],
      );
    });
  });
});

describe('value mappings', () => {
  const cases = [
    {
      name: 'defaults',
      settings: {},
      shown: { sensitivity: ['87%', '87'], volume: ['80%', '80'], cooldown: ['750ms', '750'] },
      saved: { sensitivity: 0.0737, volume: 0.8, cooldownMs: 750 },
    },
    {
      name: 'threshold 0.5 is 0 % with the slider at its lowest',
      settings: { sensitivity: 0.5 },
      shown: { sensitivity: ['0%', '1'], volume: ['80%', '80'], cooldown: ['750ms', '750'] },
      saved: { sensitivity: 0.4951, volume: 0.8, cooldownMs: 750 },
    },
    {
      name: 'thresholds beyond the range are clamped before the mapping',
      settings: { sensitivity: 0.001, volume: 0.333, cooldownMs: 100 },
      shown: { sensitivity: ['100%', '100'], volume: ['33%', '33'], cooldown: ['100ms', '100'] },
      saved: { sensitivity: 0.01, volume: 0.33, cooldownMs: 100 },
    },
    {
      name: 'a stored volume of 0 stays 0',
      settings: { volume: 0 },
      shown: { sensitivity: ['87%', '87'], volume: ['0%', '0'], cooldown: ['750ms', '750'] },
      saved: { sensitivity: 0.0737, volume: 0, cooldownMs: 750 },
    },
    {
      name: 'a cooldown above the slider shows its own value',
      settings: { cooldownMs: 5000 },
      shown: { sensitivity: ['87%', '87'], volume: ['80%', '80'], cooldown: ['5000ms', '2000'] },
      saved: { sensitivity: 0.0737, volume: 0.8, cooldownMs: 2000 },
    },
    {
      name: 'fields missing from the record',
      remove: ['sensitivity', 'volume', 'cooldownMs'],
      shown: { sensitivity: ['87%', '87'], volume: ['80%', '80'], cooldown: ['2000ms', '2000'] },
      saved: { sensitivity: 0.0737, volume: 0.8, cooldownMs: 2000 },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ settings: c.settings, removeSettingsKeys: c.remove }, async (handle) => {
        assert.deepEqual(await sliders(handle.page), c.shown);
        const saved = await lastSaved(handle);
        assert.ok(Math.abs(saved.sensitivity - c.saved.sensitivity) < 1e-12, `sensitivity ${saved.sensitivity}`);
        assert.equal(saved.volume, c.saved.volume);
        assert.equal(saved.cooldownMs, c.saved.cooldownMs);
      });
    });
  }

  test('every slider position survives the single-precision round trip', async () => {
    await withPage({}, async (handle) => {
      const drift = await handle.page.evaluate(() => {
        const moved = [];
        for (let pct = 1; pct <= 100; pct += 1) {
          const back = pctFromThreshold(Math.fround(thresholdFromPct(pct)));
          if (back !== pct) moved.push(['sensitivity', pct, back]);
        }
        for (let pct = 0; pct <= 100; pct += 1) {
          const back = Math.round(Math.fround(pct / 100) * 100);
          if (back !== pct) moved.push(['volume', pct, back]);
        }
        return moved;
      });
      assert.deepEqual(drift, []);
    });
  });

  const modes = [
    { soundMode: 'sexy', active: 'sexy', title: 'Sounds (Sexy)' },
    { soundMode: 'halo', active: 'halo', title: 'Sounds (Halo)' },
    { soundMode: 'comboHit', active: 'comboHit', title: 'Sounds (ComboHit)' },
    { soundMode: 'evilLaugh', active: 'evilLaugh', title: 'Sounds (EvilLaugh)' },
    { soundMode: 'shuffle', active: 'shuffle', title: 'Sounds (Shuffle)', addHidden: true },
    { soundMode: { custom: '/music/knocks' }, active: 'custom', title: 'Sounds (Custom)', folder: '/music/knocks' },
    {
      soundMode: { custom: '' },
      customSoundPath: '/elsewhere',
      active: 'custom',
      title: 'Sounds (Custom)',
      folder: '/elsewhere',
    },
    { soundMode: 'custom', active: 'sexy', title: 'Sounds (Sexy)' },
    { soundMode: 7, active: 'sexy', title: 'Sounds (Sexy)' },
    { soundMode: { other: 1 }, active: 'sexy', title: 'Sounds (Sexy)' },
  ];
  for (const m of modes) {
    test(`sound mode ${JSON.stringify(m.soundMode)}`, async () => {
      const settings = { soundMode: m.soundMode, customSoundPath: m.customSoundPath ?? null };
      await withPage({ settings }, async (handle) => {
        const shown = await handle.page.evaluate(() => ({
          active: [...document.querySelectorAll('.sound-btn.active')].map((b) => b.dataset.mode),
          title: document.getElementById('soundsTitle').textContent,
          customRow: document.getElementById('customPathInput').classList.contains('visible'),
          folder: document.getElementById('customPath').value,
          addShown: getComputedStyle(document.getElementById('addSoundsBtn')).display !== 'none',
        }));
        assert.deepEqual(shown, {
          active: [m.active],
          title: m.title,
          customRow: m.active === 'custom',
          folder: m.folder ?? '',
          addShown: !m.addHidden,
        });
        const listed = invokes(await handle.calls()).filter((call) => call.name === 'get_pack_sounds');
        assert.deepEqual(listed.map((call) => call.args.mode), [m.active, m.active]);
      });
    });
  }

  const detection = [
    { stored: 'accelerometer', available: true, marked: ['btnAccel'], look: ['1', 'pointer'] },
    { stored: 'microphone', available: true, marked: ['btnMic'], look: ['1', 'pointer'] },
    { stored: 'accelerometer', available: false, marked: ['btnAccel'], look: ['0.4', 'not-allowed'] },
    { stored: undefined, available: false, marked: ['btnMic'], look: ['0.4', 'not-allowed'] },
  ];
  for (const d of detection) {
    test(`detection ${d.stored}, accelerometer ${d.available ? 'present' : 'absent'}`, async () => {
      const options = { settings: { detectionMode: d.stored }, accelerometerAvailable: d.available };
      if (d.stored === undefined) options.removeSettingsKeys = ['detectionMode'];
      await withPage(options, async (handle) => {
        const shown = await handle.page.evaluate(() => ({
          marked: [...document.querySelectorAll('.toggle-btn.active')].map((b) => b.id),
          look: [document.getElementById('btnAccel').style.opacity, document.getElementById('btnAccel').style.cursor],
        }));
        assert.deepEqual(shown, { marked: d.marked, look: d.look });
      });
    });
  }

  test('enabled and paused looks', async () => {
    for (const enabled of [true, false]) {
      await withPage({ settings: { enabled } }, async (handle) => {
        const shown = await handle.page.evaluate(async () => {
          const button = document.getElementById('enableBtn');
          // The button eases into its new colours; read them once it has arrived.
          await Promise.all(button.getAnimations().map((animation) => animation.finished));
          return {
            dot: document.querySelector('.indicator-dot').classList.contains('active'),
            word: document.querySelector('.detection-indicator').lastElementChild.textContent,
            text: button.textContent,
            background: getComputedStyle(button).backgroundColor,
            border: getComputedStyle(button).borderTopColor,
          };
        });
        assert.deepEqual(
          shown,
          enabled
            ? {
                dot: true,
                word: 'Active',
                text: '⏸ Disable Detection',
                background: 'rgba(255, 60, 60, 0.2)',
                border: 'rgb(232, 93, 4)',
              }
            : { dot: false, word: 'Paused', text: '▶ Enable Detection', background: 'rgb(22, 22, 29)', border: 'rgb(39, 39, 58)' },
        );
      });
    }
  });

  test('the count is written with the digit grouping of the locale', async () => {
    await withPage({ slapCount: 12345 }, async (handle) => {
      assert.equal(await handle.text('#slapCountValue'), '12,345');
    });
  });
});

describe('failed loads', () => {
  for (const failing of ['get_settings', 'get_detector_capabilities']) {
    test(`${failing} rejected: nothing changes until a later load succeeds`, async () => {
      await withPage(
        { failures: { [failing]: 'no state' }, settings: { sensitivity: 0.5, enabled: true, soundMode: 'halo' } },
        async (handle) => {
          assert.deepEqual(await handle.names(), ['get_settings', 'get_detector_capabilities']);
          assert.deepEqual(handle.consoleErrors.filter((t) => t.startsWith('Failed to load settings:')), [
            'Failed to load settings: no state',
          ]);
          const initial = await handle.page.evaluate(() => ({
            sensitivity: document.getElementById('sensitivityValue').textContent,
            volume: document.getElementById('volumeValue').textContent,
            cooldown: document.getElementById('cooldownValue').textContent,
            count: document.getElementById('slapCountValue').textContent,
            list: document.getElementById('soundsList').textContent.trim(),
            title: document.getElementById('soundsTitle').textContent,
            marked: [...document.querySelectorAll('.sound-btn.active')].map((b) => b.dataset.mode),
            word: document.querySelector('.detection-indicator').lastElementChild.textContent,
            enable: document.getElementById('enableBtn').textContent,
          }));
          assert.deepEqual(initial, {
            sensitivity: '87%',
            volume: '80%',
            cooldown: '300ms',
            count: '0',
            list: 'Loading sounds...',
            title: 'Sounds (Sexy)',
            marked: ['sexy'],
            word: 'Paused',
            enable: '▶ Enable Detection',
          });

          await handle.native((name) => {
            delete window.__native.failures[name];
            window.__native.emit('settings-changed', window.__native.settings);
          }, failing);
          await handle.idle();
          assert.equal(await handle.text('#sensitivityValue'), '0%');
          assert.equal(await handle.text('#soundsTitle'), 'Sounds (Halo)');
          assert.equal(await handle.text('#enableBtn'), '⏸ Disable Detection');
        },
      );
    });
  }

  test('a failed count read leaves the count and the rest loads', async () => {
    await withPage({ failures: { get_slap_count: 'count gone' }, settings: { volume: 0.25 } }, async (handle) => {
      assert.equal(await handle.text('#slapCountValue'), '0');
      assert.equal(await handle.text('#volumeValue'), '25%');
      assert.ok(handle.consoleErrors.includes('Failed to read slap count: count gone'), handle.consoleErrors.join('\n'));
      assert.ok(!handle.consoleErrors.some((t) => t.startsWith('Failed to load settings:')));
    });
  });
});

describe('changes made elsewhere', () => {
  test('settings-changed reloads every control from get_settings and clears the selection', async () => {
    await withPage({}, async (handle) => {
      await handle.page.click('.sound-item >> nth=1');
      await handle.idle();
      assert.equal(await handle.page.locator('.sound-item.selected').count(), 1);

      const before = await handle.count();
      // As the tray does: change the record, then announce it with a payload the page ignores.
      await handle.native(() => {
        Object.assign(window.__native.settings, { enabled: true, soundMode: 'halo', volume: 0.5 });
        window.__native.capabilities.accelerometerAvailable = false;
        window.__native.emit('settings-changed', { ignored: true });
      });
      await handle.idle();
      assert.deepEqual(
        (await handle.callsSince(before)).map((call) => [call.name, call.args]),
        [
          ['get_settings', undefined],
          ['get_detector_capabilities', undefined],
          ['get_pack_sounds', { mode: 'halo' }],
          ['get_pack_sounds', { mode: 'halo' }],
          ['get_slap_count', undefined],
        ],
      );
      assert.equal(await handle.text('#enableBtn'), '⏸ Disable Detection');
      assert.equal(await handle.text('.detection-indicator > span:last-child'), 'Active');
      assert.deepEqual(await handle.page.evaluate(() => [...document.querySelectorAll('.sound-btn.active')].map((b) => b.dataset.mode)), ['halo']);
      assert.equal(await handle.text('#volumeValue'), '50%');
      assert.equal(await handle.page.locator('.sound-item.selected').count(), 0);
      assert.equal(await handle.page.evaluate(() => document.getElementById('btnAccel').style.opacity), '0.4');
    });
  });

  test('slap-count-changed updates only the count', async () => {
    await withPage({}, async (handle) => {
      const before = await handle.count();
      await handle.native(() => window.__native.emit('slap-count-changed', 1234567));
      await handle.idle();
      assert.equal(await handle.text('#slapCountValue'), '1,234,567');
      assert.deepEqual(await handle.callsSince(before), []);
    });
  });

  test('a load that overtakes another ends with the later answer', async () => {
    await withPage({ settings: defaultSettings() }, async (handle) => {
      await handle.native(() => {
        window.__native.holdNames.add('get_detector_capabilities');
        window.__native.emit('settings-changed', null);
      });
      await handle.waitFor(() => (window.__native.held.get_detector_capabilities || []).length === 1);
      await handle.native(() => {
        window.__native.holdNames.delete('get_detector_capabilities');
        window.__native.settings.volume = 0.1;
        window.__native.emit('settings-changed', null);
      });
      await handle.idle();
      assert.equal(await handle.text('#volumeValue'), '10%');
      // The first load answers last with the record it read before the change.
      await handle.native(() => window.__native.release('get_detector_capabilities'));
      await handle.idle();
      assert.equal(await handle.text('#volumeValue'), '80%');
    });
  });
});
