// A headless Chromium driven over the DevTools protocol on a pipe (any node will do, no
// WebSocket needed), and a file server for the page: just what the page's tests use.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The folder served on a free port of 127.0.0.1 by Python's http.server: the server, and its
// address.
export async function serve(dir) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir],
                       { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    server.stdout.on('data', (d) => { seen += d; const m = /port (\d+)/.exec(seen); if (m) resolve(m[1]); });
    server.on('exit', (code) => reject(new Error(`the file server exited with ${code}`)));
  });
  return { server, url: `http://127.0.0.1:${port}/` };
}

export class Browser {
  static async launch(chromium = 'chromium', extra = []) {
    const profile = mkdtempSync(join(tmpdir(), 'retrace-chromium-'));
    const args = ['--headless=new', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--disable-dev-shm-usage', '--mute-audio', '--remote-debugging-pipe',
      `--user-data-dir=${profile}`, '--window-size=1000,800', ...extra, 'about:blank'];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');  // Chromium's sandbox refuses root
    // Its own process group, so that closing it ends every process it started.
    const child = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
    const browser = new Browser(child, profile);
    await browser.send('Target.setDiscoverTargets', { discover: true });
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.next = 1;
    this.waiting = new Map();
    this.sessions = new Map();
    let pending = '';
    child.stdio[4].on('data', (d) => {
      pending += d;
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        this.receive(JSON.parse(pending.slice(0, end)));
        pending = pending.slice(end + 1);
      }
    });
    this.exited = new Promise((r) => child.once('exit', r));
    this.exited.then(() => { for (const { reject } of this.waiting.values()) reject(new Error('chromium exited')); });
  }

  receive(m) {
    if (m.id && this.waiting.has(m.id)) {
      const { resolve, reject } = this.waiting.get(m.id);
      this.waiting.delete(m.id);
      if (m.error) reject(new Error(m.error.message));
      else resolve(m.result);
    } else if (m.sessionId && this.sessions.has(m.sessionId)) {
      this.sessions.get(m.sessionId).event(m);
    }
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    this.child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }

  // A new tab, as a Page.
  async open() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId);
    this.sessions.set(sessionId, page);
    await Promise.all([page.send('Runtime.enable'), page.send('Page.enable')]);
    return page;
  }

  async close() {
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      this.child.kill('SIGKILL');
    }
    await this.exited;
    for (let attempt = 0; ; ++attempt) {  // a helper may still be closing its files
      try {
        rmSync(this.profile, { recursive: true, force: true });
        return;
      } catch (e) {
        if (attempt === 20) throw e;
        await sleep(100);
      }
    }
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.logs = [];
    this.requests = [];  // the addresses it asked the network for, once Network.enable is sent
  }

  event(m) {
    if (m.method === 'Network.requestWillBeSent') {
      this.requests.push(m.params.request.url);
    } else if (m.method === 'Runtime.consoleAPICalled') {
      this.logs.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
    } else if (m.method === 'Runtime.exceptionThrown') {
      this.logs.push('exception: ' + (m.params.exceptionDetails.exception?.description ?? m.params.exceptionDetails.text));
    }
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }

  // Polls the expression until it is truthy; its value.
  async until(expression, seconds, what = expression) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      const v = await this.evaluate(expression);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out after ${seconds} s waiting for ${what}; page log:\n${this.logs.join('\n')}`);
      await sleep(100);
    }
  }

  async navigate(url) {
    await this.send('Page.navigate', { url });
    await this.until('document.readyState === "complete"', 30, 'the page to load');
  }

  // A point of the element: fx and fy of its width and height from its top left.
  async pointIn(selector, fx = 0.5, fy = 0.5) {
    return this.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.x + r.width * ${fx}, y: r.y + r.height * ${fy} }; })()`);
  }

  // A real click (a user gesture), at the middle of the element unless told where.
  async click(selector, fx = 0.5, fy = 0.5) {
    const at = await this.pointIn(selector, fx, fy);
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
  }

  // A finger on the element (touch emulation on): down at the first point (fractions of the
  // element), through the others, held for holdMs at the last, and up.
  async touch(selector, path = [[0.5, 0.5]], holdMs = 50) {
    const points = [];
    for (const [fx, fy] of path) points.push(await this.pointIn(selector, fx, fy));
    await this.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [points[0]] });
    for (const p of points.slice(1)) await this.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [p] });
    await sleep(holdMs);
    await this.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }

  async key(code, key, keyCode) {
    for (const type of ['keyDown', 'keyUp']) {
      await this.send('Input.dispatchKeyEvent',
                      { type, code, key, windowsVirtualKeyCode: keyCode, ...(type === 'keyDown' && key.length === 1 ? { text: key } : {}) });
    }
  }

  async screenshot() {
    const r = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(r.data, 'base64');
  }
}
