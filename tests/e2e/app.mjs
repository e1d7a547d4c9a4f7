// The real program in a world: started by its pid, its page reached over the DevTools protocol
// once the first load has finished, its tray menu over dbusmenu, its files read as they are.
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, freePort, waitFor, readText } from './harness.mjs';
import { Page } from './cdp.mjs';
import { TrayMenu } from './tray_menu.mjs';

export const SETTINGS_TITLE = 'Thudwick - Settings';
export const PACKS = ['sexy', 'halo', 'pain', 'combo_hit', 'evil_laugh', 'fart'];

/** Resolves with `promise`, or rejects as soon as the program has ended. */
function whileRunning(child, promise) {
  return Promise.race([
    promise,
    child.exit.then((e) => {
      throw new Error(`the program ended (code ${e.code}, signal ${e.signal}${e.error ? `, ${e.error}` : ""}) while it was awaited`);
    }),
  ]);
}

/** The page's first load is over once the initial "Loading sounds..." has been replaced. */
export async function pageLoaded(page, ms = 30000) {
  await waitFor(
    () =>
      page.eval(`document.readyState === 'complete' && !!document.getElementById('soundsList') &&
        document.getElementById('soundsList').textContent.trim() !== 'Loading sounds...'`),
    { ms, what: 'the page to finish its first load' },
  );
}

/**
 * Starts the program and waits for its page and its tray item. `tray: false` skips the tray.
 * Returns {child, page, tray, port}.
 */
export async function launch(world, { tray = true, name = 'thudwick', extraEnv, wrap } = {}) {
  const port = await freePort();
  const child = startProgram(world, { debugPort: port, name, extraEnv, wrap });
  const page = await whileRunning(child, Page.connect(port));
  await whileRunning(child, pageLoaded(page));
  let menu = null;
  if (tray) {
    const item = await whileRunning(child, world.tray.waitForItem());
    menu = await TrayMenu.open(world.tray.bus, item);
  }
  return { child, page, tray: menu, port };
}

export function settingsPath(world) {
  return join(world.appDir, 'settings.json');
}
export function countPath(world) {
  return join(world.appDir, 'slap_count.txt');
}
export function packFolder(world, pack) {
  return join(world.appDir, 'sounds', pack);
}
export function isFolder(path) {
  return existsSync(path) && statSync(path).isDirectory();
}

/** "settings.json" parsed, or null when it is missing or not JSON. */
export function storedSettings(world) {
  const text = readText(settingsPath(world));
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Waits until "settings.json" satisfies `check` (given the parsed record). */
export function waitForSettings(world, check, what) {
  return waitFor(() => {
    const s = storedSettings(world);
    return s && check(s) ? s : null;
  }, { ms: 10000, what: `settings.json to say ${what}` });
}

/** Waits until an element's text is `text`. */
export function waitForText(page, selector, text, ms = 10000) {
  return waitFor(async () => (await page.text(selector))?.trim() === text, {
    ms,
    what: `${selector} to read "${text}"`,
  });
}

/** The pretty form of the default record, as a first start writes it. */
export function defaultSettingsText() {
  const rule = (kind, last) => [
    '    {',
    `      "kind": "${kind}",`,
    '      "bundle": "default",',
    '      "onConnect": false,',
    '      "onDisconnect": false',
    last ? '    }' : '    },',
  ];
  const kinds = ['charging', 'usbStorage', 'externalDisplay', 'ethernet', 'thunderboltDock'];
  return [
    '{',
    '  "sensitivity": 0.075,',
    '  "cooldownMs": 750,',
    '  "volume": 0.8,',
    '  "enabled": false,',
    '  "detectionMode": "accelerometer",',
    '  "soundMode": "sexy",',
    '  "customSoundPath": null,',
    '  "bundle": "default",',
    '  "portRules": [',
    ...kinds.flatMap((k, i) => rule(k, i === kinds.length - 1)),
    '  ],',
    '  "hideSupportPrompt": false',
    '}',
  ].join('\n');
}
