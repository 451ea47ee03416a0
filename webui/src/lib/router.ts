import { useEffect, useState } from 'preact/hooks';

export interface Route {
  path: string; // "/logs"
  segments: string[]; // ["logs"]
  query: Record<string, string>;
}

/** "#/reports/abc?x=1" -> { path: "/reports/abc", segments: ["reports","abc"], query: {x:"1"} } */
export function parseHash(hash: string): Route {
  let h = hash.startsWith('#') ? hash.slice(1) : hash;
  if (!h.startsWith('/')) h = `/${h}`;
  const q = h.indexOf('?');
  const pathPart = q >= 0 ? h.slice(0, q) : h;
  const query: Record<string, string> = {};
  if (q >= 0) {
    new URLSearchParams(h.slice(q + 1)).forEach((v, k) => {
      query[k] = v;
    });
  }
  const segments = pathPart
    .split('/')
    .filter(Boolean)
    .map((s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        return s;
      }
    });
  const path = `/${segments.map(encodeURIComponent).join('/')}`;
  return { path, segments, query };
}

export function buildHash(path: string, query?: Record<string, string | undefined>): string {
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(query ?? {})) if (v) params.set(k, v);
  const qs = params.toString();
  return `#${path}${qs ? `?${qs}` : ''}`;
}

export function navigate(path: string, query?: Record<string, string | undefined>, replace = false): void {
  const hash = buildHash(path, query);
  if (window.location.hash === hash) return;
  if (replace) {
    const url = `${window.location.pathname}${window.location.search}${hash}`;
    window.history.replaceState(null, '', url);
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  } else {
    window.location.hash = hash;
  }
}

export function useRoute(): Route {
  const [route, setRoute] = useState(() => parseHash(window.location.hash));
  useEffect(() => {
    const on = () => setRoute(parseHash(window.location.hash));
    window.addEventListener('hashchange', on);
    return () => window.removeEventListener('hashchange', on);
  }, []);
  return route;
}

export const PUBLIC_PAGES = ['login', 'register'];
export const APP_PAGES = ['dashboard', 'logs', 'reports', 'overview', 'about', 'bind-device', 'privacy'];

/**
 * Where a route must go instead, or null to stay. Signed-out users only see the sign-in pages;
 * signed-in users skip them; an empty or unknown route goes to the start route.
 */
export function redirectFor(route: Route, loggedIn: boolean, initialRoute: string): string | null {
  const page = route.segments[0] ?? '';
  const fallback = loggedIn ? '/dashboard' : '/login';
  const initialPage = parseHash(initialRoute || '').segments[0] ?? '';
  const start = initialPage && (loggedIn ? APP_PAGES : PUBLIC_PAGES).includes(initialPage) ? initialRoute : fallback;
  if (!page) return start;
  if (!loggedIn) return PUBLIC_PAGES.includes(page) ? null : '/login';
  if (PUBLIC_PAGES.includes(page)) return '/dashboard';
  return APP_PAGES.includes(page) ? null : '/dashboard';
}
