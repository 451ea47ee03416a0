import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { ensureOk } from '../bridge';
import { BarChart, DayStrip } from '../components/charts';
import { toast } from '../components/feedback';
import { Badge, Button, Card, EmptyState, ErrorState, Loading } from '../components/ui';
import { normalizeIdle, normalizeTimeline } from '../lib/charts';
import { formatDate, isToday, lastDays, parseDate, shiftDate, weekdayName } from '../lib/dates';
import { errorText, formatDuration, thousands } from '../lib/format';
import { useAction, useAsync } from '../lib/hooks';
import { type Route, navigate } from '../lib/router';
import type { WorkSummary } from '../types';

const SUMMARY_POLL_MS = 3000;
const SUMMARY_POLL_LIMIT = 40; // about two minutes

function readSummary(reply: Record<string, unknown>): WorkSummary | null {
  const data = reply.data;
  if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
  const s = data as WorkSummary;
  return s.summary_text && String(s.summary_text).trim() ? s : null;
}

/** Work-summary generations the host has finished in this run (0 when it cannot tell). */
async function finishedGenerations(): Promise<number> {
  try {
    return Number((await api.getRuntimeState(false)).work_summary?.finished) || 0;
  } catch {
    return 0;
  }
}

function SummaryCard({ date }: { date: string }) {
  const summary = useAsync<WorkSummary | null>(async () => readSummary(ensureOk(await api.getWorkSummary(date), '查询工作概览失败')), [date]);
  const [waiting, setWaiting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, run] = useAction();
  const polls = useRef(0);
  // Generations the host had finished before this request: a later one that stored nothing
  // carries the reason.
  const finishedBefore = useRef(0);
  const today = isToday(date);

  useEffect(() => {
    setWaiting(false);
    setFailure(null);
  }, [date]);

  // After a generate request, read the summary again until a newer one arrives.
  useEffect(() => {
    if (!waiting) return;
    const before = summary.data?.generated_at ?? '';
    polls.current = 0;
    const id = window.setInterval(async () => {
      polls.current++;
      try {
        const next = readSummary(await api.getWorkSummary(date));
        if (next && (next.generated_at ?? '') !== before) {
          summary.setData(next);
          setWaiting(false);
          toast.success('工作概览已更新');
          return;
        }
      } catch {
        // keep waiting; the final time-out below reports it
      }
      try {
        const outcome = (await api.getRuntimeState(false)).work_summary;
        if (outcome && Number(outcome.finished) > finishedBefore.current && !outcome.stored) {
          const reason = outcome.message || '工作概览生成失败';
          setWaiting(false);
          setFailure(reason);
          toast.error(reason);
          return;
        }
      } catch {
        // the host's state is read again at the next round
      }
      if (polls.current >= SUMMARY_POLL_LIMIT) {
        setWaiting(false);
        toast.error('工作概览生成时间较长，请稍后刷新查看');
      }
    }, SUMMARY_POLL_MS);
    return () => window.clearInterval(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [waiting]);

  const generate = () =>
    run(async () => {
      try {
        finishedBefore.current = await finishedGenerations();
        const r = ensureOk(await api.generateWorkSummary(), '提交失败');
        toast.success(r.message || '工作概览生成任务已提交');
        setFailure(null);
        setWaiting(true);
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const s = summary.data;
  return (
    <Card
      title="当日工作概览"
      icon="sparkles"
      extra={
        <>
          {s?.generated_at && <span class="small muted">更新于 {s.generated_at}</span>}
          {today && (
            <Button size="sm" variant={s ? 'secondary' : 'primary'} icon="refresh" loading={busy || waiting} onClick={() => void generate()}>
              {waiting ? '生成中…' : s ? '重新生成' : '立即生成'}
            </Button>
          )}
        </>
      }
    >
      {failure && !waiting && (
        <div class="form-error" role="alert" data-testid="summary-failure" style={{ marginBottom: '12px' }}>
          {failure}
        </div>
      )}
      {summary.error ? (
        <ErrorState message={summary.error} onRetry={summary.reload} />
      ) : summary.loading && !s ? (
        <Loading />
      ) : s ? (
        <div data-testid="summary">
          <div class="quote">
            <p class="summary-text">{s.summary_text}</p>
          </div>
          <div class="row small muted wrap" style={{ marginTop: '12px', gap: '14px' }}>
            {s.logs_count !== undefined && <span>依据 {thousands(Number(s.logs_count) || 0)} 条记录</span>}
            {s.model && <span class="mono">{s.model}</span>}
          </div>
        </div>
      ) : (
        <EmptyState
          icon="sparkles"
          title={waiting ? 'AI 正在整理今天的工作…' : '暂无工作概览'}
          hint={today ? '每个整点会自动更新，也可以点击「立即生成」' : '这一天没有生成工作概览'}
        />
      )}
    </Card>
  );
}

function TimelineCard({ date }: { date: string }) {
  const tl = useAsync<number[]>(async () => normalizeTimeline(ensureOk(await api.getTimeline({ start_date: date, end_date: date }), '查询时段分布失败')), [date]);
  const hours = tl.data;
  const total = hours ? hours.reduce((a, b) => a + b, 0) : 0;
  const peak = hours ? hours.indexOf(Math.max(...hours)) : -1;
  const activeHours = hours ? hours.filter((v) => v > 0).length : 0;

  return (
    <Card title="时段分布" icon="chart" extra={<span class="small muted">每小时记录数</span>}>
      {tl.error ? (
        <ErrorState message={tl.error} onRetry={tl.reload} />
      ) : !hours ? (
        <Loading />
      ) : total === 0 ? (
        <EmptyState icon="chart" title="这一天没有记录" hint="有截图记录后，这里会显示每个小时的工作密度" />
      ) : (
        <>
          <div class="mini-figures">
            <div class="meta-item">
              <div class="k">记录总数</div>
              <div class="v">{thousands(total)} 条</div>
            </div>
            <div class="meta-item">
              <div class="k">最忙时段</div>
              <div class="v">
                {peak}:00 – {peak + 1}:00
              </div>
            </div>
            <div class="meta-item">
              <div class="k">活跃时长</div>
              <div class="v">约 {activeHours} 小时</div>
            </div>
          </div>
          <BarChart
            testId="timeline-chart"
            values={hours}
            labels={hours.map((_, h) => `${h}时`)}
            highlight={peak}
            showLabelEvery={2}
            format={(v) => String(Math.round(v))}
          />
        </>
      )}
    </Card>
  );
}

interface IdleWeek {
  days: string[];
  seconds: number[];
  counts: number[];
  sessions: { start: number; end: number; duration: number }[];
}

function IdleCard({ date }: { date: string }) {
  const idle = useAsync<IdleWeek>(async () => {
    const days = lastDays(date, 7);
    const replies = await Promise.all(days.map((d) => api.getIdleStats({ start_date: d, end_date: d })));
    const figures = replies.map((r) => normalizeIdle(ensureOk(r, '查询闲置统计失败')));
    return {
      days,
      seconds: figures.map((f) => f.totalSeconds),
      counts: figures.map((f) => f.sessionCount),
      sessions: figures[figures.length - 1].sessions,
    };
  }, [date]);
  const w = idle.data;
  const dayStart = Math.floor((parseDate(date) ?? new Date()).getTime() / 1000);

  return (
    <Card title="闲置统计" icon="hourglass" extra={<span class="small muted">近 7 天</span>}>
      {idle.error ? (
        <ErrorState message={idle.error} onRetry={idle.reload} />
      ) : !w ? (
        <Loading />
      ) : (
        <>
          <div class="mini-figures">
            <div class="meta-item">
              <div class="k">当日闲置</div>
              <div class="v" data-testid="idle-today">
                {formatDuration(w.seconds[6])}
              </div>
            </div>
            <div class="meta-item">
              <div class="k">闲置次数</div>
              <div class="v">{w.counts[6]} 次</div>
            </div>
            <div class="meta-item">
              <div class="k">7 日日均</div>
              <div class="v">{formatDuration(w.seconds.reduce((a, b) => a + b, 0) / 7)}</div>
            </div>
          </div>
          {w.seconds.every((s) => s === 0) ? (
            <EmptyState icon="hourglass" title="近 7 天没有闲置记录" hint="鼠标长时间不动时会计入闲置" />
          ) : (
            <BarChart
              testId="idle-chart"
              values={w.seconds.map((s) => Math.round(s / 60))}
              labels={w.days.map((d) => `${d.slice(5).replace('-', '/')} ${weekdayName(d).replace('星期', '周')}`)}
              highlight={6}
              height={190}
              format={(v) => `${Math.round(v)}分`}
            />
          )}
          {w.sessions.length > 0 && (
            <>
              <div class="small muted" style={{ margin: '10px 0 4px' }}>
                {date} 闲置时段
              </div>
              <DayStrip dayStart={dayStart} sessions={w.sessions} />
            </>
          )}
        </>
      )}
    </Card>
  );
}

export function OverviewPage({ route }: { route: Route }) {
  const today = formatDate(new Date());
  const date = parseDate(route.query.date ?? '') ? route.query.date! : today;
  const setDate = (d: string) => navigate('/overview', { date: d === today ? undefined : d }, true);

  return (
    <div class="page">
      <div class="page-head">
        <div>
          <div class="page-title">工作概览</div>
          <div class="page-sub">AI 对当天工作的概括，以及时段分布与闲置情况</div>
        </div>
        <div class="row">
          <Button size="sm" variant="ghost" class="icon-btn" icon="left" title="前一天" onClick={() => setDate(shiftDate(date, -1))} />
          <input class="input input-sm" style={{ width: '150px' }} type="date" aria-label="日期" value={date} max={today} onInput={(e) => e.currentTarget.value && setDate(e.currentTarget.value)} />
          <Button size="sm" variant="ghost" class="icon-btn" icon="right" title="后一天" disabled={date >= today} onClick={() => setDate(shiftDate(date, 1))} />
          {date !== today && (
            <Button size="sm" onClick={() => setDate(today)}>
              回到今天
            </Button>
          )}
          <Badge tone={date === today ? 'info' : 'neutral'}>{date === today ? '今天' : weekdayName(date)}</Badge>
        </div>
      </div>
      <div class="stack">
        <SummaryCard date={date} />
        <div class="grid two-equal">
          <TimelineCard date={date} />
          <IdleCard date={date} />
        </div>
      </div>
    </div>
  );
}
