import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ensureOk } from '../bridge';
import { toast } from '../components/feedback';
import { Badge, Button, Card, ErrorState, Loading, Toggle } from '../components/ui';
import { errorText } from '../lib/format';
import { useAction, useAsync } from '../lib/hooks';
import type { PrivacyEnforcement, PrivacyRule } from '../types';

const LEVEL_TEXT: Record<PrivacyEnforcement['level'], string> = {
  full: '全部规则生效',
  focused_titles: '仅焦点窗口标题',
  none: '无法执行',
};

function enforceable(rule: PrivacyRule, e: PrivacyEnforcement | undefined): boolean {
  if (!e) return true;
  return rule.target === 'app' ? e.app_rules : e.title_rules;
}

function RuleRow({ rule, index, enforcement, onChange, onRemove }: {
  rule: PrivacyRule;
  index: number;
  enforcement?: PrivacyEnforcement;
  onChange: (r: PrivacyRule) => void;
  onRemove: () => void;
}) {
  const n = index + 1;
  return (
    <div class="row privacy-rule" data-testid="privacy-rule" style={{ gap: '10px', padding: '8px 0', borderBottom: '1px solid var(--border)' }}>
      <Toggle checked={rule.enabled} label={`启用第 ${n} 条规则`} onChange={(enabled) => onChange({ ...rule, enabled })} />
      <select
        class="input input-sm"
        style={{ width: '120px' }}
        aria-label={`第 ${n} 条规则匹配对象`}
        value={rule.target}
        onChange={(e) => onChange({ ...rule, target: (e.currentTarget as HTMLSelectElement).value as PrivacyRule['target'] })}
      >
        <option value="title">窗口标题</option>
        <option value="app">应用</option>
      </select>
      <select
        class="input input-sm"
        style={{ width: '130px' }}
        aria-label={`第 ${n} 条规则匹配方式`}
        value={rule.match}
        onChange={(e) => onChange({ ...rule, match: (e.currentTarget as HTMLSelectElement).value as PrivacyRule['match'] })}
      >
        <option value="text">{rule.target === 'app' ? '名称相同' : '包含文字'}</option>
        <option value="regex">正则表达式</option>
      </select>
      <input
        class="input input-sm mono"
        style={{ flex: 1 }}
        aria-label={`第 ${n} 条规则内容`}
        placeholder={rule.target === 'app' ? '例如：KeePassXC' : '例如：无痕'}
        value={rule.pattern}
        maxLength={1000}
        onInput={(e) => onChange({ ...rule, pattern: (e.currentTarget as HTMLInputElement).value })}
      />
      {!enforceable(rule, enforcement) && <Badge tone="warning">此桌面无法执行</Badge>}
      <Button size="sm" variant="ghost" icon="trash" title={`删除第 ${n} 条规则`} aria-label={`删除第 ${n} 条规则`} onClick={onRemove} />
    </div>
  );
}

export function PrivacyPage() {
  const loaded = useAsync(async () => ensureOk(await api.getPrivacyRules(), '读取隐私规则失败'), []);
  const [rules, setRules] = useState<PrivacyRule[] | null>(null);
  const [errors, setErrors] = useState<string[]>([]);
  const [dirty, setDirty] = useState(false);
  const [saving, runSave] = useAction();

  useEffect(() => {
    if (loaded.data?.rules) setRules(loaded.data.rules);
  }, [loaded.data]);

  const edit = (next: PrivacyRule[]) => {
    setRules(next);
    setDirty(true);
  };

  const save = () =>
    runSave(async () => {
      if (!rules) return;
      try {
        const r = await api.savePrivacyRules(rules);
        if (!r.ok) {
          setErrors(r.errors?.length ? r.errors : [r.message || '隐私规则未保存']);
          return;
        }
        setErrors([]);
        setDirty(false);
        if (r.rules) setRules(r.rules);
        toast.success(r.message || '隐私规则已保存');
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const enforcement = loaded.data?.enforcement;
  return (
    <div class="page">
      <div class="page-head">
        <div>
          <div class="page-title">隐私</div>
          <div class="page-sub">这些窗口在截图发送前会被涂成灰色，永远不会发送给 AI 模型</div>
        </div>
      </div>
      <div class="stack" style={{ maxWidth: '960px' }}>
        {loaded.loading && !rules && <Loading />}
        {loaded.error && <ErrorState message={loaded.error} onRetry={loaded.reload} />}
        {enforcement && (
          <Card title="此桌面能执行的规则" icon="shield" extra={<Badge tone={enforcement.level === 'full' ? 'success' : 'warning'}>{LEVEL_TEXT[enforcement.level]}</Badge>}>
            <div data-testid="privacy-enforcement">{enforcement.message}</div>
            <div class="small muted" style={{ marginTop: '6px' }}>
              被排除的窗口占满一台显示器 90% 以上时，该显示器的截图不发送；所有显示器都被排除时，本次不调用模型。
            </div>
          </Card>
        )}
        {loaded.data?.load_error && (
          <div class="banner" role="alert" data-testid="privacy-load-error">
            {loaded.data.load_error}
          </div>
        )}
        {rules && (
          <Card
            title="排除的窗口"
            icon="eye"
            extra={
              <>
                <Button size="sm" onClick={() => loaded.data?.defaults && edit(loaded.data.defaults)}>
                  恢复默认规则
                </Button>
                <Button size="sm" icon="plus" onClick={() => edit([...rules, { target: 'title', match: 'text', pattern: '', enabled: true }])}>
                  添加规则
                </Button>
              </>
            }
          >
            {rules.length === 0 && <div class="muted">没有规则：所有窗口都会被截图。</div>}
            {rules.map((rule, i) => (
              <RuleRow
                key={i}
                rule={rule}
                index={i}
                enforcement={enforcement}
                onChange={(r) => edit(rules.map((x, j) => (j === i ? r : x)))}
                onRemove={() => edit(rules.filter((_, j) => j !== i))}
              />
            ))}
            {errors.length > 0 && (
              <div class="banner" role="alert" data-testid="privacy-errors" style={{ marginTop: '12px' }}>
                <div>
                  <div style={{ fontWeight: 600 }}>规则未保存：</div>
                  {errors.map((e) => (
                    <div key={e}>{e}</div>
                  ))}
                </div>
              </div>
            )}
            <div class="row" style={{ marginTop: '14px', justifyContent: 'flex-end' }}>
              {dirty && <span class="small muted">有未保存的修改</span>}
              <Button variant="primary" loading={saving} onClick={() => void save()}>
                保存规则
              </Button>
            </div>
          </Card>
        )}
      </div>
    </div>
  );
}
