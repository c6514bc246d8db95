import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  createDatabase,
  launchBrowser,
  recordApi,
  requestsHandled,
  resetData,
  sql,
  startService,
  trackRequests,
} from './harness.js';

const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', null, 'ALP');
  insert into statuses (name) values ('To do'), ('In progress'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('Write the schema', 'Tables and keys', 0, 1, 1),
    ('List projects', null, 1, 1, 1),
    ('Log in', null, 0, 1, 2),
    ('Check a password', null, 4, 1, 2);
`;

describe('editing cards', () => {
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
    context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    context.setDefaultTimeout(10000);
    await trackRequests(context);
    page = await context.newPage();
    requests = recordApi(page);
  });
  afterEach(() => context.close());

  const columns = () => page.locator('.overflow-x-auto > div');
  const cards = (index) => columns().nth(index).locator('.v-list > div:first-child > .v-list-item');
  const card = (name) =>
    page.locator('.v-list-item', { hasText: name }).filter({ has: page.locator('.handle') });
  const cardNames = (index) => cards(index).locator('.text-body-2.text-wrap').allTextContents();
  const dialog = () => page.locator('.v-overlay__content .v-card');
  const title = () => dialog().locator('.text-h5');
  const description = () => dialog().locator('.text-h5 ~ div').first();
  const patches = () => requests.filter((r) => r.method === 'PATCH');
  const patched = (path) =>
    page.waitForResponse((r) => r.request().method() === 'PATCH' && new URL(r.url()).pathname === path);
  const stored = (id, column) => sql(`select ${column} from issues where id = ${id}`).trim();

  async function openDetails(reference) {
    await page.goto(`${BASE_URL}/projects/ALP/issues?selectedIssue=${reference}`);
    await dialog().waitFor();
    await requestsHandled(page);
  }

  it('shows the description, or a muted prompt when there is none', async () => {
    await openDetails('ALP-1');
    assert.equal(await description().locator('.cursor-text').textContent(), 'Tables and keys');
    await openDetails('ALP-2');
    const prompt = description().locator('.cursor-text');
    assert.equal(await prompt.textContent(), 'Add a description');
    assert.match(await prompt.getAttribute('class'), /text-medium-emphasis/);
  });

  it('saves a description with Ctrl+Enter or by leaving the field, and Escape cancels', async () => {
    await openDetails('ALP-1');
    await description().getByText('Tables and keys').click();
    const area = description().locator('textarea').first();
    await area.fill('Tables, keys\nand indexes');
    let saved = patched('/api/issues/1');
    await area.press('Control+Enter');
    await saved;
    await description().getByText('Tables, keys').waitFor();
    assert.equal(stored(1, 'description'), 'Tables, keys\nand indexes');
    await card('Write the schema').getByText('Tables, keys').waitFor();

    await description().getByText('Tables, keys').click();
    await area.fill('never sent');
    await area.press('Escape');
    await description().getByText('Tables, keys').waitFor();
    assert.equal(await dialog().count(), 1);

    await description().getByText('Tables, keys').click();
    await area.fill('');
    saved = patched('/api/issues/1');
    await dialog().locator('.v-card-title').click();
    await saved;
    await description().getByText('Add a description').waitFor();
    assert.equal(stored(1, 'description'), '');
    assert.deepEqual(
      patches().map((r) => r.body),
      [{ description: 'Tables, keys\nand indexes' }, { description: '' }],
    );
  });

  it('saves a title with Enter; Escape cancels and an empty title is not sent', async () => {
    await openDetails('ALP-2');
    await title().click();
    const field = title().locator('input');
    await field.fill('  List every project ');
    const saved = patched('/api/issues/2');
    await field.press('Enter');
    await saved;
    await title().getByText('List every project').waitFor();
    await card('List every project').waitFor();
    assert.equal(stored(2, 'name'), 'List every project');

    for (const [text, key] of [
      ['Another name', 'Escape'],
      ['   ', 'Enter'],
    ]) {
      await title().click();
      await field.fill(text);
      await field.press(key);
      assert.equal(await title().textContent(), 'List every project');
    }
    assert.equal(await dialog().count(), 1);
    assert.deepEqual(
      patches().map((r) => r.body),
      [{ name: 'List every project' }],
    );
  });

  it("brings the old text back with the service's message when saving fails", async () => {
    await openDetails('ALP-1');
    sql('delete from issues where id = 1');
    await description().getByText('Tables and keys').click();
    await description().locator('textarea').first().fill('lost');
    await description().locator('textarea').first().press('Control+Enter');
    await description().getByText('issue not found').waitFor();
    assert.equal(await description().locator('.cursor-text').textContent(), 'Tables and keys');

    await title().click();
    await title().locator('input').fill('lost too');
    await title().locator('input').press('Enter');
    await title().getByText('issue not found').waitFor();
    assert.equal(await title().locator('.cursor-text').textContent(), 'Write the schema');
  });

  it('moves the card to the end of the status chosen in the details', async () => {
    await openDetails('ALP-1');
    await dialog().locator('.v-btn', { hasText: 'To do' }).click();
    const saved = patched('/api/issues/1');
    await page.locator('.v-overlay__content .v-list-item', { hasText: 'In progress' }).click();
    await saved;
    await dialog().locator('.v-btn', { hasText: 'In progress' }).waitFor();
    assert.deepEqual(patches().map((r) => r.body), [{ status_id: 2 }]);
    assert.deepEqual(await cardNames(1), ['Log in', 'Check a password', 'Write the schema']);
    assert.deepEqual(await cardNames(0), ['List projects']);
    assert.equal(stored(1, 'status_id || \':\' || position'), '2:5');
  });

  it('keeps the status shown with the message when the service refuses it', async () => {
    await openDetails('ALP-1');
    sql('delete from statuses where id = 3');
    await dialog().locator('.v-btn', { hasText: 'To do' }).click();
    await page.locator('.v-overlay__content .v-list-item', { hasText: 'Done' }).click();
    await dialog().getByText(/violates foreign key constraint/).waitFor();
    await dialog().locator('.v-btn', { hasText: 'To do' }).waitFor();
    assert.deepEqual(await cardNames(0), ['Write the schema', 'List projects']);
  });

  it("moves the card to the end of the status chosen in its menu's submenu", async () => {
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    await card('List projects').waitFor();
    await card('List projects').locator('button:has(.mdi-menu)').click();
    await page.locator('.v-overlay__content .v-list').last().getByText('Change status').hover();
    const submenu = page.locator('.v-overlay__content .v-list', { hasText: 'In progress' });
    const saved = patched('/api/issues/2');
    await submenu.locator('.v-list-item', { hasText: 'Done' }).click();
    await saved;
    await cards(2).first().waitFor();
    assert.deepEqual(await cardNames(2), ['List projects']);
    assert.deepEqual(await cardNames(0), ['Write the schema']);
    assert.deepEqual(patches().map((r) => r.body), [{ status_id: 3 }]);
    assert.equal(new URL(page.url()).search, '');
  });
});
