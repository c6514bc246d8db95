import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  createDatabase,
  launchBrowser,
  recordApi,
  resetData,
  screenshotPath,
  sql,
  startService,
} from './harness.js';

const FIXTURE = `
  insert into projects (name, description, key) values
    ('Backend', 'The service and its API', 'BAC'),
    ('Frontend', 'The web client', 'FRO'),
    ('Mobile', null, 'MOB');
  insert into statuses (name) values ('To do'), ('Done');
`;

describe('projects page', () => {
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
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    requests = recordApi(page);
  });
  afterEach(() => context.close());

  const rows = () => page.locator('.v-data-table tbody tr');
  const rowOf = (name) => rows().filter({ hasText: name });
  const menuEntry = (title) => page.locator('.v-overlay__content .v-list-item', { hasText: title });

  async function openProjects() {
    await page.goto(`${BASE_URL}/projects`);
    await rows().first().waitFor();
  }

  it('lands on /projects from the root, inside the bar', async () => {
    await page.goto(`${BASE_URL}/`);
    await page.waitForURL(`${BASE_URL}/projects`);
    await page.getByText('Application').waitFor();
    assert.equal(await page.locator('.text-h5.font-weight-bold').textContent(), 'Projects');
    await rows().first().waitFor();
    assert.deepEqual(await rows().locator('td:nth-child(2)').allTextContents(), ['BAC', 'FRO', 'MOB']);
    const link = rowOf('Frontend').getByRole('link', { name: 'Frontend' });
    assert.equal(await link.getAttribute('href'), '/projects/FRO/issues');
    await page.screenshot({ path: screenshotPath('projects.png') });
  });

  it('shows the empty table text without projects', async () => {
    resetData();
    await page.goto(`${BASE_URL}/projects`);
    await page.getByText('No data available').waitFor();
  });

  it('deletes a project from its row menu', async () => {
    await openProjects();
    await rowOf('Frontend').locator('button').click();
    await menuEntry('settings').click();
    await page.getByRole('menu').waitFor({ state: 'hidden' });
    assert.equal(await rows().count(), 3);
    assert.equal(requests.filter((r) => r.method === 'DELETE').length, 0);
    const settings = page.locator('.project-settings');
    await settings.waitFor();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });

    await rowOf('Frontend').locator('button').click();
    await menuEntry('delete').click();
    const confirmation = page.locator('.confirm-dialog');
    await confirmation.getByRole('button', { name: 'Delete' }).click();
    await rowOf('Frontend').waitFor({ state: 'detached' });
    assert.deepEqual(
      requests.filter((r) => r.method === 'DELETE').map((r) => r.path),
      ['/api/projects/2'],
    );
    assert.equal(await rows().count(), 2);
    assert.equal(sql('select count(*) from projects where id = 2').trim(), '0');
  });

  it('creates a project from the dialog', async () => {
    await openProjects();
    await page.getByRole('button', { name: 'Create project' }).click();
    const dialog = page.locator('.v-overlay__content');
    await dialog.getByText('Kanban', { exact: true }).waitFor();

    await dialog.getByRole('button', { name: 'create' }).click();
    await dialog.getByPlaceholder('Name').fill('Website');
    await dialog.getByPlaceholder('Name').press('Enter');
    assert.equal(requests.filter((r) => r.method === 'POST').length, 0);

    await dialog.getByPlaceholder('Key').fill('web');
    await dialog.getByPlaceholder('Description').fill('The public site');
    await dialog.getByRole('button', { name: 'create' }).click();
    await rowOf('Website').waitFor();
    const posts = requests.filter((r) => r.method === 'POST');
    assert.deepEqual(posts, [
      {
        method: 'POST',
        path: '/api/projects',
        body: { name: 'Website', description: 'The public site', key: 'web' },
      },
    ]);
    assert.equal(await rowOf('Website').locator('td:nth-child(2)').textContent(), 'WEB');
    assert.equal(await dialog.getByPlaceholder('Name').inputValue(), 'Website');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Create project' }).click();
    assert.equal(await dialog.getByPlaceholder('Name').inputValue(), '');
    await dialog.locator('button:has(.mdi-close)').click();
    await dialog.waitFor({ state: 'detached' });
  });

  it("fetches each page's files on its first entry, the shared menu chunk once", async () => {
    // Built names without their content hash: "index-COC-_2yX.js" is "index.js".
    const fetched = [];
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname;
      if (path.startsWith('/assets/') && !path.includes('webfont')) {
        fetched.push(path.slice('/assets/'.length).replace(/-[\w-]{8}(\.\w+)$/, '$1'));
      }
    });
    // Once a page shows, it has asked for every file it needs.
    await openProjects();
    assert.deepEqual(fetched.toSorted(), [
      'DynamicMenu.js',
      'ProjectRootView.js',
      'index.css',
      'index.js',
    ]);
    fetched.length = 0;
    await rowOf('Mobile').getByRole('link', { name: 'Mobile' }).click();
    await page.locator('.v-chip').first().waitFor();
    assert.deepEqual(fetched.toSorted(), ['IssuesRootView.css', 'IssuesRootView.js']);
  });

  it('opens a board from the project link', async () => {
    await openProjects();
    await rowOf('Mobile').getByRole('link', { name: 'Mobile' }).click();
    await page.waitForURL(`${BASE_URL}/projects/MOB/issues`);
    await page.locator('.text-h5.text-capitalize', { hasText: 'Mobile' }).waitFor();
  });
});
