// Browser harness for the page tests: serves dist/ on a loopback port and drives Debian's
// Chromium through playwright-core. The page runs on its mock host (no desktop bridge).
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// The page and the checks must agree on what "today" is, whatever zone the machine is in.
const TIME_ZONE = 'Asia/Shanghai';
process.env.TZ = TIME_ZONE;

const here = dirname(fileURLToPath(import.meta.url));
export const distDir = resolve(here, '..', 'dist');
export const resultsDir = resolve(here, '..', 'test-results');

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

/**
 * Starts the server and a fresh browser profile. `open(hash, params)` loads the app with the
 * mock switches in `params`; `shot(page, name)` writes test-results/<name>.png.
 */
// A date as the page writes it: YYYY-MM-DD in local time.
export function localDate(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export async function startSession() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('dist/index.html is missing: run `npm run build` first');
  mkdirSync(resultsDir, { recursive: true });
  const server = await serve(distDir);
  const port = server.address().port;
  const profile = mkdtempSync(join(tmpdir(), 'webui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1344, height: 756 },
    locale: 'zh-CN',
    timezoneId: TIME_ZONE,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  // The page must never reach beyond the local server.
  const outside = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1' || url.protocol === 'data:' || url.protocol === 'blob:') return route.continue();
    outside.push(url.href);
    return route.abort();
  });

  const problems = [];
  const pages = [];
  return {
    port,
    outside,
    problems,
    async open(hash = '', params = {}, { init } = {}) {
      const page = await context.newPage();
      if (init) await page.addInitScript(init);
      pages.push(page);
      page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
      page.on('console', (m) => {
        if (m.type() === 'error') problems.push(`console: ${m.text()}`);
      });
      const qs = new URLSearchParams({ mock_speed: 'fast', ...params }).toString();
      await page.goto(`http://127.0.0.1:${port}/index.html?${qs}${hash}`);
      return page;
    },
    async shot(page, name, { fullPage = false } = {}) {
      await page.waitForTimeout(150); // let transitions settle
      await page.screenshot({ path: join(resultsDir, `${name}.png`), fullPage });
    },
    async close() {
      await context.close().catch(() => undefined);
      await new Promise((ok) => server.close(ok));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** The calls the mock host received, as [{method, args}]. */
export function mockCalls(page) {
  return page.evaluate(() => window.__mockHost.calls.map((c) => ({ method: c.method, args: c.args })));
}
