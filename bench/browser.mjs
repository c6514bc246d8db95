// The board in headless Chromium: the time from navigation to the animation
// frame in which every card of the board is in the page, cold and warm, and
// what a cold load transfers.
//
//   node bench/browser.mjs URL CARDS RUNS
//
// Cold: each run is a fresh browser context (empty cache). Warm: one context
// loads the board once to fill its cache, then each run opens it in a new page
// of that context. The time is the page's own performance.now(), which counts
// from the start of the navigation. The transfer is every resource of the first
// cold load (bytes on the wire, headers included), counted once the network
// has gone quiet. Prints one line:
// "cold median M ms of RUNS (min A, max B); warm median ...; cold load N requests, K kB".
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');

const [url, cardsText, runsText] = process.argv.slice(2);
const cards = Number(cardsText);
const runs = Number(runsText);
if (!url || !(cards > 0) || !(runs > 0)) {
  console.error('usage: node bench/browser.mjs URL CARDS RUNS');
  process.exit(2);
}

const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const viewport = { width: 1280, height: 1000 };

// Opens the board in a new page of `context` and yields the milliseconds until
// every card is in the page. A card is a list item with a drag handle.
async function timeBoard(context, onPage = async () => {}) {
  const page = await context.newPage();
  await onPage(page);
  await page.goto(url, { waitUntil: 'commit' });
  const shown = await page.waitForFunction(
    (count) => document.querySelectorAll('.v-list-item .handle').length >= count && performance.now(),
    cards,
    { polling: 'raf', timeout: 60000 },
  );
  const ms = await shown.jsonValue();
  return { page, ms };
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

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
const cold = [];
const warm = [];
let transfer;
try {
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport });
    let counted;
    const { page, ms } = await timeBoard(context, async (p) => {
      if (run === 0) counted = await countTransfer(p);
    });
    cold.push(ms);
    if (counted) {
      await page.waitForLoadState('networkidle');
      transfer = counted;
    }
    await context.close();
  }

  const context = await browser.newContext({ viewport });
  const first = await timeBoard(context);
  await first.page.waitForLoadState('networkidle');
  await first.page.close();
  for (let run = 0; run < runs; run++) {
    const { page, ms } = await timeBoard(context);
    warm.push(ms);
    await page.close();
  }
  await context.close();
} finally {
  await browser.close();
}

function summary(times) {
  times.sort((a, b) => a - b);
  const ms = (value) => value.toFixed(0);
  return (
    `median ${ms(times[Math.floor(times.length / 2)])} ms of ${times.length} ` +
    `(min ${ms(times[0])}, max ${ms(times[times.length - 1])})`
  );
}

console.log(
  `cold ${summary(cold)}; warm ${summary(warm)}; ` +
    `cold load ${transfer.requests} requests, ${(transfer.bytes / 1000).toFixed(0)} kB`,
);
