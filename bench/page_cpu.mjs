// The page playing in real time in headless Chromium: the processor time of all of
// Chromium's processes over a minute of the show, as a share of one core.
//
//   node bench/page_cpu.mjs PAGE_DIR [SECONDS]
import { readdirSync, readFileSync } from 'node:fs';
import { Browser, serve } from '../tests/web/cdp.mjs';

const [pageDir, seconds = '60'] = process.argv.slice(2);
const ticksPerSecond = 100;  // USER_HZ on Linux

// utime + stime of pid and every process below it, in ticks.
function treeTicks(root) {
  const parent = new Map(), ticks = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(f[1]));
      ticks.set(Number(name), Number(f[11]) + Number(f[12]));
    } catch { /* gone meanwhile */ }
  }
  let sum = 0;
  for (const [pid, t] of ticks) {
    for (let p = pid; p; p = parent.get(p)) if (p === root) { sum += t; break; }
  }
  return sum;
}

const { server, url } = await serve(pageDir);
const browser = await Browser.launch('chromium');
try {
  const page = await browser.open();
  await page.navigate(url + 'index.html');
  await page.until('window.retrace && retrace.state === "ready"', 30);
  await page.click('#start');
  await page.until('retrace.heardSeconds > 2', 20);
  const t0 = treeTicks(browser.child.pid), w0 = Date.now();
  await new Promise((r) => setTimeout(r, Number(seconds) * 1000));
  const t1 = treeTicks(browser.child.pid), w1 = Date.now();
  const state = await page.evaluate('({ heard: retrace.heardSeconds, underruns: retrace.underruns, shown: retrace.shown })');
  const share = (t1 - t0) / ticksPerSecond / ((w1 - w0) / 1000);
  console.log(`page_cpu: ${(100 * share).toFixed(1)} % of one core over ${((w1 - w0) / 1000).toFixed(1)} s ` +
              `(all of Chromium's processes; ${state.underruns} underruns, ${state.heard.toFixed(1)} s heard, frame ${state.shown} shown)`);
} finally {
  await browser.close();
  server.kill();
}
