// Moves of a card between the board's columns without a drag: `columns` maps a
// status id to its list of issues, as the board shows them, and `order` lists
// the status ids from left to right. The lists change in place, as a drag
// changes them.

// Where the card is: its column's status id and its index there, or null.
export function locate(columns, order, id) {
  for (const statusId of order) {
    const index = (columns[statusId] ?? []).findIndex((issue) => issue.id === id);
    if (index >= 0) return { statusId, index };
  }
  return null;
}

// Takes the card out of its column and puts it at `to.index` of `to.statusId`.
export function moveCard(columns, from, to) {
  const [issue] = columns[from.statusId].splice(from.index, 1);
  columns[to.statusId].splice(to.index, 0, issue);
}

// The batch a drop sends: the receiving column's whole new order.
export function batchOf(columns, statusId) {
  return { status_id: statusId, positions: columns[statusId].map((issue) => issue.id) };
}

// Where an arrow key takes the card at `at`: up or down within its column,
// left or right to the neighbouring column at the same index, or its end when
// that column is shorter. Null where the board ends.
export function arrowTarget(columns, order, at, key) {
  const length = columns[at.statusId].length;
  if (key === 'ArrowUp') return at.index > 0 ? { ...at, index: at.index - 1 } : null;
  if (key === 'ArrowDown') return at.index < length - 1 ? { ...at, index: at.index + 1 } : null;
  const step = { ArrowLeft: -1, ArrowRight: 1 }[key];
  const statusId = step && order[order.indexOf(at.statusId) + step];
  if (statusId === undefined) return null;
  return { statusId, index: Math.min(at.index, columns[statusId].length) };
}

// The places that the card menu's "Move to" offers for the card at `at`, each
// with its label; a place where the card already is is left out.
export function menuTargets(columns, order, names, at) {
  const last = columns[at.statusId].length - 1;
  const inColumn = [
    { label: 'Top of column', index: 0 },
    { label: 'Bottom of column', index: last },
    { label: 'Up one', index: at.index - 1 },
    { label: 'Down one', index: at.index + 1 },
  ].filter(({ index }) => index >= 0 && index <= last && index !== at.index);
  const others = order
    .filter((statusId) => statusId !== at.statusId)
    .map((statusId) => ({ label: names[statusId], statusId, index: columns[statusId].length }));
  return [...inColumn.map((target) => ({ ...target, statusId: at.statusId })), ...others];
}
