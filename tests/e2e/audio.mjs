// Listening at the null sink's monitor and speaking into the virtual microphone of the test
// sound server, with pulseaudio-utils started and stopped by pid.
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Child, sleep } from './harness.mjs';

/**
 * Records what the program plays (48 kHz float) until `stop()`; returns interleaved samples:
 * two channels from "out.monitor", or in the 'bus' world three from "bus.monitor" (the
 * program's output, then what went into the microphone).
 */
export function startRecorder(world) {
  const bus = world.soundLayout === 'bus';
  if (bus && world.soundServer === 'pipewire') return startGraphRecorder(world);
  const child = new Child(
    'parec',
    ['parec', '-d', bus ? 'bus.monitor' : 'out.monitor', '--format=float32le', '--rate=48000', `--channels=${bus ? 3 : 2}`,
      ...(bus ? ['--channel-map=front-left,front-right,aux0'] : []), '--latency-msec=10', '--raw'],
    { env: world.pulseEnv, stdio: ['ignore', 'pipe', 'ignore'] },
  );
  const chunks = [];
  const startedAt = Date.now();
  child.proc.stdout.on('data', (d) => chunks.push(d));
  return {
    startedAt,
    channels: bus ? 3 : 2,
    /** Bytes received so far: the recorder is live once this grows. */
    received: () => chunks.reduce((n, c) => n + c.length, 0),
    async stop() {
      await child.stop();
      const bytes = Buffer.concat(chunks);
      const usable = bytes.length - (bytes.length % 4);
      return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + usable));
    },
  };
}

/**
 * PipeWire's pulse layer records no aux channel: in its 'bus' world the recorder is a node of the
 * graph's own, linked to the three monitor ports of "bus" (one node, one clock).
 */
function startGraphRecorder(world) {
  const file = join(world.dir, `recording-${++graphNodes}.wav`);
  const node = `thudwick-recorder-${graphNodes}`;
  const child = new Child(
    'pw-record',
    ['pw-record', '--target', '0', '-P', `{ node.name = "${node}" node.autoconnect = false }`, '--rate', '48000',
      '--channels', '3', '--channel-map', 'FL,FR,FC', '--format', 'f32', '--latency', '10ms', file],
    { env: world.pulseEnv },
  );
  let linked = false;
  const links = Promise.all(
    // pw-record writes an aux channel as silence: the third one is recorded as a centre channel.
    [['FL', 'FL'], ['FR', 'FR'], ['AUX0', 'FC']].map(([from, to]) => world.pwLink(`bus:monitor_${from}`, `${node}:input_${to}`)),
  ).then(() => (linked = true));
  const size = () => {
    try {
      return statSync(file).size;
    } catch {
      return 0;
    }
  };
  const header = size; // grows past the header once samples arrive
  return {
    startedAt: Date.now(),
    channels: 3,
    received: () => (linked && header() > 4096 ? header() : 0),
    async stop() {
      await links.catch(() => {});
      await child.stop();
      return wavFloatSamples(readFileSync(file));
    },
  };
}
let graphNodes = 0;

/** The float samples of a WAV file's "data" chunk. */
function wavFloatSamples(bytes) {
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    let size = bytes.readUInt32LE(at + 4);
    if (id === 'data') {
      // A file whose writer ended early may say more than it holds.
      size = Math.min(size, bytes.length - at - 8);
      size -= size % 4;
      return new Float32Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
    }
    at += 8 + size + (size % 2);
  }
  return new Float32Array(0);
}

/**
 * Plays mono 48 kHz float samples into the microphone of a PipeWire 'bus' world: a node of the
 * graph's own, linked to the third channel of "bus". Returns once all was played.
 */
async function playIntoGraphMic(world, samples, { latencyMs = 100 } = {}) {
  const file = join(world.dir, `feed-${++graphNodes}.wav`);
  writeFileSync(file, wavBytes(samples));
  const node = `thudwick-feed-${graphNodes}`;
  // Linked before it plays: a paused start, then the link, then the samples.
  const child = new Child(
    'pw-cat',
    ['pw-cat', '-p', '--target', '0', '-P', `{ node.name = "${node}" node.autoconnect = false }`,
      '--channels', '1', '--channel-map', 'MONO', file],
    { env: world.pulseEnv },
  );
  await world.pwLink(`${node}:output_MONO`, 'bus:playback_AUX0').catch(() => {});
  const done = await Promise.race([child.exit, sleep(15000 + (samples.length / 48)).then(() => null)]);
  if (!done) await child.stop();
  return done && done.code === 0;
}

/** Plays mono 48 kHz float samples into the virtual microphone and waits until written. */
export async function playIntoMic(world, samples, { latencyMs = 10 } = {}) {
  if (world.soundLayout === 'bus' && world.soundServer === 'pipewire') return playIntoGraphMic(world, samples, { latencyMs });
  const child = new Child(
    'pacat',
    ['pacat', '-p', '-d', 'micfeed', '--format=float32le', '--rate=48000', '--channels=1', '--raw', `--latency-msec=${latencyMs}`],
    { env: world.pulseEnv, stdio: ['pipe', 'ignore', 'ignore'] },
  );
  child.proc.stdin.end(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
  const done = await Promise.race([child.exit, sleep(15000 + samples.length / 48).then(() => null)]);
  if (!done) await child.stop();
  return done && done.code === 0;
}

/**
 * A knock as a laptop's microphone hears it: silence, then about 20 ms of sharp, decaying noise,
 * then silence. Loud and peaky enough for the detector at its default sensitivity.
 */
export function knock({ leadMs = 600, tailMs = 400, peak = 0.95, burstMs = 20, seed = 7 } = {}) {
  const rate = 48000;
  const lead = Math.round((rate * leadMs) / 1000);
  const burst = Math.round((rate * burstMs) / 1000);
  const tail = Math.round((rate * tailMs) / 1000);
  const out = new Float32Array(lead + burst + tail);
  let s = seed;
  for (let i = 0; i < burst; i++) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    const noise = (s / 0x7fffffff) * 2 - 1;
    out[lead + i] = peak * noise * Math.exp(-i / (burst / 3));
  }
  return out;
}

/** Peak absolute sample and the index of the first sample above `threshold`. */
export function analyse(samples, threshold = 0.01) {
  let peak = 0;
  let first = -1;
  for (let i = 0; i < samples.length; i++) {
    const a = Math.abs(samples[i]);
    if (a > peak) peak = a;
    if (first < 0 && a > threshold) first = i;
  }
  return { peak, firstFrame: first < 0 ? -1 : Math.floor(first / 2) };
}

/** A sine tone: mono 48 kHz float samples of `freq` Hz at `amplitude`, with 5 ms fades. */
export function tone({ freq = 1000, amplitude = 0.4, ms = 400, rate = 48000 } = {}) {
  const n = Math.round((rate * ms) / 1000);
  const fade = Math.round(rate * 0.005);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const edge = Math.min(1, i / fade, (n - 1 - i) / fade);
    out[i] = amplitude * edge * Math.sin((2 * Math.PI * freq * i) / rate);
  }
  return out;
}

/**
 * A WAV file (IEEE float) holding `samples`, interleaved when there are several channels: exact
 * values, so levels can be compared.
 */
export function wavBytes(samples, rate = 48000, channels = 1) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20); // IEEE float
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * 4, 28);
  header.writeUInt16LE(channels * 4, 32);
  header.writeUInt16LE(32, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

/** Onsets: first frame above `threshold` after each quiet stretch of at least `gap` frames. */
export function onsets(mono, threshold, gap) {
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

/** One channel of interleaved samples. */
export function channel(samples, index, channels = 2) {
  const out = new Float32Array(Math.floor(samples.length / channels));
  for (let i = 0; i < out.length; i++) out[i] = samples[i * channels + index];
  return out;
}

/**
 * How much of a recording's energy lies at `freq` (0..1): the median over the 20 ms blocks of
 * the loud part of a Goertzel filter's share. Near 1 for a clean tone of that frequency, small
 * for other sounds; a block lost by the recorder under load does not change it.
 */
export function toneShare(mono, freq, { rate = 48000, threshold = 0.01 } = {}) {
  const block = Math.round(rate * 0.02);
  const k = 2 * Math.cos((2 * Math.PI * freq) / rate);
  const shares = [];
  for (let from = 0; from + block <= mono.length; from += block) {
    let s1 = 0;
    let s2 = 0;
    let energy = 0;
    let loud = true;
    for (let i = from; i < from + block; i++) {
      const s0 = mono[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += mono[i] * mono[i];
    }
    // Only blocks that are loud throughout: the edges of the sound would count as other sounds.
    if (Math.sqrt(energy / block) < threshold * 4) loud = false;
    if (!loud) continue;
    const power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // A pure tone of amplitude A over n samples gives power (A n / 2)^2 and energy A^2 n / 2.
    shares.push(Math.min(1, (2 * power) / (block * energy)));
  }
  if (!shares.length) return 0;
  shares.sort((a, b) => a - b);
  return shares[Math.floor(shares.length / 2)];
}
