// The tray menu over dbusmenu, as a tray host drives it: the test sound, a voice, pause and
// resume, quit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World, waitFor, sleep, STEP } from '../harness.mjs';
import { TrayMenu } from '../tray_menu.mjs';
import { startRecorder, tone, wavBytes, channel, toneShare, analyse } from '../audio.mjs';
import { launch, packFolder, storedSettings, waitForSettings, waitForText } from '../app.mjs';

const NAME = 'pain tone.wav';
const FREQ = 880;
const AMPLITUDE = 0.4;
// 0.7 through the volume curve is 0.9739; the pain pack's gain is 1.0. At 0.8 or more it would be 1.0.
const EXPECTED_PEAK = AMPLITUDE * 0.9739;

let world;
let app;
const row = `#soundsList .sound-item[data-name="${NAME}"]`;

before(async () => {
  world = await World.start();
  // A sound the user put into the pain pack's folder by hand before starting the program.
  mkdirSync(packFolder(world, 'pain'), { recursive: true });
  writeFileSync(join(packFolder(world, 'pain'), NAME), wavBytes(tone({ freq: FREQ, amplitude: AMPLITUDE, ms: 400 })));
  app = await launch(world);
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

async function checkedVoices() {
  return TrayMenu.flatten(await app.tray.layout()).filter((e) => e.depth === 1 && e.checked).map((e) => e.label);
}

test('a voice item changes the stored mode, the check marks and the page', STEP, async () => {
  await app.tray.click('😣 Pain');
  await waitForSettings(world, (s) => s.soundMode === 'pain', 'the pain pack');
  assert.deepEqual(await checkedVoices(), ['😣 Pain']);
  await waitForText(app.page, '#soundsTitle', 'Sounds (Pain)');
  assert.equal(await app.page.eval(`document.querySelector('.sound-btn.active')?.dataset.mode`), 'pain');
  await waitFor(() => app.page.eval(`!!document.querySelector(${JSON.stringify(row)})`), { what: 'the user sound row' });
});

test('Test Sound plays the selected sound at 0.7', STEP, async () => {
  await app.page.click(`${row} .sound-name`);
  await waitFor(() => app.page.eval(`document.querySelector(${JSON.stringify(row)})?.classList.contains('selected')`), {
    what: 'the row to be selected',
  });
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder to start' });
  await app.tray.click('Test Sound');
  await sleep(1200);
  const left = channel(await recorder.stop(), 0);
  const { peak } = analyse(left);
  assert.ok(toneShare(left, FREQ) > 0.9, `the selected ${FREQ} Hz sound was heard (share ${toneShare(left, FREQ)})`);
  assert.ok(Math.abs(peak - EXPECTED_PEAK) < 0.01 * EXPECTED_PEAK, `peak ${peak}, expected ${EXPECTED_PEAK}`);
});

test('Resume and Pause flip "enabled", the item text and the page', STEP, async () => {
  for (const [item, enabled, next, button] of [
    ['Resume', true, 'Pause', '⏸ Disable Detection'],
    ['Pause', false, 'Resume', '▶ Enable Detection'],
  ]) {
    await app.tray.click(item);
    await waitForSettings(world, (s) => s.enabled === enabled, `enabled ${enabled}`);
    await waitFor(async () => (await TrayMenu.flatten(await app.tray.layout()))[0].label === next, {
      what: `the toggle item to read ${next}`,
    });
    await waitForText(app.page, '#enableBtn', button);
  }
});

test('Quit ends the program with exit code 0 and the files hold the last change', STEP, async () => {
  await app.tray.click('Quit');
  const exited = await Promise.race([app.child.exit, sleep(15000).then(() => null)]);
  assert.deepEqual(exited, { code: 0, signal: null });
  const stored = storedSettings(world);
  assert.equal(stored.soundMode, 'pain');
  assert.equal(stored.enabled, false);
});
