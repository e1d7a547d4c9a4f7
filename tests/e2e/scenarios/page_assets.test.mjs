// What the settings page loads, seen in the real program: its header logo from the program's
// own scheme, drawn on the screen; its typeface from the web-font service, whose two hosts are
// sent to a local https server here; its emoji in colour; and that it reaches no other address
// (not through a redirect of the service's hosts, nor by WebRTC) and reads no local file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { networkInterfaces } from 'node:os';
import { World, waitFor, sleep, STEP } from '../harness.mjs';
import { launch } from '../app.mjs';
import { makeCertificate, startTlsServer, startUdpListener, hostMappingFlags } from '../tls_server.mjs';

const FONT_HOSTS = ['fonts.googleapis.com', 'fonts.gstatic.com'];
const ELSEWHERE = 'elsewhere.example';
// The stand-in for Inter: a face that looks plainly unlike the fallback (DejaVu Sans).
const FACES = {
  400: '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf',
  500: '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf',
  600: '/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf',
  700: '/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf',
};

let world;
let app;
let service; // fonts.googleapis.com and fonts.gstatic.com
let elsewhere; // any other address
let target; // where a redirect of the service points: reached by no host mapping
const stun = []; // STUN servers on the loopback and on this machine's own network address

/** The web-font service as the page knows it: a style sheet of faces, then the font files. */
function fontService(req, res) {
  const url = new URL(req.url, 'https://fonts.googleapis.com');
  // A host of the service that sends the page on elsewhere.
  if (url.pathname === '/hop' && url.searchParams.has('to')) {
    res.writeHead(302, { location: url.searchParams.get('to'), 'access-control-allow-origin': '*' });
    res.end();
    return true;
  }
  if (req.headers.host === 'fonts.googleapis.com' && url.pathname === '/css2') {
    const faces = Object.keys(FACES).map((weight) => [
      '@font-face {',
      "  font-family: 'Inter';",
      '  font-style: normal;',
      `  font-weight: ${weight};`,
      '  font-display: swap;',
      `  src: url(https://fonts.gstatic.com/s/inter/v1/inter-${weight}.ttf) format('truetype');`,
      '  unicode-range: U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+2000-206F, U+20AC, U+2122, U+2212;',
      '}',
    ].join('\n'));
    res.writeHead(200, { 'content-type': 'text/css; charset=utf-8', 'access-control-allow-origin': '*' });
    res.end(faces.join('\n'));
    return true;
  }
  const font = /^\/s\/inter\/v1\/inter-(\d+)\.ttf$/.exec(url.pathname);
  if (req.headers.host === 'fonts.gstatic.com' && font && FACES[font[1]]) {
    res.writeHead(200, { 'content-type': 'font/ttf', 'access-control-allow-origin': '*' });
    res.end(readFileSync(FACES[font[1]]));
    return true;
  }
  return false;
}

before(async () => {
  world = await World.start({ tray: false });
  const credentials = await makeCertificate(world.dir, [...FONT_HOSTS, ELSEWHERE]);
  service = await startTlsServer(credentials, fontService);
  elsewhere = await startTlsServer(credentials, (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    res.end('reached');
  });
  target = await startTlsServer(credentials, (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    res.end('reached');
  });
  const own = Object.values(networkInterfaces()).flat().find((a) => a.family === 'IPv4' && !a.internal);
  for (const address of ['127.0.0.1', ...(own ? [own.address] : [])]) stun.push(await startUdpListener(address));
  const flags = hostMappingFlags({ [FONT_HOSTS[0]]: service.port, [FONT_HOSTS[1]]: service.port, [ELSEWHERE]: elsewhere.port });
  app = await launch(world, { tray: false, extraEnv: { QTWEBENGINE_CHROMIUM_FLAGS: flags } });
});

after(async () => {
  app?.page.close();
  await app?.child.stop();
  await service?.stop();
  await elsewhere?.stop();
  await target?.stop();
  for (const listener of stun) await listener.stop();
  await world?.stop();
});

/** The faces the engine drew the text inside `selector` with: [{familyName, isCustomFont, glyphCount}]. */
async function platformFonts(page, selector) {
  await page.send('DOM.enable');
  await page.send('CSS.enable');
  const { root } = await page.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  assert.ok(nodeId, `an element ${selector}`);
  const { fonts } = await page.send('CSS.getPlatformFontsForNode', { nodeId });
  return fonts;
}

function familiesOf(fonts) {
  return fonts.map((f) => f.familyName).sort();
}

/** Saves a screenshot where THUDWICK_E2E_SHOTS asks, for a person to look at. */
function keepShot(name, base64) {
  const dir = process.env.THUDWICK_E2E_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(base64, 'base64'));
}

/** Keeps a screenshot of the element at `selector`, at twice its size, when THUDWICK_E2E_SHOTS asks. */
async function keepShotOf(page, name, selector) {
  if (!process.env.THUDWICK_E2E_SHOTS) return;
  const clip = await page.eval(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  })()`);
  keepShot(name, (await page.send('Page.captureScreenshot', { format: 'png', clip: { ...clip, scale: 2 } })).data);
}

test('the header logo is decoded at its natural size and is what the header shows', STEP, async (t) => {
  const img = await waitFor(
    () =>
      app.page.eval(`(() => {
        const img = document.querySelector('.logo-icon img');
        if (!img || !img.complete || !img.naturalWidth) return null;
        const r = img.getBoundingClientRect();
        return { width: img.naturalWidth, height: img.naturalHeight, box: { x: r.left, y: r.top, width: r.width, height: r.height } };
      })()`),
    { ms: 10000, what: 'the header logo to be decoded' },
  );
  assert.equal(img.width, 1536);
  assert.equal(img.height, 1024);
  assert.deepEqual([img.box.width, img.box.height], [30, 30]);

  const header = await app.page.eval(`(() => {
    const r = document.querySelector('.header').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  })()`);
  keepShot('header', (await app.page.send('Page.captureScreenshot', { format: 'png', clip: { ...header, scale: 1 } })).data);
  const shot = await app.page.send('Page.captureScreenshot', { format: 'png', clip: { ...img.box, scale: 1 } });
  // The page decodes the screenshot itself (data: urls are its own) and sets it beside the logo
  // drawn into the same box as the header draws it (contained, centred): where the logo is
  // opaque, the screen must show the logo's colours, not a broken-image sign and its text.
  const compared = await app.page.eval(`(async () => {
    const load = (src) => new Promise((ok, fail) => {
      const i = new Image();
      i.onload = () => ok(i);
      i.onerror = () => fail(new Error('cannot decode ' + src.slice(0, 40)));
      i.src = src;
    });
    const shot = await load('data:image/png;base64,${shot.data}');
    const logo = document.querySelector('.logo-icon img');
    const w = shot.naturalWidth, h = shot.naturalHeight;
    const pixels = (draw) => {
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const g = c.getContext('2d');
      g.imageSmoothingQuality = 'high';
      draw(g);
      return g.getImageData(0, 0, w, h).data;
    };
    const seen = pixels((g) => g.drawImage(shot, 0, 0));
    const scale = Math.min(w / logo.naturalWidth, h / logo.naturalHeight);
    const dw = logo.naturalWidth * scale, dh = logo.naturalHeight * scale;
    const want = pixels((g) => g.drawImage(logo, (w - dw) / 2, (h - dh) / 2, dw, dh));
    let n = 0, diff = 0;
    for (let i = 0; i < want.length; i += 4) {
      if (want[i + 3] < 250) continue;
      n++;
      diff += (Math.abs(seen[i] - want[i]) + Math.abs(seen[i + 1] - want[i + 1]) + Math.abs(seen[i + 2] - want[i + 2])) / 3;
    }
    return { opaque: n, meanDifference: n ? diff / n : null, size: [w, h] };
  })()`);
  t.diagnostic(`logo box against the logo: ${JSON.stringify(compared)}`);
  assert.ok(compared.opaque > 100, `the logo covers most of its box: ${JSON.stringify(compared)}`);
  assert.ok(compared.meanDifference < 30, `the screen shows the logo: ${JSON.stringify(compared)}`);
});

test('the typeface arrives from the web-font service and draws the page', STEP, async () => {
  const weights = await waitFor(
    () =>
      app.page.eval(`(() => {
        // The service's faces: its style sheet asks for swap, as the page's address does.
        const faces = [...document.fonts].filter((f) => f.family === 'Inter' && f.display === 'swap');
        const loaded = faces.filter((f) => f.status === 'loaded').map((f) => f.weight).sort();
        return loaded.length === 4 ? loaded : null;
      })()`),
    { ms: 20000, what: 'the four weights of Inter to arrive' },
  );
  assert.deepEqual(weights, ['400', '500', '600', '700']);
  const sheet = service.log.requests.find((r) => r.host === 'fonts.googleapis.com' && r.path.startsWith('/css2?'));
  assert.ok(sheet, `the style sheet was asked for: ${JSON.stringify(service.log.requests)}`);
  assert.match(decodeURIComponent(sheet.path), /family=Inter:wght@400;500;600;700&display=swap/);
  const files = service.log.requests.filter((r) => r.host === 'fonts.gstatic.com').map((r) => r.path).sort();
  assert.deepEqual(files, [400, 500, 600, 700].map((w) => `/s/inter/v1/inter-${w}.ttf`));

  // A section title (weight 600) and the body text are drawn in the face that arrived.
  const title = await platformFonts(app.page, '.section-title');
  assert.deepEqual(familiesOf(title.filter((f) => f.isCustomFont)), ['DejaVu Serif'], JSON.stringify(title));
  assert.ok(!title.some((f) => f.familyName === 'DejaVu Sans'), `no fallback face: ${JSON.stringify(title)}`);
  const label = await platformFonts(app.page, '.slider-label');
  assert.deepEqual(familiesOf(label), ['DejaVu Serif'], JSON.stringify(label));
});

test('the emoji of the buttons are drawn from the colour emoji font beside the arrived face', STEP, async () => {
  await keepShotOf(app.page, 'sound-modes', '.sound-grid');
  await keepShotOf(app.page, 'detection', '.section');
  for (const mode of ['pain', 'evilLaugh', 'sexy']) {
    const fonts = await platformFonts(app.page, `.sound-btn[data-mode="${mode}"]`);
    assert.deepEqual(familiesOf(fonts), ['DejaVu Serif', 'Noto Color Emoji'], `${mode}: ${JSON.stringify(fonts)}`);
  }
});

test('the page reaches no other address, by any kind of request', STEP, async () => {
  const before = service.log.requests.length;
  const results = await app.page.eval(`(async () => {
    const settle = (p) => p.then(() => 'reached', () => 'refused');
    const image = (url) => new Promise((done) => {
      const i = new Image();
      i.onload = () => done('reached');
      i.onerror = () => done('refused');
      i.src = url;
    });
    const xhr = (url) => new Promise((done) => {
      const x = new XMLHttpRequest();
      x.open('GET', url);
      x.onload = () => done('reached');
      x.onerror = () => done('refused');
      x.send();
    });
    const socket = (url) => new Promise((done) => {
      const s = new WebSocket(url);
      s.onopen = () => done('reached');
      s.onerror = () => done('refused');
    });
    const sheet = (url) => new Promise((done) => {
      const l = document.createElement('link');
      l.rel = 'stylesheet';
      l.onload = () => done('reached');
      l.onerror = () => done('refused');
      l.href = url;
      document.head.appendChild(l);
    });
    const frame = (url) => new Promise((done) => {
      const f = document.createElement('iframe');
      f.src = url;
      document.body.appendChild(f);
      setTimeout(() => { f.remove(); done('asked'); }, 500);
    });
    return {
      fetch: await settle(fetch('https://${ELSEWHERE}/fetch')),
      image: await image('https://${ELSEWHERE}/image.png'),
      xhr: await xhr('https://${ELSEWHERE}/xhr'),
      socket: await socket('wss://${ELSEWHERE}/socket'),
      sheet: await sheet('https://${ELSEWHERE}/sheet.css'),
      frame: await frame('https://${ELSEWHERE}/frame'),
      beacon: navigator.sendBeacon('https://${ELSEWHERE}/beacon', 'x') ? 'queued' : 'refused',
      address: await settle(fetch('https://127.0.0.1:${elsewhere.port}/address')),
      plainFontHost: await settle(fetch('http://fonts.gstatic.com/plain')),
      // The same kind of request to a host of the service goes through.
      fontHost: await settle(fetch('https://fonts.gstatic.com/s/inter/v1/inter-400.ttf')),
    };
  })()`);
  await sleep(1000);
  assert.deepEqual(
    { ...results, beacon: null, frame: null },
    {
      fetch: 'refused', image: 'refused', xhr: 'refused', socket: 'refused', sheet: 'refused', frame: null, beacon: null,
      address: 'refused', plainFontHost: 'refused', fontHost: 'reached',
    },
  );
  assert.deepEqual(elsewhere.log.requests, [], 'no request reached the other address');
  assert.equal(elsewhere.log.connections, 0, 'nothing even connected to it');
  assert.equal(service.log.plainAttempts, 0, 'no plain http reached the service');
  assert.deepEqual(
    service.log.requests.slice(before).map((r) => r.path),
    ['/s/inter/v1/inter-400.ttf'],
  );
});

/**
 * Has a host of the service send `page` on to the redirect target by every kind of request that
 * follows a redirect. Returns what the page saw, the requests the service's host got for them,
 * and what reached the target meanwhile.
 */
async function probeRedirects(page) {
  const hopsBefore = service.log.requests.length;
  const requestsBefore = target.log.requests.length;
  const connectionsBefore = target.log.connections;
  const targets = [
    `https://127.0.0.1:${target.port}`, `https://localhost:${target.port}`, `http://127.0.0.1:${target.port}`,
  ];
  const seen = await page.eval(`(async () => {
    const hop = (to) => 'https://fonts.gstatic.com/hop?to=' + encodeURIComponent(to);
    const settle = (p) => p.then(() => 'reached', () => 'refused');
    const image = (url) => new Promise((done) => {
      const i = new Image();
      i.onload = () => done('reached');
      i.onerror = () => done('refused');
      i.src = url;
    });
    const seen = {};
    for (const to of ${JSON.stringify(targets)}) {
      seen[to] = {
        fetch: await settle(fetch(hop(to + '/fetch'))),
        image: await image(hop(to + '/image.png')),
        font: await settle(new FontFace('Hop', 'url(' + hop(to + '/font.ttf') + ')').load()),
        beacon: navigator.sendBeacon(hop(to + '/beacon'), 'x') ? 'queued' : 'refused',
      };
    }
    return seen;
  })()`);
  await sleep(1500);
  return {
    targets,
    seen,
    hops: service.log.requests.slice(hopsBefore).filter((r) => r.path.startsWith('/hop?')).length,
    reached: {
      requests: target.log.requests.slice(requestsBefore),
      connections: target.log.connections - connectionsBefore,
    },
  };
}

function assertRedirectsReachNothing(probe) {
  const refused = { fetch: 'refused', image: 'refused', font: 'refused', beacon: 'queued' };
  assert.deepEqual(probe.seen, Object.fromEntries(probe.targets.map((to) => [to, refused])));
  // Every request did reach the service's host and was sent on from there.
  assert.equal(probe.hops, probe.targets.length * 4, 'each request asked the service');
  assert.deepEqual(probe.reached, { requests: [], connections: 0 }, 'nothing reached the redirect target');
}

/**
 * Opens a WebRTC connection in `page` with the STUN servers and a relay over TCP (the way left
 * to WebRTC once it sends no UDP of its own) on the redirect target, keeps it for a few seconds
 * and returns whether it offered, and what reached each server meanwhile.
 */
async function probeWebRtc(page) {
  const server = (s) => `${s.address().address}:${s.port}`;
  const urls = [...stun.map((s) => `stun:${server(s)}`), `stun:localhost:${stun[0].port}`];
  const relay = { urls: `turn:127.0.0.1:${target.port}?transport=tcp`, username: 'probe', credential: 'probe' };
  const datagramsBefore = stun.map((s) => s.log.datagrams);
  const connectionsBefore = target.log.connections;
  const offered = await page.eval(`(async () => {
    if (typeof RTCPeerConnection !== 'function') return 'no RTCPeerConnection';
    // Kept on the page for as long as the check lasts: gathering goes on while it lives.
    const pc = new RTCPeerConnection({ iceServers: [{ urls: ${JSON.stringify(urls)} }, ${JSON.stringify(relay)}] });
    window.__webRtcProbe = pc;
    pc.createDataChannel('probe');
    await pc.setLocalDescription(await pc.createOffer());
    return pc.localDescription.sdp.includes('m=application') ? 'offered' : pc.localDescription.sdp;
  })()`);
  await sleep(4000);
  await page.eval('window.__webRtcProbe?.close(), delete window.__webRtcProbe');
  return {
    offered,
    datagrams: Object.fromEntries(stun.map((s, i) => [server(s), s.log.datagrams - datagramsBefore[i]])),
    relayConnections: target.log.connections - connectionsBefore,
  };
}

function assertWebRtcReachesNothing(probe) {
  assert.deepEqual(probe, {
    offered: 'offered',
    datagrams: Object.fromEntries(stun.map((s) => [`${s.address().address}:${s.port}`, 0])),
    relayConnections: 0,
  });
}

test('a redirect sent by a host of the service reaches nothing, by any kind of request', STEP, async () => {
  assertRedirectsReachNothing(await probeRedirects(app.page));
});

test('WebRTC sends nothing to a STUN server, on the loopback or on the network, nor to a relay', STEP, async (t) => {
  t.diagnostic(`STUN servers: ${stun.map((s) => `${s.address().address}:${s.port}`).join(' ')}`);
  assertWebRtcReachesNothing(await probeWebRtc(app.page));
});

test('the page reads no local file', STEP, async () => {
  const secret = join(world.dir, 'secret.txt');
  writeFileSync(secret, 'local');
  const url = `file://${secret}`;
  const results = await app.page.eval(`(async () => {
    const settle = (p) => p.then((r) => r.text(), () => 'refused');
    const xhr = new Promise((done) => {
      const x = new XMLHttpRequest();
      x.open('GET', '${url}');
      x.onload = () => done(x.responseText);
      x.onerror = () => done('refused');
      x.send();
    });
    return [await settle(fetch('${url}')), await xhr];
  })()`);
  assert.deepEqual(results, ['refused', 'refused']);
});

test('with a Qt Quick backend of the user\'s, the engine\'s network is closed all the same', STEP, async () => {
  app.page.close();
  await app.child.stop();
  app = null;
  const flags = hostMappingFlags({ [FONT_HOSTS[0]]: service.port, [FONT_HOSTS[1]]: service.port });
  app = await launch(world, {
    tray: false, name: 'thudwick-own-backend', extraEnv: { QT_QUICK_BACKEND: 'software', QTWEBENGINE_CHROMIUM_FLAGS: flags },
  });
  assertRedirectsReachNothing(await probeRedirects(app.page));
  assertWebRtcReachesNothing(await probeWebRtc(app.page));
});

test('without the service the page keeps the fallback face, and its emoji stay in colour', STEP, async () => {
  app.page.close();
  await app.child.stop();
  app = null;
  const flags = hostMappingFlags({ [FONT_HOSTS[0]]: null, [FONT_HOSTS[1]]: null });
  app = await launch(world, { tray: false, name: 'thudwick-offline', extraEnv: { QTWEBENGINE_CHROMIUM_FLAGS: flags } });
  await keepShotOf(app.page, 'sound-modes-offline', '.sound-grid');
  const title = await platformFonts(app.page, '.section-title');
  assert.deepEqual(familiesOf(title), ['DejaVu Sans'], JSON.stringify(title));
  for (const mode of ['pain', 'evilLaugh']) {
    const fonts = await platformFonts(app.page, `.sound-btn[data-mode="${mode}"]`);
    assert.deepEqual(familiesOf(fonts), ['DejaVu Sans', 'Noto Color Emoji'], `${mode}: ${JSON.stringify(fonts)}`);
  }
});
