// Draws the site icon, a small board of three columns, as a 32×32 ICO with one
// 32-bit image (BGRA rows bottom-up, then the all-opaque AND mask).
const SIZE = 32;
const HEADER_BYTES = 6 + 16; // ICONDIR + one ICONDIRENTRY
const INFO_BYTES = 40; // BITMAPINFOHEADER
const PIXEL_BYTES = SIZE * SIZE * 4;
const MASK_BYTES = SIZE * 4; // one bit per pixel, rows padded to 4 bytes

const BACKGROUND = [0x1e, 0x88, 0xe5, 0xff]; // RGBA
const CARD = [0xff, 0xff, 0xff, 0xff];
const TRANSPARENT = [0, 0, 0, 0];

// The colour of pixel (x, y), y counted from the top.
function pixel(x, y) {
  const corner = 5;
  const dx = Math.max(corner - x, x - (SIZE - 1 - corner), 0);
  const dy = Math.max(corner - y, y - (SIZE - 1 - corner), 0);
  if (dx * dx + dy * dy > corner * corner) return TRANSPARENT;
  const columns = [
    { left: 5, rows: [5, 12] },
    { left: 13, rows: [5, 12, 19] },
    { left: 21, rows: [5] },
  ];
  for (const { left, rows } of columns) {
    if (x < left || x >= left + 6) continue;
    if (rows.some((top) => y >= top && y < top + 5)) return CARD;
  }
  return BACKGROUND;
}

export function favicon() {
  const ico = Buffer.alloc(HEADER_BYTES + INFO_BYTES + PIXEL_BYTES + MASK_BYTES);
  let at = 0;
  const u8 = (v) => (at = ico.writeUInt8(v, at));
  const u16 = (v) => (at = ico.writeUInt16LE(v, at));
  const u32 = (v) => (at = ico.writeUInt32LE(v, at));

  u16(0); // reserved
  u16(1); // type: icon
  u16(1); // one image
  u8(SIZE);
  u8(SIZE);
  u8(0); // no palette
  u8(0); // reserved
  u16(1); // colour planes
  u16(32); // bits per pixel
  u32(INFO_BYTES + PIXEL_BYTES + MASK_BYTES);
  u32(HEADER_BYTES);

  u32(INFO_BYTES);
  u32(SIZE);
  u32(SIZE * 2); // colour image and mask stacked
  u16(1);
  u16(32);
  u32(0); // uncompressed
  u32(PIXEL_BYTES + MASK_BYTES);
  u32(0);
  u32(0);
  u32(0);
  u32(0);

  for (let y = SIZE - 1; y >= 0; y--) {
    for (let x = 0; x < SIZE; x++) {
      const [r, g, b, a] = pixel(x, y);
      u8(b);
      u8(g);
      u8(r);
      u8(a);
    }
  }
  // The mask stays zero: transparency comes from the alpha channel.
  return ico;
}
