// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { api } from './api';
import {
  SECRET_HEADER,
  call,
  chooseTransport,
  ensureOk,
  httpBridge,
  listenForHostScripts,
  takeLaunchSecret,
  usingMockBridge,
} from './bridge';

afterEach(() => {
  delete window.kestrelBridge;
  vi.unstubAllGlobals();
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

describe('transport choice', () => {
  it.each([
    [{ injected: true, protocol: 'app:', servedByProgram: false }, 'injected'],
    [{ injected: true, protocol: 'http:', servedByProgram: true }, 'injected'],
    [{ injected: false, protocol: 'http:', servedByProgram: true }, 'http'],
    [{ injected: false, protocol: 'app:', servedByProgram: false }, 'missing'],
    [{ injected: false, protocol: 'http:', servedByProgram: false }, 'mock'],
    [{ injected: false, protocol: 'file:', servedByProgram: true }, 'mock'],
  ] as const)('%o uses %s', (page, transport) => {
    expect(chooseTransport(page)).toBe(transport);
  });

  it('moves the launch secret from the fragment into session storage and out of the address', () => {
    const stored = new Map<string, string>();
    const storage = { getItem: (k: string) => stored.get(k) ?? null, setItem: (k: string, v: string) => void stored.set(k, v) };
    const history = { replaceState: vi.fn() };
    const launch = { hash: '#kestrel-secret=00ff', pathname: '/', search: '' };
    expect(takeLaunchSecret(launch, history, storage)).toBe('00ff');
    expect(history.replaceState).toHaveBeenCalledWith(null, '', '/');
    // A reload has no fragment but the same tab keeps its secret; a route is left alone.
    history.replaceState.mockClear();
    expect(takeLaunchSecret({ hash: '#/logs', pathname: '/', search: '' }, history, storage)).toBe('00ff');
    expect(history.replaceState).not.toHaveBeenCalled();
    expect(takeLaunchSecret(launch, history, { getItem: () => null, setItem: () => {} })).toBeNull();
  });
});

describe('HTTP bridge', () => {
  function answer(status: number, body: unknown) {
    return vi.fn().mockResolvedValue(new Response(JSON.stringify(body), { status }));
  }

  it('posts the call with the secret and returns the value', async () => {
    const fetchMock = answer(200, { ok: true, value: { logged_in: true } });
    vi.stubGlobal('fetch', fetchMock);
    await expect(httpBridge('abc').call('get_bootstrap', [1, 'x'])).resolves.toEqual({ logged_in: true });
    const [path, init] = fetchMock.mock.calls[0];
    expect(path).toBe('/bridge/call');
    expect(init.method).toBe('POST');
    expect(init.headers[SECRET_HEADER]).toBe('abc');
    expect(JSON.parse(init.body)).toEqual({ method: 'get_bootstrap', args: [1, 'x'] });
  });

  it.each([
    ['a failed operation', () => answer(200, { ok: false, error: '请先登录' }), '请先登录'],
    ['a refused secret', () => answer(403, 'forbidden'), '拒绝'],
    ['a program that is gone', () => vi.fn().mockRejectedValue(new TypeError('Failed to fetch')), '未连接到桌面程序'],
    ['an unreadable answer', () => vi.fn().mockResolvedValue(new Response('<html>', { status: 500 })), 'HTTP 500'],
  ])('%s rejects with a message', async (_name, fetchMock, message) => {
    vi.stubGlobal('fetch', fetchMock());
    await expect(httpBridge('abc').call('login', [])).rejects.toThrow(message);
  });

  it('runs the scripts the program pushes, in order, and a failing one does not stop the rest', async () => {
    const ran: string[] = [];
    let calls = 0;
    vi.stubGlobal(
      'fetch',
      vi.fn().mockImplementation(async () => {
        calls += 1;
        // The program holds an empty answer back for a while.
        if (calls > 1) await new Promise((resolve) => setTimeout(resolve, 20));
        const scripts = calls === 1 ? ['first', 'second'] : [];
        return new Response(JSON.stringify({ scripts }), { status: 200 });
      }),
    );
    const stop = listenForHostScripts('abc', (s) => {
      ran.push(s);
      if (s === 'first') throw new Error('boom');
    });
    await vi.waitFor(() => expect(calls).toBeGreaterThan(1));
    stop();
    expect(ran).toEqual(['first', 'second']);
  });
});
