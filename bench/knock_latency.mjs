// Knock → sound heard, and the cost of listening, for the whole program on PulseAudio and on
// PipeWire, each beside our minimal libpulse reference (build/main/thudwick_knock_reference) in
// the same world. Knock and sound are timed on one clock: the world's 'bus' layout records the
// program's output and what went into the microphone as three channels of one sink. The knocks
// are one continuous signal, spaced so that they land evenly over the places of the 10 ms capture
// buffer. Both answer with the same samples: a WAV file written here that the program plays as
// its only custom sound at full volume and the reference reads, so that neither side's figure
// includes a resampler or a quiet lead-in the other does not have. Prints figures; nothing here
// fails on a number.
//
// The goal the pooled figures are held against: the program's median and 90th percentile at most
// 1.05 times the reference's, and no knock of the program later than the reference's worst plus
// 2 ms. A single round reads high or low by where the knocks fell within the capture buffers of
// that round's two streams: only the pooled rounds count.
//
//   node bench/knock_latency.mjs [pulseaudio|pipewire] [latency|cpu] [rounds]
import { writeFileSync, mkdirSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import {
  World, Child, startProgram, waitFor, sleep, processTree, repoRoot, readText,
} from '../tests/e2e/harness.mjs';
import { startRecorder, playIntoMic, knock, channel, onsets, wavBytes } from '../tests/e2e/audio.mjs';

const KNOCKS = 20;
const ROUNDS = 6; // of KNOCKS each; both listeners are started afresh for each
// Longer than a clip's cut-off matters, so that the onset of each answer shows; and not a
// multiple of 30 ms. A sound server that mixes in blocks of 7.5 ms (as PulseAudio does for
// either listener's stream) has three places a 10 ms capture buffer can end within a block, one
// each 30 ms, and the time to the block an answer starts in depends on which. Knocks 1.5 s apart
// all fell on the same one of them for a whole round, which one drawn when the round began, and
// that draw alone moved a round's median by 5 ms; 1.51 s apart they take the three in turn.
const SPACING_MS = 1510;
const QUIET_KNOCKS = 3; // after a long quiet, when the output's idle stream has been corked
const QUIET_MS = 12000;
const CPU_SECONDS = 30;
const RATE = 48000;
const reference = join(repoRoot, 'build', 'main', 'thudwick_knock_reference');

export const load = () => `load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`;
export const sorted = (xs) => [...xs].sort((a, b) => a - b);
export const quantile = (xs, q) => {
  const s = sorted(xs);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};
export const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const f1 = (x) => x.toFixed(1);

/**
 * Mono samples: `count` knocks, `spacing` apart plus a part of one 10 ms buffer. A listener's
 * buffers start wherever its stream happened to start, so the knocks' places within a buffer are
 * spread evenly, one at random within each of `count` equal slices of it, in random order: with
 * 40 places drawn freely, one listener's buffers may end just after most of them and another's
 * just before, and that alone moved a median by 3 ms between two listeners answering equally fast.
 */
function knockTrain(count, spacingMs, seed) {
  let s = seed;
  const random = () => ((s = (s * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  const one = knock({ leadMs: 0, tailMs: 0, seed: 3 });
  const buffer = RATE / 100;
  const places = Array.from({ length: count }, (_, i) => Math.floor(((i + random()) * buffer) / count));
  for (let i = count - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1)) % (i + 1);
    [places[i], places[j]] = [places[j], places[i]];
  }
  const step = Math.round((RATE * spacingMs) / 1000 / buffer) * buffer;
  const lead = RATE; // a second of quiet first
  const starts = places.map((place, i) => lead + i * step + place);
  const out = new Float32Array((count ? starts[count - 1] : lead) + RATE);
  for (const start of starts) out.set(one, start);
  return out;
}

/** The answer both play: 150 ms of a 600 Hz tone at half scale, 48 kHz stereo float, full level
 * from its second sample. */
const ANSWER = '150 ms of a 600 Hz tone at half scale, 48 kHz stereo 32-bit float WAV';
function answerWav(path) {
  const frames = (RATE * 150) / 1000;
  const channels = 2;
  const samples = new Float32Array(frames * channels);
  for (let i = 0; i < frames; i++)
    samples.fill(Math.fround(0.5 * Math.sin((2 * Math.PI * 600 * i) / RATE)), i * channels, (i + 1) * channels);
  writeFileSync(path, wavBytes(samples, RATE, channels));
}

/** Plays `train` into the microphone while recording; the knock → first sound times in ms. */
async function answers(world, train) {
  const recorder = startRecorder(world);
  await waitFor(() => recorder.received() > 0, { what: 'the recorder' });
  await sleep(300);
  await playIntoMic(world, train, { latencyMs: 100 });
  await sleep(600);
  const samples = await recorder.stop();
  const mic = channel(samples, 2, 3);
  const out = channel(samples, 0, 3);
  const knocks = onsets(mic, 0.05, RATE / 4);
  const figures = [];
  for (let k = 0; k < knocks.length; k++) {
    const end = k + 1 < knocks.length ? knocks[k + 1] : out.length;
    for (let i = knocks[k]; i < end; i++) {
      if (Math.abs(out[i]) > 0.01) {
        figures.push(((i - knocks[k]) / RATE) * 1000);
        break;
      }
    }
  }
  return { heard: knocks.length, figures };
}

function describe(figures, played, heard) {
  if (!figures.length) return `not available (${played} knocks, ${heard} heard at the microphone, none answered)`;
  return `median ${f1(median(figures))} ms, p90 ${f1(quantile(figures, 0.9))} ms, max ${f1(Math.max(...figures))} ms ` +
    `(${played} knocks, ${heard} heard, ${figures.length} answered)`;
}

/** Waits until the console of the child named `name` holds `text`. */
async function logSays(world, name, text) {
  await waitFor(() => ((readText(world.log(name)) ?? '').includes(text) ? true : null), {
    ms: 30000, what: `"${text}" in the console of ${name}`,
  });
}

function writeSettings(world, settings) {
  mkdirSync(world.appDir, { recursive: true });
  writeFileSync(join(world.appDir, 'settings.json'), JSON.stringify(settings));
}

/** The reference, started and with its streams ready. */
async function startReference(world, mode, sound, name) {
  const args = sound ? [reference, mode, '10', sound] : [reference, mode];
  const child = new Child(name, args, { env: world.pulseEnv, logFile: world.log(name) });
  world.children.push(child);
  await logSays(world, name, 'ready');
  return child;
}

/**
 * The knocks of `train` answered by the program and by the reference, each started afresh for
 * every round. Where a listener's 10 ms buffers fall against the server's own blocks is drawn when
 * its stream starts and stays for as long as it runs; it moves the time from a buffer's end to
 * the sound by up to a few milliseconds, and a knock that begins in the last few samples of a
 * buffer is heard a buffer later. So the worst knock of one round is a matter of two draws (the
 * stream's place, and how near a knock falls before the end of a buffer); the rounds give each
 * listener `rounds` of each, with a train of knocks of its own for each round, and only the
 * pooled figures are held against the goal.
 *
 * `quiet`: also three knocks after a long quiet, when the idle stream has been corked.
 */
export async function latency(server, { rounds = ROUNDS, knocks = KNOCKS, quiet = true } = {}) {
  const world = await World.start({ sound: 'bus', server, tray: false });
  const lines = [];
  const figures = { program: [], reference: [] };
  try {
    const folder = join(world.appDir, 'bench-answer');
    mkdirSync(folder, { recursive: true });
    const sound = join(folder, 'answer.wav');
    answerWav(sound);
    lines.push(`  both answer with ${ANSWER}; ${rounds} rounds of ${knocks} knocks, both listeners started afresh and a new train for each round`);
    writeSettings(world, {
      enabled: true, detectionMode: 'microphone', cooldownMs: 200, volume: 1.0, soundMode: { custom: folder },
    });
    const haveReference = existsSync(reference);
    const program = figures.program;
    const ref = figures.reference;
    const heard = { program: 0, ref: 0 };
    for (let round = 1; round <= rounds; round++) {
      // A train of its own for each round, the same for both.
      const train = knockTrain(knocks, SPACING_MS, 16 + round);
      const name = `thudwick-${round}`;
      const child = startProgram(world, { name });
      await logSays(world, name, 'Using input device');
      await sleep(1500); // the detector's warm-up
      const p = await answers(world, train);
      program.push(...p.figures);
      heard.program += p.heard;
      lines.push(`  round ${round}: program   ${describe(p.figures, knocks, p.heard)}; ${load()}`);
      if (round === 1 && quiet) {
        // Knocks after a long quiet: the idle stream has been corked meanwhile.
        const after = [];
        for (let i = 0; i < QUIET_KNOCKS; i++) {
          await sleep(QUIET_MS);
          after.push(...(await answers(world, knockTrain(1, 0, 29 + i))).figures);
        }
        lines.push(`  program, first knock after ${QUIET_MS / 1000} s of quiet: ` +
          (after.length ? `${after.map(f1).join(', ')} ms` : 'not answered') + `; ${load()}`);
      }
      await child.stop();
      if (!haveReference) continue;
      const refName = `reference-${round}`;
      const r = await startReference(world, 'answer', sound, refName);
      await sleep(1500); // the same warm-up
      const answered = await answers(world, train);
      ref.push(...answered.figures);
      heard.ref += answered.heard;
      lines.push(`  round ${round}: reference ${describe(answered.figures, knocks, answered.heard)}; ${load()}`);
      await r.stop();
    }
    const played = rounds * knocks;
    lines.push(`  all rounds: program   ${describe(program, played, heard.program)}`);
    if (!haveReference) {
      lines.push('  reference not available (no build/main/thudwick_knock_reference)');
      return { lines, figures };
    }
    lines.push(`  all rounds: reference ${describe(ref, played, heard.ref)}`);
    lines.push(`  ${goal(program, ref)}`);
  } finally {
    await world.stop();
  }
  return { lines, figures };
}

/** The pooled figures beside the goal: median and p90 within 1.05 times the reference's, and the
 * worst knock within the reference's worst plus 2 ms. */
export function goal(program, ref) {
  if (!program.length || !ref.length) return 'goal: not available (a side answered no knock)';
  const ratio = (q) => quantile(program, q) / quantile(ref, q);
  const m = median(program) / median(ref);
  const p90 = ratio(0.9);
  const worst = Math.max(...program);
  const bound = Math.max(...ref) + 2;
  const met = m <= 1.05 && p90 <= 1.05 && worst <= bound;
  return `ratio program / reference: median ${m.toFixed(2)}, p90 ${p90.toFixed(2)}, ` +
    `max ${(worst / Math.max(...ref)).toFixed(2)} (${f1(worst)} ms against the reference's worst + 2 ms = ${f1(bound)} ms); ` +
    `goal (median and p90 <= 1.05, max <= reference's + 2 ms) ${met ? 'met' : 'not met'}`;
}

/**
 * Each thread's run time in nanoseconds, by thread id, for these processes: the tick counts of
 * /proc/<pid>/stat come in 10 ms steps, a few percent of what a listener uses in 30 s.
 */
function threadTimes(pids) {
  const times = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        times.set(tid, Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]));
      } catch {
        // ended meanwhile
      }
    }
  }
  return times;
}

/** CPU seconds between two readings: of the threads alive at the second, whole for those born
 * since. A thread that ended in between takes its time with it; the listeners' threads live on. */
function cpuBetween(before, after) {
  let ns = 0;
  for (const [tid, t] of after) ns += t - (before.get(tid) ?? 0);
  return ns / 1e9;
}

/** CPU of each process tree and of the server over the same CPU_SECONDS, in % of one core. */
async function cpuTogether(children, servers) {
  const trees = children.map((c) => processTree(c.pid));
  const before = trees.map((tree) => threadTimes(tree));
  const s0 = threadTimes(servers);
  const t0 = Date.now();
  await sleep(CPU_SECONDS * 1000);
  const seconds = (Date.now() - t0) / 1000;
  const percent = (used) => (100 * used) / seconds;
  return {
    each: children.map((c, i) => percent(cpuBetween(before[i], threadTimes(processTree(c.pid))))),
    server: percent(cpuBetween(s0, threadTimes(servers))),
  };
}

/**
 * The program and the reference listening to the same microphone at the same moment, one of them
 * connected first. Where a listener's stream stands in the server's order moves what each wake-up
 * costs it by a quarter either way (PipeWire's pulse layer wakes the first one on the CPU it last
 * ran on and the next one elsewhere; PulseAudio's first one is interrupted more), so each is
 * measured once in each place.
 */
async function listenBoth(world, servers, programFirst) {
  const round = programFirst ? 'program-first' : 'reference-first';
  const startRef = () => startReference(world, 'listen', undefined, `reference-${round}`);
  const startListening = async () => {
    const name = `thudwick-${round}`;
    const program = startProgram(world, { name });
    await logSays(world, name, 'Using input device');
    await sleep(1000); // its stream connects just after
    return program;
  };
  let program;
  let ref;
  if (programFirst) {
    program = await startListening();
    ref = await startRef();
  } else {
    ref = await startRef();
    program = await startListening();
  }
  await sleep(5000); // past start-up
  const both = await cpuTogether([program, ref], servers);
  await ref.stop();
  await program.stop();
  return { program: both.each[0], ref: both.each[1], server: both.server };
}

async function cpu(server) {
  const lines = [];
  const world = await World.start({ server, tray: false });
  try {
    const servers = world.children
      .filter((c) => ['pulseaudio', 'pipewire', 'pipewire-pulse', 'wireplumber'].includes(c.name))
      .map((c) => c.pid);
    writeSettings(world, { enabled: true, detectionMode: 'microphone' });
    if (existsSync(reference)) {
      const rounds = [];
      for (const programFirst of [false, true]) {
        const r = await listenBoth(world, servers, programFirst);
        rounds.push(r);
        lines.push(`  ${programFirst ? 'program connected first  ' : 'reference connected first'}, ${CPU_SECONDS} s: ` +
          `program ${r.program.toFixed(2)} %, reference ${r.ref.toFixed(2)} % of one core ` +
          `(ratio ${(r.program / Math.max(r.ref, 0.01)).toFixed(2)}; server ${r.server.toFixed(2)} %); ${load()}`);
      }
      const program = (rounds[0].program + rounds[1].program) / 2;
      const ref = (rounds[0].ref + rounds[1].ref) / 2;
      lines.push(`  listening, both orders: program ${program.toFixed(2)} %, reference listener (10 ms fragments) ` +
        `${ref.toFixed(2)} %; ratio program / reference listener ${(program / Math.max(ref, 0.01)).toFixed(2)}`);
    } else {
      const program = startProgram(world, { name: 'thudwick-listening' });
      await sleep(5000);
      const alone = await cpuTogether([program], servers);
      lines.push(`  program listening (microphone), ${CPU_SECONDS} s: ${alone.each[0].toFixed(2)} % of one core; ` +
        `reference not available (no build/main/thudwick_knock_reference); ${load()}`);
      await program.stop();
    }
    writeSettings(world, { enabled: false, detectionMode: 'microphone' });
    const off = startProgram(world, { name: 'thudwick-off' });
    await sleep(5000);
    const idle = await cpuTogether([off], servers);
    lines.push(`  program with detection off, ${CPU_SECONDS} s: ${idle.each[0].toFixed(2)} % of one core ` +
      `(server ${idle.server.toFixed(2)} %); ${load()}`);
    await off.stop();
  } finally {
    await world.stop();
  }
  return lines;
}

export function available(server) {
  const needed = server === 'pipewire' ? ['pipewire', 'wireplumber', 'pipewire-pulse', 'pw-link'] : ['pulseaudio'];
  for (const program of needed) {
    try {
      execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    } catch {
      return `${program} is not installed`;
    }
  }
  return null;
}

async function main() {
  const servers = ['pulseaudio', 'pipewire'].filter((s) => !process.argv[2] || process.argv[2] === s);
  const only = process.argv[3];
  const rounds = Number(process.argv[4]) || ROUNDS;
  for (const server of servers) {
    const missing = available(server);
    const name = server === 'pipewire' ? 'PipeWire' : 'PulseAudio';
    if (!only || only === 'latency') {
      console.log(`knock → sound heard, ${name}:`);
      try {
        if (missing) throw new Error(missing);
        for (const line of (await latency(server, { rounds })).lines) console.log(line);
      } catch (e) {
        console.log(`  not available (${e.message})`);
      }
    }
    if (!only || only === 'cpu') {
      console.log(`listening CPU, ${name}:`);
      try {
        if (missing) throw new Error(missing);
        for (const line of await cpu(server)) console.log(line);
      } catch (e) {
        console.log(`  not available (${e.message})`);
      }
    }
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
