// The sound list and the sound modes: rows, select and deselect, remove, listings that are
// empty or fail, mode clicks, and the two pickers.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { invokes, pageSuite } = require('./harness');

const { withPage } = pageSuite();

// A click, then everything the page sent because of it until it went quiet.
async function clickAndCollect(handle, selector) {
  const before = await handle.count();
  await handle.page.click(selector);
  await handle.idle();
  return handle.callsSince(before);
}

function rowsOf(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#soundsList .sound-item')].map((row) => ({
      name: row.getAttribute('data-name'),
      text: row.querySelector('.sound-name').firstChild.textContent,
      badge: row.querySelector('.badge') ? row.querySelector('.badge').innerText : null,
      remove: row.querySelector('.sound-remove')
        ? [row.querySelector('.sound-remove').title, row.querySelector('.sound-remove').textContent]
        : null,
      selected: row.classList.contains('selected'),
    })),
  );
}

const TRICKY = `Tom & Jerry's <b>boom</b> &amp; "q" <img src=x onerror="window.pwned=1">.mp3`;
const user = (name) => ({ name, isBundled: false, path: `/home/me/.config/com.thudwick.desktop/sounds/sexy/${name}` });

function packWithUserSounds() {
  return {
    sexy: [
      { name: 'sexy_01.mp3', isBundled: true, path: 'builtin://sexy/1' },
      user('door.wav'),
      user(TRICKY),
      user('gong.ogg'),
    ],
  };
}

describe('rows', () => {
  test('built-in rows carry the label, user rows a remove button, in the order received', async () => {
    await withPage({ packs: packWithUserSounds() }, async (handle) => {
      assert.deepEqual(await rowsOf(handle.page), [
        { name: 'sexy_01.mp3', text: 'sexy_01.mp3', badge: 'BUNDLED', remove: null, selected: false },
        { name: 'door.wav', text: 'door.wav', badge: null, remove: ['Remove', '×'], selected: false },
        { name: TRICKY, text: TRICKY, badge: null, remove: ['Remove', '×'], selected: false },
        { name: 'gong.ogg', text: 'gong.ogg', badge: null, remove: ['Remove', '×'], selected: false },
      ]);
    });
  });

  test('a name with markup is shown as text and sent back exactly', async () => {
    await withPage({ packs: packWithUserSounds() }, async (handle) => {
      const row = handle.page.locator('.sound-item >> nth=2');
      assert.equal(await row.locator('.sound-name').innerText(), TRICKY);
      assert.equal(await handle.page.locator('#soundsList b, #soundsList img').count(), 0);
      assert.equal(await handle.page.evaluate(() => window.pwned), undefined);

      const selected = await clickAndCollect(handle, '.sound-item >> nth=2');
      assert.deepEqual(invokes(selected).map((call) => [call.name, call.args]), [['select_sound', { name: TRICKY }]]);

      const removed = await clickAndCollect(handle, '.sound-item >> nth=2 >> .sound-remove');
      assert.deepEqual(
        invokes(removed).map((call) => [call.name, call.args]),
        [
          ['remove_user_sound', { mode: 'sexy', fileName: TRICKY }],
          ['select_sound', { name: null }],
          ['get_pack_sounds', { mode: 'sexy' }],
        ],
      );
      assert.deepEqual((await rowsOf(handle.page)).map((r) => r.name), ['sexy_01.mp3', 'door.wav', 'gong.ogg']);
    });
  });

  test('select, move the selection, deselect', async () => {
    await withPage({ packs: packWithUserSounds() }, async (handle) => {
      const steps = [
        { click: 0, sent: 'sexy_01.mp3', selected: ['sexy_01.mp3'] },
        { click: 3, sent: 'gong.ogg', selected: ['gong.ogg'] },
        { click: 3, sent: null, selected: [] },
      ];
      for (const step of steps) {
        const sent = invokes(await clickAndCollect(handle, `.sound-item >> nth=${step.click}`));
        assert.deepEqual(sent.map((call) => [call.name, call.args]), [['select_sound', { name: step.sent }]]);
        const rows = await rowsOf(handle.page);
        assert.deepEqual(rows.filter((r) => r.selected).map((r) => r.name), step.selected);
      }
    });
  });

  test('removing a sound that is not selected keeps the selection on the native side', async () => {
    await withPage({ packs: packWithUserSounds() }, async (handle) => {
      await clickAndCollect(handle, '.sound-item >> nth=1');
      const sent = invokes(await clickAndCollect(handle, '.sound-item >> nth=3 >> .sound-remove'));
      assert.deepEqual(sent.map((call) => [call.name, call.args]), [
        ['remove_user_sound', { mode: 'sexy', fileName: 'gong.ogg' }],
        ['get_pack_sounds', { mode: 'sexy' }],
      ]);
      assert.deepEqual((await rowsOf(handle.page)).filter((r) => r.selected).map((r) => r.name), ['door.wav']);
    });
  });

  test('a rejected removal leaves the list without a reload', async () => {
    await withPage({ packs: packWithUserSounds(), failures: { remove_user_sound: 'Permission denied' } }, async (handle) => {
      const sent = invokes(await clickAndCollect(handle, '.sound-item >> nth=1 >> .sound-remove'));
      assert.deepEqual(sent.map((call) => call.name), ['remove_user_sound']);
      assert.equal((await rowsOf(handle.page)).length, 4);
    });
  });

  const listings = [
    { name: 'empty', packs: { sexy: [] }, shown: 'No sounds in this pack' },
    { name: 'rejected', failures: { get_pack_sounds: 'Failed to read folder' }, shown: 'Failed to load sounds' },
  ];
  for (const l of listings) {
    test(`${l.name} listing`, async () => {
      await withPage({ packs: l.packs, failures: l.failures }, async (handle) => {
        const blocks = await handle.page.evaluate(() =>
          [...document.getElementById('soundsList').children].map((el) => [el.className, el.textContent]),
        );
        assert.deepEqual(blocks, [['empty-state', l.shown]]);
      });
    });
  }

  test('a listing that is not a list fails like a rejected one', async () => {
    await withPage({}, async (handle) => {
      await handle.native(() => {
        window.__native.packs.halo = null;
      });
      await clickAndCollect(handle, '.sound-btn[data-mode="halo"]');
      assert.equal((await handle.text('#soundsList')).trim(), 'Failed to load sounds');
    });
  });
});

describe('sound modes', () => {
  test('a mode click lists first, then sets the mode, and clears the selection', async () => {
    await withPage({}, async (handle) => {
      await clickAndCollect(handle, '.sound-item >> nth=0');
      assert.equal((await rowsOf(handle.page)).filter((r) => r.selected).length, 1);

      const calls = invokes(await clickAndCollect(handle, '.sound-btn[data-mode="halo"]'));
      assert.deepEqual(calls.slice(0, 2).map((call) => [call.name, call.args]), [
        ['get_pack_sounds', { mode: 'halo' }],
        ['set_sound_mode', { mode: 'halo', customPath: null }],
      ]);
      assert.equal(await handle.text('#soundsTitle'), 'Sounds (Halo)');
      assert.deepEqual((await rowsOf(handle.page)).map((r) => [r.name, r.selected]), [
        ['halo_01.mp3', false],
        ['halo_02.mp3', false],
      ]);
    });
  });

  test('shuffle hides Add Sounds and still offers removal of user sounds', async () => {
    const packs = { shuffle: [{ name: 'halo_01.mp3', isBundled: true, path: 'x' }, user('mine.flac')] };
    await withPage({ packs }, async (handle) => {
      await clickAndCollect(handle, '.sound-btn[data-mode="shuffle"]');
      assert.equal(await handle.text('#soundsTitle'), 'Sounds (Shuffle)');
      assert.equal(await handle.page.locator('#addSoundsBtn').isVisible(), false);
      assert.deepEqual((await rowsOf(handle.page)).map((r) => r.remove !== null), [false, true]);
      await clickAndCollect(handle, '.sound-btn[data-mode="fart"]');
      assert.equal(await handle.page.locator('#addSoundsBtn').isVisible(), true);
    });
  });

  test('Custom with an empty folder field sends no path', async () => {
    await withPage({}, async (handle) => {
      const calls = invokes(await clickAndCollect(handle, '.sound-btn[data-mode="custom"]'));
      assert.deepEqual(calls[1].args, { mode: 'custom', customPath: null });
      assert.equal(await handle.page.locator('#customPathInput').isVisible(), true);
    });
  });

  test('Browse: cancelled, one path, a list; the folder is sent again after a mode change', async () => {
    await withPage({ settings: { soundMode: { custom: '' } }, pickerResults: [null, '/music/one', ['/music/a', '/music/b']] }, async (handle) => {
      assert.deepEqual(invokes(await clickAndCollect(handle, '#browseBtn')), []);
      assert.equal(await handle.value('#customPath'), '');

      const single = await clickAndCollect(handle, '#browseBtn');
      assert.deepEqual(single[0], { via: 'dialog.open', args: { directory: true }, argc: 1 });
      assert.deepEqual(invokes(single).slice(0, 2).map((call) => [call.name, call.args]), [
        ['set_sound_mode', { mode: 'custom', customPath: '/music/one' }],
        ['get_pack_sounds', { mode: 'custom' }],
      ]);
      assert.equal(await handle.value('#customPath'), '/music/one');

      const list = invokes(await clickAndCollect(handle, '#browseBtn'));
      assert.deepEqual(list[0].args, { mode: 'custom', customPath: '/music/a' });
      assert.equal(await handle.value('#customPath'), '/music/a');

      await clickAndCollect(handle, '.sound-btn[data-mode="pain"]');
      const back = invokes(await clickAndCollect(handle, '.sound-btn[data-mode="custom"]'));
      assert.deepEqual(back[1].args, { mode: 'custom', customPath: '/music/a' });
    });
  });

  test('a failing picker changes nothing', async () => {
    await withPage(
      { settings: { soundMode: { custom: '/kept' } }, pickerResults: [{ reject: 'no portal' }, { reject: 'no portal' }] },
      async (handle) => {
        assert.deepEqual(invokes(await clickAndCollect(handle, '#browseBtn')), []);
        assert.deepEqual(invokes(await clickAndCollect(handle, '#addSoundsBtn')), []);
        assert.equal(await handle.value('#customPath'), '/kept');
      },
    );
  });
});

describe('add sounds', () => {
  const FILTERS = { multiple: true, filters: [{ name: 'Audio', extensions: ['wav', 'mp3', 'ogg', 'flac'] }] };
  const cases = [
    { name: 'cancelled', picked: null, sent: null },
    { name: 'an empty list', picked: [], sent: null },
    { name: 'one path text', picked: '/tmp/knock.wav', sent: ['/tmp/knock.wav'] },
    { name: 'a list, in its order', picked: ['/tmp/b.mp3', '/tmp/a.ogg'], sent: ['/tmp/b.mp3', '/tmp/a.ogg'] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ settings: { soundMode: 'pain' }, pickerResults: [c.picked] }, async (handle) => {
        const calls = await clickAndCollect(handle, '#addSoundsBtn');
        assert.deepEqual(calls[0], { via: 'dialog.open', args: FILTERS, argc: 1 });
        const sent = invokes(calls).map((call) => [call.name, call.args]);
        if (c.sent === null) {
          assert.deepEqual(sent, []);
          return;
        }
        assert.deepEqual(sent, [
          ['add_sounds_to_pack', { mode: 'pain', filePaths: c.sent }],
          ['get_pack_sounds', { mode: 'pain' }],
        ]);
        const names = (await rowsOf(handle.page)).map((r) => r.name);
        assert.deepEqual(names, c.sent.map((p) => p.split('/').pop()));
      });
    });
  }

  test('a rejected copy leaves the list as it was', async () => {
    await withPage({ pickerResults: [['/tmp/x.wav']], failures: { add_sounds_to_pack: 'copy failed' } }, async (handle) => {
      const sent = invokes(await clickAndCollect(handle, '#addSoundsBtn')).map((call) => call.name);
      assert.deepEqual(sent, ['add_sounds_to_pack']);
      assert.equal((await rowsOf(handle.page)).length, 3);
    });
  });
});

describe('a long list', () => {
  const many = (prefix, n) => Array.from({ length: n }, (_, i) => user(`${prefix}-${String(i).padStart(3, '0')}.wav`));
  const names = (handle) =>
    handle.page.evaluate(() =>
      [...document.querySelectorAll('#soundsList .sound-item')].map((row) => [
        row.getAttribute('data-name'),
        row.querySelector('.sound-name').textContent,
        row.querySelector('.sound-remove')?.getAttribute('data-name') ?? null,
      ]),
    );

  test('a reload keeps rows it would list again, puts a changed listing on in one update, and rows carry no listeners', async () => {
    const sounds = many('clip', 300);
    await withPage({ packs: { sexy: [{ name: 'sexy_01.mp3', isBundled: true, path: null }, ...sounds] } }, async (handle) => {
      await handle.page.click('.sound-item >> nth=2');
      await handle.idle();
      await handle.native(() => {
        window.__updates = 0;
        new MutationObserver((records) => (window.__updates += records.length)).observe(
          document.getElementById('soundsList'),
          { childList: true },
        );
        document.querySelector('.sound-item').__kept = true;
      });
      const reload = async () => {
        const before = await handle.count();
        await handle.native(() => {
          window.__updates = 0;
          window.__native.emit('settings-changed', {});
        });
        await handle.idle();
        const sent = (await handle.names(before)).filter((name) => name === 'get_pack_sounds');
        assert.deepEqual(sent, ['get_pack_sounds', 'get_pack_sounds']);
        return handle.native(() => window.__updates);
      };

      // The same listing: the rows stay, and the reload still clears the highlight.
      assert.equal(await reload(), 0);
      assert.equal(await handle.native(() => document.querySelector('.sound-item').__kept), true);
      assert.equal(await handle.page.locator('.sound-item.selected').count(), 0);
      assert.equal((await names(handle)).length, 301);

      // A listing that differs replaces the rows at once.
      const more = [...sounds, user('zz-new.wav')];
      await handle.native((list) => window.__native.packs.sexy.push(list[list.length - 1]), more);
      assert.equal(await reload(), 1);
      const shown = await names(handle);
      assert.deepEqual(shown[0], ['sexy_01.mp3', 'sexy_01.mp3bundled', null]);
      assert.deepEqual(shown.slice(1), more.map((s) => [s.name, s.name, s.name]));

      // Clicks are taken by the list: neither a row nor its button listens on its own.
      const cdp = await handle.context.newCDPSession(handle.page);
      for (const selector of ['.sound-item:nth-child(2)', '.sound-item:nth-child(2) .sound-remove']) {
        const { result } = await cdp.send('Runtime.evaluate', { expression: `document.querySelector('${selector}')` });
        const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
        assert.deepEqual(listeners.map((l) => l.type), [], selector);
      }
      await cdp.detach();
    });
  });

  test('an answer to an older listing never replaces a newer one', async () => {
    await withPage({}, async (handle) => {
      await handle.native(() => window.__native.holdNames.add('get_pack_sounds'));
      await handle.native(() => window.__native.emit('settings-changed', {}));
      await handle.waitFor(() => (window.__native.held.get_pack_sounds || []).length === 2);
      // The newer listing is answered first, the older one after it with other contents.
      await handle.native((lists) => {
        const [older, newer] = window.__native.held.get_pack_sounds;
        window.__native.packs.sexy = lists.newer;
        newer();
        window.__native.packs.sexy = lists.older;
        older();
      }, { newer: many('new', 3), older: many('old', 2) });
      await handle.idle();
      assert.deepEqual((await names(handle)).map((row) => row[0]), ['new-000.wav', 'new-001.wav', 'new-002.wav']);
    });
  });
});
