// Detection through the real page and the real microphone: choose the microphone, enable, knock,
// hear a clip and count it; restart the sound server under the running program and knock again;
// reset the count.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { World, readText, waitFor, sleep, STEP } from '../harness.mjs';
import { startRecorder, playIntoMic, knock, analyse } from '../audio.mjs';
import { launch, countPath, settingsPath, waitForSettings, waitForText } from '../app.mjs';

let world;
let app;

before(async () => {
  world = await World.start();
  app = await launch(world, { tray: false });
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

test('choosing Microphone and pressing Enable is stored', STEP, async () => {
  await app.page.click('#btnMic');
  await waitForSettings(world, (s) => s.detectionMode === 'microphone', 'microphone');
  await app.page.click('#enableBtn');
  const stored = await waitForSettings(world, (s) => s.enabled === true, 'enabled');
  assert.equal(stored.detectionMode, 'microphone');
  await waitForText(app.page, '#enableBtn', '⏸ Disable Detection');
});

test('a knock in the microphone plays a clip, counts one and shows the count', STEP, async () => {
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder to start' });
  // The detector ignores its first buffers while it learns the room's noise.
  await sleep(1000);
  const knockAt = recorder.received() / 8;
  assert.ok(await playIntoMic(world, knock()), 'the knock was written into the microphone');
  await waitFor(() => readText(countPath(world)) === '1', { what: 'slap_count.txt to hold 1' });
  await waitForText(app.page, '#slapCountValue', '1');
  await sleep(500);
  const { peak, firstFrame } = analyse(await recorder.stop());
  assert.ok(peak > 0.05, `a clip was heard at the output (peak ${peak})`);
  assert.ok(firstFrame >= knockAt, 'the clip came after the knock');
});

test('after the sound server restarts, a knock plays a clip and counts again with no settings change', STEP, async () => {
  const settings = readText(settingsPath(world));
  await world.restartSound();
  const back = Date.now();
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder to start' });
  // The knock, 600 ms into what is played, reaches the microphone about 2 s after the server is
  // back: the microphone must be listening again by then.
  await sleep(Math.max(0, back + 1400 - Date.now()));
  const knockAt = recorder.received() / 8;
  assert.ok(await playIntoMic(world, knock()), 'the knock was written into the microphone');
  await waitFor(() => readText(countPath(world)) === '2', { what: 'slap_count.txt to hold 2' });
  await waitForText(app.page, '#slapCountValue', '2');
  await sleep(500);
  const { peak, firstFrame } = analyse(await recorder.stop());
  assert.ok(peak > 0.05, `a clip was heard at the output (peak ${peak})`);
  assert.ok(firstFrame >= knockAt, 'the clip came after the knock');
  assert.equal(readText(settingsPath(world)), settings, 'no setting was changed');
  const lines = (readText(world.log('thudwick')) ?? '').split('\n').filter((l) => l.startsWith('Audio input'));
  assert.deepEqual(lines, ['Audio input error: Connection terminated', 'Audio input restored'], 'one line when lost, one when back');
});

test('Reset writes 0 and the page shows 0', STEP, async () => {
  await app.page.click('#resetSlapCountBtn');
  await waitFor(() => readText(countPath(world)) === '0', { what: 'slap_count.txt to hold 0' });
  await waitForText(app.page, '#slapCountValue', '0');
});
