// A PNG decoder small enough to check a screenshot by hand: chunk CRCs, the header, and
// every row of the inflated image data with a valid filter byte; 8-bit images are unfiltered
// too, so that a test can look at their pixels.
import { inflateSync, crc32 } from 'node:zlib';

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// Returns {width, height, colorType, bitDepth, rows, pixel} or throws when the bytes are no
// PNG. pixel(x, y) gives [r, g, b] of an 8-bit image (grey repeated), and throws for others.
export function decodePng(bytes) {
  if (!bytes.subarray(0, 8).equals(SIGNATURE)) throw new Error('no PNG signature');
  let at = 8;
  let header = null;
  const data = [];
  let ended = false;
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    const crc = bytes.readUInt32BE(at + 8 + length);
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== crc) {
      throw new Error(`bad CRC in ${type}`);
    }
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        bitDepth: body[8],
        colorType: body[9],
      };
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      ended = true;
      break;
    }
    at += 12 + length;
  }
  if (!header || !ended || data.length === 0) throw new Error('incomplete PNG');
  const channels = CHANNELS[header.colorType];
  if (!channels) throw new Error(`colour type ${header.colorType}`);
  const stride = Math.ceil((header.width * channels * header.bitDepth) / 8);
  const raw = inflateSync(Buffer.concat(data));
  if (raw.length !== header.height * (stride + 1)) {
    throw new Error(`image data of ${raw.length} bytes for ${header.width}x${header.height}`);
  }
  for (let y = 0; y < header.height; ++y) {
    if (raw[y * (stride + 1)] > 4) throw new Error(`row ${y} has filter ${raw[y * (stride + 1)]}`);
  }
  let image = null;
  const pixel = (x, y) => {
    if (header.bitDepth !== 8) throw new Error(`pixels of bit depth ${header.bitDepth}`);
    if (header.colorType === 3) throw new Error('pixels of a palette image');
    if (!(x >= 0 && y >= 0 && x < header.width && y < header.height)) {
      throw new Error(`pixel ${x},${y} outside ${header.width}x${header.height}`);
    }
    image ??= unfilter(raw, header.height, stride, channels);
    const at = y * stride + x * channels;
    return channels >= 3 ? [image[at], image[at + 1], image[at + 2]]
                         : [image[at], image[at], image[at]];
  };
  return { ...header, rows: header.height, pixel };
}

// The filtered rows (each led by its filter byte) as plain samples, for 8-bit images.
function unfilter(raw, height, stride, bpp) {
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const at = y * stride;
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? out[at + i - bpp] : 0;
      const b = y > 0 ? out[at - stride + i] : 0;
      const c = y > 0 && i >= bpp ? out[at - stride + i - bpp] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[at + i] = (row[i] + predicted) & 0xff;
    }
  }
  return out;
}
