// What the page tests share: the native recorder's frames of a show, and a watch the page
// keeps of every frame it draws, to be compared by number.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The recorder's screen and DAC checksums by frame number.
export function recordedFrames(recorder, show) {
  const dir = mkdtempSync(join(tmpdir(), 'retrace-frames-'));
  try {
    const trace = join(dir, 'trace.jsonl');
    execFileSync(recorder, [show, '--trace', trace, '--quiet'], { stdio: ['ignore', 'ignore', 'pipe'] });
    const frames = new Map();
    for (const line of readFileSync(trace, 'utf8').split('\n')) {
      if (!line.includes('"display"')) continue;
      const e = JSON.parse(line);
      frames.set(e.k, e.screen + ' ' + e.dac);
    }
    return frames;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// In the page: window.seen gets [run, frame, checksums, when heard] of every frame drawn,
// window.recent the last 100 of them by number ([screen, dac]), window.light each one's mean
// relative luminance while window.measureLight is set, and the canvas of every `every`th is
// checked against the frame's own colours (every tenth: a run of a few seconds draws about
// six frames in seven, so every hundredth could all be skipped).
export const watch = (every = 10) => `(() => {
  const table = new Uint32Array(256).map((_, n) => { let c = n; for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (bytes) => { let c = ~0; for (const b of bytes) c = table[(c ^ b) & 255] ^ (c >>> 8); return ((~c) >>> 0).toString(16).padStart(8, '0'); };
  window.seen = [];
  window.canvasMismatches = 0;
  window.canvasChecked = 0;
  window.recent = new Map();
  retrace.drawnFrame = (k, screen, dac) => {
    seen.push([retrace.runs, k, crc(screen) + ' ' + crc(dac), retrace.heardSeconds + retrace.refresh]);
    recent.set(k, [screen, dac]);
    if (recent.size > 100) recent.delete(recent.keys().next().value);
    if (window.measureLight) {  // sRGB made linear
      const lin = (v) => { const s = Math.floor(((v & 63) * 255 + 31) / 63) / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
      const y = new Float64Array(256).map((_, c) => 0.2126 * lin(dac[3 * c]) + 0.7152 * lin(dac[3 * c + 1]) + 0.0722 * lin(dac[3 * c + 2]));
      let sum = 0;
      for (let i = 0; i < 64000; ++i) sum += y[screen[i]];
      light.push([k, sum / 64000]);
    }
    if (k % ${every} !== 0) return;
    const shown = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    const level = (v) => Math.floor(((v & 63) * 255 + 31) / 63);
    for (let i = 0; i < 64000; ++i) {
      const c = 3 * screen[i];
      if (shown[4 * i] !== level(dac[c]) || shown[4 * i + 1] !== level(dac[c + 1]) || shown[4 * i + 2] !== level(dac[c + 2])) { ++canvasMismatches; break; }
    }
    ++canvasChecked;
  };
})()`;
export const kWatch = watch();

// How many of the frames seen are the reference's of their numbers, and the first that differ.
export function sameFrames(seen, reference) {
  const wrong = seen.filter(([, k, sums]) => reference.get(k) !== sums).map(([, k]) => k);
  return { ok: seen.length > 0 && wrong.length === 0, detail: `${seen.length - wrong.length} of ${seen.length} the same` +
           (wrong.length ? `; frames ${wrong.slice(0, 5).join(', ')} differ` : '') };
}
