// Small SVG charts drawn by hand: a bar chart and a 24-hour strip.
import { niceMax } from '../lib/charts';

export function BarChart({
  values,
  labels,
  format = (v) => String(v),
  height = 200,
  highlight,
  showLabelEvery = 1,
  testId,
}: {
  values: number[];
  labels: string[];
  format?: (v: number) => string;
  height?: number;
  highlight?: number;
  showLabelEvery?: number;
  testId?: string;
}) {
  const width = 640;
  const pad = { top: 18, right: 8, bottom: 26, left: 40 };
  const innerW = width - pad.left - pad.right;
  const innerH = height - pad.top - pad.bottom;
  const max = niceMax(Math.max(0, ...values));
  const slot = innerW / Math.max(1, values.length);
  const barW = Math.max(4, Math.min(44, slot * 0.62));
  const ticks = [0, 0.25, 0.5, 0.75, 1];
  const showValues = values.length <= 12;

  return (
    <svg class="chart" viewBox={`0 0 ${width} ${height}`} role="img" data-testid={testId}>
      {ticks.map((t) => {
        const y = pad.top + innerH * (1 - t);
        return (
          <g key={t}>
            <line class="grid-line" x1={pad.left} x2={width - pad.right} y1={y} y2={y} />
            <text x={pad.left - 6} y={y + 4} text-anchor="end">
              {format(max * t)}
            </text>
          </g>
        );
      })}
      {values.map((v, i) => {
        const h = (Math.max(0, v) / max) * innerH;
        const x = pad.left + slot * i + (slot - barW) / 2;
        const y = pad.top + innerH - h;
        return (
          <g key={i}>
            <rect class={`bar ${highlight === i ? 'hl' : ''}`} x={x} y={y} width={barW} height={Math.max(0, h)} rx={Math.min(4, barW / 3)}>
              <title>{`${labels[i]}：${format(v)}`}</title>
            </rect>
            {showValues && v > 0 && (
              <text class="value" x={x + barW / 2} y={y - 5} text-anchor="middle">
                {format(v)}
              </text>
            )}
            {i % showLabelEvery === 0 && (
              <text x={x + barW / 2} y={height - 8} text-anchor="middle">
                {labels[i]}
              </text>
            )}
          </g>
        );
      })}
    </svg>
  );
}

/** Idle sessions of one day on a 24-hour strip. Times are Unix seconds. */
export function DayStrip({ dayStart, sessions }: { dayStart: number; sessions: { start: number; end: number; duration: number }[] }) {
  const width = 640;
  const height = 54;
  const left = 8;
  const right = 8;
  const innerW = width - left - right;
  const x = (t: number) => left + (Math.min(86400, Math.max(0, t - dayStart)) / 86400) * innerW;
  return (
    <svg class="chart" viewBox={`0 0 ${width} ${height}`} role="img" data-testid="idle-strip">
      <rect x={left} y={8} width={innerW} height={20} rx={5} fill="#eef0f5" />
      {sessions.map((s) => (
        <rect key={s.start} x={x(s.start)} y={8} width={Math.max(2, x(s.end) - x(s.start))} height={20} rx={3} fill="#f59e0b">
          <title>{`${new Date(s.start * 1000).toLocaleTimeString('zh-CN', { hour12: false })} – ${new Date(s.end * 1000).toLocaleTimeString('zh-CN', { hour12: false })}`}</title>
        </rect>
      ))}
      {[0, 3, 6, 9, 12, 15, 18, 21, 24].map((h) => (
        <text key={h} x={left + (h / 24) * innerW} y={46} text-anchor={h === 0 ? 'start' : h === 24 ? 'end' : 'middle'}>
          {`${h}:00`}
        </text>
      ))}
    </svg>
  );
}
