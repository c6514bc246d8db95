// How the board shows people and what they did: initials and a colour from a
// user's id, times as "2 minutes ago", links in a comment's text, and each
// history entry in words.

// Colours of the library's palette that white initials read well on.
const COLOURS = [
  'red-darken-1',
  'pink-darken-1',
  'purple',
  'deep-purple',
  'indigo',
  'blue-darken-2',
  'cyan-darken-3',
  'teal',
  'green-darken-2',
  'orange-darken-3',
  'brown',
  'blue-grey-darken-1',
];

// The same colour for a user everywhere, on every client.
export function colourOf(id) {
  return COLOURS[id % COLOURS.length];
}

// "AL" for "Ada Lovelace", "A" for "admin".
export function initialsOf(user) {
  const words = (user.name || user.login).trim().split(/\s+/);
  const first = [...words[0]][0] ?? '';
  const last = words.length > 1 ? ([...words[words.length - 1]][0] ?? '') : '';
  return (first + last).toUpperCase();
}

// Whoever wrote something: without sign-in, or once removed, nobody.
export function nameOf(user) {
  if (!user) return 'anonymous';
  return user.removed ? `${user.name} (removed)` : user.name;
}

const UNITS = [
  ['year', 365 * 24 * 3600],
  ['month', 30 * 24 * 3600],
  ['week', 7 * 24 * 3600],
  ['day', 24 * 3600],
  ['hour', 3600],
  ['minute', 60],
];
const relative = new Intl.RelativeTimeFormat('en', { numeric: 'always' });

// "just now", "2 minutes ago", "3 hours ago", ... from `now` (milliseconds).
export function timeAgo(time, now = Date.now()) {
  const seconds = Math.max(0, Math.round((now - new Date(time).getTime()) / 1000));
  for (const [unit, length] of UNITS) {
    if (seconds >= length) {
      return relative.format(-Math.floor(seconds / length), unit);
    }
  }
  return 'just now';
}

const LINK = /\bhttps?:\/\/[^\s<>"']+[^\s<>"'.,;:!?)\]]/g;

// A text cut into its parts: plain text, and the web addresses in it as links.
export function linkParts(text) {
  const parts = [];
  let at = 0;
  for (const match of text.matchAll(LINK)) {
    if (match.index > at) parts.push({ text: text.slice(at, match.index) });
    parts.push({ text: match[0], href: match[0] });
    at = match.index + match[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

// What an entry of an issue's history says, without its time: "admin moved
// this from TO DO to DONE". `statusName` and `user` look up the ids it names.
export function describeEntry(entry, { statusName, user }) {
  const actor = nameOf(entry.actor);
  const column = (id) => (statusName(id) ?? 'a removed column').toUpperCase();
  const person = (id) => user(id)?.name ?? 'someone';
  const data = entry.data;
  switch (entry.kind) {
    case 'created':
      return `${actor} created this in ${column(data.status_id)}`;
    case 'renamed':
      return `${actor} renamed this from “${data.from}” to “${data.to}”`;
    case 'described':
      return `${actor} changed the description`;
    case 'moved':
      return `${actor} moved this from ${column(data.from_status_id)} to ${column(data.to_status_id)}`;
    case 'assigned':
      return `${actor} assigned ${person(data.user_id)}`;
    case 'unassigned':
      return `${actor} unassigned ${person(data.user_id)}`;
    case 'commented':
      return `${actor} commented`;
    case 'comment_edited':
      return `${actor} edited a comment`;
    case 'comment_deleted':
      return `${actor} deleted a comment`;
    case 'labels':
      return `${actor} changed the labels`;
    case 'due':
      return data.to ? `${actor} set the due date to ${data.to}` : `${actor} removed the due date`;
    default:
      return `${actor} changed this`;
  }
}
