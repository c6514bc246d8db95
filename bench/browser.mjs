// The board in headless Chromium: the time from navigation until every card of
// the board is in the page, and until the frame that put them there has been
// painted (when a user sees them; at 1000 cards a good part of the time goes
// there), cold and warm; and what a cold load transfers.
//
//   node bench/browser.mjs URL CARDS RUNS
//
// Cold: each run is a fresh browser context (empty cache). Warm: a browser
// with a profile on disk, as a returning user's, loads the board twice to fill
// its HTTP cache and V8's code cache, then each run opens it in a new page.
// Cold and warm runs take turns, so that both see the same load of a shared
// machine. The transfer is every resource of the first cold
// load (bytes on the wire, headers included), counted once the network has
// gone quiet. Prints one line:
// "cold median M ms of RUNS (min A, max B), painted median ...; warm ...; cold load N requests, K kB".
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cardsShown, launchChromium, launchWithProfile, viewport } from './lib/board-page.mjs';

const [url, cardsText, runsText] = process.argv.slice(2);
const cards = Number(cardsText);
const runs = Number(runsText);
if (!url || !(cards > 0) || !(runs > 0)) {
  console.error('usage: node bench/browser.mjs URL CARDS RUNS');
  process.exit(2);
}

// Opens the board in a new page of `context`; yields the page and its times.
async function timeBoard(context, onPage = async () => {}) {
  const page = await context.newPage();
  await onPage(page);
  await page.goto(url, { waitUntil: 'commit' });
  return { page, times: await cardsShown(page, cards) };
}

// Bytes on the wire of every request of the page, as the network layer counts them.
async function countTransfer(page) {
  const session = await page.context().newCDPSession(page);
  const transfer = { requests: 0, bytes: 0 };
  session.on('Network.loadingFinished', ({ encodedDataLength }) => {
    transfer.requests += 1;
    transfer.bytes += encodedDataLength;
  });
  await session.send('Network.enable');
  return transfer;
}

const profile = await mkdtemp(join(tmpdir(), 'tracker-board-'));
const browser = await launchChromium();
const cold = [];
const warm = [];
let transfer;
let warmContext;
try {
  warmContext = await launchWithProfile(profile);
  for (let fill = 0; fill < 2; fill++) {
    const { page } = await timeBoard(warmContext);
    await page.waitForLoadState('networkidle');
    await page.close();
  }
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport });
    let counted;
    const { page, times } = await timeBoard(context, async (p) => {
      if (run === 0) counted = await countTransfer(p);
    });
    cold.push(times);
    if (counted) {
      await page.waitForLoadState('networkidle');
      transfer = counted;
    }
    await context.close();

    const again = await timeBoard(warmContext);
    warm.push(again.times);
    await again.page.close();
  }
} finally {
  await warmContext?.close();
  await browser.close();
  await rm(profile, { recursive: true, force: true });
}

function summary(values) {
  const sorted = values.toSorted((a, b) => a - b);
  const ms = (value) => value.toFixed(0);
  return (
    `median ${ms(sorted[Math.floor(sorted.length / 2)])} ms of ${sorted.length} ` +
    `(min ${ms(sorted[0])}, max ${ms(sorted[sorted.length - 1])})`
  );
}

const both = (runs) =>
  `${summary(runs.map((r) => r.inPage))}, painted ${summary(runs.map((r) => r.painted))}`;

console.log(
  `cold ${both(cold)}; warm ${both(warm)}; ` +
    `cold load ${transfer.requests} requests, ${(transfer.bytes / 1000).toFixed(0)} kB`,
);
