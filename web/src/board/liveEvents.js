import { asksForSignIn, authorizationHeaders, signInNeeded } from '@/auth/session';
import { parseMessage } from './eventStream';

// Reads the service's event stream with fetch, which sends the Authorization
// header as every request of the page does (EventSource cannot), until the
// returned function stops it. `onAnswer()` tells that the service has answered
// a stream's request, a moment before it subscribes the stream; it subscribes
// before the stream's first bytes, so once they are read every later change
// arrives as an event: then `onOpen(again)` tells that the stream is open,
// `again` being true for every one after the first that opened, which may have
// missed changes in the gap, and `onEvent(kind, data)` hands over each event.
// A stream that ends or fails opens again after `retryMs`.
export function subscribeToEvents({ onAnswer, onOpen, onEvent }, { retryMs = 1000 } = {}) {
  const controller = new AbortController();
  let opened = false;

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
    onAnswer();
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let text = '';
    for (let first = true; ; first = false) {
      const { value, done } = await reader.read();
      if (done) return;
      if (first) {
        onOpen(opened);
        opened = true;
      }
      text += value;
      for (let end = text.indexOf('\n\n'); end >= 0; end = text.indexOf('\n\n')) {
        const message = parseMessage(text.slice(0, end));
        text = text.slice(end + 2);
        if (message) onEvent(message.type, message.data);
      }
    }
  }

  (async () => {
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
