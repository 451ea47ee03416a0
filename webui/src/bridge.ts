import { errorText } from './lib/format';

export interface KestrelBridge {
  call(method: string, args: unknown[]): Promise<unknown>;
}

declare global {
  interface Window {
    kestrelBridge?: KestrelBridge;
  }
}

let pending: Promise<KestrelBridge> | null = null;

/** True when the page runs on demo data (dev server, tests) instead of the desktop host. */
export function usingMockBridge(): boolean {
  return !window.kestrelBridge && window.location.protocol !== 'app:';
}

function resolveBridge(): Promise<KestrelBridge> {
  if (window.kestrelBridge) return Promise.resolve(window.kestrelBridge);
  if (!pending) {
    if (window.location.protocol === 'app:') {
      // Inside the desktop window the host always injects the bridge; without it we must not
      // fall back to demo data, or the user would see made-up records.
      return Promise.reject(new Error('未连接到桌面程序，请重新启动应用'));
    }
    pending = import('./mock/mockBridge').then((m) => m.installMockBridge());
  }
  return pending;
}

/** Calls one host operation; a rejected call becomes an Error carrying the host's message. */
export async function call<T>(method: string, ...args: unknown[]): Promise<T> {
  const bridge = await resolveBridge();
  try {
    return (await bridge.call(method, args)) as T;
  } catch (e) {
    throw new Error(errorText(e));
  }
}

/** For actions: a result with `success` or `ok` false becomes an Error with its message. */
export function ensureOk<T extends { success?: unknown; ok?: unknown; message?: unknown }>(
  result: T,
  fallback = '操作失败',
): T {
  if (!result || typeof result !== 'object') throw new Error(fallback);
  if (result.success === false || result.ok === false) {
    throw new Error(typeof result.message === 'string' && result.message ? result.message : fallback);
  }
  return result;
}
