// The page's audio worklet under node, with the audio thread's globals stood in for: what it
// plays is what the page posted, in order and across its ring's end; a seek's flush drops
// what it still held of the old place and counts what it plays from 0 again; a gap after
// the first sound is an underrun, reported at once, and the show's end is not.
//
//   node sound_worklet_test.mjs SOUND_WORKLET_JS
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const [file] = process.argv.slice(2);
let failures = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${detail ? ' (' + detail + ')' : ''}`);
  if (!ok) ++failures;
};

// The worklet's processor, made as the audio thread makes it; `reports` gets what it posts.
function worklet() {
  let made = null;
  const reports = [];
  const context = {
    sampleRate: 48000,
    currentTime: 0,
    AudioWorkletProcessor: class { constructor() { this.port = { postMessage: (m) => reports.push(m) }; } },
    registerProcessor: (name, Processor) => { made = Processor; },
  };
  vm.runInNewContext(readFileSync(file, 'utf8'), context);
  const p = new made();
  const send = (m) => p.port.onmessage({ data: m });
  // One quantum of 128 frames, as [left, right].
  const quantum = () => {
    const out = [new Float32Array(128), new Float32Array(128)];
    p.process([], [out]);
    context.currentTime += 128 / 48000;
    return out;
  };
  return { send, quantum, reports };
}

// Frames numbered by their place in the stream: left n, right -n (so that a frame out of its
// place or its channels swapped shows).
const frames = (from, count) => {
  const s = new Float32Array(2 * count);
  for (let i = 0; i < count; ++i) [s[2 * i], s[2 * i + 1]] = [(from + i) / 1e6, -(from + i) / 1e6];
  return s;
};
const plays = ([left, right], from, count = 128) =>
  left.every((v, i) => (i < count ? v === Math.fround((from + i) / 1e6) && right[i] === Math.fround(-(from + i) / 1e6) : v === 0 && right[i] === 0));

{
  // Past the ring's end (two seconds and more): in chunks of 1,000 frames, 3,000 ahead.
  const w = worklet();
  w.send({ reset: 1 });
  let posted = 0, heard = 0, wrong = -1;
  while (heard < 300000) {
    while (posted < heard + 3000) { w.send({ samples: frames(posted, 1000) }); posted += 1000; }
    if (!plays(w.quantum(), heard) && wrong < 0) wrong = heard;
    heard += 128;
  }
  const [first, last] = [w.reports[0], w.reports.at(-1)];
  check(wrong < 0, 'what plays is what was posted, in order, across the ring\'s end', wrong < 0 ? `${heard} frames` : `from frame ${wrong}`);
  check(first.played === 128 && last.generation === 1 && last.played === (w.reports.length - 1) * 64 * 128 && last.underruns === 0,
        'it reports its first quantum of sound at once, then what it has played every 64 quanta', JSON.stringify([first, last]));
}
{
  // A seek: 5,000 frames of the old place queued, 200 played; after the flush, only the new.
  const w = worklet();
  w.send({ reset: 1 });
  w.send({ samples: frames(0, 5000) });
  w.quantum();
  w.quantum();
  w.send({ flush: 2 });
  const silent = w.quantum();
  check(plays(silent, 0, 0), 'after a flush nothing of the old place plays');
  const dryReport = w.reports.at(-1);
  check(!dryReport || dryReport.generation === 1, 'waiting for the new place is no underrun', JSON.stringify(dryReport));
  w.send({ samples: frames(700000, 1000) });
  check(plays(w.quantum(), 700000), 'the new place plays from its first frame');
  check(w.reports.at(-1).generation === 2 && w.reports.at(-1).played === 128, 'and says so at once', JSON.stringify(w.reports.at(-1)));
  for (let q = 0; q < 6; ++q) w.quantum();
  const reported = w.reports.length;
  w.quantum();  // 104 frames left for 128
  const r = w.reports.at(-1);
  check(w.reports.length === reported + 1 && r.underruns === 1, 'running dry after the new sound is an underrun, reported at once',
        `${r.underruns} underruns, ${w.reports.length - reported} reports`);
  check(r.generation === 2 && r.played === 1000 && r.queued === 0, 'counted from 0, under the flush\'s generation', JSON.stringify(r));
  w.send({ flush: 3 });
  w.send({ samples: frames(0, 128) });
  w.quantum();
  w.quantum();
  check(w.reports.at(-1).underruns === 2, 'a seek keeps the run\'s underruns', JSON.stringify(w.reports.at(-1)));
  w.send({ reset: 4 });
  w.send({ samples: frames(0, 64) });
  w.quantum();
  check(w.reports.at(-1).generation === 4 && w.reports.at(-1).underruns === 1, 'a new show forgets them', JSON.stringify(w.reports.at(-1)));
  w.send({ samples: frames(64, 128) });
  w.quantum();
  w.send({ end: true });
  const before = w.reports.length;
  for (let q = 0; q < 10; ++q) w.quantum();
  check(w.reports.length === before, 'running dry at the show\'s end is none', `${w.reports.length - before} reports`);
}

process.exit(failures ? 1 : 0);
