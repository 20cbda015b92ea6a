// A video of the show made in the page: a second machine runs the show in virtual time, as
// fast as the browser's encoders (WebCodecs) take its frames and sound, into an MP4
// (mp4-muxer) with the sound at 48 kHz through the same level stage.
//
// The frames are the recorder's 1280x800 (each pixel 4 by 4, shown 4:3 by pixels of 5:6):
// the 2x2 blocks of the encoders' 4:2:0 colour then never straddle two of the show's pixels,
// so VP9 can keep every frame exactly (lossless). The 1600x1200 of 5 by 6 cannot: there no
// 4:2:0 encoding comes nearer than 36 dB to the frames, and Chromium encodes VP9's 4:4:4 at
// a third of the speed, into files four times the size.
//
// One lossless encoder makes about the show's own rate at most, so several work side by
// side, each on a stretch of its own between keyframes (a group of pictures), while the
// machine runs ahead; the groups go into the file in order as each is done. Loaded by the
// page only for its Record button.
'use strict';

(() => {
  const kFrameHz = 25175000 / (800 * 449), kRate = 48000, kWidth = 1280, kHeight = 800;  // 320x200, 4 by 4
  const kPixelAspect = [5, 6];  // the mode's 320x200 fills a 4:3 screen
  const kGroup = 70;   // frames from one keyframe to the next, one encoder's share at a time
  const kQueued = 3;   // frames in an encoder's own queue (each 1.5 MB at this size)
  const kSoundQueued = 6;

  // The video encoders to try, best first. VP9 at quantizer 0 is lossless: its frames are
  // the recorder's to the rounding of RGB to YUV (about 49 dB), at 15 to 30 Mbit/s tuned for
  // flat pictures (twice that without). Where the browser has no VP9 encoder with a fixed
  // quantizer, H.264 by its bitrate, which this browser's encoder never uses in full (about
  // 55 Mbit/s of the 100 asked): 46 dB on average, the frames after a keyframe down to 35.
  // One H.264 encoder keeps up, and its groups would all need one SPS: it works alone.
  const kVideos = [
    { config: { codec: 'vp09.00.51.08', bitrateMode: 'quantizer', contentHint: 'text' }, frame: { vp9: { quantizer: 0 } }, muxed: 'vp9', encoders: 4 },
    { config: { codec: 'avc1.640033', bitrate: 100e6, avc: { format: 'avc' } }, frame: {}, muxed: 'avc', encoders: 1 },
  ];
  const kAudios = [['mp4a.40.2', 'aac'], ['opus', 'opus']];

  // The encoders this browser has. Why not, when it lacks one.
  async function encoders() {
    if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
      throw new Error('this browser cannot make a video: it has no WebCodecs encoders (VideoEncoder and AudioEncoder)');
    }
    let video = null, audio = null;
    for (const v of kVideos) {
      const config = { width: kWidth, height: kHeight, framerate: kFrameHz, latencyMode: 'quality', ...v.config };
      if ((await VideoEncoder.isConfigSupported(config).catch(() => ({}))).supported) { video = { ...v, config }; break; }
    }
    for (const [codec, muxed] of kAudios) {
      const config = { codec, sampleRate: kRate, numberOfChannels: 2, bitrate: 192000 };
      if ((await AudioEncoder.isConfigSupported(config).catch(() => ({}))).supported) { audio = { config, muxed }; break; }
    }
    if (!video || !audio) {
      throw new Error(`this browser cannot make a video: it has no ${!video ? 'VP9 or H.264' : ''}${!video && !audio ? ', and no ' : ''}${!audio ? 'AAC or Opus' : ''} encoder`);
    }
    // No more encoders than half the processor's cores (each takes up to four threads).
    const cores = navigator.hardwareConcurrency || 4;
    video.encoders = Math.max(1, Math.min(video.encoders, Math.floor(cores / 2)));
    return { video, audio };
  }

  const frameTime = (k) => k / kFrameHz;
  const turn = () => new Promise((resolve) => { const c = new MessageChannel(); c.port1.onmessage = resolve; c.port2.postMessage(0); });

  // The show's 320x200 RGBA as the video's I420, each pixel 4 by 4: a 32-bit word in each of
  // its four rows of luma, a 2x2 block of each colour plane (BT.709, full range, as the frame
  // says); one row made, the others copied. Made here, it costs the page half the time of an
  // RGBX frame for the browser to convert (1.1 against 2 ms), and the frame is the
  // recorder's to the rounding of its colours.
  const kColourSpace = { primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: true };
  function toI420(small) {
    const from = new Uint32Array(small.buffer, small.byteOffset, 320 * 200);
    const planes = new ArrayBuffer(kWidth * kHeight * 3 / 2), lumaSize = kWidth * kHeight;
    const luma = new Uint32Array(planes, 0, lumaSize / 4);
    const blue = new Uint16Array(planes, lumaSize, lumaSize / 8), red = new Uint16Array(planes, lumaSize * 5 / 4, lumaSize / 8);
    let last = -1, y4 = 0, cb2 = 0, cr2 = 0;
    for (let y = 0; y < 200; ++y) {
      for (let x = 0; x < 320; ++x) {
        const c = from[y * 320 + x];
        if (c !== last) {
          last = c;
          const r = c & 255, g = (c >>> 8) & 255, b = (c >>> 16) & 255, l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
          const cb = (128.5 + (b - l) / 1.8556) | 0, cr = (128.5 + (r - l) / 1.5748) | 0;  // at most 256
          y4 = Math.imul((l + 0.5) | 0, 0x01010101);
          cb2 = (cb > 255 ? 255 : cb) * 0x0101;
          cr2 = (cr > 255 ? 255 : cr) * 0x0101;
        }
        luma[y * 1280 + x] = y4;  // in words of four pixels: one a source pixel
        blue[y * 640 + x] = cb2;  // in pairs of colour samples
        red[y * 640 + x] = cr2;
      }
      for (let r = 1; r < 4; ++r) luma.copyWithin(y * 1280 + r * 320, y * 1280, y * 1280 + 320);
      blue.copyWithin(y * 640 + 320, y * 640, y * 640 + 320);
      red.copyWithin(y * 640 + 320, y * 640, y * 640 + 320);
    }
    return planes;
  }

  // The file in the pieces the muxer writes (a whole show's video is hundreds of MB: held
  // once, never copied into a growing buffer), its header patched where the muxer goes back.
  function pieceTarget() {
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
    return { target, pieces };
  }

  // The muxer writes no pixel aspect: the file's movie box (last, as fastStart is off, so no
  // offset into the file moves) gets the video's `pasp` and the track's shown width.
  function withPixelAspect(pieces) {
    const total = pieces.reduce((n, p) => n + p.length, 0);
    const read = (at, n) => {
      const out = new Uint8Array(n);
      for (let i = 0, start = 0, got = 0; i < pieces.length && got < n; start += pieces[i].length, ++i) {
        const p = pieces[i], from = Math.max(at + got - start, 0);
        if (from >= p.length) continue;
        const part = p.subarray(from, Math.min(p.length, from + n - got));
        out.set(part, got);
        got += part.length;
      }
      return out;
    };
    let at = 0;
    for (;;) {  // the top-level boxes up to the movie box
      if (at + 8 > total) throw new Error('the muxer wrote no movie box');
      const head = new DataView(read(at, 16).buffer);
      const type = String.fromCharCode(head.getUint8(4), head.getUint8(5), head.getUint8(6), head.getUint8(7));
      if (type === 'moov') break;
      const size = head.getUint32(0) === 1 ? Number(head.getBigUint64(8)) : head.getUint32(0);
      if (size < 8) throw new Error('the muxer wrote a box of no size');
      at += size;
    }
    const moov = read(at, total - at), view = new DataView(moov.buffer);
    const typeAt = (o) => String.fromCharCode(...moov.subarray(o + 4, o + 8));
    const child = (o, type, skip = 8) => {
      for (let c = o + skip, end = o + view.getUint32(o); c + 8 <= end; c += view.getUint32(c)) {
        if (typeAt(c) === type) return c;
        if (view.getUint32(c) < 8) break;
      }
      return -1;
    };
    const path = [0];
    let trak = -1;
    for (let c = 8; c + 8 <= moov.length; c += view.getUint32(c)) {
      if (typeAt(c) !== 'trak') continue;
      const mdia = child(c, 'mdia'), hdlr = mdia < 0 ? -1 : child(mdia, 'hdlr');
      if (hdlr >= 0 && typeAt(hdlr + 12) === 'vide') { trak = c; break; }  // its handler type
    }
    if (trak < 0) throw new Error('the muxer wrote no video track');
    const tkhd = child(trak, 'tkhd'), mdia = child(trak, 'mdia'), minf = child(mdia, 'minf');
    const stbl = child(minf, 'stbl'), stsd = child(stbl, 'stsd'), entry = stsd + 16;
    path.push(trak, mdia, minf, stbl, stsd, entry);
    const end = entry + view.getUint32(entry);
    const out = new Uint8Array(moov.length + 16), outView = new DataView(out.buffer);
    out.set(moov.subarray(0, end));
    out.set(moov.subarray(end), end + 16);
    outView.setUint32(end, 16);
    out.set([...'pasp'].map((c) => c.charCodeAt(0)), end + 4);
    outView.setUint32(end + 8, kPixelAspect[0]);
    outView.setUint32(end + 12, kPixelAspect[1]);
    for (const o of path) outView.setUint32(o, view.getUint32(o) + 16);
    const widthAt = tkhd + (moov[tkhd + 8] === 1 ? 96 : 84);  // after the version's times and the matrix
    outView.setUint32(widthAt, Math.round(kWidth * kPixelAspect[0] / kPixelAspect[1] * 65536));
    const kept = [];
    for (let i = 0, start = 0; i < pieces.length && start < at; start += pieces[i].length, ++i) {
      kept.push(pieces[i].subarray(0, Math.min(pieces[i].length, at - start)));
    }
    return [...kept, out];
  }

  // The show of the page (`main`, its files in /show and /own) from `from` up to `to` seconds
  // (the whole show when `to` is null), `progress` told the share done: the video as a Blob.
  async function record({ main, from = 0, to = null, strict = false, progress = () => {} }) {
    const { video, audio } = await encoders();
    if (typeof Mp4Muxer === 'undefined') await window.retraceLoad('mp4-muxer.js');
    const { target, pieces } = pieceTarget();
    const muxer = new Mp4Muxer.Muxer({
      target,
      video: { codec: video.muxed, width: kWidth, height: kHeight },
      audio: { codec: audio.muxed, numberOfChannels: 2, sampleRate: kRate },
      fastStart: false,
    });
    let failure = null;
    const failed = (e) => { failure ??= e; wake(); };
    let woken = null;
    const wake = () => { if (woken) { const w = woken; woken = null; w(); } };
    // Until an encoder takes a frame (its dequeue event), or a while, for a browser without
    // the event; then every lane is given what it has room for.
    const encodersTook = async () => {
      await new Promise((resolve) => { woken = resolve; setTimeout(wake, 20); });
      for (const lane of lanes) feed(lane);
    };

    // The groups of pictures: each encoded whole by one encoder, then muxed in turn.
    const groups = [];  // per group: its chunks as they come, and how many it has
    let muxedGroups = 0, encoded = 0;
    const muxReady = () => {
      try {
        for (let g; (g = groups[muxedGroups]) && g.sealed && g.chunks.length === g.count; ++muxedGroups) {
          for (const [chunk, meta] of g.chunks) muxer.addVideoChunk(chunk, meta);
          groups[muxedGroups] = null;
        }
      } catch (e) { failed(e); }
    };
    const lanes = [];
    for (let i = 0; i < video.encoders; ++i) {
      const lane = { waiting: [], sent: [] };  // frames to give it, and their groups in its queue
      lane.encoder = new VideoEncoder({
        output(chunk, meta) {
          const g = groups[lane.sent.shift()];
          g.chunks.push([chunk, meta]);
          ++encoded;
          muxReady();
        },
        error: failed,
      });
      lane.encoder.configure(video.config);
      lane.encoder.ondequeue = () => { feed(lane); wake(); };
      lanes.push(lane);
    }
    const feed = (lane) => {
      while (lane.waiting.length && lane.encoder.encodeQueueSize < kQueued && !failure) {
        const f = lane.waiting.shift();
        const planes = toI420(f.rgba);
        const frame = new VideoFrame(planes, { format: 'I420', codedWidth: kWidth, codedHeight: kHeight, colorSpace: kColourSpace,
                                               timestamp: f.timestamp, duration: Math.round(1e6 / kFrameHz), transfer: [planes] });
        lane.sent.push(f.group);
        lane.encoder.encode(frame, { keyFrame: f.key, ...video.frame });
        frame.close();
      }
    };
    const waiting = () => lanes.reduce((n, l) => n + l.waiting.length, 0);
    // Ahead by every lane's group and one more: each encoder has a group to work on while
    // the machine makes the next one's.
    const kAhead = (video.encoders + 1) * kGroup;

    const audioEncoder = new AudioEncoder({ output: (chunk, meta) => { try { muxer.addAudioChunk(chunk, meta); } catch (e) { failed(e); } }, error: failed });
    audioEncoder.configure(audio.config);
    audioEncoder.ondequeue = wake;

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
          const group = Math.floor(frames / kGroup);
          if (frames % kGroup === 0) groups[group] = { chunks: [], count: 0, sealed: false };
          ++groups[group].count;
          if (group > 0 && frames % kGroup === 0) groups[group - 1].sealed = true;
          const lane = lanes[group % lanes.length];
          lane.waiting.push({ rgba: rgba.slice(), timestamp: Math.round((t - firstTime) * 1e6), key: frames % kGroup === 0, group });
          feed(lane);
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
                                    timestamp: Math.round(soundSent / kRate * 1e6), data, transfer: [data.buffer] });
          soundSent += to0 - from0;
          audioEncoder.encode(a);
          a.close();
        },
        // The show runs on while the encoders keep up, and gives the page a turn now and then.
        played: () => (yieldNow || failure || waiting() > kAhead || audioEncoder.encodeQueueSize > kSoundQueued ? 0 : 1e15),
        heard: () => 0,
        async next() {
          if (!yieldNow && !failure) await encodersTook();
          yieldNow = false;
          await turn();
          if (failure) m._retrace_stop();
          progress(Math.min(1, frameTime(encoded) / ((to ?? wasmLength()) - from)));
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
    if (groups.length) groups[groups.length - 1].sealed = true;
    // What the machine ran ahead of the encoders, then what they hold.
    while (!failure && waiting()) {
      await encodersTook();
      progress(Math.min(1, encoded / frames));
    }
    await Promise.all([...lanes.map((l) => l.encoder.flush()), audioEncoder.flush()]).catch(failed);
    muxReady();
    for (const e of [...lanes.map((l) => l.encoder), audioEncoder]) if (e.state !== 'closed') e.close();  // their threads now
    if (failure) throw failure;
    if (!frames) throw new Error('the stretch holds no frame of the show');
    if (encoded !== frames || muxedGroups !== groups.length) throw new Error(`the video encoder gave back ${encoded} of the ${frames} frames`);
    muxer.finalize();
    progress(1);
    return { blob: new Blob(withPixelAspect(pieces), { type: 'video/mp4' }), frames, seconds: frames / kFrameHz,
             took: (performance.now() - began) / 1000, codecs: `${video.config.codec} ${audio.config.codec}`, encoders: lanes.length };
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
