// Encodes a raw RGBA picture with mozjpeg's default settings, through the npm package
// @jsquash/jpeg (installed by bench/summary), at each quality given: <prefix><quality>.jpg.
//   node mozjpeg-encode.mjs <install folder> <rgba file> <width> <height> <prefix> <quality>...
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [installed, rgba, width, height, prefix, ...qualities] = process.argv.slice(2);
const root = join(installed, 'node_modules', '@jsquash', 'jpeg');
const { default: encode, init } = await import(join(root, 'encode.js'));
await init(new WebAssembly.Module(readFileSync(join(root, 'codec', 'enc', 'mozjpeg_enc.wasm'))));
const picture = {
  data: new Uint8ClampedArray(readFileSync(rgba)),
  width: Number(width),
  height: Number(height),
};
for (const quality of qualities) {
  const file = await encode(picture, { quality: Number(quality) });
  writeFileSync(`${prefix}${quality}.jpg`, Buffer.from(file));
}
