// The page in headless Chromium against the native recorder: the frames it draws are the
// recorder's frames of the same numbers, drawn as the DAC gives them; its sound flows for
// over 20 seconds without running dry, in step with the picture; a key ends the show; a
// dropped module replaces the music and the frames follow it, as the recorder's with that
// module do; a dropped picture that will not work is named, and the show's failure shown.
//
//   node page_test.mjs PAGE_DIR RECORDER
//
// Exits 77 (skipped) when there is no chromium or no recorder to run.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Browser, serve } from './cdp.mjs';

const [pageDir, recorder] = process.argv.slice(2);
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
if (!chromium || !existsSync(recorder)) {
  console.log(`page_test: ${chromium ? 'no recorder at ' + recorder + ' (the release build makes it)' : 'no chromium here'}; skipped`);
  process.exit(77);
}
const kFrameHz = 25175000 / (800 * 449);
const work = mkdtempSync(join(tmpdir(), 'retrace-page-test-'));
let failures = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${detail ? ' (' + detail + ')' : ''}`);
  if (!ok) ++failures;
};

// The recorder's screen and DAC checksums by frame number, and its console text.
function recorded(show, keyAt) {
  const trace = join(work, 'trace.jsonl');
  const args = [show, '--trace', trace, '--quiet', '--overwrite'];
  if (keyAt) args.push('--key-at', String(keyAt));
  const console = execFileSync(recorder, args, { encoding: 'utf8' });
  const frames = new Map();
  for (const line of readFileSync(trace, 'utf8').split('\n')) {
    if (!line.includes('"display"')) continue;
    const e = JSON.parse(line);
    frames.set(e.k, e.screen + ' ' + e.dac);
  }
  return { frames, console };
}

// What the page keeps of every frame it draws, and the canvas checked against the frame's
// own colours at every 100th.
const kWatch = `(() => {
  const table = new Uint32Array(256).map((_, n) => { let c = n; for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (bytes) => { let c = ~0; for (const b of bytes) c = table[(c ^ b) & 255] ^ (c >>> 8); return ((~c) >>> 0).toString(16).padStart(8, '0'); };
  window.seen = [];
  window.canvasMismatches = 0;
  window.canvasChecked = 0;
  retrace.drawnFrame = (k, screen, dac) => {
    seen.push([retrace.runs, k, crc(screen) + ' ' + crc(dac), retrace.heardSeconds + retrace.refresh]);
    if (k % 100 !== 0) return;
    const shown = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    const level = (v) => Math.floor(((v & 63) * 255 + 31) / 63);
    for (let i = 0; i < 64000; ++i) {
      const c = 3 * screen[i];
      if (shown[4 * i] !== level(dac[c]) || shown[4 * i + 1] !== level(dac[c + 1]) || shown[4 * i + 2] !== level(dac[c + 2])) { ++canvasMismatches; break; }
    }
    ++canvasChecked;
  };
})()`;

function compareFrames(seen, reference, what) {
  let same = 0;
  const wrong = [];
  for (const [, k, sums] of seen) {
    if (reference.get(k) === sums) ++same;
    else wrong.push(k);
  }
  check(seen.length > 0 && wrong.length === 0, `${what}: every frame drawn is the recorder's frame of its number`,
        `${same} of ${seen.length} the same${wrong.length ? '; frames ' + wrong.slice(0, 5).join(', ') + ' differ' : ''}`);
}

const { server, url } = await serve(pageDir);
const browser = await Browser.launch(chromium);
try {
  for (const name of ['happo.s3m', 'fistass.tga', 'e.tga', 'löytö.tga', 'eludomi.tga']) {
    const native = join(recorder, '..', 'show', name);
    check(readFileSync(join(pageDir, 'show', name)).equals(readFileSync(native)), `the page's ${name} is the native build's, byte for byte`);
  }
  const page = await browser.open();
  await page.navigate(url + 'index.html');
  await page.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready');
  await page.evaluate(kWatch);
  await page.click('#start');

  // Sound for over 20 seconds, without running dry, and the picture in step with it.
  await page.until('retrace.heardSeconds > 1', 20, 'the sound to start');
  const began = Date.now(), heardAtStart = await page.evaluate('retrace.heardSeconds');
  while (Date.now() - began < 22000) await new Promise((r) => setTimeout(r, 250));
  const state = await page.evaluate('({ heard: retrace.heardSeconds, underruns: retrace.underruns, state: retrace.state, seen })');
  const wall = (Date.now() - began) / 1000;
  check(state.heard - heardAtStart >= 20 && state.heard - heardAtStart <= wall + 0.5, 'the audio clock advances with the wall clock for over 20 s',
        `${(state.heard - heardAtStart).toFixed(2)} s heard in ${wall.toFixed(2)} s`);
  check(state.underruns === 0, 'the sound never ran dry', `${state.underruns} underruns`);
  // Each frame drawn is seen at the display's next refresh: by then the sound heard should
  // be within the frame's own 14.3 ms.
  const lags = state.seen.filter(([, k]) => k > 0).map(([, k, , seenAt]) => seenAt - k / kFrameHz).sort((a, b) => a - b);
  check(lags.length > 1000 && lags[0] >= -0.001 && lags[lags.length - 1] <= 1 / kFrameHz + 0.001,
        'the picture seen is the frame being heard, within one frame',
        `${lags.length} frames, from ${(1000 * lags[0]).toFixed(1)} to ${(1000 * lags[lags.length - 1]).toFixed(1)} ms after their own time`);

  // A key ends the show, as on the PC.
  await page.key('Space', ' ', 32);
  await page.until('retrace.state === "ended"', 10, 'the show to end on a key');
  const ended = await page.evaluate('({ seen: window.seen, checked: canvasChecked, mismatches: canvasMismatches, text: document.getElementById("status").textContent })');
  const reference = recorded(join(recorder, '..', 'show'));
  compareFrames(ended.seen, reference.frames, 'the default show');
  check(ended.checked > 0 && ended.mismatches === 0, 'the canvas shows each frame in the DAC\'s colours',
        `${ended.checked - ended.mismatches} of ${ended.checked} frames checked pixel by pixel`);
  check(/ended/.test(ended.text), 'the page says the show has ended', ended.text);

  // A dropped module replaces the music: the song at a faster tempo, a new show.
  const module = readFileSync(join(pageDir, 'show', 'happo.s3m'));
  module[50] = Math.min(255, module[50] + 40);  // the initial tempo
  const faster = join(work, 'faster.s3m');
  writeFileSync(faster, module);
  await page.evaluate(`(() => {
    const bytes = Uint8Array.from(atob(${JSON.stringify(module.toString('base64'))}), (c) => c.charCodeAt(0));
    const drop = new DataTransfer();
    drop.items.add(new File([bytes], 'faster.s3m'));
    window.seen = [];
    document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: drop, bubbles: true, cancelable: true }));
  })()`);
  await page.until('retrace.module === "faster.s3m" && retrace.state === "playing" && retrace.heardSeconds > 8', 30, 'the dropped module to play');
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, 'the show to end on Esc');
  const dropped = await page.evaluate('({ seen: window.seen.filter(([run]) => run === retrace.runs), findings: document.getElementById("findings").textContent })');
  check(/faster\.s3m is the module now/.test(dropped.findings), 'the page says which file took which role', dropped.findings);
  compareFrames(dropped.seen, recorded(faster).frames, 'the dropped module');
  const own = recorded(faster).frames, mine = reference.frames;
  const differ = dropped.seen.filter(([, k]) => own.get(k) !== mine.get(k)).length;
  check(differ > 0, 'the frames follow the dropped module, not the default one', `${differ} of ${dropped.seen.length} frames differ from the default show's`);

  // A picture that will not work is named as such, and the show's failure is shown.
  await page.evaluate(`(() => {
    const drop = new DataTransfer();
    drop.items.add(new File([new Uint8Array(100)], 'e.tga'));
    document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: drop, bubbles: true, cancelable: true }));
  })()`);
  await page.until('retrace.state === "failed"', 30, 'the show to fail on a short picture');
  const failed = await page.evaluate(`({ problems: [...document.querySelectorAll('#findings li.problem')].map((li) => li.textContent),
                                         text: document.getElementById('text').textContent, hidden: document.getElementById('text').hidden })`);
  check(failed.problems.some((p) => /e\.tga: 100 bytes, shorter than/.test(p)), 'a picture that will not work is named with its fault', failed.problems.join('; '));
  check(!failed.hidden && /ended while loading/.test(failed.text), 'the page shows why the show could not play', failed.text.trim());
  if (page.logs.length) console.log('page log:\n' + page.logs.join('\n'));
} finally {
  await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `page_test: ${failures} checks failed` : 'page_test: every check passed');
process.exit(failures ? 1 : 0);
