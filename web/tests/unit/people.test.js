import { describe, expect, it } from 'vitest';
import { colourOf, describeEntry, initialsOf, linkParts, nameOf, timeAgo } from '@/board/people';

describe('people', () => {
  it.each([
    [{ login: 'admin', name: 'admin' }, 'A'],
    [{ login: 'ada', name: 'Ada  King Lovelace ' }, 'AL'],
    [{ login: 'li', name: 'élan vital' }, 'ÉV'],
    [{ login: 'x', name: '' }, 'X'],
  ])('takes the initials of %o', (user, initials) => {
    expect(initialsOf(user)).toBe(initials);
  });

  it('gives each id one colour, and neighbours different ones', () => {
    expect(colourOf(3)).toBe(colourOf(3));
    expect(colourOf(3)).not.toBe(colourOf(4));
    expect(nameOf(null)).toBe('anonymous');
  });

  it('names a removed writer as removed', () => {
    expect(nameOf({ id: 2, name: 'Mia' })).toBe('Mia');
    expect(nameOf({ id: 2, name: 'Mia', removed: true })).toBe('Mia (removed)');
  });

  it.each([
    [0, 'just now'],
    [44, 'just now'],
    [120, '2 minutes ago'],
    [3 * 3600 + 5, '3 hours ago'],
    [86400, '1 day ago'],
    [40 * 86400, '1 month ago'],
  ])('says %i seconds ago as "%s"', (seconds, words) => {
    const now = Date.parse('2024-03-05T12:00:00Z');
    expect(timeAgo(new Date(now - seconds * 1000).toISOString(), now)).toBe(words);
  });

  it('cuts web addresses out of a text as links, and leaves other schemes as text', () => {
    expect(linkParts('see https://example.org/a?b=1, or javascript:alert(1) <b>x</b>')).toEqual([
      { text: 'see ' },
      { text: 'https://example.org/a?b=1', href: 'https://example.org/a?b=1' },
      { text: ', or javascript:alert(1) <b>x</b>' },
    ]);
    expect(linkParts('(http://x.io).')).toEqual([
      { text: '(' },
      { text: 'http://x.io', href: 'http://x.io' },
      { text: ').' },
    ]);
  });

  it.each([
    ['created', { status_id: 1 }, 'admin created this in TO DO'],
    ['renamed', { from: 'a', to: 'b' }, 'admin renamed this from “a” to “b”'],
    ['described', {}, 'admin changed the description'],
    ['moved', { from_status_id: 1, to_status_id: 2 }, 'admin moved this from TO DO to DONE'],
    ['moved', { from_status_id: 9, to_status_id: 2 }, 'admin moved this from A REMOVED COLUMN to DONE'],
    ['assigned', { user_id: 7 }, 'admin assigned Bea'],
    ['unassigned', { user_id: 8 }, 'admin unassigned someone'],
    ['commented', { comment_id: 1 }, 'admin commented'],
    ['comment_edited', { comment_id: 1 }, 'admin edited a comment'],
    ['comment_deleted', { comment_id: 1 }, 'admin deleted a comment'],
    ['labels', { from: '[]', to: '[1, 2]' }, 'admin changed the labels'],
    ['due', { to: '2027-02-28' }, 'admin set the due date to 2027-02-28'],
    ['due', { from: '2027-02-28' }, 'admin removed the due date'],
  ])('tells a %s entry in words', (kind, data, words) => {
    const names = {
      statusName: (id) => ({ 1: 'To do', 2: 'Done' })[id],
      user: (id) => (id === 7 ? { id, login: 'bea', name: 'Bea' } : undefined),
    };
    const actor = { id: 1, login: 'admin', name: 'admin' };
    expect(describeEntry({ kind, data, actor }, names)).toBe(words);
    expect(describeEntry({ kind, data, actor: null }, names)).toBe(words.replace('admin', 'anonymous'));
  });
});
