// Demo content for the mock host: realistic office activity, generated deterministically so that
// the same day always shows the same records.

export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function seedOf(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

export interface ActivityTemplate {
  app: string;
  markdown: string;
}

export const ACTIVITIES: ActivityTemplate[] = [
  {
    app: 'Visual Studio Code',
    markdown:
      '## 当前活动\n- 在 **Visual Studio Code** 中编辑 `report_service.cpp`，实现报告列表的分页查询\n- 右侧终端正在运行单元测试，显示 `42 passed`\n## 判断\n用户正在进行后端功能开发与自测',
  },
  {
    app: '企业微信',
    markdown:
      '## 当前活动\n- 在 **企业微信** 与「产品研发部」群聊沟通需求评审时间\n- 屏幕 2 打开了需求文档《Q4 迭代计划》\n## 判断\n用户正在协调团队日程，属于沟通协作类工作',
  },
  {
    app: 'Excel',
    markdown:
      '## 当前活动\n- 在 **Excel** 中整理《11 月销售数据汇总.xlsx》，正在编辑透视表\n- 筛选条件为「华东区」，可见合计金额列\n## 判断\n用户正在做数据整理与分析',
  },
  {
    app: 'Chrome',
    markdown:
      '## 当前活动\n- 在 **Chrome** 浏览器中查阅 WebKitGTK 官方文档，页面为 *Script message handlers*\n- 另一标签页是团队的 Wiki 设计说明\n## 判断\n用户正在查阅技术资料',
  },
  {
    app: '腾讯会议',
    markdown:
      '## 当前活动\n- **腾讯会议** 全屏共享中，会议主题「周例会」，参会 8 人\n- 共享内容为项目进度看板\n## 判断\n用户正在参加团队例会',
  },
  {
    app: 'Figma',
    markdown:
      '## 当前活动\n- 在 **Figma** 中调整「报告详情页」的高保真稿，选中了标题栏组件\n- 右侧属性面板显示间距 24px\n## 判断\n用户正在进行界面设计评审与修改',
  },
  {
    app: 'Outlook',
    markdown:
      '## 当前活动\n- 在 **Outlook** 中撰写邮件，收件人为市场部，主题「新版本发布说明」\n- 正文已写约三段，附件为发布说明 PDF\n## 判断\n用户正在处理对外沟通邮件',
  },
  {
    app: 'Word',
    markdown:
      '## 当前活动\n- 在 **Word** 中编辑《客户访谈纪要》，当前在第 3 页\n- 使用了修订模式，有 5 处批注\n## 判断\n用户正在整理会议纪要',
  },
];

export const STATUS_LINES = [
  'WebView 控制台已启动，后台截图记录任务运行中',
  '云端配置已就绪，开始后台截图记录',
  '已完成 2 张显示器截图，AI 分析任务已入队',
  'AI 分析完成，日志已写入',
  '闲置统计已同步到云端',
  '已完成 2 张显示器截图，AI 分析任务已入队',
  'AI 分析完成，日志已写入',
];

export const SUMMARY_TEXT =
  '上午主要在 VS Code 中开发报告列表的分页查询并完成单元测试，期间在企业微信与产品研发部沟通了需求评审时间；' +
  '中午前参加了周例会，同步项目进度；下午在 Figma 中调整报告详情页设计稿，查阅了 WebKitGTK 文档，' +
  '并在 Excel 中整理了 11 月销售数据，傍晚撰写了新版本发布说明邮件。';

export const REPORT_MARKDOWN = `# 工作日报
**姓名**：林晓雯　**部门**：产品研发部　**岗位**：产品经理

## 今日完成
- 完成报告列表分页查询接口的开发，单元测试 42 项全部通过
- 与产品研发部确认 Q4 迭代需求评审时间，已发出会议邀请
- 参加周例会，同步报告模块与日志模块的进度
- 调整「报告详情页」高保真设计稿，统一标题栏间距

## 数据概况
- 有效记录 **126** 条，主要集中在 10 点、14 点与 16 点
- 沟通协作约占 30%，开发与设计约占 55%

## 明日计划
1. 联调报告导出 PDF 功能
2. 整理 11 月销售数据分析结论并同步给市场部
3. 跟进新版本发布说明的评审意见`;

export function escapeHtml(s: string): string {
  return s
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#x27;');
}

function inline(s: string): string {
  return escapeHtml(s)
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');
}

/** The same small Markdown dialect the desktop host renders, so demo pages look like real ones. */
export function renderMarkdown(text: string): string {
  const out: string[] = [];
  let inList = false;
  const close = () => {
    if (inList) out.push('</ul>');
    inList = false;
  };
  for (const raw of text.replace(/\r\n?/g, '\n').split('\n')) {
    const line = raw.trim();
    if (!line) {
      close();
      continue;
    }
    const h = /^(#{1,4})\s+(.+)$/.exec(line);
    const li = /^(?:[-*]|\d+[.)])\s+(.+)$/.exec(line);
    if (h) {
      close();
      const level = h[1].length + 1;
      out.push(`<h${level}>${inline(h[2])}</h${level}>`);
    } else if (li) {
      if (!inList) out.push('<ul>');
      inList = true;
      out.push(`<li>${inline(li[1])}</li>`);
    } else {
      close();
      out.push(`<p>${inline(line)}</p>`);
    }
  }
  close();
  return out.length ? out.join('\n') : '<p>（无内容）</p>';
}

/** A monthly report long enough to need more than one PDF page. */
export function monthlyReportMarkdown(): string {
  const weeks = ['第一周', '第二周', '第三周', '第四周'].map(
    (w, i) =>
      `## ${w}\n` +
      [
        `完成报告模块第 ${i + 1} 阶段开发，覆盖列表、详情与导出功能`,
        '与产品研发部完成两轮需求评审，确认 Q4 迭代范围',
        '修复多显示器截图在高分屏下的坐标偏移问题（**P1**）',
        '整理客户访谈纪要 3 份，归档至团队 Wiki',
        '参与周例会与跨部门同步会，跟进 `release-1.3` 分支合并',
        '协助市场部准备新版本发布说明与演示材料',
      ]
        .map((t) => `- ${t}`)
        .join('\n'),
  );
  return REPORT_MARKDOWN.replace('工作日报', '工作月报').replace('## 今日完成', `${weeks.join('\n\n')}\n\n## 本月亮点`);
}
