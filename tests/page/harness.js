// Starts Debian's Chromium and a static server over src/, and opens the settings page in a
// fresh context per test with the fake native side installed before the page's script.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { after, before } = require('node:test');

const CHROMIUM = '/usr/bin/chromium';
const REPO = path.resolve(__dirname, '..', '..');
const PAGE_ROOT = path.join(REPO, 'src');
const ARTIFACTS = process.env.THUDWICK_ARTIFACTS_DIR || path.join(REPO, 'build', 'test-artifacts');
const FAKE_NATIVE = fs.readFileSync(path.join(__dirname, 'fake_native.js'), 'utf8');
const WAIT_MS = 10000;

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (error) {
  throw new Error('playwright-core is not installed: run `npm ci` in tests/page (' + error.message + ')');
}

// The settings record in its compact JSON form, as "get_settings" answers at first start.
function defaultSettings() {
  return {
    sensitivity: 0.075,
    cooldownMs: 750,
    volume: 0.8,
    enabled: false,
    detectionMode: 'accelerometer',
    soundMode: 'sexy',
    customSoundPath: null,
    bundle: 'default',
    portRules: ['charging', 'usbStorage', 'externalDisplay', 'ethernet', 'thunderboltDock'].map((kind) => ({
      kind,
      bundle: 'default',
      onConnect: false,
      onDisconnect: false,
    })),
    hideSupportPrompt: false,
  };
}

function bundled(names, pack) {
  return names.map((name) => ({ name, isBundled: true, path: `builtin://${pack}/${name}` }));
}

function defaultPacks() {
  return {
    sexy: bundled(['sexy_01.mp3', 'sexy_02.mp3', 'sexy_03.mp3'], 'sexy'),
    halo: bundled(['halo_01.mp3', 'halo_02.mp3'], 'halo'),
  };
}

const MIME = { '.html': 'text/html; charset=utf-8', '.png': 'image/png' };

function startServer() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const file = path.normalize(path.join(PAGE_ROOT, decodeURIComponent(url.pathname)));
    if (!file.startsWith(PAGE_ROOT + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': MIME[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// One browser and one server for a test file; `close` stops both.
async function startSuite() {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing: install Debian's chromium (scripts/install-deps)`);
  }
  const server = await startServer();
  // Playwright gives the browser a new, empty --user-data-dir of its own and removes it at close.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    browser,
    open: (options) => openPage(browser, base, options),
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Opens the page. options: settings (merged over the defaults), packs, slapCount,
// accelerometerAvailable, failures, hold, pickerResults, withEvent, withDialog, emitOnChange,
// fakeClock (install a fake clock before the page runs), route (extra routing for the font
// service), waitForStart (wait until the first load has settled; default true).
async function openPage(browser, base, options = {}) {
  const context = await browser.newContext({
    viewport: { width: 480, height: 620 },
    deviceScaleFactor: 1,
    locale: 'en-US',
  });
  // Nothing leaves the machine: the web-font service is unreachable, as on a closed network.
  await context.route(
    (url) => url.hostname !== '127.0.0.1',
    options.route || ((route) => route.abort('internetdisconnected')),
  );
  const page = await context.newPage();
  const consoleErrors = [];
  const pageErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') {
      consoleErrors.push(message.text());
    }
  });
  page.on('pageerror', (error) => pageErrors.push(error.message));

  if (options.fakeClock) {
    // Installed clocks tick with the wall clock until paused; from here on only runFor moves them.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  const config = {
    settings: { ...defaultSettings(), ...(options.settings || {}) },
    packs: options.packs || defaultPacks(),
    slapCount: options.slapCount,
    accelerometerAvailable: options.accelerometerAvailable,
    failures: options.failures,
    hold: options.hold,
    pickerResults: options.pickerResults,
    withEvent: options.withEvent,
    withDialog: options.withDialog,
    emitOnChange: options.emitOnChange,
  };
  if (options.removeSettingsKeys) {
    options.removeSettingsKeys.forEach((key) => delete config.settings[key]);
  }
  await page.addInitScript({ content: `window.__fakeNativeConfig = ${JSON.stringify(config)};\n${FAKE_NATIVE}` });
  await page.goto(`${base}/settings.html`, { waitUntil: options.waitUntil || 'load' });

  const handle = {
    page,
    context,
    consoleErrors,
    pageErrors,
    calls: () => page.evaluate(() => window.__native.calls),
    // The names of the commands sent, from the n-th recorded call on.
    names: async (since = 0) => invokes((await handle.calls()).slice(since)).map((call) => call.name),
    native: (fn, arg) => page.evaluate(fn, arg),
    // Waits until no reply or event is on its way and the page has nothing more to send.
    idle: () => page.waitForFunction(() => window.__native.pending === 0, null, { timeout: WAIT_MS }),
    waitFor: (fn, arg) => page.waitForFunction(fn, arg, { timeout: WAIT_MS }),
    text: (selector) => page.locator(selector).textContent(),
    value: (selector) => page.locator(selector).inputValue(),
    classes: (selector) => page.locator(selector).evaluate((el) => [...el.classList]),
    // Everything recorded from the n-th call on.
    callsSince: async (n) => (await handle.calls()).slice(n),
    count: async () => (await handle.calls()).length,
    close: () => context.close(),
  };
  if (options.waitForStart !== false) {
    await handle.idle();
  }
  return handle;
}

// Moves a range control the way a drag does: new value, then the input event.
async function moveSlider(page, selector, value) {
  await page.locator(selector).evaluate((el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

function invokes(calls) {
  return calls.filter((call) => call.via === 'core.invoke');
}

// One browser for the whole file (started before its first test, closed after its last);
// `withPage` opens a fresh page for one test, with `defaults` under the test's own options,
// and closes it however the test ends.
function pageSuite(defaults = {}) {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    await suite?.close();
  });
  return {
    async withPage(options, body) {
      const handle = await suite.open({ ...defaults, ...options });
      try {
        await body(handle);
      } finally {
        await handle.close();
      }
    },
  };
}

module.exports = {
  ARTIFACTS,
  defaultPacks,
  defaultSettings,
  invokes,
  moveSlider,
  pageSuite,
  startSuite,
  WAIT_MS,
};
