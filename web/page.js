// The page around the show: its files, the Start button, the sound, the picture, keys,
// full screen, and a person's own files dropped in.
'use strict';

const kShowNames = ['happo.s3m', 'fistass.tga', 'e.tga', 'löytö.tga', 'eludomi.tga'];
const kRoles = ['the module', 'the title', 'the spiral', 'the landscape', 'the closing card'];

// Keys by position (KeyboardEvent.code) as USB HID usages, which the show's key table takes.
const kUsages = (() => {
  const u = {};
  for (let i = 0; i < 26; ++i) u['Key' + String.fromCharCode(65 + i)] = 0x04 + i;
  for (let i = 1; i <= 9; ++i) u['Digit' + i] = 0x1D + i;
  u.Digit0 = 0x27;
  for (let i = 1; i <= 12; ++i) u['F' + i] = 0x39 + i;
  for (let i = 1; i <= 9; ++i) u['Numpad' + i] = 0x58 + i;
  Object.assign(u, {
    Enter: 0x28, Escape: 0x29, Backspace: 0x2A, Tab: 0x2B, Space: 0x2C, Minus: 0x2D, Equal: 0x2E,
    BracketLeft: 0x2F, BracketRight: 0x30, Backslash: 0x31, Semicolon: 0x33, Quote: 0x34, Backquote: 0x35,
    Comma: 0x36, Period: 0x37, Slash: 0x38, Insert: 0x49, Home: 0x4A, PageUp: 0x4B, Delete: 0x4C, End: 0x4D,
    PageDown: 0x4E, ArrowRight: 0x4F, ArrowLeft: 0x50, ArrowDown: 0x51, ArrowUp: 0x52, NumpadDivide: 0x54,
    NumpadMultiply: 0x55, NumpadSubtract: 0x56, NumpadAdd: 0x57, NumpadEnter: 0x58, Numpad0: 0x62,
    NumpadDecimal: 0x63, IntlBackslash: 0x64,
  });
  return u;
})();

const $ = (id) => document.getElementById(id);
const canvas = $('screen'), screen2d = canvas.getContext('2d', { alpha: false });
const cover = $('cover'), startButton = $('start'), statusLine = $('status'), textScreen = $('text');

// What the page is doing, for a person's scripts and the page's tests.
const retrace = window.retrace = {
  state: 'loading',  // loading, ready, playing, ended, failed
  shown: -1,         // the number of the frame on the canvas
  runs: 0,           // shows started
  status: null,      // the last run's exit status (-1: stopped for a new show)
  underruns: 0,
  heardSeconds: 0,
  module: null,      // the name of the module playing, when it is a person's own
  drawnFrame: null,  // set by the tests: called with the frame as the machine had it
};

let wasm = null;
let sound = null;
let strict = false;

// An option of the address, ?NAME: on unless it is 0 or false; nil when not given.
function asked(name) {
  const v = new URLSearchParams(location.search).get(name);
  return v === null ? null : v !== '0' && v !== 'false';
}

// A page made as one file (retrace-make page) holds what this one fetches, as base64.
const inside = window.retraceEmbedded || null;
const unpacked = (name) => Uint8Array.from(atob(inside[name]), (c) => c.charCodeAt(0));
let run = null;  // the promise of the run in progress

// ---- the sound ----

class Sound {
  constructor() {
    // Made in the Start button's click, which lets the browser play (and unlocks mobile Safari).
    this.context = new AudioContext({ latencyHint: 'interactive' });
    this.context.resume();
    this.report = null;
    this.rate = this.context.sampleRate;
    // Each reset begins a generation; the worklet tags its reports with the one it has
    // handled, so that one posted before it saw a reset (the old show's count) is dropped.
    this.generation = 0;
    this.heardBefore = 0;  // seconds heard before the last seek
    this.posted = 0;       // frames posted to the worklet since the last reset or seek
  }

  async open() {
    if (!this.context.audioWorklet) {
      throw new Error('browsers play sound from a page like this one only when it comes over https, or from this computer');
    }
    // Over file:// a worklet loads from a data: address, not from a blob: one.
    await this.context.audioWorklet.addModule(inside ? 'data:text/javascript;base64,' + inside['sound-worklet.js'] : 'sound-worklet.js');
    this.node = new AudioWorkletNode(this.context, 'retrace-sound', { numberOfInputs: 0, outputChannelCount: [2] });
    this.node.port.onmessage = (e) => {
      if (e.data.generation !== this.generation) return;
      this.report = e.data;
      retrace.underruns = e.data.underruns;
    };
    // The viewer's level after the level stage: volume, mute, and the pause's fades.
    this.gain = this.context.createGain();
    this.node.connect(this.gain);
    this.gain.connect(this.context.destination);
  }

  // Glides to a level over 10 ms, as the window's sound does; a pause fades out, then the
  // context stands still (so does the show, paced by what it has played), and back.
  level(value, paused) {
    const now = this.context.currentTime;
    this.gain.gain.cancelScheduledValues(now);
    this.gain.gain.setValueAtTime(this.gain.gain.value, now);
    this.gain.gain.linearRampToValueAtTime(paused ? 0 : value, now + 0.01);
    clearTimeout(this.pausing);
    if (paused) this.pausing = setTimeout(() => this.context.suspend(), 15);
    else if (!document.hidden) this.context.resume();
  }

  restart() {
    this.report = null;
    this.posted = 0;
    this.heardBefore = 0;
    retrace.underruns = 0;
    this.node.port.postMessage({ reset: ++this.generation });
  }

  // A seek: what the worklet still holds of the old place is dropped, and it counts what it
  // plays from 0 again (the run's heard seconds go on).
  flush() {
    this.heardBefore = retrace.heardSeconds;
    this.report = null;
    this.posted = 0;
    this.node.port.postMessage({ flush: ++this.generation });
  }

  play(samples) {
    this.posted += samples.length / 2;
    const copy = new Float32Array(samples);  // samples is a view of the show's memory
    this.node.port.postMessage({ samples: copy }, [copy.buffer]);
  }

  end() { this.node.port.postMessage({ end: true }); }

  // Frames of the show's sound that the worklet has played by now: on from its last report by
  // the context's clock (exact while its queue lasts), never past what has been posted.
  played() {
    const r = this.report;
    if (!r) return 0;
    return Math.min(r.played + Math.max(0, this.context.currentTime - r.time) * this.rate, this.posted);
  }

  // ... and that have reached the speaker.
  heard() {
    const latency = (this.context.outputLatency || this.context.baseLatency || 0) * this.rate;
    const heard = Math.max(0, this.played() - latency);
    retrace.heardSeconds = this.heardBefore + heard / this.rate;
    return heard;
  }
}

// ---- the show ----

function setCover(text, button) {
  statusLine.textContent = text;
  startButton.hidden = !button;
  if (button) startButton.textContent = button;
  cover.hidden = false;
}

async function loadShow() {
  wasm = await RetraceModule({
    page: {
      play: (samples) => sound.play(samples),
      played: () => sound.played(),
      heard: () => sound.heard(),
      flush: () => sound.flush(),
      nextRefresh,
    },
    ...(inside ? { wasmBinary: unpacked('retrace.wasm') } : {}),
  });
  setCalm(calm);
  wasm.FS.mkdir('/show');
  wasm.FS.mkdir('/own');
  // ?strict: the show's own rules to the letter, as retrace --strict: every key the show's.
  strict = asked('strict');
  wasm._retrace_strict(strict ? 1 : 0);
  await Promise.all(kShowNames.map(async (name) => {
    if (inside) return wasm.FS.writeFile('/show/' + name, unpacked('show/' + name));
    const response = await fetch('show/' + encodeURIComponent(name));
    if (!response.ok) throw new Error(`show/${name}: ${response.status} ${response.statusText}`);
    wasm.FS.writeFile('/show/' + name, new Uint8Array(await response.arrayBuffer()));
  }));
  const address = new URLSearchParams(location.search).get('show');
  const failed = address ? await (await own()).showFrom(address, takeFiles, showFindings) : null;
  retrace.state = 'ready';
  startButton.disabled = $('record').disabled = false;
  setCover(failed ? `The show at ${address} cannot play: ${failed} Start plays the default show.` : 'Press Start for sound and picture.', 'Start');
  if (!address) showFindings();
}

let starting = false;
async function start() {
  if (run || starting) return;
  starting = true;
  try {
    await begin();
  } finally {
    starting = false;
  }
}

async function begin() {
  if (!sound) {
    sound = new Sound();
    await sound.open();
  } else {
    sound.restart();
    sound.context.resume();
  }
  cover.removeAttribute('style');
  cover.hidden = true;
  $('end').hidden = false;
  textScreen.hidden = true;
  retrace.state = 'playing';
  retrace.status = null;
  retrace.heardSeconds = 0;
  ++retrace.runs;
  if (!looping) {
    looping = true;
    requestAnimationFrame(draw);
  }
  if (retrace.runs === 1) startWhereAsked();
  run = wasm.ccall('retrace_run', 'number', ['number'], [sound.rate], { async: true });
  if (retrace.runs === 1) optionsAsked();
  ranWith();
  starting = false;
  const status = await run;
  run = null;
  $('end').hidden = true;
  $('pause').disabled = $('shot').disabled = true;
  $('pause').textContent = 'Pause';
  $('paused').hidden = true;
  sound.end();
  retrace.status = status;
  if (status === -1) return;  // stopped for a new show, which starts now
  const failure = wasm.UTF8ToString(wasm._retrace_failure());
  const text = wasm.UTF8ToString(wasm._retrace_console());
  if (failure) {
    retrace.state = 'failed';
    const why = named(failure);
    textScreen.textContent = text + (text && !text.endsWith('\n') ? '\n' : '') + why[0].toUpperCase() + why.slice(1);
  } else {
    retrace.state = 'ended';
    textScreen.textContent = text;
  }
  textScreen.hidden = false;
  setCover(failure ? 'The show could not play.' : 'The show has ended.', 'Play again');
  cover.style.background = 'none';
  screen2d.fillRect(0, 0, 320, 200);  // the text screen, as the PC shows it at the end
}

// What is drawn now is seen at the display's next refresh: the frame to draw is the one
// heard by then, so picture and sound meet within a frame.
let lastRefresh = 0, refresh = 1 / 60, image = null, looping = false;

// The show waits for the display's next refresh: the same callback as the picture's, one a
// refresh, where one each would cost the browser a second.
let refreshWaiters = [];
function nextRefresh(resolve) {
  refreshWaiters.push(resolve);
  if (!looping) {
    looping = true;
    requestAnimationFrame(draw);
  }
}
function draw(now) {
  const waiting = refreshWaiters;
  refreshWaiters = [];
  try {
    drawFrame(now);
  } finally {
    for (const resolve of waiting) resolve();  // the show runs on once the picture is put
  }
}
function drawFrame(now) {
  if (retrace.state !== 'playing') {  // no frames to draw: the loop rests until the next show
    looping = false;
    lastRefresh = 0;
    return;
  }
  requestAnimationFrame(draw);
  if (lastRefresh) refresh += 0.1 * (Math.min(0.05, (now - lastRefresh) / 1000) - refresh);
  lastRefresh = now;
  const k = wasm._retrace_draw(refresh);
  if (k < 0) return;
  retrace.refresh = refresh;
  if (!image || image.data.buffer !== wasm.HEAPU8.buffer) {  // made again when the show's memory grows
    image = new ImageData(new Uint8ClampedArray(wasm.HEAPU8.buffer, wasm._retrace_rgba(), 4 * 64000), 320, 200);
  }
  if (wasm._retrace_changed()) screen2d.putImageData(image, 0, 0);  // else the canvas shows it already
  retrace.shown = k;
  showPosition();
  if (retrace.drawnFrame) {
    retrace.drawnFrame(k, wasm.HEAPU8.slice(wasm._retrace_drawn_screen(), wasm._retrace_drawn_screen() + 64000),
                       wasm.HEAPU8.slice(wasm._retrace_drawn_dac(), wasm._retrace_drawn_dac() + 768));
  }
}

// ---- a person's own files ----

// The person's own name of each file given, by the show's name of its role.
const ownNames = new Map();

// The show's words with its files put as a person knows them.
const named = (text) => {
  for (const [showName, own] of ownNames) text = text.replaceAll('/own/' + showName, own);
  return text.replaceAll('/own/', '').replaceAll('/show/', 'the default ');
};

function showFindings(extra = []) {
  const list = $('findings');
  list.replaceChildren();
  const lines = wasm.UTF8ToString(wasm._retrace_check()).split('\n').filter(Boolean).map((l) => l.split('\t'));
  for (const [kind, text] of [...extra, ...lines]) {
    const li = document.createElement('li');
    li.className = kind;
    li.textContent = named(text);
    list.append(li);
  }
  $('default-show').hidden = ownNames.size === 0;
}

// The show's pictures are TGA files with a colour map: by name, or by a header like theirs.
const isPicture = (name, bytes) =>
  /\.tga$/i.test(name) || (bytes.length >= 18 && bytes[1] === 1 && (bytes[2] === 1 || bytes[2] === 9));

// What a person's files need beyond the show's own formats, loaded only when a file needs
// it (own-show.js and its converter); from inside a single-file page, where it was put.
const loads = new Map();
window.retraceLoad = (src) => {
  if (!loads.has(src)) {
    loads.set(src, new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = inside && inside[src] ? 'data:text/javascript;base64,' + inside[src] : src;
      script.onload = resolve;
      script.onerror = () => { loads.delete(src); reject(new Error(`${src} could not be loaded`)); };
      document.head.append(script);
    }));
  }
  return loads.get(src);
};
const own = async () => { await window.retraceLoad('own-show.js'); return window.retraceOwn; };

// Files a person gives: one replaces what it is for; several at once, or a folder, make a
// show of their own, as a folder does for the native programs, the default show filling in
// for what they leave out (and saying so). `start` false: taken for the next Start.
async function takeFiles(files, whole = files.length > 1, start = true) {
  const notes = [];
  const pictures = [];
  const crop = new URLSearchParams(location.search).get('fit') === 'crop';
  const taken = (role) => notes.some((n) => n.role === role);
  const puts = [];  // put once all is read: a new show replaces the last only if it takes a file
  const put = (role, name, bytes, notes) => {
    puts.push([role, name, bytes]);
    const note = ['note', `${name} is ${kRoles[role]} now`];
    note.role = role;
    notes.push(note);
  };
  for (const file of files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const isModule = bytes.length >= 48 && String.fromCharCode(...bytes.subarray(44, 48)) === 'SCRM';
    const byName = kShowNames.findIndex((n) => n.localeCompare(file.name, undefined, { sensitivity: 'accent' }) === 0);
    if ((isModule || /\.s3m$/i.test(file.name)) && !(whole && taken(0))) {
      put(0, file.name, bytes, notes);
    } else if (byName > 0 && isPicture(file.name, bytes)) {
      put(byName, file.name, bytes, notes);
    } else if (isPicture(file.name, bytes)) {
      pictures.push([file.name, bytes]);
    } else {
      let made;
      try {
        made = await (await own()).convert(file.name, bytes, crop);
      } catch (e) {
        notes.push(['problem', `${file.name}: cannot be converted here: ${e.message || e}`]);
        continue;
      }
      if (made.problem) {
        notes.push(...made.problem);
      } else if (made.module && whole && taken(0)) {
        notes.push(['problem', `${file.name}: the show has its module already (${puts.find(([r]) => r === 0)[1]}); not taken`]);
      } else if (made.module) {
        put(0, file.name, made.module, notes);
        notes.push(...made.notes);
      } else {
        pictures.push([file.name, made.picture, made.notes]);
      }
    }
  }
  // Pictures not named as the show's take the roles left, in the show's order.
  for (const [name, bytes, said = []] of pictures) {
    const role = [1, 2, 3, 4].find((r) => !taken(r));
    if (role === undefined) {
      notes.push(['problem', `${name}: every picture of the show is taken already`]);
      continue;
    }
    put(role, name, bytes, notes);
    notes.push(...said);
  }
  if (puts.length && whole) forgetOwn();
  for (const [role, name, bytes] of puts) take(role, name, bytes);
  if (whole && puts.length) {
    for (let role = 0; role < 5; ++role)
      if (!taken(role)) notes.push(['note', `not given: the default show's ${kRoles[role].replace(/^the /, '')} fills in (${kShowNames[role]})`]);
  }
  showFindings(notes);
  // Nothing taken, nothing changed: the show goes on as it was.
  if (start && puts.length) await startAgain();
  return notes;
}

function forgetOwn() {
  for (const name of ownNames.keys()) wasm.FS.unlink('/own/' + name);
  ownNames.clear();
  retrace.module = null;
}

function take(role, name, bytes) {
  wasm.FS.writeFile('/own/' + kShowNames[role], bytes);
  ownNames.set(kShowNames[role], name);
  if (role === 0) retrace.module = name;
}

// Back to the default show's own files.
async function takeDefaultShow() {
  forgetOwn();
  showFindings();
  await startAgain();
}

// The show begins again with the files it has now: at once when one is playing or over,
// at Start otherwise.
async function startAgain() {
  if (run) {
    wasm._retrace_stop();
    await run;
    start().catch(fail);
  } else if (retrace.state === 'ended' || retrace.state === 'failed') {
    start().catch(fail);
  }
}

// ---- input ----

// Phones' browsers may give no element the full screen (the iPhone's): no button there.
const canFullscreen = Boolean($('stage').requestFullscreen || $('stage').webkitRequestFullscreen);
$('fullscreen').hidden = !canFullscreen;

function toggleFullscreen() {
  const stage = $('stage');
  if (!canFullscreen) return;
  if (document.fullscreenElement || document.webkitFullscreenElement) {
    (document.exitFullscreen || document.webkitExitFullscreen).call(document);
  } else {
    (stage.requestFullscreen || stage.webkitRequestFullscreen).call(stage);
  }
}

// Keys the browser keeps for itself: reload, find, zoom, moving the focus, its menus and
// tools (the function keys, Tab, and every chord with Ctrl, Alt or Meta; AltGr types).
const isBrowsersKey = (e) =>
  e.metaKey || ((e.ctrlKey || e.altKey) && !e.getModifierState('AltGraph')) || e.code === 'Tab' || /^F\d+$/.test(e.code);

// The page's address says where the show starts: ?t=SECONDS or ?order=N, and follows the
// viewer's seeks (without filling the history).
// A loop asked without a moment starts at the loop's start.
function startWhereAsked() {
  const q = new URLSearchParams(location.search);
  const t = parseFloat(q.get('t')), order = parseInt(q.get('order'), 10), loop = loopAsked();
  if (order >= 0) wasm._retrace_start_at(0, order);
  else if (t > 0) wasm._retrace_start_at(t, -1);
  else if (loop && loop[0] > 0) wasm._retrace_start_at(loop[0], -1);
}

// ?loop=A-B in seconds, or nil.
function loopAsked() {
  const loop = /^([\d.]+)-([\d.]+)$/.exec(new URLSearchParams(location.search).get('loop') || '');
  return loop ? [parseFloat(loop[1]), parseFloat(loop[2])] : null;
}

// ... and how: ?mute, ?overlay, ?loop=A-B (seconds).
function optionsAsked() {
  const q = new URLSearchParams(location.search);
  if (q.has('mute')) afterCommand(wasm._retrace_command(kCommands.Mute, 0, 0));
  if (q.has('overlay')) wasm._retrace_command(kCommands.Overlay, 0, 0);
  const loop = loopAsked();
  if (loop) wasm._retrace_loop(loop[0], loop[1]);
}

// The viewer's commands by number, as the core has them (view::Command).
const kCommands = { Pause: 0, Back: 1, Forward: 2, FarBack: 3, FarForward: 4, Mute: 17, Overlay: 18, Scaling: 19, SeekTo: 20 };
const command = (c, seconds = 0) => { if (run) afterCommand(wasm._retrace_command(c, 0, seconds)); };

// What a viewer's command did (retrace_command's bits): the level, and the address.
function afterCommand(did) {
  const state = wasm._retrace_viewer_state();
  const paused = (state & 1) !== 0, muted = (state & 2) !== 0, volume = (state >> 8) / 10;
  retrace.paused = paused;
  retrace.overlay = (state & 4) !== 0;
  $('pause').textContent = paused ? 'Resume' : 'Pause';
  $('paused').hidden = !paused;
  if (paused && !(did & 16)) hideNote();  // the mark says it
  $('volume').value = String(state >> 8);
  if (((state & 8) !== 0) !== wholePixels) setWholePixels(!wholePixels);
  if (did & 4) screenshot();
  if (did & 8) sound.level(muted ? 0 : volume * volume, paused);
  if (did & 16) showNote(wasm.UTF8ToString(wasm._retrace_note()));
  if (did & 2) {
    // The moment lands once the show has caught up with it: the address says it then.
    setTimeout(() => {
      const q = new URLSearchParams(location.search);
      q.delete('order');
      q.set('t', wasm._retrace_position().toFixed(1));
      history.replaceState(null, '', '?' + q.toString());
    }, 500);
  }
}

// A brief note over the picture after a command ("volume 50 %", "paused", "loop ..."), as
// the window says it: shown at once, fading after about a second.
let noteTimer = 0;
function showNote(text) {
  const note = $('note');
  note.textContent = text;
  retrace.note = text;
  note.classList.add('shown');
  clearTimeout(noteTimer);
  noteTimer = setTimeout(hideNote, 1000);
}
function hideNote() {
  clearTimeout(noteTimer);
  $('note').classList.remove('shown');
}

// Every key the page is given: full screen is the page's, the browser's keys its own, the
// viewer's (as the window's, but for F12 and Tab, the browser's) act on the show, and any
// other goes to the show's keyboard buffer through the same key table as the window's.
function onKey(e) {
  if (e.code === 'F11' || (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter'))) {
    e.preventDefault();
    toggleFullscreen();
    return;
  }
  if (e.key === '?' && !strict) {  // the page's own: the show would take it for a key that ends it
    e.preventDefault();
    toggleHelp();
    return;
  }
  if (e.code === 'Escape' && !$('help').hidden) {
    e.preventDefault();
    toggleHelp();
    return;
  }
  if (isBrowsersKey(e) || !run) return;
  const usage = kUsages[e.code] || 0;
  const did = usage ? wasm._retrace_viewer_key(usage, e.shiftKey ? 1 : 0) : 0;
  if (did) {
    e.preventDefault();
    afterCommand(did);
    return;
  }
  const typed = e.key.length === 1 && e.key.charCodeAt(0) < 0x7F ? e.key.charCodeAt(0) : 0;
  const mods = (e.shiftKey ? 1 : 0) | (e.getModifierState('CapsLock') ? 8 : 0);
  if (wasm._retrace_key(usage, typed, mods)) e.preventDefault();
}
document.addEventListener('keydown', onKey);

// Where there are no keys: the End button's Esc, as a key would end the show.
function endShow() {
  if (run) wasm._retrace_key(kUsages.Escape, 27, 0);
}

document.addEventListener('visibilitychange', () => {
  if (!sound) return;
  // Hidden, the show waits with its sound; back, both go on where they were.
  if (document.hidden) sound.context.suspend();
  else if (!retrace.paused) sound.context.resume();
});

const stage = $('stage');
stage.addEventListener('dblclick', toggleFullscreen);
stage.addEventListener('dragover', (e) => { e.preventDefault(); stage.classList.add('dropping'); });
stage.addEventListener('dragleave', () => stage.classList.remove('dropping'));
stage.addEventListener('drop', (e) => {
  e.preventDefault();
  stage.classList.remove('dropping');
  if (!wasm) return;
  // A folder among them: its files, walked by own-show.js (the entries are the drop's only
  // while it is handled).
  const entries = [...e.dataTransfer.items].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
  if (entries.some((entry) => entry.isDirectory)) {
    own().then((o) => o.dropped(entries)).then(({ files }) => takeFiles(files, true)).catch(fail);
  } else {
    takeFiles([...e.dataTransfer.files]);
  }
});
$('files').addEventListener('change', (e) => { if (wasm) takeFiles([...e.target.files]); e.target.value = ''; });
$('fullscreen').addEventListener('click', toggleFullscreen);
$('default-show').addEventListener('click', () => { if (wasm) takeDefaultShow(); });
$('end').addEventListener('click', () => endShow());
startButton.addEventListener('click', () => start().catch(fail));

// ---- the page's controls ----

// Each run: its buttons, the orders on the position bar, and the viewer told the scaling
// the person chose last time.
function ranWith() {
  $('pause').disabled = $('shot').disabled = false;
  const length = wasm._retrace_length();
  const bar = $('position');
  bar.querySelectorAll('.order').forEach((m) => m.remove());
  for (let n = 0, count = wasm._retrace_orders(); n < count && length > 0; ++n) {
    const t = wasm._retrace_order_start(n);
    if (t < 0) continue;
    const mark = document.createElement('span');
    mark.className = 'order';
    mark.dataset.order = String(n);
    mark.style.left = (100 * t / length) + '%';
    mark.title = `order ${n}`;
    bar.append(mark);
  }
  bar.setAttribute('aria-valuemax', length.toFixed(1));
  bar.hidden = length <= 0;
  if (((wasm._retrace_viewer_state() & 8) !== 0) !== wholePixels) wasm._retrace_command(kCommands.Scaling, 0, 0);
  $('volume').value = String(wasm._retrace_viewer_state() >> 8);
}

// Touched only when it moves by a pixel (and its value by a second): a style changed at
// every refresh would have the browser lay out and paint the footer each time.
const bar = { width: 0, pixels: -1, second: -1 };
new ResizeObserver(([e]) => { bar.width = e.contentRect.width; bar.pixels = -1; }).observe($('position'));
function showPosition() {
  const length = wasm._retrace_length();
  if (length <= 0 || bar.width <= 0) return;
  const at = wasm._retrace_position();
  const pixels = Math.round(bar.width * Math.min(1, at / length));
  if (pixels !== bar.pixels) {
    bar.pixels = pixels;
    $('played').style.transform = `scaleX(${pixels / bar.width})`;
  }
  if (Math.floor(at) !== bar.second) {
    bar.second = Math.floor(at);
    $('position').setAttribute('aria-valuenow', String(bar.second));
  }
}

$('position').addEventListener('click', (e) => {
  const box = e.currentTarget.getBoundingClientRect();
  if (run && box.width > 0) command(kCommands.SeekTo, wasm._retrace_length() * Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)));
});
$('pause').addEventListener('click', () => command(kCommands.Pause));
$('volume').addEventListener('input', (e) => {
  if (!run) return;
  wasm._retrace_volume(Number(e.target.value));
  if (wasm._retrace_viewer_state() & 2) wasm._retrace_command(kCommands.Mute, 0, 0);  // moving the slider unmutes
  afterCommand(8);
  showNote(`volume ${Number(e.target.value) * 10} %`);
});

// Whole pixels: the largest whole multiple of 320x240 that the stage holds, black around;
// remembered in this browser.
let wholePixels = (() => { try { return localStorage.getItem('retrace.wholePixels') === '1'; } catch { return false; } })();
function fitWhole() {
  const box = stage.getBoundingClientRect();
  const k = Math.max(1, Math.floor(Math.min(box.width / 320, box.height / 240)));
  stage.style.setProperty('--whole-width', 320 * k + 'px');
  stage.style.setProperty('--whole-height', 240 * k + 'px');
}
function setWholePixels(on) {
  wholePixels = on;
  try { localStorage.setItem('retrace.wholePixels', on ? '1' : '0'); } catch { /* a private window: not remembered */ }
  stage.classList.toggle('whole', on);
  $('scaling').setAttribute('aria-pressed', String(on));
  if (on) fitWhole();
}
new ResizeObserver(() => { if (wholePixels) fitWhole(); }).observe(stage);
setWholePixels(wholePixels);
$('scaling').addEventListener('click', () => {
  if (run) command(kCommands.Scaling);
  else setWholePixels(!wholePixels);
});

// The frame shown as a PNG of the recorder's default video size, 1600x1200: each pixel 5
// wide and 6 tall, as a 4:3 monitor shows 320x200, then a download.
const kShotWidth = 1600, kShotHeight = 1200;
async function screenshot() {
  // The canvas and its frame's moment now: the PNG is made after the show has run on.
  const at = wasm._retrace_position().toFixed(2).replace('.', 's'), frame = retrace.shown;
  const shot = document.createElement('canvas');
  shot.width = kShotWidth;
  shot.height = kShotHeight;
  const g = shot.getContext('2d', { alpha: false });
  g.imageSmoothingEnabled = false;
  g.drawImage(canvas, 0, 0, kShotWidth, kShotHeight);
  const blob = await new Promise((resolve) => shot.toBlob(resolve, 'image/png'));
  if (!blob) return;
  const name = `retrace-${at}.png`;
  retrace.screenshot = { name, blob, frame };
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}
$('shot').addEventListener('click', () => { if (run) screenshot(); });

// The calm mode: at most three flashes of light a second. ?calm turns it on, ?calm=0 off;
// without either it starts on where the browser asks for reduced motion. The Calm button
// turns it on and off at any time.
let calm = asked('calm') ?? matchMedia('(prefers-reduced-motion: reduce)').matches;
function setCalm(on) {
  calm = on;
  retrace.calm = on;
  $('calm').setAttribute('aria-pressed', String(on));
  $('warning').textContent = on ? 'Calm: at most three flashes of light a second (the Calm button turns it off).'
                                : 'Warning: the show flashes quickly at times. Calm keeps it to three flashes a second.';
  if (wasm) wasm._retrace_calm(on ? 1 : 0);
}
setCalm(calm);
$('calm').addEventListener('click', () => setCalm(!calm));

// Record: a video of the show, or of the loop's stretch, made by record.js, downloaded.
$('record').addEventListener('click', () => {
  if (!wasm || $('record').disabled) return;
  window.retraceLoad('record.js').then(() => window.retraceRecord.fromPage({
    wasm, pause: () => { if (run && !retrace.paused) command(kCommands.Pause); }, note: showNote,
    problem: (text) => showFindings([['problem', text]]),
  })).catch(fail);
});

function toggleHelp() {
  $('help').hidden = !$('help').hidden;
}
$('keys').addEventListener('click', toggleHelp);
$('help').addEventListener('click', toggleHelp);

// The picture under a pointer: a click or tap pauses; a finger's long press shows the
// overlay, its horizontal swipe seeks (5 s, 30 s for one across half the picture).
const kLongPressMs = 600, kSwipePx = 40;
let press = null;
canvas.addEventListener('pointerdown', (e) => {
  if (!run || !e.isPrimary || e.button !== 0) return;
  press = { x: e.clientX, y: e.clientY, long: null, done: false };
  if (e.pointerType === 'touch') {
    press.long = setTimeout(() => {
      if (!press) return;
      press.done = true;
      command(kCommands.Overlay);
    }, kLongPressMs);
  }
});
canvas.addEventListener('pointermove', (e) => {
  if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > kSwipePx / 2) clearTimeout(press.long);
});
canvas.addEventListener('pointercancel', () => { if (press) clearTimeout(press.long); press = null; });
canvas.addEventListener('pointerup', (e) => {
  const p = press;
  press = null;
  if (!p || !run) return;
  clearTimeout(p.long);
  if (p.done) return;
  const dx = e.clientX - p.x, dy = e.clientY - p.y;
  if (e.pointerType === 'touch' && Math.abs(dx) >= kSwipePx && Math.abs(dx) > 2 * Math.abs(dy)) {
    const far = Math.abs(dx) > canvas.getBoundingClientRect().width / 2;
    command(dx > 0 ? (far ? kCommands.FarForward : kCommands.Forward) : (far ? kCommands.FarBack : kCommands.Back));
  } else if (Math.hypot(dx, dy) < kSwipePx / 2) {
    command(kCommands.Pause);
  }
});

function fail(error) {
  retrace.state = 'failed';
  setCover(`The show cannot play here: ${error.message || error}`, null);
}

loadShow().catch(fail);
