import { describe, expect, it } from 'vitest';
import {
  cardTest,
  filterFromQuery,
  foldText,
  isFiltering,
  queryOfFilter,
} from '@/board/cardFilter';
import { keyName, shortcutFor } from '@/board/shortcuts';

const project = { key: 'BAC' };
const issue = (id, fields = {}) => ({ id, name: '', description: null, project, ...fields });

describe('the board filter', () => {
  it('reads the address query and writes only the parts that are set', () => {
    expect(filterFromQuery({ q: '  Tëst  Words ', labels: '3,x,0,7', assignee: 'me' })).toEqual({
      words: ['test', 'words'],
      labels: [3, 7],
      assignee: 'me',
    });
    const none = filterFromQuery({});
    expect(none).toEqual({ words: [], labels: [], assignee: null });
    expect(isFiltering(none)).toBe(false);
    expect(queryOfFilter({ q: ' ', labels: [], assignee: null })).toEqual({});
    expect(queryOfFilter({ q: 'a b', labels: [2, 5], assignee: 'none' })).toEqual({
      q: 'a b',
      labels: '2,5',
      assignee: 'none',
    });
  });

  it('folds letter case and accents', () => {
    expect(foldText('Écrire LE Schéma')).toBe('ecrire le schema');
    expect(foldText(null)).toBe('');
  });

  it.each([
    [{ q: 'schema' }, [1, 3]],
    [{ q: 'SCHÉMA keys' }, [1]],
    [{ q: 'bac-2' }, [2]],
    [{ q: 'nothing here' }, []],
    [{ labels: '5' }, [2, 3]],
    [{ labels: '4,5' }, [1, 2, 3]],
    [{ assignee: 'none' }, [1, 3]],
    [{ assignee: 'me' }, [2]],
    [{ assignee: '9' }, [2]],
    [{ assignee: '8', labels: '5' }, []],
  ])('keeps the cards of %o', (query, kept) => {
    const issues = [
      issue(1, { name: 'Écrire le schéma', description: 'Tables and keys', labels: [4] }),
      issue(2, { name: 'Login', assignee_id: 9, labels: [4, 5] }),
      issue(3, { name: 'Paging', description: 'no schema', labels: [5] }),
    ];
    const keeps = cardTest(filterFromQuery(query), 9);
    expect(issues.filter(keeps).map((card) => card.id)).toEqual(kept);
  });

  it('keeps "Assigned to me" empty when nobody is signed in', () => {
    const keeps = cardTest(filterFromQuery({ assignee: 'me' }), null);
    expect([issue(1), issue(2, { assignee_id: 1 })].filter(keeps)).toEqual([]);
  });
});

describe('keyboard shortcuts', () => {
  const press = (key, fields = {}) => ({ key, ctrlKey: false, metaKey: false, ...fields });

  it('names keys with Ctrl or Cmd as ctrl+key', () => {
    expect(keyName(press('/'))).toBe('/');
    expect(keyName(press('K', { ctrlKey: true }))).toBe('ctrl+k');
    expect(keyName(press('k', { metaKey: true }))).toBe('ctrl+k');
    expect(keyName(press('Escape'))).toBe('Escape');
  });

  it('takes no key while a field has focus, Alt is held or another handler took it', () => {
    const open = () => {};
    const keys = { '/': open };
    const field = document.createElement('input');
    expect(shortcutFor(keys, press('/', { target: document.body }))).toBe(open);
    expect(shortcutFor(keys, press('/', { target: field }))).toBeUndefined();
    expect(shortcutFor(keys, press('/', { altKey: true }))).toBeUndefined();
    expect(shortcutFor(keys, press('/', { defaultPrevented: true }))).toBeUndefined();
    expect(shortcutFor(keys, press('n', { target: document.body }))).toBeUndefined();
  });
});
