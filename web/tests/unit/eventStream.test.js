import { describe, expect, it } from 'vitest';
import { parseMessage } from '@/board/eventStream';

describe('parseMessage', () => {
  it('reads the type and the data of an event, and nothing of a comment', () => {
    expect(parseMessage('id: 7\nevent: positions\ndata: {"status_id":2,"ids":[3,1]}')).toEqual({
      type: 'positions',
      data: { status_id: 2, ids: [3, 1] },
    });
    expect(parseMessage('data: [1,\ndata: 2]')).toEqual({ type: 'message', data: [1, 2] });
    expect(parseMessage(': keep-alive')).toBeNull();
  });
});
