// Chromium's CPU profile of one cold board load, to find where the client's
// time goes.
//
//   node bench/profile-board.mjs URL CARDS DIST [OUT.cpuprofile]
//
// The API comes from the service at URL; the page's own files come from DIST,
// a build of the client made with `npx vite build --minify false --outDir DIST`
// so that the profile names the functions. Prints the functions with the most
// self time and the time per file; OUT (for Chromium's DevTools) is optional.
import { readFile, writeFile } from 'node:fs/promises';
import { join, normalize } from 'node:path';
import { cardsShown, launchChromium, viewport } from './lib/board-page.mjs';

const [url, cardsText, dist, out] = process.argv.slice(2);
const cards = Number(cardsText);
if (!url || !(cards > 0) || !dist) {
  console.error('usage: node bench/profile-board.mjs URL CARDS DIST [OUT.cpuprofile]');
  process.exit(2);
}

const types = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };
const typeOf = (path) => types[path.slice(path.lastIndexOf('.'))] ?? 'application/octet-stream';

// A file of DIST for the page's own paths; the index page for its addresses.
async function serveFromDist(route) {
  const path = new URL(route.request().url()).pathname;
  if (path.startsWith('/api/')) return route.continue();
  const file = path.startsWith('/assets/') || path === '/favicon.ico' ? path : '/index.html';
  const body = await readFile(join(dist, normalize(file)));
  return route.fulfill({ status: 200, body, contentType: typeOf(file) });
}

const browser = await launchChromium();
let profile;
let shown;
try {
  const context = await browser.newContext({ viewport });
  await context.route('**/*', serveFromDist);
  const page = await context.newPage();
  const session = await context.newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 100 });
  await session.send('Profiler.start');
  await page.goto(url, { waitUntil: 'commit' });
  shown = await cardsShown(page, cards);
  ({ profile } = await session.send('Profiler.stop'));
} finally {
  await browser.close();
}
if (out) await writeFile(out, JSON.stringify(profile));

// Self time per node: the samples that ended in it, each worth its time delta.
const selfMs = new Map();
profile.samples.forEach((id, index) => {
  selfMs.set(id, (selfMs.get(id) ?? 0) + (profile.timeDeltas[index] ?? 0) / 1000);
});
const byFunction = new Map();
const byFile = new Map();
for (const node of profile.nodes) {
  const time = selfMs.get(node.id) ?? 0;
  const { functionName, url: file, lineNumber } = node.callFrame;
  const name = `${functionName || '(anonymous)'} ${file.split('/').pop()}:${lineNumber + 1}`;
  byFunction.set(name, (byFunction.get(name) ?? 0) + time);
  const where = file ? file.split('/').pop() : functionName;
  byFile.set(where, (byFile.get(where) ?? 0) + time);
}
const top = (map, count) =>
  [...map]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, time]) => `${time.toFixed(1).padStart(8)} ms  ${name}`)
    .join('\n');
console.log(`all ${cards} cards in the page after ${shown.inPage.toFixed(0)} ms, painted after ${shown.painted.toFixed(0)} ms\n\nself time by function:\n${top(byFunction, 30)}`);
console.log(`\nself time by file:\n${top(byFile, 12)}`);
