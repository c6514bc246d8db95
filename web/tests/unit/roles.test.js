import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useApi } from '@/composables/useApi';
import { useNoticesStore } from '@/stores/notices';
import { useSessionStore } from '@/stores/session';
import { envelope, setupApi } from './support';

describe('the role of the signed-in user', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('comes with the account, and decides what the page offers', async () => {
    localStorage.setItem('access_token', 'a-token');
    const { inApp, requests } = setupApi(() => ({
      status: 200,
      body: envelope({ id: 3, login: 'vic', name: 'Vic', role: 'viewer' }),
    }));
    const session = inApp(() => useSessionStore());
    expect(session.allows('admin')).toBe(true); // nothing known yet: the service decides
    await session.load();
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual(['GET /api/account']);
    expect([session.login, session.role]).toEqual(['vic', 'viewer']);
    expect(['viewer', 'member', 'admin'].map(session.allows)).toEqual([true, false, false]);
  });

  it('asks nothing without a token, and then everything is offered', async () => {
    const { inApp, requests } = setupApi();
    const session = inApp(() => useSessionStore());
    await session.load();
    expect(requests).toEqual([]);
    expect(session.allows('admin')).toBe(true);
  });

  it.each([
    ['shows', 403, 'not allowed', true],
    ['does not show', 403, 'not the author', false],
    ['does not show', 400, 'not allowed', false],
  ])("%s the service's refusal %i %s", async (_, status, message, shown) => {
    const { inApp } = setupApi(() => ({ status, body: envelope(null, message) }));
    await inApp(() => useApi('/api/projects')).POST({ body: { name: 'x' } });
    const notices = inApp(() => useNoticesStore());
    expect(notices.shown).toBe(shown);
    if (shown) expect(notices.refusal).toContain('not allowed');
  });
});
