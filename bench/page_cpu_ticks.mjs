// The processor time of a process and everything below it, for the page's benchmarks.
import { readdirSync, readFileSync } from 'node:fs';

// utime + stime of pid and every process below it, in ticks.
export function treeTicks(root) {
  const parent = new Map(), ticks = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(f[1]));
      ticks.set(Number(name), Number(f[11]) + Number(f[12]));
    } catch { /* gone meanwhile */ }
  }
  let sum = 0;
  for (const [pid, t] of ticks) {
    for (let p = pid; p; p = parent.get(p)) if (p === root) { sum += t; break; }
  }
  return sum;
}
