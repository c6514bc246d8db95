// One message of an event stream: its type and parsed data, or nothing for a
// comment.
export function parseMessage(message) {
  let type = 'message';
  const data = [];
  for (const line of message.split('\n')) {
    if (line.startsWith('event: ')) type = line.slice(7);
    else if (line.startsWith('data: ')) data.push(line.slice(6));
  }
  return data.length ? { type, data: JSON.parse(data.join('\n')) } : null;
}
