import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ensureOk } from '../bridge';
import { Icon } from '../components/Icon';
import { confirmDialog, toast } from '../components/feedback';
import { Badge, Button, Card, EmptyState, ErrorState, Loading } from '../components/ui';
import { reportPresets } from '../lib/dates';
import {
  errorText,
  isReportActive,
  pdfFileName,
  reportStatusInfo,
  reportTypeLabel,
  shortDateTime,
  thousands,
} from '../lib/format';
import { useAction, useAsync, useInterval } from '../lib/hooks';
import { navigate } from '../lib/router';
import type { ReportList, ReportRecord } from '../types';

const REFRESH_MS = 3000;
/** Reports per page of the list. */
export const REPORTS_PAGE_SIZE = 20;
const TYPES = [
  { key: 'daily', label: '日报' },
  { key: 'weekly', label: '周报' },
  { key: 'monthly', label: '月报' },
];

function StatusBadge({ status }: { status: string }) {
  const info = reportStatusInfo(status);
  return (
    <Badge tone={info.tone} pulse={isReportActive(status)}>
      {info.label}
    </Badge>
  );
}

function CreateReportCard({ onCreated }: { onCreated: () => void }) {
  const [type, setType] = useState('daily');
  const presets = reportPresets(type);
  const [range, setRange] = useState({ start: presets[0].start, end: presets[0].end });
  const [error, setError] = useState<string | null>(null);
  const [busy, run] = useAction();

  const chooseType = (t: string) => {
    setType(t);
    const p = reportPresets(t)[0];
    setRange({ start: p.start, end: p.end });
    setError(null);
  };

  const create = () =>
    run(async () => {
      if (!range.start || !range.end) {
        setError('请选择开始和结束日期');
        return;
      }
      if (range.start > range.end) {
        setError('开始日期不能晚于结束日期');
        return;
      }
      setError(null);
      try {
        const r = ensureOk(
          await api.createReport({ start_date: range.start, end_date: range.end, report_type: type }),
          '创建报告失败',
        );
        toast.success(r.message || '报告生成任务已创建');
        onCreated();
      } catch (e) {
        setError(errorText(e));
      }
    });

  return (
    <Card title="生成报告" icon="sparkles">
      <div class="field">
        <label>报告类型</label>
        <div class="segmented" role="tablist">
          {TYPES.map((t) => (
            <button key={t.key} type="button" role="tab" class={type === t.key ? 'active' : ''} onClick={() => chooseType(t.key)}>
              {t.label}
            </button>
          ))}
        </div>
      </div>
      <div class="field">
        <label>时间范围</label>
        <div class="row wrap" style={{ marginBottom: '8px' }}>
          {presets.map((p) => (
            <button
              key={p.key}
              type="button"
              class={`chip ${range.start === p.start && range.end === p.end ? 'active' : ''}`}
              onClick={() => setRange({ start: p.start, end: p.end })}
            >
              {p.label}
            </button>
          ))}
        </div>
        <div class="date-range">
          <input
            class="input input-sm"
            type="date"
            aria-label="开始日期"
            value={range.start}
            onInput={(e) => setRange({ ...range, start: e.currentTarget.value })}
          />
          <span class="muted">至</span>
          <input
            class="input input-sm"
            type="date"
            aria-label="结束日期"
            value={range.end}
            onInput={(e) => setRange({ ...range, end: e.currentTarget.value })}
          />
        </div>
      </div>
      {error && (
        <div class="form-error" role="alert">
          {error}
        </div>
      )}
      <Button variant="primary" block icon="sparkles" loading={busy} onClick={() => void create()}>
        生成{reportTypeLabel(type)}
      </Button>
      <p class="small muted" style={{ margin: '10px 0 0' }}>
        报告汇总该时间段内你所有设备的工作记录，由 AI 撰写，通常需要一到三分钟。
      </p>
    </Card>
  );
}

function ReportRow({ r }: { r: ReportRecord }) {
  const type = ['daily', 'weekly', 'monthly'].includes(r.report_type) ? r.report_type : 'daily';
  return (
    <li class="report-item" data-testid="report-item" onClick={() => navigate(`/reports/${encodeURIComponent(r.id)}`)}>
      <div class={`type-icon type-${type}`}>{reportTypeLabel(r.report_type).slice(0, 1)}</div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div class="report-title">{r.title || `${reportTypeLabel(r.report_type)} ${r.start_date} ~ ${r.end_date}`}</div>
        <div class="small muted">
          创建于 {shortDateTime(r.created_at) || '—'}
          {r.status === 'completed' && r.logs_count ? ` · ${thousands(r.logs_count)} 条记录` : ''}
          {r.status === 'failed' && r.error ? ` · ${r.error}` : ''}
        </div>
      </div>
      <StatusBadge status={r.status} />
      <Icon name="right" size={16} class="muted" />
    </li>
  );
}

export function ReportsPage() {
  const [page, setPage] = useState(1);
  const list = useAsync<ReportList>(
    async () => ensureOk(await api.getReports(page, REPORTS_PAGE_SIZE), '读取报告列表失败'),
    [page],
  );
  const reports = list.data?.reports ?? [];
  const pages = Math.max(1, Math.floor(Number(list.data?.pages)) || 1);
  const total = list.data?.total ?? reports.length;
  const active = reports.some((r) => isReportActive(r.status));
  useInterval(() => list.reload(), REFRESH_MS, active);
  // Deleted reports can leave the page past the last one: show the last one instead.
  useEffect(() => {
    if (list.data && page > pages) setPage(pages);
  }, [list.data, page, pages]);
  // A new report is the newest: it appears on the first page.
  const showCreated = () => (page === 1 ? void list.reload() : setPage(1));

  return (
    <div class="page">
      <div class="page-head">
        <div>
          <div class="page-title">报告</div>
          <div class="page-sub">根据工作记录生成日报、周报和月报</div>
        </div>
      </div>
      <div class="reports-layout">
        <CreateReportCard onCreated={showCreated} />
        <Card
          title="我的报告"
          icon="report"
          bodyClass=""
          extra={
            <>
              {active && (
                <span class="small muted row">
                  <span class="spinner" style={{ width: '12px', height: '12px' }} />
                  正在生成，自动刷新中
                </span>
              )}
              {list.data && <Badge>{total} 份</Badge>}
              <Button size="sm" variant="ghost" class="icon-btn" icon="refresh" title="刷新" loading={list.loading && !!list.data} onClick={() => void list.reload()} />
            </>
          }
        >
          {list.error && !list.data ? (
            <ErrorState message={list.error} onRetry={list.reload} />
          ) : !list.data ? (
            <Loading />
          ) : reports.length === 0 ? (
            <EmptyState icon="report" title="还没有报告" hint="在左侧选择类型和时间范围，生成你的第一份报告" />
          ) : (
            <ul class="report-list" data-testid="report-list">
              {reports.map((r) => (
                <ReportRow key={r.id} r={r} />
              ))}
            </ul>
          )}
          {list.data && pages > 1 && (
            <div class="row pager" data-testid="report-pager">
              <Button size="sm" variant="ghost" icon="left" disabled={page <= 1} onClick={() => setPage(page - 1)}>
                上一页
              </Button>
              <span class="small muted" data-testid="report-page">
                第 {Math.min(page, pages)} / {pages} 页 · 共 {total} 份
              </span>
              <Button size="sm" variant="ghost" icon="right" disabled={page >= pages} onClick={() => setPage(page + 1)}>
                下一页
              </Button>
            </div>
          )}
          {list.error && list.data && <div class="form-error small" style={{ margin: '10px 18px' }}>刷新失败：{list.error}</div>}
        </Card>
      </div>
    </div>
  );
}

async function savePdf(r: ReportRecord): Promise<void> {
  const picked = await api.selectPdfSavePath(pdfFileName(r.title));
  if (!picked.success || !picked.path) {
    if (picked.message === '用户取消') return;
    throw new Error(picked.message || '选择保存位置失败');
  }
  const { renderReportPdf } = await import('../pdf/render');
  const { bytesToBase64 } = await import('../pdf/writer');
  const meta = [
    reportTypeLabel(r.report_type),
    `${r.start_date} 至 ${r.end_date}`,
    r.completed_at ? `生成于 ${shortDateTime(r.completed_at)}` : '',
  ].filter(Boolean);
  const bytes = await renderReportPdf({ title: r.title, meta, html: r.content_html ?? '' });
  const saved = ensureOk(await api.savePdfToPath(bytesToBase64(bytes), picked.path), '保存失败');
  toast.success(`PDF 已保存到 ${saved.path || picked.path}`);
}

export function ReportDetailPage({ id }: { id: string }) {
  const detail = useAsync<ReportRecord>(async () => {
    const r = ensureOk(await api.getReportDetail(id), '报告不存在');
    if (!r.report) throw new Error(r.message || '报告不存在');
    return r.report;
  }, [id]);
  const r = detail.data;
  useInterval(() => detail.reload(), REFRESH_MS, !!r && isReportActive(r.status));
  const [saving, runSave] = useAction();
  const [deleting, runDelete] = useAction();

  const remove = () =>
    runDelete(async () => {
      const ok = await confirmDialog({
        title: '删除报告',
        message: `确定删除「${r?.title ?? ''}」吗？删除后无法恢复。`,
        confirmText: '删除',
        danger: true,
      });
      if (!ok) return;
      try {
        const res = ensureOk(await api.deleteReport(id), '删除报告失败');
        toast.success(res.message || '报告已删除');
        navigate('/reports', undefined, true);
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const save = () =>
    runSave(async () => {
      if (!r) return;
      try {
        await savePdf(r);
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const back = (
    <Button size="sm" variant="ghost" icon="left" onClick={() => navigate('/reports')}>
      返回列表
    </Button>
  );

  if (!r) {
    return (
      <div class="page">
        <div class="page-head">{back}</div>
        <div class="card">
          {detail.error ? <ErrorState title="无法打开报告" message={detail.error} onRetry={detail.reload} /> : <Loading text="正在读取报告…" />}
        </div>
      </div>
    );
  }

  return (
    <div class="page">
      <div class="page-head" style={{ alignItems: 'center' }}>
        <div class="row" style={{ gap: '12px', minWidth: 0 }}>
          {back}
          <div style={{ minWidth: 0 }}>
            <div class="row">
              <div class="page-title">{r.title}</div>
              <StatusBadge status={r.status} />
            </div>
            <div class="page-sub">
              {reportTypeLabel(r.report_type)} · {r.start_date} 至 {r.end_date} · 创建于 {shortDateTime(r.created_at)}
            </div>
          </div>
        </div>
        <div class="row">
          <Button icon="pdf" variant="primary" loading={saving} disabled={r.status !== 'completed'} onClick={() => void save()}>
            保存为 PDF
          </Button>
          <Button icon="trash" variant="danger" loading={deleting} onClick={() => void remove()}>
            删除
          </Button>
        </div>
      </div>

      <div class="grid detail-grid">
        <Card bodyClass="card-body">
          {isReportActive(r.status) ? (
            <div class="state">
              <span class="spinner" style={{ width: '28px', height: '28px', color: 'var(--primary)' }} />
              <div class="state-title" style={{ marginTop: '10px' }}>
                {r.status === 'pending' ? '报告排队中' : 'AI 正在撰写报告'}
              </div>
              <div class="small">完成后会自动显示，无需刷新页面</div>
            </div>
          ) : r.status === 'failed' ? (
            <ErrorState title="报告生成失败" message={r.error || '未知原因'} />
          ) : (
            <article class="prose report-doc" data-testid="report-content" dangerouslySetInnerHTML={{ __html: r.content_html ?? '' }} />
          )}
        </Card>
        <Card title="报告信息" icon="info">
          <dl class="kv" style={{ gridTemplateColumns: '72px minmax(0,1fr)' }}>
            <dt>状态</dt>
            <dd>{reportStatusInfo(r.status).label}</dd>
            <dt>记录数</dt>
            <dd>{thousands(r.logs_count ?? 0)} 条</dd>
            <dt>Token</dt>
            <dd>{thousands(r.token_used ?? 0)}</dd>
            <dt>模型</dt>
            <dd class="small mono">{r.model || '—'}</dd>
            <dt>完成时间</dt>
            <dd>{shortDateTime(r.completed_at) || '—'}</dd>
            <dt>编号</dt>
            <dd class="small mono muted">{r.id}</dd>
          </dl>
        </Card>
      </div>
    </div>
  );
}
