// The board's filter in headless Chromium: a board of CARDS cards is opened,
// then a query is typed into its search field a key at a time and cleared
// again, RUNS times. Each keystroke is timed from the input event to the end
// of the work it queued (the filter, the address and the columns' render: the
// script of that frame). Prints one line:
// "keystroke median M ms, p90 P ms, max X ms of N keystrokes".
//
//   node bench/filter.mjs URL CARDS RUNS
import { boardLoaded, trackRequests } from '../web/tests/e2e/pageState.js';
import { cardsShown, launchChromium, viewport } from './lib/board-page.mjs';

const [url, cardsText, runsText] = process.argv.slice(2);
const cards = Number(cardsText);
const runs = Number(runsText);
if (!url || !(cards > 0) || !(runs > 0)) {
  console.error('usage: node bench/filter.mjs URL CARDS RUNS');
  process.exit(2);
}

// Words of the seed's titles, and one that no card holds.
const QUERIES = ['slow query', 'fix bug', 'invoice', 'zzz'];

// Types `text` a key at a time, then deletes it; yields each keystroke's time.
function typeTimed(page, text) {
  return page.evaluate(async (query) => {
    const input = document.querySelector('.board-search input');
    const afterWork = () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
    const times = [];
    const steps = [...query].map((_, index) => query.slice(0, index + 1));
    for (const value of [...steps, ...steps.reverse().slice(1), '']) {
      const start = performance.now();
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await afterWork();
      times.push(performance.now() - start);
      // Let the frame paint before the next key, as a typist does.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    }
    return times;
  }, text);
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];

const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport });
  await trackRequests(context);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  await cardsShown(page, cards);
  await boardLoaded(page);
  const times = [];
  for (let run = 0; run < runs; run++) {
    for (const query of QUERIES) times.push(...(await typeTimed(page, query)));
  }
  times.sort((a, b) => a - b);
  const ms = (value) => value.toFixed(1);
  console.log(
    `keystroke median ${ms(percentile(times, 50))} ms, p90 ${ms(percentile(times, 90))} ms, ` +
      `max ${ms(times[times.length - 1])} ms of ${times.length} keystrokes`,
  );
} finally {
  await browser.close();
}
