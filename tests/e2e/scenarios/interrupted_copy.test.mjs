// A kill while a big sound is being added: the pack never lists a part of the file, and the next
// start clears away what the cut-short copy left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync, readdirSync, statSync, ftruncateSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { World, sleep, STEP } from '../harness.mjs';
import { wavBytes } from '../audio.mjs';
import { launch, packFolder } from '../app.mjs';

const SIZE = 300 * 1024 * 1024;

let world;
let app;
let source;

before(async () => {
  world = await World.start({ tray: false });
  // A WAV of silence as big as a long recording, sparse so that it costs no time to make.
  source = join(world.dir, 'big.wav');
  const header = wavBytes(new Float32Array(0));
  header.writeUInt32LE(SIZE - 8, 4);
  header.writeUInt32LE(SIZE - 44, 40);
  const fd = openSync(source, 'w');
  writeSync(fd, header);
  ftruncateSync(fd, SIZE);
  closeSync(fd);
  app = await launch(world, { tray: false });
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

/** Each entry of a folder with its size (hidden ones too). */
function entries(folder) {
  return readdirSync(folder).map((name) => {
    try {
      return { name, size: statSync(join(folder, name)).size };
    } catch {
      return { name, size: -1 };
    }
  });
}

const isAudio = (name) => /\.(wav|mp3|ogg|flac)$/i.test(name);

test('a kill in the middle of copying a 300 MB sound leaves no part of it listed, and the next start removes what is left', STEP, async () => {
  const halo = packFolder(world, 'halo');
  assert.deepEqual(entries(halo), [], 'the pack folder starts empty');
  // Not awaited: the program's UI thread, which relays the answer, waits for the copy.
  const adding = app.page
    .eval(`__NATIVE__.core.invoke('add_sounds_to_pack', { mode: 'halo', filePaths: [${JSON.stringify(source)}] })`)
    .catch(() => null);
  // Killed as soon as the copy is under way and not yet whole.
  let seen = null;
  for (const end = Date.now() + 20000; !seen && Date.now() < end; ) {
    seen = entries(halo).find((e) => e.size > 0 && e.size < SIZE) ?? null;
    if (!seen) await sleep(1);
  }
  assert.ok(seen, `the copy was seen under way: ${JSON.stringify(entries(halo))}`);
  process.kill(app.child.pid, 'SIGKILL');
  await app.child.exit;
  app.page.close();
  await adding;
  app = null;
  const left = entries(halo);
  console.log(`  killed when ${seen.name} held ${seen.size} of ${SIZE} bytes; left: ${left.map((e) => `${e.name} (${e.size})`).join(', ')}`);
  for (const e of left.filter((x) => isAudio(x.name))) assert.equal(e.size, SIZE, `${e.name} is listed and played, so it is whole`);

  app = await launch(world, { tray: false, name: 'thudwick-again' });
  const listed = await app.page.eval(`__NATIVE__.core.invoke('get_pack_sounds', { mode: 'halo' })`);
  const users = listed.filter((s) => !s.isBundled).map((s) => s.name);
  const after = entries(halo);
  for (const e of after) assert.ok(isAudio(e.name) && e.size === SIZE, `after the next start only whole sounds are left: ${e.name} (${e.size})`);
  assert.deepEqual(users, after.map((e) => e.name), 'the pack lists what its folder holds');
});
