// The states of a page that the browser tests and the benchmark wait for,
// instead of waiting for the network to go quiet. They need nothing of a test
// run, so that the benchmark can import them too.

// Counts, in every page of the context, the requests the client has sent and
// not yet handled (one counts from its send until the work that its answer
// queued has run), and the chunks that its event streams have read (a chunk
// counts before the client's own reading of it goes on).
export function trackRequests(context) {
  return context.addInitScript(() => {
    window.__requestsOpen = 0;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (...args) {
      window.__requestsOpen++;
      this.addEventListener('loadend', () => setTimeout(() => window.__requestsOpen--));
      return send.apply(this, args);
    };
    window.__streamChunksRead = 0;
    const read = ReadableStreamDefaultReader.prototype.read;
    ReadableStreamDefaultReader.prototype.read = function (...args) {
      return read.apply(this, args).then((chunk) => {
        if (!chunk.done) window.__streamChunksRead++;
        return chunk;
      });
    };
  });
}

// Waits until every request the page has sent is answered and handled.
export function requestsHandled(page) {
  return page.waitForFunction(() => window.__requestsOpen === 0);
}

// Waits until the board has loaded: its event stream is open, and every
// request that the page has sent, its opening's included, is answered and
// handled. The stream stays open, so the network of a board never goes quiet.
export function boardLoaded(page) {
  return page.waitForFunction(() => window.__streamChunksRead > 0 && window.__requestsOpen === 0);
}
