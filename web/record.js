// A video of the show made in the page: a second machine runs the show in virtual time, as
// fast as the browser's encoders (WebCodecs) take its frames and sound, every frame at
// 1600x1200 in whole pixels (5 by 6, as the recorder's video) and the sound at 48 kHz through
// the same level stage, into an MP4 (mp4-muxer). Loaded by the page only for its Record button.
'use strict';

(() => {
  const kFrameHz = 25175000 / (800 * 449), kRate = 48000, kWidth = 1600, kHeight = 1200;
  const kQueued = 6;  // frames or sound chunks in an encoder's queue before the show waits
  // The browser's own H.264 encoder needs far more than x264 for the same sharpness: at 30
  // Mbit/s the frames stand about 34 dB from the recorder's (60: 37 dB, at half the speed).
  const kBitrate = 30e6;

  // The encoders this browser has: H.264 or VP9, AAC or Opus. Why not, when it lacks one.
  async function encoders() {
    if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
      throw new Error('this browser cannot make a video: it has no WebCodecs encoders (VideoEncoder and AudioEncoder)');
    }
    const videos = [['avc1.640033', 'avc', { avc: { format: 'avc' } }], ['vp09.00.51.08', 'vp9', {}]];
    const audios = [['mp4a.40.2', 'aac'], ['opus', 'opus']];
    let video = null, audio = null;
    for (const [codec, muxed, extra] of videos) {
      const config = { codec, width: kWidth, height: kHeight, framerate: kFrameHz, bitrate: kBitrate, latencyMode: 'quality', ...extra };
      if ((await VideoEncoder.isConfigSupported(config).catch(() => ({}))).supported) { video = { config, muxed }; break; }
    }
    for (const [codec, muxed] of audios) {
      const config = { codec, sampleRate: kRate, numberOfChannels: 2, bitrate: 192000 };
      if ((await AudioEncoder.isConfigSupported(config).catch(() => ({}))).supported) { audio = { config, muxed }; break; }
    }
    if (!video || !audio) {
      throw new Error(`this browser cannot make a video: it has no ${!video ? 'H.264 or VP9' : ''}${!video && !audio ? ', and no ' : ''}${!audio ? 'AAC or Opus' : ''} encoder`);
    }
    return { video, audio };
  }

  const frameTime = (k) => k / kFrameHz;
  const turn = () => new Promise((resolve) => { const c = new MessageChannel(); c.port1.onmessage = resolve; c.port2.postMessage(0); });

  // The show of the page (`main`, its files in /show and /own) from `from` up to `to` seconds
  // (the whole show when `to` is null), `progress` told the share done: the video as a Blob.
  async function record({ main, from = 0, to = null, strict = false, progress = () => {} }) {
    const { video, audio } = await encoders();
    if (typeof Mp4Muxer === 'undefined') await window.retraceLoad('mp4-muxer.js');
    // The file in the pieces the muxer writes (a whole show's video is hundreds of MB: held
    // once, never copied into a growing buffer), its header patched where the muxer goes back.
    const pieces = [];
    let written = 0;
    const target = new Mp4Muxer.StreamTarget({
      chunked: true,
      onData(data, position) {
        if (position === written) {
          pieces.push(data.slice());
          written += data.length;
          return;
        }
        for (let at = 0, i = 0; i < pieces.length && data.length; at += pieces[i].length, ++i) {
          const from = Math.max(position, at), to = Math.min(position + data.length, at + pieces[i].length);
          if (from < to) pieces[i].set(data.subarray(from - position, to - position), from - at);
        }
      },
    });
    const muxer = new Mp4Muxer.Muxer({
      target,
      video: { codec: video.muxed, width: kWidth, height: kHeight },
      audio: { codec: audio.muxed, numberOfChannels: 2, sampleRate: kRate },
      fastStart: false,
    });
    let failure = null;
    const failed = (e) => { failure ??= e; };
    const muxed = (add) => (chunk, meta) => { try { add.call(muxer, chunk, meta); } catch (e) { failed(e); } };
    const videoEncoder = new VideoEncoder({ output: muxed(muxer.addVideoChunk), error: failed });
    const audioEncoder = new AudioEncoder({ output: muxed(muxer.addAudioChunk), error: failed });
    videoEncoder.configure(video.config);
    audioEncoder.configure(audio.config);

    const small = new OffscreenCanvas(320, 200), smallG = small.getContext('2d');
    const big = new OffscreenCanvas(kWidth, kHeight), bigG = big.getContext('2d', { alpha: false });
    bigG.imageSmoothingEnabled = false;
    // The video starts at its first frame, and its sound at that frame's place in the sound.
    let frames = 0, firstTime = 0, firstSound = null, endSound = null, soundAt = 0, soundSent = 0, yieldNow = false, m = null;
    const length = to ?? Infinity;
    const inside = window.retraceEmbedded;
    m = await RetraceModule({
      page: {
        frame(number, rgba, at) {
          const t = frameTime(number);
          if (t < from || endSound !== null) return;
          if (t >= length) {  // the stretch's end: its sound up to here, and the run stops
            endSound = at;
            m._retrace_stop();
            return;
          }
          if (firstSound === null) [firstSound, firstTime] = [at, t];
          smallG.putImageData(new ImageData(new Uint8ClampedArray(rgba), 320, 200), 0, 0);
          bigG.drawImage(small, 0, 0, kWidth, kHeight);
          const f = new VideoFrame(big, { timestamp: Math.round((t - firstTime) * 1e6), duration: Math.round(1e6 / kFrameHz) });
          videoEncoder.encode(f, { keyFrame: frames % 140 === 0 });
          f.close();
          if (++frames % 35 === 0) yieldNow = true;
        },
        // The sound from the stretch's first frame to its end, in 48 kHz stereo.
        play(samples) {
          const n = samples.length / 2, start = soundAt;
          soundAt += n;
          if (firstSound === null) return;
          const from0 = Math.max(0, Math.ceil(firstSound - start)), to0 = Math.min(n, endSound === null ? n : Math.ceil(endSound - start));
          if (to0 <= from0) return;
          const data = samples.slice(2 * from0, 2 * to0);
          const a = new AudioData({ format: 'f32', sampleRate: kRate, numberOfChannels: 2, numberOfFrames: to0 - from0,
                                    timestamp: Math.round(soundSent / kRate * 1e6), data });
          soundSent += to0 - from0;
          audioEncoder.encode(a);
          a.close();
        },
        // The show runs on while the encoders keep up, and gives the page a turn now and then.
        played: () => (yieldNow || videoEncoder.encodeQueueSize > kQueued || audioEncoder.encodeQueueSize > kQueued ? 0 : 1e15),
        heard: () => 0,
        async next() {
          yieldNow = false;
          await turn();
          if (failure) m._retrace_stop();
          progress(Math.min(1, frameTime(frames) / ((to ?? wasmLength()) - from)));
        },
      },
      ...(inside ? { wasmBinary: Uint8Array.from(atob(inside['retrace.wasm']), (c) => c.charCodeAt(0)) } : {}),
    });
    const wasmLength = () => m._retrace_length() || 1;
    for (const dir of ['/show', '/own']) {
      m.FS.mkdir(dir);
      for (const name of main.FS.readdir(dir)) if (name !== '.' && name !== '..') m.FS.writeFile(`${dir}/${name}`, main.FS.readFile(`${dir}/${name}`));
    }
    m._retrace_strict(strict ? 1 : 0);
    m._retrace_recording(1);
    const began = performance.now();
    await m.ccall('retrace_run', 'number', ['number'], [kRate], { async: true });
    await videoEncoder.flush();
    await audioEncoder.flush();
    if (failure) throw failure;
    if (!frames) throw new Error('the stretch holds no frame of the show');
    muxer.finalize();
    progress(1);
    return { blob: new Blob(pieces, { type: 'video/mp4' }), frames, seconds: frames / kFrameHz,
             took: (performance.now() - began) / 1000, codecs: `${video.config.codec} ${audio.config.codec}` };
  }

  // The page's Record button: the loop's stretch, or the whole show, downloaded; what went
  // wrong said in the page's findings. `page`: its machine, and pause, note and problem.
  async function fromPage(page) {
    const button = document.getElementById('record'), bar = document.getElementById('recording');
    button.disabled = true;
    bar.hidden = false;
    try {
      page.pause();
      const from = page.wasm._retrace_loop_end(0), to = page.wasm._retrace_loop_end(1);
      const stretch = from >= 0 && to > from ? { from, to } : {};
      const strict = new URLSearchParams(location.search).get('strict');
      const made = await record({ main: page.wasm, ...stretch, strict: strict !== null && strict !== '0' && strict !== 'false',
                                  progress: (done) => { bar.value = done; } });
      const name = `retrace${stretch.to ? `-${stretch.from.toFixed(1)}-${stretch.to.toFixed(1)}` : ''}.mp4`;
      window.retrace.recorded = { name, ...made };
      const link = document.createElement('a');
      link.href = URL.createObjectURL(made.blob);
      link.download = name;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      page.note(`${name}: ${made.seconds.toFixed(1)} s made in ${made.took.toFixed(1)} s`);
    } catch (e) {
      window.retrace.recorded = { failure: String(e.message || e) };
      page.problem(`Record: ${e.message || e}`);
    } finally {
      button.disabled = false;
      bar.hidden = true;
    }
  }

  window.retraceRecord = { record, encoders, fromPage };
})();
