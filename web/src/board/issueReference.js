// An issue's reference, as in the address and the details title: "ABC-7".
export function issueReference(issue) {
  return `${issue.project.key}-${issue.id}`;
}

// The issue id in a reference: the digits after its last dash, or null when the
// text holds no dash or no positive whole number there. Keys may hold dashes.
export function issueIdFromReference(reference) {
  const text = String(reference ?? '');
  const dash = text.lastIndexOf('-');
  if (dash === -1) {
    return null;
  }
  const digits = text.slice(dash + 1);
  if (!/^\d+$/.test(digits)) {
    return null;
  }
  const id = Number(digits);
  return id > 0 ? id : null;
}

const CREATED_FORMAT = {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
};

// "05.03.2024, 00:00:05" in the browser's time zone; empty for an empty time.
export function formatCreated(created) {
  return created ? new Date(created).toLocaleString('ru-RU', CREATED_FORMAT) : '';
}
