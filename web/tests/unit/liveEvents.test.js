import { afterEach, describe, expect, it, vi } from 'vitest';
import { subscribeToEvents } from '@/board/liveEvents';

// An event stream's answer that sends `chunks`, then ends.
function streamAnswer(chunks) {
  const body = new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(new TextEncoder().encode(chunk));
      controller.close();
    },
  });
  return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
}

afterEach(() => vi.unstubAllGlobals());

describe('subscribeToEvents', () => {
  it('tells of each answer, opening and event, and of every later stream as opened again', async () => {
    const answers = [
      streamAnswer([': connected\n\nevent: issue\ndata: {"op":"deleted",', '"id":7}\n\n']),
      streamAnswer([': connected\n\n', 'event: reset\ndata: {}\n\n']),
    ];
    vi.stubGlobal('fetch', vi.fn(async () => answers.shift() ?? new Promise(() => {})));
    const told = [];
    const stop = subscribeToEvents(
      {
        onAnswer: () => told.push('answer'),
        onOpen: (again) => told.push(again ? 'open again' : 'open'),
        onEvent: (kind, data) => told.push([kind, data]),
      },
      { retryMs: 0 },
    );
    await vi.waitFor(() => expect(told).toHaveLength(6));
    stop();
    expect(told).toEqual([
      'answer',
      'open',
      ['issue', { op: 'deleted', id: 7 }],
      'answer',
      'open again',
      ['reset', {}],
    ]);
  });
});
