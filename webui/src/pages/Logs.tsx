import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { Icon } from '../components/Icon';
import { Badge, Button, Card, EmptyState, ErrorState, Loading } from '../components/ui';
import { WEEKDAY_LABELS, formatDate, formatMonth, weekdayName } from '../lib/dates';
import { heatLevel, thousands, triggerLabel } from '../lib/format';
import { useAsync } from '../lib/hooks';
import { type Route, navigate } from '../lib/router';
import type { LogCalendar, LogDay, LogEntryView } from '../types';

function go(query: { month?: string; day?: string; entry?: string }) {
  navigate('/logs', query, true);
}

function CalendarCard({ month, day }: { month: string; day: string }) {
  const cal = useAsync<LogCalendar>(() => api.getLogCalendar(month), [month]);
  const today = formatDate(new Date());
  const c = cal.data;
  const max = c ? Math.max(0, ...c.days.map((d) => (d.in_month ? d.count : 0))) : 0;

  return (
    <Card
      title={c ? `${c.year}年${c.month_num}月` : '日志日历'}
      icon="calendar"
      extra={
        <>
          <Button size="sm" variant="ghost" class="icon-btn" icon="left" title="上个月" disabled={!c} onClick={() => c && go({ month: c.prev_month })} />
          <Button size="sm" onClick={() => go({ month: formatMonth(new Date()), day: today })}>
            今天
          </Button>
          <Button size="sm" variant="ghost" class="icon-btn" icon="right" title="下个月" disabled={!c} onClick={() => c && go({ month: c.next_month })} />
        </>
      }
    >
      {cal.error && !c ? (
        <ErrorState message={cal.error} onRetry={cal.reload} />
      ) : !c ? (
        <Loading />
      ) : (
        <>
          <div class="calendar" data-testid="calendar" aria-label={c.title}>
            {WEEKDAY_LABELS.map((w) => (
              <div key={w} class="cal-head">
                {w}
              </div>
            ))}
            {c.days.map((d) => {
              const level = d.in_month ? heatLevel(d.count, max) : 0;
              const cls = [
                'cal-day',
                !d.in_month && 'out',
                level && `heat-${level}`,
                d.date === today && 'today',
                d.date === day && 'selected',
              ]
                .filter(Boolean)
                .join(' ');
              return (
                <button
                  key={d.date}
                  type="button"
                  class={cls}
                  title={`${d.date}：${d.count} 条记录`}
                  data-date={d.date}
                  onClick={() => go({ month: d.in_month ? c.month : d.date.slice(0, 7), day: d.date })}
                >
                  <span class="d">{d.day}</span>
                  {d.in_month && d.count > 0 && <span class="c">{d.count}</span>}
                </button>
              );
            })}
          </div>
          <div class="row" style={{ marginTop: '12px', justifyContent: 'space-between' }}>
            <span class="small muted" data-testid="month-summary">
              本月 {thousands(c.summary_count)} 条记录 · 覆盖 {c.covered_day_count} 天
            </span>
            <span class="legend">
              少<i style={{ background: '#f7f8fb', border: '1px solid #e5e8f0' }} />
              <i style={{ background: '#e0e7ff' }} />
              <i style={{ background: '#a5b4fc' }} />
              <i style={{ background: '#6366f1' }} />
              <i style={{ background: '#4338ca' }} />多
            </span>
          </div>
          {cal.error && <div class="form-error small" style={{ marginTop: '10px' }}>{cal.error}</div>}
        </>
      )}
    </Card>
  );
}

function DayCard({ day, entry, onEntries }: { day: string; entry: string; onEntries: (d: LogDay) => void }) {
  const dayView = useAsync<LogDay>(() => api.getLogDay(day), [day]);
  const v = dayView.data;
  useEffect(() => {
    if (v && v.day === day) onEntries(v);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [v]);

  return (
    <Card
      title={
        <>
          {day} <span class="muted small">{weekdayName(day)}</span>
        </>
      }
      icon="clock"
      bodyClass=""
      extra={
        <>
          {v && <Badge tone="info">{v.count} 条</Badge>}
          <Button size="sm" variant="ghost" class="icon-btn" icon="left" title="前一天" disabled={!v} onClick={() => v && go({ month: v.prev_day.slice(0, 7), day: v.prev_day })} />
          <Button size="sm" variant="ghost" class="icon-btn" icon="right" title="后一天" disabled={!v} onClick={() => v && go({ month: v.next_day.slice(0, 7), day: v.next_day })} />
        </>
      }
    >
      {dayView.error && !v ? (
        <ErrorState message={dayView.error} onRetry={dayView.reload} />
      ) : !v || (dayView.loading && v.day !== day) ? (
        <Loading />
      ) : v.entries.length === 0 ? (
        <EmptyState icon="calendar" title="这一天没有记录" hint="选择日历中带数字的日期查看当天的工作记录" />
      ) : (
        <ul class="timeline" data-testid="timeline">
          {v.entries.map((e) => (
            <li key={e.id || e.display_time}>
              <button type="button" class={e.id === entry ? 'active' : ''} onClick={() => go({ month: v.month, day, entry: e.id })}>
                <span class="tl-time">{e.time}</span>
                <span class="tl-dot" />
                <span class="tl-label">记录 #{e.id || '—'}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function RecordCard({ entryId }: { entryId: string }) {
  const rec = useAsync<LogEntryView | null>(() => (entryId ? api.getLogEntry(entryId) : Promise.resolve(null)), [entryId]);
  const [tab, setTab] = useState<'analysis' | 'raw'>('analysis');
  const r = rec.data;

  if (!entryId) {
    return (
      <Card title="记录详情" icon="file">
        <EmptyState icon="file" title="选择一条记录" hint="在左侧时间轴中点击任意时间，查看 AI 对当时屏幕的分析" />
      </Card>
    );
  }
  return (
    <Card
      title="记录详情"
      icon="file"
      extra={r?.file_name ? <span class="small muted mono">{r.file_name}</span> : undefined}
    >
      {rec.error ? (
        <ErrorState message={rec.error} onRetry={rec.reload} />
      ) : !r || (rec.loading && r.id !== entryId) ? (
        <Loading />
      ) : (
        <div data-testid="record">
          {r.display_time !== undefined && (
            <div class="record-meta">
              <div class="meta-item">
                <div class="k">记录时间</div>
                <div class="v">{r.display_time || '—'}</div>
              </div>
              <div class="meta-item">
                <div class="k">触发方式</div>
                <div class="v">{triggerLabel(r.trigger)}</div>
              </div>
              <div class="meta-item">
                <div class="k">手动截图</div>
                <div class="v">{r.manual_capture || '否'}</div>
              </div>
              <div class="meta-item">
                <div class="k">模型</div>
                <div class="v" title={r.model}>
                  {r.model || '无'}
                </div>
              </div>
            </div>
          )}
          {r.api_error && (
            <div class="api-error" role="alert">
              <Icon name="alert" size={14} /> {r.api_error}
            </div>
          )}
          <div class="tabs" role="tablist">
            <button type="button" role="tab" class={tab === 'analysis' ? 'active' : ''} onClick={() => setTab('analysis')}>
              AI 分析
            </button>
            <button type="button" role="tab" class={tab === 'raw' ? 'active' : ''} onClick={() => setTab('raw')}>
              原始数据
            </button>
          </div>
          {tab === 'analysis' ? (
            // The host renders the model's Markdown to HTML with every raw character escaped.
            <div class="prose" data-testid="analysis" dangerouslySetInnerHTML={{ __html: r.analysis_html }} />
          ) : r.raw_json ? (
            <pre class="raw-json" data-testid="raw-json">
              {r.raw_json}
            </pre>
          ) : (
            <EmptyState icon="file" title="没有原始数据" />
          )}
        </div>
      )}
    </Card>
  );
}

export function LogsPage({ route }: { route: Route }) {
  const today = formatDate(new Date());
  const day = route.query.day || today;
  const month = route.query.month || day.slice(0, 7);
  const entry = route.query.entry || '';
  const [autoEntry, setAutoEntry] = useState<{ day: string; id: string } | null>(null);
  // Without a chosen record, show the newest one of the day.
  const shown = entry || (autoEntry?.day === day ? autoEntry.id : '');

  return (
    <div class="page">
      <div class="page-head">
        <div>
          <div class="page-title">工作日志</div>
          <div class="page-sub">按日期浏览每一次截图记录与 AI 分析结果</div>
        </div>
      </div>
      <div class="logs-layout">
        <div class="stack">
          <CalendarCard month={/^\d{4}-\d{2}$/.test(month) ? month : ''} day={day} />
          <DayCard day={day} entry={shown} onEntries={(v) => setAutoEntry({ day: v.day, id: v.entries[0]?.id ?? '' })} />
        </div>
        <RecordCard entryId={shown} />
      </div>
    </div>
  );
}
