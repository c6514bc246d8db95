import { describe, expect, it } from 'vitest';
import { favicon } from '../../scripts/favicon.js';

describe('favicon', () => {
  const ico = favicon();

  it('is one 32×32 image at 32 bits per pixel', () => {
    expect(ico.readUInt16LE(2)).toBe(1); // icon
    expect(ico.readUInt16LE(4)).toBe(1); // one image
    expect([ico[6], ico[7]]).toEqual([32, 32]);
    expect(ico.readUInt16LE(12)).toBe(32);
    const offset = ico.readUInt32LE(18);
    expect(ico.readUInt32LE(offset + 4)).toBe(32); // width
    expect(ico.readUInt32LE(offset + 8)).toBe(64); // height of image and mask
    expect(ico.readUInt16LE(offset + 14)).toBe(32);
  });

  it('holds exactly the header, the pixels and the mask', () => {
    expect(ico.length).toBe(6 + 16 + 40 + 32 * 32 * 4 + 32 * 4);
    expect(ico.readUInt32LE(14)).toBe(ico.length - 22);
  });
});
