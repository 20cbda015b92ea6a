// The page in headless Chromium against the native recorder: the frames it draws are the
// recorder's frames of the same numbers, drawn as the DAC gives them; its sound flows for
// over 20 seconds without running dry, in step with the picture; a key ends the show; a
// dropped module replaces the music and the frames follow it, as the recorder's with that
// module do; a dropped picture that will not work is named, and the show's failure shown.
// The picture stays in the room above the buttons at any size and with any findings; the
// browser keeps its own keys; files are named as the person named them, a file the show
// cannot take leaves the running show alone, and the default show comes back at a click;
// a touch screen gets a button to end the show; a report of the old show's sound after a
// restart is not taken for the new one's.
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

// The picture (and the text screen over it) within the stage, above the footer's buttons,
// filling the room one way, and each button clickable where it is drawn: at a table of
// window sizes, the page as it is now.
const kSizes = [[800, 600], [1280, 720], [420, 760]];
async function checkLayout(page, what) {
  for (const [width, height] of kSizes) {
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    const box = await page.evaluate(`new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const rect = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height }; };
      const text = document.getElementById('text');
      const buttons = [...document.querySelectorAll('#controls button, #pick')].filter((b) => b.getClientRects().length);
      done({ screen: rect(document.getElementById('screen')), text: text.hidden ? null : rect(text),
             stage: rect(document.getElementById('stage')),
             buttons: buttons.map((b) => { const r = rect(b);
               const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
               return { id: b.id, top: r.top, clickable: b === hit || b.contains(hit) }; }) });
    })))`);
    const pictures = [box.screen, ...(box.text ? [box.text] : [])];
    const lowest = Math.max(...pictures.map((r) => r.bottom)), highest = Math.min(...pictures.map((r) => r.top));
    const firstButton = Math.min(...box.buttons.map((b) => b.top));
    const fills = Math.abs(box.screen.width - box.stage.width) < 1.5 || Math.abs(box.screen.height - box.stage.height) < 1.5;
    const blocked = box.buttons.filter((b) => !b.clickable).map((b) => b.id || 'pick');
    check(highest >= -0.5 && lowest <= firstButton + 0.5 && fills && box.buttons.length >= 2 && blocked.length === 0,
          `${what}, at ${width}x${height}: the picture fills the room above the buttons, which can all be clicked`,
          `picture ${highest.toFixed(1)} to ${lowest.toFixed(1)}, ${box.screen.width.toFixed(0)}x${box.screen.height.toFixed(0)} in ` +
          `${box.stage.width.toFixed(0)}x${box.stage.height.toFixed(0)}; buttons from ${firstButton.toFixed(1)}` +
          `${blocked.length ? '; covered: ' + blocked.join(', ') : ''}`);
  }
  await page.send('Emulation.clearDeviceMetricsOverride');
}

// Files dropped on the picture, as a person drops them: [name, bytes] pairs.
const drop = (page, files) => page.evaluate(`(() => {
  const drop = new DataTransfer();
  for (const [name, data] of ${JSON.stringify(files.map(([n, b]) => [n, Buffer.from(b).toString('base64')]))})
    drop.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
  document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: drop, bubbles: true, cancelable: true }));
})()`);
const findings = (page) => page.evaluate(`[...document.querySelectorAll('#findings li')].map((li) => li.className + ': ' + li.textContent)`);

// A key as a script sends it (the browser does not act on it): whether the page kept it
// from the browser.
const keyKept = (page, init) => page.evaluate(`(() => {
  const e = new KeyboardEvent('keydown', { ...${JSON.stringify(init)}, bubbles: true, cancelable: true });
  document.dispatchEvent(e);
  return e.defaultPrevented;
})()`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
  await checkLayout(page, 'at Start');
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

  // The browser's own keys stay the browser's and the show plays on; no key button here.
  const browserKeys = [
    { code: 'F5', key: 'F5' }, { code: 'KeyR', key: 'r', ctrlKey: true }, { code: 'KeyF', key: 'f', ctrlKey: true },
    { code: 'Equal', key: '=', ctrlKey: true }, { code: 'Tab', key: 'Tab' }, { code: 'Tab', key: 'Tab', shiftKey: true },
    { code: 'ArrowLeft', key: 'ArrowLeft', altKey: true }, { code: 'KeyC', key: 'c', metaKey: true },
    { code: 'KeyI', key: 'I', ctrlKey: true, shiftKey: true }, { code: 'F12', key: 'F12' },
  ];
  const kept = [];
  for (const k of browserKeys) if (await keyKept(page, k)) kept.push(JSON.stringify(k));
  await sleep(300);
  const afterKeys = await page.evaluate(`({ state: retrace.state, end: getComputedStyle(document.getElementById('end')).display,
                                            hint: document.querySelector('.hint.keys').getClientRects().length > 0 })`);
  check(kept.length === 0 && afterKeys.state === 'playing', "the browser's own keys stay the browser's, and the show plays on",
        kept.length ? 'kept: ' + kept.join(' ') : afterKeys.state);
  check(afterKeys.end === 'none' && afterKeys.hint, 'with keys, the hint speaks of keys and there is no button to end the show',
        JSON.stringify(afterKeys));

  // The viewer's keys: 5 s ahead (the address follows, the frames are still the recorder's
  // by number, checked below), and Space pauses: the sound heard stands still, then goes on.
  await page.key('ArrowRight', 'ArrowRight', 39);
  await sleep(1500);
  const sought = await page.evaluate(`({ t: new URLSearchParams(location.search).get('t'), state: retrace.state })`);
  check(sought.state === 'playing' && parseFloat(sought.t) > 5, 'Right seeks 5 s ahead, and the address says where', JSON.stringify(sought));
  await page.key('Space', ' ', 32);
  await sleep(300);
  const heldFrom = await page.evaluate('retrace.heardSeconds');
  await sleep(700);
  const held = await page.evaluate('({ heard: retrace.heardSeconds, paused: retrace.paused })');
  check(held.paused && held.heard - heldFrom < 0.02, 'Space pauses the show and its sound', JSON.stringify({ heldFrom, ...held }));
  await page.key('Space', ' ', 32);
  await sleep(700);
  const resumed = await page.evaluate('({ heard: retrace.heardSeconds, paused: retrace.paused })');
  check(!resumed.paused && resumed.heard - held.heard > 0.3, 'Space again and it goes on', JSON.stringify(resumed));

  // A key ends the show, as on the PC.
  await page.key('KeyQ', 'q', 81);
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
  // The worklet may still report the old show's count after the restart: it is not taken.
  await page.until('retrace.module === "faster.s3m" && retrace.state === "playing"', 30, 'the dropped module to start');
  const stale = await page.evaluate(`(() => {
    sound.node.port.onmessage({ data: { generation: sound.generation - 1, played: 30 * sound.rate, time: sound.context.currentTime, queued: 0, underruns: 0 } });
    return sound.played() / sound.rate;
  })()`);
  check(stale < 10, "a report of the old show's sound after a restart is not taken for the new show's", `${stale.toFixed(2)} s played`);
  await page.until('retrace.module === "faster.s3m" && retrace.state === "playing" && retrace.heardSeconds > 8', 30, 'the dropped module to play');
  const took = (await findings(page)).join('; ');

  // Files the show cannot take are named with why, and the show goes on as it was.
  const before = await page.evaluate('({ runs: retrace.runs, shown: retrace.shown })');
  await drop(page, [['notes.txt', Buffer.from('shopping\n')], ['photo.png', Buffer.from('\x89PNG\r\n\x1a\n', 'latin1')],
                    ['tune.bin', Buffer.from('Extended Module: tune', 'latin1')]]);
  await sleep(700);
  const alone = await page.evaluate('({ runs: retrace.runs, shown: retrace.shown, state: retrace.state, module: retrace.module })');
  const refused = await findings(page);
  check(alone.runs === before.runs && alone.state === 'playing' && alone.module === 'faster.s3m' && alone.shown > before.shown,
        'files the show cannot take leave the running show alone', JSON.stringify({ before, alone }));
  check(refused.some((l) => /^problem: notes\.txt: neither/.test(l)) && refused.some((l) => /^problem: photo\.png: .*retrace-make picture/.test(l)) &&
          refused.some((l) => /^problem: tune\.bin: .*retrace-make module/.test(l)),
        'each file not taken is named with why', refused.join('; '));
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, 'the show to end on Esc');
  const dropped = await page.evaluate('({ seen: window.seen.filter(([run]) => run === retrace.runs) })');
  check(/faster\.s3m is the module now/.test(took), 'the page says which file took which role', took);
  compareFrames(dropped.seen, recorded(faster).frames, 'the dropped module');
  const own = recorded(faster).frames, mine = reference.frames;
  const differ = dropped.seen.filter(([, k]) => own.get(k) !== mine.get(k)).length;
  check(differ > 0, 'the frames follow the dropped module, not the default one', `${differ} of ${dropped.seen.length} frames differ from the default show's`);

  // Findings under the names the person gave the files, and the picture above the buttons
  // with all of them listed.
  const song = readFileSync(join(pageDir, 'show', 'happo.s3m'));
  const orders = song.readUInt16LE(32), instruments = song.readUInt16LE(34);
  for (let n = 0; n < instruments; ++n) {
    const at = 16 * song.readUInt16LE(0x60 + orders + 2 * n);
    if (song[at] === 1) song[at + 31] |= 4;  // a 16-bit sample
  }
  const picture = (name) => readFileSync(join(pageDir, 'show', name));
  await drop(page, [['song.s3m', song], ['Title.tga', picture('fistass.tga')], ['spiral.tga', picture('e.tga')],
                    ['land.tga', picture('löytö.tga')], ['notes.txt', Buffer.from('shopping\n')]]);
  await page.until('retrace.module === "song.s3m" && retrace.state === "playing"', 30, 'the dropped song to play');
  const listed = await findings(page);
  check(listed.length >= 6 && listed.some((l) => /^problem: song\.s3m: instrument \d+ has a 16-bit sample/.test(l)) &&
        listed.some((l) => /^note: Title\.tga is the title now/.test(l)) && !listed.some((l) => /happo\.s3m|fistass\.tga|\be\.tga|löytö\.tga/.test(l)),
        'the findings name the files by the names they were dropped with', listed.join('; '));
  await checkLayout(page, `with ${listed.length} findings`);
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, 'the song to end on Esc');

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
  await checkLayout(page, 'after a failed show');

  // Back to the default show at a click, without a reload: its own frames again.
  await page.evaluate('window.seen = []');
  await page.click('#default-show');
  await page.until('retrace.module === null && retrace.state === "playing" && retrace.heardSeconds > 3', 30, 'the default show to play again');
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, 'the default show to end on Esc');
  const back = await page.evaluate(`({ seen: window.seen.filter(([run]) => run === retrace.runs), findings: document.getElementById('findings').textContent,
                                       button: document.getElementById('default-show').hidden })`);
  compareFrames(back.seen, reference.frames, 'back to the default show');
  check(back.button && !/song\.s3m|Title\.tga|e\.tga/.test(back.findings), "the person's files are gone from the show and its findings", back.findings);

  // A touch screen: a button ends the show, and the hints speak of taps.
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.click('#start');
  await page.until('retrace.state === "playing" && retrace.heardSeconds > 1', 30, 'the show to play on a touch screen');
  const touch = await page.evaluate(`({ taps: document.querySelector('.hint.taps').getClientRects().length > 0,
                                        keys: document.querySelector('.hint.keys').getClientRects().length > 0 })`);
  check(touch.taps && !touch.keys, 'on a touch screen the hints speak of taps', JSON.stringify(touch));
  await page.click('#end');
  const endedByButton = await page.until('retrace.state === "ended"', 10).then(() => true, () => false);
  check(endedByButton, 'on a touch screen the End button ends the show');
  if (page.logs.length) console.log('page log:\n' + page.logs.join('\n'));
} finally {
  await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `page_test: ${failures} checks failed` : 'page_test: every check passed');
process.exit(failures ? 1 : 0);
