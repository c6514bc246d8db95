// The board in headless Chromium: the time from navigation to the animation
// frame in which every card of the board is in the page.
//
//   node bench/browser.mjs URL CARDS RUNS
//
// Each run is a fresh browser context (empty cache). The time is the page's own
// performance.now(), which counts from the start of the navigation. Prints
// "median M ms of RUNS (min A, max B)".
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

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
const times = [];
try {
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    const page = await context.newPage();
    await page.goto(url, { waitUntil: 'commit' });
    // A card is a list item with a drag handle.
    const shown = await page.waitForFunction(
      (count) =>
        document.querySelectorAll('.v-list-item .handle').length >= count && performance.now(),
      cards,
      { polling: 'raf', timeout: 60000 },
    );
    times.push(await shown.jsonValue());
    await context.close();
  }
} finally {
  await browser.close();
}

times.sort((a, b) => a - b);
const ms = (value) => value.toFixed(0);
console.log(
  `median ${ms(times[Math.floor(times.length / 2)])} ms of ${runs} ` +
    `(min ${ms(times[0])}, max ${ms(times[times.length - 1])})`,
);
