// The program's windows on the test display, seen and handled as a person at a desktop would:
// which windows are shown, asking one to close, and answering Qt's own file dialog by typing.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { waitFor, sleep } from './harness.mjs';

const run = promisify(execFile);
const helper = join(new URL('.', import.meta.url).pathname, 'xwin.py');

function displayEnv(world) {
  return { PATH: process.env.PATH, DISPLAY: world.display, HOME: world.home };
}

/** Every top-level window: {id, state: 'viewable'|'unviewable'|'unmapped', title}. */
export async function windows(world) {
  const { stdout } = await run('/usr/bin/python3', [helper, 'list'], { env: displayEnv(world), timeout: 10000 });
  return stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, state, ...rest] = line.split(' ');
      return { id, state, title: rest.join(' ') };
    });
}

/** The top-level windows whose title is exactly `title`. */
export async function windowsTitled(world, title) {
  return (await windows(world)).filter((w) => w.title === title);
}

/** Whether a window titled `title` is on the screen. */
export async function isShown(world, title) {
  return (await windowsTitled(world, title)).some((w) => w.state === 'viewable');
}

/** Sends the close request of a window frame's close button to every shown window titled so. */
export async function requestClose(world, title) {
  const shown = (await windowsTitled(world, title)).filter((w) => w.state === 'viewable');
  if (!shown.length) throw new Error(`no shown window "${title}"`);
  for (const w of shown) await run('/usr/bin/python3', [helper, 'close', w.id], { env: displayEnv(world), timeout: 10000 });
}

async function xdotool(world, args) {
  return run('xdotool', args, { env: displayEnv(world), timeout: 10000 });
}

/**
 * Answers the file picker that the program has opened: waits for Qt's own dialog (titled "Open"
 * for files, "Find Directory" for a folder), types the paths into its file-name field and
 * presses Return, as a person would. `null` for paths cancels it with Escape instead.
 */
export async function answerFileDialog(world, paths, { ms = 15000 } = {}) {
  const dialog = await waitFor(
    async () => (await windows(world)).find((w) => w.state === 'viewable' && (w.title === 'Open' || w.title === 'Find Directory')),
    { ms, every: 100, what: 'the file dialog' },
  );
  await xdotool(world, ['windowfocus', '--sync', dialog.id]);
  // The dialog puts the focus on its file-name field when it opens; a moment lets it settle.
  await sleep(200);
  if (paths === null) {
    await xdotool(world, ['key', '--clearmodifiers', 'Escape']);
  } else {
    const list = Array.isArray(paths) ? paths : [paths];
    const text = list.length === 1 ? list[0] : list.map((p) => `"${p}"`).join(' ');
    await xdotool(world, ['type', '--clearmodifiers', '--delay', '5', text]);
    await sleep(100);
    await xdotool(world, ['key', '--clearmodifiers', 'Return']);
  }
  await waitFor(async () => !(await windows(world)).some((w) => w.id === dialog.id && w.state === 'viewable'), {
    ms,
    every: 100,
    what: 'the file dialog to close',
  });
  return dialog;
}
