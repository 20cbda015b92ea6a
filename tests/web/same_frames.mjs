// The whole default show under node against natively: every displayed frame (its screen and
// DAC) the same, through the smear's sines and cosines of another maths library and the
// 128-bit vector rows. Exits 77 (skipped) without the native program.
//
//   node same_frames.mjs NATIVE_WHOLE_SHOW WEB_WHOLE_SHOW_JS SHOW_DIR
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';

const [native, web, show] = process.argv.slice(2);
if (!existsSync(native)) {
  console.log(`same_frames: no native program at ${native} (the release build makes it); skipped`);
  process.exit(77);
}
const there = execFileSync(native, [show, '--hash'], { encoding: 'utf8' }).trim();
const here = execFileSync(process.execPath, ['--no-experimental-fetch', web, show, '--hash'], { encoding: 'utf8' }).trim();
console.log(`native: ${there}\nnode:   ${here}`);
process.exit(there === here && /^\d+ frames/.test(here) ? 0 : 1);
