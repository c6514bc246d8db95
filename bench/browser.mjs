// The board in headless Chromium: the time from navigation until every card of
// the board is shown, cold and warm, and what a cold load transfers.
//
//   node bench/browser.mjs URL CARDS RUNS
//
// Cold: each run is a fresh browser context (empty cache). Warm: one context
// loads the board once to fill its cache, then each run opens it in a new page
// of that context; cold and warm runs take turns. A card counts as shown once the frame that put the last one
// in the page has been laid out and painted (see board-page.mjs), which is when
// a user sees it: a board of 1000 cards spends a good part of its time there.
// The transfer is every resource of the first cold load (bytes on the wire,
// headers included), counted once the network has gone quiet. Prints one line:
// "cold median M ms of RUNS (min A, max B); warm median ...; cold load N requests, K kB".
import { cardsShown, launchChromium, viewport } from './board-page.mjs';

const [url, cardsText, runsText] = process.argv.slice(2);
const cards = Number(cardsText);
const runs = Number(runsText);
if (!url || !(cards > 0) || !(runs > 0)) {
  console.error('usage: node bench/browser.mjs URL CARDS RUNS');
  process.exit(2);
}

// Opens the board in a new page of `context` and yields the milliseconds until
// every card is shown.
async function timeBoard(context, onPage = async () => {}) {
  const page = await context.newPage();
  await onPage(page);
  await page.goto(url, { waitUntil: 'commit' });
  const ms = await cardsShown(page, cards);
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

const browser = await launchChromium();
const cold = [];
const warm = [];
let transfer;
try {
  const warmContext = await browser.newContext({ viewport });
  const first = await timeBoard(warmContext);
  await first.page.waitForLoadState('networkidle');
  await first.page.close();
  // A cold run and a warm one in turn, so that both see the same load of a
  // shared machine rather than the warm runs all coming after the cold ones.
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

    const again = await timeBoard(warmContext);
    warm.push(again.ms);
    await again.page.close();
  }
  await warmContext.close();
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
