// A first start on an empty home: the files it writes and what its tray menu and page show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { World, readText, STEP } from '../harness.mjs';
import { TrayMenu } from '../tray_menu.mjs';
import { isShown } from '../x11.mjs';
import {
  launch, settingsPath, countPath, packFolder, isFolder, defaultSettingsText, PACKS, SETTINGS_TITLE,
} from '../app.mjs';

let world;
let app;

before(async () => {
  world = await World.start();
  app = await launch(world);
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

test('settings.json holds the normalised default record, and no slap count is written', STEP, () => {
  const text = readText(settingsPath(world));
  assert.equal(text, defaultSettingsText());
  assert.equal(text.split('\n').length, 43);
  assert.equal(existsSync(countPath(world)), false);
});

test('the sound folder holds a folder per pack and the custom folder', STEP, () => {
  for (const pack of [...PACKS, 'custom']) assert.ok(isFolder(packFolder(world, pack)), `sounds/${pack}`);
  assert.equal(existsSync(packFolder(world, 'shuffle')), false);
});

test('the tray menu reads Resume and checks the Sexy voice', STEP, async () => {
  const entries = TrayMenu.flatten(await app.tray.layout()).map((e) =>
    e.type === 'separator' ? `${'  '.repeat(e.depth)}---` : `${'  '.repeat(e.depth)}${e.checked ? '[x] ' : e.checkable ? '[ ] ' : ''}${e.label}`,
  );
  assert.deepEqual(entries, [
    'Resume',
    '---',
    '🔊 Voice',
    '  [x] 💋 Sexy',
    '  [ ] 👾 Halo',
    '  [ ] 😣 Pain',
    '  [ ] 💥 Combo Hit',
    '  [ ] 😈 Evil Laugh',
    '  [ ] 💨 Fart',
    '  ---',
    '  [ ] 🔀 Shuffle',
    'Test Sound',
    'Settings',
    '---',
    'Quit',
  ]);
});

test('the settings window is shown with the page loaded from the stored record', STEP, async () => {
  assert.ok(await isShown(world, SETTINGS_TITLE));
  const shown = await app.page.eval(`({
    cooldown: document.getElementById('cooldownValue').textContent,
    sensitivity: document.getElementById('sensitivityValue').textContent,
    volume: document.getElementById('volumeValue').textContent,
    count: document.getElementById('slapCountValue').textContent,
    enable: document.getElementById('enableBtn').textContent.trim(),
    accelerometerMarked: document.getElementById('btnAccel').classList.contains('active'),
    rows: [...document.querySelectorAll('#soundsList .sound-item')].length,
  })`);
  // 750ms differs from the page's own initial 300ms: the values came from the program.
  assert.deepEqual({ ...shown, rows: shown.rows > 0 }, {
    cooldown: '750ms', sensitivity: '87%', volume: '80%', count: '0', enable: '▶ Enable Detection',
    accelerometerMarked: true, rows: true,
  });
});
