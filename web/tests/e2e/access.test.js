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
