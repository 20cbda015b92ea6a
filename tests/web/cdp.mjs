// A headless Chromium driven over the DevTools protocol: just what the page's tests need.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Browser {
  static async launch(chromium = 'chromium') {
    const profile = mkdtempSync(join(tmpdir(), 'retrace-chromium-'));
    const args = ['--headless=new', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--mute-audio', '--remote-debugging-port=0',
      `--user-data-dir=${profile}`, '--window-size=1000,800', 'about:blank'];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');  // Chromium's sandbox refuses root
    const child = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    const endpoint = await new Promise((resolve, reject) => {
      let seen = '';
      const timer = setTimeout(() => reject(new Error('chromium did not start: ' + seen)), 30000);
      child.stderr.on('data', (d) => {
        seen += d;
        const m = /DevTools listening on (ws:\S+)/.exec(seen);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      });
      child.on('exit', (code) => reject(new Error(`chromium exited with ${code}: ${seen}`)));
    });
    const browser = new Browser(child, profile, new URL(endpoint));
    return browser;
  }

  constructor(child, profile, endpoint) {
    this.child = child;
    this.profile = profile;
    this.endpoint = endpoint;
  }

  // A new tab, as a Page.
  async open() {
    const r = await fetch(`http://${this.endpoint.host}/json/new?about:blank`, { method: 'PUT' });
    const target = await r.json();
    const page = new Page(target.webSocketDebuggerUrl);
    await page.connect();
    return page;
  }

  async close() {
    const exited = new Promise((r) => this.child.once('exit', r));
    this.child.kill('SIGKILL');
    await exited;
    rmSync(this.profile, { recursive: true, force: true });
  }
}

export class Page {
  constructor(url) {
    this.url = url;
    this.next = 1;
    this.waiting = new Map();
    this.logs = [];
  }

  connect() {
    this.socket = new WebSocket(this.url);
    this.socket.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.id && this.waiting.has(m.id)) {
        const { resolve, reject } = this.waiting.get(m.id);
        this.waiting.delete(m.id);
        if (m.error) reject(new Error(m.error.message));
        else resolve(m.result);
      } else if (m.method === 'Runtime.consoleAPICalled') {
        this.logs.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
      } else if (m.method === 'Runtime.exceptionThrown') {
        this.logs.push('exception: ' + (m.params.exceptionDetails.exception?.description ?? m.params.exceptionDetails.text));
      }
    };
    return new Promise((resolve, reject) => {
      this.socket.onopen = () => resolve(Promise.all([this.send('Runtime.enable'), this.send('Page.enable')]));
      this.socket.onerror = reject;
    });
  }

  send(method, params = {}) {
    const id = this.next++;
    this.socket.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }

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

  // A real click (a user gesture) at the middle of the element.
  async click(selector) {
    const box = await this.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  }

  async key(code, key, keyCode) {
    for (const type of ['keyDown', 'keyUp'])
      await this.send('Input.dispatchKeyEvent', { type, code, key, windowsVirtualKeyCode: keyCode, ...(type === 'keyDown' && key.length === 1 ? { text: key } : {}) });
  }

  async screenshot(path, writeFile) {
    const r = await this.send('Page.captureScreenshot', { format: 'png' });
    writeFile(path, Buffer.from(r.data, 'base64'));
  }
}
