// Knocks while the disk is slow to flush: strace holds every fsync and fdatasync of the program
// for 300 ms before it returns, as a busy disk does. The slap count is saved after every slap, and
// a knock that comes soon after the cooldown must still be answered as fast as any other; a kill
// at any moment must leave the count file whole. Knock and answer are timed on one clock: the
// 'bus' world records the program's output and the microphone's input as channels of one sink.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { World, readText, waitFor, sleep, startProgram, processTree, STEP } from '../harness.mjs';
import { startRecorder, playIntoMic, knock, channel, onsets, wavBytes } from '../audio.mjs';
import { countPath } from '../app.mjs';
import { TrayMenu } from '../tray_menu.mjs';

const RATE = 48000;
const BUFFER = RATE / 100; // the program's capture buffer
const FLUSH_DELAY_US = 300000;
const COOLDOWN_MS = 200;
const GAP_MS = 350; // the second knock of a pair after the first: 150 ms past the cooldown
const PAIRS = 12;
const PAIR_SPACING_MS = 1500;

let world;
let folder;

before(async () => {
  world = await World.start({ sound: 'bus' });
  // The answer: 150 ms of a 600 Hz tone at half scale, full level from its second sample, the
  // only sound of a custom folder, so each answer's first sample shows and ends before the next.
  folder = join(world.dir, 'answer');
  mkdirSync(folder, { recursive: true });
  const frames = (RATE * 150) / 1000;
  const samples = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i++) samples.fill(Math.fround(0.5 * Math.sin((2 * Math.PI * 600 * i) / RATE)), 2 * i, 2 * i + 2);
  writeFileSync(join(folder, 'answer.wav'), wavBytes(samples, RATE, 2));
  mkdirSync(world.appDir, { recursive: true });
  writeFileSync(
    join(world.appDir, 'settings.json'),
    JSON.stringify({ enabled: true, detectionMode: 'microphone', cooldownMs: COOLDOWN_MS, volume: 1.0, soundMode: { custom: folder } }),
  );
});

after(async () => {
  await world?.stop();
});

const slowFlush = [
  'strace', '-f', '--seccomp-bpf', '-qq', '-o', '/dev/null', '-e', 'trace=fsync,fdatasync',
  '-e', `inject=fsync,fdatasync:delay_exit=${FLUSH_DELAY_US}`, '--',
];

/** The program under strace, listening: its detector has printed its device and warmed up. */
async function startListening(name) {
  const child = startProgram(world, { name, wrap: slowFlush });
  await waitFor(() => (readText(world.log(name)) ?? '').includes('Using input device'), {
    ms: 60000, what: `the microphone detector of ${name}`,
  });
  await sleep(1500); // the detector's warm-up, and the page's first saves
  return child;
}

/** The pid of the program itself under its strace. */
function programPid(strace) {
  const pids = processTree(strace.pid).filter((pid) => (readText(`/proc/${pid}/comm`) ?? '').trim() === 'thudwick');
  return pids[0];
}

/**
 * Ends the program under `strace` by its own pid (a signal to strace would only detach it), TERM
 * and then KILL, and waits for strace to end with it.
 */
async function stopTraced(strace, signal = 'SIGTERM') {
  const pid = programPid(strace);
  if (pid) {
    try {
      process.kill(pid, signal);
    } catch {}
    if ((await Promise.race([strace.exit, sleep(5000).then(() => 'timeout')])) === 'timeout') {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  }
  await Promise.race([strace.exit, sleep(10000)]);
  await strace.stop();
}

/** A knock at each of `starts` (frames) in one signal. */
function train(starts) {
  const one = knock({ leadMs: 0, tailMs: 0, seed: 3 });
  const out = new Float32Array(starts[starts.length - 1] + RATE);
  for (const start of starts) out.set(one, start);
  return out;
}

/**
 * Plays `signal` into the microphone while recording. For each knock heard, the time from it to
 * the start of an answer that begins after it and before the next knock, or null: an answer
 * already sounding when the knock came is no answer to it.
 */
async function answers(signal) {
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder' });
  await sleep(300);
  assert.ok(await playIntoMic(world, signal, { latencyMs: 100 }), 'the knocks were played');
  await sleep(600);
  const samples = await recorder.stop();
  const knocks = onsets(channel(samples, 2, 3), 0.05, RATE / 4);
  const starts = onsets(channel(samples, 0, 3), 0.01, RATE / 20);
  return knocks.map((at, k) => {
    const end = k + 1 < knocks.length ? knocks[k + 1] : Infinity;
    const start = starts.find((s) => s >= at && s < end);
    return start === undefined ? null : ((start - at) / RATE) * 1000;
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

test('with every flush 300 ms slow, a knock 350 ms after the previous one does not wait for the disk', STEP, async () => {
  const program = await startListening('thudwick-slow');
  try {
    // One knock first that readies the road to the speaker and is not timed; then pairs, each
    // pair's two knocks on the same place of a capture buffer, a different one per pair.
    const starts = [RATE / 2];
    for (let p = 0; p < PAIRS; p++) {
      const first = 2 * RATE + Math.round((p * PAIR_SPACING_MS * RATE) / 1000 / BUFFER) * BUFFER + Math.floor(((p + 0.5) * BUFFER) / PAIRS);
      starts.push(first, first + (GAP_MS * RATE) / 1000);
    }
    const heard = await answers(train(starts));
    assert.equal(heard.length, starts.length, `every knock reached the microphone (${heard.length} heard)`);
    const times = heard.slice(1);
    const firsts = times.filter((_, i) => i % 2 === 0);
    const seconds = times.filter((_, i) => i % 2 === 1);
    const shown = (xs) => xs.map((t) => (t === null ? 'none' : t.toFixed(1))).join(', ');
    const figures = `first knocks ${shown(firsts)} ms; second knocks ${shown(seconds)} ms`;
    console.log(`  ${figures}; load ${readText('/proc/loadavg')?.split(' ').slice(0, 3).join(' ')}`);
    assert.ok(firsts.every((t) => t !== null), `every first knock was answered: ${figures}`);
    assert.ok(seconds.every((t) => t !== null), `every second knock was answered: ${figures}`);
    // A second knock that waits for the first one's save comes a whole slow flush late; one that
    // does not sits among the first knocks, give or take what a busy machine adds. How near it
    // sits is a figure for the benches, not a pass mark.
    const usual = median(firsts);
    const bound = usual + FLUSH_DELAY_US / 1000 / 2;
    assert.ok(median(seconds) < bound, `the second knocks did not wait for the disk (median below ${bound.toFixed(1)} ms): ${figures}`);
    // Every knock counted once, and the last count saved.
    await waitFor(() => readText(countPath(world)) === String(starts.length), {
      ms: 5000, what: `slap_count.txt to hold ${starts.length} (it holds ${readText(countPath(world))})`,
    });
  } finally {
    await stopTraced(program);
  }
});

test('a kill at any moment of a train of knocks leaves slap_count.txt whole', STEP, async () => {
  const KNOCKS = 12;
  const SPACING_MS = 250;
  let seed = 11;
  const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  let before = Number(readText(countPath(world)) ?? '0');
  let played = before;
  for (let round = 1; round <= 3; round++) {
    const strace = await startListening(`thudwick-kill-${round}`);
    assert.ok(programPid(strace), 'the program runs under strace');
    const starts = Array.from({ length: KNOCKS }, (_, i) => RATE / 2 + Math.round((i * SPACING_MS * RATE) / 1000));
    const playing = playIntoMic(world, train(starts), { latencyMs: 100 });
    // Somewhere in the train: between two saves, or in the middle of one.
    await sleep(500 + random() * KNOCKS * SPACING_MS);
    await stopTraced(strace, 'SIGKILL');
    await playing;
    played += KNOCKS;
    const text = readText(countPath(world));
    assert.match(text ?? '', /^(0|[1-9][0-9]*)$/, `round ${round}: slap_count.txt is one whole count`);
    const count = Number(text);
    assert.ok(count >= before && count <= played, `round ${round}: ${count} lies between ${before} and ${played}`);
    before = count;
    // The temporary files of a save the kill cut short stay until the next start removes them.
    console.log(`  round ${round}: count ${count}; beside it ${readdirSync(world.appDir).filter((n) => n.startsWith('.')).join(', ') || 'nothing'}`);
  }
});

test('Quit just after a slap, while its save waits on the disk, still leaves the new count in the file', STEP, async () => {
  const before = Number(readText(countPath(world)) ?? '0');
  const name = 'thudwick-quit';
  const strace = await startListening(name);
  const menu = await TrayMenu.open(world.tray.bus, await world.tray.waitForItem());
  const triggers = () => ((readText(world.log(name)) ?? '').match(/TRIGGER!/g) ?? []).length;
  assert.ok(await playIntoMic(world, train([RATE / 10]), { latencyMs: 100 }), 'the knock was played');
  // The detector prints its line just before the slap is counted and its save begins.
  await waitFor(() => triggers() === 1, { ms: 5000, what: 'the slap' });
  await menu.click('Quit');
  const exited = await Promise.race([strace.exit, sleep(20000).then(() => null)]);
  if (!exited) await stopTraced(strace);
  assert.deepEqual(exited, { code: 0, signal: null }, 'the program ended on Quit');
  assert.equal(readText(countPath(world)), String(before + 1));
});
