import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  boardLoaded,
  createDatabase,
  launchBrowser,
  requestsHandled,
  resetData,
  runTool,
  screenshotPath,
  sql,
  startService,
  trackRequests,
} from './harness.js';

const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', 'The first project', 'ALP');
  insert into statuses (name) values ('To do'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('Write the schema', 'Tables and keys', 0, 1, 1);
  delete from sessions;
`;
const PASSWORD = 'root password';

async function signInByApi(login, password) {
  const response = await fetch(`${BASE_URL}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ login, password }),
  });
  assert.equal(response.status, 201);
  return (await response.json()).data.access_token;
}

describe('people and roles', () => {
  let service;
  let browser;
  let context;
  let page;

  before(async () => {
    createDatabase();
    runTool(['add', 'root', '--role', 'admin'], `${PASSWORD}\n`);
    runTool(['add', 'vera', '--role', 'viewer'], 'viewer password\n');
    service = await startService({ AUTH_REQUIRED: 'true' });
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
    await trackRequests(context);
    page = await context.newPage();
  });
  afterEach(() => context.close());

  async function openSignedIn(address, token) {
    await page.goto(`${BASE_URL}/login`);
    await page.evaluate((value) => localStorage.setItem('access_token', value), token);
    await page.goto(`${BASE_URL}${address}`);
  }

  async function signInOnPage(login, password) {
    await page.goto(`${BASE_URL}/login`);
    await page.getByLabel('Login').fill(login);
    await page.getByLabel('Password').fill(password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.waitForURL(`${BASE_URL}/projects`);
  }

  it('lets an admin add a member, who signs in with the password shown once', async () => {
    await openSignedIn('/users', await signInByApi('root', PASSWORD));
    const users = page.locator('.users tbody tr');
    await users.filter({ hasText: 'vera' }).waitFor();
    const form = page.locator('.add-user');
    await form.getByLabel('Login').fill('milo');
    await form.getByLabel('Name').fill('Milo Minderbinder');
    await form.getByRole('button', { name: 'Add user' }).click();
    const secret = page.locator('.shown-once-secret');
    await secret.waitFor();
    const password = (await secret.textContent()).trim();
    assert.match(password, /^[A-Za-z0-9_-]{20}$/);
    await page.screenshot({ path: screenshotPath('users.png') });
    await page.getByRole('button', { name: 'Done' }).click();
    await users.filter({ hasText: 'Milo Minderbinder' }).waitFor();
    assert.equal(sql("select role from users where login = 'milo'").trim(), 'member');

    await context.clearCookies();
    await page.evaluate(() => localStorage.clear());
    await signInOnPage('milo', password);
    await page.locator('.signed-in-login', { hasText: 'milo' }).waitFor();
    // A member sees no users page link and may not open the list's admin routes.
    await requestsHandled(page);
    assert.equal(await page.getByRole('link', { name: 'Users' }).count(), 0);
  });

  it("gives a viewer's board no drag handles, create buttons or delete entries", async () => {
    await openSignedIn('/projects/ALP/issues', await signInByApi('vera', 'viewer password'));
    await boardLoaded(page);
    const card = page.locator('[data-issue]', { hasText: 'Write the schema' });
    await card.waitFor();
    assert.equal(await page.locator('.handle').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'create new' }).count(), 0);
    assert.equal(await card.locator('button').count(), 0);
    assert.equal(await page.locator('.v-toolbar .mdi-dots-horizontal').count(), 0);
    await page.screenshot({ path: screenshotPath('viewer-board.png') });

    // The card's details are shown, not editable.
    await card.click();
    const details = page.locator('.v-overlay__content .v-card', { hasText: 'Write the schema' });
    await details.waitFor();
    const fields = details.locator('input, textarea');
    const before = await fields.count();
    await details.getByText('Write the schema').click();
    await details.getByText('Tables and keys').click();
    assert.equal(await fields.count(), before);
    await page.keyboard.press('Escape');
    await details.waitFor({ state: 'hidden' });

    // The projects page offers no creation, and its row menu no deletion.
    await page.getByRole('link', { name: 'Projects' }).click();
    const row = page.locator('.v-data-table tbody tr', { hasText: 'Alpha' });
    await row.waitFor();
    assert.equal(await page.getByRole('button', { name: 'Create project' }).count(), 0);
    await row.locator('button').click();
    await page.locator('.v-overlay--active .v-list').waitFor();
    assert.equal(await page.locator('.v-overlay--active .v-list-item', { hasText: 'delete' }).count(), 0);
  });

  it("shows the service's refusal when a stale page writes after its role was lowered", async () => {
    const token = await signInByApi('root', PASSWORD);
    await openSignedIn('/projects/ALP/issues', token);
    await boardLoaded(page);
    await page.locator('[data-issue]', { hasText: 'Write the schema' }).waitFor();
    sql("update users set role = 'viewer' where login = 'root'");
    // The service trusts a checked session for up to 5 s; a new sign-in is checked at once.
    const fresh = await signInByApi('root', PASSWORD);
    await page.evaluate((value) => localStorage.setItem('access_token', value), fresh);
    await page.getByRole('button', { name: 'create new' }).first().click();
    await page.getByPlaceholder('title').fill('Not allowed any more');
    await page.getByPlaceholder('title').press('Enter');
    await page.locator('.refusal', { hasText: 'not allowed' }).waitFor();
    assert.equal(sql("select count(*) from issues where name = 'Not allowed any more'").trim(), '0');
    sql("update users set role = 'admin' where login = 'root'");
  });

  it('ends another session from the account page', async () => {
    const other = await signInByApi('vera', 'viewer password');
    await openSignedIn('/account', await signInByApi('vera', 'viewer password'));
    const sessions = page.locator('.account-sessions tbody tr');
    await sessions.filter({ hasText: 'this one' }).waitFor();
    assert.equal(await sessions.count(), 2);
    await page.screenshot({ path: screenshotPath('account.png') });
    await sessions.getByRole('button', { name: 'End' }).click();
    await page.locator('.account-notice', { hasText: 'Session ended.' }).waitFor();
    await requestsHandled(page);
    assert.equal(await sessions.count(), 1);
    const refused = await fetch(`${BASE_URL}/api/projects`, { headers: { Authorization: other } });
    assert.equal(refused.status, 401);
  });
});
