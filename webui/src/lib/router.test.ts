import { describe, expect, it } from 'vitest';
import { buildHash, parseHash, redirectFor } from './router';

describe('hash routes', () => {
  it('splits path and query', () => {
    expect(parseHash('#/logs?day=2026-12-15&entry=12')).toEqual({
      path: '/logs',
      segments: ['logs'],
      query: { day: '2026-12-15', entry: '12' },
    });
    expect(parseHash('#/reports/report_1%2F2').segments).toEqual(['reports', 'report_1/2']);
    expect(parseHash('').segments).toEqual([]);
    expect(parseHash('#dashboard').path).toBe('/dashboard');
  });

  it('builds a hash without empty values', () => {
    expect(buildHash('/logs', { day: '2026-12-15', entry: undefined })).toBe('#/logs?day=2026-12-15');
    expect(parseHash(buildHash('/register', { phone: '138 0013' })).query.phone).toBe('138 0013');
  });

  it.each([
    ['', false, '/login', '/login'],
    ['', true, '/dashboard', '/dashboard'],
    ['#/logs', false, '/login', '/login'],
    ['#/bind-device', false, '/login', '/login'],
    ['#/register', false, '/login', null],
    ['#/login', true, '/dashboard', '/dashboard'],
    ['#/logs', true, '/dashboard', null],
    ['#/reports/abc', true, '/dashboard', null],
    ['#/nowhere', true, '/dashboard', '/dashboard'],
    ['#/nowhere', false, '/login', '/login'],
    ['', true, '/logs', '/logs'],
    ['', false, '/dashboard', '/login'],
  ])('%j signed in=%s start=%s goes to %j', (hash, loggedIn, initial, expected) => {
    expect(redirectFor(parseHash(hash), loggedIn, initial)).toBe(expected);
  });
});
