// The settings page with a long sound list, on the real build/main/thudwick in a world of its
// own (display, session bus with a tray host, sound server, temporary home): the default custom
// pack folder holds N small WAV files (5,000, and 10 beside it), the program starts in custom
// mode and lists them. Over the DevTools protocol, 100 settings change one at a time through
// the page's own bridge (sensitivity, volume, cooldown, detection mode) or by a click on a
// sound-mode button (to Halo, and the next time back to Custom); each change is watched until
// the reload it brings is over:
//   - input delay: mouse moves are sent all the while, and the page's own handler notes how
//     long each waited (handler time minus the event's time stamp); the worst per change;
//   - timer delay: the worst lateness of a 10 ms page timer over the same time;
//   - how many times the list was rebuilt, and how long until the reload was over.
// The renderer's PSS and private memory (smaps_rollup) and the page's DOM counters are read
// after 0, 10, 50 and 100 changes, as found and after a full garbage collection. Nothing here
// fails on a number.
//
//   node bench/page_list.mjs [count ...]     default: 5000 10
//   PAGE_LIST_CHECKPOINTS=0,5,10 ...         other sample points (the last one is the count)
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { World, startProgram, freePort, waitFor, sleep, processTree, readText } from '../tests/e2e/harness.mjs';
import { Page } from '../tests/e2e/cdp.mjs';

const INPUT_GOAL_MS = 150;
const MEMORY_GOAL = 0.05;
const CHECKPOINTS = process.env.PAGE_LIST_CHECKPOINTS ? process.env.PAGE_LIST_CHECKPOINTS.split(',').map(Number) : [0, 10, 50, 100];
// The page counts as rested once its reload has written nothing for this long.
const REST_MS = 600;
// A change whose list has not rested by then is cut off (and says so).
const WINDOW_MS = 12000;

const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** A mono 16-bit WAV of a few milliseconds: small, valid, and distinct per seed. */
function tinyWav(seed) {
  const samples = 96;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(8000 * Math.sin((i * (seed % 7 + 1)) / 5)), i * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(96000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

function renderers(pid) {
  return processTree(pid).filter((p) => /--type=renderer/.test((readText(`/proc/${p}/cmdline`) || '').replaceAll('\0', ' ')));
}

/**
 * PSS, and the private part of it (pages no other process maps): PSS also moves when other
 * programs on the machine map the same libraries, the private part does not.
 */
function memoryKiB(pids) {
  let pss = 0;
  let own = 0;
  for (const pid of pids) {
    const rollup = readText(`/proc/${pid}/smaps_rollup`) || '';
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] || 0);
    pss += field('Pss');
    own += field('Private_Clean') + field('Private_Dirty');
  }
  return { pss, own };
}

// Installed once in the page: notes how long each mouse move waited for its handler, and when
// messages of the web channel came in (those with sound listings counted apart), without
// reading more of them than a search for one word.
const INSTALL = `(() => {
  if (window.__bench) return true;
  const bench = window.__bench = { inputWaits: [], listings: 0, lastMessage: 0 };
  addEventListener('mousemove', (event) => {
    bench.inputWaits.push(performance.now() - event.timeStamp);
  }, { capture: true });
  const transport = window.qt.webChannelTransport;
  const deliver = transport.onmessage;
  transport.onmessage = function (message) {
    const listing = typeof message.data === 'string' && message.data.includes('isBundled');
    const result = deliver.call(this, message);
    if (listing) bench.listings += 1;
    bench.lastMessage = performance.now();
    return result;
  };
  return true;
})()`;

// The change itself, as the page's own script would send it (or a click on a mode button), and
// a watch of the page until its reload is over: all the listings the change brings have come
// in and neither the web channel nor the list has moved for a while. Resolves with what was
// seen.
const watchChange = ({ change, listings }) => `new Promise((resolve) => {
  const bench = window.__bench;
  bench.inputWaits = [];
  const list = document.getElementById('soundsList');
  const t0 = performance.now();
  const listingsBefore = bench.listings;
  let rebuilds = 0;
  let lastRebuild = t0;
  const observer = new MutationObserver(() => {
    rebuilds += 1;
    lastRebuild = performance.now();
  });
  observer.observe(list, { childList: true });
  let worstTimer = 0;
  let due = t0 + 10;
  const tick = () => {
    const now = performance.now();
    worstTimer = Math.max(worstTimer, now - due);
    const last = Math.max(lastRebuild, bench.lastMessage);
    const rested = bench.listings - listingsBefore >= ${listings} && now - last > ${REST_MS};
    if (rested || now - t0 > ${WINDOW_MS}) {
      observer.disconnect();
      resolve({ rebuilds, settledMs: last - t0, worstTimer, inputWaits: bench.inputWaits.slice(),
                listings: bench.listings - listingsBefore,
                rows: list.querySelectorAll('.sound-item').length, cutOff: !rested });
      return;
    }
    due = now + 10;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  ${change}
})`;

// Each with the listings it brings: a reload lists twice, a mode click once more before it.
// Every fifth change is a click on a sound-mode button, to Halo and the next time back to
// Custom, so that the list changes from the long one to nine rows and back; at every sample
// the page is back on the long list.
const CHANGES = [
  (i) => ({ kind: 'sensitivity', change: `__NATIVE__.core.invoke('set_sensitivity', { value: ${0.05 + (i % 7) * 0.01} });`, listings: 2 }),
  (i) => ({ kind: 'volume', change: `__NATIVE__.core.invoke('set_volume', { value: ${0.5 + (i % 5) * 0.05} });`, listings: 2 }),
  (i) => ({ kind: 'cooldown', change: `__NATIVE__.core.invoke('set_cooldown', { value: ${300 + (i % 9) * 50} });`, listings: 2 }),
  (i) => ({
    kind: 'detection mode',
    change: `__NATIVE__.core.invoke('set_detection_mode', { mode: '${i % 2 ? 'accelerometer' : 'microphone'}' });`,
    listings: 2,
  }),
  (i) => {
    const mode = Math.floor(i / 5) % 2 ? 'custom' : 'halo';
    return {
      kind: `sound mode to ${mode === 'halo' ? 'Halo' : 'Custom'}`,
      change: `document.querySelector('.sound-btn[data-mode="${mode}"]').click();`,
      listings: 3,
    };
  },
];
const KINDS = ['sensitivity', 'volume', 'cooldown', 'detection mode', 'sound mode to Halo', 'sound mode to Custom'];

/** One change, with mouse moves sent into the page until the page has rested. */
async function oneChange(page, i) {
  const { kind, ...change } = CHANGES[i % CHANGES.length](i);
  const watched = page.eval(watchChange(change));
  let done = false;
  watched.finally(() => (done = true)).catch(() => {});
  let x = 10;
  while (!done) {
    x = x === 10 ? 11 : 10;
    // Over the header: the move itself costs the page next to nothing.
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y: 20 }).catch(() => {});
    await sleep(25);
  }
  const seen = await watched;
  return { ...seen, kind, worstInput: Math.max(0, ...seen.inputWaits) };
}

/**
 * The renderer as found 1.5 s after the last change, and again after a full garbage collection
 * asked of the page: the first swings with when the collector last ran, the second is what
 * the page keeps.
 */
async function sample(page, pid) {
  await sleep(1500);
  const dom = await page.send('Memory.getDOMCounters').catch(() => null);
  const heap = await page.send('Runtime.getHeapUsage').catch(() => null);
  const found = memoryKiB(renderers(pid));
  await page.send('HeapProfiler.collectGarbage').catch(() => null);
  await sleep(1000);
  const kept = await page.send('Memory.getDOMCounters').catch(() => null);
  return { found, gc: memoryKiB(renderers(pid)), dom, kept };
}

async function measure(count) {
  const world = await World.start({});
  try {
    const folder = join(world.appDir, 'sounds', 'custom');
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < count; i++) writeFileSync(join(folder, `sound-${String(i).padStart(5, '0')}.wav`), tinyWav(i));
    writeFileSync(
      join(world.appDir, 'settings.json'),
      JSON.stringify({ enabled: false, detectionMode: 'microphone', soundMode: { custom: '' }, customSoundPath: null }),
    );
    const port = await freePort();
    const child = startProgram(world, { debugPort: port });
    const page = await Page.connect(port);
    try {
      await waitFor(
        () => page.eval(`document.querySelectorAll('#soundsList .sound-item').length === ${count}`),
        { ms: 60000, every: 200, what: `${count} rows on the page` },
      );
      await page.eval(INSTALL);
      // Let the start-up listings and first paints pass.
      await sleep(3000);
      const samples = [{ after: 0, ...(await sample(page, child.pid)) }];
      const changes = [];
      const startedAt = Date.now();
      for (let i = 0; i < CHECKPOINTS[CHECKPOINTS.length - 1]; i++) {
        changes.push(await oneChange(page, i));
        if (CHECKPOINTS.includes(i + 1)) samples.push({ after: i + 1, ...(await sample(page, child.pid)) });
      }
      return { count, changes, samples, seconds: (Date.now() - startedAt) / 1000 };
    } finally {
      page.close();
      await child.stop();
    }
  } finally {
    await world.stop();
  }
}

function report({ count, changes, samples, seconds }) {
  const lines = [];
  const worstInputs = changes.map((c) => c.worstInput);
  const worstTimers = changes.map((c) => c.worstTimer);
  const settled = changes.map((c) => c.settledMs);
  const rebuilds = changes.map((c) => c.rebuilds);
  const cut = changes.filter((c) => c.cutOff).length;
  const rows = [...new Set(changes.map((c) => c.rows))].join('/');
  const listed = changes.reduce((n, c) => n + c.listings, 0);
  const worstIn = Math.max(...worstInputs);
  lines.push(`${count} sounds: ${changes.length} changes in ${seconds.toFixed(1)} s (rows shown ${rows}, ${listed} listings answered${cut ? `; ${cut} cut off after ${WINDOW_MS} ms` : ''}):`);
  lines.push(
    `  input delay after a change: median ${median(worstInputs).toFixed(0)} ms, worst ${worstIn.toFixed(0)} ms ` +
      `(goal ${INPUT_GOAL_MS} ms: ${(worstIn / INPUT_GOAL_MS).toFixed(2)}× the goal)`,
  );
  lines.push(`  page timer late by: median ${median(worstTimers).toFixed(0)} ms, worst ${Math.max(...worstTimers).toFixed(0)} ms`);
  lines.push(`  list rebuilt per change: ${Math.min(...rebuilds)}–${Math.max(...rebuilds)} times (median ${median(rebuilds)}); reload over after median ${median(settled).toFixed(0)} ms`);
  for (const kind of KINDS) {
    const of = changes.filter((c) => c.kind === kind);
    if (!of.length) continue;
    lines.push(
      `    ${kind}: input delay median ${median(of.map((c) => c.worstInput)).toFixed(0)} ms, ` +
        `rebuilds median ${median(of.map((c) => c.rebuilds))}, reload over median ${median(of.map((c) => c.settledMs)).toFixed(0)} ms`,
    );
  }
  const [base] = samples;
  const change = (kib, from) => `${((kib / from - 1) * 100).toFixed(1)} %`;
  const figure = (m, from) => `PSS ${mib(m.pss)} (${change(m.pss, from.pss)}), private ${mib(m.own)} (${change(m.own, from.own)})`;
  for (const s of samples) {
    const dom = s.dom ? `; DOM nodes ${s.dom.nodes}, listeners ${s.dom.jsEventListeners}` : '';
    const kept = s.kept ? ` (after the GC ${s.kept.nodes} and ${s.kept.jsEventListeners})` : '';
    lines.push(`  renderer after ${String(s.after).padStart(3)} changes: as found ${figure(s.found, base.found)}; after a full GC ${figure(s.gc, base.gc)}${dom}${kept}`);
  }
  const last = samples[samples.length - 1];
  const range = (key) => {
    const xs = samples.map((s) => s.found[key]);
    return `${change(Math.min(...xs), base.found[key])} to ${change(Math.max(...xs), base.found[key])}`;
  };
  lines.push(
    `  renderer memory over ${last.after} changes (goal within ±${MEMORY_GOAL * 100} %): after a full GC PSS ${change(last.gc.pss, base.gc.pss)}, ` +
      `private ${change(last.gc.own, base.gc.own)}; as found PSS ${change(last.found.pss, base.found.pss)} (all samples ${range('pss')}), ` +
      `private ${change(last.found.own, base.found.own)} (all samples ${range('own')})`,
  );
  return lines.join('\n');
}

console.log(`settings page with a long sound list (machine: load average ${loadAverage()} at start)`);
for (const count of counts.length ? counts : [5000, 10]) {
  try {
    console.log(report(await measure(count)));
  } catch (e) {
    console.log(`${count} sounds: not available (${e.message})`);
  }
}
console.log(`load average ${loadAverage()} at end`);
