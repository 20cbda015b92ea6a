// The show's sound on the audio thread: stereo frames posted by the page, held in a ring,
// played in order. It reports how far it has played, with the context time that belongs
// to it, so that the page draws the frame heard now and the show paces itself by it.
'use strict';

class RetraceSound extends AudioWorkletProcessor {
  constructor() {
    super();
    let capacity = 1;
    while (capacity < 2 * sampleRate) capacity *= 2;  // two seconds, far beyond the lead
    // A ring a channel, so that a quantum is two block copies.
    this.left = new Float32Array(capacity);
    this.right = new Float32Array(capacity);
    this.mask = capacity - 1;
    this.written = 0;
    this.read = 0;
    this.underruns = 0;
    this.started = false;  // the first frames have come: from now on a gap is an underrun
    this.ended = false;    // the show has ended: running dry is its end, not an underrun
    this.quanta = 0;
    this.generation = 0;   // the page's last reset, which every report names
    this.fresh = false;    // since a reset or a flush, nothing played: the page counts nothing yet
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
      this.fresh = true;
    }
    if (m.samples) {
      const s = m.samples, frames = s.length / 2, mask = this.mask, left = this.left, right = this.right;
      if (this.written + frames - this.read > mask + 1) this.read = this.written + frames - mask - 1;  // never: the page keeps far less
      for (let i = 0, at = this.written; i < frames; ++i, ++at) {
        left[at & mask] = s[2 * i];
        right[at & mask] = s[2 * i + 1];
      }
      this.written += frames;
      this.started = true;
    }
    if (m.end) this.ended = true;
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1];
    const n = left.length, take = Math.min(n, this.written - this.read);
    let done = 0;
    while (done < take) {  // at most two pieces: up to the ring's end, and on from its start
      const at = (this.read + done) & this.mask, piece = Math.min(take - done, this.mask + 1 - at);
      left.set(this.left.subarray(at, at + piece), done);
      if (right) right.set(this.right.subarray(at, at + piece), done);
      done += piece;
    }
    left.fill(0, take);
    if (right) right.fill(0, take);
    this.read += take;
    const dry = take < n && this.started && !this.ended;
    if (dry) ++this.underruns;
    // A report every 64 quanta (171 ms at 48 kHz), and at once when the queue runs dry or the
    // first sound after a reset or a flush plays: the page counts on from the last one by the
    // context's clock, up to what it has posted since, and until the first it counts nothing.
    const first = this.fresh && take > 0;
    if (first) this.fresh = false;
    if (++this.quanta % 64 === 0 || dry || first) {
      this.port.postMessage({ generation: this.generation, played: this.read, time: currentTime + n / sampleRate, queued: this.written - this.read,
                              underruns: this.underruns });
    }
    return true;
  }
}

registerProcessor('retrace-sound', RetraceSound);
