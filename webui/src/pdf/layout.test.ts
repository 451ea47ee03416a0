// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { type Run, htmlToBlocks, paginate, tokenize, wrapRuns } from './layout';

// Every character is 10 wide, bold ones 12: enough to check where lines break.
const measure = (text: string, run: Run) => Array.from(text).length * (run.bold ? 12 : 10);
const lineTexts = (runs: Run[], width: number) => wrapRuns(runs, width, measure).map((l) => l.segments.map((s) => s.text).join(''));

describe('report HTML to blocks', () => {
  it('keeps headings, paragraphs and list items with bold and code runs', () => {
    const html = '<h2>工作日报</h2>\n<p><strong>姓名</strong>：张三</p>\n<ul>\n<li>修复 <code>a &lt; b</code> 判断</li>\n<li>评审</li>\n</ul>\n<h3>明日</h3>';
    expect(htmlToBlocks(html)).toEqual([
      { kind: 'h2', runs: [{ text: '工作日报' }] },
      { kind: 'p', runs: [{ text: '姓名', bold: true }, { text: '：张三' }] },
      { kind: 'li', marker: '•', runs: [{ text: '修复 ' }, { text: 'a < b', code: true }, { text: ' 判断' }] },
      { kind: 'li', marker: '•', runs: [{ text: '评审' }] },
      { kind: 'h3', runs: [{ text: '明日' }] },
    ]);
  });

  it('numbers ordered lists, flattens containers and drops empty elements', () => {
    const blocks = htmlToBlocks('<div><ol><li>一</li><li>二</li></ol><p> </p>裸文本<hr></div>');
    expect(blocks.map((b) => [b.kind, b.marker, b.runs.map((r) => r.text).join('')])).toEqual([
      ['li', '1.', '一'],
      ['li', '2.', '二'],
      ['p', undefined, '裸文本'],
    ]);
  });
});

describe('report header', () => {
  it('keeps the four em spaces between position and department, as the screen does', () => {
    const html = '<h2>张三工作总结日报（2026-03-01 ~ 2026-03-01）</h2>\n<p><strong>岗位</strong>：工程师\u2003\u2003\u2003\u2003<strong>部门</strong>：研发部</p>';
    const blocks = htmlToBlocks(html);
    expect(blocks[1]).toEqual({
      kind: 'p',
      runs: [{ text: '岗位', bold: true }, { text: '：工程师\u2003\u2003\u2003\u2003' }, { text: '部门', bold: true }, { text: '：研发部' }],
    });
    expect(lineTexts(blocks[1].runs, 1000)).toEqual(['岗位：工程师\u2003\u2003\u2003\u2003部门：研发部']);
    // Ordinary white space still collapses.
    expect(htmlToBlocks('<p>a \n\t b</p>')[0].runs).toEqual([{ text: 'a b' }]);
  });
});

describe('line wrapping', () => {
  it('breaks Chinese between any two characters', () => {
    expect(lineTexts([{ text: '今天完成了报告模块开发' }], 40)).toEqual(['今天完成', '了报告模', '块开发']);
  });

  it('keeps Latin words whole and drops the space at a break', () => {
    expect(lineTexts([{ text: '使用 WebKitGTK 渲染' }], 100)).toEqual(['使用', 'WebKitGTK', '渲染']);
  });

  it('keeps closing punctuation on the line before', () => {
    expect(lineTexts([{ text: '完成开发。下一步' }], 40)).toEqual(['完成开发。', '下一步']);
  });

  it('splits a unit wider than the line, and honours line breaks', () => {
    expect(lineTexts([{ text: 'abcdefghij' }], 40)).toEqual(['abcd', 'efgh', 'ij']);
    expect(lineTexts([{ text: '甲' }, { text: '\n' }, { text: '乙' }], 100)).toEqual(['甲', '乙']);
  });

  it('measures each style on its own and places segments one after another', () => {
    const [line] = wrapRuns([{ text: '重点', bold: true }, { text: '内容' }], 200, measure);
    expect(line.segments).toEqual([
      { text: '重点', bold: true, code: undefined, x: 0, width: 24 },
      { text: '内容', bold: undefined, code: undefined, x: 24, width: 20 },
    ]);
    expect(line.width).toBe(44);
  });

  it('gives one empty line for no text', () => {
    expect(wrapRuns([], 100, measure)).toEqual([{ segments: [], width: 0 }]);
  });

  it('tokenizes words, spaces and single CJK characters', () => {
    expect(tokenize('AI 分析v1.2')).toEqual(['AI', ' ', '分', '析', 'v1.2']);
  });
});

describe('pagination', () => {
  it('fills pages in order and starts a new page when the next item does not fit', () => {
    expect(paginate([40, 40, 40, 40, 40], 100)).toEqual([[0, 1], [2, 3], [4]]);
  });

  it('never leaves a heading alone at the bottom of a page', () => {
    expect(paginate([30, 30, 30, 30], 100, [false, false, true, false])).toEqual([[0, 1], [2, 3]]);
  });

  it('puts an item taller than a page on a page of its own', () => {
    expect(paginate([10, 500, 10], 100)).toEqual([[0], [1], [2]]);
  });
});
