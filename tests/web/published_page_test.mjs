// retrace-make page: the default show published as a folder and as one HTML file. The
// single file plays from file:// with the network off (nothing asked of it), starting at
// its ?t= moment: the canvas shows the recorder's frames and the sound runs; a song of another
// format dropped on it is converted by the converter inside it. The folder
// plays from a plain file server the same way. A second page over the first is refused,
// and nothing is left of it.
//
//   node published_page_test.mjs PAGE_DIR RECORDER
//
// Exits 77 (skipped) when there is no chromium, recorder or retrace-make to run.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Browser, serve } from './cdp.mjs';
import { kWatch, recordedFrames, sameFrames } from './frames.mjs';

const [pageDir, recorder] = process.argv.slice(2);
const make = join(recorder, '..', 'retrace-make');
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
if (!chromium || !existsSync(recorder) || !existsSync(make)) {
  console.log('published_page_test: no chromium, recorder or retrace-make here; skipped');
  process.exit(77);
}
const kFrameHz = 25175000 / (800 * 449);
const work = mkdtempSync(join(tmpdir(), 'retrace-published-'));
let failures = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${detail ? ' (' + detail + ')' : ''}`);
  if (!ok) ++failures;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const show = join(recorder, '..', 'show');
const out = join(work, 'mine');
const made = spawnSync(make, ['page', show, out, '--page', pageDir], { encoding: 'utf8' });
check(made.status === 0 && existsSync(join(out, 'index.html')) && existsSync(join(out, 'show', 'happo.s3m')) && existsSync(out + '.html'),
      'retrace-make page writes the folder and the single file', made.stderr.trim());
const again = spawnSync(make, ['page', show, out, '--page', pageDir], { encoding: 'utf8' });
check(again.status === 2 && /already there/.test(again.stderr) && !readdirSync(work).some((f) => /partial/.test(f)),
      'a page over one already there is refused, and nothing is left of it', again.stderr.trim());
const wrongPage = spawnSync(make, ['page', show, join(work, 'other'), '--page', work], { encoding: 'utf8' });
check(wrongPage.status === 2 && /not the page's folder/.test(wrongPage.stderr) && !existsSync(join(work, 'other')) && !existsSync(join(work, 'other.html')),
      'a folder that is not the page is named, and nothing is written', wrongPage.stderr.trim());

const reference = recordedFrames(recorder, show);
const browser = await Browser.launch(chromium);
const { server, url } = await serve(out);
try {
  // Plays at its moment and on, with sound, the frames the recorder's.
  async function plays(page, address, what) {
    await page.navigate(address);
    await page.until('window.retrace && (retrace.state === "ready" || retrace.state === "failed")', 30, `${what} to be ready`);
    await page.evaluate(kWatch);
    await page.click('#start');
    await page.until('retrace.state === "playing" && retrace.shown > 0 && retrace.heardSeconds > 0.5', 30, `${what} to play`).catch(() => {});
    const heardFrom = await page.evaluate('retrace.heardSeconds');
    await sleep(3500);
    const state = await page.evaluate('({ heard: retrace.heardSeconds, underruns: retrace.underruns, state: retrace.state, checked: canvasChecked, mismatches: canvasMismatches })');
    await page.key('KeyQ', 'q', 81);
    await page.until('retrace.state === "ended"', 10, `${what} to end on a key`).catch(() => {});
    const seen = await page.evaluate('seen');
    check(state.state === 'playing' && state.heard - heardFrom > 3 && state.underruns === 0, `${what}: the sound runs`,
          `${(state.heard - heardFrom).toFixed(2)} s heard in 3.5 s, ${state.underruns} underruns, ${state.state}`);
    check(seen.length > 0 && seen[0][1] >= Math.floor(20 * kFrameHz) && seen[0][1] < 21 * kFrameHz, `${what}: ?t=20 starts it at 20 s`,
          `first frame ${seen.length ? seen[0][1] : 'none'}`);
    const same = sameFrames(seen, reference);
    check(same.ok && state.checked > 0 && state.mismatches === 0, `${what}: the canvas shows the recorder's frames`,
          `${same.detail}; ${state.checked - state.mismatches} of ${state.checked} canvases checked pixel by pixel`);
  }

  const single = await browser.open();
  await single.send('Network.enable');
  await single.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const address = pathToFileURL(out + '.html').href + '?t=20';
  await plays(single, address, 'the single file from file://, the network off');
  // What it loads only when needed is inside it too: the converter, for an XM dropped on it.
  const writeSongs = join(recorder, '..', 'tests', 'write-songs');
  if (existsSync(writeSongs)) {
    execFileSync(writeSongs, [work]);
    await single.evaluate(`(() => {
      const drop = new DataTransfer();
      drop.items.add(new File([Uint8Array.from(atob(${JSON.stringify(readFileSync(join(work, 'song.xm')).toString('base64'))}), (c) => c.charCodeAt(0))], 'song.xm'));
      document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: drop, bubbles: true, cancelable: true }));
    })()`);
    const converted = await single.until('retrace.module === "song.xm" && retrace.state === "playing" && retrace.shown > 0', 30, 'the dropped XM to play')
      .then(() => true, () => false);
    check(converted, 'the single file converts a dropped XM with the converter inside it, the network off');
    await single.key('Escape', 'Escape', 27);
  }
  const asked = single.requests.filter((u) => !u.startsWith('file:') && !u.startsWith('data:'));
  check(asked.length === 0, 'the single file asks nothing of the network', asked.slice(0, 3).join(', '));
  if (single.logs.length) console.log('page log:\n' + single.logs.join('\n'));

  const folder = await browser.open();
  await plays(folder, url + 'index.html?t=20', 'the folder from a file server');
  const size = statSync(out + '.html').size;
  console.log(`published_page_test: the single file is ${(size / 1024).toFixed(0)} KB`);
} finally {
  await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `published_page_test: ${failures} checks failed` : 'published_page_test: every check passed');
process.exit(failures ? 1 : 0);
