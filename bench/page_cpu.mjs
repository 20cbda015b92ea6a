// The page playing in real time in headless Chromium: the processor time of all of
// Chromium's processes over a minute of the show, as a share of one core.
//
//   node bench/page_cpu.mjs PAGE_DIR [SECONDS]
import { Browser, serve } from '../tests/web/cdp.mjs';
import { treeTicks } from './page_cpu_ticks.mjs';

const [pageDir, seconds = '60'] = process.argv.slice(2);
const ticksPerSecond = 100;  // USER_HZ on Linux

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
