// The PNG forms of two tray images, made from their raw RGBA page files:
// tray-default.png (36 x 36 colour) and tray-paused.png (18 x 18 grey with alpha).
//   node scripts/make-tray-pngs.mjs [public folder]
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { encodePng } from './png.mjs';

const dir = process.argv[2] ?? 'public';
const rgba = (name) => readFileSync(path.join(dir, `${name}.rgba`));

writeFileSync(path.join(dir, 'tray-default.png'), encodePng(36, 36, rgba('tray-default')));

const paused = rgba('tray-paused');
const grey = Buffer.alloc(18 * 18 * 2);
for (let i = 0; i < 18 * 18; i++) {
  grey[i * 2] = Math.round((paused[i * 4] + paused[i * 4 + 1] + paused[i * 4 + 2]) / 3);
  grey[i * 2 + 1] = paused[i * 4 + 3];
}
writeFileSync(path.join(dir, 'tray-paused.png'), encodePng(18, 18, grey, 2));
