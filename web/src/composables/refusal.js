// Keeps the service's message of a refused request made through useApi: pass
// `onError` with the request, then read `message` once it has failed. Without a
// message (no answer came), `message` is the fallback.
export function refusal(fallback) {
  let message = fallback;
  return {
    onError: (text) => {
      if (text) message = text;
    },
    get message() {
      return message;
    },
  };
}
