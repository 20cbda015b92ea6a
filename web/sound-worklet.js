// The show's sound on the audio thread: stereo frames posted by the page, held in a ring,
// played in order. It reports how far it has played, with the context time that belongs
// to it, so that the page draws the frame heard now and the show paces itself by it.
'use strict';

class RetraceSound extends AudioWorkletProcessor {
  constructor() {
    super();
    let capacity = 1;
    while (capacity < 2 * sampleRate) capacity *= 2;  // two seconds, far beyond the lead
    this.ring = new Float32Array(2 * capacity);
    this.mask = capacity - 1;
    this.written = 0;
    this.read = 0;
    this.underruns = 0;
    this.started = false;  // the first frames have come: from now on a gap is an underrun
    this.ended = false;    // the show has ended: running dry is its end, not an underrun
    this.quanta = 0;
    this.generation = 0;   // the page's last reset, which every report names
    this.port.onmessage = (e) => this.receive(e.data);
  }

  receive(m) {
    // A new show, or a seek (flush): the queue of the old place goes, and the count of what
    // has played begins again; a seek keeps the run's underruns.
    if (m.reset !== undefined || m.flush !== undefined) {
      this.generation = m.reset ?? m.flush;
      this.written = this.read = 0;
      if (m.reset !== undefined) this.underruns = 0;
      this.started = this.ended = false;
    }
    if (m.samples) {
      const s = m.samples, frames = s.length / 2;
      if (this.written + frames - this.read > this.mask + 1) this.read = this.written + frames - this.mask - 1;  // never: the page keeps far less
      for (let i = 0; i < frames; ++i) {
        const at = 2 * ((this.written + i) & this.mask);
        this.ring[at] = s[2 * i];
        this.ring[at + 1] = s[2 * i + 1];
      }
      this.written += frames;
      this.started = true;
    }
    if (m.end) this.ended = true;
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1] || left;
    const n = left.length, take = Math.min(n, this.written - this.read);
    for (let i = 0; i < take; ++i) {
      const at = 2 * ((this.read + i) & this.mask);
      left[i] = this.ring[at];
      right[i] = this.ring[at + 1];
    }
    left.fill(0, take);
    if (right !== left) right.fill(0, take);
    this.read += take;
    const dry = take < n && this.started && !this.ended;
    if (dry) ++this.underruns;
    // A report every 16 quanta (43 ms at 48 kHz): the page counts on from the last one by
    // the context's clock, which is exact while the queue it names lasts, and the show keeps
    // 0.1 s queued.
    if (++this.quanta % 16 === 0 || dry) {
      this.port.postMessage({ generation: this.generation, played: this.read, time: currentTime + n / sampleRate, queued: this.written - this.read,
                              underruns: this.underruns });
    }
    return true;
  }
}

registerProcessor('retrace-sound', RetraceSound);
