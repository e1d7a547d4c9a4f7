// Sound names that are no plain text, through the real program and its page: a file whose name
// is not UTF-8 (as a share or an old archive leaves them) is listed with replacement characters,
// selected, heard on Test Sound and removed with its ×; a name holding a NUL removes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { World, waitFor, sleep, STEP } from '../harness.mjs';
import { startRecorder, tone, wavBytes, channel, toneShare } from '../audio.mjs';
import { launch, packFolder, waitForSettings, waitForText } from '../app.mjs';

// bad, the bytes FF FE, utf8.wav: the listing shows each bad byte as U+FFFD.
const RAW = Buffer.concat([Buffer.from('bad'), Buffer.from([0xff, 0xfe]), Buffer.from('utf8.wav')]);
const SHOWN = 'bad\uFFFD\uFFFDutf8.wav';
const FREQ = 1567;

let world;
let app;
let halo;
const row = `#soundsList .sound-item[data-name="${SHOWN}"]`;

/** The pack folder's entry names as their own bytes. */
const entries = () => readdirSync(halo, { encoding: 'buffer' });
const holdsRaw = () => entries().some((name) => name.equals(RAW));

before(async () => {
  world = await World.start();
  halo = packFolder(world, 'halo');
  mkdirSync(halo, { recursive: true });
  writeFileSync(Buffer.concat([Buffer.from(halo + '/'), RAW]), wavBytes(tone({ freq: FREQ, amplitude: 0.4, ms: 400 })));
  writeFileSync(join(halo, 'a.mp3'), wavBytes(tone({ freq: 440, amplitude: 0.4, ms: 400 })));
  app = await launch(world, { tray: false });
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

test('a file whose name is not UTF-8 is listed with replacement characters', STEP, async () => {
  assert.ok(holdsRaw(), 'the file is there under its own bytes');
  await app.page.click('.sound-btn[data-mode="halo"]');
  await waitForText(app.page, '#soundsTitle', 'Sounds (Halo)');
  await waitForSettings(world, (s) => s.soundMode === 'halo', 'the halo pack');
  await waitFor(() => app.page.eval(`!!document.querySelector(${JSON.stringify(row)})`), { what: 'its row' });
  const shown = await app.page.eval(`(() => {
    const r = document.querySelector(${JSON.stringify(row)});
    return { name: r.querySelector('.sound-name').textContent, removable: !!r.querySelector('.sound-remove') };
  })()`);
  assert.deepEqual(shown, { name: SHOWN, removable: true });
});

test('selected, it is the sound Test Sound plays', STEP, async () => {
  await app.page.click(`${row} .sound-name`);
  await waitFor(() => app.page.eval(`document.querySelector(${JSON.stringify(row)})?.classList.contains('selected')`), {
    what: 'the row to be selected',
  });
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder to start' });
  await app.page.click('#testBtn');
  await sleep(1200);
  const left = channel(await recorder.stop(), 0);
  const share = toneShare(left, FREQ);
  assert.ok(share > 0.9, `the ${FREQ} Hz tone of the file was heard (share ${share})`);
});

test('its × removes that very file and its row', STEP, async () => {
  await app.page.click(`${row} .sound-remove`);
  await waitFor(() => !holdsRaw(), { what: 'the file to be removed' });
  await waitFor(async () => !(await app.page.eval(`!!document.querySelector(${JSON.stringify(row)})`)), {
    what: 'the row to go',
  });
  assert.deepEqual(entries().map(String), ['a.mp3']);
});

test('a name holding a NUL removes no file and no folder', STEP, async () => {
  const answers = await app.page.eval(`(async () => {
    const answers = [];
    for (const fileName of ['a.mp3\\u0000x', '..\\u0000']) {
      try {
        answers.push({ ok: true, value: await __NATIVE__.core.invoke('remove_user_sound', { mode: 'halo', fileName }) });
      } catch (error) {
        answers.push({ ok: false, value: error });
      }
    }
    return answers;
  })()`);
  assert.deepEqual(answers, [
    { ok: false, value: "User sound 'a.mp3\u0000x' not found" },
    { ok: false, value: "User sound '..\u0000' not found" },
  ]);
  assert.ok(existsSync(join(halo, 'a.mp3')), 'a.mp3 is still there');
  assert.deepEqual(entries().map(String), ['a.mp3']);
});
