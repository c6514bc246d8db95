import { asksForSignIn, authorizationHeaders, signInNeeded } from '@/auth/session';
import { parseMessage } from './eventStream';

// Resolves once the page has fetched nothing for `ms`: the stream stays open
// for good, so it opens after the page's own loads, and tools that wait for
// the network to go quiet see the page loaded.
function quiet(ms) {
  return new Promise((resolve) => {
    let timer = setTimeout(done, ms);
    const observer = new PerformanceObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(done, ms);
    });
    observer.observe({ type: 'resource' });
    function done() {
      observer.disconnect();
      resolve();
    }
  });
}

// Reads the service's event stream with fetch, which sends the Authorization
// header as every request of the page does (EventSource cannot), and hands
// every event to `onEvent(type, data)` until the returned function stops it.
// A stream that ends or fails opens again after `retryMs`. Once a stream is
// open, `onEvent('reset', {})` tells that changes may have been missed: the
// first stream opens after the page's own loads, a later one after a gap.
export function subscribeToEvents(onEvent, { retryMs = 1000, quietMs = 1000 } = {}) {
  const controller = new AbortController();

  async function readStream() {
    const response = await fetch('/api/events', {
      headers: authorizationHeaders(),
      cache: 'no-store',
      signal: controller.signal,
    });
    if (!response.ok || !response.body) {
      // A stream refused for want of a sign-in leads there, as every answer does.
      if (response.status === 401 && asksForSignIn(401, await response.json())) signInNeeded();
      return;
    }
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let text = '';
    for (let first = true; ; first = false) {
      const { value, done } = await reader.read();
      if (done) return;
      // The service subscribes this stream before its first bytes: every
      // change after them arrives as an event.
      if (first) onEvent('reset', {});
      text += value;
      for (let end = text.indexOf('\n\n'); end >= 0; end = text.indexOf('\n\n')) {
        const message = parseMessage(text.slice(0, end));
        text = text.slice(end + 2);
        if (message) onEvent(message.type, message.data);
      }
    }
  }

  (async () => {
    await quiet(quietMs);
    while (!controller.signal.aborted) {
      try {
        await readStream();
      } catch {
        // A failed stream is opened again like one that ended.
      }
      await new Promise((resolve) => setTimeout(resolve, retryMs));
    }
  })();
  return () => controller.abort();
}
