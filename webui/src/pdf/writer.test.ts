import { describe, expect, it } from 'vitest';
import { buildImagePdf, bytesToBase64, pdfTextString } from './writer';

const fakeJpeg = (n: number) => new Uint8Array([0xff, 0xd8, ...new Array(n).fill(7), 0xff, 0xd9]);

describe('image PDF', () => {
  const pdf = buildImagePdf(
    [
      { jpeg: fakeJpeg(50), pixelWidth: 1240, pixelHeight: 1754 },
      { jpeg: fakeJpeg(10), pixelWidth: 1240, pixelHeight: 1754 },
    ],
    { title: '日报 2026-12-15' },
  );
  const text = new TextDecoder('latin1').decode(pdf);

  it('has a header, a page tree of every page and an end marker', () => {
    expect(text.startsWith('%PDF-1.4\n')).toBe(true);
    expect(text.trimEnd().endsWith('%%EOF')).toBe(true);
    expect(text).toContain('/Type /Pages /Kids [4 0 R 7 0 R] /Count 2');
    expect(text.match(/\/Subtype \/Image \/Width 1240 \/Height 1754/g)).toHaveLength(2);
  });

  it('has a cross-reference table whose offsets point at each object', () => {
    const xrefAt = Number(/startxref\n(\d+)\n%%EOF/.exec(text)![1]);
    expect(text.slice(xrefAt, xrefAt + 4)).toBe('xref');
    const table = text.slice(xrefAt).split('\n');
    const count = Number(table[1].split(' ')[1]);
    expect(count).toBe(10);
    expect(text).toContain(`/Size ${count} /Root 1 0 R`);
    for (let id = 1; id < count; id++) {
      const offset = Number(table[2 + id].slice(0, 10));
      expect(text.slice(offset, offset + `${id} 0 obj`.length)).toBe(`${id} 0 obj`);
    }
  });

  it('embeds each image with its exact length', () => {
    const m = /\/Length (\d+) >>\nstream\n/.exec(text.slice(text.indexOf('/DCTDecode')))!;
    expect(Number(m[1])).toBe(54);
    const start = text.indexOf('stream\n', text.indexOf('/DCTDecode')) + 7;
    expect(pdf[start]).toBe(0xff);
    expect(pdf[start + 53]).toBe(0xd9);
    expect(text.slice(start + 54, start + 64)).toBe('\nendstream');
  });

  it('writes the title as UTF-16 so Chinese survives', () => {
    expect(pdfTextString('日A')).toBe('<FEFF65E50041>');
    expect(text).toContain(`/Title ${pdfTextString('日报 2026-12-15')}`);
  });

  it('refuses an empty document', () => {
    expect(() => buildImagePdf([])).toThrow();
  });

  it('base64 round-trips bytes, also past one chunk', () => {
    const bytes = new Uint8Array(70000).map((_, i) => (i * 31) % 256);
    const back = Uint8Array.from(atob(bytesToBase64(bytes)), (c) => c.charCodeAt(0));
    expect(back).toEqual(bytes);
  });
});
