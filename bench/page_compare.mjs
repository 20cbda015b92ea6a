// The page playing the default show against the bare page beside it (bench/bare-page: a
// 320x200 canvas at 4:3 with sharp pixels, a new frame at every refresh, an audio-worklet
// tone), by turns in headless Chromium, a fresh browser each turn: the processor time of all
// of Chromium's processes as a share of one core, each round's ratio, and their median.
//
//   node bench/page_compare.mjs PAGE_DIR [SECONDS] [ROUNDS]     (30 s, three rounds)
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser, serve } from '../tests/web/cdp.mjs';
import { treeTicks } from './page_cpu_ticks.mjs';

const [pageDir, seconds = '30', rounds = '3'] = process.argv.slice(2);
if (!pageDir) {
  console.error('usage: node bench/page_compare.mjs PAGE_DIR [SECONDS] [ROUNDS]');
  process.exit(2);
}
const bareDir = join(dirname(fileURLToPath(import.meta.url)), 'bare-page');
const ticksPerSecond = 100;  // USER_HZ on Linux

// One turn: the share of a core over `seconds`, once the page plays.
async function turn(dir, ready, playing, report) {
  const { server, url } = await serve(dir);
  const browser = await Browser.launch('chromium');
  try {
    const page = await browser.open();
    await page.navigate(url + 'index.html');
    await page.until(ready, 30);
    await page.click('#start');
    await page.until(playing, 20);
    const t0 = treeTicks(browser.child.pid), w0 = Date.now();
    await new Promise((r) => setTimeout(r, Number(seconds) * 1000));
    const t1 = treeTicks(browser.child.pid), w1 = Date.now();
    const note = await page.evaluate(report);
    return { share: (t1 - t0) / ticksPerSecond / ((w1 - w0) / 1000), note };
  } finally {
    await browser.close();
    server.kill();
  }
}

const percent = (x) => `${(100 * x).toFixed(1)} %`;
const ratios = [];
for (let round = 1; round <= Number(rounds); ++round) {
  const show = await turn(pageDir, 'window.retrace && retrace.state === "ready"', 'retrace.heardSeconds > 2',
                          '`${retrace.underruns} underruns, frame ${retrace.shown} shown`');
  const bare = await turn(bareDir, 'window.bare && bare.state === "ready"', 'bare.frames > 60', '`${bare.frames} frames`');
  ratios.push(show.share / bare.share);
  console.log(`round ${round}: the page ${percent(show.share)} (${show.note}), the bare page ${percent(bare.share)} ` +
              `(${bare.note}): ratio ${(show.share / bare.share).toFixed(3)}`);
}
const sorted = [...ratios].sort((a, b) => a - b);
console.log(`page_compare: median ratio ${sorted[Math.floor(sorted.length / 2)].toFixed(3)} over ${ratios.length} rounds of ${seconds} s ` +
            `(the page against the bare page; target 1.05 or less)`);
