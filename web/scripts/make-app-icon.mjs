// Draws the application icon shown in the sidebar: a violet rounded square
// with two concentric white rings and a white centre dot, 256 x 256 PNG.
//   node scripts/make-app-icon.mjs src/assets/app-icon.png
import { writeFileSync } from 'node:fs';

import { encodePng } from './png.mjs';

const SIZE = 256;
const SAMPLES = 4; // per axis, for smooth edges

function coverage(x, y) {
  // Rounded square with corner radius 56.
  const r = 56;
  const cx = Math.min(Math.max(x, r), SIZE - r);
  const cy = Math.min(Math.max(y, r), SIZE - r);
  const inSquare = (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
  if (!inSquare) return null;
  const d = Math.hypot(x - SIZE / 2, y - SIZE / 2);
  const white = (d >= 78 && d <= 92) || (d >= 44 && d <= 58) || d <= 18;
  return white ? 'white' : 'violet';
}

const violet = [124, 108, 245];
const rows = [];
for (let y = 0; y < SIZE; y++) {
  const row = Buffer.alloc(1 + SIZE * 4);
  for (let x = 0; x < SIZE; x++) {
    let a = 0, rr = 0, gg = 0, bb = 0;
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const c = coverage(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
        if (!c) continue;
        const rgb = c === 'white' ? [255, 255, 255] : violet;
        a += 1; rr += rgb[0]; gg += rgb[1]; bb += rgb[2];
      }
    }
    const o = 1 + x * 4;
    if (a) {
      row[o] = Math.round(rr / a); row[o + 1] = Math.round(gg / a); row[o + 2] = Math.round(bb / a);
      row[o + 3] = Math.round((255 * a) / (SAMPLES * SAMPLES));
    }
  }
  rows.push(row);
}

const pixels = Buffer.concat(rows.map((row) => row.subarray(1)));
writeFileSync(process.argv[2] ?? 'app-icon.png', encodePng(SIZE, SIZE, pixels));
