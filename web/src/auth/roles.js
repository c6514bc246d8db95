// What a signed-in user's role lets the page offer; the service checks the
// same on every request. Without sign-in there is no role, and everything is
// offered.
const RANK = { viewer: 0, member: 1, admin: 2 };

export function roleAllows(role, least) {
  if (role === null || role === undefined) return true;
  return (RANK[role] ?? -1) >= RANK[least];
}
