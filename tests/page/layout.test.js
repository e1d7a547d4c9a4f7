// The page's look: the window it fills, what scrolls, the list's height, capitals, the selected
// row's edge, the web font and its fallback, the engine it must run in, and a screenshot.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { ARTIFACTS, pageSuite } = require('./harness');

const PAGE_SOURCE = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'settings.html'), 'utf8');

const { withPage } = pageSuite();

// Waits until no transition is running, so colours and sizes are the final ones.
async function still(page) {
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
}

const box = (page, selector) =>
  page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height, width: r.width };
  });

function pngSize(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('latin1', 1, 4), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

function manySounds(n) {
  return Array.from({ length: n }, (_, i) => ({ name: `knock_${i}.wav`, isBundled: false, path: `/s/knock_${i}.wav` }));
}

describe('layout', () => {
  test('screenshot of the default state at 480 × 620', async () => {
    await withPage({}, async (handle) => {
      await handle.page.evaluate(() => document.fonts.ready);
      await still(handle.page);
      const file = path.join(ARTIFACTS, 'page', 'settings-default.png');
      fs.mkdirSync(path.dirname(file), { recursive: true });
      await handle.page.screenshot({ path: file });
      assert.deepEqual(pngSize(file), { width: 480, height: 620 });
      assert.deepEqual(await box(handle.page, '.window'), { top: 0, bottom: 620, left: 0, right: 480, height: 620, width: 480 });
      assert.equal((await box(handle.page, '.footer')).bottom, 620);
    });
  });

  test('only the content scrolls; header and footer stay, the body never scrolls', async () => {
    await withPage({ packs: { sexy: manySounds(3) } }, async (handle) => {
      const page = handle.page;
      const header = await box(page, '.header');
      const footer = await box(page, '.footer');
      const sizes = await page.evaluate(() => {
        const content = document.querySelector('.content');
        return {
          contentOverflows: content.scrollHeight > content.clientHeight,
          bodyOverflow: getComputedStyle(document.body).overflow,
          documentFits: document.scrollingElement.scrollHeight <= window.innerHeight,
        };
      });
      assert.deepEqual(sizes, { contentOverflows: true, bodyOverflow: 'hidden', documentFits: true });

      await page.mouse.move(240, 300);
      await page.mouse.wheel(0, 2000);
      await handle.waitFor(() => document.querySelector('.content').scrollTop > 0);
      assert.deepEqual(await box(page, '.header'), header);
      assert.deepEqual(await box(page, '.footer'), footer);
      assert.equal(await page.evaluate(() => window.scrollY), 0);
      // The last section is reachable above the footer.
      assert.ok((await box(page, '#cooldownSlider')).bottom <= footer.top);
    });
  });

  test('the sound list grows to 140 px and then scrolls inside itself', async () => {
    for (const [count, scrolls] of [[1, false], [12, true]]) {
      await withPage({ packs: { sexy: manySounds(count) } }, async (handle) => {
        const list = await handle.page.evaluate(() => {
          const el = document.getElementById('soundsList');
          return { height: el.offsetHeight, scrolls: el.scrollHeight > el.clientHeight };
        });
        assert.equal(list.scrolls, scrolls, `${count} rows`);
        if (scrolls) assert.equal(list.height, 140);
        else assert.ok(list.height < 140, `${count} rows: ${list.height}`);
      });
    }
  });

  test('the custom folder row takes no space until it is visible', async () => {
    await withPage({}, async (handle) => {
      const title = await box(handle.page, '#soundsTitle');
      assert.equal((await box(handle.page, '#customPathInput')).height, 0);
      await handle.page.click('.sound-btn[data-mode="custom"]');
      await handle.idle();
      const row = await box(handle.page, '#customPathInput');
      assert.ok(row.height > 0);
      assert.ok((await box(handle.page, '#soundsTitle')).top >= title.top + row.height + 10);
      const field = await box(handle.page, '#customPath');
      const browse = await box(handle.page, '#browseBtn');
      assert.ok(field.width > browse.width, 'the field takes the rest of the row');
    });
  });

  test('titles, the indicator word and the built-in label show in capitals', async () => {
    await withPage({}, async (handle) => {
      const shown = await handle.page.evaluate(() => ({
        titles: [...document.querySelectorAll('.section-title')].map((t) => t.innerText.replace(/\s+/g, ' ').trim()),
        badge: document.querySelector('.badge').innerText,
      }));
      assert.deepEqual(shown, { titles: ['DETECTION PAUSED', 'SOUND MODE', 'SOUNDS (SEXY)'], badge: 'BUNDLED' });
    });
  });

  test('a selected row keeps its name in place', async () => {
    await withPage({}, async (handle) => {
      await handle.page.click('.sound-item >> nth=0');
      await handle.idle();
      await still(handle.page);
      const selected = await box(handle.page, '.sound-item.selected .sound-name');
      const plain = await box(handle.page, '.sound-item:nth-child(2) .sound-name');
      assert.equal(selected.left, plain.left);
      const edge = await handle.page.locator('.sound-item.selected').evaluate((el) => getComputedStyle(el).borderLeft);
      assert.equal(edge, '3px solid rgb(232, 93, 4)');
    });
  });

  test('buttons of one row have equal widths, whatever their borders', async () => {
    const rows = [
      ['the footer buttons', '.footer .btn', 2],
      ['the detection buttons', '.toggle-group .toggle-btn', 2],
      ['the mode buttons', '.sound-grid .sound-btn', 8],
    ];
    await withPage({}, async (handle) => {
      for (const [name, selector, count] of rows) {
        const widths = await handle.page.locator(selector).evaluateAll((els) => els.map((el) => el.getBoundingClientRect().width));
        assert.equal(widths.length, count, name);
        assert.equal(new Set(widths).size, 1, `${name}: ${widths.join(', ')}`);
      }
    });
  });

  test('the header: product name, fixed version, the logo asset', async () => {
    await withPage({}, async (handle) => {
      const header = await handle.page.evaluate(() => ({
        title: document.title,
        name: document.querySelector('.logo').innerText.trim(),
        version: document.querySelector('.version').textContent,
        logo: [new URL(document.querySelector('.logo-icon img').src).pathname, document.querySelector('.logo-icon img').alt],
        logoBox: [document.querySelector('.logo-icon').offsetWidth, document.querySelector('.logo-icon').offsetHeight],
      }));
      assert.deepEqual(header, {
        title: 'Thudwick Settings',
        name: 'THUDWICK',
        version: 'v1.0.0',
        logo: ['/assets/logo-4k.png', 'Logo'],
        logoBox: [30, 30],
      });
    });
  });
});

describe('web font', () => {
  test('early connections to both hosts come before the style sheet; the stack falls back', async () => {
    await withPage({}, async (handle) => {
      const links = await handle.page.evaluate(() =>
        [...document.head.querySelectorAll('link')].map((l) => [l.rel, new URL(l.href).origin, l.crossOrigin]),
      );
      const sheet = links.findIndex(([rel]) => rel === 'stylesheet');
      const sheetOrigin = links[sheet][1];
      const early = links.slice(0, sheet).filter(([rel]) => rel === 'preconnect');
      assert.deepEqual(early[0], ['preconnect', sheetOrigin, null]);
      assert.equal(early[1][2], 'anonymous');
      assert.notEqual(early[1][1], sheetOrigin);
      const href = await handle.page.evaluate(() => document.querySelector('link[rel="stylesheet"]').href);
      assert.match(href, /family=Inter:wght@400;500;600;700/);
      assert.match(href, /display=swap/);
      const stack = await handle.page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.equal(stack, 'Inter, system-ui, -apple-system, sans-serif');
    });
  });

  test('a font service that never answers holds up neither the text nor the script', async () => {
    await withPage({ route: () => {}, waitUntil: 'commit', waitForStart: false }, async (handle) => {
      await handle.waitFor(() => window.__native && window.__native.calls.length >= 7 && window.__native.pending === 0);
      assert.equal(await handle.page.locator('.sound-item').count(), 3);
      assert.ok((await box(handle.page, '.logo')).width > 0);
    });
  });
});

describe('engine', () => {
  // The page runs in the Chromium 102 of Qt WebEngine 6.4; these arrived later.
  const newer = [
    [/:has\(/, 'the :has() selector', 105],
    [/@container/, 'container queries', 105],
    [/scrollbar-(width|color)/, 'standard scroll-bar properties', 121],
    [/\b(dvh|svh|lvh)\b/, 'dynamic viewport units', 108],
    [/color-mix\(|oklch\(|oklab\(/, 'new colour functions', 111],
    [/text-wrap\s*:/, 'text-wrap', 114],
    [/&\s*[:.#\w][^{;]*\{/, 'CSS nesting', 112],
    [/\.(toSorted|toReversed|toSpliced)\(|Object\.groupBy|Array\.fromAsync|Promise\.withResolvers/, 'newer built-ins', 110],
    [/AbortSignal\.timeout|checkVisibility|showPopover|popover=/, 'newer DOM methods', 103],
  ];
  test('the page uses nothing newer than Chromium 102', () => {
    const style = PAGE_SOURCE.slice(PAGE_SOURCE.indexOf('<style>'), PAGE_SOURCE.indexOf('</style>'));
    const found = newer
      .filter(([pattern, feature]) => pattern.test(feature === 'CSS nesting' ? style : PAGE_SOURCE))
      .map(([, feature, version]) => `${feature} (Chromium ${version})`);
    assert.deepEqual(found, []);
  });
});
