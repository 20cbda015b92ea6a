// A person's own show in the page, against the native programs: songs of other formats
// dropped (an XM, and an IT of 1 MB) play the recorder's frames of the same file; pictures as
// people have them (a transparent PNG, a JPEG turned by its orientation tag) are fitted as
// retrace-make picture fits them; several files make a show of their own, the default filling
// in and saying so, and so does a folder. ?show= plays a module with the pictures beside it, a show's folder, a
// zip, from this site or another that allows it, at the address's moment, the recorder's
// frames again; and says why when it cannot.
//
//   node own_show_test.mjs PAGE_DIR RECORDER
//
// Exits 77 (skipped) when there is no chromium, or no native build to compare with.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { Browser } from './cdp.mjs';
import { kWatch, recordedFrames, sameFrames } from './frames.mjs';

const [pageDir, recorder] = process.argv.slice(2);
const native = join(recorder, '..');
const tools = ['retrace-make', 'tests/write-songs'].map((t) => join(native, t));
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
if (!chromium || !existsSync(recorder) || !tools.every(existsSync)) {
  console.log('own_show_test: no chromium, or no native build (recorder, retrace-make, write-songs) to compare with; skipped');
  process.exit(77);
}
const [make, writeSongs] = tools;
const kFrameHz = 25175000 / (800 * 449);
const work = mkdtempSync(join(tmpdir(), 'retrace-own-show-'));
let failures = 0;
const check = (ok, what, detail = '') => {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${detail ? ' (' + detail + ')' : ''}`);
  if (!ok) ++failures;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Files served from folders by the start of their address, with the headers given: the
// page's own site (the page, and a site/ beside it), and other sites.
function serveFolders(routes, headers = {}) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css' };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const [prefix, dir] = Object.entries(routes).find(([p]) => path.startsWith(p)) || [];
    const file = dir && normalize(join(dir, path.slice(prefix.length)));
    if (!file || !file.startsWith(dir) || !existsSync(file) || file.endsWith('/')) {
      res.writeHead(404, headers);
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream', ...headers });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` })));
}

const findings = (page) => page.evaluate(`[...document.querySelectorAll('#findings li')].map((li) => li.className + ': ' + li.textContent)`);
const drop = (page, files) => page.evaluate(`(() => {
  const drop = new DataTransfer();
  for (const [name, data] of ${JSON.stringify(files.map(([n, b]) => [n, Buffer.from(b).toString('base64')]))})
    drop.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
  window.seen = [];
  window.droppedAt = performance.now();
  document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: drop, bubbles: true, cancelable: true }));
})()`);
// kWatch, and when each run drew its first frame.
const kWatchRuns = `${kWatch}; (() => { const watch = retrace.drawnFrame; window.firstDrawn = {};
  retrace.drawnFrame = (k, s, d) => { if (!(retrace.runs in firstDrawn)) firstDrawn[retrace.runs] = performance.now(); watch(k, s, d); }; })()`;

// Plays on from where it is for `seconds` of sound, then ends on Esc: the frames of its run.
async function playedRun(page, what, seconds) {
  await page.until(`retrace.state === "playing" && retrace.heardSeconds > ${seconds}`, 40, what);
  const result = await page.evaluate('({ said: [...document.querySelectorAll("#findings li")].map((li) => li.className + ": " + li.textContent), runs: retrace.runs })');
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, `${what}: the end on Esc`);
  result.seen = await page.evaluate(`seen.filter(([run]) => run === ${result.runs})`);
  return result;
}

const { server, url } = await serveFolders({ '/site/': join(work, 'site') + '/', '/': pageDir + '/' });
const cors = await serveFolders({ '/': join(work, 'site') + '/' }, { 'access-control-allow-origin': '*' });
const closed = await serveFolders({ '/': join(work, 'site') + '/' });
const browser = await Browser.launch(chromium);
try {
  execFileSync(writeSongs, [work]);
  const page = await browser.open();
  await page.navigate(url + 'index.html');
  await page.until('window.retrace && retrace.state === "ready"', 30, 'the page to be ready');
  const firstLoad = await page.evaluate(`performance.getEntriesByType('resource').map((e) => e.name.split('/').pop())`);
  check(!firstLoad.some((n) => /convert|own-show/.test(n)), 'the page loads without the converter', firstLoad.join(', '));
  await page.evaluate(kWatchRuns);
  await page.click('#start');
  await page.until('retrace.state === "playing" && retrace.heardSeconds > 1', 20, 'the default show to play');

  // Songs of other formats play through the converter, as the native programs convert
  // them: the frames are the recorder's of the same file.
  for (const name of ['song.xm', 'song.it']) {
    await drop(page, [[name, readFileSync(join(work, name))]]);
    await page.until(`retrace.module === "${name}"`, 40, `${name} to be taken`);
    const run = await playedRun(page, `${name} to play`, 6);
    const said = run.said.join('; ');
    check(new RegExp(`note: ${name.replace('.', '\\.')}: not an S3M \\(libxmp reads it as [^)]+\\): converted`).test(said),
          `a dropped ${name.slice(5).toUpperCase()} is converted, and the page says so`, said);
    const same = sameFrames(run.seen, recordedFrames(recorder, join(work, name)));
    check(same.ok, `the dropped ${name}: every frame drawn is the recorder's frame of its number`, same.detail);
    const ms = await page.evaluate(`firstDrawn[${run.runs}] - droppedAt`);
    console.log(`own_show_test: ${name} (${(readFileSync(join(work, name)).length / 1024).toFixed(0)} KB) showed its first frame ${ms.toFixed(0)} ms after the drop`);
  }

  // Pictures as people have them (made here by the browser: a PNG with transparency and a
  // JPEG) with a song, several at once: a show of their own, fitted as retrace-make picture
  // fits them, the default show filling in for the rest and saying so.
  const made = await page.evaluate(`(async () => {
    const paint = (w, h) => { const c = new OffscreenCanvas(w, h), g = c.getContext('2d');
      const grad = g.createLinearGradient(0, 0, w, h); grad.addColorStop(0, '#f80'); grad.addColorStop(1, 'rgba(0,64,255,0.5)');
      g.fillStyle = grad; g.fillRect(0, 0, w, h); g.fillStyle = '#fff'; g.fillRect(w / 4, h / 4, w / 8, h / 2); return c; };
    const bytes = async (blob) => { const u = new Uint8Array(await blob.arrayBuffer()); let s = '';
      for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode(...u.subarray(i, i + 8192)); return btoa(s); };
    return { png: await bytes(await paint(200, 150).convertToBlob({ type: 'image/png' })),
             jpeg: await bytes(await paint(640, 360).convertToBlob({ type: 'image/jpeg', quality: 0.9 })) };
  })()`);
  // The JPEG stored turned, with an orientation tag that turns it upright (6: a quarter
  // turn clockwise), as cameras store a photo taken upright.
  const exif = Buffer.from([0xFF, 0xE1, 0, 34, ...Buffer.from('Exif\0\0MM\0\x2a\0\0\0\x08', 'latin1'),
                            0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);
  const jpeg = Buffer.from(made.jpeg, 'base64');
  const title = Buffer.from(made.png, 'base64'), spiral = Buffer.concat([jpeg.subarray(0, 2), exif, jpeg.subarray(2)]);
  writeFileSync(join(work, 'title.png'), title);
  writeFileSync(join(work, 'spiral.jpg'), spiral);
  await drop(page, [['song.xm', readFileSync(join(work, 'song.xm'))], ['title.png', title], ['spiral.jpg', spiral]]);
  await page.until('retrace.module === "song.xm" && retrace.state === "playing" && retrace.heardSeconds > 1', 40, 'the show of pictures to play');
  const pictured = (await findings(page)).join('; ');
  check(/note: title\.png is the title now/.test(pictured) && /note: spiral\.jpg is the spiral now/.test(pictured) &&
        /the default show's landscape fills in/.test(pictured) && /the default show's closing card fills in/.test(pictured),
        'pictures dropped with a song take the roles in order, the default show filling in and saying so', pictured);
  const tgas = await page.evaluate(`['fistass.tga', 'e.tga'].map((n) => btoa(String.fromCharCode(...wasm.FS.readFile('/own/' + n))))`);
  const theirs = ['title.png', 'spiral.jpg'].map((n) => {
    execFileSync(make, ['picture', join(work, n), join(work, n + '.tga')]);
    return readFileSync(join(work, n + '.tga'));
  });
  // The colours each pixel shows: the decoders (the browser's and libvips's) round a level
  // differently here and there, and the quantiser's palette follows; a picture fitted,
  // turned or put on black otherwise would be off by whole levels on average.
  const shown = (tga, i) => { const k = 18 + 3 * tga[786 + i]; return [tga[k + 2], tga[k + 1], tga[k]]; };
  const apart = tgas.map((t, n) => {
    const ours = Buffer.from(t, 'base64');
    let sum = 0;
    for (let i = 0; i < 64000; ++i) { const a = shown(ours, i), b = shown(theirs[n], i); for (let c = 0; c < 3; ++c) sum += Math.abs(a[c] - b[c]); }
    return ours.length === 64786 ? sum / 192000 : Infinity;
  });
  check(apart.every((d) => d < 0.05), "the page's pictures are retrace-make picture's, a transparent PNG and a turned JPEG, within a twentieth of a level",
        `mean difference ${apart.map((d) => d.toFixed(3)).join(' and ')} of 255`);
  // Cropped (?fit=crop), as retrace-make picture --fit crop: the turned JPEG fills the screen.
  const cropped = Buffer.from(await page.evaluate(`(async () => {
    const bytes = Uint8Array.from(atob(${JSON.stringify(spiral.toString('base64'))}), (c) => c.charCodeAt(0));
    return btoa(String.fromCharCode(...(await (await own()).convert('spiral.jpg', bytes, true)).picture));
  })()`), 'base64');
  execFileSync(make, ['picture', join(work, 'spiral.jpg'), join(work, 'cropped.tga'), '--fit', 'crop']);
  const theirCrop = readFileSync(join(work, 'cropped.tga'));
  let cropApart = 0, blackEdge = 0;
  for (let i = 0; i < 64000; ++i) { const a = shown(cropped, i), b = shown(theirCrop, i); for (let c = 0; c < 3; ++c) cropApart += Math.abs(a[c] - b[c]); }
  for (let y = 0; y < 200; ++y) if (shown(cropped, 320 * y).every((v) => v === 0)) ++blackEdge;  // the side a letterboxed upright photo leaves black
  check(cropped.length === 64786 && cropApart / 192000 < 0.05 && blackEdge < 20, "a cropped picture is retrace-make picture --fit crop's, filling the screen",
        `mean difference ${(cropApart / 192000).toFixed(3)} of 255; ${blackEdge} of 200 black at the left edge`);
  await page.key('Escape', 'Escape', 27);
  await page.until('retrace.state === "ended"', 10, 'the show of pictures to end on Esc');

  // ?show=: the shows on a site. A module with a picture beside it (the title: the default
  // show's closing card), a show's folder (the default show's own files, the song sped up),
  // and a zip of a song and a picture in a folder of its own.
  const site = join(work, 'site');
  mkdirSync(join(site, 'it'), { recursive: true });
  mkdirSync(join(site, 'folder'), { recursive: true });
  copyFileSync(join(work, 'song.it'), join(site, 'it', 'song.it'));
  copyFileSync(join(native, 'show', 'eludomi.tga'), join(site, 'it', 'fistass.tga'));
  for (const name of ['happo.s3m', 'fistass.tga', 'e.tga', 'löytö.tga', 'eludomi.tga']) copyFileSync(join(native, 'show', name), join(site, 'folder', name));
  const song = readFileSync(join(site, 'folder', 'happo.s3m'));
  song[50] = Math.min(255, song[50] + 40);  // the initial tempo
  writeFileSync(join(site, 'folder', 'happo.s3m'), song);
  mkdirSync(join(work, 'zipped', 'mine'), { recursive: true });
  copyFileSync(join(work, 'song.xm'), join(work, 'zipped', 'mine', 'song.xm'));
  copyFileSync(join(work, 'title.png'), join(work, 'zipped', 'mine', 'title.png'));
  execFileSync('python3', ['-c', `import zipfile, sys
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in sys.argv[2:]: z.write(name, 'mine/' + name.split('/')[-1])`, join(site, 'show.zip'),
  join(work, 'zipped', 'mine', 'song.xm'), join(work, 'zipped', 'mine', 'title.png')]);
  // What the recorder plays for each: the same files as a folder of its own.
  mkdirSync(join(work, 'zipshow'));
  copyFileSync(join(work, 'song.xm'), join(work, 'zipshow', 'song.xm'));

  const cases = [
    ['a module with a picture beside it', `${url}site/it/song.it`, join(site, 'it', 'song.it'), /fistass\.tga is the title now/],
    ['a show\'s folder', `${url}site/folder/`, join(site, 'folder'), /happo\.s3m is the module now/],
    ['a zip from another site that allows it', `${cors.url}show.zip`, null, /song\.xm is the module now.*title\.png is the title now/],
  ];
  for (const [what, address, show, said] of cases) {
    await page.navigate(`${url}index.html?show=${encodeURIComponent(address)}&t=20`);
    await page.until('window.retrace && (retrace.state === "ready" || retrace.state === "failed")', 30, `${what}: the page to be ready`);
    const before = (await findings(page)).join('; ');
    await page.evaluate(kWatchRuns);
    await page.click('#start');
    const run = await playedRun(page, `${what}: to play`, 2);
    check(said.test(before), `?show= ${what}: its files are taken for Start`, before);
    check(run.seen.length > 0 && run.seen[0][1] >= Math.floor(20 * kFrameHz) && run.seen[0][1] < 21 * kFrameHz, `?show= ${what}: ?t=20 starts it at 20 s`,
          `first frame ${run.seen.length ? run.seen[0][1] : 'none'}`);
    if (show) {
      const same = sameFrames(run.seen, recordedFrames(recorder, show));
      check(same.ok, `?show= ${what}: every frame drawn is the recorder's frame of its number`, same.detail);
    }
  }
  // The zip's: its song with the page's own fitting of its picture, as the recorder plays them.
  const zipRun = await page.evaluate('seen.filter(([run]) => run === retrace.runs)');
  writeFileSync(join(work, 'zipshow', 'fistass.tga'), Buffer.from(await page.evaluate(`btoa(String.fromCharCode(...wasm.FS.readFile('/own/fistass.tga')))`), 'base64'));
  const zipSame = sameFrames(zipRun, recordedFrames(recorder, join(work, 'zipshow', 'song.xm')));
  check(zipSame.ok, "?show= a zip: every frame drawn is the recorder's frame of its number", zipSame.detail);

  // A folder dropped (as a person drags one from their files): its files are the show.
  const at = await page.pointIn('#screen');
  await page.evaluate('window.seen = []');
  const folder = { items: [], files: [join(site, 'it')], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await page.send('Input.dispatchDragEvent', { type, x: at.x, y: at.y, data: folder });
  await page.until('retrace.module === "song.it"', 30, 'the dropped folder to be taken');
  const folderRun = await playedRun(page, 'the dropped folder to play', 2);
  const folderSame = sameFrames(folderRun.seen, recordedFrames(recorder, join(site, 'it', 'song.it')));
  check(folderSame.ok && folderRun.said.some((l) => /fistass\.tga is the title now/.test(l)),
        "a dropped folder is the show: every frame drawn is the recorder's of the same folder", folderSame.detail);

  // Why not, in the page: no such file, a site that does not allow it, a zip with nothing in it.
  writeFileSync(join(site, 'empty.zip'), Buffer.from([0x50, 0x4b, 5, 6, ...new Array(18).fill(0)]));
  const failing = [
    ['nothing there', `${url}site/none.it`, /404/],
    ['a site that does not allow it', `${closed.url}it/song.it`, /CORS/],
    ['a folder with no show', `${url}site/`, /no show there/],
    ['an address that is none', 'http://[nonsense', /not an address/],
  ];
  for (const [what, address, why] of failing) {
    await page.navigate(`${url}index.html?show=${encodeURIComponent(address)}`);
    await page.until('window.retrace && retrace.state === "ready"', 30, `${what}: the page to be ready`);
    const said = await page.evaluate(`({ cover: document.getElementById('status').textContent, findings: [...document.querySelectorAll('#findings li.problem')].map((li) => li.textContent) })`);
    check(why.test(said.cover) && /cannot play/.test(said.cover) && said.findings.some((f) => why.test(f)), `?show= ${what}: the page says why`, said.cover);
  }
  if (page.logs.length) console.log('page log:\n' + page.logs.filter((l) => !/Failed to load resource/.test(l)).join('\n'));
} finally {
  await browser.close();
  for (const s of [server, cors.server, closed.server]) s.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `own_show_test: ${failures} checks failed` : 'own_show_test: every check passed');
process.exit(failures ? 1 : 0);
