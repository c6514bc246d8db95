import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  dragPointerTo,
  createDatabase,
  launchBrowser,
  recordApi,
  requestsHandled,
  resetData,
  runTool,
  screenshotPath,
  sql,
  startService,
  trackRequests,
} from './harness.js';

// Alpha (ALP) holds issues 1-5 in "To do" (positions 0-4) and 6 in "Done";
// Beta (BET) holds issue 7. Labels 1 "bug" and 2 "ui" are Alpha's. Users 1
// (ann) and 2 (bob) come from the tool.
const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', '', 'ALP'), ('Beta', '', 'BET');
  insert into statuses (name) values ('To do'), ('Done');
  insert into issues (name, description, position, project_id, status_id, assignee_id, due) values
    ('Écrire le schéma', 'Tables and keys', 0, 1, 1, 1, '2020-01-01'),
    ('List projects', null, 1, 1, 1, null, null),
    ('Paging of the list', 'cursor based', 2, 1, 1, 2, '2999-01-01'),
    ('Login page', null, 3, 1, 1, 1, null),
    ('Logout button', 'schema free', 4, 1, 1, null, null),
    ('Ship it', null, 0, 1, 2, null, '2020-01-01'),
    ('Beta dashboard totals', 'The totals lag', 0, 2, 1, null, null);
  insert into labels (project_id, name, color) values (1, 'bug', 'red'), (1, 'ui', 'blue');
  insert into issue_labels (issue_id, label_id) values (1, 1), (3, 2), (4, 1), (4, 2);
`;

describe('finding cards', () => {
  let service;
  let browser;
  let context;
  let page;
  let requests;

  before(async () => {
    createDatabase();
    runTool(['add', 'ann', '--name', 'Ann Archer'], 'ann password\n');
    runTool(['add', 'bob', '--name', 'Bob Baker'], 'bob password\n');
    service = await startService();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });
  beforeEach(async () => {
    resetData(FIXTURE);
    context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    context.setDefaultTimeout(10000);
    await trackRequests(context);
    page = await context.newPage();
    requests = recordApi(page);
  });
  afterEach(() => context.close());

  const columns = () => page.locator('.overflow-x-auto > div');
  const cards = (index) =>
    columns().nth(index).locator('.v-list > div:first-child > .v-list-item:not([hidden])');
  const cardNames = (index) => cards(index).locator('.text-body-2.text-wrap').allTextContents();
  const counts = () => columns().locator('.column-count').allTextContents();
  const card = (name) => page.locator('.v-list-item[data-issue]:not([hidden])', { hasText: name });
  const query = () => Object.fromEntries(new URL(page.url()).searchParams);

  // Types into the board's search field and waits until the address holds the
  // text and the page has drawn the frame after it.
  async function search(text) {
    await page.locator('.board-search input').fill(text);
    await page.waitForFunction((q) => (new URL(location.href).searchParams.get('q') ?? '') === q, text);
    await nextFrame();
  }

  const nextFrame = () =>
    page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));

  async function openBoard(address = '/projects/ALP/issues') {
    await page.goto(`${BASE_URL}${address}`);
    await page.locator('.column-count').first().waitFor();
    await requestsHandled(page);
  }

  it('filters by words in any letter case and accents, and keeps the filter in the address', async () => {
    await openBoard();
    assert.deepEqual(await counts(), ['5', '1']);
    await search('SCHEMA');
    // Title (with accents), description.
    assert.deepEqual(await cardNames(0), ['Écrire le schéma', 'Logout button']);
    assert.deepEqual(await counts(), ['2 / 5', '0 / 1']);
    await search('schema logout');
    assert.deepEqual(await cardNames(0), ['Logout button']);
    // The reference finds its card.
    await search('alp-3');
    assert.deepEqual(await cardNames(0), ['Paging of the list']);
    assert.deepEqual(query(), { q: 'alp-3' });

    // A reload keeps the filter; a card opens on top of it and closes back to it.
    await page.reload();
    await page.locator('.column-count').first().waitFor();
    await requestsHandled(page);
    assert.equal(await page.locator('.board-search input').inputValue(), 'alp-3');
    assert.deepEqual(await cardNames(0), ['Paging of the list']);
    await card('Paging of the list').click();
    await page.locator('.v-overlay__content .v-card').waitFor();
    assert.deepEqual(query(), { q: 'alp-3', selectedIssue: 'ALP-3' });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !new URL(location.href).searchParams.has('selectedIssue'));
    assert.deepEqual(query(), { q: 'alp-3' });
    assert.deepEqual(await cardNames(0), ['Paging of the list']);

    await search('');
    assert.equal(new URL(page.url()).search, '');
    assert.deepEqual(await counts(), ['5', '1']);
  });

  it('filters by label and by assignee, and shows labels and late dates on the cards', async () => {
    await openBoard('/projects/ALP/issues?labels=2');
    assert.deepEqual(await cardNames(0), ['Paging of the list', 'Login page']);
    assert.deepEqual(await card('Login page').locator('[data-label]').allTextContents(), [
      'bug',
      'ui',
    ]);
    // Past and not in the last column: late; in the last column: not late.
    assert.equal(await card('Écrire le schéma').count(), 0);
    await page.goto(`${BASE_URL}/projects/ALP/issues?labels=1,2`);
    await page.locator('.column-count').first().waitFor();
    await requestsHandled(page);
    assert.deepEqual(await cardNames(0), ['Écrire le schéma', 'Paging of the list', 'Login page']);
    assert.equal(await card('Écrire le schéma').locator('[data-due][data-overdue]').count(), 1);
    assert.equal(await card('Paging of the list').locator('[data-overdue]').count(), 0);

    await page.locator('.board-assignee').click();
    await page.locator('.board-assignee-menu').getByText('Bob Baker').click();
    await page.waitForFunction(() => new URL(location.href).searchParams.get('assignee') === '2');
    await nextFrame();
    assert.deepEqual(await cardNames(0), ['Paging of the list']);
    assert.deepEqual(query(), { labels: '1,2', assignee: '2' });

    await page.locator('.board-assignee').click();
    await page.locator('.board-assignee-menu').getByText('Unassigned').click();
    await page.waitForFunction(() => new URL(location.href).searchParams.get('assignee') === 'none');
    await nextFrame();
    assert.deepEqual(await cardNames(0), []);
    assert.deepEqual(await counts(), ['0 / 5', '0 / 1']);

    await page.goto(`${BASE_URL}/projects/ALP/issues?assignee=none`);
    await page.locator('.column-count').first().waitFor();
    await requestsHandled(page);
    assert.deepEqual(await cardNames(0), ['List projects', 'Logout button']);
    assert.deepEqual(await cardNames(1), ['Ship it']);
    assert.equal(await card('Ship it').locator('[data-due]').count(), 1);
    assert.equal(await card('Ship it').locator('[data-overdue]').count(), 0);
    await page.screenshot({ path: screenshotPath('filtered-board.png') });
  });

  it('orders the shown cards of a filtered column among the hidden ones', async () => {
    await openBoard('/projects/ALP/issues?q=login');
    assert.deepEqual(await cardNames(0), ['Login page']);
    await search('lo');
    assert.deepEqual(await cardNames(0), ['Login page', 'Logout button']);
    const from = await card('Logout button').locator('.handle').boundingBox();
    const to = await card('Login page').boundingBox();
    const reloaded = page.waitForResponse(
      (r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/issues/',
    );
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    assert.ok(await dragPointerTo(page, to.x + to.width / 2, to.y + 4, 50));
    await page.mouse.up();
    await reloaded;
    // Login (4) and Logout (5) swap their places; 1, 2 and 3 stay where they were.
    assert.deepEqual(
      requests.filter((r) => r.method === 'POST'),
      [{ method: 'POST', path: '/api/issues/positions', body: { status_id: 1, positions: [1, 2, 3, 5, 4] } }],
    );
    assert.equal(
      sql('select id from issues where status_id = 1 and project_id = 1 order by position'),
      '1\n2\n3\n5\n4\n',
    );
    assert.deepEqual(await cardNames(0), ['Logout button', 'Login page']);
  });

  it("opens a card of another project's board from the app bar's search", async () => {
    await openBoard();
    await page.keyboard.press('/');
    await page.keyboard.type('dashbord');
    const hit = page.locator('.app-search-hit', { hasText: 'Beta dashboard totals' });
    await hit.waitFor();
    assert.match(await hit.textContent(), /BET-7 · To do · The totals lag$/);
    await hit.click();
    await page.waitForURL(`${BASE_URL}/projects/BET/issues?selectedIssue=BET-7`);
    await page.locator('.v-overlay__content .v-card', { hasText: 'BET-7' }).waitFor();
    assert.equal(await page.locator('.text-h5.text-capitalize').textContent(), 'Beta');

    // Ctrl+K too, but not while typing in a field.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !location.search.includes('selectedIssue'));
    await page.locator('.board-search input').focus();
    await page.keyboard.press('/');
    assert.equal(await page.locator('.board-search input').inputValue(), '/');
    await page.locator('body').click({ position: { x: 5, y: 500 } });
    await page.keyboard.press('Control+k');
    await page.waitForFunction(() => document.activeElement?.closest('.app-search') != null);
  });

  it('creates a card with a label, and sets labels and a due date in the details', async () => {
    await openBoard('/projects/BET/issues');
    await columns().nth(0).getByText('create new').click();
    await page.getByPlaceholder('title').fill('Labelled card');
    await page.locator('.create-label').click();
    // Beta has no labels yet: only "no label" is offered.
    assert.deepEqual(await page.locator('.v-overlay--active .v-list-item-title').allTextContents(), [
      'no label',
    ]);
    await page.keyboard.press('Escape');

    await card('Beta dashboard totals').click();
    const details = page.locator('.v-overlay__content .v-card');
    await details.waitFor();
    await details.locator('.issue-labels').click();
    await page.getByLabel('new label').fill('Perf');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.issue-labels')?.textContent.includes('Perf'));
    await requestsHandled(page);
    assert.equal(sql("select name, color from labels where project_id = 2"), 'Perf|blue\n');
    assert.equal(sql('select label_id from issue_labels where issue_id = 7'), '3\n');
    await page.keyboard.press('Escape');
    await details.locator('.issue-due input').fill('2031-05-06');
    await requestsHandled(page);
    assert.equal(sql('select due from issues where id = 7'), '2031-05-06\n');
    await details.locator('.v-card-item .v-btn').last().click();
    await page.waitForFunction(() => !location.search.includes('selectedIssue'));
    assert.deepEqual(await card('Beta dashboard totals').locator('[data-label]').allTextContents(), ['Perf']);
    assert.equal(await card('Beta dashboard totals').locator('[data-due]').textContent(), '2031-05-06');

    // The form stayed open; now it offers the new label.
    await page.locator('.create-label').click();
    await page.locator('.v-overlay--active .v-list-item', { hasText: 'Perf' }).click();
    await page.getByPlaceholder('title').press('Enter');
    await card('Labelled card').locator('[data-label]').waitFor();
    assert.equal(
      sql("select l.name from issue_labels il join labels l on l.id = il.label_id join issues i on i.id = il.issue_id where i.name = 'Labelled card'"),
      'Perf\n',
    );
  });

  it('filters the projects page by name and key as one types', async () => {
    await page.goto(`${BASE_URL}/projects`);
    const rows = page.locator('.v-data-table tbody tr');
    await rows.nth(1).waitFor();
    await page.getByLabel('search projects').fill('bet');
    await page.waitForFunction(() => document.querySelectorAll('.v-data-table tbody tr').length === 1);
    assert.match(await rows.first().textContent(), /Beta/);
    await page.getByLabel('search projects').fill('alp');
    await page.waitForFunction(() => document.querySelector('.v-data-table tbody tr')?.textContent.includes('Alpha'));
    assert.equal(await rows.count(), 1);
  });
});
