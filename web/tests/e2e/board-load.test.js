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
  startService,
  trackRequests,
} from './harness.js';

// Alpha (ALP) holds issues 1 and 2, Beta (BET) issue 3.
const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', null, 'ALP'), ('Beta', null, 'BET');
  insert into statuses (name) values ('To do'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('Alpha first', null, 0, 1, 1),
    ('Alpha second', null, 1, 1, 1),
    ('Beta only', null, 0, 2, 1);
`;

describe('what a board loads', () => {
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
    // What a board loads by itself: its event stream ends at once, so that the
    // catch-up of an opened stream never joins the lists counted here.
    await page.route('**/api/events', (route) => route.fulfill({ status: 200, body: '' }));
    requests = recordApi(page);
  });
  afterEach(() => context.close());

  const card = (name) =>
    page.locator('.v-list-item', { hasText: name }).filter({ has: page.locator('.handle') });
  const cardNames = () => page.locator('.v-list-item:has(.handle) .text-wrap').allTextContents();
  const issueLists = () =>
    requests.filter((r) => r.method === 'GET' && /^\/api\/issues\/?(\?|$)/.test(r.path)).map((r) => r.path);

  it("asks a board's own address for its project's issues only", async () => {
    await page.goto(`${BASE_URL}/projects/alp/issues`);
    await card('Alpha second').waitFor();
    await requestsHandled(page);
    assert.deepEqual(issueLists(), ['/api/issues/?project=alp']);
    assert.deepEqual(await cardNames(), ['Alpha first', 'Alpha second']);
  });

  it('shows the projects page with every issue, and a board reached from it filters them', async () => {
    await page.goto(`${BASE_URL}/projects`);
    await page.getByRole('link', { name: 'Beta' }).click();
    await card('Beta only').waitFor();
    await requestsHandled(page);
    assert.deepEqual(issueLists(), ['/api/issues', '/api/issues/']); // and its redirect
    assert.deepEqual(await cardNames(), ['Beta only']);
  });

  it('asks again for the issues of a board whose project the list does not hold', async () => {
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    await card('Alpha first').waitFor();
    await page.getByRole('link', { name: 'Projects' }).click();
    await page.getByRole('link', { name: 'Beta' }).click();
    await card('Beta only').waitFor();
    await requestsHandled(page);
    assert.deepEqual(issueLists(), ['/api/issues/?project=ALP', '/api/issues/?project=BET']);
    assert.deepEqual(await cardNames(), ['Beta only']);
  });

  it('reads each list once as it opens with its event stream', async () => {
    // The stream is sent along with the lists, and its opening reads none of
    // them again.
    await page.unroute('**/api/events');
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    await card('Alpha second').waitFor();
    await boardLoaded(page);
    assert.deepEqual(requests.map((r) => `${r.method} ${r.path}`).toSorted(), [
      'GET /api/events',
      'GET /api/issues/?project=ALP',
      'GET /api/projects',
      'GET /api/statuses/',
    ]);
  });

  it("opens a card's menu on the first press, and again after it closed", async () => {
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    const menuButton = card('Alpha first').locator('button:has(.mdi-menu)');
    const deleteEntry = page.locator('.v-overlay__content .v-list-item', { hasText: 'Delete' });
    for (let opening = 0; opening < 2; opening++) {
      await menuButton.click();
      await deleteEntry.waitFor();
      assert.equal(await menuButton.getAttribute('aria-expanded'), 'true');
      await page.keyboard.press('Escape');
      await deleteEntry.waitFor({ state: 'hidden' });
    }
    assert.equal(new URL(page.url()).search, '');
  });

  it("moves the column's one menu to the card whose button is pressed, and acts on that card", async () => {
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    const first = card('Alpha first').locator('button:has(.mdi-menu)');
    const second = card('Alpha second').locator('button:has(.mdi-menu)');
    const deleteEntry = page.locator('.v-overlay__content .v-list-item', { hasText: 'Delete' });
    await first.click();
    await deleteEntry.waitFor();
    await page.keyboard.press('Escape');
    await deleteEntry.waitFor({ state: 'hidden' });
    await second.click();
    await deleteEntry.waitFor();
    assert.equal(await second.getAttribute('aria-expanded'), 'true');
    assert.notEqual(await first.getAttribute('aria-expanded'), 'true');
    const deleted = page.waitForResponse((r) => r.request().method() === 'DELETE');
    await deleteEntry.click();
    await card('Alpha second').waitFor({ state: 'detached' });
    // The deletion goes out once its moment to be undone has passed.
    await deleted;
    assert.deepEqual(
      requests.filter((r) => r.method === 'DELETE').map((r) => r.path),
      ['/api/issues/2'],
    );
    assert.deepEqual(await cardNames(), ['Alpha first']);
  });

  it('draws its icons as SVG paths and fetches no icon font', async () => {
    const fonts = [];
    page.on('request', (request) => {
      if (request.resourceType() === 'font') fonts.push(request.url());
    });
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    await card('Alpha second').waitFor();
    await requestsHandled(page);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    for (const icon of ['.handle', '.mdi-menu', '.mdi-dots-horizontal', '.mdi-magnify']) {
      const path = page.locator(`${icon} svg.v-icon__svg path`).first();
      assert.match(await path.getAttribute('d'), /^M[\d.]/, icon);
    }
    assert.deepEqual(fonts, []);
  });

  it('opens the details of a focused card by the Enter key', async () => {
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    await card('Alpha second').focus();
    await page.keyboard.press('Enter');
    await page.waitForURL(`${BASE_URL}/projects/ALP/issues?selectedIssue=ALP-2`);
  });
});
