// A user's own WAV through the page: added to the Halo pack with the file picker (answered by
// typing into it, as a person would), selected, heard on Test Sound, removed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { World, waitFor, sleep, STEP } from '../harness.mjs';
import { startRecorder, tone, wavBytes, channel, toneShare, analyse } from '../audio.mjs';
import { answerFileDialog } from '../x11.mjs';
import { launch, packFolder, waitForSettings, waitForText } from '../app.mjs';

const NAME = "halo tone & co's.wav";
const FREQ = 1234;
const AMPLITUDE = 0.4;
// The test sound plays at 0.7, which the volume curve makes 0.9739, times Halo's gain of 1.5.
const EXPECTED_PEAK = AMPLITUDE * 0.9739 * 1.5;

let world;
let app;
let source;
const row = `#soundsList .sound-item[data-name="${NAME}"]`;

before(async () => {
  world = await World.start();
  source = join(world.dir, NAME);
  writeFileSync(source, wavBytes(tone({ freq: FREQ, amplitude: AMPLITUDE, ms: 400 })));
  app = await launch(world, { tray: false });
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

test('Add Sounds copies the chosen WAV into the Halo pack and lists it as a user sound', STEP, async () => {
  await app.page.click('.sound-btn[data-mode="halo"]');
  await waitForText(app.page, '#soundsTitle', 'Sounds (Halo)');
  await waitForSettings(world, (s) => s.soundMode === 'halo', 'the halo pack');
  await app.page.click('#addSoundsBtn');
  await answerFileDialog(world, [source]);
  await waitFor(() => app.page.eval(`!!document.querySelector(${JSON.stringify(row)})`), { what: 'the new row' });
  const copied = join(packFolder(world, 'halo'), NAME);
  assert.deepEqual(readFileSync(copied), readFileSync(source));
  const shown = await app.page.eval(`(() => {
    const r = document.querySelector(${JSON.stringify(row)});
    return { name: r.querySelector('.sound-name').textContent, bundled: !!r.querySelector('.badge-bundled'),
      removable: !!r.querySelector('.sound-remove') };
  })()`);
  assert.deepEqual(shown, { name: NAME, bundled: false, removable: true });
});

test('the selected user sound is the one Test Sound plays', STEP, async () => {
  await app.page.click(`${row} .sound-name`);
  await waitFor(() => app.page.eval(`document.querySelector(${JSON.stringify(row)})?.classList.contains('selected')`), {
    what: 'the row to be selected',
  });
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder to start' });
  await app.page.click('#testBtn');
  await sleep(1200);
  const left = channel(await recorder.stop(), 0);
  const { peak } = analyse(left);
  assert.ok(toneShare(left, FREQ) > 0.9, `the ${FREQ} Hz tone was heard (share ${toneShare(left, FREQ)})`);
  assert.ok(Math.abs(peak - EXPECTED_PEAK) < 0.01 * EXPECTED_PEAK, `played at 0.7 in Halo: peak ${peak}, expected ${EXPECTED_PEAK}`);
});

test('removing it deletes the file from the pack folder and the row from the list', STEP, async () => {
  await app.page.click(`${row} .sound-remove`);
  const copied = join(packFolder(world, 'halo'), NAME);
  await waitFor(() => !existsSync(copied), { what: 'the file to be removed' });
  await waitFor(async () => !(await app.page.eval(`!!document.querySelector(${JSON.stringify(row)})`)), {
    what: 'the row to go',
  });
  assert.ok(existsSync(source), 'the original file is untouched');
});
