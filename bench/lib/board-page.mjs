// What the board's browser scripts share: Chromium as they launch it, and the
// moment a board shows its cards.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');

export const viewport = { width: 1280, height: 1000 };

const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const options = { executablePath: '/usr/bin/chromium', headless: true, args };

// A browser whose contexts keep nothing on disk, each with caches of its own.
export function launchChromium() {
  return chromium.launch(options);
}

// A browser with a profile in `dir`, as a user's: its HTTP cache and V8's code
// cache (which a context of launchChromium() does not keep) outlive its pages.
export function launchWithProfile(dir) {
  return chromium.launchPersistentContext(dir, { ...options, viewport });
}

// When `count` cards are shown, in the page's performance.now() (which counts
// from the start of its navigation): `inPage` in the animation frame that
// first finds them all in the page, and `painted` in a task queued from that
// frame, which runs once the frame's style, layout and paint are done: when a
// user sees them. A card is a list item with a drag handle.
export function cardsShown(page, count) {
  return page.evaluate(
    (cards) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${cards} cards were not shown in 60 s`)), 60000);
        const frame = () => {
          if (document.querySelectorAll('.v-list-item .handle').length < cards) {
            requestAnimationFrame(frame);
            return;
          }
          const inPage = performance.now();
          const rendered = new MessageChannel();
          rendered.port1.onmessage = () => {
            clearTimeout(timer);
            resolve({ inPage, painted: performance.now() });
          };
          rendered.port2.postMessage(0);
        };
        requestAnimationFrame(frame);
      }),
    count,
  );
}
