import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authorizedFetch, installSignIn, safeRedirect } from '@/auth/session';
import { useApi } from '@/composables/useApi';
import { envelope, setupApi } from './support';

const BOARD = '/projects/ALP/issues?selectedIssue=ALP-1';

function fakeRouter(route = { name: 'issues', fullPath: BOARD }) {
  return { currentRoute: { value: route }, push: vi.fn(async () => {}) };
}

describe('an answer that asks for a sign-in', () => {
  let router;
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('access_token', 'old-token');
    router = fakeRouter();
    installSignIn(router);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('forgets the token and leads to the sign-in page once, remembering the page', async () => {
    const { inApp } = setupApi(() => ({
      status: 401,
      body: envelope(null, 'authentication required'),
    }));
    const api = inApp(() => useApi('/api/projects'));
    const answers = await Promise.all([api.GET(), api.GET(), api.GET()]);
    expect(answers).toEqual([undefined, undefined, undefined]);
    expect(localStorage.getItem('access_token')).toBeNull();
    expect(router.push).toHaveBeenCalledTimes(1);
    expect(router.push).toHaveBeenCalledWith({ name: 'login', query: { redirect: BOARD } });
  });

  it.each([
    ['a refused password', 401, 'invalid login or password'],
    ['another failure', 500, 'authentication required'],
  ])('is not %s', async (_, status, message) => {
    const { inApp } = setupApi(() => ({ status, body: envelope(null, message) }));
    await inApp(() => useApi('/api/login')).POST();
    expect(localStorage.getItem('access_token')).toBe('old-token');
    expect(router.push).not.toHaveBeenCalled();
  });

  it('leads nowhere from the sign-in page itself', async () => {
    router = fakeRouter({ name: 'login', fullPath: '/login' });
    installSignIn(router);
    const { inApp } = setupApi(() => ({
      status: 401,
      body: envelope(null, 'authentication required'),
    }));
    await inApp(() => useApi('/api/session')).GET();
    expect(router.push).not.toHaveBeenCalled();
  });

  it('reaches fetch-based readers too, which send the stored token', async () => {
    const refusal = JSON.stringify(envelope(null, 'authentication required'));
    const fetch = vi.fn(async () => new Response(refusal, { status: 401 }));
    vi.stubGlobal('fetch', fetch);
    const response = await authorizedFetch('/api/events', {
      headers: { Accept: 'text/event-stream' },
    });
    expect(response.status).toBe(401);
    expect(fetch.mock.calls[0][1].headers).toEqual({
      Accept: 'text/event-stream',
      Authorization: 'old-token',
    });
    expect(router.push).toHaveBeenCalledWith({ name: 'login', query: { redirect: BOARD } });
    vi.unstubAllGlobals();
  });
});

describe('safeRedirect', () => {
  it.each([
    [BOARD, BOARD],
    ['/projects', '/projects'],
    ['//elsewhere.example/x', '/projects'],
    ['https://elsewhere.example/', '/projects'],
    ['', '/projects'],
    [undefined, '/projects'],
  ])('%s goes to %s', (target, path) => {
    expect(safeRedirect(target)).toBe(path);
  });
});
