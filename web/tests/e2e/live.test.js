import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL,
  boardLoaded,
  createDatabase,
  dragPointerTo,
  launchBrowser,
  resetData,
  startService,
  trackRequests,
} from './harness.js';

const FIXTURE = `
  insert into projects (name, description, key) values ('Alpha', null, 'ALP');
  insert into statuses (name) values ('To do'), ('Done');
  insert into issues (name, description, position, project_id, status_id) values
    ('First', null, 0, 1, 1), ('Second', null, 1, 1, 1), ('Third', null, 2, 1, 1);
`;

// What a teammate does through the API.
async function api(method, path, body) {
  const response = await fetch(`${BASE_URL}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body && JSON.stringify(body),
  });
  assert.ok(response.ok, `${method} ${path}: ${response.status}`);
}

describe('live board', () => {
  let service;
  let browser;
  const boards = [];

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
    for (const board of boards.splice(0)) await board.context().close();
  });

  // A board in a browser context of its own, once it has loaded (its stream
  // is open); `prepare` may set up routes on its page before the board loads.
  async function openBoard(prepare = async () => {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    context.setDefaultTimeout(10000);
    await trackRequests(context);
    const page = await context.newPage();
    boards.push(page);
    await prepare(page);
    await page.goto(`${BASE_URL}/projects/ALP/issues`);
    await page.locator('.v-chip').first().waitFor();
    await boardLoaded(page);
    return page;
  }

  const names = (page, column) =>
    page
      .locator('.overflow-x-auto > div')
      .nth(column)
      .locator('.v-list > div:first-child > .v-list-item .text-body-2.text-wrap')
      .allTextContents();
  const card = (page, name) =>
    page.locator('.v-list-item', { hasText: name }).filter({ has: page.locator('.handle') });

  // Waits until the column shows exactly these cards.
  async function shows(page, column, expected) {
    const wanted = JSON.stringify(expected);
    for (let last; (last = JSON.stringify(await names(page, column))) !== wanted; ) {
      await page.waitForTimeout(50);
      assert.ok(Date.now() < shows.deadline, `column ${column} shows ${last}, not ${wanted}`);
    }
  }

  // Holds a card by its handle and moves it over the top of another card, until
  // SortableJS has put it there: the dragged card is under the pointer, before
  // the other one. SortableJS ignores drag-overs for a moment after each move,
  // so the pointer nudges until the card has caught up with it.
  async function pickUp(page, name, over) {
    const from = await card(page, name).locator('.handle').boundingBox();
    const to = await card(page, over).boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    const x = to.x + to.width / 2;
    const y = to.y + 4;
    assert.ok(await dragPointerTo(page, x, y, 100), `${name} did not follow the pointer`);
  }

  it("shows a teammate's drag, creation, change and removal without a reload", async () => {
    const [mine, theirs] = [await openBoard(), await openBoard()];
    shows.deadline = Date.now() + 10000;
    const dropped = mine.waitForResponse((r) => new URL(r.url()).pathname === '/api/issues/');
    await pickUp(mine, 'Third', 'First');
    await mine.mouse.up();
    await dropped;
    await shows(theirs, 0, ['Third', 'First', 'Second']);

    await api('POST', '/api/issues', { name: 'Fourth', status_id: 2, project_id: 1 });
    await shows(theirs, 1, ['Fourth']);
    await api('PATCH', '/api/issues/4', { name: 'Fourth, renamed', status_id: 1 });
    await shows(theirs, 0, ['Third', 'First', 'Second', 'Fourth, renamed']);
    await api('DELETE', '/api/issues/1');
    await shows(mine, 0, ['Third', 'Second', 'Fourth, renamed']);
    await shows(theirs, 0, ['Third', 'Second', 'Fourth, renamed']);
    assert.equal(await theirs.evaluate(() => performance.getEntriesByType('navigation').length), 1);
  });

  it('keeps a drag undisturbed and applies what came meanwhile after the drop', async () => {
    const [page, observer] = [await openBoard(), await openBoard()];
    shows.deadline = Date.now() + 10000;
    await pickUp(page, 'Second', 'First');
    await api('PATCH', '/api/issues/3', { name: 'Third, renamed' });
    await api('POST', '/api/issues', { name: 'Fourth', status_id: 2, project_id: 1 });
    // Once another board shows both changes, the dragging one has them too,
    // and holds them until the drop.
    await shows(observer, 1, ['Fourth']);
    await shows(observer, 0, ['First', 'Second', 'Third, renamed']);
    assert.deepEqual(await names(page, 1), []);
    assert.equal(await card(page, 'Third').count(), 1);
    const reloaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/issues/');
    await page.mouse.up();
    await reloaded;
    await shows(page, 1, ['Fourth']);
    await shows(page, 0, ['Second', 'First', 'Third, renamed']);
  });

  it("shows teammates' changes made between its loads and its stream's opening", async () => {
    const isStream = (url) => url.pathname === '/api/events';
    const page = await openBoard((board) =>
      board.route(isStream, async (route) => {
        await card(board, 'Third').waitFor();
        await api('POST', '/api/issues', { name: 'Fourth', status_id: 2, project_id: 1 });
        await api('PATCH', '/api/issues/3', { name: 'Third, renamed' });
        await api('POST', '/api/issues/positions', { status_id: 1, positions: [3, 2, 1] });
        await api('DELETE', '/api/issues/1');
        await api('POST', '/api/statuses', { name: 'Review' });
        await api('PUT', '/api/projects/1', { name: 'Alpha, renamed', description: null });
        await route.continue();
      }),
    );
    shows.deadline = Date.now() + 10000;
    await shows(page, 0, ['Third, renamed', 'Second']);
    await shows(page, 1, ['Fourth']);
    await page.locator('.text-h5', { hasText: 'Alpha, renamed' }).waitFor();
    await page.locator('.overflow-x-auto > div', { hasText: 'Review' }).waitFor();
  });

  it('applies a change that came while it read its issues again after the older list', async () => {
    shows.deadline = Date.now() + 20000;
    const observer = await openBoard();
    const isList = (url) => url.pathname === '/api/issues/';
    // The list read again after a teammate's change of the project is answered
    // as it was before a rename that every board has been told of meanwhile.
    let holdNext = false;
    let held = false;
    const page = await openBoard((board) =>
      board.route(isList, async (route) => {
        if (!holdNext) return route.continue();
        holdNext = false;
        const older = await route.fetch();
        await api('PATCH', '/api/issues/3', { name: 'Third, renamed' });
        await shows(observer, 0, ['First', 'Second', 'Third, renamed']);
        held = true;
        return route.fulfill({ response: older });
      }),
    );
    holdNext = true;
    await api('PUT', '/api/projects/1', { name: 'Alpha, renamed', description: null });
    await shows(page, 0, ['First', 'Second', 'Third, renamed']);
    assert.ok(held);
  });
});
