import { createApp } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { AxiosError } from 'axios';
import { createHttpClient } from '@/plugins/http';

export function envelope(data, message = null) {
  return { status: message ? 'Error' : 'Success', message, data };
}

// The page's real HTTP client with its transport replaced by `answer`, which
// sees each request ({method, url, headers, body}) and returns {status, body}
// or {failure} for an exchange without an answer. Every request is recorded.
// Stores and useApi are set up inside an application that provides the client.
export function setupApi(answer = () => ({ status: 200, body: envelope(null) })) {
  const requests = [];
  const http = createHttpClient();
  http.defaults.adapter = async (config) => {
    const request = {
      method: config.method.toUpperCase(),
      url: config.url,
      headers: config.headers,
      timeout: config.timeout,
      body: config.data === undefined ? undefined : JSON.parse(config.data),
    };
    requests.push(request);
    const { status, body, failure } = await answer(request);
    if (failure) {
      throw new AxiosError(failure, AxiosError.ERR_NETWORK, config);
    }
    const response = { status, statusText: '', data: body, headers: {}, config };
    if (status < 200 || status > 299) {
      throw new AxiosError('failed', AxiosError.ERR_BAD_RESPONSE, config, null, response);
    }
    return response;
  };
  const app = createApp({});
  app.provide('axios', http);
  const pinia = createPinia();
  app.use(pinia);
  setActivePinia(pinia);
  return { requests, inApp: (setup) => app.runWithContext(setup) };
}

// Answers by "METHOD url"; anything else gets a 404 error envelope.
export function answerBy(routes) {
  return (request) =>
    routes[`${request.method} ${request.url}`]?.(request) ?? {
      status: 404,
      body: envelope(null, 'not found'),
    };
}
