import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { ref } from 'vue';
import { useProjectsStore } from '@/stores/projects';
import { useStatusesStore } from '@/stores/statuses';
import { useIssuesStore } from '@/stores/issues';
import { useLiveBoard } from '@/board/useLiveBoard';
import { subscribeToEvents } from '@/board/liveEvents';
import { envelope, setupApi } from './support';

vi.mock('@/board/liveEvents', () => ({ subscribeToEvents: vi.fn() }));

const LISTS = ['GET /api/projects', 'GET /api/statuses/', 'GET /api/issues/?project=ALP'];

const issue = (id, name = `issue ${id}`) => ({ id, name, position: id, status_id: 1 });
const status = { id: 1, name: 'To do' };

// The board's stores and its live board on a service whose answers are given
// by `routes` ("METHOD url" → data); an answer waits while `held` holds it.
function setupBoard(routes) {
  let release;
  const held = { on: false, done: new Promise((resolve) => (release = resolve)) };
  const { requests, inApp } = setupApi(async (request) => {
    const key = `${request.method} ${request.url}`;
    if (held.on) await held.done;
    return key in routes
      ? { status: 200, body: envelope(routes[key]) }
      : { status: 404, body: envelope(null, 'not found') };
  });
  const stores = inApp(() => ({
    projects: useProjectsStore(),
    statuses: useStatusesStore(),
    issues: useIssuesStore(),
  }));
  stores.issues.project = 'ALP';
  const shown = ref(true);
  const wrapper = mount({ setup: () => useLiveBoard(() => shown.value), render: () => null });
  const [[stream]] = subscribeToEvents.mock.calls;
  const sent = () => requests.map((r) => `${r.method} ${r.url}`);
  return { stores, stream, sent, shown, wrapper, hold: () => (held.on = true), release };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  subscribeToEvents.mockReset().mockImplementation(() => vi.fn());
});
afterEach(() => vi.restoreAllMocks());

describe('live board', () => {
  // Each kind on a board that holds issues 1 and 2 of status 1: the requests
  // that it sends, and the names of the issues it then holds in their order.
  it.each([
    {
      does: 'a changed issue is read again',
      event: ['issue', { op: 'updated', id: 2 }],
      reads: ['GET /api/issues/2'],
      shows: ['issue 1', 'renamed'],
    },
    {
      does: 'a removed issue leaves',
      event: ['issue', { op: 'deleted', id: 2 }],
      reads: [],
      shows: ['issue 1'],
    },
    {
      does: 'a known order is applied as it is',
      event: ['positions', { status_id: 1, ids: [2, 1] }],
      reads: [],
      shows: ['issue 2', 'issue 1'],
    },
    {
      does: 'an order of an unknown issue reads the issues',
      event: ['positions', { status_id: 1, ids: [3, 1] }],
      reads: [LISTS[2]],
      shows: ['issue 1', 'renamed'],
    },
    {
      does: 'an order in an unknown status reads the issues',
      event: ['positions', { status_id: 9, ids: [1] }],
      reads: [LISTS[2]],
      shows: ['issue 1', 'renamed'],
    },
    {
      does: 'a comment reads its issue again, for its count',
      event: ['comment', { op: 'created', id: 5, issue_id: 2 }],
      reads: ['GET /api/issues/2'],
      shows: ['issue 1', 'renamed'],
    },
    {
      does: 'a status change reads the statuses',
      event: ['status', { op: 'created', id: 2 }],
      reads: [LISTS[1]],
      shows: ['issue 1', 'issue 2'],
    },
    {
      does: 'a project change reads the projects and the issues',
      event: ['project', { op: 'deleted', id: 1 }],
      reads: [LISTS[0], LISTS[2]],
      shows: ['issue 1', 'renamed'],
    },
    {
      does: 'a reset reads every list',
      event: ['reset', {}],
      reads: LISTS,
      shows: ['issue 1', 'renamed'],
    },
  ])('handles each kind of event: $does', async ({ event, reads, shows }) => {
    const board = setupBoard({
      'GET /api/issues/2': issue(2, 'renamed'),
      [LISTS[0]]: [],
      [LISTS[1]]: [status],
      [LISTS[2]]: [issue(1), issue(2, 'renamed')],
    });
    board.stores.statuses.statuses = [status];
    board.stores.issues.issues = [issue(1), issue(2)];
    board.stream.onEvent(...event);
    await flushPromises();
    expect(board.sent()).toEqual(reads);
    const byPosition = board.stores.issues.issues.toSorted((a, b) => a.position - b.position);
    expect(byPosition.map((i) => i.name)).toEqual(shows);
  });

  it.each(['widget', 'constructor'])('logs an event of the unknown kind %s', async (kind) => {
    const board = setupBoard({});
    board.stores.issues.issues = [issue(1)];
    board.stream.onEvent(kind, { op: 'deleted', id: 1 });
    await flushPromises();
    expect(console.error).toHaveBeenCalledWith('event of an unknown kind', kind);
    expect(board.sent()).toEqual([]);
    expect(board.stores.issues.issues).toEqual([issue(1)]);
  });

  it('reads no list again when its first stream opens while they are read', async () => {
    // What came meanwhile applies after them, in order.
    const board = setupBoard({
      [LISTS[2]]: [issue(1, 'older'), issue(2)],
      'GET /api/issues/1': issue(1, 'newer'),
    });
    board.hold();
    board.stores.projects.findAll();
    board.stores.statuses.findAll();
    board.stores.issues.findAll('ALP');
    board.stream.onAnswer();
    board.stream.onOpen(false);
    board.stream.onEvent('issue', { op: 'updated', id: 1 });
    board.stream.onEvent('issue', { op: 'deleted', id: 2 });
    await flushPromises();
    expect(board.sent()).toEqual(LISTS);
    board.release();
    await flushPromises();
    expect(board.sent()).toEqual([...LISTS, 'GET /api/issues/1']);
    expect(board.stores.issues.issues).toEqual([issue(1, 'newer')]);
  });

  // The projects are answered before the service answers the stream, the
  // statuses and the issues after it, before the stream opens.
  it.each([
    ['a first stream reads again the lists answered before the service answered it', false],
    ['a later stream reads every list again', true],
  ])('%s', async (_, again) => {
    const board = setupBoard({});
    await board.stores.projects.findAll();
    board.hold();
    board.stores.statuses.findAll();
    board.stores.issues.findAll('ALP');
    board.stream.onAnswer();
    board.release();
    await flushPromises();
    board.stream.onOpen(again);
    await flushPromises();
    const reads = again ? LISTS : [LISTS[0]];
    expect(board.sent()).toEqual([...LISTS, ...reads]);
  });

  it('holds what comes during a drag until the drop', async () => {
    const board = setupBoard({});
    board.stores.issues.issues = [issue(1), issue(2)];
    board.stores.issues.dragging = true;
    board.stream.onOpen(true);
    board.stream.onEvent('issue', { op: 'deleted', id: 1 });
    await flushPromises();
    expect(board.sent()).toEqual([]);
    expect(board.stores.issues.issues).toHaveLength(2);
    board.stores.issues.dragging = false;
    await flushPromises();
    expect(board.sent()).toEqual(LISTS);
    expect(board.stores.issues.issues).toEqual([issue(2)]);
  });

  it('follows the stream only while the board is shown', async () => {
    const board = setupBoard({});
    const [stop] = subscribeToEvents.mock.results.map((r) => r.value);
    board.shown.value = false;
    await flushPromises();
    expect(stop).toHaveBeenCalledOnce();
    board.shown.value = true;
    await flushPromises();
    expect(subscribeToEvents).toHaveBeenCalledTimes(2);
    board.wrapper.unmount();
    expect(subscribeToEvents.mock.results[1].value).toHaveBeenCalledOnce();
  });
});
