// A small Chrome DevTools Protocol client for the program's own page: finds the page target on
// the remote-debugging port, evaluates expressions in it and clicks elements by selector.
import WebSocket from 'ws';
import { waitFor } from './harness.mjs';

export class Page {
  static async connect(port, { urlPart = 'settings.html', ms = 30000 } = {}) {
    const target = await waitFor(
      async () => {
        const res = await fetch(`http://127.0.0.1:${port}/json/list`);
        const list = await res.json();
        return list.find((t) => t.type === 'page' && t.url.includes(urlPart) && t.webSocketDebuggerUrl);
      },
      { ms, every: 100, what: `page ${urlPart} on the debugging port` },
    );
    const page = new Page();
    page.url = target.url;
    page.ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
    page.nextId = 1;
    page.pending = new Map();
    page.ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg.id && page.pending.has(msg.id)) {
        const { resolve, reject } = page.pending.get(msg.id);
        page.pending.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      }
    });
    await new Promise((resolve, reject) => {
      page.ws.once('open', resolve);
      page.ws.once('error', reject);
    });
    return page;
  }

  send(method, params = {}) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`CDP ${method} timed out`));
      }, 15000);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
    });
  }

  /** Evaluates an expression (awaiting a promise) and returns its value. */
  async eval(expression) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) {
      throw new Error(`page threw: ${result.exceptionDetails.exception?.description || result.exceptionDetails.text}`);
    }
    return result.result.value;
  }

  /** Clicks the centre of the element with real mouse events, as a person would. */
  async click(selector) {
    const box = await this.eval(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      el.scrollIntoView({block: 'center'});
      const r = el.getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2};
    })()`);
    if (!box) throw new Error(`no element ${selector}`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
    }
  }

  text(selector) {
    return this.eval(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
  }

  close() {
    this.ws.close();
  }
}
