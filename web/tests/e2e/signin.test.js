import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  BASE_URL,
  createDatabase,
  launchBrowser,
  recordApi,
  resetData,
  runTool,
  screenshotPath,
  sql,
  startService,
} from './harness.js';

const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', 'The first project', 'ALP');
  insert into statuses (name) values ('To do'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('Write the schema', 'Tables and keys', 0, 1, 1);
  delete from sessions;
`;
const PASSWORD = 'correct horse';

async function signInByApi() {
  const response = await fetch(`${BASE_URL}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ login: 'admin', password: PASSWORD }),
  });
  assert.equal(response.status, 201);
  return (await response.json()).data.access_token;
}

describe('sign-in', () => {
  let service;
  let browser;
  let context;
  let page;
  let requests;

  before(async () => {
    createDatabase();
    runTool(['add', 'admin'], `${PASSWORD}\n`);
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
    page = await context.newPage();
    requests = recordApi(page);
  });
  afterEach(() => context.close());

  const storedToken = () => page.evaluate(() => localStorage.getItem('access_token'));
  const rows = () => page.locator('.v-data-table tbody tr');

  async function submit(login, password) {
    await page.getByLabel('Login').fill(login);
    await page.getByLabel('Password').fill(password);
    await page.getByRole('button', { name: 'Sign in' }).click();
  }

  // Opens `address` with `token` already stored, as a returning user's page would.
  async function openWithToken(address, token) {
    await page.goto(`${BASE_URL}/login`);
    await page.evaluate((value) => localStorage.setItem('access_token', value), token);
    await page.goto(`${BASE_URL}${address}`);
  }

  it('signs in from the page that asked for it, and shows who is signed in', async () => {
    await page.goto(`${BASE_URL}/projects`);
    await page.waitForURL(`${BASE_URL}/login?redirect=/projects`);
    await page.getByRole('button', { name: 'Sign in' }).waitFor();
    await page.screenshot({ path: screenshotPath('sign-in.png') });

    await submit('admin', PASSWORD);
    await page.waitForURL(`${BASE_URL}/projects`);
    await rows().filter({ hasText: 'Alpha' }).waitFor();
    assert.match(await storedToken(), /^[A-Za-z0-9_-]{43}$/);
    await page.locator('.signed-in-login', { hasText: 'admin' }).waitFor();
    await page.getByRole('button', { name: 'Sign out' }).waitFor();
    const login = requests.find((r) => r.path === '/api/login');
    assert.deepEqual(login.body, { login: 'admin', password: PASSWORD });
  });

  it('goes back to the board that was first opened', async () => {
    await page.goto(`${BASE_URL}/projects/ALP/issues?selectedIssue=ALP-1`);
    await page.waitForURL(/\/login\?redirect=/);
    await submit('admin', PASSWORD);
    await page.waitForURL(`${BASE_URL}/projects/ALP/issues?selectedIssue=ALP-1`);
    await page.locator('.v-overlay__content .v-card', { hasText: 'Write the schema' }).waitFor();
    await page.locator('.v-chip').first().waitFor();
  });

  it('signs out: the token is revoked and forgotten, and the sign-in page shows', async () => {
    const token = await signInByApi();
    await openWithToken('/projects', token);
    await rows().filter({ hasText: 'Alpha' }).waitFor();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL(`${BASE_URL}/login`);
    assert.equal(await storedToken(), null);
    assert.ok(requests.some((r) => r.method === 'POST' && r.path === '/api/logout'));
    const refused = await fetch(`${BASE_URL}/api/projects`, { headers: { Authorization: token } });
    assert.equal(refused.status, 401);
  });

  it('leads an expired or a revoked token to the sign-in page', async () => {
    const expired = 'an-expired-token';
    const hash = createHash('sha256').update(expired).digest('hex');
    sql(`insert into sessions (token_hash, user_id, expires)
         values (decode('${hash}', 'hex'), 1, now() - interval '1 second')`);
    const revoked = await signInByApi();
    const logout = await fetch(`${BASE_URL}/api/logout`, {
      method: 'POST',
      headers: { Authorization: revoked },
    });
    assert.equal(logout.status, 200);

    for (const token of [expired, revoked]) {
      await openWithToken('/projects/ALP/issues', token);
      await page.waitForURL(`${BASE_URL}/login?redirect=/projects/ALP/issues`);
      assert.equal(await storedToken(), null);
    }
    await submit('admin', PASSWORD);
    await page.waitForURL(`${BASE_URL}/projects/ALP/issues`);
    await page.locator('.v-list-item', { hasText: 'Write the schema' }).waitFor();
  });

  it("shows the service's message under the form when a sign-in is refused", async () => {
    await page.goto(`${BASE_URL}/login`);
    await submit('admin', 'wrong');
    const refusal = page.locator('.sign-in-refusal');
    await refusal.waitFor();
    assert.equal((await refusal.textContent()).trim(), 'invalid login or password');
    assert.equal(new URL(page.url()).pathname, '/login');
    assert.equal(await storedToken(), null);
    await page.screenshot({ path: screenshotPath('sign-in-refused.png') });

    await submit('admin', PASSWORD);
    await page.waitForURL(`${BASE_URL}/projects`);
  });
});
