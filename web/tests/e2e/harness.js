// What the browser tests stand on: a database of their own on the test run's
// PostgreSQL, the service binary on port 3000, and Debian's Chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

export { boardLoaded, requestsHandled, trackRequests } from './pageState.js';

export const BASE_URL = 'http://127.0.0.1:3000';
const DATABASE = 'tracker_web_e2e';

function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set: run the browser tests through make test`);
  }
  return value;
}

const root = required('TRACKER_ROOT');
const pg = {
  dir: required('TRACKER_TEST_PG_DIR'),
  port: required('TRACKER_TEST_PG_PORT'),
  password: required('TRACKER_TEST_PG_PASSWORD'),
};

function psql(...args) {
  return execFileSync(
    join(root, 'scripts/pg.sh'),
    ['psql', pg.dir, pg.port, '-q', '-v', 'ON_ERROR_STOP=1', '-At', ...args],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] },
  );
}

// Runs SQL as the service's role on the test database; yields psql's rows.
export function sql(text) {
  return psql('-d', DATABASE, '-c', 'set role tracker', '-c', text);
}

// A working directory whose config/config.yaml points at the test database.
function makeWorkdir() {
  const workdir = mkdtempSync(join(tmpdir(), 'tracker-e2e-'));
  mkdirSync(join(workdir, 'config'));
  writeFileSync(
    join(workdir, 'config/config.yaml'),
    `app_name: tracker-e2e
database:
  host: 127.0.0.1
  port: "${pg.port}"
  user: tracker
  password: "${pg.password}"
  name: ${DATABASE}
`,
    { mode: 0o600 },
  );
  return workdir;
}

// Runs the admin tool on the test database with `input` on its standard input.
export function runTool(args, input = '') {
  const workdir = makeWorkdir();
  try {
    const tool =
      process.env.TRACKER_USER_BINARY ?? join(root, 'build/default/cmd/tracker-user/tracker-user');
    execFileSync(tool, args, { cwd: workdir, input, stdio: ['pipe', 'ignore', 'inherit'] });
  } finally {
    rmSync(workdir, { recursive: true, force: true });
  }
}

export function createDatabase() {
  psql('-c', `drop database if exists ${DATABASE}`, '-c', `create database ${DATABASE} owner tracker`);
  runTool(['migrate', '--dir', join(root, 'db/migrations')]);
}

// Empties the tables (ids start again at 1) and loads `fixture`.
export function resetData(fixture = '') {
  sql(`truncate issues, statuses, projects restart identity cascade;
       alter sequence statuses_position_seq restart;
       ${fixture}`);
}

function portTaken() {
  return new Promise((resolve) => {
    const socket = connect(3000, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// 401 is the answer of a service that wants a sign-in.
async function apiAnswers() {
  try {
    const response = await fetch(`${BASE_URL}/api/projects`);
    return response.status === 200 || response.status === 401;
  } catch {
    return false;
  }
}

// Starts the service from a working directory whose config points at the test
// database, with `env` added to its environment, and waits (at most 30 s)
// until the project list answers.
export async function startService(env = {}) {
  if (await portTaken()) {
    throw new Error('port 3000 is taken by another process');
  }
  const workdir = makeWorkdir();
  const binary = process.env.TRACKER_SERVICE_BINARY ?? join(root, 'build/default/cmd/main/tracker');
  const service = spawn(binary, [], {
    cwd: workdir,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  let exited = false;
  service.on('exit', () => (exited = true));
  for (let attempt = 0; attempt < 300 && !exited; attempt++) {
    if (await apiAnswers()) {
      return {
        async stop() {
          if (!exited) {
            const gone = new Promise((resolve) => service.once('exit', resolve));
            service.kill('SIGKILL');
            await gone;
          }
          rmSync(workdir, { recursive: true, force: true });
        },
      };
    }
    await sleep(100);
  }
  service.kill('SIGKILL');
  rmSync(workdir, { recursive: true, force: true });
  throw new Error(`the service at ${binary} did not answer GET /api/projects`);
}

// Chromium reports each blocked load or inline script or style on the console.
function isPolicyViolation(message) {
  return message.type() === 'error' && message.text().includes('Content Security Policy');
}

// Every page of every context of the browser is watched for violations of the
// pages' Content-Security-Policy; closing the context (or the browser) fails
// with the ones it saw, so no test can pass while the policy blocks something.
function failOnPolicyViolations(browser) {
  const unreported = new Set();
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...options) => {
    const context = await newContext(...options);
    const violations = [];
    unreported.add(violations);
    context.on('page', (page) =>
      page.on('console', (message) => {
        if (isPolicyViolation(message)) violations.push(`${page.url()}: ${message.text()}`);
      }),
    );
    const close = context.close.bind(context);
    context.close = async (...args) => {
      await close(...args);
      unreported.delete(violations);
      throwIfAny(violations);
    };
    return context;
  };
  const closeBrowser = browser.close.bind(browser);
  browser.close = async (...args) => {
    await closeBrowser(...args);
    throwIfAny([...unreported].flat());
  };
  return browser;
}

function throwIfAny(violations) {
  if (violations.length > 0) {
    throw new Error(`Content-Security-Policy violations:\n${violations.join('\n')}`);
  }
}

export async function launchBrowser() {
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args,
  });
  return failOnPolicyViolations(browser);
}

// Records every API request of the page as {method, path, body}.
export function recordApi(page) {
  const requests = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/')) {
      const body = request.postData();
      requests.push({
        method: request.method(),
        path: url.pathname + url.search,
        body: body ? JSON.parse(body) : undefined,
      });
    }
  });
  return requests;
}

// Where screenshots go; the build keeps them beside the test's other output.
export function screenshotPath(name) {
  const dir = process.env.TRACKER_E2E_SCREENSHOTS ?? join(tmpdir(), 'tracker-e2e-screenshots');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

// Moves the pointer of a drag in progress to (x, y) and nudges it until the
// dragged card is under it, since SortableJS ignores drag-overs for a moment
// after each move; false when the card has not caught up after `nudges`.
export async function dragPointerTo(page, x, y, nudges) {
  await page.mouse.move(x, y, { steps: 20 });
  for (let nudge = 0; !(await draggedCardUnder(page, x, y)); nudge++) {
    if (nudge >= nudges) return false;
    await page.mouse.move(x + (nudge % 2), y);
  }
  return true;
}

function draggedCardUnder(page, x, y) {
  return page
    .waitForFunction(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('.sortable-ghost') != null,
      [x, y],
      { timeout: 100 },
    )
    .then(
      () => true,
      () => false,
    );
}

// The rules of WCAG 2.0 to 2.2 at levels A and AA.
const WCAG_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Fails with what axe-core finds on the page as it is now at the WCAG A and
// AA rules. The engine goes in through the test's own channel, which the
// page's Content-Security-Policy does not govern.
export async function assertAccessible(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  const violations = await page.evaluate(
    async (tags) => {
      const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
      return result.violations.map(
        (v) => `${v.id} (${v.nodes.length}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`,
      );
    },
    WCAG_AA,
  );
  if (violations.length > 0) {
    throw new Error(`accessibility violations at ${page.url()}:\n${violations.join('\n')}`);
  }
}
