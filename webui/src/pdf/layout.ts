// Text layout for the report PDF: the report HTML is turned into blocks of styled runs, and each
// block is wrapped into lines with a measuring function (the canvas in the page, a fake in tests).
// Chinese text may break between any two characters; Latin words and numbers stay whole.

export type BlockKind = 'h1' | 'h2' | 'h3' | 'h4' | 'h5' | 'p' | 'li' | 'pre';

export interface Run {
  text: string;
  bold?: boolean;
  code?: boolean;
}

export interface Block {
  kind: BlockKind;
  runs: Run[];
  /** Marker drawn before a list item ("•" or "1."). */
  marker?: string;
}

export interface Segment extends Run {
  x: number;
  width: number;
}

export interface Line {
  segments: Segment[];
  width: number;
}

export type Measure = (text: string, run: Run) => number;

// Runs of the white space that HTML collapses: ASCII only, so that em spaces and the like
// keep their width, as they do on screen.
const HTML_SPACE = /[ \t\n\f\r]+/g;

const HEADINGS: Record<string, BlockKind> = { H1: 'h1', H2: 'h2', H3: 'h3', H4: 'h4', H5: 'h5', H6: 'h5' };

function collectRuns(node: Node, style: { bold: boolean; code: boolean }, out: Run[]): void {
  node.childNodes.forEach((child) => {
    if (child.nodeType === 3) {
      const text = (child.textContent ?? '').replace(HTML_SPACE, ' ');
      if (text) out.push({ text, bold: style.bold || undefined, code: style.code || undefined });
      return;
    }
    if (child.nodeType !== 1) return;
    const el = child as Element;
    if (el.tagName === 'BR') {
      out.push({ text: '\n' });
      return;
    }
    const bold = style.bold || ['STRONG', 'B', 'TH'].includes(el.tagName);
    const code = style.code || el.tagName === 'CODE';
    collectRuns(el, { bold, code }, out);
  });
}

function tidy(runs: Run[]): Run[] {
  // Merge neighbours of the same style and drop blank edges.
  const merged: Run[] = [];
  for (const r of runs) {
    const last = merged[merged.length - 1];
    if (last && !!last.bold === !!r.bold && !!last.code === !!r.code && r.text !== '\n' && last.text !== '\n') {
      last.text += r.text;
    } else {
      merged.push({ ...r });
    }
  }
  if (merged.length) merged[0].text = merged[0].text.replace(/^[ \t\n\f\r]+/, '');
  if (merged.length) merged[merged.length - 1].text = merged[merged.length - 1].text.replace(/[ \t\n\f\r]+$/, '');
  return merged.filter((r) => r.text !== '');
}

/** Blocks of an HTML fragment, in document order. */
export function htmlToBlocks(html: string): Block[] {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  const blocks: Block[] = [];
  const walk = (parent: Element) => {
    parent.childNodes.forEach((node) => {
      if (node.nodeType === 3) {
        const runs = tidy([{ text: (node.textContent ?? '').replace(HTML_SPACE, ' ') }]);
        if (runs.length) blocks.push({ kind: 'p', runs });
        return;
      }
      if (node.nodeType !== 1) return;
      const el = node as Element;
      const tag = el.tagName;
      if (tag === 'UL' || tag === 'OL') {
        let n = 0;
        el.querySelectorAll(':scope > li').forEach((li) => {
          n++;
          const runs: Run[] = [];
          collectRuns(li, { bold: false, code: false }, runs);
          blocks.push({ kind: 'li', runs: tidy(runs), marker: tag === 'OL' ? `${n}.` : '•' });
        });
        return;
      }
      if (tag === 'DIV' || tag === 'SECTION' || tag === 'ARTICLE' || tag === 'BLOCKQUOTE') {
        walk(el);
        return;
      }
      if (tag === 'PRE') {
        blocks.push({ kind: 'pre', runs: [{ text: el.textContent ?? '', code: true }] });
        return;
      }
      if (tag === 'HR') return;
      const runs: Run[] = [];
      collectRuns(el, { bold: false, code: false }, runs);
      const clean = tidy(runs);
      if (clean.length) blocks.push({ kind: HEADINGS[tag] ?? 'p', runs: clean });
    });
  };
  walk(doc.body);
  return blocks;
}

// Characters that must not begin a line; they stay at the end of the previous one.
const NO_LINE_START = new Set('，。、；：！？）」』】》〉”’,.;:!?)]}%');

/** Splits text into units that must not be broken: a Latin word, a space, or one CJK character. */
export function tokenize(text: string): string[] {
  const tokens: string[] = [];
  const re = /[A-Za-z0-9\u00C0-\u024F_\-./@#&+=%'"`~:]+|\s|[\s\S]/gu;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) tokens.push(m[0]);
  return tokens;
}

/** Wraps styled runs into lines no wider than `maxWidth` (a single over-wide unit is split). */
export function wrapRuns(runs: Run[], maxWidth: number, measure: Measure): Line[] {
  const lines: Line[] = [];
  let current: Segment[] = [];
  let x = 0;

  const push = () => {
    // Trailing spaces do not count towards a line's width.
    while (current.length && /^\s+$/.test(current[current.length - 1].text)) current.pop();
    const width = current.length ? current[current.length - 1].x + current[current.length - 1].width : 0;
    lines.push({ segments: mergeSegments(current), width });
    current = [];
    x = 0;
  };

  const place = (text: string, run: Run) => {
    const w = measure(text, run);
    current.push({ text, bold: run.bold, code: run.code, x, width: w });
    x += w;
  };

  for (const run of runs) {
    if (run.text === '\n') {
      push();
      continue;
    }
    for (const token of tokenize(run.text)) {
      const isSpace = /^\s$/.test(token);
      if (isSpace && current.length === 0) continue; // no leading spaces on a line
      const w = measure(token, run);
      if (x + w <= maxWidth || isSpace) {
        place(token, run);
        continue;
      }
      if (NO_LINE_START.has(token) && current.length) {
        place(token, run); // let closing punctuation overhang slightly
        continue;
      }
      if (w > maxWidth) {
        // A unit wider than the line: break it character by character.
        for (const ch of Array.from(token)) {
          const cw = measure(ch, run);
          if (x + cw > maxWidth && current.length) push();
          place(ch, run);
        }
        continue;
      }
      push();
      place(token, run);
    }
  }
  if (current.length || lines.length === 0) push();
  return lines;
}

function mergeSegments(segments: Segment[]): Segment[] {
  const out: Segment[] = [];
  for (const s of segments) {
    const last = out[out.length - 1];
    if (last && !!last.bold === !!s.bold && !!last.code === !!s.code) {
      last.text += s.text;
      last.width = s.x + s.width - last.x;
    } else {
      out.push({ ...s });
    }
  }
  return out;
}

/** Splits a sequence of item heights into pages of at most `pageHeight`; returns item indexes per page. */
export function paginate(heights: number[], pageHeight: number, keepWithNext: boolean[] = []): number[][] {
  const pages: number[][] = [[]];
  let used = 0;
  heights.forEach((h, i) => {
    const page = pages[pages.length - 1];
    // A heading is not left alone at the bottom of a page.
    const needed = keepWithNext[i] && i + 1 < heights.length ? h + heights[i + 1] : h;
    if (page.length && used + needed > pageHeight) {
      pages.push([i]);
      used = h;
    } else {
      page.push(i);
      used += h;
    }
  });
  return pages;
}
