import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  boardLoaded,
  createDatabase,
  launchBrowser,
  recordApi,
  requestsHandled,
  resetData,
  sql,
  startService,
  trackRequests,
} from './harness.js';

// Alpha (ALP, id 1) holds issues 1-3, in the first two columns; Beta (BET,
// id 2) holds issue 4. The third column is empty.
const FIXTURE = `
  insert into projects (name, description, key) values
    ('Alpha', 'The first project', 'ALP'),
    ('Beta', null, 'BET');
  insert into statuses (name) values ('To do'), ('In progress'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('Write the schema', null, 0, 1, 1),
    ('List projects', null, 1, 1, 1),
    ('Log in', null, 0, 1, 2),
    ('Beta card', null, 0, 2, 1);
`;

describe('board and project controls', () => {
  let service;
  let browser;
  const contexts = [];

  before(async () => {
    createDatabase();
    service = await startService();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });
  beforeEach(() => resetData(FIXTURE));
  afterEach(async () => {
    for (const context of contexts.splice(0)) await context.close();
  });

  // A page in a browser context of its own, with its API requests recorded.
  async function newPage({ clock = false } = {}) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    contexts.push(context);
    context.setDefaultTimeout(10000);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: BASE_URL });
    await trackRequests(context);
    const page = await context.newPage();
    if (clock) await page.clock.install();
    page.requests = recordApi(page);
    return page;
  }

  async function openBoard(page, address = '/projects/ALP/issues') {
    await page.goto(`${BASE_URL}${address}`);
    await page.locator('.v-chip').first().waitFor();
    await boardLoaded(page);
    return page;
  }

  const columnNames = (page) =>
    page.locator('.overflow-x-auto .v-toolbar .text-uppercase').allTextContents();
  const column = (page, name) =>
    page.locator('.overflow-x-auto > div').filter({
      has: page.locator('.v-toolbar .text-uppercase', { hasText: new RegExp(`^${name}$`) }),
    });
  const card = (page, name) =>
    page.locator('.v-list-item', { hasText: name }).filter({ has: page.locator('.handle') });
  const cardNames = (page, name) =>
    column(page, name).locator('.v-list > div:first-child .text-body-2.text-wrap').allTextContents();
  // An entry of the menu that is open (a closed one may still be in the page).
  const menuEntry = (page, title) =>
    page.locator('.v-overlay--active .v-overlay__content .v-list-item', { hasText: title });
  const writes = (page) => page.requests.filter((r) => r.method !== 'GET');
  const confirmation = (page) => page.locator('.confirm-dialog');

  // Waits until `read()` yields `expected` (compared as JSON).
  async function until(read, expected, timeout = 10000) {
    const deadline = Date.now() + timeout;
    const wanted = JSON.stringify(expected);
    for (let last; (last = JSON.stringify(await read())) !== wanted; ) {
      assert.ok(Date.now() < deadline, `${last}, not ${wanted}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }

  async function openColumnMenu(page, name) {
    await column(page, name).locator('.v-toolbar button:has(.mdi-dots-horizontal)').click();
    await menuEntry(page, 'Rename').waitFor();
  }

  it('adds a column from the "+" form, which a second board shows within a second', async () => {
    const page = await openBoard(await newPage());
    const teammate = await openBoard(await newPage());
    const plus = page.getByRole('button', { name: 'Add column' });

    await plus.click();
    const field = page.getByPlaceholder('column name');
    await field.fill('Review');
    await field.press('Escape');
    await plus.waitFor();
    assert.deepEqual(writes(page), []);

    await plus.click();
    await page.getByRole('button', { name: 'Create column' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Create column' }).isDisabled(), true);
    await field.fill('Review');
    await field.press('Enter');
    await plus.waitFor();
    assert.deepEqual(await columnNames(page), ['To do', 'In progress', 'Done', 'Review']);
    assert.deepEqual(writes(page), [
      { method: 'POST', path: '/api/statuses', body: { name: 'Review' } },
    ]);
    await until(() => columnNames(teammate), ['To do', 'In progress', 'Done', 'Review'], 1000);

    await plus.click();
    await field.fill('QA');
    await page.getByRole('button', { name: 'Create column' }).click();
    await plus.waitFor();
    assert.deepEqual(await columnNames(page), ['To do', 'In progress', 'Done', 'Review', 'QA']);
  });

  it('renames a column and moves it left and right, as a reload shows', async () => {
    const page = await openBoard(await newPage());
    await openColumnMenu(page, 'In progress');
    await menuEntry(page, 'Rename').click();
    const field = page.locator('.status-rename input');
    await field.fill('Doing');
    await field.press('Enter');
    await page.locator('.status-rename').waitFor({ state: 'detached' });
    assert.deepEqual(await columnNames(page), ['To do', 'Doing', 'Done']);

    await openColumnMenu(page, 'Doing');
    await menuEntry(page, 'Move left').click();
    await until(() => columnNames(page), ['Doing', 'To do', 'Done']);
    await openColumnMenu(page, 'Doing');
    assert.match(await menuEntry(page, 'Move left').getAttribute('class'), /v-list-item--disabled/);
    await page.keyboard.press('Escape');
    await openColumnMenu(page, 'To do');
    await menuEntry(page, 'Move right').click();
    await until(() => columnNames(page), ['Doing', 'Done', 'To do']);
    assert.deepEqual(writes(page), [
      { method: 'PATCH', path: '/api/statuses/2', body: { name: 'Doing' } },
      { method: 'POST', path: '/api/statuses/positions', body: { positions: [2, 1, 3] } },
      { method: 'POST', path: '/api/statuses/positions', body: { positions: [2, 3, 1] } },
    ]);

    await openBoard(page);
    assert.deepEqual(await columnNames(page), ['Doing', 'Done', 'To do']);
    assert.deepEqual(await cardNames(page, 'Doing'), ['Log in']);
  });

  it("names a card's column in its open details as a teammate renames it", async () => {
    const page = await openBoard(await newPage(), '/projects/ALP/issues?selectedIssue=ALP-3');
    const statusButton = page.locator('.v-overlay__content .v-card button:has(.mdi-menu-down)');
    assert.equal((await statusButton.textContent()).trim(), 'In progress');
    const renamed = await fetch(`${BASE_URL}/api/statuses/2`, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Doing' }),
    });
    assert.equal(renamed.status, 200);
    await until(async () => (await statusButton.textContent()).trim(), 'Doing');
    assert.deepEqual(await columnNames(page), ['To do', 'Doing', 'Done']);
  });

  it('deletes an empty column once confirmed, and shows the refusal for one with cards', async () => {
    const page = await openBoard(await newPage());
    await openColumnMenu(page, 'Done');
    await menuEntry(page, 'Delete').click();
    await confirmation(page).getByText('The column "Done" will be deleted').waitFor();
    await confirmation(page).getByRole('button', { name: 'Cancel' }).click();
    await confirmation(page).waitFor({ state: 'detached' });
    assert.deepEqual(writes(page), []);

    await openColumnMenu(page, 'Done');
    await menuEntry(page, 'Delete').click();
    await confirmation(page).getByRole('button', { name: 'Delete' }).click();
    await confirmation(page).waitFor({ state: 'detached' });
    assert.deepEqual(await columnNames(page), ['To do', 'In progress']);

    await openColumnMenu(page, 'In progress');
    await menuEntry(page, 'Delete').click();
    await confirmation(page).getByRole('button', { name: 'Delete' }).click();
    await confirmation(page).getByRole('alert').getByText('status has issues').waitFor();
    await page.keyboard.press('Escape');
    await confirmation(page).waitFor({ state: 'detached' });
    assert.deepEqual(await columnNames(page), ['To do', 'In progress']);
    assert.deepEqual(await cardNames(page, 'In progress'), ['Log in']);
    assert.deepEqual(
      writes(page).map((r) => `${r.method} ${r.path}`),
      ['DELETE /api/statuses/3', 'DELETE /api/statuses/2'],
    );
    assert.equal(sql('select count(*) from statuses').trim(), '2');
  });

  it('edits a project in one settings dialog from the projects page and the board', async () => {
    const page = await newPage();
    await page.goto(`${BASE_URL}/projects`);
    const row = page.locator('.v-data-table tbody tr', { hasText: 'Beta' });
    await row.locator('button').click();
    await menuEntry(page, 'settings').click();
    const settings = page.locator('.project-settings');
    assert.equal(await settings.getByPlaceholder('Key').inputValue(), 'BET');
    assert.equal(await settings.getByPlaceholder('Key').isDisabled(), true);
    await settings.getByPlaceholder('Name').fill('Beta two');
    await settings.getByPlaceholder('Description').fill('Renamed');
    await settings.getByRole('button', { name: 'save' }).click();
    await settings.waitFor({ state: 'detached' });
    await page.locator('.v-data-table tbody tr', { hasText: 'Beta two' }).waitFor();
    assert.deepEqual(writes(page), [
      { method: 'PUT', path: '/api/projects/2', body: { name: 'Beta two', description: 'Renamed' } },
    ]);

    await openBoard(page);
    const heading = page.locator('.text-h5.text-capitalize');
    const headingMenu = page.locator('.d-flex.ga-2.align-center.mb-4 button');
    await headingMenu.click();
    await menuEntry(page, 'Settings').click();
    assert.equal(await settings.getByPlaceholder('Name').inputValue(), 'Alpha');
    await settings.getByPlaceholder('Name').fill('Alpha prime');
    await settings.getByPlaceholder('Name').press('Enter');
    await settings.waitFor({ state: 'detached' });
    assert.equal(await heading.textContent(), 'Alpha prime');

    // A project removed meanwhile: the dialog shows the service's refusal and stays.
    sql('delete from projects where id = 1');
    await headingMenu.click();
    await menuEntry(page, 'Settings').click();
    await settings.getByRole('button', { name: 'save' }).click();
    await settings.getByRole('alert').getByText('no rows in result set').waitFor();
  });

  it('deletes a project once confirmed, naming it and its cards, and leaves its board', async () => {
    const page = await openBoard(await newPage());
    const headingMenu = page.locator('.d-flex.ga-2.align-center.mb-4 button');
    await headingMenu.click();
    await menuEntry(page, 'Delete').click();
    await confirmation(page)
      .getByText('The project "Alpha" will be deleted. Its 3 cards will be deleted with it.')
      .waitFor();
    await confirmation(page).getByRole('button', { name: 'Cancel' }).click();
    await confirmation(page).waitFor({ state: 'detached' });
    assert.deepEqual(writes(page), []);

    await headingMenu.click();
    await menuEntry(page, 'Delete').click();
    await confirmation(page).getByRole('button', { name: 'Delete' }).click();
    await page.waitForURL(`${BASE_URL}/projects`);
    await page.locator('.v-data-table tbody tr').first().waitFor();
    assert.deepEqual(await page.locator('.v-data-table tbody tr td:first-child').allTextContents(), [
      'Beta',
    ]);
    assert.deepEqual(writes(page), [{ method: 'DELETE', path: '/api/projects/1', body: undefined }]);
    assert.equal(sql('select count(*) from issues where project_id = 1').trim(), '0');

    // From the projects page, the count comes from the service when the page
    // holds only another project's cards.
    const row = page.locator('.v-data-table tbody tr', { hasText: 'Beta' });
    await row.locator('button').click();
    await menuEntry(page, 'delete').click();
    await confirmation(page)
      .getByText('The project "Beta" will be deleted. Its 1 card will be deleted with it.')
      .waitFor();
  });

  it('takes a deleted card off at once and sends nothing when it is undone', async () => {
    const page = await openBoard(await newPage({ clock: true }));
    await card(page, 'Write the schema').locator('button:has(.mdi-menu)').click();
    await menuEntry(page, 'Delete').click();
    await card(page, 'Write the schema').waitFor({ state: 'detached' });
    assert.deepEqual(await cardNames(page, 'To do'), ['List projects']);
    await page.locator('.card-deletion').getByRole('button', { name: 'Undo' }).click();
    assert.deepEqual(await cardNames(page, 'To do'), ['Write the schema', 'List projects']);
    await page.clock.runFor(6000);
    await requestsHandled(page);
    assert.deepEqual(writes(page), []);
    assert.equal(sql('select count(*) from issues where id = 1').trim(), '1');
  });

  it('sends the deletion when its 5 s have passed, which a teammate then sees', async () => {
    const page = await openBoard(await newPage({ clock: true }));
    const teammate = await openBoard(await newPage());
    await card(page, 'List projects').locator('button:has(.mdi-menu)').click();
    await menuEntry(page, 'Delete').click();
    await card(page, 'List projects').waitFor({ state: 'detached' });
    await page.clock.runFor(4500);
    await requestsHandled(page);
    assert.deepEqual(writes(page), []);
    await card(teammate, 'List projects').waitFor();

    const deleted = page.waitForResponse((r) => r.request().method() === 'DELETE');
    await page.clock.runFor(1000);
    await deleted;
    assert.deepEqual(writes(page), [{ method: 'DELETE', path: '/api/issues/2', body: undefined }]);
    await card(teammate, 'List projects').waitFor({ state: 'detached' });
    await page.locator('.card-deletion').waitFor({ state: 'hidden' });
  });

  it('sends a waiting deletion when the board is left, or the page', async () => {
    const page = await openBoard(await newPage());
    await card(page, 'Log in').locator('button:has(.mdi-menu)').click();
    await menuEntry(page, 'Delete').click();
    const deleted = page.waitForResponse((r) => r.request().method() === 'DELETE');
    await page.getByRole('link', { name: 'Projects' }).click();
    await deleted;
    assert.equal(sql('select count(*) from issues where id = 3').trim(), '0');

    await openBoard(page);
    await card(page, 'Write the schema').locator('button:has(.mdi-menu)').click();
    await menuEntry(page, 'Delete').click();
    await card(page, 'Write the schema').waitFor({ state: 'detached' });
    await page.goto('about:blank');
    await until(() => sql('select count(*) from issues where id = 1').trim(), '0');
  });

  it("copies the card's link from the details' menu, which opens the same card", async () => {
    const page = await openBoard(await newPage(), '/projects/ALP/issues?selectedIssue=ALP-2');
    const details = page.locator('.v-overlay__content .v-card').filter({ hasText: 'ALP-2' });
    await details.locator('button:has(.mdi-dots-horizontal)').click();
    await menuEntry(page, 'Copy link').click();
    await page.locator('.link-copied').getByText('Link copied').waitFor();
    const link = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(link, `${BASE_URL}/projects/ALP/issues?selectedIssue=ALP-2`);

    const other = await newPage();
    await other.goto(link);
    await other.locator('.v-overlay__content .v-card-title', { hasText: 'ALP-2' }).waitFor();
    await other.locator('.v-overlay__content .v-card', { hasText: 'List projects' }).waitFor();
  });

  it("deletes the card from the details' menu, closing them, with the same undo", async () => {
    const page = await openBoard(await newPage(), '/projects/ALP/issues?selectedIssue=ALP-2');
    const details = page.locator('.v-overlay__content .v-card').filter({ hasText: 'ALP-2' });
    await details.locator('button:has(.mdi-dots-horizontal)').click();
    await menuEntry(page, 'Delete').click();
    await details.waitFor({ state: 'detached' });
    await page.waitForURL(`${BASE_URL}/projects/ALP/issues`);
    await card(page, 'List projects').waitFor({ state: 'detached' });
    await page.locator('.card-deletion').getByRole('button', { name: 'Undo' }).click();
    await card(page, 'List projects').waitFor();
    assert.deepEqual(await cardNames(page, 'To do'), ['Write the schema', 'List projects']);
    assert.deepEqual(writes(page), []);
  });

  it("shows the service's refusal of a deletion and puts the card back", async () => {
    const page = await openBoard(await newPage({ clock: true }));
    await card(page, 'Log in').locator('button:has(.mdi-menu)').click();
    await menuEntry(page, 'Delete').click();
    await card(page, 'Log in').waitFor({ state: 'detached' });
    // Gone meanwhile without an event: the service answers "issue not found".
    sql('delete from issues where id = 3');
    await page.clock.runFor(5500);
    await page.locator('.refusal').getByText('issue not found').waitFor();
    await card(page, 'Log in').waitFor();
  });
});
