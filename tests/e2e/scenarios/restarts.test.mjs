// Starting the program again: while it runs (the running one shows its window), over a corrupt
// settings file, over stored files that are not plain files, and with a configuration folder it
// cannot write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, statSync, lstatSync, chmodSync, existsSync, mkdirSync, rmSync, symlinkSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { World, readText, waitFor, sleep, startProgram, STEP } from '../harness.mjs';
import { TrayMenu } from '../tray_menu.mjs';
import { isShown, requestClose } from '../x11.mjs';
import { launch, settingsPath, countPath, defaultSettingsText, waitForText, SETTINGS_TITLE } from '../app.mjs';

let world;
let app;

before(async () => {
  world = await World.start();
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await world?.stop();
});

async function stopApp() {
  app.page.close();
  await app.child.stop();
  app = null;
}

test('a second start while the program runs exits 0, writes nothing and shows the hidden window', STEP, async () => {
  app = await launch(world);
  await waitFor(() => isShown(world, SETTINGS_TITLE), { what: 'the settings window' });
  await requestClose(world, SETTINGS_TITLE);
  await waitFor(async () => !(await isShown(world, SETTINGS_TITLE)), { what: 'the window to hide' });
  assert.ok(app.child.running(), 'closing the window does not end the program');

  const before = statSync(settingsPath(world)).mtimeMs;
  const second = startProgram(world, { name: 'thudwick-second' });
  const exited = await Promise.race([second.exit, sleep(20000).then(() => null)]);
  if (!exited) await second.stop();
  assert.deepEqual(exited, { code: 0, signal: null });
  await waitFor(() => isShown(world, SETTINGS_TITLE), { what: 'the running instance to show its window' });
  assert.ok(app.child.running());
  assert.equal(statSync(settingsPath(world)).mtimeMs, before, 'the second start wrote no settings');
  assert.equal(existsSync(countPath(world)), false, 'nor a slap count');
  // The page is the same one, not a new load: it still answers with its state.
  assert.equal(await app.page.eval('document.visibilityState'), 'visible');
  await stopApp();
});

test('a corrupt settings.json is replaced by the defaults at start', STEP, async () => {
  writeFileSync(settingsPath(world), '{"volume": 0.3,, not json');
  app = await launch(world, { tray: false });
  assert.equal(readText(settingsPath(world)), defaultSettingsText());
  await stopApp();
});

test('a named pipe and a link to /dev/zero in place of the stored files start on the defaults', STEP, async () => {
  // Neither is read: a pipe nobody writes to would hold the start up, /dev/zero never ends.
  mkdirSync(world.appDir, { recursive: true });
  rmSync(settingsPath(world), { force: true });
  rmSync(countPath(world), { force: true });
  execFileSync('mkfifo', [settingsPath(world)]);
  symlinkSync('/dev/zero', countPath(world));
  try {
    app = await launch(world, { tray: false });
    await waitForText(app.page, '#slapCountValue', '0');
    const stored = await app.page.eval(`(async () => {
      const s = await __NATIVE__.core.invoke('get_settings');
      return { volume: s.volume, cooldownMs: s.cooldownMs, count: await __NATIVE__.core.invoke('get_slap_count') };
    })()`);
    assert.deepEqual(stored, { volume: 0.8, cooldownMs: 750, count: 0 });
    assert.ok(lstatSync(settingsPath(world)).isFIFO(), 'the pipe is left as it is');
    assert.ok(lstatSync(countPath(world)).isSymbolicLink(), 'and so is the link');
    await stopApp();
  } finally {
    rmSync(settingsPath(world), { force: true });
    rmSync(countPath(world), { force: true });
  }
  app = await launch(world, { tray: false });
  assert.equal(readText(settingsPath(world)), defaultSettingsText(), 'a plain file is written again');
  await stopApp();
});

test('a record too large for settings.json is refused, and the next start has the settings', STEP, async () => {
  app = await launch(world, { tray: false });
  const answers = await app.page.eval(`(async () => {
    const invoke = __NATIVE__.core.invoke;
    await invoke('set_volume', { value: 0.3 });
    const record = await invoke('get_settings');
    const long = 'x'.repeat(1100 * 1024);
    const refused = [];
    for (const call of [
      ['save_settings', { newSettings: { ...record, bundle: long } }],
      ['set_sound_mode', { mode: 'custom', customPath: '/' + long }],
    ]) {
      try {
        await invoke(...call);
        refused.push('accepted');
      } catch (error) {
        refused.push(String(error).replace(/[0-9]+/g, 'N'));
      }
    }
    return refused;
  })()`);
  assert.deepEqual(answers, [
    'command save_settings: invalid value for key newSettings: invalid length N, expected at most N bytes of settings.json',
    'command set_sound_mode: invalid value for key customPath: invalid length N, expected at most N bytes of settings.json',
  ]);
  const stored = readText(settingsPath(world));
  await stopApp();
  app = await launch(world, { tray: false });
  const after = await app.page.eval(`__NATIVE__.core.invoke('get_settings')`);
  assert.equal(after.volume, 0.3, 'the settings outlive the restart');
  assert.equal(after.bundle, 'default');
  assert.equal(readText(settingsPath(world)), stored);
  await stopApp();
});

test('a settings.json holding numbers beyond a double starts with them in range', STEP, async () => {
  writeFileSync(settingsPath(world), '{"volume": 1e400, "sensitivity": -1e999999, "bundle": "kept"}');
  app = await launch(world, { tray: false });
  const stored = await app.page.eval(`(async () => {
    const s = await __NATIVE__.core.invoke('get_settings');
    return [s.volume, s.sensitivity, s.bundle];
  })()`);
  assert.deepEqual(stored, [1, 0.01, 'kept']);
  const file = readText(settingsPath(world));
  assert.ok(file.includes('"volume": 1.0,') && file.includes('"sensitivity": 0.01,'), file);
  await stopApp();
});

test('a configuration folder that cannot be written leaves the program running', STEP, async () => {
  const stored = readText(settingsPath(world));
  // Root writes through permissions, so root gets a read-only view of the folder in a mount
  // namespace of the program's own; anyone else a folder without write permission.
  const asRoot = process.getuid() === 0;
  const wrap = asRoot
    ? ['unshare', '--mount', '--propagation', 'private', '--', 'sh', '-c', 'mount --bind -o ro "$0" "$0" && exec "$1"', world.appDir]
    : [];
  if (!asRoot) chmodSync(world.appDir, 0o555);
  try {
    app = await launch(world, { wrap });
    await app.tray.click('Resume');
    await waitFor(async () => TrayMenu.flatten(await app.tray.layout())[0].label === 'Pause', {
      what: 'the toggle item to read Pause',
    });
    await waitForText(app.page, '#enableBtn', '⏸ Disable Detection');
    await app.page.click('#resetSlapCountBtn');
    await waitForText(app.page, '#slapCountValue', '0');
    assert.ok(app.child.running(), 'still running after failed writes');
    assert.equal(readText(settingsPath(world)), stored, 'the file is as it was');
    await stopApp();
  } finally {
    if (!asRoot) chmodSync(world.appDir, 0o755);
  }
});
