// Starts what the real program needs around it — a display, a session bus with a tray host and
// a sound server — each by its pid, and stops each by its pid. Every wait is bounded.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, openSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';
import { promisify } from 'node:util';
import { startTrayHost } from './tray_host.mjs';

const run = promisify(execFile);
// The longest one scenario step may take before it fails (and the after hooks stop every
// process): far above a step's normal few seconds, below the suite's own time limit.
export const STEP = { timeout: 240_000 };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const repoRoot = resolve(new URL('.', import.meta.url).pathname, '../..');
export const programPath =
  process.env.THUDWICK_E2E_BINARY || join(repoRoot, 'build', 'main', 'thudwick');

/** Polls `check` every `every` ms until it returns a truthy value or `ms` pass. */
export async function waitFor(check, { ms = 15000, every = 50, what = 'condition' } = {}) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // kill(0) succeeds on a zombie: look at the state too.
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** A child process we started; `stop` ends it by its pid (TERM, then KILL) and waits. */
export class Child {
  constructor(name, argv, { env = process.env, logFile, stdio } = {}) {
    this.name = name;
    const out = logFile ? openSync(logFile, 'a') : 'ignore';
    this.proc = spawn(argv[0], argv.slice(1), { env, stdio: stdio || ['ignore', out, out] });
    this.pid = this.proc.pid;
    this.exit = new Promise((r) => {
      this.proc.on('exit', (code, signal) => r({ code, signal }));
      // A program that cannot be started at all ends like one that failed at once.
      this.proc.on('error', (error) => r({ code: null, signal: null, error: error.message }));
    });
    this.exited = null;
    this.exit.then((e) => (this.exited = e));
  }
  async stop(ms = 5000) {
    if (this.exited || !this.pid) return this.exited;
    try {
      process.kill(this.pid, 'SIGTERM');
    } catch {}
    const timer = sleep(ms).then(() => 'timeout');
    if ((await Promise.race([this.exit, timer])) === 'timeout') {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {}
      await this.exit;
    }
    return this.exited;
  }
  running() {
    return !this.exited && alive(this.pid);
  }
}

/** The world around the program: Xvfb, dbus-daemon + tray host, PulseAudio, a temporary home. */
export class World {
  /**
   * `sound`: 'plain' gives the program a null sink "out" and a microphone "mic" fed through the
   * sink "micfeed"; 'bus' routes both through the channels of one null sink "bus" (out on its
   * first two channels, the microphone on the third), so that one recording of "bus.monitor"
   * holds what went into the microphone and what came out, on one clock.
   * `server`: 'pulseaudio' or 'pipewire' (PipeWire, WirePlumber and pipewire-pulse); by default
   * THUDWICK_E2E_SOUND_SERVER, else PulseAudio.
   */
  static async start({ tray = true, sound = 'plain', server = process.env.THUDWICK_E2E_SOUND_SERVER || 'pulseaudio' } = {}) {
    const w = new World();
    w.dir = mkdtempSync(join(tmpdir(), 'thudwick-e2e-'));
    w.home = join(w.dir, 'home');
    w.config = join(w.home, '.config');
    w.runtime = join(w.dir, 'run');
    for (const d of [w.home, w.config, w.runtime]) await run('mkdir', ['-p', '-m', '0700', d]);
    w.children = [];
    // Should the test process end without stopping its world (an uncaught error, a signal),
    // the servers it started go with it, each by its pid.
    w.onExit = () => {
      for (const child of w.children) {
        if (!child.exited && child.pid) {
          try {
            process.kill(child.pid, 'SIGKILL');
          } catch {}
        }
      }
      if (!process.env.THUDWICK_E2E_KEEP) rmSync(w.dir, { recursive: true, force: true });
    };
    process.once('exit', w.onExit);
    try {
      await w.startDisplay();
      await w.startBus(tray);
      if (server === 'pipewire') await w.startPipeWire(sound);
      else await w.startSound(sound);
    } catch (e) {
      await w.stop();
      throw e;
    }
    return w;
  }

  log(name) {
    return join(this.dir, `${name}.log`);
  }

  async startDisplay() {
    // -displayfd lets Xvfb pick a free display number and tell us which.
    const child = new Child('Xvfb', ['Xvfb', '-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', openSync(this.log('xvfb'), 'a')],
    });
    this.children.push(child);
    let text = '';
    child.proc.stdout.on('data', (d) => (text += d));
    const display = await waitFor(() => (text.includes('\n') ? text.trim() : null), { what: 'Xvfb display' });
    this.display = `:${display}`;
  }

  async startBus(tray) {
    const socket = join(this.runtime, 'bus');
    this.busAddress = `unix:path=${socket}`;
    const child = new Child('dbus-daemon', ['dbus-daemon', '--session', '--nofork', '--nosyslog', `--address=${this.busAddress}`], {
      logFile: this.log('dbus'),
    });
    this.children.push(child);
    await waitFor(() => existsSync(socket), { what: 'session bus socket' });
    if (tray) this.tray = await startTrayHost(this.busAddress);
  }

  async startSound(layout) {
    const pulseDir = join(this.dir, 'pulse');
    await run('mkdir', ['-p', pulseDir]);
    this.pulseServer = `unix:${join(pulseDir, 'native')}`;
    this.soundServer = 'pulseaudio';
    this.soundLayout = layout;
    const devices =
      layout === 'bus'
        ? [
            'load-module module-null-sink sink_name=bus format=float32le rate=48000 channels=3 channel_map=front-left,front-right,aux0 norewinds=1 sink_properties=device.description=Bus',
            'load-module module-remap-sink sink_name=out master=bus channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no sink_properties=device.description=NullOut',
            'load-module module-remap-sink sink_name=micfeed master=bus channels=1 master_channel_map=aux0 channel_map=mono remix=no sink_properties=device.description=MicFeed',
            'load-module module-remap-source source_name=mic master=bus.monitor channels=1 master_channel_map=aux0 channel_map=mono remix=no source_properties=device.description=VirtualMic',
          ]
        : [
            'load-module module-null-sink sink_name=out format=float32le rate=48000 channels=2 norewinds=1 sink_properties=device.description=NullOut',
            'load-module module-null-sink sink_name=micfeed format=float32le rate=48000 channels=1 norewinds=1 sink_properties=device.description=MicFeed',
            'load-module module-remap-source source_name=mic master=micfeed.monitor source_properties=device.description=VirtualMic',
          ];
    writeFileSync(
      join(pulseDir, 'test.pa'),
      [
        `load-module module-native-protocol-unix auth-anonymous=1 socket=${join(pulseDir, 'native')}`,
        ...devices,
        'set-default-sink out',
        'set-default-source mic',
        '',
      ].join('\n'),
    );
    this.pulseEnv = { ...process.env, XDG_RUNTIME_DIR: pulseDir, PULSE_SERVER: this.pulseServer };
    this.startSoundDaemons = async () => {
      const child = new Child(
        'pulseaudio',
        ['pulseaudio', '--daemonize=no', '--system=false', '--disallow-exit', '--exit-idle-time=-1', '-n', '-F',
          join(pulseDir, 'test.pa'), `--log-target=file:${this.log('pulse')}`],
        { env: this.pulseEnv, logFile: this.log('pulse-out') },
      );
      this.children.push(child);
      this.soundDaemons = [child];
      await waitFor(
        async () => {
          if (!child.running()) throw new Error('pulseaudio exited');
          await run('pactl', ['info'], { env: this.pulseEnv });
          return true;
        },
        { what: 'PulseAudio' },
      );
    };
    await this.startSoundDaemons();
  }

  /**
   * PipeWire as desktops run it, private to the world: its own runtime folder and a session bus
   * of its own for WirePlumber. The devices come from a configuration drop-in; in the 'bus'
   * layout the program plays straight into the three-channel "bus" (PipeWire leaves the third
   * channel alone), the knock goes into that channel by a link of PipeWire's own (the pulse
   * layer drops an aux channel) and the microphone is a loopback linked to its monitor.
   */
  async startPipeWire(layout) {
    const s = join(this.dir, 'pipewire');
    const run_ = join(s, 'run');
    const confDir = join(s, 'config', 'pipewire', 'pipewire.conf.d');
    for (const d of [run_, confDir, join(s, 'state'), join(s, 'home')]) await run('mkdir', ['-p', '-m', '0700', d]);
    this.soundServer = 'pipewire';
    this.soundLayout = layout;
    this.pulseServer = `unix:${join(run_, 'pulse', 'native')}`;
    const nullSink = (name, description, positions) =>
      `{ factory = adapter args = { factory.name = support.null-audio-sink node.name = "${name}" ` +
      `node.description = "${description}" media.class = "Audio/Sink" audio.position = [ ${positions} ] audio.rate = 48000 } }`;
    const bus = layout === 'bus';
    const capture = bus
      ? 'node.name = "mic.capture" node.autoconnect = false node.passive = true audio.position = [ MONO ]'
      : 'node.name = "mic.capture" target.object = "micfeed" stream.capture.sink = true node.passive = true audio.position = [ MONO ]';
    writeFileSync(
      join(confDir, '10-virtual.conf'),
      [
        'context.objects = [',
        ...(bus ? [nullSink('bus', 'Bus', 'FL FR AUX0')] : [nullSink('out', 'NullOut', 'FL FR'), nullSink('micfeed', 'MicFeed', 'MONO')]),
        ']',
        'context.modules = [',
        `  { name = libpipewire-module-loopback args = { node.description = "VirtualMic" capture.props = { ${capture} }`,
        '    playback.props = { node.name = "mic" node.description = "VirtualMic" media.class = "Audio/Source" audio.position = [ MONO ] } } }',
        ']',
        '',
      ].join('\n'),
    );
    this.pipewireEnv = {
      ...process.env,
      XDG_RUNTIME_DIR: run_,
      PIPEWIRE_RUNTIME_DIR: run_,
      XDG_CONFIG_HOME: join(s, 'config'),
      XDG_STATE_HOME: join(s, 'state'),
      HOME: join(s, 'home'),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(run_, 'bus')}`,
      PULSE_SERVER: this.pulseServer,
    };
    delete this.pipewireEnv.PULSE_RUNTIME_PATH;
    this.pulseEnv = this.pipewireEnv;
    const daemon = (name, argv) => {
      const child = new Child(name, argv, { env: this.pipewireEnv, logFile: this.log(name) });
      this.children.push(child);
      return child;
    };
    const started = (child) => {
      if (!child.running()) throw new Error(`${child.name} exited`);
    };
    const busDaemon = daemon('pw-dbus', ['dbus-daemon', '--session', '--nofork', '--nosyslog', `--address=unix:path=${join(run_, 'bus')}`]);
    await waitFor(() => (started(busDaemon), existsSync(join(run_, 'bus'))), { what: "WirePlumber's session bus" });
    this.startSoundDaemons = async () => {
      const graph = daemon('pipewire', ['pipewire']);
      this.soundDaemons = [graph];
      await waitFor(() => (started(graph), existsSync(join(run_, 'pipewire-0'))), { what: 'PipeWire' });
      const wp = daemon('wireplumber', ['wireplumber']);
      const pulse = daemon('pipewire-pulse', ['pipewire-pulse']);
      this.soundDaemons.push(wp, pulse);
      await waitFor(
        async () => {
          for (const child of [graph, wp, pulse]) started(child);
          await run('pactl', ['info'], { env: this.pipewireEnv });
          return true;
        },
        { what: 'pipewire-pulse' },
      );
      // The devices are there once WirePlumber has seen them.
      await waitFor(
        async () => {
          await run('pactl', ['set-default-sink', bus ? 'bus' : 'out'], { env: this.pipewireEnv });
          await run('pactl', ['set-default-source', 'mic'], { env: this.pipewireEnv });
          return true;
        },
        { what: "PipeWire's devices" },
      );
      if (bus) await this.pwLink('bus:monitor_AUX0', 'mic.capture:input_MONO');
    };
    await this.startSoundDaemons();
  }

  /**
   * Restarts the sound server as a desktop does (a crash, or `systemctl --user restart` of
   * PipeWire, WirePlumber and pipewire-pulse): each daemon is stopped by its pid, the last
   * started first, and started again on the same socket. WirePlumber's session bus stays.
   * Resolves once the server answers with its devices again.
   */
  async restartSound({ awayMs = 1000 } = {}) {
    for (const child of [...this.soundDaemons].reverse()) await child.stop();
    await sleep(awayMs);
    await this.startSoundDaemons();
  }

  /** Links two ports of the world's PipeWire graph, once both exist. */
  async pwLink(from, to) {
    await waitFor(
      async () => {
        await run('pw-link', [from, to], { env: this.pipewireEnv });
        return true;
      },
      { what: `the link ${from} -> ${to}`, ms: 5000, every: 20 },
    );
  }

  /** The environment the program runs in: only this world's home, display, bus and sound. */
  programEnv(extra = {}) {
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_RUNTIME_DIR: this.runtime,
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      PULSE_SERVER: this.pulseServer,
      QT_LOGGING_RULES: 'qt.webenginecontext.info=false',
      ...extra,
    };
    return env;
  }

  get appDir() {
    return join(this.config, 'com.thudwick.desktop');
  }

  async stop() {
    process.removeListener('exit', this.onExit);
    if (this.tray) this.tray.close();
    for (const child of [...(this.children || [])].reverse()) await child.stop();
    if (this.dir && !process.env.THUDWICK_E2E_KEEP) rmSync(this.dir, { recursive: true, force: true });
  }
}

/** Starts the real program in the world; `debugPort` opens the page to the DevTools protocol. */
/** `wrap`: a command that ends by exec'ing the program given as its last argument (same pid). */
export function startProgram(world, { debugPort, extraEnv = {}, name = 'thudwick', wrap = [] } = {}) {
  const env = world.programEnv({
    ...(debugPort ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` } : {}),
    ...extraEnv,
  });
  const child = new Child(name, [...wrap, programPath], { env, logFile: world.log(name) });
  world.children.push(child);
  return child;
}

export function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

/** The pid and every descendant of it, read from /proc. */
export function processTree(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readText(`/proc/${name}/stat`);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    out.push(p);
    queue.push(...(children.get(p) || []));
  }
  return out;
}

/** CPU time (user + system) used so far by these processes, in seconds. */
export function cpuSeconds(pids, ticksPerSecond = 100) {
  let ticks = 0;
  for (const pid of pids) {
    const stat = readText(`/proc/${pid}/stat`);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / ticksPerSecond;
}

/** Proportional and resident memory of these processes together, in KiB. */
export function memoryKiB(pids) {
  let pss = 0;
  let rss = 0;
  for (const pid of pids) {
    const rollup = readText(`/proc/${pid}/smaps_rollup`);
    if (!rollup) continue;
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] || 0);
    rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] || 0);
  }
  return { pss, rss };
}
