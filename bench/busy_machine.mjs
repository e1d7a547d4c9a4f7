// Sound on a busy machine: while the project itself compiles with four jobs a core (a build of
// its own, in build/bench-load, from clean and again for as long as the figures take), on a
// private PulseAudio and a private PipeWire in turn:
//
// - 20 s clips of a pure 440 Hz tone at 44.1, 48 and 96 kHz, each played by the whole program
//   after a knock that follows 9 s of quiet, and by `paplay` of the same file in the same minute:
//   what the server's monitor heard, checked for wholeness: in how many stretches the tone came,
//   every silence of 10 ms or more, and every jump of the tone's phase from one 25 ms block to the
//   next (a skip or a repeat; a block is a whole number of the tone's periods, so nothing leaks
//   from one into the next);
// - knock → sound of the program beside the minimal libpulse reference under the same load
//   (bench/knock_latency.mjs, in fewer rounds).
//
// Every figure is printed with the load average. Prints figures; nothing here fails on a number.
//
//   node bench/busy_machine.mjs [pulseaudio|pipewire] [long|knock] [--no-load] [--jobs N] [--rounds N]
import { writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { cpus } from 'node:os';
import { World, Child, startProgram, waitFor, sleep, repoRoot, readText } from '../tests/e2e/harness.mjs';
import { startRecorder, playIntoMic, knock, channel, wavBytes } from '../tests/e2e/audio.mjs';
import { latency, available, load, f1 } from './knock_latency.mjs';

const RATE = 48000; // of the servers' sinks and of the recording
const CLIP_SECONDS = 20;
const TONE_HZ = 440;
const AMPLITUDE = 0.5;
const CLIP_RATES = [44100, 48000, 96000];
const PAUSE_MS = 9000; // of quiet before the knock, with the program's stream open and idle
const RAMP_MS = 45000; // the build's first seconds (configuring, the first compilers) pass
const KNOCK_ROUNDS = 3;

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? Number(args[at + 1]) : fallback;
};
const onlyServer = args.find((a) => a === 'pulseaudio' || a === 'pipewire');
const onlyPart = args.find((a) => a === 'long' || a === 'knock');
const withLoad = !args.includes('--no-load');
const jobs = option('--jobs', 4 * cpus().length);
const rounds = option('--rounds', KNOCK_ROUNDS);
// Another build of the program (an older one, say) playing each clip too, in the same minute.
const also = args.includes('--also') ? args[args.indexOf('--also') + 1] : null;

/** A stereo 32-bit float WAV file of the tone, `CLIP_SECONDS` long at `rate`, full level from its
 * first sample to its last. */
function toneWav(path, rate) {
  const frames = CLIP_SECONDS * rate;
  const samples = new Float32Array(frames * 2);
  const step = (2 * Math.PI * TONE_HZ) / rate;
  for (let i = 0; i < frames; i++) {
    const s = AMPLITUDE * Math.sin(step * i);
    samples[2 * i] = s;
    samples[2 * i + 1] = s;
  }
  writeFileSync(path, wavBytes(samples, rate, 2));
}

/**
 * What a recording of the tone holds: where it sounds (a sample at a tenth of its level or more),
 * the silences of 10 ms or more between its first and last sound, and the jumps of its phase
 * from block to block. Each block is 25 ms, eleven whole periods of 440 Hz at 48 kHz, so its
 * phase (against the recording's own sample clock) is exact; the tone's phase moves by the same
 * small amount from block to block (nothing, when the server's clocks agree), and a skip or a
 * repeat of even one sample moves it by 0.058 rad more.
 */
export function wholeness(x) {
  let peak = 0;
  for (const s of x) peak = Math.max(peak, Math.abs(s));
  const threshold = 0.1 * Math.min(peak, AMPLITUDE * 2);
  let first = -1;
  let last = -1;
  for (let i = 0; i < x.length; i++) {
    if (Math.abs(x[i]) >= threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return { heard: 0, stretches: [], silences: [], jumps: 0, peak };
  const minSilence = RATE / 100;
  const silences = []; // [start, length] in samples
  let quiet = 0;
  for (let i = first; i <= last; i++) {
    if (Math.abs(x[i]) < threshold) {
      quiet++;
      continue;
    }
    if (quiet >= minSilence) silences.push([i - quiet, quiet]);
    quiet = 0;
  }
  const stretches = [];
  let from = first;
  for (const [start, length] of silences) {
    stretches.push((start - from) / RATE);
    from = start + length;
  }
  stretches.push((last + 1 - from) / RATE);
  // Phases of the blocks that lie wholly within a stretch, away from its ends.
  const block = (RATE * 11) / TONE_HZ; // 1200
  const w = (2 * Math.PI * TONE_HZ) / RATE;
  const edges = [[first, last + 1]];
  for (const [start, length] of silences) {
    const end = edges[edges.length - 1][1];
    edges[edges.length - 1][1] = start;
    edges.push([start + length, end]);
  }
  const phases = [];
  for (const [a, b] of edges) {
    const run = [];
    for (let at = a + block; at + 2 * block <= b; at += block) {
      let i = 0;
      let q = 0;
      for (let n = at; n < at + block; n++) {
        i += x[n] * Math.cos(w * n);
        q += x[n] * Math.sin(w * n);
      }
      run.push(Math.atan2(i, q));
    }
    phases.push(run);
  }
  const wrap = (d) => Math.atan2(Math.sin(d), Math.cos(d));
  const runs = phases.map((run) => run.slice(1).map((p, k) => wrap(p - run[k])));
  const all = runs.flat().sort((a, b) => a - b);
  const usual = all.length ? all[Math.floor(all.length / 2)] : 0;
  // A jump within a block moves that block's phase part of the way: the steps into and out of it
  // both stand out, and count as one jump.
  let jumps = 0;
  for (const run of runs) {
    let inJump = false;
    for (const d of run) {
      const odd = Math.abs(wrap(d - usual)) > 0.03;
      if (odd && !inJump) jumps++;
      inJump = odd;
    }
  }
  const heard = stretches.reduce((a, b) => a + b, 0);
  return { heard, stretches, silences: silences.map(([, n]) => (n / RATE) * 1000), jumps, peak };
}

function describeWholeness(h) {
  if (!h.heard) return 'nothing heard';
  const whole = h.stretches.length === 1 && !h.silences.length && !h.jumps && Math.abs(h.heard - CLIP_SECONDS) < 0.05;
  const silences = h.silences.length
    ? `${h.silences.length} silence${h.silences.length > 1 ? 's' : ''} of ${f1(Math.min(...h.silences))}–${f1(Math.max(...h.silences))} ms`
    : 'no silence of 10 ms or more';
  const pieces = h.stretches.length > 1 ? ` (${h.stretches.map((s) => s.toFixed(1)).join(' + ')} s)` : '';
  return `${whole ? 'whole' : 'NOT whole'}: ${h.heard.toFixed(2)} s heard in ${h.stretches.length} stretch${h.stretches.length > 1 ? 'es' : ''}${pieces}, ` +
    `${silences}, ${h.jumps} phase jump${h.jumps === 1 ? '' : 's'}`;
}

async function logSays(world, name, text) {
  await waitFor(() => ((readText(world.log(name)) ?? '').includes(text) ? true : null), {
    ms: 60000, what: `"${text}" in the console of ${name}`,
  });
}

/** Records the bus while `action` runs, then `tailMs` more; the program's (or paplay's) left channel. */
async function recordOutput(world, action, tailMs) {
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder' });
  await sleep(300);
  await action();
  await sleep(tailMs);
  const samples = await recorder.stop();
  return channel(samples, 0, recorder.channels);
}

/** The program playing the clip after a knock that follows the pause; its wholeness. */
async function programClip(world, folder, label, binary) {
  mkdirSync(world.appDir, { recursive: true });
  writeFileSync(join(world.appDir, 'settings.json'), JSON.stringify({
    enabled: true, detectionMode: 'microphone', cooldownMs: 200, volume: 1.0, soundMode: { custom: folder },
  }));
  const name = `thudwick-${label}`;
  let child;
  if (binary) {
    child = new Child(name, [binary], { env: world.programEnv(), logFile: world.log(name) });
    world.children.push(child);
  } else {
    child = startProgram(world, { name });
  }
  try {
    await logSays(world, name, 'Using input device');
    await sleep(1500 + PAUSE_MS); // the detector's warm-up, then the pause
    const one = knock({ leadMs: 300, tailMs: 300, seed: 5 });
    const out = await recordOutput(world, () => playIntoMic(world, one, { latencyMs: 100 }), CLIP_SECONDS * 1000 + 3000);
    const triggered = (readText(world.log(name)) ?? '').includes('TRIGGER');
    return { ...wholeness(out), triggered };
  } finally {
    await child.stop();
  }
}

/** paplay of the same file, in the same world and minute. */
async function paplayClip(world, file) {
  const out = await recordOutput(world, async () => {
    const player = new Child('paplay', ['paplay', file], { env: world.pulseEnv, logFile: world.log('paplay') });
    world.children.push(player);
    await Promise.race([player.exit, sleep(CLIP_SECONDS * 1000 + 30000)]);
    await player.stop();
  }, 3000);
  return wholeness(out);
}

async function longClips(server) {
  const world = await World.start({ sound: 'bus', server, tray: false });
  const lines = [];
  try {
    for (const rate of CLIP_RATES) {
      const folder = join(world.appDir, `bench-tone-${rate}`);
      mkdirSync(folder, { recursive: true });
      const file = join(folder, `tone-${rate}.wav`);
      toneWav(file, rate);
      const what = `${CLIP_SECONDS} s of ${TONE_HZ} Hz at ${rate / 1000} kHz`;
      const p = await programClip(world, folder, `${rate}`);
      lines.push(`  ${what}, program: ${p.triggered ? describeWholeness(p) : 'the knock was not heard'}; ${load()}`);
      if (also) {
        const o = await programClip(world, folder, `${rate}-also`, also);
        lines.push(`  ${what}, ${also}: ${o.triggered ? describeWholeness(o) : 'the knock was not heard'}; ${load()}`);
      }
      const q = await paplayClip(world, file);
      lines.push(`  ${what}, paplay:  ${describeWholeness(q)}; ${load()}`);
    }
  } finally {
    await world.stop();
  }
  return lines;
}

/**
 * A build of the project from clean, with `jobs` jobs, again and again until stopped: its own
 * build folder, configured once, so that the build the figures are read from is left alone. The
 * loop runs in a process group of its own, which `stop` ends by its id.
 */
class BuildLoad {
  constructor(jobsCount) {
    this.dir = join(repoRoot, 'build', 'bench-load');
    this.jobs = jobsCount;
    this.log = join(repoRoot, 'build', 'bench-logs', 'busy-build.log');
  }
  start() {
    mkdirSync(join(repoRoot, 'build', 'bench-logs'), { recursive: true });
    if (!existsSync(join(this.dir, 'build.ninja'))) {
      execFileSync('cmake', ['--preset', 'main', '-B', this.dir], { cwd: repoRoot, stdio: 'ignore' });
    }
    const script = `while :; do cmake --build "${this.dir}" --clean-first -j ${this.jobs} >>"${this.log}" 2>&1 || sleep 1; done`;
    this.proc = spawn('bash', ['-c', script], { detached: true, stdio: 'ignore' });
    this.exit = new Promise((r) => this.proc.on('exit', r));
    this.onExit = () => this.kill('SIGKILL');
    process.once('exit', this.onExit);
  }
  kill(signal) {
    try {
      process.kill(-this.proc.pid, signal);
    } catch {}
  }
  async stop() {
    process.removeListener('exit', this.onExit);
    this.kill('SIGTERM');
    if ((await Promise.race([this.exit, sleep(10000).then(() => 'timeout')])) === 'timeout') this.kill('SIGKILL');
    // The compilers of the group may outlive the shell for a moment.
    await sleep(1000);
    this.kill('SIGKILL');
  }
}

async function main() {
  const servers = ['pulseaudio', 'pipewire'].filter((s) => !onlyServer || s === onlyServer);
  let build;
  if (withLoad) {
    build = new BuildLoad(jobs);
    try {
      build.start();
    } catch (e) {
      console.log(`sound on a busy machine: not available (the build could not be configured: ${e.message})`);
      return;
    }
    console.log(`a build of the project with ${jobs} jobs (${cpus().length} cores) runs throughout; waiting ${RAMP_MS / 1000} s for it; ${load()}`);
    await sleep(RAMP_MS);
  } else {
    console.log(`no build load; ${load()}`);
  }
  try {
    for (const server of servers) {
      const name = server === 'pipewire' ? 'PipeWire' : 'PulseAudio';
      const missing = available(server);
      if (onlyPart !== 'knock') {
        console.log(`long sounds on a busy machine, ${name}:`);
        try {
          if (missing) throw new Error(missing);
          for (const line of await longClips(server)) console.log(line);
        } catch (e) {
          console.log(`  not available (${e.message})`);
        }
      }
      if (onlyPart !== 'long') {
        console.log(`knock → sound heard on a busy machine, ${name}:`);
        try {
          if (missing) throw new Error(missing);
          for (const line of (await latency(server, { rounds, quiet: false })).lines) console.log(line);
        } catch (e) {
          console.log(`  not available (${e.message})`);
        }
      }
    }
  } finally {
    if (build) await build.stop();
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
