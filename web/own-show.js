// A person's own show, beyond the files the show reads as they are: loaded by the page only
// when a file needs it. Modules of other formats and pictures as people have them go
// through the converter (retrace-convert.wasm: the native programs' import and picture
// fitting); a folder dropped is walked; ?show=URL fetches a module, a show's folder or a zip.
'use strict';

(() => {
  const kShowNames = ['happo.s3m', 'fistass.tga', 'e.tga', 'löytö.tga', 'eludomi.tga'];
  const kMaxFiles = 64, kMaxBytes = 64 << 20;  // a show is five files of a few MB at most

  // The converter, made once: from the page's folder, or from inside a single-file page.
  let converter = null;
  const embedded = (name) => (window.retraceEmbedded || {})[name];
  function theConverter() {
    converter ??= (async () => {
      if (typeof RetraceConvert === 'undefined') await window.retraceLoad('retrace-convert.js');
      const wasm = embedded('retrace-convert.wasm');
      return RetraceConvert(wasm ? { wasmBinary: Uint8Array.from(atob(wasm), (c) => c.charCodeAt(0)) } : {});
    })();
    converter.catch(() => { converter = null; });  // another try with the next file
    return converter;
  }

  function call(c, fn, bytes, args) {
    const at = c._malloc(Math.max(1, bytes.length));
    try {
      c.HEAPU8.set(bytes, at);
      const status = c.ccall(fn, 'number', ['number', ...args.map((a) => typeof a)], [at, ...args]);
      const notes = c.UTF8ToString(c._convert_text()).split('\n').filter(Boolean).map((l) => l.split('\t'));
      const out = status ? null : c.HEAPU8.slice(c._convert_output(), c._convert_output() + c._convert_output_size());
      return { out, notes, status };
    } finally {
      c._free(at);
    }
  }

  // The picture as the browser shows it (upright by its orientation, in sRGB), or null.
  async function decoded(bytes) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([bytes]), { imageOrientation: 'from-image', colorSpaceConversion: 'default' });
    } catch {
      return null;
    }
    // Drawn on black, as retrace-make puts transparent parts on black (and exactly: the
    // canvas holds its colours premultiplied, so its straight ones would be rounded twice).
    const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d', { alpha: false, willReadFrequently: true });
    g.fillStyle = '#000';
    g.fillRect(0, 0, bitmap.width, bitmap.height);
    g.drawImage(bitmap, 0, 0);
    bitmap.close();
    return g.getImageData(0, 0, g.canvas.width, g.canvas.height, { colorSpace: 'srgb' });
  }

  // A file the show cannot read as it is: a picture the browser decodes, fitted as
  // retrace-make picture fits it, or a module libxmp reads, converted. { picture } or
  // { module } with the converter's notes, or { problem }.
  async function convert(name, bytes, crop) {
    const image = await decoded(bytes);
    const c = await theConverter();
    if (image) {
      const rgba = new Uint8Array(image.data.buffer, image.data.byteOffset, image.data.byteLength);
      const { out, notes } = call(c, 'convert_picture', rgba, [image.width, image.height, crop ? 1 : 0, name]);
      return out ? { picture: out, notes: [['note', `${name}: fitted to the screen (${crop ? 'cropped' : 'whole'}) and made 256 colours, as retrace-make picture makes it`]] }
                 : { problem: notes };
    }
    const { out, notes, status } = call(c, 'convert_module', bytes, [bytes.length, name]);
    if (out) return { module: out, notes };
    if (status === 2) return { problem: notes };  // a module of a format libxmp knows, damaged
    return { problem: [['problem', `${name}: neither a module libxmp reads nor a picture this browser reads; not taken`]] };
  }

  // Every file in what was dropped (its FileSystemEntry objects), folders walked (a show's
  // folder is its files beside each other): File objects, and whether a folder was among them.
  async function dropped(entries) {
    const files = [];
    let folder = false;
    const walk = async (entry, depth) => {
      if (files.length >= kMaxFiles) return;
      if (entry.isFile) {
        if (!entry.name.startsWith('.')) files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
        return;
      }
      folder = true;
      if (depth > 2) return;
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length) break;
        for (const e of batch) await walk(e, depth + 1);
      }
    };
    for (const e of entries) await walk(e, 0);
    return { files, folder };
  }

  // The files of a zip: stored or deflated (the browser inflates), each by its name in the
  // archive without its folders; the archive's own paths name nothing here.
  async function unzip(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let end = -1;
    for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 22 - 65535); --i) {
      if (view.getUint32(i, true) === 0x06054b50) { end = i; break; }
    }
    if (end < 0) throw new Error('a zip without its directory (cut short?)');
    const count = view.getUint16(end + 10, true);
    let at = view.getUint32(end + 16, true), total = 0;
    const files = [];
    for (let n = 0; n < count && files.length < kMaxFiles; ++n) {
      if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) throw new Error('a damaged zip directory');
      const method = view.getUint16(at + 10, true), packed = view.getUint32(at + 20, true), size = view.getUint32(at + 24, true);
      const nameLength = view.getUint16(at + 28, true), extra = view.getUint16(at + 30, true), comment = view.getUint16(at + 32, true);
      const local = view.getUint32(at + 42, true);
      const path = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
      at += 46 + nameLength + extra + comment;
      const name = path.split('/').pop();
      if (!name || name.startsWith('.') || path.startsWith('__MACOSX/')) continue;
      if ((total += size) > kMaxBytes) throw new Error(`more than ${kMaxBytes >> 20} MB unpacked`);
      if (local + 30 > bytes.length || view.getUint32(local, true) !== 0x04034b50) throw new Error(`${path}: a damaged zip entry`);
      const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
      const data = bytes.subarray(start, start + packed);
      if (data.length !== packed) throw new Error(`${path}: cut short`);
      let out;
      if (method === 0) out = data.slice();
      else if (method === 8) out = await inflated(data, size, path);
      else throw new Error(`${path}: packed in a way the page does not unpack (method ${method})`);
      if (out.length !== size) throw new Error(`${path}: does not unpack to its size`);
      files.push(new File([out], name));
    }
    return files;
  }

  // Deflated data, unpacked no further than the size its entry gives (a zip that says little
  // and unpacks to much is refused before it fills the memory).
  async function inflated(data, size, path) {
    const reader = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
    const out = new Uint8Array(size);
    let at = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (at + value.length > size) {
        reader.cancel();
        throw new Error(`${path}: unpacks to more than its size`);
      }
      out.set(value, at);
      at += value.length;
    }
    return at === size ? out : out.subarray(0, at);
  }

  async function fetched(url, optional) {
    let response;
    try {
      response = await fetch(url);
    } catch {
      throw new Error(`${url} could not be fetched (no network, or a site that does not let other sites read it: CORS)`);
    }
    if (!response.ok) {
      if (optional && (response.status === 404 || response.status === 410)) return null;
      throw new Error(`${url}: ${response.status} ${response.statusText}`.trim());
    }
    const tooLarge = () => new Error(`${url}: more than ${kMaxBytes >> 20} MB, larger than any show`);
    if (Number(response.headers.get('content-length')) > kMaxBytes) throw tooLarge();
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length > kMaxBytes) throw tooLarge();
    return { bytes, type: response.headers.get('content-type') || '' };
  }

  // ?show=URL: a zip's files; a show's folder (an address ending in /, or a page listing
  // it), its files by the show's names; or a module, with the pictures beside it. The
  // files found, as File objects; an Error saying why when there is no show there.
  async function fromAddress(address) {
    let url;
    try {
      url = new URL(address, location.href);
    } catch {
      throw new Error(`${address} is not an address`);
    }
    if (!/^(https?|file|data|blob):$/.test(url.protocol)) throw new Error(`${address}: not an address the page fetches`);
    const beside = async (folder, names) => (await Promise.all(names.map(async (name) => {
      const got = await fetched(new URL(encodeURIComponent(name), folder).href, true);
      return got && new File([got.bytes], name);
    }))).filter(Boolean);
    const folderUrl = url.href.endsWith('/') ? url : null;
    const got = folderUrl ? null : await fetched(url.href, false);
    if (got && got.bytes.length >= 4 && got.bytes[0] === 0x50 && got.bytes[1] === 0x4b && got.bytes[2] === 3 && got.bytes[3] === 4) {
      const files = await unzip(got.bytes);
      if (!files.length) throw new Error(`${url.href}: a zip with no files`);
      return files;
    }
    if (folderUrl || /^text\/html/.test(got.type)) {
      const folder = folderUrl || new URL(url.href + '/');
      const files = await beside(folder, kShowNames);
      if (!files.length) throw new Error(`${folder.href}: no show there (none of ${kShowNames.join(', ')})`);
      return files;
    }
    const name = decodeURIComponent(url.pathname.split('/').pop() || 'module');
    return [new File([got.bytes], name), ...await beside(url, kShowNames.slice(1))];
  }

  // ?show=URL taken for Start by `take` (the page's takeFiles), `say` showing a problem: why
  // it cannot be, or null.
  async function showFrom(address, take, say) {
    try {
      const notes = await take(await fromAddress(address), true, false);
      if (!notes.some((n) => n.role !== undefined)) return 'none of its files is one the show can take.';
      window.retrace.show = address;
      return null;
    } catch (e) {
      const why = String(e.message || e);
      say([['problem', why]]);
      return why.endsWith('.') ? why : why + '.';
    }
  }

  window.retraceOwn = { convert, dropped, fromAddress, showFrom };
})();
