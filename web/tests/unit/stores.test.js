import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectsStore } from '@/stores/projects';
import { useStatusesStore } from '@/stores/statuses';
import { useIssuesStore } from '@/stores/issues';
import { answerBy, envelope, setupApi } from './support';

const ok = (data) => () => ({ status: 200, body: envelope(data) });
const refused = (message) => () => ({ status: 400, body: envelope(null, message) });

const project = (id, key = `K${id}`) => ({ id, name: `project ${id}`, description: null, key });
const issue = (id, status_id, position, project_id = 1) => ({
  id,
  name: `issue ${id}`,
  description: null,
  position,
  created: '2024-03-05T00:00:05Z',
  status_id,
  project_id,
  status: { id: status_id, name: `status ${status_id}` },
  project: { id: project_id, name: 'p', description: null, key: 'P' },
});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('projects store', () => {
  it('lists the projects, and keeps them when a later list fails', async () => {
    let answer = ok([project(1), project(2)]);
    const { inApp } = setupApi(() => answer());
    const store = inApp(useProjectsStore);
    await store.findAll();
    answer = refused('database down');
    await store.findAll();
    expect(store.projects.map((p) => p.id)).toEqual([1, 2]);
    expect(console.error).toHaveBeenCalledWith('ERROR', 400, 'database down');
  });

  it('creates with name, description and key, and appends the answer', async () => {
    const { requests, inApp } = setupApi(
      answerBy({ 'POST /api/projects': ok({ ...project(5, 'WEB'), name: 'Web' }) }),
    );
    const store = inApp(useProjectsStore);
    await store.create({ key: 'web', name: 'Web', description: 'site' });
    expect(Object.keys(requests[0].body)).toEqual(['name', 'description', 'key']);
    expect(requests[0].body).toEqual({ name: 'Web', description: 'site', key: 'web' });
    expect(store.projects).toEqual([{ ...project(5, 'WEB'), name: 'Web' }]);
  });

  it.each([
    ['an empty name', { name: '', key: 'K', description: '' }],
    ['an empty key', { name: 'N', key: '', description: 'd' }],
  ])('refuses %s and sends nothing', async (_, record) => {
    const { requests, inApp } = setupApi();
    const store = inApp(useProjectsStore);
    await expect(store.create(record)).rejects.toThrow('Project name and key is required');
    expect(requests).toEqual([]);
  });

  it('replaces a changed project in place, and ignores one it does not hold', async () => {
    const { requests, inApp } = setupApi(
      answerBy({
        'PUT /api/projects/2': ok({ ...project(2), name: 'renamed' }),
        'PUT /api/projects/9': ok(project(9)),
      }),
    );
    const store = inApp(useProjectsStore);
    store.projects = [project(1), project(2)];
    await store.update(2, { name: 'renamed', description: 'd' });
    await store.update(9, { name: 'x', description: '' });
    expect(requests[0].body).toEqual({ name: 'renamed', description: 'd' });
    expect(store.projects.map((p) => p.name)).toEqual(['project 1', 'renamed']);
  });

  it.each([
    ['a confirmed removal drops the row', ok(1), [1, 3]],
    ['a refused removal keeps it', refused('project not found'), [1, 2, 3]],
    ['a removal of nothing keeps it', ok(0), [1, 2, 3]],
  ])('%s', async (_, answer, left) => {
    const { requests, inApp } = setupApi(answer);
    const store = inApp(useProjectsStore);
    store.projects = [project(1), project(2), project(3)];
    await store.remove(2);
    expect(requests).toMatchObject([{ method: 'DELETE', url: '/api/projects/2' }]);
    expect(store.projects.map((p) => p.id)).toEqual(left);
  });

  it('finds a board project by key without regard to case, the lowest id first', () => {
    const { inApp } = setupApi();
    const store = inApp(useProjectsStore);
    store.projects = [project(4, 'ABC'), project(2, 'ABC'), project(3, 'XY-Z')];
    expect(store.projectByKey('abc').id).toBe(2);
    expect(store.projectByKey('xy-z').id).toBe(3);
    expect(store.projectByKey('NONE')).toBeUndefined();
    expect(store.projectByKey(undefined)).toBeUndefined();
  });
});

describe('statuses store', () => {
  it('lists the statuses through the path that the list answers on, without a redirect', async () => {
    const { requests, inApp } = setupApi(answerBy({ 'GET /api/statuses/': ok([{ id: 1 }]) }));
    const store = inApp(useStatusesStore);
    await store.findAll();
    expect(requests).toMatchObject([{ method: 'GET', url: '/api/statuses/' }]);
    expect(store.statuses).toEqual([{ id: 1 }]);
  });
});

describe('issues store', () => {
  it('reads one issue into selectedIssue and yields it; a failed read keeps the last', async () => {
    const { inApp } = setupApi(
      answerBy({ 'GET /api/issues/7': ok(issue(7, 1, 0)), 'GET /api/issues/8': refused('no rows') }),
    );
    const store = inApp(useIssuesStore);
    expect((await store.findById(7)).id).toBe(7);
    expect(await store.findById(8)).toBeUndefined();
    expect(store.selectedIssue.id).toBe(7);
  });

  it('sends a column order, then reloads all issues whatever the answer', async () => {
    const { requests, inApp } = setupApi(
      answerBy({
        'POST /api/issues/positions': () => ({ status: 500, body: 'sql: no rows in result set\n' }),
        'GET /api/issues': ok([issue(3, 2, 0)]),
      }),
    );
    const store = inApp(useIssuesStore);
    await store.updatePositions({ status_id: 2, positions: [3, 1] });
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual([
      'POST /api/issues/positions',
      'GET /api/issues',
    ]);
    expect(requests[0].body).toEqual({ status_id: 2, positions: [3, 1] });
    expect(store.issues.map((i) => i.id)).toEqual([3]);
  });

  it.each([
    ['a confirmed removal drops the card', ok(1), [1]],
    ['a refused removal keeps it', refused('issue not found'), [1, 2]],
  ])('%s', async (_, answer, left) => {
    const { inApp } = setupApi(answer);
    const store = inApp(useIssuesStore);
    store.issues = [issue(1, 1, 0), issue(2, 1, 1)];
    await store.remove(2);
    expect(store.issues.map((i) => i.id)).toEqual(left);
  });

  describe('genIssuesObj', () => {
    const statuses = [{ id: 1 }, { id: 2 }];

    it('gives every status a list, empty without issues', () => {
      const { inApp } = setupApi();
      const store = inApp(useIssuesStore);
      store.genIssuesObj(statuses);
      expect(store.issuesObj).toEqual({ 1: [], 2: [] });
    });

    it('sorts each column by position, equal positions in list order', () => {
      const { inApp } = setupApi();
      const store = inApp(useIssuesStore);
      store.issues = [issue(1, 1, 3), issue(2, 1, 1), issue(3, 2, 0), issue(4, 1, 2), issue(5, 1, 1)];
      store.genIssuesObj(statuses);
      expect(store.issuesObj[1].map((i) => i.id)).toEqual([2, 5, 4, 1]);
      expect(store.issuesObj[2].map((i) => i.id)).toEqual([3]);
    });

    it('leaves out issues of other statuses and, when asked, of other projects', () => {
      const { inApp } = setupApi();
      const store = inApp(useIssuesStore);
      store.issues = [issue(1, 1, 0, 1), issue(2, 1, 1, 2), issue(3, 9, 0, 1)];
      store.genIssuesObj(statuses, 2);
      expect(store.issuesObj).toEqual({ 1: [store.issues[1]], 2: [] });
      store.genIssuesObj(statuses, null);
      expect(store.issuesObj).toEqual({ 1: [], 2: [] });
    });

    it('hands out the stored column lists themselves', () => {
      const { inApp } = setupApi();
      const store = inApp(useIssuesStore);
      store.issues = [issue(1, 1, 0)];
      store.genIssuesObj(statuses);
      store.issuesObj[1].splice(0, 1);
      expect(store.issuesObj[1]).toEqual([]);
    });
  });

  describe('create', () => {
    const created = issue(10, 1, 5);
    function setup() {
      const api = setupApi(answerBy({ 'POST /api/issues': ok(created) }));
      const store = api.inApp(useIssuesStore);
      store.issues = [issue(1, 1, 4), issue(2, 1, 2), issue(3, 2, 0)];
      store.genIssuesObj([{ id: 1 }, { id: 2 }, { id: 3 }]);
      return { ...api, store };
    }
    const record = (fields) => ({
      name: 'new',
      description: undefined,
      status_id: 1,
      project_id: 1,
      position: 0,
      ...fields,
    });

    it.each([
      ['without a name', { name: undefined }],
      ['with an empty name', { name: '' }],
      ['without a project', { project_id: undefined }],
      ['with project 0', { project_id: 0 }],
      ['without a status', { status_id: 0 }],
    ])('refuses a record %s, sending nothing', async (_, fields) => {
      const { store, requests } = setup();
      expect(await store.create(record(fields))).toBe(false);
      expect(requests).toEqual([]);
    });

    it.each([
      ['after the highest position of the column', 1, 0, 5],
      ['at the given position in an empty column', 3, 0, 0],
      ['at the given position for a status without entry', 7, 2, 2],
    ])('places the issue %s', async (_, status_id, given, sent) => {
      const { store, requests } = setup();
      const issueRecord = record({ status_id, position: given });
      expect(await store.create(issueRecord)).toBe(true);
      expect(requests[0].body.position).toBe(sent);
      expect(issueRecord.position).toBe(sent);
    });

    it('posts name, status, project and position, and appends the created issue', async () => {
      const { store, requests } = setup();
      await store.create(record({ project_id: 4 }));
      expect(requests[0]).toMatchObject({ method: 'POST', url: '/api/issues' });
      expect(requests[0].body).toEqual({ name: 'new', status_id: 1, project_id: 4, position: 5 });
      expect(Object.keys(requests[0].body)).toEqual(['name', 'status_id', 'project_id', 'position']);
      expect(store.issues.at(-1)).toEqual(created);
    });

    it('keeps one card when the live event read it back before the answer', async () => {
      const { store } = setup();
      store.issues = [...store.issues, created];
      await store.create(record());
      expect(store.issues.filter((i) => i.id === created.id)).toEqual([created]);
    });

    it('yields true and adds nothing when the service refuses', async () => {
      const api = setupApi(refused('insert failed'));
      const store = api.inApp(useIssuesStore);
      expect(await store.create(record())).toBe(true);
      expect(store.issues).toEqual([]);
    });
  });
});

describe("issues store, one project's list", () => {
  it.each([
    ['every issue through the bare path', undefined, 'GET /api/issues'],
    ["a project's issues through the list's path", 'ALP', 'GET /api/issues/?project=ALP'],
    ['a key as one query value', 'A&B C', 'GET /api/issues/?project=A%26B%20C'],
  ])('lists %s, and reloads the same after a re-ordering', async (_, key, request) => {
    const { requests, inApp } = setupApi(ok([issue(1, 1, 0)]));
    const store = inApp(useIssuesStore);
    await store.findAll(key);
    await store.updatePositions({ status_id: 1, positions: [1] });
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual([
      request,
      'POST /api/issues/positions',
      request,
    ]);
    expect(store.issues.map((i) => i.id)).toEqual([1]);
  });
});
