import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  createDatabase,
  dragPointerTo,
  launchBrowser,
  recordApi,
  requestsHandled,
  resetData,
  screenshotPath,
  sql,
  startService,
  trackRequests,
} from './harness.js';

// Alpha (ALP, id 1) holds issues 1-4 and 6; Beta (BET, id 2) holds issue 5.
const FIXTURE = `
  insert into projects (name, description, key) values
    ('Alpha', 'The first project', 'ALP'),
    ('Beta', null, 'BET');
  insert into statuses (name) values ('To do'), ('In progress'), ('Done');
  insert into issues (name, description, position, created, project_id, status_id) values
    ('Write the schema', 'Tables and keys', 0, '2024-03-05T00:00:05Z', 1, 1),
    ('List projects', null, 1, now(), 1, 1),
    ('Re-order a column', 'One batch per drop', 2, now(), 1, 1),
    ('Log in', null, 0, now(), 1, 2),
    ('Beta card', null, 0, now(), 2, 1),
    ('Check a password', null, 4, now(), 1, 2);
`;

describe('issue board', () => {
  let service;
  let browser;
  let context;
  let page;
  let requests;

  before(async () => {
    createDatabase();
    service = await startService();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });
  beforeEach(async () => {
    resetData(FIXTURE);
    context = await browser.newContext({
      viewport: { width: 1280, height: 1000 },
      timezoneId: 'UTC',
    });
    context.setDefaultTimeout(10000);
    await trackRequests(context);
    page = await context.newPage();
    requests = recordApi(page);
  });
  afterEach(() => context.close());

  const columns = () => page.locator('.overflow-x-auto > div');
  const column = (index) => columns().nth(index);
  const cards = (index) => column(index).locator('.v-list > div:first-child > .v-list-item');
  const card = (name) => page.locator('.v-list-item', { hasText: name }).filter({ has: page.locator('.handle') });
  const cardNames = (index) => cards(index).locator('.text-body-2.text-wrap').allTextContents();
  const counts = () => columns().locator('.v-chip').allTextContents();
  const dialog = () => page.locator('.v-overlay__content .v-card');
  const posts = () => requests.filter((r) => r.method === 'POST');
  const issuesReload = () =>
    page.waitForResponse(
      (r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/issues/',
    );

  // Opens a board and waits until its columns show and everything it asked
  // the service for has arrived and is shown.
  async function openBoard(address = '/projects/ALP/issues') {
    await page.goto(`${BASE_URL}${address}`);
    await page.locator('.v-chip').first().waitFor();
    await requestsHandled(page);
  }

  // Where the pointer goes over `target` so that the dragged card, once it has
  // taken the target's place, lies under it: a point as it is; a card below the
  // dragged one in its own column near its lower edge (the dragged card goes
  // after it and ends where it ended, whatever the two cards' heights); any
  // other card or list near its upper edge (the dragged card goes before it).
  async function pointOver(target, dragged) {
    if (target.x !== undefined) return target;
    const box = await target.boundingBox();
    const below = await target.evaluate(
      (element, other) =>
        element.parentElement === other.parentElement &&
        (element.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_PRECEDING) !== 0,
      await dragged.elementHandle(),
    );
    const inset = Math.max(1, Math.min(8, box.height / 4));
    return { x: box.x + box.width / 2, y: below ? box.y + box.height - inset : box.y + inset };
  }

  // Drags a card by its handle over each target in turn, then drops it. SortableJS
  // ignores drag-overs for a moment after each move, so at every target the pointer
  // nudges until the dragged card has caught up with it.
  async function drag(name, ...targets) {
    const from = await card(name).locator('.handle').boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    for (const target of targets) {
      const { x, y } = await pointOver(target, card(name));
      assert.ok(await dragPointerTo(page, x, y, 50), `${name} did not follow the pointer`);
    }
    await page.mouse.up();
  }

  // Waits until what the page began before now has happened: its queued work
  // has run, and the requests it sent have reached the recorder (requests are
  // seen in the order sent, and one of the test's own, sent last, has been).
  let settles = 0;
  async function settle() {
    const marker = `/?settled=${++settles}`;
    const seen = page.waitForRequest((request) => request.url().endsWith(marker));
    await page.evaluate(
      (url) => new Promise((resolve) => setTimeout(resolve)).then(() => fetch(url)),
      marker,
    );
    await seen;
  }

  it("shows one column per status with its count and only this project's cards", async () => {
    await openBoard();
    assert.equal(await page.locator('.text-h5.text-capitalize').textContent(), 'Alpha');
    assert.deepEqual(await columns().locator('.text-uppercase').allTextContents(), [
      'To do',
      'In progress',
      'Done',
    ]);
    assert.deepEqual(await counts(), ['3', '2', '0']);
    assert.deepEqual(await cardNames(0), ['Write the schema', 'List projects', 'Re-order a column']);
    assert.deepEqual(await cardNames(1), ['Log in', 'Check a password']);
    assert.equal(await card('Beta card').count(), 0);
    assert.equal((await column(0).locator('> .v-sheet').boundingBox()).width, 288);
    await page.screenshot({ path: screenshotPath('board.png') });
  });

  it('shows the other project and its heading under its key, in any letter case', async () => {
    await openBoard('/projects/bet/issues');
    assert.equal(await page.locator('.text-h5.text-capitalize').textContent(), 'Beta');
    assert.deepEqual(await counts(), ['1', '0', '0']);
    assert.deepEqual(await cardNames(0), ['Beta card']);
  });

  it('moves a card to the top of its column with one batch, then reloads', async () => {
    await openBoard();
    const reloaded = issuesReload();
    await drag('Re-order a column', card('Write the schema'));
    await reloaded;
    assert.deepEqual(posts(), [
      { method: 'POST', path: '/api/issues/positions', body: { status_id: 1, positions: [3, 1, 2] } },
    ]);
    assert.deepEqual(await cardNames(0), ['Re-order a column', 'Write the schema', 'List projects']);
    assert.deepEqual(await counts(), ['3', '2', '0']);
    assert.equal(sql('select id, position from issues where status_id = 1 and project_id = 1 order by position'),
      '3|0\n1|1\n2|2\n');
    assert.equal(new URL(page.url()).search, '');
  });

  it('moves a card into another column, sending only the receiving column', async () => {
    await openBoard();
    let reloaded = issuesReload();
    await drag('Write the schema', card('Log in'));
    assert.deepEqual(await counts(), ['2', '3', '0']);
    await reloaded;
    assert.deepEqual(posts(), [
      { method: 'POST', path: '/api/issues/positions', body: { status_id: 2, positions: [1, 4, 6] } },
    ]);
    assert.deepEqual(await cardNames(1), ['Write the schema', 'Log in', 'Check a password']);

    reloaded = issuesReload();
    await drag('List projects', column(2).locator('.v-list > div:first-child'));
    await reloaded;
    assert.deepEqual(posts()[1].body, { status_id: 3, positions: [2] });
    assert.deepEqual(await counts(), ['1', '3', '1']);
    assert.equal(sql('select status_id, position from issues where id = 2'), '3|0\n');
  });

  it('sends nothing and opens nothing for a card dropped where it was', async () => {
    await openBoard();
    const handle = await card('List projects').locator('.handle').boundingBox();
    const start = { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 };
    await drag('List projects', card('Re-order a column'), start);
    // Some browsers follow such a drop with a click on the card: it must open nothing.
    await card('List projects').dispatchEvent('click');
    await settle();
    assert.deepEqual(posts(), []);
    assert.deepEqual(await cardNames(0), ['Write the schema', 'List projects', 'Re-order a column']);
    assert.equal(await page.evaluate(() => location.search), '');

    await card('List projects').locator('.text-wrap').click();
    await page.waitForURL(/selectedIssue=ALP-2/);
  });

  it('creates issues inline at the foot of a column in this project', async () => {
    await openBoard();
    const done = column(2);
    await done.getByRole('button', { name: 'create new' }).click();
    const title = done.getByPlaceholder('title');
    const check = done.locator('button:has(.mdi-check)');
    assert.equal(await check.isDisabled(), true);
    await title.press('Enter');
    assert.deepEqual(posts(), []);
    await title.fill('First done');
    assert.equal(await check.isDisabled(), false);
    await title.press('Enter');
    await card('First done').waitFor();
    assert.deepEqual(posts()[0], {
      method: 'POST',
      path: '/api/issues',
      body: { name: 'First done', status_id: 3, project_id: 1, position: 0 },
    });
    // The card may come with the creation's live event, before the answer closes the form.
    await done.getByPlaceholder('title').waitFor({ state: 'detached' });

    const inProgress = column(1);
    await inProgress.getByRole('button', { name: 'create new' }).click();
    await inProgress.getByPlaceholder('title').fill('Sessions');
    await inProgress.locator('button:has(.mdi-check)').click();
    await card('Sessions').waitFor();
    assert.deepEqual(posts()[1].body, { name: 'Sessions', status_id: 2, project_id: 1, position: 5 });
    assert.deepEqual(await cardNames(1), ['Log in', 'Check a password', 'Sessions']);
    assert.deepEqual(await counts(), ['3', '3', '1']);
  });

  it("creates in the address's project, and nothing on a board of no project", async () => {
    await openBoard('/projects/BET/issues');
    await column(1).getByRole('button', { name: 'create new' }).click();
    await column(1).getByPlaceholder('title').fill('Beta work');
    await column(1).getByPlaceholder('title').press('Enter');
    await card('Beta work').waitFor();
    assert.deepEqual(posts()[0].body, { name: 'Beta work', status_id: 2, project_id: 2, position: 0 });

    await openBoard('/projects/NOPE/issues');
    assert.deepEqual(await counts(), ['0', '0', '0']);
    await column(0).getByRole('button', { name: 'create new' }).click();
    await column(0).getByPlaceholder('title').fill('Lost');
    await column(0).getByPlaceholder('title').press('Enter');
    assert.equal(posts().length, 1);
    assert.equal(await column(0).getByPlaceholder('title').inputValue(), '');
  });

  it('creates in the project of the address also when the projects arrive after the columns', async () => {
    let releaseProjects;
    const projectsHeld = new Promise((resolve) => (releaseProjects = resolve));
    await page.route('**/api/projects', async (route) => {
      await projectsHeld;
      await route.continue();
    });
    await page.goto(`${BASE_URL}/projects/BET/issues`);
    await column(0).getByRole('button', { name: 'create new' }).waitFor();
    releaseProjects();
    await page.locator('.text-h5.text-capitalize', { hasText: 'Beta' }).waitFor();
    await column(0).getByRole('button', { name: 'create new' }).click();
    await column(0).getByPlaceholder('title').fill('Late');
    await column(0).getByPlaceholder('title').press('Enter');
    await card('Late').waitFor();
    assert.deepEqual(posts()[0].body, { name: 'Late', status_id: 1, project_id: 2, position: 1 });
  });

  it('opens the details from a card and closes them by the button', async () => {
    await openBoard();
    const read = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/issues/1');
    await card('Write the schema').locator('.text-wrap').click();
    await read;
    await page.waitForURL(`${BASE_URL}/projects/ALP/issues?selectedIssue=ALP-1`);
    await dialog().waitFor();
    assert.equal(await dialog().locator('.v-card-title').textContent(), 'ALP-1');
    assert.equal(await dialog().locator('.text-h5').textContent(), 'Write the schema');
    await dialog().getByText('Tables and keys').waitFor();
    await dialog().getByText('created: 05.03.2024, 00:00:05').waitFor();
    assert.equal(await dialog().locator('.v-btn', { hasText: 'To do' }).count(), 1);

    await dialog().locator('button:has(.mdi-close)').click();
    await page.waitForURL(`${BASE_URL}/projects/ALP/issues`);
    await dialog().waitFor({ state: 'detached' });
  });

  it('opens the details from the address and closes them by Escape', async () => {
    await openBoard('/projects/ALP/issues?selectedIssue=ALP-2');
    await dialog().waitFor();
    assert.equal(await dialog().locator('.v-card-title').textContent(), 'ALP-2');
    assert.equal(await dialog().getByText('Add a description').count(), 1);
    await page.keyboard.press('Escape');
    await page.waitForURL(`${BASE_URL}/projects/ALP/issues`);
    await dialog().waitFor({ state: 'detached' });
  });

  it('fetches nothing for a reference without an id, and opens nothing for an unknown issue', async () => {
    for (const reference of ['ALP', 'ALP-0', 'ALP-x']) {
      await openBoard(`/projects/ALP/issues?selectedIssue=${reference}`);
      assert.equal(await dialog().count(), 0);
    }
    await openBoard('/projects/ALP/issues?selectedIssue=ALP-99');
    assert.equal(await dialog().count(), 0);
    const reads = requests.filter((r) => /^\/api\/issues\/\d+$/.test(r.path)).map((r) => r.path);
    assert.deepEqual(reads, ['/api/issues/99']);
  });

  it('deletes a card from its menu, which also lists the statuses on hover', async () => {
    await openBoard();
    await card('List projects').locator('button:has(.mdi-menu)').click();
    const menu = page.locator('.v-overlay__content .v-list').last();
    await menu.getByText('Change status').hover();
    const submenu = page.locator('.v-overlay__content .v-list', { hasText: 'In progress' });
    await submenu.waitFor();
    assert.deepEqual(await submenu.locator('.v-list-item-title').allTextContents(), [
      'To do',
      'In progress',
      'Done',
    ]);
    const deleted = page.waitForResponse((r) => r.request().method() === 'DELETE');
    await page.locator('.v-overlay__content .v-list-item', { hasText: 'Delete' }).click();
    await card('List projects').waitFor({ state: 'detached' });
    // The deletion goes out once its moment to be undone has passed.
    await deleted;
    assert.deepEqual(
      requests.filter((r) => r.method === 'DELETE').map((r) => r.path),
      ['/api/issues/2'],
    );
    assert.deepEqual(await counts(), ['2', '2', '0']);
    assert.equal(sql('select count(*) from issues where id = 2'), '0\n');
    assert.equal(new URL(page.url()).search, '');
  });
});
