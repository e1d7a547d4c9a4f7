// Whole-program figures of the real build/main/thudwick, each in a world of its own (display,
// session bus with a tray host, sound server, empty home), printed one per line beside the same
// figure of a minimal Qt WebEngine program (bench/minimal_webengine.cpp) measured in the same
// run, and with the machine's load average when it was taken. A figure that cannot be measured
// says "not available" and why; nothing here fails on a number.
//
//   node bench/whole_program.mjs [word]   only the figures whose name has that word
import { writeFileSync, mkdirSync, readFileSync, openSync, readSync, closeSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import net from 'node:net';
import { execFile } from 'node:child_process';
import { World, Child, freePort, waitFor, sleep, processTree, programPath, repoRoot, readText } from '../tests/e2e/harness.mjs';
import { startRecorder, playIntoMic, knock, channel, onsets } from '../tests/e2e/audio.mjs';

const WebSocket = createRequire(join(repoRoot, 'tests', 'e2e', 'package.json'))('ws');

const minimalPath =
  process.env.THUDWICK_MINIMAL_BINARY || join(repoRoot, 'build', 'main', 'thudwick_minimal_webengine');

const KNOCKS = 20;
const STARTS = 3;
// The page keeps working for a while after its load event (first paints, the sound list, a
// burst of timers some seconds later): idle is measured only once that is long over.
const SETTLE_SECONDS = 60;
// Once settled, a page wakes its renderer about once a minute or less (a fraction of a
// millisecond each time): a one-minute window holds none, one or two of those wake-ups, and the
// ratio of two such figures says more about where the window fell than about the programs.
const IDLE_SECONDS = 180;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(0)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}×` : 'n/a');
const loadAverage = () => `load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`;

// ---- one DevTools connection to the browser ---------------------------------------------------

/** Resolves once something accepts TCP connections on the port (a bare connect, no request). */
async function portOpen(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => (socket.destroy(), resolve(true)));
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await sleep(10);
  }
  throw new Error(`nothing listens on the debugging port ${port}`);
}

/**
 * The browser's DevTools endpoint over one WebSocket: targets are announced to it, and the page
 * is reached through a session on the same connection, so nothing polls the page.
 */
class Browser {
  static async connect(port, ms = 30000) {
    await portOpen(port, ms);
    const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
    const browser = new Browser();
    browser.ws = new WebSocket(version.webSocketDebuggerUrl, { perMessageDeflate: false });
    browser.nextId = 1;
    browser.pending = new Map();
    browser.targets = new Map();
    browser.targetWaiters = [];
    browser.ws.on('message', (data) => browser.receive(JSON.parse(data.toString())));
    await new Promise((resolve, reject) => {
      browser.ws.once('open', resolve);
      browser.ws.once('error', reject);
    });
    await browser.send('Target.setDiscoverTargets', { discover: true });
    return browser;
  }

  receive(msg) {
    if (msg.id && this.pending.has(msg.id)) {
      const { resolve, reject } = this.pending.get(msg.id);
      this.pending.delete(msg.id);
      if (msg.error) reject(new Error(msg.error.message));
      else resolve(msg.result);
    } else if (msg.method === 'Target.targetCreated' || msg.method === 'Target.targetInfoChanged') {
      const info = msg.params.targetInfo;
      this.targets.set(info.targetId, info);
      for (const waiter of [...this.targetWaiters]) waiter(info);
    }
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`CDP ${method} timed out`));
      }, 30000);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
    });
  }

  /** The first page target whose address `matches`, once one is announced within `ms`. */
  page(matches, ms = 30000) {
    const found = [...this.targets.values()].find((t) => t.type === 'page' && matches(t.url));
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = (info) => {
        if (info.type !== 'page' || !matches(info.url)) return;
        clearTimeout(timer);
        this.targetWaiters.splice(this.targetWaiters.indexOf(waiter), 1);
        resolve(info);
      };
      const timer = setTimeout(() => {
        this.targetWaiters.splice(this.targetWaiters.indexOf(waiter), 1);
        reject(new Error('no page target announced'));
      }, ms);
      this.targetWaiters.push(waiter);
    });
  }

  /**
   * The wall-clock time (ms since the epoch) of the end of the load event of the document at
   * the address that `matches`, in the page target that `isTarget`, from the page's own
   * navigation timing. Asked by a promise that waits for the load event inside the page.
   */
  async loadedAt(isTarget, matches) {
    const target = await this.page(isTarget);
    const { sessionId } = await this.send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
    const expression = `new Promise((resolve) => {
      const done = () => setTimeout(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        resolve({ href: location.href, at: performance.timeOrigin + (nav ? nav.loadEventEnd : 0) });
      });
      if (document.readyState === 'complete') done(); else addEventListener('load', done);
    })`;
    // The first answer may come from the empty document the view starts with; the context of
    // that one is destroyed by the navigation, and the question is asked again.
    let last;
    for (const end = Date.now() + 30000; Date.now() < end; ) {
      try {
        const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
        const value = result.result?.value;
        if (value && matches(value.href) && value.at > 0) return value.at;
        last = new Error(`page at ${value?.href}`);
      } catch (e) {
        last = e;
      }
      await sleep(20);
    }
    throw new Error(`the page's load time could not be read: ${last?.message}`);
  }

  close() {
    this.ws.close();
  }
}

// ---- the measured programs ------------------------------------------------------------------

const VARIANTS = {
  program: { binary: programPath, target: (url) => url.includes('settings.html'), page: (url) => url.includes('settings.html') },
  // Its page is given as text: the target keeps the address of the empty document.
  minimal: { binary: minimalPath, target: () => true, page: (url) => url.startsWith('data:') },
  // The same with the program's logo in a box of the program's logo size.
  minimalImage: {
    binary: minimalPath,
    args: ['--image', join(repoRoot, 'src', 'assets', 'logo-4k.png')],
    target: () => true,
    page: (url) => url.startsWith('data:'),
  },
};

/**
 * Starts one variant in the world with its debugging port; `tray` and `page` resolve with the
 * milliseconds from the exec to the tray icon registered and to the page's load event end.
 */
async function launch(world, variant, { settings } = {}) {
  if (settings) {
    mkdirSync(world.appDir, { recursive: true });
    writeFileSync(join(world.appDir, 'settings.json'), JSON.stringify(settings));
  }
  const port = await freePort();
  const env = world.programEnv({ QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` });
  const spawnedAt = Date.now();
  const child = new Child(variant, [VARIANTS[variant].binary, ...(VARIANTS[variant].args || [])], {
    env,
    logFile: world.log(variant),
  });
  world.children.push(child);
  const tray = world.tray.waitForItem(30000).then(() => Date.now() - spawnedAt);
  const browser = await Browser.connect(port);
  const page = browser.loadedAt(VARIANTS[variant].target, VARIANTS[variant].page).then((at) => at - spawnedAt);
  const [trayMs, pageMs] = await Promise.all([tray, page]);
  return { child, browser, trayMs, pageMs };
}

async function inWorld(options, body) {
  const world = await World.start(options);
  try {
    return await body(world);
  } finally {
    await world.stop();
  }
}

/** The part a process plays in the tree: Chromium's `--type`, or the browser process. */
function processRole(pid) {
  const type = /--type=([a-z-]+)/.exec((readText(`/proc/${pid}/cmdline`) || '').replaceAll('\0', ' '));
  return type ? type[1] : 'browser process';
}

/**
 * What each thread of these processes has used so far, by thread id: CPU time in ns and the
 * times it was put on a CPU (each a wake-up of that thread), from the scheduler's statistics.
 */
function cpuByThread(pids) {
  const threads = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {}
    const role = processRole(pid);
    for (const tid of tasks) {
      const stat = readText(`/proc/${pid}/task/${tid}/schedstat`);
      if (!stat) continue;
      const [ns, , runs] = stat.trim().split(' ').map(Number);
      const name = (readText(`/proc/${pid}/task/${tid}/comm`) || '?').trim();
      threads.set(tid, { ns, runs, role, name });
    }
  }
  return threads;
}

/**
 * Seconds of CPU and wake-ups between two readings (a thread started since counts from
 * nothing), with the share of each process role and of each busy thread.
 */
function cpuUsed(before, after) {
  const roles = new Map();
  let ns = 0;
  let runs = 0;
  for (const [tid, now] of after) {
    const then = before.get(tid) || { ns: 0, runs: 0 };
    const used = { ns: now.ns - then.ns, runs: now.runs - then.runs };
    if (!used.runs && !used.ns) continue;
    ns += used.ns;
    runs += used.runs;
    if (!roles.has(now.role)) roles.set(now.role, { ns: 0, runs: 0, threads: new Map() });
    const role = roles.get(now.role);
    role.ns += used.ns;
    role.runs += used.runs;
    const thread = role.threads.get(now.name) || { ns: 0, runs: 0 };
    role.threads.set(now.name, { ns: thread.ns + used.ns, runs: thread.runs + used.runs });
  }
  return { seconds: ns / 1e9, runs, roles };
}

/** "browser process 0.2 ms in 5 wake-ups (ThreadPoolForeg 0.2 ms/5); renderer …" */
function cpuBreakdown({ roles }) {
  if (!roles.size) return 'no thread ran';
  return [...roles]
    .sort((a, b) => b[1].ns - a[1].ns)
    .map(([role, used]) => {
      const threads = [...used.threads]
        .sort((a, b) => b[1].ns - a[1].ns)
        .map(([name, t]) => `${name} ${(t.ns / 1e6).toFixed(2)} ms/${t.runs}`)
        .join(', ');
      return `${role} ${(used.ns / 1e6).toFixed(2)} ms in ${used.runs} wake-ups (${threads})`;
    })
    .join('; ');
}

/**
 * Memory of the processes: PSS summed over them, and the distinct physical pages they map
 * together (a page shared by two of them counted once), read from pagemap. The latter does not
 * change with what else runs on the machine. Page frame numbers are shown to root only.
 */
function memory(pids) {
  const frames = new Set();
  const pageSize = 4096;
  let pss = 0;
  let unreadable = false;
  for (const pid of pids) {
    const rollup = readText(`/proc/${pid}/smaps_rollup`);
    if (!rollup) continue;
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] || 0);
    const smaps = readText(`/proc/${pid}/smaps`) || '';
    let fd;
    try {
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      unreadable = true;
      continue;
    }
    try {
      // Only areas with resident pages: the browser reserves terabytes of address space.
      const areas = [];
      for (const line of smaps.split('\n')) {
        const range = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (range) areas.push({ start: Number.parseInt(range[1], 16) / pageSize, end: Number.parseInt(range[2], 16) / pageSize });
        else if (line.startsWith('Rss:') && areas.length) areas[areas.length - 1].rss = Number(line.slice(4).trim().split(' ')[0]);
      }
      const chunk = 4096;
      const buffer = Buffer.alloc(chunk * 8);
      for (const { start, end, rss } of areas) {
        if (!rss || !Number.isSafeInteger(end * 8)) continue;
        for (let page = start; page < end; page += chunk) {
          const got = readSync(fd, buffer, 0, Math.min(chunk, end - page) * 8, page * 8);
          for (let i = 0; i + 8 <= got; i += 8) {
            const entry = buffer.readBigUInt64LE(i);
            if (!(entry >> 63n)) continue; // not present
            const frame = entry & ((1n << 55n) - 1n);
            if (frame === 0n) unreadable = true;
            else frames.add(frame);
          }
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  return { pss, distinct: unreadable ? null : (frames.size * pageSize) / 1024 };
}

/**
 * Counts the kernel's device events (uevents) for `seconds`: the program's port monitor looks
 * at the ports again on each, the minimal program ignores them, so a machine whose devices
 * keep changing (loop devices of other work, say) shows in the program's idle CPU.
 */
function countDeviceEvents(seconds) {
  const script = `
import socket, sys, time
s = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 15)
s.bind((0, 1))
s.settimeout(0.5)
end = time.monotonic() + float(sys.argv[1])
count = 0
while time.monotonic() < end:
    try:
        message = s.recv(65536)
    except socket.timeout:
        continue
    if b'@' in message.split(b'\\0')[0]:
        count += 1
print(count)
`;
  return new Promise((resolve) => {
    execFile('/usr/bin/python3', ['-c', script, String(seconds)], { timeout: (seconds + 10) * 1000 }, (error, stdout) =>
      resolve(error ? null : Number(stdout.trim())),
    );
  });
}

// ---- the figures ----------------------------------------------------------------------------

async function startUp() {
  const variants = ['program', 'minimal', 'minimalImage'];
  const figures = Object.fromEntries(variants.map((v) => [v, { tray: [], page: [] }]));
  const loads = [];
  // Taken in turns, so that a change of the machine's load falls on all alike.
  for (let i = 0; i < STARTS; i++) {
    for (const variant of variants) {
      await inWorld({}, async (world) => {
        loads.push(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
        const { child, browser, trayMs, pageMs } = await launch(world, variant);
        figures[variant].tray.push(trayMs);
        figures[variant].page.push(pageMs);
        browser.close();
        await child.stop();
      });
    }
  }
  const range = (xs) => `median ${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})`;
  const p = figures.program;
  const m = figures.minimal;
  const i = figures.minimalImage;
  // The program's page shows its logo: the page with the same logo is the yardstick.
  const line = (key) =>
    `  the program ${range(p[key])}; minimal WebEngine page with the logo ${range(i[key])}; ratio ${ratio(median(p[key]), median(i[key]))}` +
    ` (without the logo ${range(m[key])}; ratio ${ratio(median(p[key]), median(m[key]))})`;
  return [
    `start-up, exec to page loaded (${STARTS} starts each, empty home; 1-minute load ${loads.join(', ')}):`,
    line('page'),
    `start-up, exec to tray icon registered:`,
    line('tray'),
  ].join('\n');
}

async function idleAndMemory() {
  // All run at once, so that all idle through the same minutes of the machine.
  const names = ['program', 'minimal', 'minimalImage'];
  const worlds = await Promise.all(names.map(() => World.start({})));
  try {
    const runs = await Promise.all(
      names.map((name, i) => launch(worlds[i], name, name === 'program' ? { settings: { enabled: false } } : {})),
    );
    for (const run of runs) run.browser.close();
    const loadedAt = Date.now();
    await sleep(SETTLE_SECONDS * 1000);
    const before = runs.map((run) => cpuByThread(processTree(run.child.pid)));
    const t0 = Date.now();
    const loadBefore = loadAverage();
    const deviceEvents = countDeviceEvents(IDLE_SECONDS);
    await sleep(IDLE_SECONDS * 1000);
    const elapsed = (Date.now() - t0) / 1000;
    const used = runs.map((run, i) => cpuUsed(before[i], cpuByThread(processTree(run.child.pid))));
    const loadAfter = loadAverage();
    const [program, minimal, withImage] = runs;
    // Memory beside the page that shows the same logo, two of a kind running: a third sharing
    // the libraries would lower PSS.
    await minimal.child.stop();
    const mems = [program, withImage].map((run) => ({ tree: processTree(run.child.pid), ...memory(processTree(run.child.pid)) }));
    const loadMemory = loadAverage();
    const settled = Math.round((t0 - loadedAt) / 1000);
    const events = await deviceEvents;
    const distinct = (m) => (m.distinct === null ? 'distinct pages not available (pagemap shows frames to root only)' : `distinct pages ${mib(m.distinct)}`);
    const figure = (u) => `${((100 * u.seconds) / elapsed).toFixed(4)} % of one core (${(u.seconds * 1000).toFixed(2)} ms, ${u.runs} wake-ups)`;
    const [pu, mu, iu] = used;
    const [pm, mm] = mems;
    return [
      `idle CPU of the process tree, detection off, over ${IDLE_SECONDS} s from ${settled} s after load (${loadBefore} at start, ${loadAfter} at end; kernel device events meanwhile: ${events === null ? 'not counted' : events}):`,
      `  the program ${figure(pu)}; minimal WebEngine page ${figure(mu)}; ratio ${ratio(pu.seconds, mu.seconds)}, wake-ups ${ratio(pu.runs, mu.runs)}`,
      `  minimal WebEngine page with the logo ${figure(iu)}; the program to it: ratio ${ratio(pu.seconds, iu.seconds)}, wake-ups ${ratio(pu.runs, iu.runs)}`,
      `  where it went: the program: ${cpuBreakdown(pu)}`,
      `                 minimal WebEngine page: ${cpuBreakdown(mu)}`,
      `                 minimal page with the logo: ${cpuBreakdown(iu)}`,
      `memory of the idle process tree (both running; ${loadMemory}):`,
      `  the program (${pm.tree.length} processes) PSS ${mib(pm.pss)}, ${distinct(pm)}`,
      `  minimal WebEngine page with the logo (${mm.tree.length} processes) PSS ${mib(mm.pss)}, ${distinct(mm)}`,
      `  ratio PSS ${ratio(pm.pss, mm.pss)}, distinct pages ${pm.distinct && mm.distinct ? ratio(pm.distinct, mm.distinct) : 'n/a'}`,
    ].join('\n');
  } finally {
    for (const world of worlds) await world.stop();
  }
}

async function latency() {
  const settings = { enabled: true, detectionMode: 'microphone', cooldownMs: 200 };
  return inWorld({ sound: 'bus' }, async (world) => {
    const { child, browser } = await launch(world, 'program', { settings });
    browser.close();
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
    await child.stop();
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
    return `knock-to-sound latency through the sound server (${counted}; ${loadAverage()}): ` +
      `median ${(median(figures)).toFixed(1)} ms, max ${Math.max(...figures).toFixed(1)} ms`;
  });
}

const only = process.argv[2];
console.log(`program: ${programPath}`);
console.log(`minimal WebEngine page: ${minimalPath}`);
for (const [name, figure] of [
  ['knock-to-sound latency', latency],
  ['start-up to tray icon and page loaded', startUp],
  ['idle CPU and memory of the process tree', idleAndMemory],
]) {
  if (only && !name.includes(only)) continue;
  try {
    console.log(await figure());
  } catch (e) {
    console.log(`${name}: not available (${e.message})`);
  }
}
