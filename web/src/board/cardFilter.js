import { issueReference } from './issueReference';

// The board's filter: the words of the search field, the chosen labels and the
// chosen assignee, as the address's query holds them (`q`, `labels`,
// `assignee`). A card stays when every word occurs in its title, description
// or reference, it carries any chosen label, and it has the chosen assignee.

// Lower case without accents: "Écrit" and "ecrit" are the same text.
export function foldText(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase();
}

// The filter that a route's query describes.
export function filterFromQuery(query) {
  const words = foldText(query.q).split(/\s+/).filter(Boolean);
  const labels = String(query.labels ?? '')
    .split(',')
    .map(Number)
    .filter((id) => Number.isInteger(id) && id > 0);
  const assignee = query.assignee ? String(query.assignee) : null;
  return { words, labels, assignee };
}

// The query keys of a filter, none for an empty part.
export function queryOfFilter({ q, labels, assignee }) {
  const query = {};
  if (q?.trim()) query.q = q;
  if (labels?.length) query.labels = labels.join(',');
  if (assignee) query.assignee = String(assignee);
  return query;
}

export const isFiltering = ({ words, labels, assignee }) =>
  words.length > 0 || labels.length > 0 || assignee !== null;

// The folded text a card is searched in, kept per issue: the store replaces an
// issue that changes, so a kept text is never stale.
const searchTexts = new WeakMap();
function searchTextOf(issue) {
  let text = searchTexts.get(issue);
  if (text === undefined) {
    const reference = issue.project ? issueReference(issue) : '';
    text = foldText(`${issue.name}\n${issue.description ?? ''}\n${reference}`);
    searchTexts.set(issue, text);
  }
  return text;
}

// A test of one card against the filter; `me` is the signed-in user's id.
// "me" and "none" name the signed-in user and nobody; any other value a user id.
export function cardTest({ words, labels, assignee }, me) {
  const chosen = new Set(labels);
  const wanted =
    assignee === null
      ? undefined
      : assignee === 'none'
        ? null
        : assignee === 'me'
          ? (me ?? -1)
          : Number(assignee);
  return (issue) => {
    if (wanted !== undefined && (issue.assignee_id ?? null) !== wanted) return false;
    if (chosen.size > 0 && !issue.labels?.some((id) => chosen.has(id))) return false;
    if (words.length === 0) return true;
    const text = searchTextOf(issue);
    return words.every((word) => text.includes(word));
  };
}
