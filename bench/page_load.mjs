// What the page costs to open, and how soon a dropped song plays, in headless Chromium: the
// bytes the page downloads before Start (its code, and the default show's files), and the
// time from the drop of a 1 MB IT song (tests/write-songs makes it) to the song's first frame
// on the canvas, the converter not yet loaded (a fresh browser each round) and once it is.
//
//   node bench/page_load.mjs PAGE_DIR WRITE_SONGS [ROUNDS]     (five rounds)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Browser, serve } from '../tests/web/cdp.mjs';

const [pageDir, writeSongs, rounds = '5'] = process.argv.slice(2);
if (!pageDir || !writeSongs) {
  console.error('usage: node bench/page_load.mjs PAGE_DIR WRITE_SONGS [ROUNDS]');
  process.exit(2);
}
const work = mkdtempSync(join(tmpdir(), 'retrace-page-load-'));
execFileSync(writeSongs, [work]);
const song = readFileSync(join(work, 'song.it')).toString('base64');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dropAndWait = async (page) => {
  const runs = await page.evaluate(`(() => {
    const drop = new DataTransfer();
    drop.items.add(new File([Uint8Array.from(atob(${JSON.stringify(song)}), (c) => c.charCodeAt(0))], 'song.it'));
    window.droppedAt = performance.now();
    document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: drop, bubbles: true, cancelable: true }));
    return retrace.runs;
  })()`);
  await page.until(`firstDrawn[${runs + 1}]`, 30, 'the song to show');
  return page.evaluate(`firstDrawn[${runs + 1}] - droppedAt`);
};

const cold = [], warm = [];
let sizes = null;
const { server, url } = await serve(pageDir);
try {
  for (let round = 0; round < Number(rounds); ++round) {
    const browser = await Browser.launch('chromium');
    try {
      const page = await browser.open();
      await page.navigate(url + 'index.html');
      await page.until('window.retrace && retrace.state === "ready"', 30);
      sizes ??= await page.evaluate(`(() => {
        const all = performance.getEntriesByType('resource').concat(performance.getEntriesByType('navigation'));
        const bytes = (es) => es.reduce((n, e) => n + e.transferSize, 0);
        const show = all.filter((e) => /\\/show\\//.test(e.name));
        return { code: bytes(all.filter((e) => !show.includes(e))), show: bytes(show), names: all.map((e) => e.name.split('/').pop()) };
      })()`);
      await page.evaluate(`window.firstDrawn = {};
        retrace.drawnFrame = () => { if (!(retrace.runs in firstDrawn)) firstDrawn[retrace.runs] = performance.now(); };`);
      await page.click('#start');
      await page.until('retrace.state === "playing" && retrace.heardSeconds > 1', 20);
      cold.push(await dropAndWait(page));
      await new Promise((r) => setTimeout(r, 1000));
      warm.push(await dropAndWait(page));
    } finally {
      await browser.close();
    }
  }
} finally {
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
const kB = (bytes) => `${(bytes / 1000).toFixed(1)} kB (${(bytes / 1024).toFixed(1)} KiB)`;
console.log(`first download before Start: ${kB(sizes.code)} of the page's code, headers and all (${sizes.names.filter((n) => !/tga|s3m/.test(n)).join(', ')}), ` +
            `and ${kB(sizes.show)} of the default show's files`);
console.log(`a dropped 1 MB IT to its first frame: converter not loaded ${cold.map((t) => t.toFixed(0)).join(', ')} ms (median ${median(cold).toFixed(0)}); ` +
            `loaded ${warm.map((t) => t.toFixed(0)).join(', ')} ms (median ${median(warm).toFixed(0)})`);
