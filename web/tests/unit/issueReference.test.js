import { describe, expect, it } from 'vitest';
import { formatCreated, issueIdFromReference, issueReference } from '@/board/issueReference';

describe('issue references', () => {
  it('joins the project key and the id with a dash', () => {
    expect(issueReference({ id: 7, project: { key: 'ABC' } })).toBe('ABC-7');
  });

  it.each([
    ['ABC-7', 7],
    ['A-B-12', 12],
    ['-3', 3],
    ['abc-007', 7],
    ['7', null],
    ['ABC', null],
    ['ABC-', null],
    ['ABC-0', null],
    ['ABC-x', null],
    ['ABC-1.5', null],
    ['ABC--2', 2],
    ['ABC-2a', null],
    ['', null],
    [undefined, null],
  ])('%s names issue %s', (reference, id) => {
    expect(issueIdFromReference(reference)).toBe(id);
  });
});

describe('formatCreated', () => {
  it('writes day, month, year and the time in the browser zone, ru-RU style', () => {
    const created = new Date(2024, 2, 5, 0, 0, 5).toISOString();
    expect(formatCreated(created)).toBe('05.03.2024, 00:00:05');
  });

  it('writes nothing for an empty time', () => {
    expect(formatCreated('')).toBe('');
    expect(formatCreated(null)).toBe('');
  });
});
