import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useStatusesStore } from '@/stores/statuses';
import { useProjectsStore } from '@/stores/projects';
import { useIssuesStore } from '@/stores/issues';
import { UNDO_MS, useCardDeletionStore } from '@/stores/cardDeletion';
import { useNoticesStore } from '@/stores/notices';
import { answerBy, envelope, setupApi } from './support';

const ok = (data) => () => ({ status: 200, body: envelope(data) });
const refused = (message, status = 400) => () => ({ status, body: envelope(null, message) });
const status = (id, position = id) => ({ id, name: `s${id}`, description: '', position });
const issue = (id, status_id, position) => ({ id, name: `issue ${id}`, position, status_id });

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('statuses store changes', () => {
  it('adds a column at the end and renames one in place', async () => {
    const { requests, inApp } = setupApi(
      answerBy({
        'POST /api/statuses': ok(status(3)),
        'PATCH /api/statuses/1': ok({ ...status(1), name: 'Doing' }),
      }),
    );
    const store = inApp(useStatusesStore);
    store.statuses = [status(1), status(2)];
    expect(await store.create('s3')).toBeUndefined();
    expect(await store.rename(1, 'Doing')).toBeUndefined();
    expect(requests.map((r) => [r.method, r.url, r.body])).toEqual([
      ['POST', '/api/statuses', { name: 's3' }],
      ['PATCH', '/api/statuses/1', { name: 'Doing' }],
    ]);
    expect(store.statuses.map((s) => s.name)).toEqual(['Doing', 's2', 's3']);
  });

  it('keeps one column when the list read for its live event came before the answer', async () => {
    const { inApp } = setupApi(answerBy({ 'POST /api/statuses': ok(status(3)) }));
    const store = inApp(useStatusesStore);
    store.statuses = [status(1), status(2), status(3)];
    expect(await store.create('s3')).toBeUndefined();
    expect(store.statuses.map((s) => s.id)).toEqual([1, 2, 3]);
  });

  it('moves a column by sending the order of all, and not past either end', async () => {
    const { requests, inApp } = setupApi(answerBy({ 'POST /api/statuses/positions': ok([]) }));
    const store = inApp(useStatusesStore);
    store.statuses = [status(1), status(2), status(3)];
    await store.move(3, -1);
    expect(requests[0].body).toEqual({ positions: [1, 3, 2] });
    expect(store.statuses.map((s) => [s.id, s.position])).toEqual([
      [1, 0],
      [3, 1],
      [2, 2],
    ]);
    await store.move(1, -1);
    await store.move(2, 1);
    expect(requests).toHaveLength(1);
  });

  it.each([
    ['create', (store) => store.create('x'), 'POST /api/statuses'],
    ['rename', (store) => store.rename(2, ''), 'PATCH /api/statuses/2'],
    ['move', (store) => store.move(2, 1), 'POST /api/statuses/positions'],
    ['remove', (store) => store.remove(2), 'DELETE /api/statuses/2'],
  ])("yields the service's refusal of %s and keeps the columns", async (_, change, route) => {
    const { inApp } = setupApi(answerBy({ [route]: refused('status has issues', 409) }));
    const store = inApp(useStatusesStore);
    store.statuses = [status(1), status(2), status(3)];
    expect(await change(store)).toBe('status has issues');
    expect(store.statuses).toEqual([status(1), status(2), status(3)]);
  });

  it('yields a message of its own when no answer came', async () => {
    const { inApp } = setupApi(() => ({ failure: 'timeout' }));
    const store = inApp(useStatusesStore);
    expect(await store.remove(1)).toBe('the column was not deleted');
  });
});

describe('projects store refusals', () => {
  it("yields the service's message of a refused change or removal", async () => {
    const { inApp } = setupApi(
      answerBy({
        'PUT /api/projects/1': refused('no rows in result set'),
        'DELETE /api/projects/1': refused('project not found'),
      }),
    );
    const store = inApp(useProjectsStore);
    expect(await store.update(1, { name: 'x', description: '' })).toBe('no rows in result set');
    expect(await store.remove(1)).toBe('project not found');
  });
});

describe('card deletion', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(answer = ok(1)) {
    const api = setupApi(answer);
    const issues = api.inApp(useIssuesStore);
    issues.issues = [issue(1, 1, 0), issue(2, 1, 1), issue(3, 1, 2)];
    const column = () => {
      issues.genIssuesObj([{ id: 1 }]);
      return issues.issuesObj[1].map((i) => i.id);
    };
    return { ...api, issues, column, deletion: api.inApp(useCardDeletionStore) };
  }

  it('takes the card out of its column at once and sends nothing until the moment ends', async () => {
    const { requests, issues, column, deletion } = setup();
    deletion.start(issues.issues[1]);
    expect(column()).toEqual([1, 3]);
    await vi.advanceTimersByTimeAsync(UNDO_MS - 1);
    expect(requests).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toMatchObject([{ method: 'DELETE', url: '/api/issues/2' }]);
    expect(issues.issues.map((i) => i.id)).toEqual([1, 3]);
    expect(deletion.pending).toBeNull();
  });

  it('puts an undone card back in its place and never sends it', async () => {
    const { requests, issues, column, deletion } = setup();
    deletion.start(issues.issues[1]);
    deletion.undo();
    expect(column()).toEqual([1, 2, 3]);
    await vi.advanceTimersByTimeAsync(2 * UNDO_MS);
    expect(requests).toEqual([]);
  });

  it('sends a waiting deletion at once when another card is deleted', async () => {
    const { requests, issues, column, deletion } = setup();
    deletion.start(issues.issues[0]);
    deletion.start(issues.issues[2]);
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.map((r) => r.url)).toEqual(['/api/issues/1']);
    expect(column()).toEqual([2]);
    expect(deletion.pending.id).toBe(3);
  });

  it("shows the service's refusal and puts the card back", async () => {
    const { inApp, issues, column, deletion } = setup(refused('issue not found'));
    deletion.start(issues.issues[0]);
    await deletion.send();
    expect(column()).toEqual([1, 2, 3]);
    const notices = inApp(useNoticesStore);
    expect([notices.shown, notices.refusal]).toEqual([true, 'issue not found']);
  });

  it('hands the deletion to the browser as the page leaves', () => {
    const fetch = vi.fn(() => Promise.resolve());
    vi.stubGlobal('fetch', fetch);
    localStorage.setItem('access_token', 'tok');
    try {
      const { requests, issues, column, deletion } = setup();
      deletion.start(issues.issues[1]);
      deletion.sendAsPageLeaves();
      expect(fetch).toHaveBeenCalledWith('/api/issues/2', {
        method: 'DELETE',
        headers: { Authorization: 'tok' },
        keepalive: true,
      });
      expect(column()).toEqual([1, 3]);
      expect(requests).toEqual([]);
    } finally {
      localStorage.removeItem('access_token');
      vi.unstubAllGlobals();
    }
  });
});
