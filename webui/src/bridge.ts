import { errorText } from './lib/format';

export interface KestrelBridge {
  call(method: string, args: unknown[]): Promise<unknown>;
}

declare global {
  interface Window {
    kestrelBridge?: KestrelBridge;
  }
}

/**
 * How the page reaches the desktop program:
 * - `injected`: the desktop window (WebKitGTK, app:) put `window.kestrelBridge` in the page;
 * - `http`: the program serves the page itself to the user's browser and answers calls over
 *   HTTP on loopback, each carrying the launch secret;
 * - `missing`: a desktop page without its bridge (an error, never demo data);
 * - `mock`: the dev server and tests, on demo data.
 */
export type Transport = 'injected' | 'http' | 'missing' | 'mock';

export interface PageFacts {
  injected: boolean;
  protocol: string;
  servedByProgram: boolean;
}

export function chooseTransport(page: PageFacts): Transport {
  if (page.injected) return 'injected';
  if (page.servedByProgram && (page.protocol === 'http:' || page.protocol === 'https:')) return 'http';
  if (page.protocol === 'app:') return 'missing';
  return 'mock';
}

const SECRET_KEY = 'kestrel-secret';
const SECRET_FRAGMENT = /^#kestrel-secret=([0-9a-f]+)$/;
export const SECRET_HEADER = 'X-Kestrel-Secret';

/**
 * The program opens the page with its secret in the fragment. It moves into this tab's
 * session storage (a reload keeps it) and out of the address, so that it appears neither in
 * the history nor in the router's view of the address.
 */
export function takeLaunchSecret(
  location: Pick<Location, 'hash' | 'pathname' | 'search'>,
  history: Pick<History, 'replaceState'>,
  storage: Pick<Storage, 'getItem' | 'setItem'>,
): string | null {
  const found = SECRET_FRAGMENT.exec(location.hash);
  if (found) {
    storage.setItem(SECRET_KEY, found[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return storage.getItem(SECRET_KEY);
}

const LOST_PROGRAM = '未连接到桌面程序，请从托盘菜单或重新启动程序打开窗口';

async function post(path: string, secret: string, body: string): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [SECRET_HEADER]: secret },
      body,
    });
  } catch {
    throw new Error(LOST_PROGRAM);
  }
  if (res.status === 403) throw new Error('桌面程序拒绝了此页面的调用，请从托盘菜单重新打开窗口');
  return res;
}

/** The bridge over HTTP: one POST per call, the answer is {ok, value} or {ok: false, error}. */
export function httpBridge(secret: string): KestrelBridge {
  return {
    async call(method, args) {
      const res = await post('/bridge/call', secret, JSON.stringify({ method, args }));
      let body: { ok?: unknown; value?: unknown; error?: unknown };
      try {
        body = await res.json();
      } catch {
        throw new Error(`桌面程序的回答无法读取（HTTP ${res.status}）`);
      }
      if (body.ok !== true) throw new Error(typeof body.error === 'string' ? body.error : '操作失败');
      return body.value;
    },
  };
}

/**
 * Scripts the program runs in the page (the desktop window evaluates them directly) arrive
 * through a long-polling request; a program that went away is asked again now and then.
 */
export function listenForHostScripts(secret: string, run: (script: string) => void = runScript): () => void {
  let stopped = false;
  const loop = async () => {
    while (!stopped) {
      try {
        const res = await post('/bridge/events', secret, '{}');
        const body = (await res.json()) as { scripts?: unknown };
        if (Array.isArray(body.scripts)) {
          for (const script of body.scripts) {
            if (typeof script !== 'string') continue;
            try {
              run(script);
            } catch {
              // A failing script must not stop the ones after it.
            }
          }
        }
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 2000));
      }
    }
  };
  void loop();
  return () => {
    stopped = true;
  };
}

function runScript(script: string) {
  new Function(script)();
}

function servedByProgram(): boolean {
  return document.querySelector('meta[name="kestrel-transport"][content="http"]') !== null;
}

function pageTransport(): Transport {
  return chooseTransport({
    injected: !!window.kestrelBridge,
    protocol: window.location.protocol,
    servedByProgram: servedByProgram(),
  });
}

let pending: Promise<KestrelBridge> | null = null;
let httpSecret: string | null = null;

if (pageTransport() === 'http') {
  httpSecret = takeLaunchSecret(window.location, window.history, window.sessionStorage);
  if (httpSecret) {
    const secret = httpSecret;
    listenForHostScripts(secret);
    // The program learns at once that this window is gone (a beacon cannot carry headers).
    window.addEventListener('pagehide', () => navigator.sendBeacon('/bridge/leave', secret));
  }
}

/** True when the page runs on demo data (dev server, tests) instead of the desktop host. */
export function usingMockBridge(): boolean {
  return pageTransport() === 'mock';
}

function resolveBridge(): Promise<KestrelBridge> {
  if (window.kestrelBridge) return Promise.resolve(window.kestrelBridge);
  if (!pending) {
    switch (pageTransport()) {
      case 'http':
        // Without the secret the program refuses every call: say so instead of showing demo data.
        if (!httpSecret) return Promise.reject(new Error(LOST_PROGRAM));
        pending = Promise.resolve(httpBridge(httpSecret));
        break;
      case 'missing':
        // Inside the desktop window the host always injects the bridge; without it we must not
        // fall back to demo data, or the user would see made-up records.
        return Promise.reject(new Error('未连接到桌面程序，请重新启动应用'));
      default:
        pending = import('./mock/mockBridge').then((m) => m.installMockBridge());
    }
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
