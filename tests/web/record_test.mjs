// The page's Record button against the native recorder: the loop's stretch (?loop=20-25)
// made into an MP4 in the page, its frames the recorder's frames of that stretch (as many,
// as long, each at least 40 dB from the recorder's PNG at its 1280x800 of 5:6 pixels, and
// with VP9 the same samples), its sound as long as its picture; the same without VP9 (H.264);
// and a browser without the encoders is told so.
//
//   node record_test.mjs PAGE_DIR RECORDER
//
// Exits 77 (skipped) when there is no chromium, recorder or ffmpeg to run.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Browser, serve } from './cdp.mjs';

const [pageDir, recorder] = process.argv.slice(2);
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
const ffmpeg = ['/usr/bin/ffmpeg'].find(existsSync), ffprobe = ['/usr/bin/ffprobe'].find(existsSync);
if (!chromium || !existsSync(recorder) || !ffmpeg || !ffprobe) {
  console.log('record_test: no chromium, recorder or ffmpeg here; skipped');
  process.exit(77);
}
const work = mkdtempSync(join(tmpdir(), 'retrace-record-test-'));
let failures = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${detail ? ' (' + detail + ')' : ''}`);
  if (!ok) ++failures;
};

const { server, url } = await serve(pageDir);
const browser = await Browser.launch(chromium);
try {
  const frames = join(work, 'frames');
  execFileSync(recorder, [join(recorder, '..', 'show'), '--from', '20', '--to', '25', '--frames', frames, '--quiet']);
  const expected = readdirSync(frames).length, frameHz = 25175000 / (800 * 449);
  // The browser's own encoders (VP9, lossless), and a browser without VP9 at a fixed
  // quantizer (H.264 by its bitrate, whose encoder lets a few frames fall to 35 dB): the
  // setup, the codec, and the least PSNR of the average and of any frame.
  const browsers = [['', 'vp9', 40, 40], [`(() => { const asked = VideoEncoder.isConfigSupported.bind(VideoEncoder);
    VideoEncoder.isConfigSupported = (c) => (c.codec.startsWith('vp09') ? Promise.resolve({ supported: false }) : asked(c)); })()`, 'h264', 40, 33]];
  for (const [setup, codec, average, least] of browsers) {
    const page = await browser.open();
    await page.navigate(url + 'index.html?loop=20-25');
    await page.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready');
    await page.evaluate(setup);
    await page.click('#start');
    await page.until('retrace.state === "playing" && retrace.heardSeconds > 1', 20, 'the show to play');
    await page.click('#record');
    const progressed = await page.until('!document.getElementById("recording").hidden', 20, 'the progress bar').catch(() => false);
    await page.until('retrace.recorded', 120, 'the video');
    const made = await page.evaluate(`(async () => { const r = retrace.recorded; if (r.failure) return r;
      const u = new Uint8Array(await r.blob.arrayBuffer()); let s = '';
      for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode(...u.subarray(i, i + 8192));
      const v = document.createElement('video'); v.src = URL.createObjectURL(r.blob);
      const shown = await new Promise((resolve) => { v.onloadeddata = () => resolve({ width: v.videoWidth, height: v.videoHeight, duration: v.duration });
                                                     v.onerror = () => resolve({ error: v.error?.message ?? 'no' }); });
      return { ...r, blob: undefined, type: r.blob.type, data: btoa(s), paused: retrace.paused, shown }; })()`);
    check(!made.failure && made.type === 'video/mp4' && made.name === 'retrace-20.0-25.0.mp4' && made.paused && progressed,
          `${codec}: Record makes an MP4 of the loop's stretch, with a progress bar, the show paused meanwhile`,
          made.failure || `${made.name}, ${(made.data.length * 3 / 4 / 1e6).toFixed(1)} MB, ${made.codecs}, ${made.encoders} video encoders, ${made.seconds.toFixed(2)} s made in ${made.took.toFixed(2)} s`);
    if (made.failure) continue;
    check(!made.shown.error && made.shown.width * 3 === made.shown.height * 4 && Math.abs(made.shown.duration - made.seconds) < 0.05,
          `${codec}: the browser that made it plays it back, at 4:3`, JSON.stringify(made.shown));
    const video = join(work, `${codec}.mp4`);
    writeFileSync(video, Buffer.from(made.data, 'base64'));
    const probe = JSON.parse(execFileSync(ffprobe, ['-v', 'error', '-count_frames', '-show_entries',
      'stream=codec_type,codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,nb_read_frames,duration', '-of', 'json', video]));
    const v = probe.streams.find((s) => s.codec_type === 'video'), a = probe.streams.find((s) => s.codec_type === 'audio');
    check(v && a && v.codec_name === codec && v.width === 1280 && v.height === 800 && v.sample_aspect_ratio === '5:6' && v.display_aspect_ratio === '4:3' &&
          Number(v.nb_read_frames) === expected && Math.abs(Number(v.duration) - expected / frameHz) < 1 / frameHz &&
          Math.abs(Number(a.duration) - Number(v.duration)) < 0.05,
          `${codec}: the video has the stretch's frames and length at 1280x800 shown 4:3, and sound as long as its picture`,
          JSON.stringify({ expected, video: v, audio: a }));
    // Frame for frame against the recorder's PNGs scaled 4 by 4, each frame on its own: a
    // frame out of place would stand near 10 to 20 dB off, the 1600x1200's colour smeared
    // over the pixels' edges near 36. Each 2x2 colour sample is taken as its own (nearest),
    // as the encoder made it from one pixel of the show.
    const psnr = spawnSync(ffmpeg, ['-hide_banner', '-i', video, '-i', join(frames, 'frame-%06d.png'), '-lavfi',
      '[1:v]settb=1/70,setpts=N,scale=1280:800:flags=neighbor,format=rgb24[ref];[0:v]settb=1/70,setpts=N,scale=flags=neighbor+accurate_rnd,format=rgb24[v];[v][ref]psnr',
      '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
    const m = /PSNR r:\S+ g:\S+ b:\S+ average:(\S+) min:(\S+)/.exec(psnr);
    check(m && Number(m[1]) >= average && Number(m[2]) >= least,
          `${codec}: each frame of the video is the recorder's frame, ${average} dB from it on average, ${least} at the least`,
          m ? `PSNR ${Number(m[1]).toFixed(1)} dB on average, ${Number(m[2]).toFixed(1)} at the least` : psnr.slice(-300));
    if (codec === 'vp9') {
      // Lossless: every sample of every 25th frame is the recorder's pixel in BT.709 at full
      // range (as the file says), rounded, where a lossy VP9 of 44 dB still passes the above.
      const every = 25, raw = (input, format) => execFileSync(ffmpeg, ['-v', 'error', '-i', input, '-vf', `select=not(mod(n\\,${every}))`,
        '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', format, '-'], { maxBuffer: 1 << 30 });
      const yuv = raw(video, 'yuv420p'), rgb = raw(join(frames, 'frame-%06d.png'), 'rgb24');
      const picked = rgb.length / (320 * 200 * 3), size = 1280 * 800 * 3 / 2;
      let differ = 0;
      for (let f = 0; f < picked; ++f) {
        const at = (x, y) => { const o = f * 192000 + 3 * (y * 320 + x), [r, g, b] = rgb.subarray(o, o + 3), l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
          return [Math.round(l), Math.min(255, Math.round(128 + (b - l) / 1.8556)), Math.min(255, Math.round(128 + (r - l) / 1.5748))]; };
        const frame = yuv.subarray(f * size, (f + 1) * size);
        for (let y = 0; y < 800; ++y) for (let x = 0; x < 1280; ++x) differ += frame[y * 1280 + x] !== at(x >> 2, y >> 2)[0];
        for (let y = 0; y < 400; ++y) for (let x = 0; x < 640; ++x) {
          const [, cb, cr] = at(x >> 1, y >> 1);
          differ += (frame[1024000 + y * 640 + x] !== cb) + (frame[1280000 + y * 640 + x] !== cr);
        }
      }
      check(picked === Math.ceil(expected / every) && yuv.length === picked * size && differ === 0,
            'vp9: the video is lossless, each sample the recorder\'s pixel', `${picked} frames compared, ${differ} samples differ`);
    }
  }

  // A browser without the encoders: Record says so.
  const bare = await browser.open();
  await bare.navigate(url + 'index.html');
  await bare.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready again');
  await bare.evaluate('delete window.VideoEncoder; delete window.AudioEncoder');
  await bare.click('#record');
  await bare.until('retrace.recorded', 20, 'the answer');
  const said = await bare.evaluate(`[...document.querySelectorAll('#findings li.problem')].map((li) => li.textContent).join('; ')`);
  check(/^Record: this browser cannot make a video: it has no WebCodecs encoders/.test(said), 'without the encoders, Record says so', said);
} finally {
  await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `record_test: ${failures} checks failed` : 'record_test: every check passed');
process.exit(failures ? 1 : 0);
