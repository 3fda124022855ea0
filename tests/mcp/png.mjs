// A PNG decoder small enough to check a screenshot by hand: chunk CRCs, the header, and
// every row of the inflated image data with a valid filter byte.
import { inflateSync, crc32 } from 'node:zlib';

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// Returns {width, height, colorType, bitDepth, rows} or throws when the bytes are no PNG.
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
  return { ...header, rows: header.height };
}
