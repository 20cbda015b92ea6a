// The page in headless Chromium against the native recorder: the frames it draws are the
// recorder's frames of the same numbers, drawn as the DAC gives them; its sound flows for
// over 20 seconds without running dry, in step with the picture; a key ends the show; a
// dropped module replaces the music and the frames follow it, as the recorder's with that
// module do; a dropped picture that will not work is named, and the show's failure shown.
// The picture stays in the room above the buttons at any size and with any findings; the
// browser keeps its own keys; files are named as the person named them, a file the show
// cannot take leaves the running show alone, and the default show comes back at a click;
// a touch screen gets a button to end the show; a report of the old show's sound after a
// restart is not taken for the new one's. The viewer's controls: the Pause button and a tap
// hold the picture, a frame steps, the screenshot is the frame shown at 1600x1200, whole
// pixels are offered and remembered, the slider sets the level, the position bar marks the
// orders and seeks, a loop plays again and again, ? lists the keys, an address starts the
// show at its moment, and a swipe seeks and a long press shows the overlay.
//
//   node page_test.mjs PAGE_DIR RECORDER
//
// Exits 77 (skipped) when there is no chromium or no recorder to run.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Browser, serve } from './cdp.mjs';
import { recordedFrames, sameFrames, watch } from './frames.mjs';

const [pageDir, recorder] = process.argv.slice(2);
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
if (!chromium || !existsSync(recorder)) {
  console.log(`page_test: ${chromium ? 'no recorder at ' + recorder + ' (the release build makes it)' : 'no chromium here'}; skipped`);
  process.exit(77);
}
const kFrameHz = 25175000 / (800 * 449);
const frameAtOrAfter = (t) => Math.ceil(t * kFrameHz - 1e-9);
const work = mkdtempSync(join(tmpdir(), 'retrace-page-test-'));
let failures = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${detail ? ' (' + detail + ')' : ''}`);
  if (!ok) ++failures;
};

const recorded = (show) => recordedFrames(recorder, show);
// The canvas checked at every 100th frame: this test's runs are long, and its sound is to
// keep time beside the checks.
const kWatch = watch(100);

// The most flashes in any second of frames [number, luminance], by the rule for viewers
// sensitive to light: turns of the luminance by 0.1, the darker end below 0.8, two a flash.
function mostFlashes(light) {
  const at = [];
  let low = light[0][1], high = low, direction = 0, counted = false;
  for (const [k, y] of light.slice(1)) {
    low = Math.min(low, y);
    high = Math.max(high, y);
    if (direction <= 0 && y - low >= 0.1) {
      direction = 1; counted = low < 0.8; if (counted) at.push(k); low = high = y;
    } else if (direction >= 0 && high - y >= 0.1) {
      direction = -1; counted = y < 0.8; if (counted) at.push(k); low = high = y;
    } else if (direction < 0 && !counted && y < 0.8 && y <= low) {
      counted = true; at.push(k);
    }
  }
  let most = 0;
  for (const k of at) most = Math.max(most, at.filter((j) => j >= k && j < k + kFrameHz).length);
  return Math.floor(most / 2);
}

function compareFrames(seen, reference, what) {
  const same = sameFrames(seen, reference);
  check(same.ok, `${what}: every frame drawn is the recorder's frame of its number`, same.detail);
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
  const warned = await page.evaluate(`(() => { const w = document.getElementById('warning');
    return { calm: retrace.calm, text: w && w.textContent, shown: Boolean(w && w.getClientRects().length) }; })()`);
  check(!warned.calm && warned.shown && /flashes/.test(warned.text), 'before Start the page warns of the flashes and offers Calm', JSON.stringify(warned));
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
  // What the page posts to its worklet meanwhile: the seek flushes what it holds of the old place
  // before any sound of the new one, and the seconds heard go on.
  const heardBeforeSeek = await page.evaluate(`(() => { window.posts = []; const port = sound.node.port, post = port.postMessage.bind(port);
    port.postMessage = (m, t) => { posts.push(m.flush !== undefined ? 'flush' : m.samples ? 'samples' : Object.keys(m).join()); post(m, t); };
    return retrace.heardSeconds; })()`);
  await page.key('ArrowRight', 'ArrowRight', 39);
  await sleep(1500);
  const sought = await page.evaluate(`({ t: new URLSearchParams(location.search).get('t'), state: retrace.state, posts: window.posts,
                                        heard: retrace.heardSeconds, restored: delete sound.node.port.postMessage })`);
  check(sought.state === 'playing' && parseFloat(sought.t) > 5, 'Right seeks 5 s ahead, and the address says where', JSON.stringify({ t: sought.t, state: sought.state }));
  const afterFlush = sought.posts.slice(sought.posts.indexOf('flush') + 1);
  check(sought.posts.filter((p) => p === 'flush').length === 1 && afterFlush.length > 0 && afterFlush.every((p) => p === 'samples') &&
        sought.heard > heardBeforeSeek, 'the seek drops the sound the worklet holds of the old place, then the new place plays',
        JSON.stringify({ posts: sought.posts.join(' '), heardBeforeSeek, heard: sought.heard }));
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

  // The buttons: Pause holds the picture and the sound; while paused, `.` and `,` step a
  // frame and the screenshot is the frame shown at 1600x1200 (each pixel 5 by 6), downloaded.
  await page.browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: work });
  await page.click('#pause');
  await sleep(400);
  const pausedAt = await page.evaluate('({ paused: retrace.paused, shown: retrace.shown, label: document.getElementById("pause").textContent })');
  await sleep(500);
  const stillAt = await page.evaluate('retrace.shown');
  check(pausedAt.paused && pausedAt.label === 'Resume' && stillAt === pausedAt.shown, 'the Pause button holds the picture',
        JSON.stringify({ ...pausedAt, stillAt }));
  const mark = await page.evaluate(`(() => { const m = document.getElementById('paused');
    return { mark: Boolean(m && getComputedStyle(m).display !== 'none'), note: document.getElementById('note').classList.contains('shown') }; })()`);
  check(mark.mark && !mark.note, 'paused, the picture says so once: the mark, and no note beside it', JSON.stringify(mark));
  // Steps in a row: . . . , , , each one frame from the last.
  const steps = [];
  for (const [code, key, keyCode] of [['Period', '.', 190], ['Period', '.', 190], ['Period', '.', 190],
                                      ['Comma', ',', 188], ['Comma', ',', 188], ['Comma', ',', 188]]) {
    const from = await page.evaluate('retrace.shown');
    await page.key(code, key, keyCode);
    await page.until(`retrace.shown !== ${from}`, 10).catch(() => {});  // a step back runs the show from its start
    await sleep(200);
    steps.push(await page.evaluate('retrace.shown'));
  }
  const stepsPaused = await page.evaluate('retrace.paused');
  check(stepsPaused && JSON.stringify(steps) === JSON.stringify([1, 2, 3, 2, 1, 0].map((d) => stillAt + d)),
        '. and , step one frame ahead and back while paused, press after press', JSON.stringify({ stillAt, steps }));
  // The overlay turned on and off while paused shows at once, on the same frame.
  const canvasSum = `(() => { const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    let h = 0; for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] + 7 * d[i + 1] + 13 * d[i + 2]) >>> 0; return h; })()`;
  const plain = await page.evaluate(canvasSum);
  await page.key('KeyI', 'i', 73);
  await sleep(300);
  const overlaid = await page.evaluate(`({ sum: ${canvasSum}, shown: retrace.shown, overlay: retrace.overlay })`);
  await page.key('KeyI', 'i', 73);
  await sleep(300);
  const unlaid = await page.evaluate(`({ sum: ${canvasSum}, shown: retrace.shown, overlay: retrace.overlay })`);
  check(overlaid.overlay && overlaid.sum !== plain && !unlaid.overlay && unlaid.sum === plain && unlaid.shown === stillAt,
        'the overlay turned on and off while paused is drawn at once', JSON.stringify({ plain, overlaid, unlaid }));
  await page.click('#shot');
  await page.until('retrace.screenshot', 10, 'the screenshot');
  const shot = await page.evaluate(`(async () => {
    const s = retrace.screenshot, bitmap = await createImageBitmap(s.blob);
    const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const big = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const small = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    let wrong = 0;
    for (let y = 0; y < bitmap.height; ++y) for (let x = 0; x < bitmap.width; ++x) {
      const a = 4 * (y * bitmap.width + x), b = 4 * (Math.floor(y / 6) * 320 + Math.floor(x / 5));
      if (big[a] !== small[b] || big[a + 1] !== small[b + 1] || big[a + 2] !== small[b + 2]) ++wrong;
    }
    return { name: s.name, type: s.blob.type, width: bitmap.width, height: bitmap.height, wrong, frame: s.frame, shown: retrace.shown };
  })()`);
  check(shot.type === 'image/png' && shot.width === 1600 && shot.height === 1200 && shot.wrong === 0 && shot.frame === shot.shown,
        'the screenshot is the frame shown, at 1600x1200 in whole pixels', JSON.stringify(shot));
  const downloaded = join(work, shot.name);
  for (let i = 0; i < 50 && !existsSync(downloaded); ++i) await sleep(100);
  const png = existsSync(downloaded) ? readFileSync(downloaded) : Buffer.alloc(0);
  check(png.length > 24 && png.subarray(1, 4).toString() === 'PNG' && png.readUInt32BE(16) === 1600 && png.readUInt32BE(20) === 1200,
        'the screenshot is downloaded as a PNG named for its moment', `${shot.name}: ${png.length} bytes`);

  // Whole pixels: the largest whole multiple of 320x240 the stage holds, remembered.
  await page.click('#scaling');
  await sleep(300);
  const whole = await page.evaluate(`(() => { const c = document.getElementById('screen').getBoundingClientRect(), s = document.getElementById('stage').getBoundingClientRect();
    return { w: c.width, h: c.height, sw: s.width, sh: s.height, kept: localStorage.getItem('retrace.wholePixels'), state: wasm._retrace_viewer_state() & 8 }; })()`);
  const k = Math.floor(Math.min(whole.sw / 320, whole.sh / 240));
  check(k >= 1 && whole.w === 320 * k && whole.h === 240 * k && whole.kept === '1' && whole.state === 8,
        'whole pixels: the largest whole multiple of 320x240 that fits, remembered', JSON.stringify(whole));
  await page.key('KeyS', 's', 83);  // the viewer's key back to fit, which the page follows
  await sleep(300);
  const fit = await page.evaluate(`({ whole: document.getElementById('stage').classList.contains('whole'), kept: localStorage.getItem('retrace.wholePixels') })`);
  check(!fit.whole && fit.kept === '0', 'S goes back to fitting the picture, and the page remembers that', JSON.stringify(fit));

  // The volume slider sets the viewer's level and the sound's gain.
  await page.evaluate(`(() => { const v = document.getElementById('volume'); v.value = '5'; v.dispatchEvent(new Event('input')); })()`);
  await page.click('#pause');
  await sleep(300);
  const level = await page.evaluate('({ volume: wasm._retrace_viewer_state() >> 8, gain: sound.gain.gain.value, paused: retrace.paused })');
  check(!level.paused && level.volume === 5 && Math.abs(level.gain - 0.25) < 0.01, 'the slider sets the volume, and Resume plays at it', JSON.stringify(level));
  // A command's brief note over the picture, as the window's: there at once, gone after about a second.
  const noteState = `(() => { const n = document.getElementById('note'), s = document.getElementById('stage').getBoundingClientRect(), b = n.getBoundingClientRect();
    return { text: n.textContent, opacity: Number(getComputedStyle(n).opacity), inside: b.width > 0 && b.left >= s.left && b.right <= s.right && b.top >= s.top && b.bottom <= s.bottom }; })()`;
  await page.key('Minus', '-', 189);
  await sleep(150);
  const noted = await page.evaluate(noteState);
  await sleep(1800);
  const faded = await page.evaluate(noteState);
  check(noted.text === 'volume 40 %' && noted.opacity === 1 && noted.inside && faded.opacity === 0,
        'a volume change says the new volume over the picture, and the note fades after a second', JSON.stringify({ noted, faded }));

  // A screenshot while playing: named for the frame it shows.
  await page.evaluate('retrace.screenshot = null');
  await page.click('#shot');
  await page.until('retrace.screenshot', 10, 'the screenshot while playing');
  const playingShot = await page.evaluate(`(async () => {
    const s = retrace.screenshot, bitmap = await createImageBitmap(s.blob);
    const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const big = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const seconds = parseFloat(/^retrace-(\\d+)s(\\d+)\\.png$/.exec(s.name).slice(1).join('.'));
    const named = Math.round(seconds * ${kFrameHz});
    if (!recent.has(named)) return { name: s.name, named, frame: s.frame, kept: [...recent.keys()].slice(-3) };
    const [screen, dac] = recent.get(named);
    const level = (v) => Math.floor(((v & 63) * 255 + 31) / 63);
    let wrong = 0;
    for (let y = 0; y < 200; ++y) for (let x = 0; x < 320; ++x) {
      const a = 4 * ((6 * y + 3) * 1600 + 5 * x + 2), c = 3 * screen[y * 320 + x];
      if (big[a] !== level(dac[c]) || big[a + 1] !== level(dac[c + 1]) || big[a + 2] !== level(dac[c + 2])) ++wrong;
    }
    return { name: s.name, named, frame: s.frame, wrong, playing: !retrace.paused };
  })()`);
  check(playingShot.playing && playingShot.named === playingShot.frame && playingShot.wrong === 0,
        'a screenshot taken while playing is named for the frame it shows', JSON.stringify(playingShot));

  // The position bar: the orders marked where they start; a click on one seeks there.
  const marks = await page.evaluate(`[...document.querySelectorAll('#position .order')].map((m) => [Number(m.dataset.order), parseFloat(m.style.left)])`);
  const length = await page.evaluate('wasm._retrace_length()');
  const [order, left] = marks[Math.min(5, marks.length - 1)] || [-1, 0];
  const orderStart = await page.evaluate(`wasm._retrace_order_start(${order})`);
  await page.click('#position', left / 100, 0.5);
  await sleep(1200);
  const there = await page.evaluate('wasm._retrace_position()');
  check(marks.length > 5 && Math.abs(left / 100 * length - orderStart) < 0.01 && there >= orderStart - 0.1 && there < orderStart + 2,
        'the position bar marks the orders, and a click on a mark seeks to its order', JSON.stringify({ marks: marks.length, order, orderStart, there }));

  // A loop: [ and ] mark its ends, the show plays it again and again, \ clears it.
  await page.key('BracketLeft', '[', 219);
  const loopFrom = await page.evaluate(`retrace.shown / ${kFrameHz}`);
  await sleep(1500);
  await page.key('BracketRight', ']', 221);
  const loopTo = await page.evaluate(`retrace.shown / ${kFrameHz}`);
  const inLoop = [];
  for (let i = 0; i < 30; ++i) { await sleep(100); inLoop.push(await page.evaluate('wasm._retrace_position()')); }
  await page.key('Backslash', '\\', 220);
  const outside = inLoop.filter((t) => t < loopFrom - 0.05 || t > loopTo + 0.1);
  const wrapped = inLoop.some((t, i) => i > 0 && t < inLoop[i - 1] - 0.5);
  check(loopTo - loopFrom > 1 && outside.length === 0 && wrapped, 'a loop between [ and ] plays again and again',
        `${loopFrom.toFixed(2)} to ${loopTo.toFixed(2)} s; ${outside.length} of ${inLoop.length} moments outside`);

  // The keys listed at ?, and the show plays on under them.
  await page.key('Slash', '?', 191);
  await sleep(200);
  const help = await page.evaluate(`({ shown: !document.getElementById('help').hidden, text: document.getElementById('help').textContent, state: retrace.state })`);
  check(help.shown && /Space/.test(help.text) && /Page Up/.test(help.text) && help.state === 'playing', '? shows the keys, and the show plays on',
        JSON.stringify({ shown: help.shown, state: help.state }));
  await page.key('Slash', '?', 191);

  // A key ends the show, as on the PC.
  await page.key('KeyQ', 'q', 81);
  await page.until('retrace.state === "ended"', 10, 'the show to end on a key');
  const ended = await page.evaluate('({ seen: window.seen, checked: canvasChecked, mismatches: canvasMismatches, text: document.getElementById("status").textContent })');
  const reference = recorded(join(recorder, '..', 'show'));
  compareFrames(ended.seen, reference, 'the default show');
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
  // An XM cut short in its header (a whole one of no patterns and no instruments, the page
  // would convert and play).
  const xm = Buffer.alloc(336);
  xm.write('Extended Module: tune', 0, 'latin1');
  xm[37] = 0x1a;
  xm.writeUInt16LE(0x0104, 58);
  xm.writeUInt32LE(276, 60);
  xm.writeUInt16LE(1, 64);
  xm.writeUInt16LE(4, 68);
  xm.writeUInt16LE(6, 76);
  xm.writeUInt16LE(125, 78);
  await drop(page, [['notes.txt', Buffer.from('shopping\n')], ['photo.png', Buffer.from('\x89PNG\r\n\x1a\n', 'latin1')],
                    ['cut.xm', xm.subarray(0, 100)]]);
  await sleep(700);
  const alone = await page.evaluate('({ runs: retrace.runs, shown: retrace.shown, state: retrace.state, module: retrace.module })');
  const refused = await findings(page);
  check(alone.runs === before.runs && alone.state === 'playing' && alone.module === 'faster.s3m' && alone.shown > before.shown,
        'files the show cannot take leave the running show alone', JSON.stringify({ before, alone }));
  check(refused.some((l) => /^problem: notes\.txt: neither a module libxmp reads nor a picture this browser reads/.test(l)) &&
          refused.some((l) => /^problem: photo\.png: neither/.test(l)) &&
          refused.some((l) => /^problem: cut\.xm: an XM module, cut short: .*nothing converts it as it is; not taken$/.test(l)) &&
          !refused.some((l) => /^problem: cut\.xm: .*retrace-make/.test(l)),
        'each file not taken is named with why', refused.join('; '));
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, 'the show to end on Esc');
  const dropped = await page.evaluate('({ seen: window.seen.filter(([run]) => run === retrace.runs) })');
  check(/faster\.s3m is the module now/.test(took), 'the page says which file took which role', took);
  compareFrames(dropped.seen, recorded(faster), 'the dropped module');
  const own = recorded(faster), mine = reference;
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
  compareFrames(back.seen, reference, 'back to the default show');
  check(back.button && !/song\.s3m|Title\.tga|e\.tga/.test(back.findings), "the person's files are gone from the show and its findings", back.findings);

  // An address that names a moment starts the show there, with the recorder's frames; a
  // touch screen: a button ends the show, and the hints speak of taps.
  await page.navigate(url + 'index.html?t=30&mute');
  await page.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready again');
  await page.evaluate(kWatch);
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.click('#start');
  await page.until('retrace.state === "playing" && retrace.shown > 0', 30, 'the show to play on a touch screen');
  await sleep(1000);
  const fromAddress = await page.evaluate(`({ first: seen[0][1], muted: (wasm._retrace_viewer_state() & 2) !== 0, gain: sound.gain.gain.value })`);
  check(fromAddress.first === frameAtOrAfter(30) && fromAddress.muted && fromAddress.gain < 0.001,
        '?t=30&mute starts the show at 30 s, its first frame the one there, muted', JSON.stringify(fromAddress));

  // Touch: a tap pauses (and another resumes), a swipe to the right seeks ahead, a long
  // press shows the overlay.
  await page.touch('#screen');
  await sleep(400);
  const tapped = await page.evaluate('({ paused: retrace.paused, shown: retrace.shown })');
  await sleep(400);
  const tappedStill = await page.evaluate('retrace.shown');
  check(tapped.paused && tappedStill === tapped.shown, 'a tap on the picture pauses the show', JSON.stringify({ ...tapped, tappedStill }));
  await page.touch('#screen');
  await sleep(300);
  const swipeFrom = await page.evaluate('({ t: wasm._retrace_position(), paused: retrace.paused })');
  await page.touch('#screen', [[0.3, 0.5], [0.4, 0.5], [0.5, 0.52]]);
  await sleep(1200);
  const swiped = await page.evaluate('wasm._retrace_position()');
  check(!swipeFrom.paused && swiped - swipeFrom.t > 5 && swiped - swipeFrom.t < 8, 'another tap resumes, and a swipe to the right seeks 5 s ahead',
        JSON.stringify({ swipeFrom, swiped }));
  await page.touch('#screen', [[0.5, 0.5]], 900);
  await sleep(200);
  const pressed = await page.evaluate('({ overlay: retrace.overlay, paused: retrace.paused })');
  check(pressed.overlay && !pressed.paused, 'a long press shows the overlay, and does not pause', JSON.stringify(pressed));
  const touchedSeen = await page.evaluate('seen.filter(([run]) => run === retrace.runs)');
  compareFrames(touchedSeen, reference, 'from ?t=30, tapped, swiped and overlaid');
  const touch = await page.evaluate(`({ taps: document.querySelector('.hint.taps').getClientRects().length > 0,
                                        keys: document.querySelector('.hint.keys').getClientRects().length > 0 })`);
  check(touch.taps && !touch.keys, 'on a touch screen the hints speak of taps', JSON.stringify(touch));
  await page.click('#end');
  const endedByButton = await page.until('retrace.state === "ended"', 10).then(() => true, () => false);
  check(endedByButton, 'on a touch screen the End button ends the show');
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: false });

  // A loop in the address starts the show at its start, and plays it again and again.
  await page.navigate(url + 'index.html?loop=10-12');
  await page.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready for a loop');
  await page.evaluate(kWatch);
  await page.click('#start');
  await page.until('retrace.state === "playing" && retrace.shown > 0', 30, 'the loop to play');
  await page.until('seen.some(([, k], i) => i > 0 && k < seen[i - 1][1])', 10, 'the loop to come round').catch(() => {});
  await sleep(500);
  const looped = await page.evaluate('seen.map(([, k]) => k)');
  const loopOutside = looped.filter((k) => k < frameAtOrAfter(10) || k > frameAtOrAfter(12) + 1);
  check(looped[0] === frameAtOrAfter(10) && loopOutside.length === 0 && looped.some((k, i) => i > 0 && k < looped[i - 1]),
        '?loop=10-12 starts the show at 10 s and plays 10 to 12 s again and again',
        `first ${looped[0]} (want ${frameAtOrAfter(10)}), ${loopOutside.length} of ${looped.length} outside`);
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, 'the loop to end on Esc');

  // ?order=N starts at the order's first frame; ?strict gives every key to the show, as the
  // PC does: Space ends it.
  await page.navigate(url + 'index.html?order=2&strict');
  await page.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready, strict');
  await page.evaluate(kWatch);
  await page.click('#start');
  await page.until('retrace.state === "playing" && retrace.shown > 0', 30, 'the strict show to play');
  await sleep(500);
  const orderStart2 = await page.evaluate('wasm._retrace_order_start(2)');
  const firstOfOrder = await page.evaluate('seen[0][1]');
  check(firstOfOrder === frameAtOrAfter(orderStart2), '?order=2 starts the show at the first frame of order 2',
        `first ${firstOfOrder}, order 2 from ${orderStart2.toFixed(3)} s (frame ${frameAtOrAfter(orderStart2)})`);
  const spaceKept = await keyKept(page, { code: 'Space', key: ' ' });
  const strictEnded = await page.until('retrace.state === "ended"', 10).then(() => true, () => false);
  const strictPaused = await page.evaluate('Boolean(retrace.paused)');
  check(spaceKept && strictEnded && !strictPaused, '?strict: Space goes to the show and ends it, as on the PC', JSON.stringify({ spaceKept, strictEnded, strictPaused }));

  // Where the browser asks for reduced motion the page starts calm and says so: no second of
  // the frames it draws holds more than three flashes (the show's own hold more). The Calm
  // button turns it off, and the frames are the recorder's again.
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value: 'reduce' }] });
  await page.navigate(url + 'index.html');
  await page.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready, calm');
  const calmCover = await page.evaluate(`({ calm: retrace.calm, pressed: document.getElementById('calm')?.getAttribute('aria-pressed'),
                                            text: document.getElementById('warning')?.textContent })`);
  check(calmCover.calm && calmCover.pressed === 'true' && /^Calm/.test(calmCover.text), 'asked for reduced motion, the page starts calm and says so',
        JSON.stringify(calmCover));
  await page.evaluate(kWatch);
  await page.evaluate('window.measureLight = true; window.light = []');
  await page.click('#start');
  await page.until('retrace.heardSeconds > 9', 30, 'the calm show to play');
  const calmLight = await page.evaluate('light');
  const calmSeen = await page.evaluate('seen');
  const calmDiffer = calmSeen.filter(([, k, sums]) => reference.get(k) !== sums).length;
  check(calmLight.length > 300 && mostFlashes(calmLight) <= 3 && calmDiffer > 0,
        'calm, no second of the frames drawn holds more than three flashes',
        `${calmLight.length} frames to ${(calmLight[calmLight.length - 1][0] / kFrameHz).toFixed(1)} s: at most ${mostFlashes(calmLight)} flashes in a second; ` +
        `${calmDiffer} frames changed`);
  await page.click('#calm');
  const offAt = await page.evaluate('seen.length');
  await sleep(1500);
  const calmOff = await page.evaluate(`({ calm: retrace.calm, after: seen.slice(${offAt} + 12) })`);
  const offDiffer = calmOff.after.filter(([, k, sums]) => reference.get(k) !== sums).length;
  check(!calmOff.calm && calmOff.after.length > 20 && offDiffer === 0, 'the Calm button turns it off: the recorder\'s frames again',
        `${offDiffer} of ${calmOff.after.length} differ`);
  await page.send('Emulation.setEmulatedMedia', { features: [] });
  await page.key('Escape', 'Escape', 27);
  if (page.logs.length) console.log('page log:\n' + page.logs.join('\n'));
} finally {
  await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `page_test: ${failures} checks failed` : 'page_test: every check passed');
process.exit(failures ? 1 : 0);
