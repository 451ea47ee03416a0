// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { api } from './api';
import { call, ensureOk, usingMockBridge } from './bridge';

afterEach(() => {
  delete window.kestrelBridge;
});

describe('host bridge', () => {
  it('passes the operation name and its arguments in order', async () => {
    const fn = vi.fn().mockResolvedValue({ success: true, path: '/tmp/a.pdf' });
    window.kestrelBridge = { call: fn };
    await api.savePdfToPath('JVBERi0=', '/tmp/a.pdf');
    await api.getRuntimeState(true);
    await api.login('13800138000');
    await api.getReports(2, 20);
    await api.toggleAutostart(false);
    expect(fn.mock.calls).toEqual([
      ['save_pdf_to_path', ['JVBERi0=', '/tmp/a.pdf']],
      ['get_runtime_state', [true]],
      ['login', [{ phone: '13800138000' }]],
      ['get_reports', [2, 20]],
      ['toggle_autostart', [{ enabled: false }]],
    ]);
    expect(usingMockBridge()).toBe(false);
  });

  it.each([
    [new Error('保存失败：磁盘已满'), '保存失败：磁盘已满'],
    ['ApiCallError: 参数错误', 'ApiCallError: 参数错误'],
  ])('a rejected call becomes an Error with the host message (%s)', async (reason, message) => {
    window.kestrelBridge = { call: () => Promise.reject(reason) };
    await expect(call('get_bootstrap')).rejects.toThrow(message);
  });

  it('ensureOk turns success or ok false into an Error with the message', () => {
    expect(() => ensureOk({ success: false, message: '请先登录' })).toThrow('请先登录');
    expect(() => ensureOk({ ok: false })).toThrow('操作失败');
    expect(ensureOk({ ok: true, message: '截图任务已提交' }).message).toBe('截图任务已提交');
    expect(ensureOk({ success: true })).toEqual({ success: true });
  });
});
