import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  boardLoaded,
  createDatabase,
  dragPointerTo,
  launchBrowser,
  resetData,
  runTool,
  startService,
  trackRequests,
} from './harness.js';

const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', null, 'ALP');
  insert into statuses (name) values ('To do'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('First', null, 0, 1, 1), ('Second', null, 1, 1, 1), ('Shipped', null, 0, 1, 2);
  delete from sessions;
`;
const PASSWORD = 'pass word';

async function signIn(login) {
  const response = await fetch(`${BASE_URL}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ login, password: PASSWORD }),
  });
  assert.equal(response.status, 201);
  return (await response.json()).data.access_token;
}

describe('working together on a card', () => {
  let service;
  let browser;
  const pages = [];

  before(async () => {
    createDatabase();
    runTool(['add', 'alice', '--name', 'Alice Archer'], `${PASSWORD}\n`);
    runTool(['add', 'bob', '--name', 'Bob Baker'], `${PASSWORD}\n`);
    service = await startService({ AUTH_REQUIRED: 'true' });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });
  beforeEach(() => resetData(FIXTURE));
  afterEach(async () => {
    for (const page of pages.splice(0)) await page.context().close();
  });

  // The board (or an address below it) of a user signed in in a browser
  // context of their own, once it has loaded.
  async function openAs(login, address = '/projects/ALP/issues') {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    context.setDefaultTimeout(10000);
    await trackRequests(context);
    const page = await context.newPage();
    pages.push(page);
    page.token = await signIn(login);
    await page.goto(`${BASE_URL}/login`);
    await page.evaluate((token) => localStorage.setItem('access_token', token), page.token);
    await page.goto(`${BASE_URL}${address}`);
    await page.locator('.v-chip').first().waitFor();
    await boardLoaded(page);
    return page;
  }
  const openDetails = (login) => openAs(login, '/projects/ALP/issues?selectedIssue=ALP-1');

  const card = (page, name) =>
    page.locator('.v-list-item', { hasText: name }).filter({ has: page.locator('.handle') });
  const comment = (page, text) => page.locator('.v-dialog .comment', { hasText: text });

  it("shows one user's comment to another within a second, who cannot change it", async () => {
    const [alice, bob] = [await openDetails('alice'), await openDetails('bob')];
    const text = 'See https://example.org/notes and <b>this</b>';
    const posted = alice.waitForResponse(
      (r) => r.request().method() === 'POST' && r.url().endsWith('/api/issues/1/comments'),
    );
    await alice.getByLabel('Add a comment').fill(text);
    await alice.getByLabel('Add a comment').press('Control+Enter');
    await posted;
    await comment(bob, 'See').waitFor({ timeout: 1000 });

    const shown = comment(bob, 'See');
    assert.equal(await shown.locator('.comment-author').textContent(), 'Alice Archer');
    assert.equal(await shown.locator('.comment-text').textContent(), text);
    assert.equal(await shown.locator('b').count(), 0);
    assert.equal(await shown.locator('a').getAttribute('href'), 'https://example.org/notes');
    assert.equal(await shown.getByRole('button', { name: 'edit' }).count(), 0);
    assert.equal(await shown.getByRole('button', { name: 'delete' }).count(), 0);
    assert.equal(await alice.getByLabel('Add a comment').inputValue(), '');
    await comment(alice, 'See').getByRole('button', { name: 'edit' }).waitFor();
    // Nor through the API.
    const refused = await fetch(`${BASE_URL}/api/comments/1`, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json', Authorization: bob.token },
      body: JSON.stringify({ body: 'changed by bob' }),
    });
    assert.equal(refused.status, 403);
    // Both boards count the card's comment.
    for (const page of [alice, bob]) {
      await page.locator('[data-issue="1"] [data-comment-count="1"]').waitFor({ state: 'attached' });
    }

    // The author edits; the other sees the new text.
    await comment(alice, 'See').getByRole('button', { name: 'edit' }).click();
    await alice.getByLabel('Edit the comment').fill('Edited by Alice');
    await alice.getByRole('button', { name: 'save' }).click();
    await comment(bob, 'Edited by Alice').waitFor();
  });

  it("shows an assignment on every board with the assignee's initials", async () => {
    const [alice, bob] = [await openDetails('alice'), await openAs('bob')];
    const unassigned = bob.locator('[data-issue="1"] .v-avatar');
    assert.match(await unassigned.getAttribute('class'), /bg-grey-lighten-3/);
    assert.equal(await unassigned.textContent(), '');

    await alice.locator('.v-dialog .assignee').click();
    await alice.locator('.v-overlay--active .v-list-item', { hasText: 'Bob Baker' }).click();
    await alice.locator('.v-dialog .assignee', { hasText: 'Bob Baker' }).waitFor();
    for (const page of [alice, bob]) {
      const avatar = page.locator('[data-issue="1"] [data-assignee="2"]');
      await avatar.filter({ hasText: 'BB' }).waitFor({ state: 'attached' });
    }
    const colours = await Promise.all(
      [alice, bob].map((page) => page.locator('[data-issue="1"] .v-avatar').getAttribute('class')),
    );
    assert.equal(colours[0], colours[1]);
    assert.doesNotMatch(colours[0], /bg-grey-lighten-3/);
  });

  it('tells in the History tab of the move that a user made by dragging', async () => {
    const alice = await openAs('alice');
    const from = await card(alice, 'First').locator('.handle').boundingBox();
    const to = await card(alice, 'Shipped').boundingBox();
    const dropped = alice.waitForResponse((r) => new URL(r.url()).pathname === '/api/issues/');
    await alice.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await alice.mouse.down();
    assert.ok(await dragPointerTo(alice, to.x + to.width / 2, to.y + 4, 100), 'no drag');
    await alice.mouse.up();
    await dropped;

    const bob = await openDetails('bob');
    await bob.locator('.v-dialog').getByRole('tab', { name: 'History' }).click();
    const entry = bob.locator('.history-entry', { hasText: 'moved' });
    await entry.waitFor();
    assert.match(
      await entry.textContent(),
      /^Alice Archer moved this from TO DO to DONE,\s+just now$/,
    );
  });
});
