import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  assertAccessible,
  boardLoaded,
  createDatabase,
  launchBrowser,
  recordApi,
  requestsHandled,
  resetData,
  runTool,
  sql,
  startService,
  trackRequests,
} from './harness.js';

// Alpha (ALP, id 1) holds three cards in To do and two in In progress.
const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', 'The first project', 'ALP');
  insert into statuses (name) values ('To do'), ('In progress'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('Write the schema', 'Tables and keys', 0, 1, 1),
    ('List projects', null, 1, 1, 1),
    ('Re-order a column', 'One batch per drop', 2, 1, 1),
    ('Log in', null, 0, 1, 2),
    ('Check a password', null, 1, 1, 2);
`;

// Each test gets a fresh context whose requests are tracked and recorded.
function usePage(env = {}) {
  const state = {};
  before(async () => {
    createDatabase();
    state.setUp?.();
    state.service = await startService(env);
    state.browser = await launchBrowser();
  });
  after(async () => {
    await state.browser?.close();
    await state.service?.stop();
  });
  beforeEach(async () => {
    resetData(FIXTURE);
    state.context = await state.browser.newContext({ viewport: { width: 1280, height: 1000 } });
    state.context.setDefaultTimeout(10000);
    await trackRequests(state.context);
    state.page = await state.context.newPage();
    state.requests = recordApi(state.page);
  });
  afterEach(() => state.context.close());
  return state;
}

describe('accessibility of the board', () => {
  const state = usePage();
  const page = () => state.page;
  const card = (name) => page().getByRole('listitem', { name, exact: true });
  const handle = (name) => page().getByRole('button', { name: `Move ${name}`, exact: true });
  const column = (name) => page().getByRole('region', { name: new RegExp(`^${name}, `) });
  const cardNames = (name) =>
    column(name).getByRole('listitem').evaluateAll((items) => items.map((i) => i.ariaLabel));
  const liveRegion = () => page().getByRole('status');
  const positionBatches = () =>
    state.requests.filter((r) => r.path === '/api/issues/positions').map((r) => r.body);

  async function openBoard(address = '/projects/ALP/issues') {
    await page().goto(`${BASE_URL}${address}`);
    await boardLoaded(page());
  }

  // Presses `key` and waits for the live region to say `words`.
  async function press(key, words) {
    await page().keyboard.press(key);
    await page().waitForFunction(
      (text) => document.querySelector('[role="status"]')?.textContent === text,
      words,
    );
  }

  const focusedHandle = () =>
    page().evaluate(() => document.activeElement?.getAttribute('aria-label'));

  it('passes the WCAG 2.2 A and AA rules on the projects page, the board and the details', async () => {
    await page().goto(`${BASE_URL}/projects`);
    await page().locator('.v-data-table tbody tr').first().waitFor();
    await assertAccessible(page());

    await openBoard();
    await assertAccessible(page());

    await card('Write the schema').locator('.text-wrap').click();
    await page().locator('.v-overlay__content .v-card').waitFor();
    await requestsHandled(page());
    // Colours are judged once the dialog has faded in.
    await page().waitForFunction(() =>
      document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity),
    );
    await assertAccessible(page());
  });

  it('moves a card across two columns and back by the keyboard alone', async () => {
    await openBoard();
    await handle('List projects').focus();
    await press('Space', 'Picked up List projects, position 2 of 3 in To do');
    await press('ArrowRight', 'Moved to In progress, position 2 of 3');
    assert.equal(await focusedHandle(), 'Move List projects');
    const ring = await page().evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return [style.outlineStyle, style.outlineWidth, style.outlineColor];
    });
    assert.deepEqual(ring, ['solid', '2px', 'rgb(26, 86, 184)']);
    await press('ArrowRight', 'Moved to Done, position 1 of 1');
    await press('Space', 'Dropped');
    await requestsHandled(page());
    assert.deepEqual(positionBatches(), [{ status_id: 3, positions: [2] }]);
    assert.deepEqual(await cardNames('Done'), ['List projects']);
    assert.equal(await focusedHandle(), 'Move List projects');

    await press('Enter', 'Picked up List projects, position 1 of 1 in Done');
    await press('ArrowLeft', 'Moved to In progress, position 1 of 3');
    await press('ArrowLeft', 'Moved to To do, position 1 of 3');
    await press('ArrowDown', 'Moved to To do, position 2 of 3');
    await press('Enter', 'Dropped');
    await requestsHandled(page());
    assert.deepEqual(positionBatches()[1], { status_id: 1, positions: [1, 2, 3] });
    assert.deepEqual(await cardNames('To do'), ['Write the schema', 'List projects', 'Re-order a column']);
    assert.equal(await focusedHandle(), 'Move List projects');
    assert.equal(sql('select status_id, position from issues where id = 2'), '1|1\n');
  });

  it('puts a lifted card back on Escape and sends nothing', async () => {
    await openBoard();
    await handle('Re-order a column').focus();
    await press('Space', 'Picked up Re-order a column, position 3 of 3 in To do');
    await press('ArrowUp', 'Moved to To do, position 2 of 3');
    await press('ArrowRight', 'Moved to In progress, position 2 of 3');
    await press('Escape', 'Move cancelled, back in To do at position 3');
    await requestsHandled(page());
    assert.deepEqual(positionBatches(), []);
    assert.deepEqual(await cardNames('To do'), ['Write the schema', 'List projects', 'Re-order a column']);
    assert.deepEqual(await cardNames('In progress'), ['Log in', 'Check a password']);
    assert.equal(await focusedHandle(), 'Move Re-order a column');
    // A card dropped where it was lifted sends nothing either.
    await press('Enter', 'Picked up Re-order a column, position 3 of 3 in To do');
    await press('Enter', 'Dropped');
    // Leaving the handle of a lifted card puts it back, and the focus goes on.
    await press('Space', 'Picked up Re-order a column, position 3 of 3 in To do');
    await press('ArrowUp', 'Moved to To do, position 2 of 3');
    await press('Tab', 'Move cancelled, back in To do at position 3');
    assert.notEqual(await focusedHandle(), 'Move Re-order a column');
    await requestsHandled(page());
    assert.deepEqual(positionBatches(), []);
    assert.deepEqual(await cardNames('To do'), ['Write the schema', 'List projects', 'Re-order a column']);
  });

  it("moves a card from its menu's Move to, with a drag's batch", async () => {
    await openBoard();
    const moveTo = async (name, place) => {
      await card(name).getByRole('button', { name: `Menu of ${name}` }).click();
      await page().locator('.v-overlay__content .v-list-item', { hasText: 'Move to…' }).hover();
      const entry = page().locator('.v-overlay__content .v-list-item-title', { hasText: place });
      await entry.filter({ hasText: new RegExp(`^${place}$`) }).click();
      await requestsHandled(page());
    };
    await moveTo('Re-order a column', 'Top of column');
    assert.deepEqual(positionBatches(), [{ status_id: 1, positions: [3, 1, 2] }]);
    await moveTo('Write the schema', 'Done');
    assert.deepEqual(positionBatches()[1], { status_id: 3, positions: [1] });
    await moveTo('Log in', 'Down one');
    assert.deepEqual(positionBatches()[2], { status_id: 2, positions: [5, 4] });
    assert.deepEqual(await cardNames('To do'), ['Re-order a column', 'List projects']);
    assert.deepEqual(await cardNames('In progress'), ['Check a password', 'Log in']);
    assert.equal(await liveRegion().textContent(), 'Moved Log in to In progress, position 2 of 2');
  });

  it('moves a column from its heading by the arrow keys', async () => {
    await openBoard();
    await page().getByRole('heading', { name: 'To do, 3 cards' }).focus();
    await press('ArrowRight', 'Moved column To do to position 2 of 3');
    await press('ArrowRight', 'Moved column To do to position 3 of 3');
    await press('ArrowLeft', 'Moved column To do to position 2 of 3');
    await requestsHandled(page());
    const orders = state.requests.filter((r) => r.path === '/api/statuses/positions');
    assert.deepEqual(
      orders.map((r) => r.body.positions),
      [
        [2, 1, 3],
        [2, 3, 1],
        [2, 1, 3],
      ],
    );
    assert.equal(
      await page().evaluate(() => document.activeElement?.getAttribute('aria-label')),
      'To do, 3 cards',
    );
    assert.equal(sql('select id from statuses order by position'), '2\n1\n3\n');
  });

  it("keeps the focus on a card that a teammate's change moves, and says so", async () => {
    await openBoard();
    await handle('Write the schema').focus();
    const response = await fetch(`${BASE_URL}/api/issues/positions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ status_id: 1, positions: [2, 3, 1] }),
    });
    assert.ok(response.ok);
    await page().waitForFunction(
      () =>
        document.querySelector('[role="status"]')?.textContent ===
        'Write the schema changed: in To do, position 3 of 3',
    );
    assert.deepEqual(await cardNames('To do'), ['List projects', 'Re-order a column', 'Write the schema']);
    assert.equal(await focusedHandle(), 'Move Write the schema');

    const renamed = await fetch(`${BASE_URL}/api/issues/1`, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Write the tables' }),
    });
    assert.ok(renamed.ok);
    await page().waitForFunction(
      () =>
        document.querySelector('[role="status"]')?.textContent ===
        'Write the tables changed: in To do, position 3 of 3',
    );
    assert.equal(await focusedHandle(), 'Move Write the tables');
  });

  it('moves the focus into the details and back to the card when they close', async () => {
    await openBoard();
    await card('List projects').focus();
    await page().keyboard.press('Enter');
    await page().locator('.v-overlay__content .v-card').waitFor();
    await page().waitForFunction(() =>
      document.querySelector('.v-overlay__content')?.contains(document.activeElement),
    );
    await page().keyboard.press('Escape');
    await page().waitForFunction(() => document.activeElement?.dataset.issue === '2');
  });

  it('lists every key in a help dialog whose switch turns the shortcuts off for good', async () => {
    await openBoard();
    const help = page().getByRole('dialog', { name: 'Keyboard shortcuts' });
    await page().keyboard.press('?');
    await help.waitFor();
    const keys = await help.locator('kbd').allTextContents();
    for (const key of ['n', '?', '/', 'Ctrl+K', 'Space', 'Enter', '↑', '↓', '←', '→', 'Escape']) {
      assert.ok(keys.includes(key), `${key} is listed`);
    }
    await assertAccessible(page());
    await help.getByRole('checkbox').uncheck();
    assert.equal(await page().evaluate(() => localStorage.getItem('tracker.shortcuts')), 'off');
    await help.getByRole('button', { name: 'Close' }).click();
    await help.waitFor({ state: 'detached' });

    await page().reload();
    await boardLoaded(page());
    await page().keyboard.press('?');
    await page().keyboard.press('n');
    await requestsHandled(page());
    assert.equal(await help.count(), 0);
    assert.equal(await page().getByPlaceholder('title').count(), 0);

    await page().getByRole('button', { name: 'Shortcuts' }).click();
    await help.getByRole('checkbox').check();
    await help.getByRole('button', { name: 'Close' }).click();
    await help.waitFor({ state: 'detached' });
    await handle('Log in').focus();
    await page().keyboard.press('n');
    const title = column('In progress').getByPlaceholder('title');
    await title.waitFor();
    assert.equal(await title.evaluate((input) => input === document.activeElement), true);
    // In a field the key is the field's own.
    await page().keyboard.press('n');
    assert.equal(await title.inputValue(), 'n');
  });
});

describe('accessibility of the sign-in page', () => {
  const state = usePage({ AUTH_REQUIRED: 'true' });
  state.setUp = () => runTool(['add', 'admin'], 'correct horse\n');

  it('passes the WCAG 2.2 A and AA rules', async () => {
    await state.page.goto(`${BASE_URL}/projects`);
    await state.page.waitForURL(/\/login/);
    await state.page.getByRole('button', { name: /sign in/i }).waitFor();
    await assertAccessible(state.page);
  });
});
