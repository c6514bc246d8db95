// The one place that knows the sign-in token: where it is kept, how a request
// carries it, and what an answer that asks for a sign-in leads to. The axios
// client and fetch-based readers (such as an event stream) both go through it.

const TOKEN_ENTRY = 'access_token';
const SIGN_IN_NEEDED = 'authentication required';

export function readToken() {
  return localStorage.getItem(TOKEN_ENTRY) || '';
}

export function storeToken(token) {
  localStorage.setItem(TOKEN_ENTRY, token);
}

export function clearToken() {
  localStorage.removeItem(TOKEN_ENTRY);
}

// The Authorization header for a request: exactly the stored value, or none.
export function authorizationHeaders() {
  const token = readToken();
  return token ? { Authorization: token } : {};
}

// Whether an answer says that the service wants a sign-in (a 401 with any other
// message, such as a refused password, does not).
export function asksForSignIn(status, body) {
  return status === 401 && body?.message === SIGN_IN_NEEDED;
}

let leadToSignIn = () => {};

// Sends the page to the sign-in page, remembering where it was, once the
// router is there to do it.
export function installSignIn(router) {
  let leaving = false;
  leadToSignIn = async () => {
    const here = router.currentRoute.value;
    if (leaving || here.name === 'login') return;
    leaving = true;
    try {
      await router.push({ name: 'login', query: { redirect: here.fullPath } });
    } finally {
      leaving = false;
    }
  };
}

// The token is no good any more: forget it and go to the sign-in page.
export function signInNeeded() {
  clearToken();
  leadToSignIn();
}

// fetch with the token; an answer that asks for a sign-in leads there (and is
// still handed back to the caller).
export async function authorizedFetch(url, init = {}) {
  const headers = { ...init.headers, ...authorizationHeaders() };
  const response = await fetch(url, { ...init, headers });
  if (response.status === 401) {
    const body = await response
      .clone()
      .json()
      .catch(() => null);
    if (asksForSignIn(response.status, body)) signInNeeded();
  }
  return response;
}

// Where to go after signing in: a path of this site, else the projects page.
export function safeRedirect(target) {
  return typeof target === 'string' && target.startsWith('/') && !target.startsWith('//')
    ? target
    : '/projects';
}
