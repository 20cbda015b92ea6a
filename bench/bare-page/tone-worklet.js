'use strict';
// A 440 Hz tone in stereo: the least an audio worklet can be asked to do.
class Tone extends AudioWorkletProcessor {
  constructor() {
    super();
    this.phase = 0;
  }
  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1] || left;
    const step = 2 * Math.PI * 440 / sampleRate;
    for (let i = 0; i < left.length; ++i) {
      left[i] = right[i] = 0.2 * Math.sin(this.phase);
      this.phase += step;
    }
    this.phase %= 2 * Math.PI;
    return true;
  }
}
registerProcessor('tone', Tone);
