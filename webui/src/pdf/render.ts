// Draws a report onto A4 canvas pages with the system's own CJK fonts and packs them into a PDF.
import { type Block, type BlockKind, type Line, type Run, htmlToBlocks, paginate, wrapRuns } from './layout';
import { type PdfImagePage, buildImagePdf } from './writer';

export interface ReportDocument {
  title: string;
  meta: string[];
  html: string;
}

// A4 at 150 dots per inch: sharp enough to read and print, small enough to pass through the bridge.
const PAGE_W = 1240;
const PAGE_H = 1754;
const MARGIN_X = 110;
const MARGIN_TOP = 90;
const MARGIN_BOTTOM = 130;
const CONTENT_W = PAGE_W - MARGIN_X * 2;
const LIST_INDENT = 40;

const SANS =
  '"PingFang SC","Hiragino Sans GB","Microsoft YaHei","Noto Sans CJK SC","Noto Sans SC","Source Han Sans SC","WenQuanYi Micro Hei",sans-serif';
const MONO = `"SFMono-Regular",Consolas,"DejaVu Sans Mono",monospace,${SANS}`;

const SIZES: Record<BlockKind, number> = { h1: 40, h2: 34, h3: 29, h4: 26, h5: 24, p: 23, li: 23, pre: 20 };
const SPACE_BEFORE: Record<BlockKind, number> = { h1: 30, h2: 34, h3: 26, h4: 20, h5: 16, p: 10, li: 6, pre: 12 };

function fontFor(kind: BlockKind, run: Run): string {
  const size = SIZES[kind];
  const heading = kind.startsWith('h');
  const weight = heading || run.bold ? 700 : 400;
  return run.code ? `${weight} ${Math.round(size * 0.92)}px ${MONO}` : `${weight} ${size}px ${SANS}`;
}

interface Row {
  kind: BlockKind;
  line: Line;
  first: boolean;
  marker?: string;
  height: number;
  keepWithNext: boolean;
}

function layoutRows(ctx: CanvasRenderingContext2D, blocks: Block[]): Row[] {
  const rows: Row[] = [];
  for (const block of blocks) {
    const indent = block.kind === 'li' ? LIST_INDENT : 0;
    const measure = (text: string, run: Run) => {
      ctx.font = fontFor(block.kind, run);
      return ctx.measureText(text).width;
    };
    const lines = wrapRuns(block.runs, CONTENT_W - indent, measure);
    const lineHeight = Math.round(SIZES[block.kind] * (block.kind.startsWith('h') ? 1.45 : 1.75));
    lines.forEach((line, i) => {
      rows.push({
        kind: block.kind,
        line,
        first: i === 0,
        marker: i === 0 ? block.marker : undefined,
        height: lineHeight + (i === 0 ? SPACE_BEFORE[block.kind] : 0),
        keepWithNext: block.kind.startsWith('h') && i === lines.length - 1,
      });
    });
  }
  return rows;
}

function drawRow(ctx: CanvasRenderingContext2D, row: Row, top: number): void {
  const size = SIZES[row.kind];
  const baseline = top + row.height - Math.round(size * 0.5);
  const indent = row.kind === 'li' ? LIST_INDENT : 0;
  const heading = row.kind.startsWith('h');
  if (row.marker) {
    ctx.font = fontFor(row.kind, {} as Run);
    ctx.fillStyle = '#4f46e5';
    ctx.fillText(row.marker, MARGIN_X + 8, baseline);
  }
  for (const seg of row.line.segments) {
    const x = MARGIN_X + indent + seg.x;
    if (seg.code) {
      ctx.fillStyle = '#f1f3f8';
      ctx.fillRect(x - 2, baseline - size * 0.95, seg.width + 4, size * 1.3);
    }
    ctx.font = fontFor(row.kind, seg);
    ctx.fillStyle = heading ? '#111827' : seg.code ? '#be185d' : '#1f2937';
    ctx.fillText(seg.text, x, baseline);
  }
  if (row.kind === 'h2' && row.first) {
    ctx.fillStyle = '#4f46e5';
    ctx.fillRect(MARGIN_X - 22, baseline - size * 0.85, 6, size * 0.95);
  }
}

function dataUrlToBytes(url: string): Uint8Array {
  const b64 = url.slice(url.indexOf(',') + 1);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** The report as PDF bytes: one JPEG image per A4 page with header, text and page numbers. */
export async function renderReportPdf(doc: ReportDocument): Promise<Uint8Array> {
  if (document.fonts?.ready) await document.fonts.ready;
  const canvas = document.createElement('canvas');
  canvas.width = PAGE_W;
  canvas.height = PAGE_H;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('无法创建绘图区域');
  ctx.textBaseline = 'alphabetic';

  const headerBlocks: Block[] = [{ kind: 'h1', runs: [{ text: doc.title }] }];
  const headerRows = layoutRows(ctx, headerBlocks);
  const metaHeight = doc.meta.length ? 44 : 0;
  const headerHeight = headerRows.reduce((s, r) => s + r.height, 0) + metaHeight + 40;

  const rows = layoutRows(ctx, htmlToBlocks(doc.html));
  const bodyHeight = PAGE_H - MARGIN_TOP - MARGIN_BOTTOM;
  // The first page carries the header, so it has less room: model that as a leading spacer.
  const heights = [headerHeight, ...rows.map((r) => r.height)];
  const keep = [true, ...rows.map((r) => r.keepWithNext)];
  const pages = paginate(heights, bodyHeight, keep);

  const images: PdfImagePage[] = [];
  pages.forEach((items, pageIndex) => {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, PAGE_W, PAGE_H);
    let y = MARGIN_TOP;
    for (const index of items) {
      if (index === 0) {
        for (const r of headerRows) {
          drawRow(ctx, r, y);
          y += r.height;
        }
        if (doc.meta.length) {
          ctx.font = `400 21px ${SANS}`;
          ctx.fillStyle = '#6b7280';
          ctx.fillText(doc.meta.join('　·　'), MARGIN_X, y + 32);
          y += metaHeight;
        }
        ctx.fillStyle = '#e5e7eb';
        ctx.fillRect(MARGIN_X, y + 16, CONTENT_W, 2);
        y += 40;
        continue;
      }
      const row = rows[index - 1];
      drawRow(ctx, row, y);
      y += row.height;
    }
    ctx.font = `400 18px ${SANS}`;
    ctx.fillStyle = '#9ca3af';
    ctx.fillText('NorvaneAI日报助手', MARGIN_X, PAGE_H - 60);
    const label = `第 ${pageIndex + 1} / ${pages.length} 页`;
    ctx.fillText(label, PAGE_W - MARGIN_X - ctx.measureText(label).width, PAGE_H - 60);
    images.push({ jpeg: dataUrlToBytes(canvas.toDataURL('image/jpeg', 0.9)), pixelWidth: PAGE_W, pixelHeight: PAGE_H });
  });
  return buildImagePdf(images, { title: doc.title });
}
