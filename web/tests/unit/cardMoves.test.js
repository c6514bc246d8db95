import { describe, expect, it } from 'vitest';
import { arrowTarget, batchOf, locate, menuTargets, moveCard } from '@/board/cardMoves';
import { isShortcutKey, loadShortcutsOn, saveShortcutsOn } from '@/board/shortcutKeys';

// Three columns: 1 holds cards 11-13, 2 holds 21-22, 3 is empty.
const board = () => ({
  1: [{ id: 11 }, { id: 12 }, { id: 13 }],
  2: [{ id: 21 }, { id: 22 }],
  3: [],
});
const ORDER = [1, 2, 3];

describe('card moves without a drag', () => {
  it('finds a card by its id, and nothing for an unknown one', () => {
    expect(locate(board(), ORDER, 22)).toEqual({ statusId: 2, index: 1 });
    expect(locate(board(), ORDER, 99)).toBeNull();
  });

  it.each([
    ['ArrowUp', { statusId: 1, index: 1 }, { statusId: 1, index: 0 }],
    ['ArrowUp', { statusId: 1, index: 0 }, null],
    ['ArrowDown', { statusId: 1, index: 1 }, { statusId: 1, index: 2 }],
    ['ArrowDown', { statusId: 1, index: 2 }, null],
    ['ArrowRight', { statusId: 1, index: 1 }, { statusId: 2, index: 1 }],
    // A shorter neighbour takes the card at its end.
    ['ArrowRight', { statusId: 1, index: 2 }, { statusId: 2, index: 2 }],
    ['ArrowRight', { statusId: 2, index: 1 }, { statusId: 3, index: 0 }],
    ['ArrowRight', { statusId: 3, index: 0 }, null],
    ['ArrowLeft', { statusId: 2, index: 0 }, { statusId: 1, index: 0 }],
    ['ArrowLeft', { statusId: 1, index: 0 }, null],
    ['Home', { statusId: 1, index: 1 }, null],
  ])('%s from %o goes to %o', (key, at, target) => {
    const columns = board();
    if (at.statusId === 3) columns[3].push({ id: 31 });
    expect(arrowTarget(columns, ORDER, at, key)).toEqual(target);
  });

  it("moves the card in place and yields the receiving column's whole order", () => {
    const columns = board();
    moveCard(columns, { statusId: 1, index: 0 }, { statusId: 2, index: 1 });
    expect(batchOf(columns, 2)).toEqual({ status_id: 2, positions: [21, 11, 22] });
    expect(batchOf(columns, 1)).toEqual({ status_id: 1, positions: [12, 13] });
    moveCard(columns, { statusId: 1, index: 0 }, { statusId: 1, index: 1 });
    expect(batchOf(columns, 1)).toEqual({ status_id: 1, positions: [13, 12] });
  });

  it('offers the places in the column where the card is not, then every other column', () => {
    const names = { 1: 'To do', 2: 'Doing', 3: 'Done' };
    const labels = (at) => menuTargets(board(), ORDER, names, at).map((t) => t.label);
    expect(labels({ statusId: 1, index: 1 })).toEqual([
      'Top of column',
      'Bottom of column',
      'Up one',
      'Down one',
      'Doing',
      'Done',
    ]);
    expect(labels({ statusId: 1, index: 0 })).toEqual(['Bottom of column', 'Down one', 'Doing', 'Done']);
    expect(menuTargets(board(), ORDER, names, { statusId: 2, index: 1 })).toEqual([
      { label: 'Top of column', statusId: 2, index: 0 },
      { label: 'Up one', statusId: 2, index: 0 },
      { label: 'To do', statusId: 1, index: 3 },
      { label: 'Done', statusId: 3, index: 0 },
    ]);
  });
});

describe('single-key shortcuts', () => {
  const key = (target, extra = {}) => ({ target, ctrlKey: false, altKey: false, ...extra });

  it('act only outside fields and without a modifier', () => {
    const button = document.createElement('button');
    const input = document.createElement('input');
    const editable = document.createElement('div');
    editable.contentEditable = 'true';
    document.body.append(button, input, editable);
    expect(isShortcutKey(key(button))).toBe(true);
    expect(isShortcutKey(key(document.body))).toBe(true);
    expect(isShortcutKey(key(input))).toBe(false);
    expect(isShortcutKey(key(editable))).toBe(false);
    expect(isShortcutKey(key(button, { ctrlKey: true }))).toBe(false);
    expect(isShortcutKey(key(button, { defaultPrevented: true }))).toBe(false);
  });

  it('are on until switched off, and keep the setting', () => {
    const storage = new Map();
    const store = { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) };
    expect(loadShortcutsOn(store)).toBe(true);
    saveShortcutsOn(false, store);
    expect(loadShortcutsOn(store)).toBe(false);
    saveShortcutsOn(true, store);
    expect(loadShortcutsOn(store)).toBe(true);
  });
});
