import { inject } from 'vue';

// The URL of one request: the base path (or the option `url`), then `param` as
// one more segment, then the query text(s).
export function buildUrl(basePath, { url, param, query } = {}) {
  let result = basePath || url;
  if (!result) {
    throw new Error('please set url');
  }
  if (param) {
    result += `/${param}`;
  }
  if (query !== undefined && query !== null) {
    result += `?${Array.isArray(query) ? query.join('&') : query}`;
  }
  return result;
}

const METHODS_WITH_BODY = new Set(['POST', 'PATCH', 'PUT']);

// The API operations over one base path. Each yields the answer's envelope, or
// nothing when the exchange failed, after telling the option `onError` the
// service's message (nothing when no answer came); none of them throws. Call it while a component
// or a store is being set up, so that the HTTP client can be injected.
export function useApi(basePath) {
  const http = inject('axios');

  async function send(method, options = {}) {
    try {
      const url = buildUrl(basePath, options);
      console.log('URL', url);
      const request = { ...options.config, method, url };
      if (METHODS_WITH_BODY.has(method)) {
        request.data = options.body ?? {};
      }
      const response = await http.request(request);
      return response.data;
    } catch (error) {
      if (error.response?.data) {
        console.error('ERROR', error.response.status, error.response.data.message);
      }
      options.onError?.(error.response?.data?.message);
      return undefined;
    }
  }

  return {
    GET: (options) => send('GET', options),
    POST: (options) => send('POST', options),
    PATCH: (options) => send('PATCH', options),
    PUT: (options) => send('PUT', options),
    DELETE: (options) => send('DELETE', options),
  };
}
