// Listening at the null sink's monitor and speaking into the virtual microphone of the test
// sound server, with pulseaudio-utils started and stopped by pid.
import { Child, sleep } from './harness.mjs';

/** Records the output monitor (48 kHz stereo float) until `stop()`; returns Float32Array. */
export function startRecorder(world) {
  const child = new Child(
    'parec',
    ['parec', '-d', 'out.monitor', '--format=float32le', '--rate=48000', '--channels=2', '--latency-msec=10', '--raw'],
    { env: world.pulseEnv, stdio: ['ignore', 'pipe', 'ignore'] },
  );
  const chunks = [];
  const startedAt = Date.now();
  child.proc.stdout.on('data', (d) => chunks.push(d));
  return {
    startedAt,
    async stop() {
      await child.stop();
      const bytes = Buffer.concat(chunks);
      const usable = bytes.length - (bytes.length % 4);
      return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + usable));
    },
  };
}

/** Plays mono 48 kHz float samples into the virtual microphone and waits until written. */
export async function playIntoMic(world, samples) {
  const child = new Child(
    'pacat',
    ['pacat', '-p', '-d', 'micfeed', '--format=float32le', '--rate=48000', '--channels=1', '--raw', '--latency-msec=10'],
    { env: world.pulseEnv, stdio: ['pipe', 'ignore', 'ignore'] },
  );
  child.proc.stdin.end(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
  const done = await Promise.race([child.exit, sleep(15000).then(() => null)]);
  if (!done) await child.stop();
  return done && done.code === 0;
}

/** A knock: silence, then a few milliseconds of sharp decaying noise, then silence. */
export function knock({ leadMs = 600, tailMs = 400, peak = 0.9, seed = 7 } = {}) {
  const rate = 48000;
  const lead = Math.round((rate * leadMs) / 1000);
  const burst = Math.round(rate * 0.006);
  const tail = Math.round((rate * tailMs) / 1000);
  const out = new Float32Array(lead + burst + tail);
  let s = seed;
  for (let i = 0; i < burst; i++) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    const noise = (s / 0x7fffffff) * 2 - 1;
    out[lead + i] = peak * noise * Math.exp(-i / (burst / 4));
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
