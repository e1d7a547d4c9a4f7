// Whole-program figures of the real build/main/thudwick, each in a world of its own (display,
// session bus with a tray host, sound server, empty home), printed one per line. A figure that
// cannot be measured says "not available" and why; nothing here fails on a number.
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  World, startProgram, freePort, waitFor, sleep, processTree, cpuSeconds, memoryKiB, programPath,
} from '../tests/e2e/harness.mjs';
import { Page } from '../tests/e2e/cdp.mjs';
import { startRecorder, playIntoMic, knock, channel } from '../tests/e2e/audio.mjs';

const KNOCKS = 20;
const IDLE_SECONDS = 20;
const STARTS = 5;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;

async function withProgram(options, body) {
  const world = await World.start(options.world || {});
  try {
    if (options.settings) {
      mkdirSync(world.appDir, { recursive: true });
      writeFileSync(join(world.appDir, 'settings.json'), JSON.stringify(options.settings));
    }
    const port = await freePort();
    const spawnedAt = Date.now();
    const child = startProgram(world, { debugPort: port });
    const page = await Page.connect(port);
    try {
      // The page has loaded once its first load has replaced the initial list text.
      await waitFor(
        async () =>
          (await page.eval(`document.readyState === 'complete' &&
            !!document.querySelector('#soundsList') &&
            document.querySelector('#soundsList').textContent !== 'Loading sounds...'`)) && child.running(),
        { ms: 30000, what: 'the page to load' },
      );
      return await body({ world, child, page, spawnedAt });
    } finally {
      page.close();
      await child.stop();
    }
  } finally {
    await world.stop();
  }
}

async function startUp() {
  const figures = [];
  for (let i = 0; i < STARTS; i++) {
    figures.push(
      await withProgram({}, async ({ page, spawnedAt }) => {
        const loadedAt = await page.eval('performance.timing.loadEventEnd');
        return loadedAt - spawnedAt;
      }),
    );
  }
  return `start-up to page loaded (empty home, ${STARTS} starts): median ${ms(median(figures))}, max ${ms(Math.max(...figures))}`;
}

async function idle() {
  return withProgram({}, async ({ child }) => {
    await sleep(2000);
    const before = cpuSeconds(processTree(child.pid));
    const t0 = Date.now();
    await sleep(IDLE_SECONDS * 1000);
    const tree = processTree(child.pid);
    const used = cpuSeconds(tree) - before;
    const elapsed = (Date.now() - t0) / 1000;
    const { pss, rss } = memoryKiB(tree);
    return [
      `idle CPU of the process tree over ${IDLE_SECONDS} s: ${((100 * used) / elapsed).toFixed(2)} % of one core`,
      `memory of the process tree (${tree.length} processes): PSS ${(pss / 1024).toFixed(1)} MiB, RSS ${(rss / 1024).toFixed(1)} MiB`,
    ].join('\n');
  });
}

/** Onsets: first frame above `threshold` after each quiet stretch of at least `gap` frames. */
function onsets(mono, threshold, gap) {
  const out = [];
  let quiet = gap;
  for (let i = 0; i < mono.length; i++) {
    if (Math.abs(mono[i]) > threshold) {
      if (quiet >= gap) out.push(i);
      quiet = 0;
    } else quiet++;
  }
  return out;
}

async function latency() {
  const settings = { enabled: true, detectionMode: 'microphone', cooldownMs: 200 };
  return withProgram({ world: { sound: 'bus' }, settings }, async ({ world }) => {
    const recorder = startRecorder(world);
    await waitFor(() => recorder.received() > 0, { what: 'the recorder' });
    // The detector warms up on its first buffers; the first knock comes after that.
    await sleep(1000);
    for (let i = 0; i < KNOCKS; i++) {
      await playIntoMic(world, knock({ leadMs: 300, tailMs: 100, seed: 11 + i }));
      // Let the clip end (a new sound cuts the old one off, which would hide the next onset).
      await sleep(1500);
    }
    const samples = await recorder.stop();
    const mic = channel(samples, 2, 3);
    const out = channel(samples, 0, 3);
    const knocks = onsets(mic, 0.05, 48000 * 0.25);
    if (process.env.BENCH_DEBUG) console.log('frames', mic.length, 'knocks at', knocks);
    const figures = [];
    for (let k = 0; k < knocks.length; k++) {
      const end = k + 1 < knocks.length ? knocks[k + 1] : out.length;
      let first = -1;
      for (let i = knocks[k]; i < end; i++) {
        if (Math.abs(out[i]) > 0.01) {
          first = i;
          break;
        }
      }
      if (first >= 0) figures.push(((first - knocks[k]) / 48000) * 1000);
    }
    const counted = `${KNOCKS} knocks played, ${knocks.length} heard at the microphone, ${figures.length} answered`;
    if (!figures.length) return `knock-to-sound latency: not available (${counted})`;
    return `knock-to-sound latency through the sound server (${counted}): ` +
      `median ${ms(median(figures))}, max ${ms(Math.max(...figures))}`;
  });
}

// `node bench/whole_program.mjs latency` measures only the figures whose name has that word.
const only = process.argv[2];
console.log(`program: ${programPath}`);
for (const [name, figure] of [
  ['knock-to-sound latency', latency],
  ['start-up to page loaded', startUp],
  ['idle CPU and memory of the process tree', idle],
]) {
  if (only && !name.includes(only)) continue;
  try {
    console.log(await figure());
  } catch (e) {
    console.log(`${name}: not available (${e.message})`);
  }
}
