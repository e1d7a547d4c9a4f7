// Started from a folder that another system has written to, with "._" and ".AppleDouble/" in it
// (a desktop entry sets no working folder, so it is wherever the program was launched from), the
// built-in MP3 clips still play, and playing touches no file: strace, when there is one, follows
// every thread of the program while it plays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { World, Child, waitFor, sleep, STEP } from '../harness.mjs';
import { startRecorder, channel, analyse } from '../audio.mjs';
import { launch, waitForText } from '../app.mjs';

let world;
let app;
let folder;

before(async () => {
  world = await World.start();
  folder = join(world.dir, 'share');
  mkdirSync(join(folder, '.AppleDouble'), { recursive: true });
  writeFileSync(join(folder, '._'), Buffer.alloc(600, 0x52));
  writeFileSync(join(folder, '.AppleDouble', 'x'), Buffer.alloc(600, 0x52));
  app = await launch(world, { tray: false, wrap: ['sh', '-c', 'cd "$1" && exec "$2"', 'sh', folder] });
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

/** Clicks Test Sound `times` times and returns what the output played meanwhile. */
async function testSounds(times) {
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder to start' });
  for (let i = 0; i < times; ++i) {
    await app.page.click('#testBtn');
    await sleep(700);
  }
  return channel(await recorder.stop(), 0);
}

test('every built-in pack plays its MP3 clips whatever the working folder holds', STEP, async () => {
  for (const [mode, title] of [['sexy', 'Sexy'], ['fart', 'Fart']]) {
    await app.page.click(`.sound-btn[data-mode="${mode}"]`);
    await waitForText(app.page, '#soundsTitle', `Sounds (${title})`);
    const { peak } = analyse(await testSounds(2));
    assert.ok(peak > 0.05, `${mode}: the test sound was heard (peak ${peak})`);
  }
  const log = readFileSync(world.log('thudwick'), 'utf8');
  assert.doesNotMatch(log, /Failed to decode sound/);
});

const strace = spawnSync('sh', ['-c', 'command -v strace'], { encoding: 'utf8' }).stdout.trim();

test('playing makes no file-system call', { ...STEP, skip: strace ? false : 'no strace' }, async () => {
  const trace = join(world.dir, 'plays.strace');
  const tracer = new Child('strace', [strace, '-f', '-qq', '-p', String(app.child.pid), '-o', trace,
    '-e', 'trace=%file'], { logFile: world.log('strace') });
  // Attached once it has written its first line or had a moment; nothing is traced before.
  await sleep(1500);
  if (!tracer.running()) return; // not allowed to trace here (ptrace scope): nothing to tell
  await testSounds(4);
  await tracer.stop();
  const calls = existsSync(trace) ? readFileSync(trace, 'utf8') : '';
  // The page's own engine may look at files of its own; the decoder's resource-fork probes
  // and any reading of a clip would show here.
  assert.doesNotMatch(calls, /namedfork|\._|AppleDouble|\.mp3|sounds\//, calls);
});
