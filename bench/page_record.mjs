// The page's Record button in headless Chromium: how fast it makes the video of the whole
// show, against the show's own time, the processor time all of
// Chromium's processes took for it (which the machine's other load changes less), and how
// large the file is.
//
//   node bench/page_record.mjs PAGE_DIR [ROUNDS]
import { loadavg } from 'node:os';
import { Browser, serve } from '../tests/web/cdp.mjs';
import { treeTicks } from './page_cpu_ticks.mjs';

const [pageDir, rounds = '1'] = process.argv.slice(2);
const { server, url } = await serve(pageDir);
const ratios = [];
try {
  for (let round = 0; round < Number(rounds); ++round) {
    const browser = await Browser.launch('chromium');  // fresh each round: nothing kept from the last
    try {
      const page = await browser.open();
      await page.navigate(url + 'index.html');
      await page.until('window.retrace && retrace.state === "ready"', 30);
      const load = loadavg()[0], ticks = treeTicks(browser.child.pid);
      await page.click('#record');
      await page.until('retrace.recorded', 600, 'the video');
      const made = await page.evaluate(`(() => { const r = retrace.recorded;
        return r.failure ? r : { seconds: r.seconds, took: r.took, bytes: r.blob.size, codecs: r.codecs, encoders: r.encoders }; })()`);
      if (made.failure) throw new Error(made.failure);
      const cpu = (treeTicks(browser.child.pid) - ticks) / 100;  // USER_HZ on Linux
      ratios.push(made.seconds / made.took);
      console.log(`page_record: ${made.seconds.toFixed(1)} s of the show made in ${made.took.toFixed(1)} s, ` +
                  `${(made.seconds / made.took).toFixed(2)} times real time; ${(made.bytes / 1e6).toFixed(0)} MB, ${made.codecs}, ` +
                  `${made.encoders} video encoders; ${cpu.toFixed(0)} s of processor time (${(cpu / made.took).toFixed(1)} cores); load average ${load.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after`);
    } finally {
      await browser.close();
    }
  }
} finally {
  server.kill();
}
if (ratios.length > 1) {
  const sorted = [...ratios].sort((a, b) => a - b);
  console.log(`page_record: median ${sorted[Math.floor(sorted.length / 2)].toFixed(2)} times real time over ${ratios.length} rounds`);
}
