// Starting the program again: while it runs (the running one shows its window), over a corrupt
// settings file, and with a configuration folder it cannot write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, statSync, chmodSync, existsSync } from 'node:fs';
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
